// The connect flow's view of the proxy groups, the smart node switch with its undo and reset,
// and the budgeted background re-check of the node in use.
#include "connect/connect_flow_switch.h"

#include <QtCore/QPointer>

#include "account/membership_state.h"
#include "common/async/detached.h"
#include "common/log_sink.h"
#include "common/string_extension.h"
#include "common/print.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_manager.h"
#include "connect/connect_flow_rules.h"
#include "connect/start_collaborators.h"
#include "connect/win_connect_speedup.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/confirm_rules.h"
#include "selection/locked_node_rules.h"
#include "selection/node_tiers.h"
#include "selection/preferred_tier.h"
#include "selection/probe_confirm.h"
#include "selection/scheduler_identity.h"
#include "selection/smart_select_engine.h"
#include "selection/vip_lines.h"

namespace {

// Automatic switches a session allows without the speed-up.
constexpr int DEFAULT_SWITCH_CAP = 4;
// The tiered pick's time without probe confirmation.
constexpr Micros UNCONFIRMED_PICK_BUDGET = std::chrono::seconds{60};

// Keys already in the target are overwritten, so the last merge wins. Anything but an object is
// ignored, which lets callers pass an empty Json value.
void mergeFields(Json& into, const Json& fields) {
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items()) {
            into[key] = value;
        }
    }
}

}  // namespace

// ---- group view --------------------------------------------------------------------------------

QString ConnectFlowManager::autoGroupPrimaryName() const {
    // The groups are held in a local because mainGroupOf returns a pointer into them; the name is
    // copied out before they go.
    const std::vector<Group> groups = _s.cells.read(groupsProvider);
    const Group* main = ConnectFlowRules::mainGroupOf(groups);
    return main ? main->name : QString();
}

std::optional<QString> ConnectFlowManager::_autoGroupName() const {
    return ConnectFlowRules::autoGroupOf(_s.cells.read(groupsProvider), _s.cells.read(selectedMapProvider));
}

QStringList ConnectFlowManager::_candidateNames(std::optional<QString> excludeCurrent) const {
    QStringList names = mainGroupCandidateNames(_s.cells.read(groupsProvider), excludeCurrent);
    const NodeTierInfo tiers = _s.tiers.info();
    // Without VIP names there is nothing to filter, so the membership status isn't read.
    if (tiers.vipNames.empty()) {
        return names;
    }
    const MembershipStatus status = _s.membership.status();
    names.removeIf([&](const QString& name) { return vipExcludedFromAutomation(tiers, status, name); });
    return names;
}

int ConnectFlowManager::_switchCap() const {
    const std::optional<WinConnectSpeedupConfig> config = _cs();
    return config ? config->switchCap : DEFAULT_SWITCH_CAP;
}

std::optional<ProbeConfirmConfig> ConnectFlowManager::_confirmConfig() const { return _s.probeConfirm.active(); }

// ---- smart switch ------------------------------------------------------------------------------

std::optional<QString> ConnectFlowManager::_pickTarget(const SmartPickResult& pick) const {
    // A preverified node is taken as it is. A fallback is refused only when a fresh probe record
    // says it failed; with no fresh record it is accepted, and the caller then reports the switch
    // as unverified.
    if (pick.preverified) {
        return pick.preverified;
    }
    if (pick.fallback) {
        const std::optional<NodeProbeRecord> fresh = _s.smartSelect.freshRecord(*pick.fallback);
        if (!fresh || fresh->pass) {
            return pick.fallback;
        }
    }
    return std::nullopt;
}

