/*
 * Turns the phase and steps of a connect round into the verdicts that get reported. One
 * classification, connectTerminalOf, serves both outputs: its value is handed to the emitter for
 * the terminal rows, and the analytics outcome is derived from it. The emitter remembers what it
 * has let out until reset, so its answers depend on the calls made since then. The other functions
 * keep no state and work only from their arguments.
 */
#include "connect/connect_flow_reports.h"

#include <algorithm>

namespace {
constexpr auto CONN_DONE = "conn_done";
constexpr auto CONN_FAILED = "conn_failed";
constexpr auto CONN_UNKNOWN = "conn_unknown";

// Returns a pointer into the caller's vector, valid only while that vector is alive and unchanged,
// or null when there is no data step.
const ConnectStepState* firstDataStep(const std::vector<ConnectStepState>& steps) {
    const auto found = std::find_if(steps.begin(), steps.end(),
                                    [](const ConnectStepState& step) { return step.id == ConnectStepId::dataFlow; });
    return found != steps.end() ? &*found : nullptr;
}
}  // namespace

bool connectTerminalIsSuccess(ConnectFlowPhase phase, const std::vector<ConnectStepState>& steps) {
    if (phase == ConnectFlowPhase::connected) {
        return true;
    }
    if (phase != ConnectFlowPhase::degraded) {
        return false;
    }
    const ConnectStepState* data = firstDataStep(steps);
    return data == nullptr || data->status == ConnectStepStatus::ok;
}

// Success looks at the first data step only, while this search accepts any of them. Degraded with
// a single data step that warned as dataInconclusive is unknown; the same step with dataFrozen is
// not, and becomes a failure in connectTerminalOf.
bool connectTerminalIsUnknown(ConnectFlowPhase phase, const std::vector<ConnectStepState>& steps) {
    return phase == ConnectFlowPhase::degraded && !connectTerminalIsSuccess(phase, steps) &&
           std::any_of(steps.begin(), steps.end(), [](const ConnectStepState& step) {
               return step.id == ConnectStepId::dataFlow && step.reason == ConnectFailReason::dataInconclusive;
           });
}

ConnectTerminal connectTerminalOf(ConnectFlowPhase phase, const std::vector<ConnectStepState>& steps) {
    if (connectTerminalIsSuccess(phase, steps)) {
        return ConnectTerminal::success;
    }
    if (connectTerminalIsUnknown(phase, steps)) {
        return ConnectTerminal::unknown;
    }
    // Degraded reaches this point only after success and unknown are ruled out, so the order of
    // the checks matters. Idle and checking fall through to undecided.
    if (phase == ConnectFlowPhase::failed || phase == ConnectFlowPhase::degraded) {
        return ConnectTerminal::failure;
    }
    return ConnectTerminal::undecided;
}

bool connectStepCarriesNode(ConnectStepId id) { return id == ConnectStepId::nodeReach || id == ConnectStepId::dataFlow; }

QString connectStepErrCode(std::optional<ConnectFailReason> reason) {
    return reason ? connectWireName(*reason) : QStringLiteral("unknown");
}

void ConnectTerminalEmitter::reset() {
    _done = false;
    _keys.clear();
}

// Builds a key such as "2:conn_failed" and returns true only the first time it is seen, so the
// same terminal can appear again in round 3 but not twice in round 2.
bool ConnectTerminalEmitter::addKey(qint64 round, const char* step) {
    const QString key = QStringLiteral("%1:%2").arg(round).arg(QLatin1String(step));
    if (_keys.contains(key)) {
        return false;
    }
    _keys.insert(key);
    return true;
}

// A failed or unknown round leaves the flow open to further terminals, while success closes it.
// Round 1 failing and round 2 succeeding gives conn_failed and then conn_done; whatever finishes
// after that is ignored until reset.
void ConnectTerminalEmitter::onFinish(qint64 elapsedMs, ConnectFlowPhase phase, qint64 round, ConnectTerminal terminal) {
    if (terminal == ConnectTerminal::undecided || _done) {
        return;
    }
    if (terminal == ConnectTerminal::success) {
        // Set before the callback runs, so a nested call from it would already find the flow done.
        _done = true;
        _callback(Row{QString::fromLatin1(CONN_DONE), ReportOutcome::ok, round, elapsedMs, phase});
        return;
    }
    const bool failure = terminal == ConnectTerminal::failure;
    const char* step = failure ? CONN_FAILED : CONN_UNKNOWN;
    if (addKey(round, step)) {
        _callback(Row{QString::fromLatin1(step), failure ? ReportOutcome::fail : ReportOutcome::skip, round, elapsedMs,
                      phase});
    }
}

