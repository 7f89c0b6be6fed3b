// VIP lines in the connect flow: which of them a member's automatic choices prefer now.
#include "connect/connect_flow_manager.h"

#include <QtCore/QPointer>

#include "account/membership_state.h"
#include "common/async/detached.h"
#include "common/log_sink.h"
#include "common/print.h"
#include "connect/connect_flow_actions.h"
#include "connect/node_force_storage.h"
#include "connect/start_collaborators.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "selection/smart_select_engine.h"
#include "selection/node_tiers.h"
#include "selection/preferred_tier.h"

// An empty set stands alike for three cases: the tiers do not prefer VIP, the account's status is
// not member, or no VIP names are listed. The status is read at each call, so a membership that
// changes during a race counts from the next call on.
QSet<QString> ConnectFlowManager::_vipPreferredNow() const {
    const NodeTierInfo tiers = _s.tiers.info();
    if (!tiers.preferVip || _s.membership.status() != MembershipStatus::member) {
        return {};
    }
    QSet<QString> names;
    for (const QString& name : tiers.vipNames) {
        names.insert(name);
    }
    return names;
}

// The set from _vipPreferredNow serves only as a gate here; the names are read again from the
// tiers because a QSet has no dependable order.
QStringList ConnectFlowManager::_eligibleVip(const QStringList& names) const {
    const QSet<QString> preferredNow = _vipPreferredNow();
    if (preferredNow.isEmpty()) {
        return {};
    }
    // In the tiers' order, as the staged pick races them.
    QStringList preferred;
    for (const QString& name : _s.tiers.info().vipNames) {
        preferred << name;
    }
    SmartSelectEngine& engine = _s.smartSelect;
    return eligiblePreferredCandidates(names, [&engine](const QString& node) { return engine.freshRecord(node); },
                                      preferred, _s.scheduler);
}

// Answers true only after the switch to a VIP line was applied and a new flow begun. False covers
// every other outcome, including a token that went stale, so it does not by itself mean that the
// old flow may go on.
QCoro::Task<bool> ConnectFlowManager::_maybeVipFirst(ConnectFlow::Token token, std::optional<QString> node) {
    // The manager can be destroyed while this coroutine is suspended, so self is tested after each
    // co_await before a member is touched.
    const QPointer<ConnectFlowManager> self(this);
    const std::optional<QString> autoGroup = _autoGroupName();
    if (!autoGroup) {
        co_return false;
    }
    const AppSettingProps settings = _s.cells.read(appSettingProvider);
    if (!vipFirstOnConnectApplies(*autoGroup, settings.lockedNode, settings.smartSwitchNode, _switchSuspended)) {
        co_return false;
    }
    // A forced node that has a target takes precedence over the VIP preference.
    if (_s.nodeForce.active() && _s.nodeForce.target()) {
        co_return false;
    }
    const QStringList candidates = _candidateNames();
    const QStringList eligible = _eligibleVip(candidates);
    if (eligible.isEmpty()) {
        co_return false;
    }
    const auto isCurrent = [self, token] { return self && self->_isCurrent(token); };
    ConnectFlowActions& actions = _s.actions;
    // Started without waiting for it: the chosen node stays the same, so the caller can go on with
    // its checks at once.
    if (node && eligible.contains(*node)) {
        // Already on a VIP line: the automatic group keeps it without a race.
        detached(actions.changeProxyCoreOnly(*autoGroup, *node, isCurrent));
        co_return false;
    }
    _s.flow.setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::running);
    const QString testUrl = settings.testUrl;
    const ProxyTypes types = _candidateTypes();
    const std::optional<WinConnectSpeedupConfig> speedup = _cs();
    const Millis budget = speedup ? Millis{speedup->vipBudgetMs} : VIP_BUDGET;
    SmartSelectEngine& engine = _s.smartSelect;
    // Eligibility is passed as a callable rather than as the list computed above, so it can be
    // evaluated afresh during the race; once the manager is gone it yields an empty list.
    const std::optional<QString> winner = co_await pickPreferredOnConnect(
        _s.clock, budget, candidates, node,
        [self](const QStringList& names) { return self ? self->_eligibleVip(names) : QStringList(); }, isCurrent,
        _s.log, [&engine, types, testUrl](QStringList list, SelectionStage& stage) {
            // The claim holds shared ownership of the stage, so claimProbe stays callable for as
            // long as the pick options live.
            return engine.pickBest(std::move(list), types, testUrl,
                                   SmartPickOptions{.claimProbe = [claim = stage.shared_from_this()] {
                                       return claim->claimProbe();
                                   }});
        });
    if (!self || !_isCurrent(token)) {
        co_return false;
    }
    if (!winner || winner == node) {
        _s.log.info(QStringLiteral("[vip-first] no VIP passed within budget, continuing with ") +
                    logQuoted(node.value_or(QString())));
        co_return false;
    }
    // The race may have lasted up to the whole budget. A node locked meanwhile, or another
    // automatic group, makes the winner unusable, so both are read again before the switch.
    const AppSettingProps now = _s.cells.read(appSettingProvider);
    if (_autoGroupName() != autoGroup || !now.lockedNode.isEmpty()) {
        co_return false;
    }
    const bool applied = co_await actions.changeProxyCoreOnly(*autoGroup, *winner, isCurrent);
    if (!applied || !self || !_isCurrent(token)) {
        co_return false;
    }
    _finishConnections();
    actions.updateGroupsDebounce();
    _s.log.info(QStringLiteral("[vip-first] ") + logQuoted(node.value_or(QString())) + QStringLiteral(" → VIP ") +
                logQuoted(*winner) + QStringLiteral(" (verified)"));
    // Reached only when the switch was applied and the token is still current; an earlier begin
    // would restart the flow for a node not in use.
    _s.flow.begin(_enhancedIntent(), false, false);
    scheduleChecks();
    co_return true;
}
