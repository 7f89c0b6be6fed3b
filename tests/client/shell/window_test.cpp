/*
 * Runs Window against fakes for the native window, the instance lock, protocol registration and
 * links. The init tests follow start-up from the instance claim through the protocols to size,
 * placement and close prevention; the others cover showing, hiding, state queries and listener
 * dispatch. The fakes record calls as text in one list, so comparing lists or indexes also checks
 * order. Leaving the program is a callback that the rig counts, which lets a test watch a second
 * instance leave without ending the process.
 */
#include "shell/window.h"

#include <gtest/gtest.h>

#include "support/fake_window_rig.h"
#include "support/harness.h"

namespace {

// The folder name contains a space, so the registration check also shows that the path is passed
// on whole.
const QString EXECUTABLE = QStringLiteral("/opt/Vemra VPN/VemraClient");

struct WindowFixture : ::testing::Test, FakeWindowRig {
    WindowFixture() : FakeWindowRig(EXECUTABLE) {}
};

// The named callbacks and the general onWindowEvent write to one list, which makes their relative
// order visible.
class RecordingListener : public WindowListener {
public:
    void onWindowClose() override { events << QStringLiteral("onWindowClose"); }
    void onWindowFocus() override { events << QStringLiteral("onWindowFocus"); }
    void onWindowRestore() override { events << QStringLiteral("onWindowRestore"); }
    void onWindowEvent(const QString& name) override { events << name; }
    QStringList events;
};

TEST_F(WindowFixture, SecondInstanceHandsOverAndEndsBeforeAnythingElse) {
    // With the lock held elsewhere, init must hand its links to the running instance and exit
    // before it registers protocols or touches the native window. The exit callback returns here,
    // so init also has to stop by itself.
    instanceLock.heldElsewhere = true;

    ASSERT_TRUE(runTask(window.init(WindowProps{})));

    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(links.handedOver);
    EXPECT_FALSE(links.primary);
    EXPECT_TRUE(protocols.attempts.isEmpty());
    EXPECT_TRUE(native.calls.isEmpty());
}

TEST_F(WindowFixture, AnInstanceClaimedAtStartUpIsKeptByInit) {
    // The claim comes before init. Init must recognise the lock as its own, since treating it as
    // held elsewhere would count an exit and hand the links over.
    EXPECT_TRUE(window.claimInstance());
    EXPECT_TRUE(links.primary);
    EXPECT_TRUE(protocols.attempts.isEmpty());  // the claim does nothing else

    ASSERT_TRUE(runTask(window.init(WindowProps{})));
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(links.handedOver);
    EXPECT_EQ(protocols.attempts.size(), 3);
}

TEST_F(WindowFixture, InitRegistersProtocolsInOrderAndSwallowsAFailure) {
    // The failing scheme is the middle one, so the attempt for the third shows that the loop goes
    // on. The failure reaches the log but not the result of init.
    protocols.failing = {QStringLiteral("clashmeta")};

    ASSERT_TRUE(runTask(window.init(WindowProps{})));

    EXPECT_EQ(instanceLock.paths, QStringList{QStringLiteral("/support/VemraClient.lock")});
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(links.primary);
    EXPECT_EQ(protocols.attempts, (QStringList{QStringLiteral("clash"), QStringLiteral("clashmeta"), QStringLiteral("tolvane")}));
    EXPECT_EQ(protocols.registered,
              (QStringList{QStringLiteral("clash ") + EXECUTABLE, QStringLiteral("tolvane ") + EXECUTABLE}));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("protocol register failed: clashmeta")));
}

