/*
 * Feeds window events, channel calls and setting changes to a WindowManager and checks what
 * reaches the actions, the render, the activity counter, the stored state and the startup entries.
 * A test first arranges what the manager has to find at construction, then calls make(), then
 * emits events through native or channel. Delays are stepped with clock.advance, so the moment a
 * pause or a debounced write happens is exact. Work that finishes asynchronously is awaited with
 * waitUntil before its effects are checked.
 */
#include "shell/window_manager.h"

#include "shell/auto_launch.h"
#include "common/debouncer.h"
#include "shell_fixture.h"
#include "platform/fake/fake_startup_entries.h"
#include "platform/fake/fake_window_ext_channel.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// Members are built in the order written, so channel and startup must stay above windowExt and
// autoLaunch, which take them as constructor arguments.
struct WindowManagerTest : ShellFixture {
    FakeWindowExtChannel channel;
    WindowExtManager windowExt{channel};
    CountingDailyActive dailyActive;
    Debouncer debouncer{clock};
    FakeStartupEntries startup;
    AutoLaunch autoLaunch{startup, QStringLiteral("/bin/client")};

    // Services is filled by position, so the order of the arguments must follow the order of its
    // members. The result is local to a test and is therefore destroyed before the fixture members
    // passed to it.
    std::unique_ptr<WindowManager> make() {
        return std::make_unique<WindowManager>(
            WindowManager::Services{window, windowExt, state, actions, dailyActive, render, debouncer, autoLaunch, log});
    }
};

TEST_F(WindowManagerTest, CloseAsksForBackOrExit) {
    const auto manager = make();
    native.emitEvent(WindowEvent::close);
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("handleBackOrExit")});

    // A blocked back step does not change what the manager asks for. The same request arrives and
    // the recorded text shows the block.
    actions.backBlocked = true;
    native.emitEvent(WindowEvent::close);
    EXPECT_EQ(actions.calls.last(), QStringLiteral("handleBackOrExit blocked"));
}

TEST_F(WindowManagerTest, FocusResumesAndCountsADailyActivity) {
    const auto manager = make();
    render.pause();
    // Five seconds let the requested pause take effect, so "pause" comes first in the log and the
    // focus finds something to resume.
    clock.advance(5s);

    native.emitEvent(WindowEvent::focus);

    EXPECT_FALSE(render.isPaused());
    EXPECT_EQ(dailyActive.count, 1);
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("pause"), QStringLiteral("focus"), QStringLiteral("resume")}));
}

TEST_F(WindowManagerTest, FirstFocusOfAHiddenLogOnStartCountsNothing) {
    state.autoStart = true;
    native.visible = false;
    const auto manager = make();
    // The visibility check ends after the constructor has returned. Its log line shows that the
    // answer is in, so the first focus below meets a settled flag.
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains(QStringLiteral("window visible check: false")); }));
    EXPECT_TRUE(manager->autoStartFocusPending());

    // This focus uses up the pending flag and is not counted. The second one finds the flag
    // cleared and brings the count to 1.
    native.emitEvent(WindowEvent::focus);
    EXPECT_EQ(dailyActive.count, 0);
    native.emitEvent(WindowEvent::focus);
    EXPECT_EQ(dailyActive.count, 1);
}

TEST_F(WindowManagerTest, LogOnStartWithAVisibleWindowCountsTheFirstFocus) {
    state.autoStart = true;
    native.visible = true;
    const auto manager = make();
    // A visible window clears the flag once the check has run. A focus sent before that could
    // still be swallowed and leave the count at 0.
    ASSERT_TRUE(waitUntil([&] { return !manager->autoStartFocusPending(); }));

    native.emitEvent(WindowEvent::focus);
    EXPECT_EQ(dailyActive.count, 1);
}

TEST_F(WindowManagerTest, MinimiseSavesAndPauses) {
    const auto manager = make();
    native.emitEvent(WindowEvent::minimize);

    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("savePreferencesDebounce")});
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("minimize")});
    // The event itself saves and logs at once, while the pause follows after a delay on the clock.
    clock.advance(5s);
    EXPECT_TRUE(render.isPaused());
}

