// The connect speed-up's node and data check: the reach check and the data probe of the node in
// use run together, while a connect hedge races other lines beside them; what blocks a hedge,
// and what the smart switch may take of a hedge's winner.
#include "connect/connect_flow_manager.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <exception>

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/log_sink.h"
#include "common/print.h"
#include "connect/connect_flow_rules.h"
#include "connect/node_force_storage.h"
#include "connect/win_connect_speedup.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"
#include "selection/scheduler_selection.h"
#include "selection/smart_select_engine.h"
#include "telemetry/client_report_outbox.h"

namespace {

constexpr auto HEDGE_REPORT_FLOW = "connect";
constexpr auto CHECK_SOURCE = "flow";
// How long the smart switch waits for a hedge still racing.
constexpr Millis HEDGE_WINNER_WAIT{3000};

// A reach check that failed before any data arrived.
DataProbeResult reachDownResult() {
    return DataProbeResult{.ok = false, .bytes = -1, .ms = -1, .layer = GwLayer::none,
                           .errorCode = QStringLiteral("reach_down")};
}

// Turns a one-shot task into a SharedResult, so that several coroutines can wait for the same
// answer. An exception is stored in the result rather than let out of the detached coroutine, and
// it reaches whoever awaits the result.
template <typename T>
QCoro::Task<void> speedupPipe(QCoro::Task<T> task, SharedResult<T> into) {
    try {
        into.complete(co_await std::move(task));
    } catch (...) {
        into.fail(std::current_exception());
    }
}

// The reach check's answer, and whether it failed.
QCoro::Task<void> speedupWatchReach(QCoro::Task<bool> check, SharedResult<bool> reached, SharedResult<bool> reachFailed) {
    // The answer goes into both results, so that one waiter can look only for failure while
    // another wants the answer itself. A check that throws counts as "not failed" in reachFailed:
    // the round then waits for the data probe, and the exception shows up only where reached is
    // awaited.
    try {
        const bool ok = co_await std::move(check);
        reached.complete(ok);
        reachFailed.complete(!ok);
    } catch (...) {
        reachFailed.complete(false);
        reached.fail(std::current_exception());
    }
}

// The primary's result: the data probe's, unless a failed reach check comes first.
QCoro::Task<void> speedupWatchData(SharedResult<DataProbeResult> data, SharedResult<bool> dataOk,
                                   SharedResult<DataProbeResult> primary) {
    // dataOk carries only the yes or no that the hedge is given, while primary carries the full
    // result that the round is decided on. A probe that throws gives the hedge a plain false but
    // hands the exception on to primary.
    try {
        const DataProbeResult result = co_await data;
        dataOk.complete(result.ok);
        primary.complete(result);
    } catch (...) {
        dataOk.complete(false);
        primary.fail(std::current_exception());
    }
}

// Settles primary early when the reach check fails, so the round need not sit out a data probe
// through a node that does not answer. A check that passed leaves primary to speedupWatchData.
QCoro::Task<void> speedupReachDown(SharedResult<bool> reachFailed, SharedResult<DataProbeResult> primary) {
    try {
        if (co_await reachFailed) {
            primary.complete(reachDownResult());
        }
    } catch (...) {
        // The data probe answers for the primary.
    }
}

// A hedge that threw becomes "no outcome", which both callers handle like a hedge without a
// winner. WaitEnded is passed on instead, so that a wait that was ended is not mistaken for a
// failed hedge.
QCoro::Task<std::optional<ConnectHedgeOutcome>> speedupOutcomeOf(SharedResult<ConnectHedgeOutcome> outcome) {
    try {
        co_return co_await outcome;
    } catch (const WaitEnded&) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Only a race that ran to a clear end counts as ok or fail. The other results are reported as
// skip, except primaryFirst, for which _reportConnectHedge returns before it gets here.
ReportOutcome hedgeReportOutcome(ConnectHedgeResult result) {
    switch (result) {
    case ConnectHedgeResult::found:
        return ReportOutcome::ok;
    case ConnectHedgeResult::allFailed:
        return ReportOutcome::fail;
    default:
        return ReportOutcome::skip;
    }
}

}  // namespace

// The returned test can be called after the manager is gone: the QPointer is checked first, and
// the members are read only if it still holds. It turns false once the token is out of date or the
// speed-up has no active config, which tells the hedge that its probes are no longer wanted.
Liveness ConnectFlowManager::_speedupLiveness(ConnectFlow::Token token) {
    const QPointer<ConnectFlowManager> self(this);
    return [self, token] { return self && self->_isCurrent(token) && self->_cs().has_value(); };
}

// The probe goes to the engine directly and needs the manager only to look up the node's
// transport. If the manager has gone by then, the transport is unknown and the liveness test
// passed along answers false.
HedgeProbe ConnectFlowManager::_speedupProbe(const QString& source) {
    const QPointer<ConnectFlowManager> self(this);
    SmartSelectEngine& engine = _s.smartSelect;
    return [self, &engine, source](QString node, Liveness stillWanted) -> QCoro::Task<std::optional<bool>> {
        const NodeTransport transport = self ? self->_transportOfNode(node) : NodeTransport::unknown;
        return engine.probeNode(std::move(node), std::move(stillWanted), source, transport);
    };
}

// Starts the reach check, the data probe and perhaps a hedge together, then decides the round from
// whichever settles it first. Each co_await may outlive the manager or the round, so self is
// tested before any member is read, and then the token. The parameters are taken by value because
// the coroutine may outlast its caller's arguments.
QCoro::Task<void> ConnectFlowManager::_checkNodeAndDataSpeedup(ConnectFlow::Token token, bool tun,
                                                               std::optional<QString> node, WinConnectSpeedupConfig config) {
    const QPointer<ConnectFlowManager> self(this);
    ConnectFlow& flow = _s.flow;
    Clock& clock = _s.clock;
    LogSink& log = _s.log;
    // Without a node there is nothing to probe, so the round goes straight to the unreachable path
    // and does not count towards _speedupRound. Past this point *node may be read.
    if (!node) {
        flow.setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::running);
        co_await _onNodeUnreachable(token, node);
        co_return;
    }
    flow.setStep(token, ConnectStepId::dataFlow, ConnectStepStatus::running);
    // The round is counted before the tier is worked out, so the first round of a cycle passes 1
    // to speedupRoundTier.
    ++_speedupRound;
    const QList<int> checkpoints = speedupCheckpoints(config, _adaptiveStart);
    const int tier = speedupRoundTier(_speedupRound, _speedupTier, int(checkpoints.size()));
    const int port = _mixedPort();
    _recheckNode(node, QString::fromLatin1(CHECK_SOURCE));
    // Taken before any probe starts, because both the hedge's checkpoint and the elapsed time that
    // sets the tier are measured from here.
    const MonoTime started = clock.monotonic();

