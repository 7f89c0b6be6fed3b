/*
 * Follows the core through connecting, initialising and restarting, using a child process that the
 * client really starts. The fixture records each status the cell takes, and the tests compare that
 * sequence with the requests the core received, the groups in the cells and the order of the log
 * lines. Waits run in real time, while the client's own delays pass only when the manual clock is
 * moved.
 */
#include "setup_world.h"

namespace {

using Json = TestCore::Json;

// The core status values in the order the cell took them, from connected. A core the client
// starts itself reads the same scenario as the test's core.
class CoreLifecycleTest : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        // Set before any child is started, because a child process takes its environment from its
        // parent at that moment.
        qputenv("VEMRA_TEST_CORE_SCENARIO", core.scenarioPath().toLocal8Bit());
        // Done before listening, so the recorded list holds only what the operation under test
        // causes.
        state.notifier(coreStatusProvider).setValue(CoreStatus::connected);
        _statusWatch = state.listen(coreStatusProvider,
                                    [this](const CoreStatus&, const CoreStatus& next) { statuses.push_back(next); });
    }
    void TearDown() override {
        // The listener ends first, so that status changes during the base teardown are no longer
        // recorded.
        _statusWatch.reset();
        qunsetenv("VEMRA_TEST_CORE_SCENARIO");
        SetupTest::TearDown();
    }

    std::vector<CoreStatus> statuses;

private:
    Subscription _statusWatch;
};

TEST_F(CoreLifecycleTest, ConnectingThenConnectedAndAGroupsRefreshWhenNoneCame) {
    auto connecting = launch(coreControl->_connectCore());
    // The status has already changed when the launch returns, before the connection itself has
    // been awaited.
    EXPECT_EQ(statuses, std::vector<CoreStatus>{CoreStatus::connecting});
    ASSERT_TRUE(driveUntilDone(connecting));
    EXPECT_FALSE(*connecting.error);
    EXPECT_EQ(statuses, (std::vector<CoreStatus>{CoreStatus::connecting, CoreStatus::connected}));
    EXPECT_GT(controller->service().childPid(), 0);
    EXPECT_TRUE(state.read(groupsProvider).empty());

    // 2 s after the start, with still no groups, the debounced refresh reads them (600 ms after).
    clock.advance(2s);
    clock.advance(599ms);
    // The refresh still waits for its last millisecond.
    ASSERT_TRUE(waitUntil([&] { return clock.hasTimerDueIn(1ms); }, 30s));
    EXPECT_TRUE(state.read(groupsProvider).empty());
    clock.advance(1ms);
    EXPECT_TRUE(waitUntil([&] { return !state.read(groupsProvider).empty(); }, 10s));
}

TEST_F(CoreLifecycleTest, InitRefreshesAnInitialisedCoreAndInitialisesAFreshOne) {
    // The set-up has already talked to the core, so later counts are compared with this number and
    // not with zero.
    const std::size_t inits = requestCount("initClash");
    ASSERT_TRUE(runTask(coreControl->_initCore()));
    EXPECT_EQ(requestCount("initClash"), inits);
    EXPECT_FALSE(state.read(groupsProvider).empty());

    // The core now reports itself as not initialised, so the same call has to send the
    // initialisation, and with it the version 17 set below.
    core.setAnswer("getIsInit", Json{{"data", false}});
    state.notifier(versionProvider).setValue(17);
    ASSERT_TRUE(runTask(coreControl->_initCore()));
    ASSERT_EQ(requestCount("initClash"), inits + 1);
    EXPECT_NE(core.requests("initClash").back().dump().find("17"), std::string::npos);
}

TEST_F(CoreLifecycleTest, RestartReconnectsReappliesAndSyncsGlobalInGlobalMode) {
    setMode(Mode::global);
    auto restarting = launch(coreControl->restartCore());
    EXPECT_EQ(statuses, std::vector<CoreStatus>{CoreStatus::disconnected});
    ASSERT_TRUE(driveUntilDone(restarting));
    EXPECT_FALSE(*restarting.error);
    EXPECT_EQ(statuses, (std::vector<CoreStatus>{CoreStatus::disconnected, CoreStatus::connecting, CoreStatus::connected}));
    EXPECT_GT(controller->service().childPid(), 0);
    const int applied = lineIndex(QStringLiteral("setupConfig result message: \"\""));
    ASSERT_GE(applied, 0);
    // The search begins at the line of the applied configuration, so a match proves that the
    // restart finished after it.
    EXPECT_GT(lineIndex(QStringLiteral("restartCore done, current mode=global"), applied), applied);
    EXPECT_FALSE(state.read(groupsProvider).empty());
    EXPECT_TRUE(notices.isEmpty());
}

}  // namespace
