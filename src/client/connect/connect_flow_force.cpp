// The server-forced node inside the connect flow: the directive's runs on a heartbeat, at
// connect and after a failure of the forced node, the switch to the first listed node that
// passes, and putting the user's own selection back when the force ends.
#include <QtCore/QHash>
#include <QtCore/QPointer>

#include <memory>

#include "common/async/detached.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_manager.h"
#include "connect/connect_flow_rules.h"
#include "connect/node_force_storage.h"
#include "models/app_settings.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/scheduler_selection.h"
#include "selection/selection_rules.h"
#include "selection/smart_select_engine.h"

namespace {

// The source the forced run's probes name.
constexpr auto FORCE_PROBE_SOURCE = "pick";

// The probe callback must return a task even once the manager is gone, and this is that task. The
// verdict is untested, not a failure, because nothing was measured.
QCoro::Task<NodeForceProbeAttempt> forceProbeWithoutManager() {
    co_return NodeForceProbeAttempt{NodeForceProbeVerdict::untested, QStringLiteral("error")};
}

// An absent text becomes a log value without content, which keeps "no node" apart from a node
// whose name is empty.
NodeForceLogValue forceLogText(const std::optional<QString>& text) {
    return text ? NodeForceLogValue(*text) : NodeForceLogValue();
}

// Taken from the monotonic clock, so a change of the wall clock cannot bend it. The cast cuts to
// whole milliseconds: 1.9 ms is logged as 1.
qint64 forceElapsedMs(Clock& clock, MonoTime since) {
    return std::chrono::duration_cast<Millis>(clock.monotonic() - since).count();
}

}  // namespace

// ---- start, end and the listener ---------------------------------------------------------------

void ConnectFlowManager::_startForce() {
    // The listener holds a bare `this`, so _stopForce must clear it before the manager goes away.
    // It is set before load() starts, so a transition raised during loading already finds it.
    _s.nodeForce.setOnTransition([this](const NodeForceTransition& transition) { _onForceTransition(transition); });
    detached(_s.nodeForce.load());
}

// An empty function takes the listener's place, which ends the use of the captured `this`.
void ConnectFlowManager::_stopForce() { _s.nodeForce.setOnTransition({}); }

// A postponed evaluation belongs to the session that postponed it; left set, the flag would start
// a run at the end of a later session's round.
void ConnectFlowManager::_endForceSession() {
    _forceDeferred = false;
    _s.nodeForce.onSessionEnd();
}

// Logs at once, in the order released then received, and leaves the actual work to a detached
// coroutine. After disposal a transition is neither logged nor acted on.
void ConnectFlowManager::_onForceTransition(const NodeForceTransition& transition) {
    if (_disposed) {
        return;
    }
    // One transition can carry both a released and a current directive, when one takes the other's
    // place. `replaced_by` then holds the new id, and has no value when the force simply ends.
    if (transition.released) {
        _forceLog(QStringLiteral("directive_released"),
                  {{QStringLiteral("id"), transition.released->id()},
                   {QStringLiteral("target"), forceLogText(transition.target)},
                   {QStringLiteral("replaced_by"),
                    forceLogText(transition.current ? std::optional(transition.current->id()) : std::nullopt)}});
    }
    // A directive that is merely repeated is not logged again, but it still goes on to the
    // evaluation below.
    if (transition.current && transition.isNew) {
        const NodeForceDirective& directive = *transition.current;
        _forceLog(QStringLiteral("directive_received"), {{QStringLiteral("id"), directive.id()},
                                                         {QStringLiteral("nodes"), nodeForceJoinNodes(directive.nodes())},
                                                         {QStringLiteral("override_lock"), directive.overridesLock()},
                                                         {QStringLiteral("retry_s"), directive.retrySeconds()},
                                                         {QStringLiteral("ttl"), directive.ttlSeconds()}});
    }
    // A heartbeat never waits for a run.
    detached(_applyForceTransition(transition));
}

