// What the connect-flow manager reports: the outbox's flow "connect" (its start, one row per
// settled step, the terminals), and the round's result to the heartbeat telemetry queue and to
// analytics.
#include "connect/connect_flow_manager.h"

#include "common/async/detached.h"
#include "connect/start_collaborators.h"
#include "providers/global_state.h"
#include "selection/session_probe.h"
#include "telemetry/analytics.h"
#include "telemetry/client_report_outbox.h"

namespace {
constexpr auto REPORT_FLOW = "connect";

std::string reportText(const QString& text) { return text.toStdString(); }
}  // namespace

// Returns the open flow's id, creating one if none is set, so a step or terminal row has an id to
// be filed under. This path writes no start row and does not reset the terminals.
QString ConnectFlowManager::_ensureFlowId() {
    if (!_flowId) {
        _flowId = _s.outbox.newFlowId();
    }
    return *_flowId;
}

void ConnectFlowManager::onFlowBegin() {
    // The id marks an open flow and stays set until onFlowIdle, so a second round skips this block
    // and shares the id and the single conn_start row.
    if (!_flowId) {
        _flowId = _s.outbox.newFlowId();
        // Terminal keys are built from round numbers, so keys left from an earlier flow could
        // suppress a terminal of the new one.
        _terminals.reset();
        _csOnFlowBegin();
        Json detail{{"ui", _s.flow.userInitiated()}, {"collection", "full"}, {"timing", "click_v1"}};
        if (_speedupArm) {
            detail["cs_v"] = 1;
            detail["cs_arm"] = reportText(*_speedupArm);
        }
        detached(_s.outbox.record(std::move(detail), QString::fromLatin1(REPORT_FLOW), _flowId, ReportOutcome::ok,
                                  QStringLiteral("conn_start"),
                                  ClientReportOptions{.sampling = ReportSampling::alwaysFull}));
    }
    _csOnRoundBegin();
}

void ConnectFlowManager::onStep(ConnectStepId id, ConnectStepStatus status, qint64 elapsedMs,
                                std::optional<ConnectFailReason> reason) {
    if (id == ConnectStepId::dataFlow && status == ConnectStepStatus::ok) {
        detached(_s.analytics.trackWindowsTrafficDailyDirect(Analytics::businessDayFor(_s.clock.now())));
    }
    // Any status other than ok counts as a failure, warnings included, except that an inconclusive
    // data check is recorded as skip.
    const ReportOutcome outcome = status == ConnectStepStatus::ok                ? ReportOutcome::ok
                                  : reason == ConnectFailReason::dataInconclusive ? ReportOutcome::skip
                                                                                  : ReportOutcome::fail;
    std::optional<StepAttribution> attribution;
    if (const auto found = _attributions.find(id); found != _attributions.end()) {
        attribution = found->second;
        // An attribution is used up by the row it explains; left in place, it would also be
        // attached to the next row of the same step.
        _attributions.erase(found);
    }
    Json detail = Json::object();
    const ConnectFlow& flow = _s.flow;
    // For a core step that did not succeed, the recorded start error replaces any attribution
    // found above, but only while a speedup arm is set.
    if (id == ConnectStepId::core && outcome != ReportOutcome::ok && _speedupArm && flow.startErrCode) {
        attribution = StepAttribution{GwLayer::core, *flow.startErrCode, std::nullopt};
        if (flow.startErrMsg && !flow.startErrMsg->isEmpty()) {
            detail["msg"] = reportText(*flow.startErrMsg);
        }
        detail["retried"] = flow.startRetries;
    }
    ClientReportOptions options;
    options.elapsedMs = elapsedMs;
    // Only fail rows name a layer. A skip row keeps GwLayer::none even with an attribution, though
    // it still gets an error code below.
    options.layer = outcome == ReportOutcome::fail && attribution ? attribution->layer : GwLayer::none;
    if (outcome != ReportOutcome::ok) {
        // An empty attributed code falls back to the reason's wire name, and a missing reason
        // gives "unknown".
        options.errCode = attribution && !attribution->errCode.isEmpty() ? attribution->errCode : connectStepErrCode(reason);
    }
    std::optional<QString> node;
    // The node named by the attribution wins over the current one, which is consulted only for the
    // node-reach and data-flow steps.
    if (attribution && attribution->node) {
        node = attribution->node;
    } else if (connectStepCarriesNode(id)) {
        node = _currentNode();
    }
    // The data-flow row passes its node to the measurement detail, as an empty string if there is
    // none, and leaves options.node unset.
    if (id == ConnectStepId::dataFlow) {
        detail = sessionMeasurementDetail(node.value_or(QString()), detail);
    } else {
        options.node = node;
    }
    detached(_s.outbox.record(std::move(detail), QString::fromLatin1(REPORT_FLOW), _ensureFlowId(), outcome,
                              connectWireName(id), std::move(options)));
}

