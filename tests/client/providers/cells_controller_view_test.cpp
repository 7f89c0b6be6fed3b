/*
 * Checks that the view reads the mixed port live from the patch config cell and signals the change
 * once, and that log lines added through the view are stored without waking the watchers of the
 * log cell.
 */
#include "providers/cells_controller_view.h"

#include <gtest/gtest.h>

#include "providers/app_cells.h"
#include "providers/config_cells.h"

namespace {

TEST(CellsControllerView, MixedPortFollowsThePatchAndOwnLinesReachTheLogsQuietly) {
    ProviderContainer cells;
    CellsControllerView view(cells);
    int changed = 0;
    QObject::connect(&view, &ControllerView::changed, [&changed] { ++changed; });
    EXPECT_EQ(view.mixedPort(), 7890);
    cells.notifier(patchClashConfigProvider).update([](ClashConfig patch) {
        patch.mixedPort = 7999;
        return patch;
    });
    EXPECT_EQ(view.mixedPort(), 7999);
    EXPECT_EQ(changed, 1);

    int logsTold = 0;
    // Watching starts before both writes, so a notification from either addLog or appendLogs would
    // be counted.
    Subscription watching = cells.watch(logsProvider, [&logsTold] { ++logsTold; });
    Log first;
    first.payload = QStringLiteral("one");
    Log second;
    second.payload = QStringLiteral("two");
    view.addLog(first);
    view.appendLogs({second});
    EXPECT_EQ(cells.read(logsProvider)->size(), 2);
    EXPECT_EQ(logsTold, 0);
}

}  // namespace