// Takes the transition by value, since the coroutine is detached and may outlive the reference its
// caller was given. The release is awaited before the new directive is evaluated, so putting back
// the old selection and switching to a new node do not overlap here.
QCoro::Task<void> ConnectFlowManager::_applyForceTransition(NodeForceTransition transition) {
    const QPointer<ConnectFlowManager> self(this);
    if (transition.released) {
        co_await _releaseForce(transition);
        if (!self) {
            co_return;
        }
    }
    if (transition.current) {
        co_await _evaluateForceOnIngest();
    }
}

// Decides whether a directive that has just arrived leads to a run now, later or not at all. The
// checks come before the first await, so they all see the same state.
QCoro::Task<void> ConnectFlowManager::_evaluateForceOnIngest() {
    const std::optional<NodeForceDirective> directive = _s.nodeForce.active();
    if (_disposed || !directive || !_forceCoreReady() || _forceRunning) {
        co_return;
    }
    // A round in progress is not disturbed. The flag makes _onForceRoundFinished come back here
    // when the round is over.
    if (_s.flow.phase() == ConnectFlowPhase::checking) {
        _forceDeferred = true;
        co_return;
    }
    // The connect itself will make the run through _forceAtConnect; starting one here as well
    // would probe the same nodes twice.
    if (_forcePendingAtConnect) {
        co_return;
    }
    if (_s.nodeForce.shouldExecuteOnIngest(*directive, _currentNode())) {
        co_await _runForce(NodeForceSwitchCause::ingest, std::nullopt, std::nullopt, std::nullopt);
    }
}

// Picks up what was put off during a round, either by _evaluateForceOnIngest or by a wait for
// readiness that came to nothing. The flag is cleared before the call is posted, so the evaluation
// can set it again if another round is checking by then.
void ConnectFlowManager::_onForceRoundFinished() {
    if (!_forceDeferred) {
        return;
    }
    _forceDeferred = false;
    const QPointer<ConnectFlowManager> self(this);
    // Queued, so the evaluation runs after the code that is finishing the round has returned, and
    // sees the phase it leaves behind.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                detached(self->_evaluateForceOnIngest());
            }
        },
        Qt::QueuedConnection);
}

// True tells the caller to drop this round: the manager is gone, a switch has begun a new round,
// or the token is stale. False lets the round go on with the node it has. Without a node the
// pending flag stays set for a later call.
QCoro::Task<bool> ConnectFlowManager::_forceAtConnect(ConnectFlow::Token token, std::optional<QString> node) {
    if (!_forcePendingAtConnect || !node) {
        co_return false;
    }
    // Cleared before the first await, so the connect-time run happens once, whatever its result.
    _forcePendingAtConnect = false;
    // Without a directive in force there is nothing to wait for.
    if (!_s.nodeForce.active()) {
        co_return false;
    }
    const QPointer<ConnectFlowManager> self(this);
    // The run can wait for the core and probe several nodes, so the step shows as running before
    // it starts.
    _s.flow.setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::running);
    const bool switched = co_await _runForce(NodeForceSwitchCause::connect, std::nullopt, std::nullopt, token);
    // `!self` has to come first: _isCurrent is a member call and may not be reached once the
    // manager is gone.
    co_return !self || switched || !_isCurrent(token);
}

// ---- readiness and the groups ------------------------------------------------------------------

bool ConnectFlowManager::_forceCoreReady() const {
    // The condition for probing or switching: not disposed, not exiting, the proxy running and the
    // core connected. It is tested again after awaits, as each part can change meanwhile.
    return !_disposed && !_s.global.isExiting && _running() && _coreConnected();
}

// Weaker than _forceCoreReady on purpose of use: it says whether waiting still makes sense, so it
// must hold while the core is still coming up. Without a session no token is compared.
bool ConnectFlowManager::_forceAlive(const std::optional<ConnectFlow::Token>& session) const {
    return !_disposed && !_s.global.isExiting && (!session || _isCurrent(*session));
}

