// The connect speed-up's flow and cycle in the connect-flow manager: the arm taken at flow
// begin, the cycle's budget and counters, automatic retries after failed rounds, and the fields
// the speed-up adds to the connect reports.
#include "connect/connect_flow_manager.h"

#include <utility>

#include "common/async/detached.h"
#include "common/log_sink.h"
#include "connect/connect_flow_rules.h"
#include "connect/win_connect_speedup.h"
#include "providers/global_state.h"
#include "selection/session_probe.h"
#include "telemetry/client_report_outbox.h"

namespace {

constexpr auto SPEEDUP_REPORT_FLOW = "connect";
// Only this arm gets a config from _cs(). Any other arm that is set still keeps the cycle's
// counters and sends the reports, but it has no hedges or automatic retries.
constexpr auto TREATMENT_ARM = "t";

std::string speedupReportText(const QString& text) { return text.toStdString(); }

// Fields already in the target are overwritten by those of the same name, so the order of the
// merges matters. Anything but an object, such as null, adds nothing.
void speedupMergeFields(Json& into, const Json& fields) {
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items()) {
            into[key] = value;
        }
    }
}

}  // namespace

// The arm is the one stored at flow begin, so a new arm takes effect only with the next flow,
// while active() is asked anew on each call. With no arm the comparison is unequal and the answer
// is none.
std::optional<WinConnectSpeedupConfig> ConnectFlowManager::_cs() const {
    if (_speedupArm != QLatin1String(TREATMENT_ARM)) {
        return std::nullopt;
    }
    return _s.speedup.active();
}

// The arm is read first because the adaptive start and the cycle reset below depend on it. A retry
// left over from the previous flow is cancelled here, so it cannot start a round in the new one.
void ConnectFlowManager::_csOnFlowBegin() {
    _speedupArm = _s.speedup.arm();
    _csCancelRetry();
    _autoRetries = 0;
    _speedupTier = 0;
    _preemptCount = 0;
    _shortcutCount = 0;
    _uiReadyMs.reset();
    _firstPickSource.reset();
    _resetCyclePending = false;
    _adaptiveStart = _speedupArm == QLatin1String(TREATMENT_ARM) ? _s.speedup.adaptiveStartMs() : std::nullopt;
    if (_speedupArm) {
        _csResetCycle();
    }
}

// Restarts the budget clock and what is counted per cycle. _autoRetries and _speedupTier are left
// alone, since they span several cycles of a flow.
void ConnectFlowManager::_csResetCycle() {
    _cycleStartedAt = _s.clock.monotonic();
    _speedupRound = 0;
    _pickCount = 0;
    _hedgeCount = 0;
    _poolRescueUsed = false;
    // This only forgets the hedge and does not stop it: its detached coroutines hold their own
    // copies of the outcome.
    _hedgeInFlight.reset();
    _hedgePassed.reset();
}

void ConnectFlowManager::_csOnRoundBegin() {
    if (!_speedupArm) {
        return;
    }
    // The reset due after a success waits until the next round starts, so the finished cycle's
    // counters can still be read for reports in between. After a failed round no reset is pending,
    // and the next round shares the same budget.
    if (_resetCyclePending) {
        _resetCyclePending = false;
        _csResetCycle();
    }
    const ConnectFlowState& state = _s.flow.state();
    Json detail{{"round", _s.flow.round()},
                {"sw", state.switching.has_value()},
                {"auto", state.autoRepaired},
                {"enh", state.enhanced},
                {"cs_arm", speedupReportText(*_speedupArm)}};
    if (_autoRetries > 0) {
        detail["retry"] = _autoRetries;
    }
    detached(_s.outbox.record(std::move(detail), QString::fromLatin1(SPEEDUP_REPORT_FLOW), _flowId, ReportOutcome::ok,
                              QStringLiteral("round_start"),
                              ClientReportOptions{.elapsedMs = _s.flow.attemptElapsedMs(),
                                                  .sampling = ReportSampling::alwaysFull}));
}

void ConnectFlowManager::_csOnRoundFinish(ConnectTerminal terminal) {
    // Handles each token's finish once. The exchange stores the current token and returns the
    // previous one, so a second call for the same round finds its own token and leaves before it
    // can schedule another retry.
    if (std::exchange(_csFinishedToken, _s.flow.token()) == _s.flow.token()) {
        return;
    }
    if (_speedupArm) {
        _resetCyclePending = terminal == ConnectTerminal::success;
    }
    if (const std::optional<WinConnectSpeedupConfig> config = _cs()) {
        _csMaybeScheduleRetry(*config, terminal);
    }
}

void ConnectFlowManager::_csCancelRetry() { _retryTimer.reset(); }

// A success clears the pending retry and the count, an undecided end leaves both as they are, and
// a failure schedules the next retry if one is left.
void ConnectFlowManager::_csMaybeScheduleRetry(const WinConnectSpeedupConfig& config, ConnectTerminal terminal) {
    if (terminal == ConnectTerminal::success) {
        _csCancelRetry();
        _autoRetries = 0;
        return;
    }
    if (terminal == ConnectTerminal::undecided || _disposed) {
        return;
    }
    // Checked before the count goes up, so a failure while the core is down or the app is closing
    // uses up no retry.
    if (_s.global.isExiting || !_running() || !_coreConnected()) {
        return;
    }
    const std::optional<Millis> delay = speedupRetryDelay(config, _autoRetries);
    if (!delay) {
        _s.log.info(QStringLiteral("[connect-speedup] auto retries used up (%1)").arg(_autoRetries));
        return;
    }
    // The delay is looked up by the retries already made, while the number shown starts at 1:
    // after two retries the lookup uses 2 and this one is logged as #3.
    const int n = ++_autoRetries;
    _s.log.info(QStringLiteral("[connect-speedup] round failed; auto retry #%1 in %2s")
                    .arg(n)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(*delay).count()));
    // The callback may hold a bare this because the timer belongs to the manager. The assignment
    // replaces any timer set before.
    _retryTimer = _s.clock.singleShot(*delay, [this, n] { _csOnRetryTimer(n); });
}