// Runs the gates in order, picks a target, spends a hop and hands over to _applySmartSwitch. True
// means a switch was applied or the pool rescue refreshed; false means this call started nothing
// further for the failure. After each co_await the manager may be gone or the attempt replaced, so
// self is tested before any member is touched and the token before the result is used.
QCoro::Task<bool> ConnectFlowManager::_maybeSmartSwitch(ConnectFlow::Token token, ConnectFailReason reason,
                                                       std::optional<QString> preverified) {
    const QPointer<ConnectFlowManager> self(this);
    LogSink& log = _s.log;
    const std::optional<QString> current = _currentNode();
    const std::optional<ProbeConfirmConfig> confirm = _confirmConfig();
    const ProxyTypes types = _candidateTypes();
    const std::optional<QString> currentType = current ? proxyTypeOf(types, *current) : std::nullopt;
    // Noted before the gates below, so the failure of the line is recorded even when switching is
    // disabled, suspended or used up.
    if (confirm && current) {
        _s.smartSelect.noteLineFailure(*current, currentType);
    }
    const AppSettingProps settings = _s.cells.read(appSettingProvider);
    if (!settings.smartSwitchNode) {
        co_return false;
    }
    // Set by _undoSmartSwitch and lifted by _resetSmartSwitch, so one undo blocks automatic
    // switches until that reset.
    if (_switchSuspended) {
        log.info(QStringLiteral("[smart-switch] suspended by user undo this session"));
        co_return false;
    }
    if (!settings.lockedNode.isEmpty()) {
        log.info(QStringLiteral("[smart-switch] a node is pinned by user, auto-switch disabled"));
        co_return false;
    }
    const int cap = _switchCap();
    // The count rises by one for each chosen target, applied or not. With a cap of 4 the fourth
    // choice still goes through and the fifth call stops here.
    if (_switchCount >= cap) {
        log.info(QStringLiteral("[smart-switch] reached max %1 this session, leaving manual switch").arg(cap));
        co_return false;
    }
    const std::optional<WinConnectSpeedupConfig> speedup = _cs();
    // A preverified node passes even with the budget spent, since it needs no further search.
    if (speedup && !preverified && _csBudgetLeft(*speedup) <= Millis{0}) {
        log.info(QStringLiteral("[connect-speedup] attempt budget %1s used up, leaving failure for backoff retry")
                     .arg(speedup->attemptBudgetS));
        co_return false;
    }
    QStringList candidates = _candidateNames(current);
    // Nodes tried earlier are dropped along with the current one, so a run of failures moves
    // forward instead of swinging between two nodes.
    candidates.removeIf([&](const QString& name) { return _switchTried.contains(name); });
    if (candidates.isEmpty()) {
        co_return false;
    }
    const QString testUrl = settings.testUrl;
    SmartPickOptions options{.exclude = _switchTried};
    if (confirm) {
        // _switchCount is read before its increment, so the first switch passes 0 here although
        // its hop is reported as 1.
        options.confirm = ProbeConfirmRequest::forSwitch(*confirm, protocolKey(currentType), _switchCount);
    }
    SmartPickResult pick;
    // How the speed-up chose, when it did.
    std::optional<QString> csPick;
    if (preverified) {
        // The node was chosen by the caller, so it is checked again against the current one, and
        // it is honoured only while the speed-up is on.
        if (!speedup || !_hedgeWinnerUsable(preverified, current)) {
            co_return false;
        }
        pick.preverified = preverified;
        csPick = QStringLiteral("hedge_preempt");
    } else if (speedup && !confirm) {
        const std::optional<QString> winner = co_await _hedgeWinnerFor(token);
        if (!self || !_isCurrent(token)) {
            co_return false;
        }
        // The winner is checked after the wait, as it may no longer be usable; if it isn't, the
        // full race runs instead.
        if (winner && _hedgeWinnerUsable(winner, current)) {
            pick.preverified = winner;
            ++_shortcutCount;
            csPick = QStringLiteral("hedge_shortcut");
        } else {
            pick = co_await _speedupPick(*speedup, token, candidates);
            csPick = QStringLiteral("race");
        }
    } else {
        pick = co_await _tieredPick(token, candidates, confirm, options, types, testUrl);
    }
    // One test serves all the branches above, as each of them may have waited.
    if (!self || !_isCurrent(token)) {
        co_return false;
    }
    std::optional<QString> target = _pickTarget(pick);
    bool verified = pick.preverified.has_value();
    if (!target && speedup && speedup->poolRescue && !_poolRescueUsed) {
        // Set before the wait, so another call that enters while this one is suspended can't start
        // a second rescue.
        _poolRescueUsed = true;
        const PoolRescue rescue = co_await _speedupPoolRescue(*speedup, token, candidates);
        // The token is deliberately not tested yet: a refreshed result is returned as true even if
        // the attempt has been replaced meanwhile. The token counts only for using the rescue's
        // node, below.
        if (!self) {
            co_return false;
        }
        if (rescue.refreshed) {
            co_return true;
        }
        if (!_isCurrent(token)) {
            co_return false;
        }
        if (rescue.node) {
            target = rescue.node;
            verified = true;
            csPick = QStringLiteral("rescue_cdn");
        }
    }
    if (!target) {
        log.info(QStringLiteral("[smart-switch] no usable candidate among %1, leaving manual switch").arg(candidates.size()));
        // Remembers which attempt ran out of candidates, tied to its token rather than kept as a
        // plain flag.
        _noCandidateToken = token;
        co_return false;
    }
    // Used up before the switch is applied: a refused switch still spends the node and the hop.
    _switchTried.insert(*target);
    // The hop is the count after the increment, so the first switch is hop 1.
    const int hop = ++_switchCount;
    const std::optional<QString> autoGroup = _autoGroupName();
    const ConnectSwitchInfo info{current.value_or(QString()), *target, autoGroup.has_value()};
    log.info(QStringLiteral("[smart-switch] auto-switching to ") + logQuoted(*target) + QStringLiteral(" (verified=") +
             StringExtension::boolText(verified) + QStringLiteral(", auto=") + StringExtension::boolText(info.viaAutoGroup) + QStringLiteral("), ") +
             QString::number(hop) + u'/' + QString::number(cap) + (csPick ? QStringLiteral(" cs=") + *csPick : QString()));
    co_return co_await _applySmartSwitch(token, reason, info, hop, verified, pick, csPick, confirm, types, currentType);
}