// Takes a snapshot of the groups that a forced node can be reached through: the primary selector
// with its candidates, and the URLTest group when the selector points at one. Gives none when
// there is no selector or the cells cannot be read.
std::optional<NodeForceProfile> ConnectFlowManager::_forceProfile() const {
    try {
        const std::vector<Group> groups = _s.cells.read(groupsProvider);
        const Group* selector = primarySelectorGroup(groups);
        if (!selector) {
            return std::nullopt;
        }
        NodeForceProfile profile;
        profile.selectorGroup = selector->name;
        profile.selectorTarget = primaryTargetOf(*selector, _s.cells.read(selectedMapProvider));
        for (const QString& name : _candidateNames()) {
            profile.selectorNodes.insert(name);
        }
        // With the selector on a URLTest group named "Auto", `autoGroup` becomes "Auto" and its
        // members are collected. With the selector on a plain node no group matches, and the auto
        // part stays empty.
        for (const Group& group : groups) {
            if (group.type == GroupType::URLTest && group.name == profile.selectorTarget) {
                profile.autoGroup = group.name;
                for (const Proxy& member : group.all) {
                    profile.autoNodes.insert(member.name);
                }
                break;
            }
        }
        return profile;
    } catch (...) {
        // A failed read counts as "not ready yet": _waitForceReady treats it like a missing
        // profile, and _runForce gives up without a report.
        return std::nullopt;
    }
}

// Tells whether the selection is still the one _restoreForceSelection put back. Once the group's
// entry in the selected map names another node, this is false, though `_restoreTarget` is still
// set.
bool ConnectFlowManager::_isForceRestoreSelection() const {
    if (!_restoreTarget) {
        return false;
    }
    const SelectedMap selected = _s.cells.read(selectedMapProvider);
    return selected.value(_restoreTarget->first) == _restoreTarget->second;
}

QCoro::Task<bool> ConnectFlowManager::_waitForceReady(std::optional<ConnectFlow::Token> session) {
    const QPointer<ConnectFlowManager> self(this);
    const MonoTime started = _s.clock.monotonic();
    // Ready needs three things at once: a connected core, a current node and a readable profile.
    // The second callback lets the wait end early when the session's token goes stale or the
    // client exits.
    const bool ready = co_await nodeForceWaitUntil(
        _s.clock, [self] { return self && self->_forceCoreReady() && self->_currentNode() && self->_forceProfile(); },
        [self, session] { return self && self->_forceAlive(session); });
    if (!self) {
        co_return false;
    }
    const std::optional<NodeForceDirective> active = _s.nodeForce.active();
    _forceLog(QStringLiteral("wait_ready"), {{QStringLiteral("id"), forceLogText(active ? std::optional(active->id()) : std::nullopt)},
                                             {QStringLiteral("ready"), ready},
                                             {QStringLiteral("ms"), forceElapsedMs(_s.clock, started)}});
    // The directive is not lost when the wait fails; the flag has it evaluated again after the
    // round.
    if (!ready) {
        _forceDeferred = true;
    }
    co_return ready;
}

// ---- a run -------------------------------------------------------------------------------------

