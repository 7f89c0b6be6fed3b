// The requests page's state over the global requests list: what it shows on opening, one update
// per 300 ms for a burst, the newest 1000, a step that finds nothing new, and a page gone before
// its step.

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>

#include <memory>

#include "common/throttler.h"
#include "l10n/app_localizations.h"
#include "pages/connections/requests_view_model.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "traffic_fixtures.h"

namespace {

using namespace std::chrono_literals;
using namespace traffic_fixtures;

class RequestsPageTest : public ::testing::Test {
protected:
    void open() {
        page = std::make_unique<RequestsViewModel>(RequestsViewModel::Services{
            .cells = cells,
            .clock = clock,
            .texts = texts,
            .throttler = throttler,
            .afterFrame = [] { return frameAtOnce(); },
        });
        tester = std::make_unique<QAbstractItemModelTester>(page->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        QObject::connect(page.get(), &TrackerInfosPage::shownChanged, [this] { ++updates; });
    }
    void request(int number) { cells.notifier(requestsProvider).addRequest(connection(QString::number(number))); }
    QString newest() const { return page->rows()->rows().empty() ? QString() : page->rows()->rows().back().id; }

    ManualClock clock{NOW};
    ProviderContainer cells;
    Throttler throttler{clock};
    AppLocalizations texts;
    std::unique_ptr<RequestsViewModel> page;
    std::unique_ptr<QAbstractItemModelTester> tester;
    int updates = 0;
};

TEST_F(RequestsPageTest, NoneYetIsEmptyAndFollowing) {
    open();
    EXPECT_TRUE(page->empty());
    EXPECT_TRUE(page->autoScrollToEnd());
}

TEST_F(RequestsPageTest, ABurstGivesOneUpdate300MsAfterItsFirstEvent) {
    request(0);
    open();
    EXPECT_EQ(page->rows()->rowCount(), 1);  // what was there when the page opened
    for (int i = 1; i <= 20; ++i) {
        request(i);
        clock.advance(5ms);
    }
    clock.advance(299ms - 100ms);
    EXPECT_EQ(updates, 0);
    clock.advance(1ms);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(page->rows()->rowCount(), 21);
    EXPECT_EQ(newest(), QStringLiteral("20"));

    // A change that leaves the list as shown changes nothing.
    cells.notifier(requestsProvider).setValue(std::make_shared<FixedList<TrackerInfo>>(cells.read(requestsProvider)->copyWith()));
    clock.advance(300ms);
    EXPECT_EQ(updates, 1);
}

TEST_F(RequestsPageTest, TheNewestThousandShow) {
    open();
    for (int i = 1; i <= 1001; ++i) {
        request(i);
    }
    clock.advance(300ms);
    ASSERT_EQ(page->rows()->rowCount(), 1000);
    EXPECT_EQ(page->rows()->rows().front().id, QStringLiteral("2"));
    EXPECT_EQ(newest(), QStringLiteral("1001"));
    // The next one drops the oldest row and appends: no reset.
    QObject::connect(page->rows(), &QAbstractItemModel::modelReset, [] { ADD_FAILURE() << "reset"; });
    request(1002);
    clock.advance(300ms);
    EXPECT_EQ(page->rows()->rows().front().id, QStringLiteral("3"));
    EXPECT_EQ(newest(), QStringLiteral("1002"));
}

TEST_F(RequestsPageTest, FollowingAndFiltersBelongToThePage) {
    open();
    request(1);
    clock.advance(300ms);
    page->setAutoScrollToEnd(false);
    page->setKeywords({QStringLiteral("HK 01")});
    EXPECT_EQ(page->rows()->rowCount(), 1);
    page->setKeywords({QStringLiteral("JP")});
    EXPECT_TRUE(page->empty());

    // A step after the page went does nothing.
    request(2);
    page.reset();
    tester.reset();
    clock.advance(300ms);
}

}  // namespace