// Passes the candidates to pickPreferringTier with callbacks for the VIP subset, for whether the
// attempt is still current and for the probing itself. The callbacks hold a guarded pointer and
// copies of the lists, because they can run after this manager is gone; they then answer with
// empty sets or false.
QCoro::Task<SmartPickResult> ConnectFlowManager::_tieredPick(ConnectFlow::Token token, QStringList candidates,
                                                            std::optional<ProbeConfirmConfig> confirm, SmartPickOptions options,
                                                            ProxyTypes types, QString testUrl) {
    const QPointer<ConnectFlowManager> self(this);
    LogSink& log = _s.log;
    // With confirmation the time comes from its own deadline, otherwise from the fixed 60 seconds.
    const Micros budget = confirm ? Micros(confirm->deadline()) : UNCONFIRMED_PICK_BUDGET;
    SmartSelectEngine& engine = _s.smartSelect;
    co_return co_await pickPreferringTier(
        _s.clock, budget, candidates,
        [self](const QStringList& names) { return self ? self->_eligibleVip(names) : QStringList(); },
        [self, token] { return self && self->_isCurrent(token); },
        [&engine, candidates, types, testUrl, options] { return engine.pickBest(candidates, types, testUrl, options); },
        log,
        [&engine, types, testUrl, options](QStringList list, SelectionStage& stage) {
            SmartPickOptions staged = options;
            // Holds a shared reference to the stage, so it stays alive as long as the engine may
            // still ask to claim a probe.
            staged.claimProbe = [claim = stage.shared_from_this()] { return claim->claimProbe(); };
            return engine.pickBest(std::move(list), types, testUrl, std::move(staged));
        },
        [self] { return self ? self->_vipPreferredNow() : QSet<QString>(); });
}