QCoro::Task<bool> ConnectFlowManager::_runForce(NodeForceSwitchCause cause, std::optional<QString> after,
                                                std::optional<ConnectFailReason> failReason,
                                                std::optional<ConnectFlow::Token> session) {
    // Result is true when the selection was really switched. A fallback, a node that is already
    // current, a lock or a stale run all give false. The run goes through fixed stages: checks,
    // candidates, ordered probing, then the switch to the winner.
    const QPointer<ConnectFlowManager> self(this);
    // At connect the core may still be starting, so this cause waits first. The other causes go
    // straight to the readiness check below and give up if it fails.
    if (cause == NodeForceSwitchCause::connect) {
        const bool ready = co_await _waitForceReady(session);
        if (!self || !ready) {
            co_return false;
        }
    }
    NodeForceState& state = _s.nodeForce;
    // Read after the wait, because the directive may have been replaced or released during it.
    // `_forceRunning` keeps a second run from starting beside this one.
    const std::optional<NodeForceDirective> directive = state.active();
    if (!directive || _forceRunning || !_forceCoreReady()) {
        co_return false;
    }
    const QString lockedNode = _s.cells.read(appSettingProvider).lockedNode;
    // A node locked by the user wins unless the directive overrides the lock. The result is
    // reported once, since further heartbeats would meet the same lock.
    if (!lockedNode.isEmpty() && !directive->overridesLock()) {
        _reportForceOnce(*directive, NodeForceResult::skippedLocked, lockedNode);
        co_return false;
    }
    const std::optional<NodeForceProfile> profile = _forceProfile();
    if (!profile) {
        co_return false;
    }
    // Only listed nodes that the profile knows can be probed. If there are none, the first listed
    // node stands for the directive in the report.
    const QStringList present = nodeForcePresent(*directive, *profile);
    if (present.isEmpty()) {
        _reportForceOnce(*directive, NodeForceResult::missing, directive->nodes().front());
        co_return false;
    }
    const QString id = directive->id();
    // Cooldown is looked up under the directive's id together with the node, so a node cooled for
    // one directive is not thereby cooled for another.
    const QStringList candidates =
        nodeForceCandidates(after, [&state, &id](const QString& node) { return state.inCooldown(id, node); }, present);
    const QString reasonText = ConnectFlowRules::switchReasonText(failReason.value_or(ConnectFailReason::nodeUnreachable));
    if (candidates.isEmpty()) {
        // After a failure of the forced node, having no candidate is a final result: the directive
        // is marked executed and the failed node is reported. Without `after` the run ends
        // silently and unmarked.
        if (after) {
            state.markExecuted(*directive);
            _reportForce(*directive, NodeForceResult::fallback, *after, reasonText);
        }
        co_return false;
    }
    // Shared by the probes and the stale check after them. It turns false when the manager goes,
    // the core drops, the session's token goes stale, or another directive id takes over. `state`
    // is held by reference, so `self` must be tested before it is used.
    const std::function<bool()> isCurrent = [self, &state, id, session] {
        if (!self || !self->_forceCoreReady() || (session && !self->_isCurrent(*session))) {
            return false;
        }
        const std::optional<NodeForceDirective> now = state.active();
        return now && now->id() == id;
    };

    // Set after the last early return. From here each way out has to clear it while the manager
    // lives, or later runs would be refused.
    _forceRunning = true;
    _forceLog(QStringLiteral("probe_start"), {{QStringLiteral("id"), id},
                                              {QStringLiteral("cause"), enumNameText(cause)},
                                              {QStringLiteral("after"), forceLogText(after)},
                                              {QStringLiteral("candidates"), nodeForceJoinNodes(candidates)}});
    Clock& clock = _s.clock;
    const MonoTime started = clock.monotonic();
    // Held through a shared pointer, so copies of the probe callback count together. The first
    // probe of a node is attempt 1, its first retry attempt 2.
    const auto attempts = std::make_shared<QHash<QString, int>>();
    const NodeForceNodeProbe probe = [self, directive = *directive, attempts, isCurrent](QString node) {
        const int attempt = ++(*attempts)[node];
        if (!self) {
            return forceProbeWithoutManager();
        }
        return self->_probeForceNode(directive, std::move(node), attempt, isCurrent);
    };
    const NodeForceRetryHook onRetry = [self, id](const QString& node, Micros pause, const NodeForceProbeAttempt& attempt) {
        if (self) {
            self->_forceLog(QStringLiteral("probe_retry"),
                            {{QStringLiteral("id"), id},
                             {QStringLiteral("node"), node},
                             {QStringLiteral("why"), attempt.why},
                             {QStringLiteral("wait_ms"), qint64(std::chrono::duration_cast<Millis>(pause).count())}});
        }
    };
    NodeForceProbeOutcome outcome;
    try {
        outcome = co_await nodeForceOrderedProbe(clock, candidates, probe, isCurrent, onRetry);
    } catch (...) {
        // Without this reset an exception would leave the flag set and block further runs. The
        // member may be touched only while the manager still exists; the error itself goes on to
        // the caller.
        if (self) {
            _forceRunning = false;
        }
        throw;
    }
    if (!self) {
        co_return false;
    }
    _forceRunning = false;
    // Worked out before any result is used. A stale run is still logged, but marks nothing as
    // executed, cools no node and switches nothing, so a newer directive does not inherit its
    // outcome.
    const bool stale = !isCurrent();
    _forceLog(QStringLiteral("probe_end"), {{QStringLiteral("id"), id},
                                            {QStringLiteral("winner"), forceLogText(outcome.winner)},
                                            {QStringLiteral("failed"), nodeForceJoinNodes(outcome.failed)},
                                            {QStringLiteral("untested"), nodeForceJoinNodes(outcome.untested)},
                                            {QStringLiteral("skipped"), nodeForceJoinNodes(outcome.skipped)},
                                            {QStringLiteral("ms"), forceElapsedMs(clock, started)},
                                            {QStringLiteral("stale"), stale}});
    if (stale) {
        co_return false;
    }
    // Marked before the switch is tried, so the directive counts as executed whether or not a
    // winner was found.
    state.markExecuted(*directive);
    // Only nodes that failed their probe are cooled. Untested and skipped ones gave no evidence
    // against themselves.
    for (const QString& node : outcome.failed) {
        state.cool(*directive, node);
    }
    if (outcome.winner) {
        co_return co_await _forceSwitchTo(*directive, *outcome.winner, *profile, cause, session);
    }
    state.setTarget(std::nullopt);
    QString err = nodeForceFallbackErr(outcome);
    // In a continuation the report names the node that failed, and its reason goes in front of the
    // probing error, joined by a semicolon. Otherwise it names the first candidate and carries the
    // probing error alone.
    if (after) {
        err = reasonText + u';' + err;
    }
    _reportForce(*directive, NodeForceResult::fallback, after.value_or(candidates.front()), err);
    co_return false;
}

