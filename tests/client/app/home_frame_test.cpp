// The signed-in frame's pages over the real state cells: which page shows as the page label and
// the rail's items move, and what a back request does.

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include "boot_fixture.h"
#include "common/enum_names.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "models/navigation.h"
#include "pages/home/home_frame_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/view_state_cells.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The page index as a table: the first item carrying the label; none keeps the page that showed.
TEST(HomePageIndex, FollowsTheFirstItemCarryingTheLabelAndOtherwiseStays) {
    // The real navigation items, cut down to those with the desktop mode, so the expected indexes
    // below are positions in the list as it stands after that filter.
    std::vector<NavigationItem> withLogs;
    std::vector<NavigationItem> withoutLogs;
    for (const NavigationItem& item : Navigation::getItems(true)) {
        if (item.hasMode(NavigationItemMode::desktop)) {
            withLogs.push_back(item);
        }
    }
    for (const NavigationItem& item : Navigation::getItems(false)) {
        if (item.hasMode(NavigationItemMode::desktop)) {
            withoutLogs.push_back(item);
        }
    }
    // The cases lean on this: six items without the logs page, seven with it, the extra one last
    // at index 6.
    ASSERT_EQ(withLogs.size(), withoutLogs.size() + 1);
    struct Case {
        // Points at one of the two vectors above, which must outlive the table and not grow while
        // it is in use.
        const std::vector<NavigationItem>* items;
        PageLabel label;
        // The index showing before the call; it is the answer when no item carries the label, as
        // far as the list reaches.
        int shown;
        int expected;
    };
    // With no matching item the shown index is held to the last row: proxies with 2 showing gives
    // 2, while logs with 6 showing in a six-item list gives 5.
    const Case cases[] = {
        {&withoutLogs, PageLabel::dashboard, 3, 0},
        {&withoutLogs, PageLabel::settings, 0, 5},
        {&withoutLogs, PageLabel::proxies, 2, 2},     // no item: the page stays
        {&withoutLogs, PageLabel::logs, 6, 5},        // the logs page gone: kept inside the list
        {&withLogs, PageLabel::logs, 5, 6},
        {&withLogs, PageLabel::account, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(enumNameText(c.label).toStdString());
        EXPECT_EQ(homePageIndex(*c.items, c.label, c.shown), c.expected);
    }
    // An empty list has no last row to hold 4 to, so the answer is 0.
    EXPECT_EQ(homePageIndex({}, PageLabel::settings, 4), 0);
}

TEST(HomeBackDecision, APageThatCanPopPopsElseTheControllerDecides) {
    EXPECT_EQ(homeBackDecision(true), HomeBack::popPage);
    EXPECT_EQ(homeBackDecision(false), HomeBack::backOrExit);
}

class HomeFrameTest : public BootTest {
protected:
    // The app's own container by reference: what a test writes here is what the frame model reads.
    ProviderContainer& cells() { return *app.context().global().container(); }
    void enterSignedIn() {
        // The session has to be stored before the entry runs, for the start to end on home. A
        // failed ASSERT inside a helper only returns from that helper, hence the wrapper.
        ASSERT_NO_FATAL_FAILURE(storeSession(false));
        ASSERT_NO_FATAL_FAILURE(runEntry());
        ASSERT_NE(entry->application(), nullptr) << screens.error.toStdString();
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return state().screen() == QStringLiteral("home"); }, milliseconds(16)))
            << app.logLines().join(u'\n').toStdString();
        cells().notifier(viewSizeProvider).setValue(ViewSize{760, 760});
    }
    void toPage(PageLabel label) { app.context().controller()->common().toPage(label); }
    void setOpenLogs(bool on) {
        // Changes one field of the current settings and hands the rest back as they were.
        cells().notifier(appSettingProvider).update([on](AppSettingProps p) {
            p.openLogs = on;
            return p;
        });
    }
};

