#include "connect/connect_flow.h"

#include <algorithm>

namespace ConnectFlowRules {

ConnectFlowPhase phaseFor(const std::vector<ConnectStepState>& steps, bool done) {
    const auto has = [&](ConnectStepStatus status) {
        return std::any_of(steps.begin(), steps.end(), [status](const ConnectStepState& step) { return step.status == status; });
    };
    if (has(ConnectStepStatus::fail)) {
        return ConnectFlowPhase::failed;
    }
    const bool settled = !steps.empty() && std::all_of(steps.begin(), steps.end(), [](const ConnectStepState& step) {
        return step.status == ConnectStepStatus::ok || step.status == ConnectStepStatus::warn;
    });
    if (settled) {
        return has(ConnectStepStatus::warn) ? ConnectFlowPhase::degraded : ConnectFlowPhase::connected;
    }
    return done ? ConnectFlowPhase::failed : ConnectFlowPhase::checking;
}

}  // namespace ConnectFlowRules

ConnectFlow::Token ConnectFlow::begin(bool enhanced, bool userInitiated) {
    ++_token;
    if (_round == 0) {
        _userInitiated = userInitiated;
    }
    ++_round;
    using enum ConnectStepId;
    const std::vector<ConnectStepId> ids = enhanced ? std::vector{core, adapterAuth, adapterUp, nodeReach, dataFlow}
                                                    : std::vector{core, proxyApply, nodeReach, dataFlow};
    ConnectFlowState next{enhanced, {}, ConnectFlowPhase::checking};
    for (const ConnectStepId id : ids) {
        next.steps.push_back(ConnectStepState{id, ConnectStepStatus::pending});
    }
    _state = std::move(next);
    return _token;
}

void ConnectFlow::setStep(Token token, ConnectStepId id, ConnectStepStatus status) {
    if (token != _token) {
        return;
    }
    for (ConnectStepState& step : _state.steps) {
        if (step.id == id) {
            step.status = status;
        }
    }
    _state.phase = ConnectFlowRules::phaseFor(_state.steps);
}

void ConnectFlow::finish(Token token) {
    if (token != _token) {
        return;
    }
    _state.phase = ConnectFlowRules::phaseFor(_state.steps, true);
}

void ConnectFlow::markIdle() {
    lastIdleReason = terminalReason;
    terminalReason.reset();
    ++_token;
    _round = 0;
    clickCaptured = false;
    _state = ConnectFlowState{};
    startRetries = 0;
    startErrCode.reset();
    startErrMsg.reset();
}