// Makes one attempt on one node. A hard-excluded node is skipped without traffic, and a core that
// is not ready yields untested, so neither is taken for a failed measurement.
QCoro::Task<NodeForceProbeAttempt> ConnectFlowManager::_probeForceNode(NodeForceDirective directive, QString node,
                                                                       int attempt, std::function<bool()> isCurrent) {
    const QPointer<ConnectFlowManager> self(this);
    Clock& clock = _s.clock;
    const MonoTime started = clock.monotonic();
    NodeForceProbeAttempt result;
    if (_s.scheduler.isHardExcluded(node)) {
        result = {NodeForceProbeVerdict::skip, QStringLiteral("hard_excluded")};
    } else if (_forceCoreReady()) {
        const NodeProbeVerdict verdict = co_await _s.smartSelect.probeNodeDetailed(
            node, isCurrent, QString::fromLatin1(FORCE_PROBE_SOURCE), _transportOfNode(node));
        // The core layer is passed on separately, so that trouble in the core can be told from
        // trouble with the node.
        result = nodeForceAttemptOf(verdict.layer == GwLayer::core, verdict.pass, verdict.reason);
    } else {
        result = {NodeForceProbeVerdict::untested, QStringLiteral("core_not_ready")};
    }
    // The result is returned even if the manager went away during the probe; only the log needs
    // the members.
    if (self) {
        _forceLog(QStringLiteral("probe_result"),
                  {{QStringLiteral("id"), directive.id()},
                   {QStringLiteral("node"), node},
                   {QStringLiteral("attempt"), qint64(attempt)},
                   {QStringLiteral("verdict"), enumNameText(result.verdict)},
                   {QStringLiteral("ok"), result.verdict == NodeForceProbeVerdict::pass},
                   {QStringLiteral("ms"), forceElapsedMs(clock, started)},
                   {QStringLiteral("why"), result.why.isEmpty() ? NodeForceLogValue() : NodeForceLogValue(result.why)}});
    }
    co_return result;
}

