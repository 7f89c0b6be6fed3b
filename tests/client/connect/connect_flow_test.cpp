/*
 * Tests the life of a connect attempt and the pure rules beside it. An attempt spans one or more
 * rounds: begin() returns a token, setStep() and finish() must present the current one to have an
 * effect, and markIdle() ends the attempt and resets its fields. A scripted table replays such
 * calls against a manual clock and compares what the listener heard, so the elapsed times are
 * exact. The rule tests need no flow: they map step statuses to a phase or idle stage, build
 * detail texts and error codes, and match proxy settings, adapter names and the node in use.
 */
#include "connect/connect_flow.h"

#include <gtest/gtest.h>

#include "connect/connect_flow_rules.h"
#include "platform/tun_device.h"

namespace {

using enum ConnectStepStatus;
using namespace std::chrono_literals;

TEST(ConnectFlowRules, PhaseOfTheSteps) {
    struct Case {
        std::vector<ConnectStepStatus> statuses;
        bool done;
        ConnectFlowPhase phase;
    };
    // The done flag matters while steps are unfinished: {ok, running, pending} is checking before
    // the end and failed after it, and so is an empty list. A failed step decides at once, even
    // with another still running, and a warning among finished steps gives degraded without
    // waiting for done.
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
            // The same id is used throughout, so the cases differ in statuses and the done flag
            // alone.
            steps.push_back(ConnectStepState{ConnectStepId::core, status});
        }
        EXPECT_EQ(ConnectFlowRules::phaseFor(steps, c.done), c.phase);
    }
}

TEST(ConnectFlow, RoundsTokensAndTheEndOfAnAttempt) {
    ManualClock clock;
    ConnectFlow flow(clock);
    EXPECT_TRUE(flow.isIdle());
    // The first argument selects a TUN round, which has five steps instead of four; the second
    // marks the attempt as started by the user.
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

    // These are filled in by hand so that markIdle() has something to clear. The terminal reason
    // is not lost but moves to lastIdleReason, and the idle stage is core because no later step of
    // the round was ever set.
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
    EXPECT_EQ(flow.lastIdleStage(), ConnectStepId::core);
    EXPECT_EQ(flow.startErrCode, std::nullopt);
    EXPECT_EQ(flow.startErrMsg, std::nullopt);
    EXPECT_EQ(flow.startRetries, 0);
    // The old token stays dead after the attempt has ended, and the next begin() must not hand out
    // the same value, or a late write could land in the new attempt.
    flow.setStep(second, ConnectStepId::core, fail);
    EXPECT_TRUE(flow.isIdle());
    EXPECT_NE(flow.begin(false), second);
    EXPECT_FALSE(flow.userInitiated()) << "a new attempt";
}

// What the flow told its manager, one line a call.
class FlowCallLog final : public ConnectFlowListener {
public:
    std::vector<QString> calls;
    void onFlowBegin() override { calls.push_back(QStringLiteral("begin")); }
    void onStep(ConnectStepId id, ConnectStepStatus status, qint64 elapsedMs,
                std::optional<ConnectFailReason> reason) override {
        // The overload of arg() that fills two markers at once takes strings only, so the number
        // goes in through a call of its own, which fills the lowest marker left, %3.
        calls.push_back(QStringLiteral("step %1 %2 %3 %4")
                            .arg(connectWireName(id), connectWireName(status))
                            .arg(elapsedMs)
                            .arg(reason ? connectWireName(*reason) : QStringLiteral("-")));
    }
    void onFlowFinish(ConnectFlowPhase phase, qint64 attemptMs) override {
        calls.push_back(QStringLiteral("finish %1 %2").arg(connectWireName(phase)).arg(attemptMs));
    }
    void onFlowIdle(qint64 attemptMs, qint64 round) override {
        calls.push_back(QStringLiteral("idle %1 %2").arg(attemptMs).arg(round));
    }
};

