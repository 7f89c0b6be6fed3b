/*
 * Keeps the connection attempt as immutable snapshots that are replaced whole, with stateChanged
 * emitted after each replacement. A round opens with begin, takes its results through setStep and
 * closes with finish, while markIdle ends the attempt. The token from begin ties setStep and
 * finish to their round, since begin and markIdle both raise the counter. Step changes reach the
 * registered listener before the new snapshot is published, but the begin, finish and idle reports
 * come after it.
 */
#include "connect/connect_flow.h"

#include "connect/connect_flow_rules.h"

const ConnectStepState* ConnectFlowState::step(ConnectStepId id) const {
    for (const ConnectStepState& step : steps) {
        if (step.id == id) {
            return &step;
        }
    }
    return nullptr;
}

const ConnectStepState* ConnectFlowState::running() const {
    for (const ConnectStepState& step : steps) {
        if (step.status == ConnectStepStatus::running) {
            return &step;
        }
    }
    return nullptr;
}

ConnectFlow::ConnectFlow(Clock& clock) : _clock(clock), _state(std::make_shared<const ConnectFlowState>()) {}

qint64 ConnectFlow::msSince(MonoTime start) const {
    return std::chrono::duration_cast<Millis>(_clock.monotonic() - start).count();
}

qint64 ConnectFlow::attemptElapsedMs() const { return _attemptStartedAt ? msSince(*_attemptStartedAt) : -1; }

void ConnectFlow::publish(ConnectFlowState next) {
    // Each call allocates a new object, even for equal content, so a holder of an older handle
    // keeps an unchanged snapshot and can tell the two apart by pointer.
    _state = std::make_shared<const ConnectFlowState>(std::move(next));
    emit stateChanged();
}

ConnectFlow::Token ConnectFlow::begin(bool enhanced, bool userInitiated, bool autoRepaired,
                                      std::optional<ConnectSwitchInfo> switching) {
    ++_token;
    _stepStartedAt.clear();
    const MonoTime now = _clock.monotonic();
    _roundStartedAt = now;
    // Later rounds keep the first round's start, so attemptElapsedMs spans the whole attempt and
    // not just the current round.
    if (!_attemptStartedAt) {
        _attemptStartedAt = now;
        _userInitiated = userInitiated;
    }
    ++_round;
    ConnectFlowState next;
    next.enhanced = enhanced;
    next.steps = ConnectFlowRules::stepsOfRound(enhanced);
    next.phase = ConnectFlowPhase::checking;
    next.autoRepaired = autoRepaired;
    next.switching = std::move(switching);
    publish(std::move(next));
    const Token token = _token;
    if (_manager != nullptr) {
        _manager->onFlowBegin();
    }
    return token;
}

void ConnectFlow::observeStep(ConnectStepId id, ConnectStepStatus status, std::optional<ConnectFailReason> reason) {
    if (_manager == nullptr) {
        return;
    }
    if (status == ConnectStepStatus::running) {
        // Going to running only starts the timer and reports nothing; a repeated running restarts
        // it.
        _stepStartedAt[id] = _clock.monotonic();
        return;
    }
    // Compares with the snapshot still in place, so this has to run before setStep publishes; a
    // second ok in a row is then not reported again.
    const ConnectStepState* previous = _state->step(id);
    if (status == ConnectStepStatus::pending || (previous != nullptr && previous->status == status)) {
        return;
    }
    // A step that never went running is timed from the round's start. With running at 1000 ms and
    // ok at 1250 ms the listener gets 250.
    std::optional<MonoTime> start = _roundStartedAt;
    if (const auto found = _stepStartedAt.find(id); found != _stepStartedAt.end()) {
        start = found->second;
        _stepStartedAt.erase(found);
    }
    _manager->onStep(id, status, start ? msSince(*start) : -1, reason);
}

void ConnectFlow::setStep(Token token, ConnectStepId id, ConnectStepStatus status, std::optional<QString> detail,
                          std::optional<ConnectFailReason> reason, std::optional<ConnectRepair> repair) {
    if (token != _token) {
        return;
    }
    observeStep(id, status, reason);
    if (token != _token) {
        return;  // the manager's report opened another round
    }
    ConnectFlowState next = *_state;
    for (ConnectStepState& step : next.steps) {
        if (step.id == id) {
            // The entry is replaced whole, so a detail, reason or repair from an earlier status
            // disappears unless it is passed again.
            step = ConnectStepState{id, status, std::move(detail), reason, repair};
        }
    }
    next.phase = ConnectFlowRules::phaseFor(next.steps);
    publish(std::move(next));
}

void ConnectFlow::finish(Token token) {
    if (token != _token) {
        return;
    }
    ConnectFlowState next = *_state;
    next.phase = ConnectFlowRules::phaseFor(next.steps, true);
    const ConnectFlowPhase phase = next.phase;
    publish(std::move(next));
    if (_manager != nullptr) {
        _manager->onFlowFinish(phase, attemptElapsedMs());
    }
}

void ConnectFlow::markIdle() {
    // Elapsed time and round number are taken before the resets below, because the listener hears
    // them only after the idle state is published.
    const qint64 elapsed = attemptElapsedMs();
    const qint64 round = _round;
    lastIdleReason = terminalReason;
    terminalReason.reset();
    // Has to read the snapshot before the empty state replaces it.
    _lastIdleStage = ConnectFlowRules::idleStageOf(*_state);
    ++_token;
    _stepStartedAt.clear();
    _attemptStartedAt.reset();
    _roundStartedAt.reset();
    _round = 0;
    clickCaptured = false;
    publish(ConnectFlowState{});
    if (_manager != nullptr) {
        _manager->onFlowIdle(elapsed, round);
    }
    // Cleared after onFlowIdle, so the listener can still read the retry count and start error of
    // the ended attempt.
    startRetries = 0;
    startErrCode.reset();
    startErrMsg.reset();
}

void ConnectFlow::setManager(ConnectFlowListener* manager, Hooks hooks) {
    _manager = manager;
    _hooks = std::move(hooks);
}

void ConnectFlow::clearManager(const ConnectFlowListener* manager) {
    // A manager that unregisters late leaves a newer registration and its hooks in place.
    if (_manager == manager) {
        _manager = nullptr;
        _hooks = {};
    }
}

void ConnectFlow::repair(ConnectRepair repair) const {
    if (_hooks.onRepair) {
        _hooks.onRepair(repair);
    }
}

void ConnectFlow::recheck() const {
    if (_hooks.onRecheck) {
        _hooks.onRecheck();
    }
}

void ConnectFlow::undoSwitch(const ConnectSwitchInfo& info) const {
    if (_hooks.onUndoSwitch) {
        _hooks.onUndoSwitch(info);
    }
}
