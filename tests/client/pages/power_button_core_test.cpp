// The power button over the controller's real start and stop against the test core: the
// debounced toggle, a burst ending in a stop, and a start tapped just before the page goes.

#include <gtest/gtest.h>

#include "client/controller/safe_start_fixture.h"
#include "connect/connect_flow.h"
#include "l10n/app_localizations.h"
#include "pages/dashboard/power_button_model.h"
#include "providers/app_cells.h"
#include "selection/probe_confirm.h"

namespace {

class PowerButtonCoreTest : public SafeStartTest {
protected:
    DashboardElementServices services() {
        return DashboardElementServices{
            .cells = state,
            .texts = texts,
            .global = global,
            .flow = testApp.context().connectFlow(),
            .probeConfirm = testApp.context().probeConfirm(),
            .account = account,
            .debouncer = debouncer,
            .log = logSink,
            .captureConnectClick = [this] { common.captureConnectClick(); },
            .start = [this] { return safe->safeStart(StartTrigger::manual); },
            .stop = [this] { return countedStop(); },
            .changeMode = {},
            .setTakeoverMode = {},
            .openNodeSelection = {},
        };
    }
    // Moves the manual clock 120 ms per 5 ms of real time until `done` holds (20 s at most).
    bool runUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < until) {
            if (!waitUntil(done, 5ms)) {
                clock.advance(120ms);
            }
        }
        return done();
    }
    // The controller's stop, counted once it has ended.
    QCoro::Task<void> countedStop() {
        co_await safe->updateStatus(false);
        ++stopsDone;
    }
    int linesWith(const QString& part) const {
        return int(std::count_if(logs.begin(), logs.end(), [&part](const auto& line) { return line.second.contains(part); }));
    }

    AppLocalizations texts;
    int stopsDone = 0;
};

TEST_F(PowerButtonCoreTest, ATapStartsOnTheCoreAfterTheQuietPeriodAndEndsGreen) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    PowerButtonModel power(services());
    ASSERT_TRUE(power.tappable());
    power.toggle();
    EXPECT_EQ(clicks, 1);
    clock.advance(299ms);
    EXPECT_EQ(setups, 0) << "nothing before 300 ms";
    ASSERT_TRUE(runUntil([&] { return state.read(isStartProvider); }));
    EXPECT_TRUE(power.on());
    // The core's connection reports it connected, as the controller's core link does.
    setCoreStatus(state, CoreStatus::connected, logSink);
    EXPECT_TRUE(power.green());
    EXPECT_EQ(power.baseColor().rgba(), 0xFF22B573);
    EXPECT_EQ(setups, 1);
}

TEST_F(PowerButtonCoreTest, OnThenOffWithinTheQuietPeriodRunsOnlyTheStop) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    PowerButtonModel power(services());
    power.toggle();
    clock.advance(100ms);
    power.toggle();
    ASSERT_TRUE(runUntil([&] { return stopsDone == 1; }));
    EXPECT_EQ(linesWith(QStringLiteral("updateStatus called: isStart=false, trigger=manual")), 1);
    clock.advance(1s);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(setups, 0);
    EXPECT_FALSE(state.read(isStartProvider));
    EXPECT_FALSE(power.on());
}

TEST_F(PowerButtonCoreTest, AStartTappedBeforeThePageGoesStillReachesTheCore) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    auto power = std::make_unique<PowerButtonModel>(services());
    power->toggle();
    clock.advance(100ms);
    power.reset();
    ASSERT_TRUE(runUntil([&] { return state.read(isStartProvider); }));
    EXPECT_EQ(setups, 1);
}

TEST_F(PowerButtonCoreTest, ARefusedStartWithTheProxyStoppedTurnsTheButtonOff) {
    // No profile file yet: the start is deferred and the proxy never runs.
    PowerButtonModel power(services());
    power.toggle();
    ASSERT_TRUE(power.on());
    ASSERT_TRUE(runUntil([&] { return !power.on(); }));
    EXPECT_FALSE(state.read(isStartProvider));
}

}  // namespace
