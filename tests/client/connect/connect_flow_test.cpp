#include "connect/connect_flow.h"

#include <gtest/gtest.h>

namespace {

using enum ConnectStepStatus;

TEST(ConnectFlowRules, PhaseOfTheSteps) {
    struct Case {
        std::vector<ConnectStepStatus> statuses;
        bool done;
        ConnectFlowPhase phase;
    };
    const Case cases[] = {
        {{}, false, ConnectFlowPhase::checking},
        {{}, true, ConnectFlowPhase::failed},
        {{ok, running, pending}, false, ConnectFlowPhase::checking},
        {{ok, running, pending}, true, ConnectFlowPhase::failed},
        {{ok, fail, running}, false, ConnectFlowPhase::failed},
        {{ok, ok, warn}, false, ConnectFlowPhase::degraded},
        {{ok, ok, ok}, true, ConnectFlowPhase::connected},
    };
    for (const Case& c : cases) {
        std::vector<ConnectStepState> steps;
        for (const ConnectStepStatus status : c.statuses) {
            steps.push_back(ConnectStepState{ConnectStepId::core, status});
        }
        EXPECT_EQ(ConnectFlowRules::phaseFor(steps, c.done), c.phase);
    }
}

TEST(ConnectFlow, RoundsTokensAndTheEndOfAnAttempt) {
    ConnectFlow flow;
    EXPECT_TRUE(flow.isIdle());
    const auto first = flow.begin(false, true);
    ASSERT_EQ(flow.state().steps.size(), 4);  // core, proxyApply, nodeReach, dataFlow
    EXPECT_EQ(flow.phase(), ConnectFlowPhase::checking);

    const auto second = flow.begin(true, false);
    EXPECT_EQ(flow.round(), 2);
    EXPECT_TRUE(flow.userInitiated()) << "the attempt's first round decides";
    ASSERT_EQ(flow.state().steps.size(), 5);
    flow.setStep(first, ConnectStepId::core, fail);  // an older round's late write
    EXPECT_EQ(flow.phase(), ConnectFlowPhase::checking);
    flow.setStep(second, ConnectStepId::proxyApply, fail);  // not a step of a TUN round
    EXPECT_EQ(flow.phase(), ConnectFlowPhase::checking);
    flow.setStep(second, ConnectStepId::core, ok);
    flow.finish(second);
    EXPECT_EQ(flow.phase(), ConnectFlowPhase::failed) << "checks that never ran fail the round";

    flow.clickCaptured = true;
    flow.terminalReason = QStringLiteral("user");
    flow.startErrCode = QStringLiteral("start_failedCore");
    flow.startErrMsg = QStringLiteral("core is not connected");
    flow.startRetries = 2;
    flow.markIdle();
    EXPECT_TRUE(flow.isIdle());
    EXPECT_EQ(flow.round(), 0);
    EXPECT_FALSE(flow.clickCaptured);
    EXPECT_EQ(flow.terminalReason, std::nullopt);
    EXPECT_EQ(flow.lastIdleReason, QStringLiteral("user"));
    EXPECT_EQ(flow.startErrCode, std::nullopt);
    EXPECT_EQ(flow.startErrMsg, std::nullopt);
    EXPECT_EQ(flow.startRetries, 0);
    flow.setStep(second, ConnectStepId::core, fail);
    EXPECT_TRUE(flow.isIdle());
    EXPECT_NE(flow.begin(false), second);
    EXPECT_FALSE(flow.userInitiated()) << "a new attempt";
}

}  // namespace
