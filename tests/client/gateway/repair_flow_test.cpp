/*
 * Runs runRepairFlow with scripted steps under a manual clock and checks which steps ran, in what
 * order, and the boolean at the end. The steps go through answer, which logs a name in steps and
 * takes the next outcome from script, so a test fills script first and compares the log
 * afterwards. The last test leaves the fixture and tries probeInternet on real loopback sockets.
 */
#include <gtest/gtest.h>

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/repair_flow.h"
#include "support/harness.h"

namespace repair_flow_test {

using namespace std::chrono_literals;

// Steps that record their names and answer from a script: 1 true, 0 false, -1 throws, 2 waits
// until the test lets go (then false), 3 moves the clock past the repair's budget (then true).
class RepairFlowTest : public testing::Test {
protected:
    ManualClock clock;
    QStringList steps;
    QMap<QString, QList<int>> script;
    SharedResult<void> letGo;

    // Releases steps still parked in answer while clock, steps and script exist; members are
    // destroyed only after this body.
    ~RepairFlowTest() override { letGo.complete(); }

    QCoro::Task<bool> answer(QString name) {
        steps << name;
        // A missing or used-up list counts as 0. Outcomes are consumed, so refresh scripted as
        // {-1, 1} throws on its first run and answers true on its second.
        const int a = script[name].isEmpty() ? 0 : script[name].takeFirst();
        if (a < 0) {
            throw std::runtime_error("step failed");
        }
        if (a == 2) {
            co_await letGo.ready();
            co_return false;
        }
        if (a == 3) {
            // One read under this setting moves the time by the whole limit without firing timers,
            // which advance would do. The step goes back to zero so that later reads stand still.
            clock.setStepOnRead(REPAIR_LIMIT);
            clock.monotonic();
            clock.setStepOnRead(Micros{0});
            co_return true;
        }
        co_return a > 0;
    }
    // The boolean is dropped, so a re-probe can throw or hang but cannot report the gateway as
    // repaired.
    QCoro::Task<void> reprobe(GwContext) {
        auto answering = answer(QStringLiteral("cloudflare"));
        co_await std::move(answering);
    }

    RepairSteps recordingSteps() {
        const auto step = [this](const char* name) {
            // This lambda is no coroutine itself: answer keeps its own copy of the name, so the
            // captures need not outlive the call.
            return [this, name](GwContext) { return answer(QString::fromLatin1(name)); };
        };
        return RepairSteps{.fallback = step("fallback"),
                           .rescueSourcesConfigured = true,
                           .rescueImport = step("rescue"),
                           .manifest = step("manifest"),
                           .cloudflareReprobe = [this](GwContext c) { return reprobe(std::move(c)); },
                           .refresh = step("refresh")};
    }
};

TEST_F(RepairFlowTest, StepsRunHeaviestLastUntilOneBringsTheGatewayBack) {
    struct Case {
        const char* name;
        QMap<QString, QList<int>> script;
        QStringList steps;
        bool repaired;
    };
    // A rescue that answers true is followed by another refresh. In the third case that refresh
    // finds its script empty and answers false, so the flow goes on to manifest, whose true ends
    // it.
    const Case cases[] = {
        {"refresh first", {{"refresh", {1}}}, {"cloudflare", "refresh"}, true},
        {"a throwing re-probe and refresh", {{"cloudflare", {-1}}, {"refresh", {-1, 1}}, {"rescue", {1}}},
         {"cloudflare", "refresh", "rescue", "refresh"}, true},
        {"import then a failed refresh", {{"rescue", {1}}, {"manifest", {1}}},
         {"cloudflare", "refresh", "rescue", "refresh", "manifest"}, true},
        {"all false", {{"fallback", {1}}}, {"cloudflare", "refresh", "rescue", "manifest", "fallback"}, true},
        {"all false, fallback too", {}, {"cloudflare", "refresh", "rescue", "manifest", "fallback"}, false},
        {"a throwing fallback", {{"fallback", {-1}}}, {"cloudflare", "refresh", "rescue", "manifest", "fallback"}, false},
    };
    for (const Case& c : cases) {
        steps.clear();
        script = c.script;
        EXPECT_EQ(runTask(runRepairFlow(clock, recordingSteps())), std::optional(c.repaired)) << c.name;
        EXPECT_EQ(steps, c.steps) << c.name;
    }
    // The last case used up its script, so all steps now answer false and the log shows just the
    // missing rescue.
    steps.clear();
    RepairSteps withoutSources = recordingSteps();
    withoutSources.rescueSourcesConfigured = false;
    EXPECT_EQ(runTask(runRepairFlow(clock, withoutSources)), std::optional(false));
    EXPECT_EQ(steps, QStringList({"cloudflare", "refresh", "manifest", "fallback"}));
}

TEST_F(RepairFlowTest, HangingStepsAreCutAndTheNinetySecondsEndTheRepair) {
    script = {{"cloudflare", {2}}, {"refresh", {2}}, {"rescue", {2}}, {"manifest", {2}}, {"fallback", {1}}};
    auto run = launchTask(runRepairFlow(clock, recordingSteps()));
    // Waits until the expected step has started, since its timer must exist before the clock
    // moves. One millisecond short of the limit nothing new may run; the last millisecond cuts the
    // step.
    const auto at = [&](const QStringList& expected, Millis advance) {
        EXPECT_TRUE(waitUntil([&] { return steps == expected; })) << steps.join(u',').toStdString();
        clock.advance(advance - 1ms);
        EXPECT_EQ(steps, expected);
        clock.advance(1ms);
    };
    at({"cloudflare"}, REPAIR_REPROBE_LIMIT);
    at({"cloudflare", "refresh"}, REPAIR_STAGE_LIMIT);
    at({"cloudflare", "refresh", "rescue"}, REPAIR_STAGE_LIMIT);
    at({"cloudflare", "refresh", "rescue", "manifest"}, REPAIR_STAGE_LIMIT);
    EXPECT_TRUE(waitUntil([&] { return run.finished(); }));
    EXPECT_EQ(run.value(), true);
    EXPECT_EQ(steps.last(), QStringLiteral("fallback"));
}

TEST_F(RepairFlowTest, TheNinetySecondsRunningOutInTheManifestStageGiveFalseWithoutFallback) {
    // Stages of 15 s alone never reach 90 s: the manifest step finds the clock moved on past
    // them (as after a machine's sleep), without any timer having fired.
    script = {{"manifest", {3}}, {"fallback", {1}}};
    // Manifest answers true and fallback would too, so false can come only from the spent budget.
    EXPECT_EQ(runTask(runRepairFlow(clock, recordingSteps())), std::optional(false));
    EXPECT_EQ(steps, QStringList({"cloudflare", "refresh", "rescue", "manifest"}));
}

TEST(ProbeInternetTest, AListenerAnswersAndAClosedPortDoesNot) {
    ManualClock clock;
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    EXPECT_EQ(runTask(probeInternet(clock, QStringLiteral("127.0.0.1"), listener.serverPort())), std::optional(true));
    ASSERT_TRUE(waitUntil([&] { return listener.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
    // The accepted end becoming unconnected shows that the probe closes its own socket.
    EXPECT_TRUE(waitUntil([&] { return accepted->state() == QAbstractSocket::UnconnectedState; }));

    // Read before close, because a server that no longer listens reports port 0.
    const quint16 closed = listener.serverPort();
    listener.close();
    EXPECT_EQ(runTask(probeInternet(clock, QStringLiteral("127.0.0.1"), closed)), std::optional(false));
}

}  // namespace repair_flow_test
