#include <gtest/gtest.h>

#include "account/session_limit_guard.h"
#include "client/controller/safe_start_fixture.h"

// The guard's cut through the controller's real stop, against the test core.
namespace {
// The verification's pause between two looks at the port.
constexpr auto PORT_CHECK_PAUSE = 150ms;
}  // namespace

class SessionLimitStopTest : public SafeStartTest {};

TEST_F(SessionLimitStopTest, CutStopsTheCoreAndIsConfirmedOnTheFirstAttempt) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    ASSERT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    int afterCuts = 0;
    SessionLimitGuard guard({
        .stop = [this] { return safe->stopTunnel(SessionStopReason::sessionLimit, std::nullopt, std::nullopt, true); },
        .tunnelStarted = [this] { return state.read(isStartProvider); },
        .telemetry = [this](Json event) { global.queueTelemetryEvent(std::move(event)); },
        .installId = [] { return QStringLiteral("0123456789abcdef0123456789abcdef"); },
        .afterCut = [&afterCuts] { ++afterCuts; },
        .notice = {},
        .showWarning = {},
        .foreground = [] { return true; },
        .startInProgress = [this] { return state.read(startTransactionProvider); },
        .flagsSink = {},
        .clock = clock,
        .log = logSink,
    });
    guard.onTunnelStarted(false, QStringLiteral("user"), clock.now());
    const auto policy = ConnectionSessionPolicy::parse(Json{{"v", 1}, {"enabled", true}, {"exempt", false}, {"max_seconds", 3600}});
    ASSERT_TRUE(policy);
    ASSERT_TRUE(guard.applyPolicy(*policy));

    // The machine slept through the hour: the next look cuts at once.
    clock.sleep(std::chrono::hours{1});
    guard.recheck();
    // The verification looks at the port again after a pause while it still listens: the clock
    // moves only once such a pause is armed.
    while (waitUntil([&] { return afterCuts > 0 || clock.hasTimerDueIn(PORT_CHECK_PAUSE); }, 30s) && afterCuts == 0) {
        clock.advance(PORT_CHECK_PAUSE);
    }
    ASSERT_EQ(afterCuts, 1);
    EXPECT_TRUE(core.waitForRequests("stopListener"));
    EXPECT_TRUE(core.waitForRequests("closeConnections"));
    EXPECT_EQ(logLines("[session-limit] stop verdict: "),
              QStringList{"[session-limit] stop verdict: TunnelStopVerdict(ack=true, port=false, tun=null)"});
    EXPECT_EQ(logLines("[session-limit] stop confirmed after 1 attempt(s)").size(), 1);
    EXPECT_FALSE(state.read(isStartProvider));
    const auto events = global.drainTelemetryEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["e"], "session_limit_disconnect");
    EXPECT_EQ(events[0]["stop_ok"], true);
    EXPECT_EQ(events[0]["attempts"], 1);
    EXPECT_EQ(events[0]["elapsed_s"], 3600);
    guard.dispose();
}