void ConnectFlowManager::onFlowFinish(ConnectFlowPhase phase, qint64 attemptMs) {
    const ConnectTerminal terminal = connectTerminalOf(phase, _s.flow.state().steps);
    _terminals.onFinish(attemptMs, phase, _s.flow.round(), terminal);
    _csOnRoundFinish(terminal);
    _onForceRoundFinished();
}

// Closes the flow. The abandon must be handled before the resets, because it depends on the flow
// id and on the terminals already emitted. The emitter is asked only when _csRecordAbandon returns
// false.
void ConnectFlowManager::onFlowIdle(qint64 attemptMs, qint64 round) {
    _csCancelRetry();
    if (_flowId && !_csRecordAbandon(attemptMs, round)) {
        _terminals.onAbandon(attemptMs, round);
    }
    _flowId.reset();
    _terminals.reset();
    _attributions.clear();
}

void ConnectFlowManager::_recordTerminal(const ConnectTerminalEmitter::Row& row) {
    Json context{{"phase", reportText(connectWireName(row.phase))}, {"round", row.round}};
    const Json speedupFields = _csTerminalFields();
    // The speedup fields are merged last, so one named "phase" or "round" would replace the value
    // set above.
    for (const auto& [key, value] : speedupFields.items()) {
        context[key] = value;
    }
    const Json detail = sessionMeasurementDetail(_currentNode().value_or(QString()), context);
    detached(_s.outbox.record(detail, QString::fromLatin1(REPORT_FLOW), _ensureFlowId(), row.outcome, row.step,
                              ClientReportOptions{.elapsedMs = row.elapsedMs, .sampling = ReportSampling::alwaysFull}));
}

void ConnectFlowManager::_onFlowStateChanged() {
    const std::shared_ptr<const ConnectFlowState> state = _s.flow.stateHandle();
    _settleLineHint(state->phase);
    _maybeCheckAccount(*state);
    _csMaybeUiReady(*state);
    const std::optional<AnalyticsConnectResult> result = analyticsConnectResult(*state);
    const ConnectFlow::Token token = _s.flow.token();
    // One result is reported per flow token. If a round reports degraded and then turns connected
    // under the same token, the second result is dropped.
    if (result && _lastResultToken != token) {
        _lastResultToken = token;
        _reportConnResult(*result);
    }
}

void ConnectFlowManager::_reportConnResult(const AnalyticsConnectResult& result) {
    const ConnectFlowState& state = _s.flow.state();
    Json fields = Json::object();
    fields["ok"] = result.outcome == AnalyticsConnectOutcome::success;
    if (result.outcome == AnalyticsConnectOutcome::unknown) {
        // Both failure and unknown send ok as false; this extra field is what tells them apart.
        fields["unk"] = 1;
    }
    fields["phase"] = reportText(connectWireName(result.phase));
    // Reads the id without creating one, so a result that arrives outside an open flow goes out
    // without this field.
    if (_flowId) {
        fields["flow"] = reportText(*_flowId);
    }
    fields["round"] = _s.flow.round();
    if (result.step) {
        fields["step"] = reportText(connectWireName(*result.step));
    }
    if (result.failure) {
        fields["reason"] = reportText(connectWireName(*result.failure));
    }
    fields["enh"] = state.enhanced;
    fields["auto"] = state.autoRepaired;
    fields["sw"] = state.switching.has_value();
    if (const auto node = _currentNode()) {
        fields["node"] = reportText(*node);
    }
    // The queued event carries its name inside the object, while analytics takes it as an
    // argument. The fields are therefore copied here first, and the original is moved away only in
    // the last call.
    Json event{{"e", "conn_result"}};
    for (const auto& [key, value] : fields.items()) {
        event[key] = value;
    }
    _s.global.queueTelemetryEvent(std::move(event));
    _s.analytics.track(QStringLiteral("conn_result"), std::move(fields));
}