    // The four coroutines below are detached and go on if this one returns early. They hold their
    // own copies of the shared results, so none of them refers to this frame.
    SharedResult<bool> reached;
    SharedResult<bool> reachFailed;
    detached(speedupWatchReach(_checkNodeReach(token, node), reached, reachFailed));
    SharedResult<DataProbeResult> data;
    detached(speedupPipe(_probe(tun ? ProbeVia::direct : ProbeVia::mixed, port), data));
    SharedResult<bool> dataOk;
    SharedResult<DataProbeResult> primary;
    detached(speedupWatchData(data, dataOk, primary));
    detached(speedupReachDown(reachFailed, primary));

    // In TUN mode a second probe through the mixed port, should the first be slow.
    auto mixedRecheck = std::make_shared<std::optional<SharedResult<DataProbeResult>>>();
    // This frame owns the timer, so leaving the method on any path drops a second probe that has
    // not started. The slot it fills is held by a shared_ptr because the callback writes it and
    // the end of this method reads it.
    std::unique_ptr<Timer> mixedTimer;
    if (tun && config.mixedConcurrent) {
        mixedTimer = clock.singleShot(Millis{config.hedgeDelayMs}, [self, token, data, port, mixedRecheck] {
            // Once the first probe has answered, a second one would add nothing. The manager is
            // tested before its token is read.
            if (!self || data.isCompleted() || !self->_isCurrent(token)) {
                return;
            }
            // The handle is stored before the probe starts, so _onDataFail can wait for a recheck
            // that is still running instead of starting from nothing.
            SharedResult<DataProbeResult> recheck;
            *mixedRecheck = recheck;
            detached(speedupPipe(self->_probe(ProbeVia::mixed, port), recheck));
        });
    }

