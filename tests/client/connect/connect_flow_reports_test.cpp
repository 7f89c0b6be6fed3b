/*
 * Tests how the phase and steps of a connect round are boiled down to a reported outcome. Table
 * cases pin the terminal derived from a phase and its steps, and a run of calls on one emitter
 * shows which finishes and abandons become rows. The last two tests cover the code given to a
 * step's failure reason and the analytics result, which is empty for a round that is idle or still
 * checking. Inputs are plain values, so no flow or clock is set up.
 */
#include "connect/connect_flow_reports.h"

#include <gtest/gtest.h>

namespace {

using enum ConnectStepStatus;

// Leaving out the reason gives a step without one, which AnalyticsResult relies on to get an
// unknown failure from a warned step.
ConnectStepState reportStep(ConnectStepId id, ConnectStepStatus status,
                            std::optional<ConnectFailReason> reason = std::nullopt) {
    return ConnectStepState{.id = id, .status = status, .reason = reason};
}

TEST(ConnectFlowReports, TerminalOfARound) {
    using enum ConnectStepId;
    struct Case {
        const char* name;
        ConnectFlowPhase phase;
        std::vector<ConnectStepState> steps;
        ConnectTerminal terminal;
    };
    // Only the degraded cases turn on the dataFlow step: ok or absent gives success,
    // dataInconclusive gives unknown and dataFrozen gives failure. The failed case carries an ok
    // dataFlow to show that the phase outweighs it.
    const Case cases[] = {
        {"connected", ConnectFlowPhase::connected, {reportStep(core, ok), reportStep(dataFlow, ok)}, ConnectTerminal::success},
        {"degraded, data ok", ConnectFlowPhase::degraded, {reportStep(nodeReach, warn), reportStep(dataFlow, ok)},
         ConnectTerminal::success},
        {"degraded, no data step", ConnectFlowPhase::degraded, {reportStep(core, warn)}, ConnectTerminal::success},
        {"degraded, inconclusive", ConnectFlowPhase::degraded,
         {reportStep(core, ok), reportStep(dataFlow, warn, ConnectFailReason::dataInconclusive)}, ConnectTerminal::unknown},
        {"degraded, frozen", ConnectFlowPhase::degraded,
         {reportStep(core, ok), reportStep(dataFlow, warn, ConnectFailReason::dataFrozen)}, ConnectTerminal::failure},
        {"failed", ConnectFlowPhase::failed, {reportStep(dataFlow, ok)}, ConnectTerminal::failure},
        {"checking", ConnectFlowPhase::checking, {}, ConnectTerminal::undecided},
        {"idle", ConnectFlowPhase::idle, {}, ConnectTerminal::undecided},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectTerminalOf(c.phase, c.steps), c.terminal) << c.name;
    }
}

TEST(ConnectFlowReports, EachTerminalOnce) {
    std::vector<QString> rows;
    // The first argument of onFinish and onAbandon is left out of the text, so the rows compare by
    // step name, round and phase alone.
    ConnectTerminalEmitter emitter([&](const ConnectTerminalEmitter::Row& row) {
        rows.push_back(QStringLiteral("%1 %2 %3").arg(row.step).arg(row.round).arg(connectWireName(row.phase)));
    });
    using enum ConnectTerminal;
    emitter.onFinish(10, ConnectFlowPhase::failed, 2, failure);
    // Same round and terminal as the call before, so no second row; the unknown that follows is a
    // different terminal of round 2 and does get one.
    emitter.onFinish(20, ConnectFlowPhase::failed, 2, failure);
    emitter.onFinish(30, ConnectFlowPhase::degraded, 2, unknown);
    emitter.onFinish(40, ConnectFlowPhase::failed, 3, failure);
    emitter.onFinish(50, ConnectFlowPhase::checking, 4, undecided);
    emitter.onFinish(60, ConnectFlowPhase::connected, 4, success);
    // Round 4 has succeeded, and from there nothing more is reported before reset(): not the
    // failure of round 5, the success of 6 or the abandon of 7.
    emitter.onFinish(70, ConnectFlowPhase::failed, 5, failure);
    emitter.onFinish(80, ConnectFlowPhase::connected, 6, success);
    emitter.onAbandon(90, 7);
    const std::vector<QString> expected = {"conn_failed 2 failed", "conn_unknown 2 degraded", "conn_failed 3 failed",
                                           "conn_done 4 connected"};
    EXPECT_EQ(rows, expected);

    // The emitter forgets its terminals here, but rows keeps its four entries, so the size checks
    // below build on expected.size().
    emitter.reset();
    EXPECT_FALSE(emitter.hasTerminal());
    emitter.onAbandon(5, 0);
    EXPECT_TRUE(rows.size() == expected.size()) << "no abandon of round 0";
    // The first claim of round 1 succeeds and the second is refused. Neither adds a row, as the
    // later size check allows for just the one from onAbandon.
    EXPECT_TRUE(emitter.claimAbandon(1));
    EXPECT_FALSE(emitter.claimAbandon(1));
    emitter.reset();
    emitter.onAbandon(5, 1);
    ASSERT_EQ(rows.size(), expected.size() + 1);
    EXPECT_EQ(rows.back(), QStringLiteral("conn_unknown 1 idle"));
}

