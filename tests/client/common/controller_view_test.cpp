#include "common/controller_view.h"

#include <gtest/gtest.h>

// The logger and the proxy choice keep one view for the process; the controller's view takes
// over mid-run, and their watchers must follow whichever view answers.
TEST(SwitchingControllerView, AnswersAndRelaysThroughTheViewInUse) {
    SwitchingControllerView view;
    int changes = 0;
    QObject::connect(&view, &ControllerView::changed, [&] { ++changes; });

    view.standIn().setMixedPort(7891);
    EXPECT_EQ(view.mixedPort(), 7891);
    EXPECT_EQ(changes, 1);

    StandInControllerView controller;
    controller.setStarted(true);
    view.use(&controller);
    EXPECT_EQ(changes, 2);  // the hand-over itself is a change
    EXPECT_TRUE(view.isStart());
    EXPECT_EQ(view.mixedPort(), StandInControllerView::DEFAULT_MIXED_PORT);
    view.addLog(Log{.payload = QStringLiteral("one")});
    view.appendLogs({Log{.payload = QStringLiteral("two")}});
    ASSERT_EQ(controller.logs().size(), 2);
    EXPECT_TRUE(view.standIn().logs().isEmpty());

    controller.setAttached(true);
    EXPECT_TRUE(view.isAttach());
    EXPECT_EQ(changes, 3);
    // The replaced view is no longer heard.
    view.standIn().setMixedPort(7892);
    EXPECT_EQ(changes, 3);

    view.use(nullptr);
    EXPECT_FALSE(view.isAttach());
    EXPECT_EQ(view.mixedPort(), 7892);
    controller.setStarted(false);
    EXPECT_EQ(changes, 4);
}