    if (const std::optional<SharedResult<ConnectHedgeOutcome>> hedge = _startConnectHedge(config, *node, dataOk, token)) {
        // A tier beyond the list, or an empty list, gives a checkpoint of 0 ms.
        const Millis checkpoint{checkpoints.value(tier, 0)};
        const PrimaryHedgeVerdict<DataProbeResult> verdict =
            co_await racePrimaryAgainstHedge<DataProbeResult>(clock, reachFailed, checkpoint, *hedge, primary, started);
        if (!self || !_isCurrent(token)) {
            co_return;
        }
        // The hedge found a node before the primary settled the round, so a switch to it is tried.
        // If no switch is made, the round falls through and waits for the primary as if there had
        // been no hedge.
        if (verdict.hedgeWinner) {
            mixedTimer.reset();
            // get() is read only after isCompleted(), since the reach check may still be running.
            // The answer picks the reason given for the switch: an unreachable node, or one that
            // is reached but passes no data.
            const bool reachDown = reachFailed.isCompleted() && reachFailed.get();
            const bool switched = co_await _maybeSmartSwitch(
                token, reachDown ? ConnectFailReason::nodeUnreachable : ConnectFailReason::dataFrozen, verdict.hedgeWinner);
            if (!self) {
                co_return;
            }
            // Tested before the token, so that a switch that was made is counted even if the token
            // is no longer current.
            if (switched) {
                ++_preemptCount;
                co_return;
            }
            if (!_isCurrent(token)) {
                co_return;
            }
        }
    }
    const DataProbeResult result = co_await primary;
    if (!self) {
        co_return;
    }
    mixedTimer.reset();
    if (!_isCurrent(token)) {
        co_return;
    }
    // Measures how long the primary took, including any time spent on a switch that was not made.
    // The tier only ever rises here: with tier 2 stored, a fast round that maps to tier 0 leaves
    // it at 2. _csOnFlowBegin sets it back to 0.
    const qint64 elapsedMs = std::chrono::duration_cast<Millis>(clock.monotonic() - started).count();
    _speedupTier = std::max(_speedupTier, speedupTierAt(elapsedMs, checkpoints));

    // speedupReachDown settles primary with exactly this value, so an equal result means that the
    // reach check failed before the data probe answered.
    if (result == reachDownResult()) {
        co_await _onNodeUnreachable(token, node);
        co_return;
    }
    if (result.ok) {
        // Data that came through the node proves that it is reachable, so the reach step is marked
        // ok even if its own check is still running or said no.
        if (!(reached.isCompleted() && reached.get())) {
            _noteAttribution(ConnectStepId::nodeReach, GwLayer::none, QString(), node);
            flow.setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::ok, *node + QStringLiteral(" · 16KB"));
        }
        _onDataOk(token, node, result);
        co_return;
    }
    // The data probe failed first, so the reach check's answer is still needed to tell a dead node
    // from one that connects but passes no data. The await continues at once if that check is
    // already done.
    const bool reachOk = co_await reached;
    if (!self || !_isCurrent(token)) {
        co_return;
    }
    if (!reachOk) {
        co_await _onNodeUnreachable(token, node);
        co_return;
    }
    bool skipRecheck = false;
    // The hedge's pass counts only if it belongs to this very token and the node could still be
    // switched to. A pass from an earlier round says nothing about the present one.
    if (config.skipRecheckOnHedge && _hedgePassed && _hedgePassed->second == token &&
        _hedgeWinnerUsable(_hedgePassed->first, node)) {
        skipRecheck = true;
        log.info(QStringLiteral("[connect-speedup] mixed recheck skipped: hedge ") + logQuoted(_hedgePassed->first) +
                 QStringLiteral(" already passed"));
    }
    co_await _onDataFail(token, tun, node, result, port, *mixedRecheck, skipRecheck);
}