// ---- the switch --------------------------------------------------------------------------------

void ConnectFlowManager::_beginForcedRound() {
    // The round is begun before its checks are scheduled, so the checks belong to the new round
    // and test the newly selected node.
    _s.flow.begin(_enhancedIntent(), false, false);
    scheduleChecks();
}

// Moves to the winner by one of two paths: a change inside the auto group, told to the core, or a
// change of the selector with a record of what to put back. True is returned after a successful
// switch.
QCoro::Task<bool> ConnectFlowManager::_forceSwitchTo(NodeForceDirective directive, QString winner, NodeForceProfile profile,
                                                     NodeForceSwitchCause cause,
                                                     std::optional<ConnectFlow::Token> session) {
    const QPointer<ConnectFlowManager> self(this);
    const std::optional<NodeForceRoute> route = nodeForceRouteFor(winner, profile);
    if (!route) {
        co_return false;
    }
    NodeForceState& state = _s.nodeForce;
    ConnectFlowActions& actions = _s.actions;
    const std::optional<QString> current = _currentNode();
    // There is nothing to switch, so no round begins and the answer is false. In an auto group the
    // node is still set explicitly, because the group may have landed on it by its own choice and
    // could leave it again.
    if (current == winner) {
        state.setTarget(winner);
        if (route->path == NodeForcePath::autoGroup) {
            detached(actions.changeProxyCoreOnly(route->group, winner, {}));
        }
        _reportForceOnce(directive, NodeForceResult::already, winner);
        co_return false;
    }
    const bool keep = nodeForceKeepsConnections(cause);
    const std::function<bool()> isCurrent = [self, session] {
        return self && self->_forceCoreReady() && (!session || self->_isCurrent(*session));
    };
    _forceLog(QStringLiteral("switch_start"), {{QStringLiteral("id"), directive.id()},
                                               {QStringLiteral("from"), forceLogText(current)},
                                               {QStringLiteral("to"), winner},
                                               {QStringLiteral("path"), enumNameText(route->path)},
                                               {QStringLiteral("cause"), enumNameText(cause)},
                                               {QStringLiteral("kept_connections"), keep}});
    bool ok = false;
    if (route->path == NodeForcePath::autoGroup) {
        ok = co_await actions.changeProxyCoreOnly(route->group, winner, isCurrent);
        if (!self) {
            co_return false;
        }
        // This path stores no restore record, since the selector keeps pointing at the auto group.
        // Old connections are ended only after the core has accepted the change.
        if (ok) {
            if (!keep) {
                _finishConnections();
            }
            actions.updateGroupsDebounce();
        }
    } else {
        // A record for the same group keeps its earlier selection and only takes the new forced
        // node. If the user had A and the force goes from B to C, the record still leads back to
        // A, not to B.
        const std::optional<NodeForceRestore> prior = state.restore();
        const std::optional<NodeForceRestore> record =
            prior && prior->group == route->group
                ? std::optional(prior->withForced(winner))
                : nodeForceRestoreFor(_s.cells.read(appSettingProvider).lockedNode, profile, *route, winner);
        // Stored before the change: a crash in between still knows what to put back.
        state.setRestore(record);
        _switchTarget = winner;
        ok = co_await actions.changeProxyUnifiedKeeping(route->group, winner, isCurrent, keep);
        if (!self) {
            co_return false;
        }
        // Puts back the prior record rather than clearing it: an earlier forced switch may still
        // be in effect and needs its way back.
        if (!ok) {
            _switchTarget.reset();
            state.setRestore(prior);
        }
    }
    _forceLog(QStringLiteral("switch_done"), {{QStringLiteral("id"), directive.id()},
                                              {QStringLiteral("to"), winner},
                                              {QStringLiteral("ok"), ok},
                                              {QStringLiteral("kept_connections"), ok && keep}});
    // The winner passed its probe but could not be selected. Cooling it keeps the next run from
    // picking it straight away.
    if (!ok) {
        state.cool(directive, winner);
        _reportForce(directive, NodeForceResult::fallback, winner, QStringLiteral("switch_failed"));
        co_return false;
    }
    // Set before the new round begins, because _maybeForceContinue compares a failing node with
    // this target.
    state.setTarget(winner);
    _reportForce(directive, NodeForceResult::applied, winner);
    if (!_disposed) {
        _beginForcedRound();
    }
    co_return true;
}