TEST(ConnectFlow, WhatTheManagerIsTold) {
    // Each case walks its own flow: an action list of "begin", "run <step>", "set <step> <status>",
    // "stale", "advance <ms>", "finish", "idle", with the calls the manager hears.
    struct Case {
        const char* name;
        std::vector<QString> actions;
        std::vector<QString> heard;
    };
    // Step times count from running if that was set, otherwise from the start of the round: 250 in
    // the first case, not 350, and 400 in the second. The move to running is not itself reported.
    // In the last case the attempt's clock goes on after finish, giving 50 and then 100, and idle
    // passes the round that ended, not the 0 it is reset to.
    const Case cases[] = {
        {"running then ok reports the time between",
         {"begin", "advance 100", "run probe_204", "advance 250", "set probe_204 ok"},
         {"begin", "step probe_204 ok 250 -"}},
        {"ok alone reports the time since the round began",
         {"begin", "advance 400", "set core_up ok"},
         {"begin", "step core_up ok 400 -"}},
        {"a repeated status reports nothing",
         {"begin", "set core_up ok", "set core_up ok"},
         {"begin", "step core_up ok 0 -"}},
        {"an older token reports nothing",
         {"begin", "stale", "set core_up fail"},
         {"begin"}},
        {"proxy_apply ok in a TUN round is reported, the steps unchanged",
         {"begin tun", "set proxy_apply ok"},
         {"begin", "step proxy_apply ok 0 -"}},
        {"idle while idle",
         {"idle"},
         {"idle -1 0"}},
        {"a finished round and the end of the attempt",
         {"begin", "advance 50", "finish", "advance 50", "idle"},
         {"begin", "finish failed 50", "idle 100 1"}},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        ConnectFlow flow(clock);
        FlowCallLog log;
        flow.setManager(&log, {});
        ConnectFlow::Token token = 0;
        std::vector<ConnectStepState> stepsBefore;
        for (const QString& action : c.actions) {
            const QStringList words = action.split(QLatin1Char(' '));
            const auto stepOf = [](const QString& wire) {
                // A name that matches no entry falls back to core, so the table must spell steps
                // exactly as connectWireName() gives them.
                for (const auto& entry : EnumInfo<ConnectStepId>::entries) {
                    if (connectWireName(entry.value) == wire) {
                        return entry.value;
                    }
                }
                return ConnectStepId::core;
            };
            const auto statusOf = [](const QString& name) {
                for (const auto& entry : EnumInfo<ConnectStepStatus>::entries) {
                    if (connectWireName(entry.value) == name) {
                        return entry.value;
                    }
                }
                return pending;
            };
            if (words[0] == QLatin1String("begin")) {
                token = flow.begin(words.size() > 1);
            } else if (words[0] == QLatin1String("run")) {
                flow.setStep(token, stepOf(words[1]), running);
            } else if (words[0] == QLatin1String("set")) {
                // Taken right before the write, so the proxy_apply check below compares the steps
                // on either side of that single call.
                stepsBefore = flow.state().steps;
                flow.setStep(token, stepOf(words[1]), statusOf(words[2]));
            } else if (words[0] == QLatin1String("stale")) {
                // Turns the held token into one that is not the flow's current token, as if it
                // came from an earlier round.
                --token;
            } else if (words[0] == QLatin1String("advance")) {
                clock.advance(std::chrono::milliseconds(words[1].toInt()));
            } else if (words[0] == QLatin1String("finish")) {
                flow.finish(token);
            } else if (words[0] == QLatin1String("idle")) {
                flow.markIdle();
            }
        }
        EXPECT_EQ(log.calls, c.heard) << c.name;
        // The case is picked by the start of its name, so renaming it would silently drop this
        // check.
        if (QString::fromLatin1(c.name).startsWith(QLatin1String("proxy_apply"))) {
            EXPECT_EQ(flow.state().steps, stepsBefore) << c.name;
        }
        // The log is declared after the flow and so destroyed before it; it is detached here while
        // both still exist.
        flow.clearManager(&log);
    }
}

TEST(ConnectFlow, ASecondBeginKeepsTheAttempt) {
    ManualClock clock;
    ConnectFlow flow(clock);
    int published = 0;
    QObject::connect(&flow, &ConnectFlow::stateChanged, [&] { ++published; });
    flow.begin(false, true);
    const auto startedAt = flow.attemptStartedAt();
    clock.advance(1s);
    // Kept from the first round, to be compared with the handle after the later publishes.
    const auto before = flow.stateHandle();
    flow.begin(false, false, true, ConnectSwitchInfo{QStringLiteral("A"), QStringLiteral("B"), false});
    EXPECT_EQ(flow.attemptStartedAt(), startedAt);
    EXPECT_TRUE(flow.userInitiated());
    EXPECT_EQ(flow.round(), 2);
    EXPECT_TRUE(flow.state().autoRepaired);
    EXPECT_EQ(flow.state().switching->to, QStringLiteral("B"));
    EXPECT_EQ(flow.attemptElapsedMs(), 1000);
    const auto token = flow.token();
    flow.finish(token);
    flow.finish(token);
    EXPECT_NE(flow.stateHandle(), before) << "every publish is a new value";
    // Two begins and two finishes give four signals; the second finish counts although it repeats
    // the first with the same token.
    EXPECT_EQ(published, 4);
}