std::optional<SharedResult<ConnectHedgeOutcome>> ConnectFlowManager::_startConnectHedge(const WinConnectSpeedupConfig& config,
                                                                                         const QString& primary,
                                                                                         SharedResult<bool> primaryOk,
                                                                                         ConnectFlow::Token token) {
    std::optional<QString> blocked;
    // The first reason that applies is the one logged. With rounds at 2, counts 0 and 1 let a
    // hedge start and count 2 blocks it until _csResetCycle sets the count back to 0.
    if (config.hedge == 0) {
        blocked = QStringLiteral("hedge_off");
    } else if (_hedgeCount >= config.rounds) {
        blocked = QStringLiteral("rounds");
    } else {
        blocked = _speedupBlockedBy(config);
    }
    if (blocked) {
        _s.log.info(QStringLiteral("[connect-speedup] hedge skipped: ") + *blocked);
        return std::nullopt;
    }
    // Only members of the automatic group may race, so candidates from elsewhere are dropped
    // before the targets are picked.
    const QSet<QString> members = _autoMembers();
    QStringList candidates = _candidateNames(primary);
    candidates.removeIf([&](const QString& name) { return !members.contains(name); });
    SchedulerSelection& scheduler = _s.scheduler;
    SmartSelectEngine& engine = _s.smartSelect;
    // Without a scheduler hint, avoidedOrFull and weight are passed as empty functions, so
    // connectHedgeTargets can tell "no data" from "not avoided" or "no weight".
    const bool hint = scheduler.hasHint();
    const QStringList markers = config.cdnMarkers;
    const NodePredicate isCdn = [markers](const QString& name) { return isCdnNodeName(name, markers); };
    const QStringList vip = _eligibleVip(candidates);
    ConnectHedgeCandidates c{
        .candidates = candidates,
        .cdnMix = config.cdnMix,
        .n = config.hedge,
        .primary = primary,
        .freshPass =
            [&engine](const QString& name) {
                // A node without a fresh record is neither a fresh pass here nor known as frozen
                // below, so it stays an untested candidate.
                const std::optional<NodeProbeRecord> fresh = engine.freshRecord(name);
                return fresh && fresh->pass;
            },
        .avoidedOrFull = hint ? NodePredicate([&scheduler](const QString& name) {
            return scheduler.isAvoided(name) || scheduler.isFull(name);
        })
                              : NodePredicate(),
        .isCdn = isCdn,
        .hardExcluded = [&scheduler](const QString& name) { return scheduler.isHardExcluded(name); },
        .knownFrozen = [this](const QString& name) { return _knownFrozen(name); },
        .eligibleVip = QSet<QString>(vip.begin(), vip.end()),
        .tried = _switchTried,
        .weight = hint ? std::function<std::optional<double>(const QString&)>(
                             [&scheduler](const QString& name) { return scheduler.weightOf(name); })
                       : std::function<std::optional<double>(const QString&)>(),
    };
    const QStringList targets = connectHedgeTargets(c);
    if (targets.isEmpty()) {
        _s.log.info(QStringLiteral("[connect-speedup] hedge skipped: no weighted targets"));
        return std::nullopt;
    }
    // Counted only now that there are targets, so a skipped hedge uses up none of the cycle's
    // rounds.
    ++_hedgeCount;
    SharedResult<ConnectHedgeOutcome> outcome;
    // The budget is widened to qint64 before it is multiplied, which keeps a large number of
    // seconds from overflowing int; 8 s becomes 8000 ms.
    detached(speedupPipe(runConnectHedge(_s.clock, Millis{qint64(config.hedgeBudgetS) * 1000}, Millis{config.hedgeDelayMs},
                                         _speedupLiveness(token), _speedupProbe(QStringLiteral("hedge")), targets,
                                         primaryOk),
                         outcome));
    // Kept with its token so that _hedgeWinnerFor can find the hedge later. The entry stays after
    // the hedge ends, and a late reader then gets the stored outcome without a wait.
    _hedgeInFlight = std::make_pair(outcome, token);
    detached(_reportConnectHedge(outcome, token, primary, targets, config));
    return outcome;
}

// Runs detached beside the round, waits for the hedge to end, notes its winner for the recheck
// decision, and logs and reports the outcome. Its arguments are copies because _startConnectHedge
// returns long before it is done. A hedge that threw leaves no trace here.
QCoro::Task<void> ConnectFlowManager::_reportConnectHedge(SharedResult<ConnectHedgeOutcome> outcome, ConnectFlow::Token token,
                                                          QString primary, QStringList targets,
                                                          WinConnectSpeedupConfig config) {
    const QPointer<ConnectFlowManager> self(this);
    const std::optional<ConnectHedgeOutcome> got = co_await speedupOutcomeOf(outcome);
    if (!self || !got) {
        co_return;
    }
    const ConnectHedgeOutcome& hedge = *got;
    if (hedge.result == ConnectHedgeResult::found && hedge.winner) {
        _hedgePassed = std::make_pair(*hedge.winner, token);
    }
    _s.log.info(QStringLiteral("[connect-speedup] hedge ") + connectHedgeResultName(hedge.result) + u' ' +
                (hedge.winner ? logQuoted(*hedge.winner) : QString()) +
                QStringLiteral(" (%1/%2, %3ms)").arg(hedge.attempted).arg(hedge.targets).arg(hedge.elapsedMs));
    // When the primary won, the hedge decided nothing, so it is logged but not reported.
    if (hedge.result == ConnectHedgeResult::primaryFirst) {
        co_return;
    }
    Json detail = hedge.telemetry();
    // Held in a named variable because items() refers to the object it is called on, which must
    // live through the loop. A config field replaces a hedge field of the same name.
    const Json configFields = config.telemetry();
    for (const auto& [key, value] : configFields.items()) {
        detail[key] = value;
    }
    const auto isCdn = [&config](const QString& name) { return isCdnNodeName(name, config.cdnMarkers); };
    detail["round"] = _speedupRound;
    detail["primary"] = primary.toStdString();
    detail["cdn_targets"] = std::count_if(targets.begin(), targets.end(), isCdn);
    if (hedge.winner) {
        detail["winner_cdn"] = isCdn(*hedge.winner);
    }
    detached(_s.outbox.record(std::move(detail), QString::fromLatin1(HEDGE_REPORT_FLOW), _flowId,
                              hedgeReportOutcome(hedge.result), QStringLiteral("connect_hedge"),
                              ClientReportOptions{.elapsedMs = hedge.elapsedMs,
                                                  .node = hedge.winner,
                                                  .sampling = ReportSampling::alwaysFull}));
}

