/*
 * Runs the controller view over real settings cells and checks that a cell change shows in its
 * getters and raises the changed signal, while a change that leaves the derived value alone raises
 * nothing. The fixture stacks the log operations on the cells and the view on both, and counts the
 * signals in one counter that the tests compare after each step.
 */
#include "controller/cells_controller_view.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "controller/logs_controller_ext.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "support/picker_rig.h"

namespace {

class CellsControllerViewTest : public ::testing::Test {
protected:
    ProviderContainer cells;
    PickerRig files;
    ManualClock clock;
    // Members are initialised in declaration order, so the cells, files and clock must stand above
    // this, and this above the view.
    LogsControllerExt logs{cells, files.paths, files.picker, clock};
    CellsControllerView view{cells, logs};
    int changed = 0;

    void SetUp() override { QObject::connect(&view, &ControllerView::changed, [this] { ++changed; }); }
};

TEST_F(CellsControllerViewTest, MixedPortFollowsThePatchAndOwnLinesReachTheLogsQuietly) {
    EXPECT_EQ(view.mixedPort(), 7890);
    cells.notifier(patchClashConfigProvider).update([](ClashConfig patch) {
        patch.mixedPort = 7999;
        return patch;
    });
    EXPECT_EQ(view.mixedPort(), 7999);
    EXPECT_EQ(changed, 1);

    int logsTold = 0;
    Subscription watching = cells.watch(logsProvider, [&logsTold] { ++logsTold; });
    Log first;
    first.payload = QStringLiteral("one");
    Log second;
    second.payload = QStringLiteral("two");
    view.addLog(first);
    view.appendLogs({second});
    EXPECT_EQ(cells.read(logsProvider)->size(), 2);
    // Both entries are stored, yet the watcher of the log cell was not called.
    EXPECT_EQ(logsTold, 0);
}

TEST_F(CellsControllerViewTest, StartFollowsTheRunTime) {
    EXPECT_FALSE(view.isStart());
    // Zero already counts as started: what matters is that a run time is present, not its size.
    cells.notifier(runTimeProvider).setValue(0);
    EXPECT_TRUE(view.isStart());
    EXPECT_EQ(changed, 1);
    cells.notifier(runTimeProvider).setValue(1000);  // still running: nothing to tell
    EXPECT_EQ(changed, 1);
    cells.notifier(runTimeProvider).setValue(std::nullopt);
    EXPECT_FALSE(view.isStart());
    EXPECT_EQ(changed, 2);
}

}  // namespace
