/*
 * Checks small view models by calling them and reading what reached the fakes behind them: the
 * native window and the shell actions record each call by name. The window control is tested for
 * reading its flags back from the window after acting, the back block for acting only once the
 * event loop has run. The remaining tests cover plain choices: route transitions, scroll bars by
 * orientation and key labels.
 */
#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include "shell/keyboard_key.h"
#include "support/fake_window_rig.h"
#include "support/harness.h"
#include "widgets/back_block.h"
#include "widgets/keyboard_keys.h"
#include "widgets/route_chooser.h"
#include "widgets/base_scroll_behavior.h"
#include "widgets/window_control.h"

namespace {

// The rig is a base class, so its window exists before the control, a member, is built on it; the
// actions are declared above the control for the same reason.
struct WidgetFixture : ::testing::Test, FakeWindowRig {
    RecordingShellActions actions;
    WindowControl control{window, actions};
};

TEST_F(WidgetFixture, PinAndMaximiseToggleAndReadBack) {
    native.alwaysOnTop = true;
    native.maximized = true;
    // The native state was set behind the control's back, so it has to be read in first. The spy
    // starts after this, so it counts the two toggles and not this change.
    control.refresh();
    EXPECT_TRUE(control.pinned());
    EXPECT_TRUE(control.maximized());
    QSignalSpy pinned(&control, &WindowControl::pinnedChanged);

    control.togglePin();
    EXPECT_FALSE(control.pinned());
    EXPECT_EQ(native.alwaysOnTop, false);
    control.togglePin();
    EXPECT_TRUE(control.pinned());
    EXPECT_EQ(pinned.count(), 2);

    control.toggleMaximize();
    // The call is picked from the current state: maximised gives "unmaximize", and the next toggle
    // gives "maximize".
    EXPECT_EQ(native.calls.last(), QStringLiteral("unmaximize"));
    EXPECT_FALSE(control.maximized());
    control.toggleMaximize();
    EXPECT_EQ(native.calls.last(), QStringLiteral("maximize"));
    EXPECT_TRUE(control.maximized());
}

TEST_F(WidgetFixture, FlagsShowWhatTheWindowReallyDid) {
    // The window records the requests but keeps its state. The flags staying false proves that
    // they are read back, not set from what was asked for.
    native.refuseStateChanges = true;
    control.toggleMaximize();
    control.togglePin();
    EXPECT_EQ(native.calls, (QStringList{QStringLiteral("maximize"), QStringLiteral("setAlwaysOnTop 1")}));
    EXPECT_FALSE(control.maximized());
    EXPECT_FALSE(control.pinned());

    // A window that cannot tell counts as neither.
    native.maximized = std::nullopt;
    native.alwaysOnTop = std::nullopt;
    control.refresh();
    EXPECT_FALSE(control.maximized());
    EXPECT_FALSE(control.pinned());
}

TEST_F(WidgetFixture, MinimiseDragAndClose) {
    control.minimize();
    control.startDragging();
    EXPECT_EQ(native.calls, (QStringList{QStringLiteral("minimize"), QStringLiteral("startDragging")}));
    // Closing goes to the shell actions, which choose between going back and exiting.
    control.close();
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("handleBackOrExit")});
}

TEST_F(WidgetFixture, BackBlockActsAfterTheCurrentFrame) {
    BackBlock block(actions);
    block.block();
    // The second block is not merged with the first: both arrive as calls of their own, which is
    // why two are awaited.
    block.block();
    EXPECT_TRUE(actions.calls.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return actions.calls.size() == 2; }));
    EXPECT_TRUE(actions.backBlocked);

    // Removing one of two blocks clears the flag (it is one boolean).
    block.unblock();
    ASSERT_TRUE(waitUntil([&] { return actions.calls.size() == 3; }));
    EXPECT_FALSE(actions.backBlocked);
}

TEST(RouteTransition, NarrowSlidesWideFades) {
    EXPECT_EQ(routeTransition(true), (RouteTransition{RouteTransition::Kind::commonRoute, 300}));
    EXPECT_EQ(routeTransition(false), (RouteTransition{RouteTransition::Kind::commonDesktopRoute, 200}));
    RecordingShellActions actions;
    // The chooser asks the actions at each call and keeps no result: the same object first gives
    // the desktop route and, once the flag is flipped, the narrow duration of 300.
    RouteChooser chooser(actions);
    EXPECT_EQ(chooser.transition().value(QStringLiteral("kind")), QStringLiteral("commonDesktopRoute"));
    actions.mobile = true;
    EXPECT_EQ(chooser.transition().value(QStringLiteral("duration")), 300);
}

TEST(BaseScrollBehavior, OnlyVerticalListsGetTheBar) {
    EXPECT_TRUE(buildsScrollbar(Qt::Vertical));
    EXPECT_FALSE(buildsScrollbar(Qt::Horizontal));
    BaseScrollBehavior behavior;
    EXPECT_TRUE(behavior.showsScrollBar(Qt::Vertical));
    EXPECT_FALSE(behavior.showsScrollBar(Qt::Horizontal));
    // The hidden variant refuses even the vertical bar that the base behaviour shows.
    const HiddenBarScrollBehavior hidden;
    EXPECT_FALSE(hidden.showsScrollBar(Qt::Vertical));
    EXPECT_FALSE(hidden.showsScrollBar(Qt::Horizontal));
}

TEST(KeyboardKeys, LabelsForQml) {
    KeyboardKeys keys;
    // A key with a sign gives that sign, here the up arrow; a code without a label gives the text
    // "Unknown", so QML has something to show.
    EXPECT_EQ(keys.label(0x00070052), QStringLiteral("\u2191"));
    EXPECT_EQ(keys.label(0x00070068), QStringLiteral("Unknown"));
}

}  // namespace