void ConnectTerminalEmitter::onAbandon(qint64 elapsedMs, qint64 round) {
    // Any earlier terminal silences the abandon, even one from another round: a flow that failed
    // in round 1 and is dropped in round 2 gets no cancel row. Round 0 or below means there is no
    // round to report.
    if (hasTerminal() || round <= 0) {
        return;
    }
    if (addKey(round, CONN_UNKNOWN)) {
        // Shares the step name with an inconclusive finish; the cancel outcome and the idle phase
        // set the two apart.
        _callback(Row{QString::fromLatin1(CONN_UNKNOWN), ReportOutcome::cancel, round, elapsedMs, ConnectFlowPhase::idle});
    }
}

bool ConnectTerminalEmitter::claimAbandon(qint64 round) {
    if (hasTerminal() || round < 1) {
        return false;
    }
    // Storing the key makes hasTerminal() true, so a later onAbandon stays silent.
    return addKey(round, CONN_UNKNOWN);
}

// List order decides, not severity: a warning ahead of a failure is the one blamed. The step is
// returned as a copy, so it does not depend on the vector's lifetime.
std::optional<ConnectStepState> analyticsBlamedStep(const std::vector<ConnectStepState>& steps) {
    for (const ConnectStepState& step : steps) {
        if (step.status == ConnectStepStatus::fail || step.status == ConnectStepStatus::warn) {
            return step;
        }
    }
    return std::nullopt;
}

AnalyticsConnectFailure analyticsFailureOf(std::optional<ConnectFailReason> reason) {
    if (!reason) {
        return AnalyticsConnectFailure::unknown;
    }
    switch (*reason) {
        case ConnectFailReason::helperNotRunning:
            return AnalyticsConnectFailure::helperNotRunning;
        case ConnectFailReason::adapterMissing:
            return AnalyticsConnectFailure::adapterMissing;
        case ConnectFailReason::proxyNotApplied:
            return AnalyticsConnectFailure::proxyNotApplied;
        case ConnectFailReason::nodeUnreachable:
            return AnalyticsConnectFailure::nodeUnreachable;
        case ConnectFailReason::dataFrozen:
            return AnalyticsConnectFailure::dataFrozen;
        case ConnectFailReason::tunRouteBroken:
            return AnalyticsConnectFailure::tunRouteBroken;
        case ConnectFailReason::dataInconclusive:
            return AnalyticsConnectFailure::dataInconclusive;
    }
    // Reached only by a value that matches none of the cases above.
    return AnalyticsConnectFailure::unknown;
}

AnalyticsConnectOutcome analyticsConnectOutcome(ConnectFlowPhase phase, const std::vector<ConnectStepState>& steps) {
    switch (connectTerminalOf(phase, steps)) {
        case ConnectTerminal::success:
            return AnalyticsConnectOutcome::success;
        case ConnectTerminal::failure:
            return AnalyticsConnectOutcome::failure;
        case ConnectTerminal::unknown:
        // Analytics has no undecided outcome, so it is folded into unknown here.
        case ConnectTerminal::undecided:
            break;
    }
    return AnalyticsConnectOutcome::unknown;
}

std::optional<AnalyticsConnectResult> analyticsConnectResult(const ConnectFlowState& state) {
    // Undecided phases must be turned away first, because analyticsConnectOutcome would report
    // them as unknown.
    if (state.phase != ConnectFlowPhase::connected && state.phase != ConnectFlowPhase::degraded &&
        state.phase != ConnectFlowPhase::failed) {
        return std::nullopt;
    }
    AnalyticsConnectResult result;
    result.outcome = analyticsConnectOutcome(state.phase, state.steps);
    result.phase = state.phase;
    // Blame does not depend on the outcome: a connected round with a warned step is a success that
    // still names that step and its failure.
    if (const auto blamed = analyticsBlamedStep(state.steps)) {
        result.step = blamed->id;
        result.failure = analyticsFailureOf(blamed->reason);
    }
    return result;
}