TEST_F(WindowManagerTest, RestoreResumesClearsTheLogOnFlagAndCounts) {
    state.autoStart = true;
    native.visible = false;
    const auto manager = make();
    native.emitEvent(WindowEvent::minimize);
    clock.advance(5s);

    native.emitEvent(WindowEvent::restore);

    EXPECT_FALSE(render.isPaused());
    EXPECT_FALSE(manager->autoStartFocusPending());
    EXPECT_EQ(dailyActive.count, 1);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("restore")));
    // Restore has already cleared the flag and counted 1, so this focus is not swallowed and makes
    // it 2.
    native.emitEvent(WindowEvent::focus);
    EXPECT_EQ(dailyActive.count, 2);
}

TEST_F(WindowManagerTest, ResizeStoresTheSizeWithTheOldPosition) {
    WindowProps stored;
    stored.width = 760;
    stored.height = 760;
    stored.top = 40.0;
    stored.left = 50.0;
    state.setWindowSetting(stored);
    const auto manager = make();
    // The window now sits at 300,200 while the stored position is left 50, top 40. The two differ
    // so that the checks can tell which position was kept next to the new 800 by 700 size.
    native.geometry = QRectF(300, 200, 800, 700);

    native.emitEvent(WindowEvent::resize);

    const WindowProps now = state.windowSetting();
    EXPECT_EQ(now.width, 800);
    EXPECT_EQ(now.height, 700);
    EXPECT_EQ(now.top, 40.0);
    EXPECT_EQ(now.left, 50.0);

    // Resize and move together leave one counted update, so the move adds no write.
    native.emitEvent(WindowEvent::move);
    EXPECT_EQ(state.windowUpdates, 1);
}

TEST_F(WindowManagerTest, ChannelTerminatesQuietlyAndIgnoresTheRest) {
    const auto manager = make();
    channel.call(QStringLiteral("taskbarCreated"));
    channel.call(QStringLiteral("somethingElse"));
    EXPECT_TRUE(actions.calls.isEmpty());

    channel.call(QStringLiteral("shouldTerminate"));
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("handleExit quiet")});
}

TEST_F(WindowManagerTest, DisposalUnregistersFromWindowAndChannel) {
    // The temporary manager is destroyed right here, while native and channel live on. A
    // registration left behind would make the two calls below reach a dead object.
    make().reset();
    native.emitEvent(WindowEvent::close);
    channel.call(QStringLiteral("shouldTerminate"));
    EXPECT_TRUE(actions.calls.isEmpty());
}

TEST_F(WindowManagerTest, LaunchAtLogOnFollowsTheSettingDebounced) {
    const auto manager = make();
    state.setAutoLaunch(true);
    // A new value restarts the 600 ms wait. The changes fall at 0, 200 and 400 ms, so the update
    // is due at 1000 ms: at 999 ms nothing is written, and one more millisecond starts it.
    clock.advance(200ms);
    state.setAutoLaunch(false);
    clock.advance(200ms);
    state.setAutoLaunch(true);
    clock.advance(599ms);
    EXPECT_EQ(startup.writes, 0);

    clock.advance(1ms);

    ASSERT_TRUE(waitUntil([&] { return startup.writes == 2; }));
    EXPECT_EQ(startup.commands.value(QStringLiteral("Vemra VPN")), autoLaunch.command());
    // The two replaced changes must not leave timers behind, so the count stays at 2 long after
    // their own delays have passed.
    clock.advance(5s);
    EXPECT_EQ(startup.writes, 2);
}

TEST_F(WindowManagerTest, LaunchAtLogOnOnAndOffAgainChangesNothing) {
    const auto manager = make();
    state.setAutoLaunch(true);
    // 300 ms is shorter than the 600 ms wait, so the value true is replaced before it is applied.
    clock.advance(300ms);
    state.setAutoLaunch(false);
    clock.advance(1s);
    // The last value equals the entry (none): the update finds nothing to do.
    EXPECT_EQ(startup.writes, 0);
    // A signal without a change of value starts nothing.
    state.setAutoLaunch(false);
    clock.advance(1s);
    EXPECT_EQ(startup.writes, 0);
}

}  // namespace