// The state is tested again because it may have changed during the delay. If a round is already
// being checked, this retry is dropped but stays counted.
void ConnectFlowManager::_csOnRetryTimer(int n) {
    // The spent timer stays until the next schedule or cancel: a timer is not deleted from
    // inside its own callback.
    if (_disposed || _s.global.isExiting || !_cs() || !_running() || !_coreConnected() ||
        _s.flow.phase() == ConnectFlowPhase::checking) {
        return;
    }
    // The reset starts a new cycle too; the user's undo still stands.
    const bool suspended = _switchSuspended;
    _resetSmartSwitch();
    _switchSuspended = suspended;
    _s.log.info(QStringLiteral("[connect-speedup] auto retry #%1").arg(n));
    scheduleChecks();
}

// Uses the monotonic clock, so a change of the system time does not shift the budget. With a
// budget of 30 s and 12.5 s spent, 17500 ms are left; once overspent, the result is negative.
Millis ConnectFlowManager::_csBudgetLeft(const WinConnectSpeedupConfig& config) const {
    const Millis spent = std::chrono::duration_cast<Millis>(_s.clock.monotonic() - _cycleStartedAt);
    return Millis{qint64(config.attemptBudgetS) * 1000} - spent;
}

Millis ConnectFlowManager::_csBounded(const WinConnectSpeedupConfig& config, Millis limit) const {
    return speedupBounded(_csBudgetLeft(config), limit);
}

// The fields grow with the arm: none without one, the version, arm and UI time for any arm, and
// the counters for the treatment arm alone. Values not known yet are left out rather than sent as
// null. cs_hedges covers the current cycle only, whereas cs_preempt is cleared at flow begin.
Json ConnectFlowManager::_csTerminalFields() const {
    Json fields = Json::object();
    if (!_speedupArm) {
        return fields;
    }
    fields["cs_v"] = 1;
    fields["cs_arm"] = speedupReportText(*_speedupArm);
    if (_uiReadyMs) {
        fields["cs_ui_ms"] = *_uiReadyMs;
    }
    if (_speedupArm != QLatin1String(TREATMENT_ARM)) {
        return fields;
    }
    fields["cs_tier"] = _speedupTier;
    fields["cs_net"] = speedupReportText(_s.speedup.network());
    if (_adaptiveStart) {
        fields["cs_adapt_ms"] = *_adaptiveStart;
    }
    fields["cs_hedges"] = _hedgeCount;
    fields["cs_preempt"] = _preemptCount;
    fields["cs_shortcut"] = _shortcutCount;
    fields["cs_retry"] = _autoRetries;
    if (_firstPickSource) {
        fields["cs_first"] = speedupReportText(*_firstPickSource);
    }
    if (_s.flow.startRetries > 0) {
        fields["cs_core_retry"] = _s.flow.startRetries;
    }
    return fields;
}

// Reports the first successful state of a flow and no later one: _uiReadyMs serves as the mark and
// is cleared by _csOnFlowBegin.
void ConnectFlowManager::_csMaybeUiReady(const ConnectFlowState& state) {
    if (!_speedupArm || !_flowId || _uiReadyMs || !connectTerminalIsSuccess(state.phase, state.steps)) {
        return;
    }
    // Set before the fields are gathered, so that _csTerminalFields includes cs_ui_ms in this very
    // report.
    _uiReadyMs = _s.flow.attemptElapsedMs();
    Json detail{{"at_ms", _s.clock.nowMs()},
                {"phase", speedupReportText(connectWireName(state.phase))},
                {"round", _s.flow.round()}};
    speedupMergeFields(detail, _csTerminalFields());
    detached(_s.outbox.record(std::move(detail), QString::fromLatin1(SPEEDUP_REPORT_FLOW), _flowId, ReportOutcome::ok,
                              QStringLiteral("conn_ui_ready"),
                              ClientReportOptions{.elapsedMs = *_uiReadyMs, .sampling = ReportSampling::alwaysFull}));
}

// Returns false only when there is no arm and the speed-up records nothing. True does not mean
// that a report was sent: it is also returned when the claim for this round is refused.
bool ConnectFlowManager::_csRecordAbandon(qint64 attemptMs, qint64 round) {
    if (!_speedupArm) {
        return false;
    }
    if (!_terminals.claimAbandon(round)) {
        return true;
    }
    const ConnectFlow& flow = _s.flow;
    std::optional<QString> stage;
    if (const std::optional<ConnectStepId> step = flow.lastIdleStage()) {
        stage = connectWireName(*step);
    }
    const SpeedupAbandon abandon = speedupAbandonTerminal(flow.lastIdleReason, stage, attemptMs);
    Json detail{{"phase", "idle"}, {"round", round}};
    // Later merges win, so the abandon's own fields may replace the phase and round set above, and
    // the speed-up's fields come last.
    speedupMergeFields(detail, abandon.fields);
    speedupMergeFields(detail, _csTerminalFields());
    detail = sessionMeasurementDetail(_currentNode().value_or(QString()), detail);
    detached(_s.outbox.record(std::move(detail), QString::fromLatin1(SPEEDUP_REPORT_FLOW), _flowId, abandon.outcome,
                              abandon.event,
                              ClientReportOptions{.elapsedMs = attemptMs,
                                                  .errCode = abandon.errCode,
                                                  .sampling = ReportSampling::alwaysFull}));
    return true;
}