TEST_F(HomeFrameTest, ThePageFollowsTheLabelAndRealignsWhenTheLogsPageComesAndGoes) {
    ASSERT_NO_FATAL_FAILURE(enterSignedIn());
    int asked = 0;
    // Stands in for the controller and counts its calls. It holds `asked` by reference, so the
    // counter is declared before the frame and outlives it.
    HomeFrameModel frame({.cells = cells(), .texts = app.context().localizations(), .backOrExit = [&asked]() -> QCoro::Task<void> {
        ++asked;
        co_return;
    }});
    HomePageList& pages = *frame.pages();
    // Checks the model's consistency on every change it signals and aborts on the first breach, so
    // it is attached before any row moves.
    QAbstractItemModelTester tester(&pages, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // One role read down all rows as text; a bool comes out as "true" or "false".
    const auto column = [&pages](HomePageList::Role role) {
        QStringList values;
        for (int row = 0; row < pages.rowCount(); ++row) {
            values << pages.data(pages.index(row), role).toString();
        }
        return values;
    };
    EXPECT_EQ(column(HomePageList::LabelRole), (QStringList{"dashboard", "account", "store", "connections", "share", "settings"}));
    EXPECT_EQ(column(HomePageList::BuilderRole).first(), QStringLiteral("page.dashboard"));
    EXPECT_EQ(column(HomePageList::KeepRole).first(), QStringLiteral("false"));
    EXPECT_EQ(column(HomePageList::KeepRole).last(), QStringLiteral("true"));
    // The logs page comes and goes as one row: the other pages' rows are never made again.
    QSignalSpy inserted(&pages, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&pages, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&pages, &QAbstractItemModel::modelReset);
    EXPECT_EQ(frame.labelTexts().value(QStringLiteral("settings")).toString(), QStringLiteral("Settings"));
    EXPECT_EQ(frame.currentIndex(), 0);

    // Made after the starting index was read, so it counts only moves caused by the steps.
    QSignalSpy moved(&frame, &HomeFrameModel::currentIndexChanged);
    struct Step {
        const char* what;
        std::function<void()> act;
        int index;
        // The rail's own index, which can part from the page's: for proxies the page stays at 5
        // while the rail falls to 0.
        int railIndex;
        int moves;
    };
    // The order matters, each step starting where the last one ended. Logs is chosen while its
    // page is absent, so turning the setting on moves both indexes to 6 with no new choice of
    // page.
    const Step steps[] = {
        {"settings", [&] { toPage(PageLabel::settings); }, 5, 5, 1},
        {"settings again", [&] { toPage(PageLabel::settings); }, 5, 5, 0},
        {"proxies: the page stays, the rail selects the first", [&] { toPage(PageLabel::proxies); }, 5, 0, 0},
        {"logs while off: no page", [&] { toPage(PageLabel::logs); }, 5, 0, 0},
        {"logs on: realigned at once", [&] { setOpenLogs(true); }, 6, 6, 1},
        {"account", [&] { toPage(PageLabel::account); }, 1, 1, 1},
        {"logs off while on account: stays", [&] { setOpenLogs(false); }, 1, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared for each step, unlike the row spies, whose totals are checked after the loop.
        moved.clear();
        step.act();
        // Read straight after the act with no waiting: the index must follow within the same call.
        EXPECT_EQ(frame.currentIndex(), step.index);
        EXPECT_EQ(cells().read(navigationStateProvider).currentIndex, step.railIndex);
        EXPECT_EQ(moved.size(), step.moves);
    }

    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_TRUE(reset.isEmpty());
    for (const auto* spy : {&inserted, &removed}) {
        // Arguments 1 and 2 are the first and last row of the change; both being 6 means a single
        // row, right after settings at 5.
        EXPECT_EQ(spy->first().at(1).toInt(), 6);
        EXPECT_EQ(spy->first().at(2).toInt(), 6);
    }

    // Back: a page that can pop pops and asks nobody; otherwise the controller is asked.
    EXPECT_TRUE(frame.requestBack(true));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(frame.requestBack(false));
    // A QCoro task runs at once up to its first suspension, so the count is already up when
    // requestBack returns.
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace boot_test