// Gives the first reason that forbids an automatic switch, or none. The order decides what the log
// says: without an automatic group the answer is "manual", even if smart switching is off too.
std::optional<QString> ConnectFlowManager::_speedupBlockedBy(const WinConnectSpeedupConfig& config) const {
    const AppSettingProps settings = _s.cells.read(appSettingProvider);
    if (!_autoGroupName()) {
        return QStringLiteral("manual");
    }
    if (!settings.smartSwitchNode) {
        return QStringLiteral("smart_off");
    }
    if (_switchSuspended) {
        return QStringLiteral("undo");
    }
    if (!settings.lockedNode.isEmpty()) {
        return QStringLiteral("locked");
    }
    if (_s.nodeForce.active() && _s.nodeForce.target()) {
        return QStringLiteral("force");
    }
    if (_confirmConfig()) {
        return QStringLiteral("probe_confirm");
    }
    if (_switchCount >= config.switchCap) {
        return QStringLiteral("cap");
    }
    // A budget spent to the exact millisecond blocks as well, and so does an overspent one, which
    // comes back negative.
    if (_csBudgetLeft(config) <= Millis{0}) {
        return QStringLiteral("budget");
    }
    return std::nullopt;
}

// Empty when there is no automatic group or when the group list does not hold it.
// _startConnectHedge then drops all candidates and starts no hedge.
QSet<QString> ConnectFlowManager::_autoMembers() const {
    const std::optional<QString> autoGroup = _autoGroupName();
    if (!autoGroup) {
        return {};
    }
    QSet<QString> members;
    for (const Group& group : _s.cells.read(groupsProvider)) {
        if (group.name == *autoGroup) {
            for (const Proxy& member : group.all) {
                members.insert(member.name);
            }
            break;
        }
    }
    return members;
}

// True only on a fresh record of a failed probe. A node with no fresh record counts as not frozen,
// so lack of data does not rule it out.
bool ConnectFlowManager::_knownFrozen(const QString& node) const {
    const std::optional<NodeProbeRecord> fresh = _s.smartSelect.freshRecord(node);
    return fresh && !fresh->pass;
}

// Gives the winner of this token's hedge, waiting up to HEDGE_WINNER_WAIT if it is still racing. A
// timeout, a hedge that threw and a race without a winner all give none. No member is read after
// the wait, so the manager need not be tested again.
QCoro::Task<std::optional<QString>> ConnectFlowManager::_hedgeWinnerFor(ConnectFlow::Token token) {
    if (!_hedgeInFlight || _hedgeInFlight->second != token) {
        co_return std::nullopt;
    }
    const std::optional<ConnectHedgeOutcome> outcome =
        co_await withTimeout(_s.clock, speedupOutcomeOf(_hedgeInFlight->first), HEDGE_WINNER_WAIT,
                             [] { return std::optional<ConnectHedgeOutcome>(); });
    if (!outcome || outcome->result != ConnectHedgeResult::found) {
        co_return std::nullopt;
    }
    co_return std::optional<QString>(outcome->winner);
}

// A winner is judged again at the time of use, because the node may have been tried, excluded or
// found frozen since it passed. It must also differ from the current node and still be a
// candidate.
bool ConnectFlowManager::_hedgeWinnerUsable(const std::optional<QString>& winner,
                                            const std::optional<QString>& current) const {
    if (!winner || winner->isEmpty() || winner == current || _switchTried.contains(*winner) ||
        _s.scheduler.isHardExcluded(*winner) || _knownFrozen(*winner)) {
        return false;
    }
    return _candidateNames().contains(*winner);
}