// ---- continuation, release and restore ---------------------------------------------------------

QCoro::Task<bool> ConnectFlowManager::_maybeForceContinue(ConnectFlow::Token token, ConnectFailReason reason,
                                                          std::optional<QString> node) {
    // Handles a node failure only when the failed node is the force's current target; other
    // failures stay with the normal flow. True means the selection was changed and a new round
    // replaces this one.
    const QPointer<ConnectFlowManager> self(this);
    NodeForceState& state = _s.nodeForce;
    const std::optional<NodeForceDirective> directive = state.active();
    if (!directive || !state.target() || node != state.target()) {
        co_return false;
    }
    // Cooling and clearing come before the run: the failed node is then in cooldown when
    // candidates are gathered, and a second report of the same failure finds no target.
    state.cool(*directive, *node);
    state.setTarget(std::nullopt);
    if (co_await _runForce(NodeForceSwitchCause::continuation, node, reason, token)) {
        co_return true;
    }
    // The run awaits, so the token may have gone stale meanwhile. A stale round must not change
    // the selection.
    if (!self || _disposed || !_isCurrent(token)) {
        co_return false;
    }
    co_return co_await _forceBackToLocal(token, *node);
}

// Used when no listed node is left. It returns to the user's own selection if a record exists for
// the failed node, and otherwise frees the auto group.
QCoro::Task<bool> ConnectFlowManager::_forceBackToLocal(ConnectFlow::Token token, QString failed) {
    const QPointer<ConnectFlowManager> self(this);
    const std::optional<NodeForceRestore> record = _s.nodeForce.restore();
    if (record && record->forced == failed) {
        const bool ok = co_await _restoreForceSelection(*record, NodeForceSwitchCause::fallbackRestore);
        if (!self || !ok || _disposed || !_isCurrent(token)) {
            co_return false;
        }
        // The restored node has not been checked yet, so it gets a round of its own.
        _beginForcedRound();
        co_return true;
    }
    // The auto path leaves no record; dropping the pin lets the group choose again. No round is
    // begun, hence false.
    if (_autoGroupName()) {
        _forceLog(QStringLiteral("unpin_auto"), {{QStringLiteral("failed"), failed}});
        _s.actions.clearAutoGroupPin();
    }
    co_return false;
}

// Expects `transition.released` to be set, which _applyForceTransition checks. The release is
// reported even when there is nothing to put back.
QCoro::Task<void> ConnectFlowManager::_releaseForce(NodeForceTransition transition) {
    NodeForceState& state = _s.nodeForce;
    _reportForce(*transition.released, NodeForceResult::released, transition.target.value_or(QString()));
    const std::optional<NodeForceRestore> record = state.restore();
    if (!record) {
        co_return;
    }
    // When the next directive can take over the record, the selection is left alone. This avoids a
    // switch to the user's node and straight on to another forced one; the record stays stored for
    // _forceSwitchTo.
    if (nodeForceCarryRestore(*record, state.active(), _s.cells.read(appSettingProvider).lockedNode)) {
        _forceLog(QStringLiteral("restore_carried"), {{QStringLiteral("group"), record->group}, {QStringLiteral("prev"), record->prev}});
        co_return;
    }
    co_await _restoreForceSelection(*record, NodeForceSwitchCause::revokeRestore);
}

