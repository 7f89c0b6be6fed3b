/*
 * Wires a tray manager to a fake tray host, recorded state and status, and a fake window, then
 * feeds it changes and clicks. State and status changes go in through their setters and come out
 * as "updateTray" calls when something relevant differs. Mouse presses show the window or open the
 * menu, and a chosen menu item runs its action and wakes rendering for a while. Tests that choose
 * an item first run `tray.update`, which fills the host's menu.
 */
#include "shell/tray_manager.h"

#include "shell/tray.h"
#include "shell/tray_texts.h"
#include "l10n/app_localizations.h"
#include "shell_fixture.h"
#include "platform/fake/fake_tray_host.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// The base classes supply the window, clock, renderer, actions and state and are built before
// these members. Below them the same rule goes on: `texts` needs `localizations`, `tray` needs the
// host, texts and status, and `manager` needs the tray.
struct TrayManagerTest : ShellFixture {
    FakeTrayHost host;
    AppLocalizations localizations;
    LocalizedTrayTexts texts{localizations};
    FakeTrayStatus status;
    Tray tray{host, texts, status, actions, window};
    TrayManager manager{TrayManager::Services{tray, host, state, status, actions, window, render}};

    int rebuilds() const { return actions.count(QStringLiteral("updateTray")); }
};

TEST_F(TrayManagerTest, RebuildsOnAnUnequalTrayStateOnly) {
    EXPECT_EQ(rebuilds(), 0);

    // Setting a state equal to the current one must not rebuild; the repeated `next` below checks
    // the same after real changes.
    state.setTrayState(state.trayState());
    EXPECT_EQ(rebuilds(), 0);

    TrayState next = state.trayState();
    next.isStart = true;
    state.setTrayState(next);
    EXPECT_EQ(rebuilds(), 1);

    next.locale = QStringLiteral("zh_CN");
    state.setTrayState(next);
    EXPECT_EQ(rebuilds(), 2);
    state.setTrayState(next);
    EXPECT_EQ(rebuilds(), 2);
}

TEST_F(TrayManagerTest, StatusSignalsRebuildWhenToneOrSwitchShownMoves) {
    TrayState runningState;
    runningState.isStart = true;
    state.setTrayState(runningState);
    // Starting already caused a rebuild, so the status checks count from here.
    const int base = rebuilds();

    // The first signal always rebuilds.
    status.setLineHint(std::nullopt);
    EXPECT_EQ(rebuilds(), base + 1);
    status.setLineHint(std::nullopt);
    EXPECT_EQ(rebuilds(), base + 1);

    // Without probe confirmation the tone stays connected whatever the flow does.
    status.setFlow(ConnectFlowPhase::checking, true);
    EXPECT_EQ(rebuilds(), base + 1);

    // The phase has been `checking` with a switch under way since the last signal; turning
    // confirmation on is what lets it reach the tone.
    status.setProbeConfirm(true);  // verifying, switching shown
    EXPECT_EQ(rebuilds(), base + 2);
    status.setFlow(ConnectFlowPhase::checking, false);  // verifying, switch over
    EXPECT_EQ(rebuilds(), base + 3);
    status.setFlow(ConnectFlowPhase::checking, false);
    EXPECT_EQ(rebuilds(), base + 3);
    status.setFlow(ConnectFlowPhase::failed, false);
    EXPECT_EQ(rebuilds(), base + 4);
}

TEST_F(TrayManagerTest, LeftPressShowsRightPressOpensTheMenuReleaseDoesNothing) {
    host.press(TrayHost::Button::left);
    // Showing the window finishes later, so the test waits for it instead of checking at once.
    EXPECT_TRUE(waitUntil([&] { return native.visible == true; }));
    EXPECT_EQ(host.popUps, 0);

    host.press(TrayHost::Button::right);
    EXPECT_EQ(host.popUps, 1);

    // Drops what showing the window recorded, so anything found after the releases would come from
    // them.
    native.calls.clear();
    host.releaseButton(TrayHost::Button::left);
    host.releaseButton(TrayHost::Button::right);
    EXPECT_TRUE(native.calls.isEmpty());
    EXPECT_EQ(host.popUps, 1);
}

TEST_F(TrayManagerTest, AChosenItemRunsThenRendersForFiveSeconds) {
    ASSERT_TRUE(runTask(tray.update(state.trayState())));
    render.pause();
    clock.advance(5s);
    ASSERT_TRUE(render.isPaused());

    const auto exit = std::find_if(host.menu.begin(), host.menu.end(), [](const auto& e) { return e.label == QStringLiteral("Exit"); });
    host.choose(exit->identifier);

    EXPECT_EQ(actions.calls.last(), QStringLiteral("handleExit"));
    EXPECT_FALSE(render.isPaused());
    // The choice at 5 s ended the pause and began a new wait, which runs out at 10 s.
    clock.advance(5s);
    EXPECT_TRUE(render.isPaused());
}

TEST_F(TrayManagerTest, AnUnknownItemDoesNothing) {
    ASSERT_TRUE(runTask(tray.update(state.trayState())));
    render.pause();
    clock.advance(5s);

    host.choose(123456);

    // No action ran, and rendering stays paused: waking it is tied to an item that was found.
    EXPECT_TRUE(actions.calls.isEmpty());
    EXPECT_TRUE(render.isPaused());
}

}  // namespace