TEST_F(WindowFixture, InitFixesTheSizeAndPreventsClosingWithoutShowing) {
    ASSERT_TRUE(runTask(window.init(WindowProps{})));

    // Equal minimum and maximum sizes leave 760 by 760 as the one size the window can take.
    EXPECT_EQ(native.size, QSizeF(760, 760));
    EXPECT_EQ(native.minimumSize, QSizeF(760, 760));
    EXPECT_EQ(native.maximumSize, QSizeF(760, 760));
    EXPECT_TRUE(native.titleBarHidden);
    EXPECT_FALSE(native.maximizable);
    EXPECT_FALSE(native.resizable);
    EXPECT_TRUE(native.preventClose);
    EXPECT_EQ(native.visible, false);
    EXPECT_FALSE(native.calls.contains(QStringLiteral("show")));
    // Closing is prevented and the limits set again only once the window is ready.
    const auto ready = native.calls.indexOf(QStringLiteral("waitUntilReadyToShow 760x760"));
    // indexOf gives -1 for a missing call. Without this check the comparisons below could pass
    // although the wait never happened. They look at the first match, so an earlier call with the
    // same text would fail them.
    ASSERT_GE(ready, 0);
    EXPECT_GT(native.calls.indexOf(QStringLiteral("setPreventClose 1")), ready);
    EXPECT_GT(native.calls.indexOf(QStringLiteral("setResizable 0")), ready);
}

// One row of the placement table: the stored props, and the native call that init should make for
// them.
struct PlacementCase {
    const char* name;
    std::optional<double> left;
    std::optional<double> top;
    double width;
    double height;
    std::optional<QString> expectedCall;  // none: neither moved nor centred
};