// Applies the chosen node, then publishes, reports and restarts the checks. The order matters:
// nothing is announced or recorded until the change was applied and the attempt is still current.
// A refused change returns false with the hop already spent by the caller.
QCoro::Task<bool> ConnectFlowManager::_applySmartSwitch(ConnectFlow::Token token, ConnectFailReason reason,
                                                       ConnectSwitchInfo info, int hop, bool verified, SmartPickResult pick,
                                                       std::optional<QString> csPick,
                                                       std::optional<ProbeConfirmConfig> confirm, ProxyTypes types,
                                                       std::optional<QString> currentType) {
    const QPointer<ConnectFlowManager> self(this);
    const std::optional<QString> autoGroup = _autoGroupName();
    const std::optional<QString> target = info.to;
    const auto isCurrent = [self, token] { return self && self->_isCurrent(token); };
    ConnectFlowActions& actions = _s.actions;
    if (!autoGroup) {
        // Set before the wait so that it is in place while the change is running, and cleared
        // again if the change is refused. The auto group path doesn't set it.
        _switchTarget = *target;
        const bool applied = co_await actions.changeProxyUnified(autoGroupPrimaryName(), *target, isCurrent);
        if (!applied) {
            if (self) {
                _switchTarget.reset();
            }
            co_return false;
        }
    } else {
        const bool applied = co_await actions.changeProxyCoreOnly(*autoGroup, *target, isCurrent);
        if (!applied) {
            co_return false;
        }
        actions.updateGroupsDebounce();
    }
    // The change may have been applied while a newer attempt took over; this one then stops
    // without reporting or starting checks.
    if (!self || !_isCurrent(token)) {
        co_return false;
    }
    _s.global.connectSwitchInfo = info;
    if (confirm) {
        // The new node starts with a clean hint: an earlier suspicion is dropped, and the marginal
        // mark is set or cleared to fit this node. Only a verified pick graded marginal sets it.
        _suspectToken.reset();
        const bool marginal = verified && pick.grade == ProbeGrade::marginal;
        _marginalNode = marginal ? std::optional<QString>(*target) : std::nullopt;
        _setLineHint(marginal ? std::optional<LineHint>(LineHint::marginal) : std::nullopt);
    }
    const QString reasonText = ConnectFlowRules::switchReasonText(reason);
    Json event{{"e", "smart_switch"},
               {"from", info.from.toStdString()},
               {"to", target->toStdString()},
               {"reason", reasonText.toStdString()},
               {"hop", hop},
               {"auto", info.viaAutoGroup},
               {"verified", verified}};
    if (pick.confirmReport) {
        mergeFields(event, confirmSwitchFields(verified, protocolKey(currentType), pick.grade, *pick.confirmReport,
                                               protocolKey(proxyTypeOf(types, *target))));
    }
    Json extra = pick.telemetryFor(*target);
    if (csPick) {
        // mergeFields ignores a value that isn't an object, so without this step the speed-up's
        // choice would be lost when the pick has no telemetry of its own.
        if (!extra.is_object()) {
            extra = Json::object();
        }
        extra["cs_pick"] = csPick->toStdString();
    }
    // Merged last, so a key here replaces one of the same name above. The extra fields are kept
    // apart because the switch record below needs them after event has been moved away.
    mergeFields(event, extra);
    _s.global.queueTelemetryEvent(std::move(event));
    _recordNodeSwitch(false, info.from, hop, reason, *target, verified, extra);
    // A new round opens before its checks are scheduled, and it carries the switch info along.
    _s.flow.begin(_enhancedIntent(), false, false, info);
    scheduleChecks();
    co_return true;
}