TEST(ConnectFlowRules, IdleStageAndCheckTexts) {
    ConnectFlowState state;
    state.steps = ConnectFlowRules::stepsOfRound(false);
    EXPECT_EQ(ConnectFlowRules::idleStageOf(state), std::nullopt);
    // With every step untouched there is no idle stage. After core ok and proxyApply failed it is
    // proxyApply, and once the third step is running it moves on to nodeReach.
    state.steps[0].status = ok;
    state.steps[1].status = fail;
    EXPECT_EQ(ConnectFlowRules::idleStageOf(state), ConnectStepId::proxyApply);
    state.steps[2].status = running;
    EXPECT_EQ(ConnectFlowRules::idleStageOf(state), ConnectStepId::nodeReach);

    EXPECT_EQ(ConnectFlowRules::reachDetail(QStringLiteral("A"), 123), QStringLiteral("A · 123ms"));
    // Dividing by 1024 and truncating would give 19KB here, so a change of unit or rounding shows
    // up.
    EXPECT_EQ(ConnectFlowRules::dataDetail(20000, 812), QStringLiteral("20KB · 812ms"));
    // A long code is cut to 40 characters, while a blank or missing one is replaced by the
    // default.
    EXPECT_EQ(ConnectFlowRules::reachErrCode(QString(60, QLatin1Char('x'))), QString(40, QLatin1Char('x')));
    EXPECT_EQ(ConnectFlowRules::reachErrCode(QStringLiteral("  ")), QStringLiteral("node_unreachable"));
    EXPECT_EQ(ConnectFlowRules::reachErrCode(std::nullopt), QStringLiteral("node_unreachable"));
    // Without a code the number decides: -1 gives inconclusive and 100 gives frozen. A code that
    // is present wins over the number.
    EXPECT_EQ(ConnectFlowRules::dataFailCode(QString(), -1), QStringLiteral("inconclusive"));
    EXPECT_EQ(ConnectFlowRules::dataFailCode(QString(), 100), QStringLiteral("frozen"));
    EXPECT_EQ(ConnectFlowRules::dataFailCode(QStringLiteral("timeout"), 100), QStringLiteral("timeout"));
}

TEST(ConnectFlowRules, SystemProxyAndOwnAdapter) {
    struct Case {
        bool enabled;
        const char* server;
        bool applied;
    };
    // The setting has to be enabled and the server has to be the plain host and port. A list per
    // protocol is refused even though both of its entries name the right port.
    const Case cases[] = {
        {true, "127.0.0.1:7890", true},
        {true, "http=127.0.0.1:7890;https=127.0.0.1:7890", false},
        {false, "127.0.0.1:7890", false},
        {true, "127.0.0.1:7891", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectFlowRules::systemProxyPointsAt(c.enabled, QString::fromLatin1(c.server), 7890), c.applied)
            << c.server;
    }
    const QString own = QString::fromLatin1(TUN_DEVICE_NAME);
    // The match ignores case and accepts the device name inside a longer adapter name.
    EXPECT_TRUE(ConnectFlowRules::isOwnTunAdapterName(own.toUpper()));
    EXPECT_TRUE(ConnectFlowRules::isOwnTunAdapterName(QStringLiteral("the %1 adapter").arg(own.toLower())));
    EXPECT_FALSE(ConnectFlowRules::isOwnTunAdapterName(QStringLiteral("wg0")));
}

TEST(ConnectFlowRules, NodeInUse) {
    const auto group = [](GroupType type, const char* name, std::optional<QString> now) {
        Group g;
        g.type = type;
        g.name = QString::fromLatin1(name);
        g.now = std::move(now);
        return g;
    };
    // GLOBAL comes first but is passed over, so X is not the answer and Proxy gives B. A selection
    // for Proxy then outranks its own now value: it leads to Auto, whose now value is A.
    const std::vector<Group> groups = {group(GroupType::Selector, "GLOBAL", QStringLiteral("X")),
                                       group(GroupType::Selector, "Proxy", QStringLiteral("B")),
                                       group(GroupType::URLTest, "Auto", QStringLiteral("A"))};
    SelectedMap selected;
    EXPECT_EQ(ConnectFlowRules::currentNodeOf(groups, selected), QStringLiteral("B"));
    selected[QStringLiteral("Proxy")] = QStringLiteral("Auto");
    EXPECT_EQ(ConnectFlowRules::currentNodeOf(groups, selected), QStringLiteral("A")) << "through the automatic group";
    // The selection made above still names Auto, yet without groups there is nothing to resolve it
    // against. Below, a group with neither a now value nor a selection gives no node either.
    EXPECT_EQ(ConnectFlowRules::currentNodeOf({}, selected), std::nullopt);
    const std::vector<Group> empty = {group(GroupType::Selector, "Proxy", std::nullopt)};
    EXPECT_EQ(ConnectFlowRules::currentNodeOf(empty, {}), std::nullopt);
}

}  // namespace