TEST(ConnectFlowReports, StepCodesAndNodes) {
    EXPECT_EQ(connectStepErrCode(std::nullopt), QStringLiteral("unknown"));
    EXPECT_EQ(connectStepErrCode(ConnectFailReason::helperNotRunning), QStringLiteral("helper_down"));
    EXPECT_EQ(connectStepErrCode(ConnectFailReason::adapterMissing), QStringLiteral("tun_not_up"));
    EXPECT_EQ(connectStepErrCode(ConnectFailReason::dataFrozen), QStringLiteral("frozen"));
    EXPECT_EQ(connectStepErrCode(ConnectFailReason::tunRouteBroken), QStringLiteral("route_not_taken"));
    EXPECT_EQ(connectStepErrCode(ConnectFailReason::dataInconclusive), QStringLiteral("inconclusive"));
    EXPECT_TRUE(connectStepCarriesNode(ConnectStepId::nodeReach));
    EXPECT_TRUE(connectStepCarriesNode(ConnectStepId::dataFlow));
    EXPECT_FALSE(connectStepCarriesNode(ConnectStepId::adapterUp));
}

TEST(ConnectFlowReports, AnalyticsResult) {
    using enum ConnectStepId;
    EXPECT_EQ(analyticsConnectResult(ConnectFlowState{}), std::nullopt);
    ConnectFlowState checking;
    checking.phase = ConnectFlowPhase::checking;
    checking.steps = {reportStep(core, fail)};
    EXPECT_EQ(analyticsConnectResult(checking), std::nullopt);

    ConnectFlowState failed;
    failed.phase = ConnectFlowPhase::failed;
    // adapterUp is warned without a reason and stands ahead of the failed dataFlow, so it is the
    // blamed step and its missing reason becomes the unknown failure; the dataFrozen of the later
    // step is not used.
    failed.steps = {reportStep(core, ok), reportStep(adapterUp, warn), reportStep(dataFlow, fail, ConnectFailReason::dataFrozen)};
    const auto result = analyticsConnectResult(failed);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, AnalyticsConnectOutcome::failure);
    EXPECT_EQ(result->step, adapterUp) << "the earlier warned step is blamed";
    EXPECT_EQ(result->failure, AnalyticsConnectFailure::unknown);
    EXPECT_EQ(connectWireName(*result->failure), QStringLiteral("unknown"));

    ConnectFlowState connected;
    connected.phase = ConnectFlowPhase::connected;
    connected.steps = {reportStep(core, ok), reportStep(dataFlow, ok)};
    EXPECT_EQ(analyticsConnectResult(connected),
              (AnalyticsConnectResult{AnalyticsConnectOutcome::success, ConnectFlowPhase::connected, std::nullopt, std::nullopt}));

    ConnectFlowState unknown;
    unknown.phase = ConnectFlowPhase::degraded;
    unknown.steps = {reportStep(core, ok), reportStep(dataFlow, warn, ConnectFailReason::dataInconclusive)};
    const auto inconclusive = analyticsConnectResult(unknown);
    EXPECT_EQ(inconclusive->outcome, AnalyticsConnectOutcome::unknown);
    EXPECT_EQ(connectWireName(*inconclusive->failure), QStringLiteral("data_inconclusive"));
}

}  // namespace