QCoro::Task<bool> ConnectFlowManager::_restoreForceSelection(NodeForceRestore record, NodeForceSwitchCause cause) {
    const QPointer<ConnectFlowManager> self(this);
    // Cleared before the first await, so the same record cannot be restored twice, even if the
    // change below fails.
    _s.nodeForce.setRestore(std::nullopt);
    const SelectedMap selected = _s.cells.read(selectedMapProvider);
    const QString now = selected.value(record.group);
    // The lock and the group's present selection are read now, not taken from the record, since
    // the user may have changed either while the force was on.
    if (!nodeForceShouldRestore(record, _s.cells.read(appSettingProvider).lockedNode, now)) {
        _forceLog(QStringLiteral("restore_skipped"), {{QStringLiteral("group"), record.group},
                                                      {QStringLiteral("prev"), record.prev},
                                                      {QStringLiteral("now"), now},
                                                      {QStringLiteral("cause"), enumNameText(cause)}});
        co_return false;
    }
    const bool keep = nodeForceKeepsConnections(cause);
    _forceLog(QStringLiteral("restore_start"), {{QStringLiteral("group"), record.group},
                                                {QStringLiteral("from"), record.forced},
                                                {QStringLiteral("to"), record.prev},
                                                {QStringLiteral("lock"), record.lock},
                                                {QStringLiteral("cause"), enumNameText(cause)},
                                                {QStringLiteral("kept_connections"), keep}});
    ConnectFlowActions& actions = _s.actions;
    if (_forceCoreReady()) {
        // Set before the change, so _isForceRestoreSelection can recognise the new selection as a
        // restore as soon as it shows up.
        _restoreTarget = std::pair(record.group, record.prev);
        // The empty callback means the change is not tied to a round; a released directive has to
        // be undone whichever round is running.
        const bool ok = co_await actions.changeProxyUnifiedKeeping(record.group, record.prev, {}, keep);
        if (!self) {
            co_return ok;
        }
        _forceLog(QStringLiteral("restore_done"), {{QStringLiteral("group"), record.group},
                                                   {QStringLiteral("to"), record.prev},
                                                   {QStringLiteral("ok"), ok},
                                                   {QStringLiteral("kept_connections"), ok && keep}});
        if (ok) {
            co_return true;
        }
    }
    // Taken up by the next configuration.
    _forceLog(QStringLiteral("restore_persisted"), {{QStringLiteral("group"), record.group}, {QStringLiteral("to"), record.prev}});
    // Reached when the core is not ready or the change failed. The selection is written to the map
    // only, and false is returned because the running core was not switched.
    actions.updateCurrentSelectedMap(record.group, record.prev);
    // The global group is corrected only if it too named the forced node. `selected` was read
    // before the change, so it shows the state the force left.
    if (selected.value(GLOBAL_GROUP_NAME) == record.forced) {
        actions.updateCurrentSelectedMap(GLOBAL_GROUP_NAME, record.prev);
    }
    co_return false;
}

// ---- reports -----------------------------------------------------------------------------------

void ConnectFlowManager::_reportForce(const NodeForceDirective& directive, NodeForceResult result, const QString& node,
                                      const QString& err) {
    // Each result goes both to the log and to telemetry. An empty error is logged as no value,
    // while the event gets the text as it is.
    _forceLog(QStringLiteral("result"), {{QStringLiteral("id"), directive.id()},
                                         {QStringLiteral("result"), wireNameText(result)},
                                         {QStringLiteral("node"), node},
                                         {QStringLiteral("err"), err.isEmpty() ? NodeForceLogValue() : NodeForceLogValue(err)}});
    _s.global.queueTelemetryEvent(nodeForceEvent(err, directive.id(), node, result));
}

// Repeats are recognised by directive id, result and node together, so a different node or result
// is reported again.
void ConnectFlowManager::_reportForceOnce(const NodeForceDirective& directive, NodeForceResult result, const QString& node) {
    if (_s.nodeForce.firstReport(directive.id(), result, node)) {
        _reportForce(directive, result, node);
    }
}

void ConnectFlowManager::_forceLog(const QString& step, const NodeForceLogFields& fields) {
    _s.log.info(nodeForceLogLine(_s.clock.now(), step, fields));
}