// Goes back to the node the switch left, by the same kind of change that was used to leave it.
// Each early return leaves connectSwitchInfo as it was; it is cleared, and the user told, only
// after the change was applied and the attempt is still current.
QCoro::Task<void> ConnectFlowManager::_undoSmartSwitch(ConnectSwitchInfo info) {
    const QPointer<ConnectFlowManager> self(this);
    const ConnectFlow::Token token = _s.flow.token();
    // Comes before anything that can fail, so automatic switching stays off even if the old node
    // can't be restored.
    _switchSuspended = true;
    _s.log.info(QStringLiteral("[smart-switch] user undo: back to ") + logQuoted(info.from) +
                QStringLiteral(", auto-switch suspended"));
    // The switch recorded no node when none was in use, so there is nothing to go back to.
    if (info.from.isEmpty()) {
        co_return;
    }
    const auto isCurrent = [self, token] { return self && self->_isCurrent(token); };
    ConnectFlowActions& actions = _s.actions;
    if (info.viaAutoGroup) {
        // Looked up afresh, since the main group's selection may have moved off the auto group
        // since the switch.
        const std::optional<QString> autoGroup = _autoGroupName();
        if (!autoGroup) {
            co_return;
        }
        const bool applied = co_await actions.changeProxyCoreOnly(*autoGroup, info.from, isCurrent);
        if (!applied || !self) {
            co_return;
        }
        actions.updateGroupsDebounce();
    } else {
        // Without groups, autoGroupPrimaryName is empty and there is no group to change.
        if (_s.cells.read(groupsProvider).empty()) {
            co_return;
        }
        _switchTarget = info.from;
        const bool applied = co_await actions.changeProxyUnified(autoGroupPrimaryName(), info.from, isCurrent);
        // self is tested before the result, because clearing _switchTarget on a refusal touches a
        // member.
        if (!self) {
            co_return;
        }
        if (!applied) {
            _switchTarget.reset();
            co_return;
        }
    }
    if (!_isCurrent(token)) {
        co_return;
    }
    _s.global.connectSwitchInfo = std::nullopt;
    _s.global.showNotifier(_s.texts.switchedBackReceipt());
    scheduleChecks();
}

// Starts a fresh allowance: tried nodes, hop count and route failovers go back to zero and an
// undo's suspension ends. Clearing just the count would leave earlier nodes excluded.
void ConnectFlowManager::_resetSmartSwitch() {
    _switchTried.clear();
    _switchCount = 0;
    _switchTarget.reset();
    _switchSuspended = false;
    _routeTried.clear();
    _routeFailovers = 0;
    if (_speedupArm) {
        _csResetCycle();
    }
}

// ---- node re-check -----------------------------------------------------------------------------

void ConnectFlowManager::_recheckNode(std::optional<QString> node, QString source) {
    if (!node || node->isEmpty() || _disposed) {
        return;
    }
    // Nobody waits for the task, so it guards itself against this manager going away; node and
    // source are handed over by value for the same reason.
    detached(_runRecheck(*node, std::move(source)));
}

QCoro::Task<void> ConnectFlowManager::_runRecheck(QString node, QString source) {
    const SchedulerIdentityState& identity = _s.schedulerIdentity;
    const quint64 generation = identity.applyGeneration();
    const std::optional<QString> digest = identity.configSha256();
    // Without a digest there is no way to tell later whether the configuration is still the same,
    // so no probe is started.
    if (!digest) {
        co_return;
    }
    const QPointer<ConnectFlowManager> self(this);
    // True only while the core runs with the configuration seen at the start. Comparing both
    // generation and digest catches a re-apply of an identical configuration as well as a changed
    // one. self comes first, so nothing else is read once the manager is gone.
    const auto allowed = [self, &identity, generation, digest] {
        return self && !self->_s.global.isExiting && self->_running() && self->_coreConnected() &&
               identity.applyGeneration() == generation && identity.configSha256() == digest;
    };
    SmartSelectEngine& engine = _s.smartSelect;
    const NodeTransport transport = _transportOfNode(node);
    // The check is given to the budget and, as current, on to the engine, so each can ask again
    // later instead of relying on one test up front. The probe's answer is not used here. The
    // callback holds copies of node, source and transport.
    co_await _recheckBudget->run<std::optional<bool>>(
        allowed, [&engine, node, source, transport](NodeRecheckBudget::StillCurrent current) {
            return engine.probeNode(node, std::move(current), source, transport);
        });
}