TEST_F(WindowFixture, InitRestoresTheStoredPositionOnlyOnAKnownDisplay) {
    // A stored position is restored when the top left or the bottom right corner lies on a
    // display. At -500,-500 the 760 by 760 window ends at 260,260 and is moved there; at -800,-800
    // it ends at -40,-40 and is left alone. A missing position and 0,0 both lead to centring.
    const PlacementCase cases[] = {
        {"no position", std::nullopt, std::nullopt, 0, 0, QStringLiteral("center")},
        {"origin", 0.0, 0.0, 760, 760, QStringLiteral("center")},
        {"on screen", 100.0, 100.0, 760, 760, QStringLiteral("setPosition 100,100")},
        {"far corner on screen", -500.0, -500.0, 760, 760, QStringLiteral("setPosition -500,-500")},
        {"both corners off screen", -800.0, -800.0, 760, 760, std::nullopt},
        {"right of the display", 1920.0, 0.0, 760, 760, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window and lock for each case keep the call list empty at the start and the lock
        // unclaimed. With a shared window, a call from an earlier row could satisfy the check.
        FakeNativeWindow fresh;
        FakeInstanceLock freshLock;
        SingleInstanceLock singleLock(freshLock, QStringLiteral("lock"));
        Window subject(fresh, singleLock, protocol, links, render, log, [] {});
        WindowProps props;
        props.left = c.left;
        props.top = c.top;
        props.width = c.width;
        props.height = c.height;

        ASSERT_TRUE(runTask(subject.init(props)));

        const bool centred = fresh.calls.contains(QStringLiteral("center"));
        const bool moved = std::any_of(fresh.calls.begin(), fresh.calls.end(),
                                       [](const QString& call) { return call.startsWith(QStringLiteral("setPosition")); });
        if (c.expectedCall) {
            EXPECT_TRUE(fresh.calls.contains(*c.expectedCall)) << fresh.calls.join(QStringLiteral("; ")).toStdString();
            // The two flags add up as 0 or 1, so a window that was both centred and moved would
            // give 2 and fail.
            EXPECT_EQ(centred + moved, 1);
        } else {
            EXPECT_FALSE(centred);
            EXPECT_FALSE(moved);
        }
    }
}

TEST(WindowPlacement, ContainsCountsTheNearEdgesOnly) {
    // Each display is an origin and a size. The first covers x 0 to 1919 and y 0 to 1079; the
    // second starts at 1920,24 and ends before 3200,1048.
    const std::vector<DisplayInfo> displays{{{0, 0}, {1920, 1080}}, {{1920, 24}, {1280, 1024}}};
    WindowProps props;
    props.width = 760;
    props.height = 760;
    props.left = 1919.0;
    props.top = 1079.0;
    // 1919,1079 is the last point inside the first display. The opposite corner, 2679,1839, is on
    // neither, so the top left corner alone decides.
    EXPECT_EQ(restoredPlacement(props, displays).kind, WindowPlacement::Kind::move);
    // The second display starts at its visible-area origin (y 24).
    props.left = 2000.0;
    props.top = -780.0;
    // The bottom right corner is 2760,-20, above both displays, so the position is not used.
    EXPECT_EQ(restoredPlacement(props, displays).kind, WindowPlacement::Kind::keep);
    props.top = -736.0;
    // Now the bottom right corner is 2760,24. It lies exactly on the top edge of the second
    // display, and the top edge counts as inside.
    EXPECT_EQ(restoredPlacement(props, displays), (WindowPlacement{WindowPlacement::Kind::move, {2000, -736}}));
    EXPECT_EQ(restoredPlacement(props, {}).kind, WindowPlacement::Kind::keep);
}

TEST_F(WindowFixture, ShowAndHideRunTheirStepsInOrder) {
    ASSERT_TRUE(runTask(window.hide()));
    EXPECT_EQ(native.calls, (QStringList{QStringLiteral("hide"), QStringLiteral("setSkipTaskbar 1")}));
    // Hiding pauses rendering after a delay, so the clock has to move before the pause can be
    // seen.
    clock.advance(std::chrono::seconds{5});
    EXPECT_TRUE(render.isPaused());

    // Dropping the calls made by hide leaves just those of show for the exact comparison.
    native.calls.clear();
    ASSERT_TRUE(runTask(window.show()));
    // Rendering resumed first, then the window steps.
    EXPECT_FALSE(render.isPaused());
    EXPECT_EQ(log.lines.last(), QStringLiteral("resume"));
    EXPECT_EQ(native.calls, (QStringList{QStringLiteral("show"), QStringLiteral("focus"), QStringLiteral("setSkipTaskbar 0")}));
}

TEST_F(WindowFixture, IsVisibleAsksAndLogsTheAnswer) {
    native.visible = true;
    // The outer optional tells whether the task ended, the inner one whether the window gave an
    // answer. Both must hold a value here.
    EXPECT_EQ(runTask(window.isVisible()), std::optional<std::optional<bool>>(true));
    EXPECT_EQ(log.lines.last(), QStringLiteral("window visible check: true"));

    native.visible = false;
    EXPECT_EQ(runTask(window.isVisible()), std::optional<std::optional<bool>>(false));
    EXPECT_EQ(log.lines.last(), QStringLiteral("window visible check: false"));

    native.minimized = true;
    EXPECT_EQ(runTask(window.isMinimized()), std::optional<std::optional<bool>>(true));
}

TEST_F(WindowFixture, ListenersGetEventsInOrderUntilRemoved) {
    RecordingListener first;
    RecordingListener second;
    window.addListener(&first);
    window.addListener(&second);
    // Adding a listener a second time has no effect: the list expected for first holds one entry
    // per callback.
    window.addListener(&first);

    native.emitEvent(WindowEvent::focus);
    native.emitEvent(WindowEvent::show);
    native.emitEvent(WindowEvent::restore);
    window.removeListener(&second);
    native.emitEvent(WindowEvent::close);

    // Focus, restore and close reach their named callback first and then the general one, while
    // show has just the general one.
    EXPECT_EQ(first.events, (QStringList{QStringLiteral("onWindowFocus"), QStringLiteral("focus"), QStringLiteral("show"),
                                         QStringLiteral("onWindowRestore"), QStringLiteral("restore"),
                                         QStringLiteral("onWindowClose"), QStringLiteral("close")}));
    // Focus gives two entries, show one and restore two. The close comes after the removal and
    // adds none.
    EXPECT_EQ(second.events.size(), 5);
}

TEST_F(WindowFixture, AListenerRemovedDuringAnEventGetsNoMore) {
    // Remover is registered ahead of the victim, so the removal happens while the same event is
    // still being delivered. The dispatch must notice this before the victim's turn, because a
    // removed listener may already be destroyed by its owner.
    struct Remover : WindowListener {
        Window* window = nullptr;
        WindowListener* victim = nullptr;
        void onWindowFocus() override { window->removeListener(victim); }
    } remover;
    RecordingListener victim;
    remover.window = &window;
    remover.victim = &victim;
    window.addListener(&remover);
    window.addListener(&victim);

    native.emitEvent(WindowEvent::focus);

    EXPECT_TRUE(victim.events.isEmpty());
}

}  // namespace
