/*
 * Checks the app's state cells: the values they are seeded with, which writes reach watchers, and
 * how derived cells follow their inputs. Tests write through the object that container.notifier
 * returns and look at results with container.read or value(). A count or a list of seen values
 * grows only while the subscription from watch or listen is held, so those locals matter though
 * nothing reads them. The fixture is built anew for each test, so no write leaks into the next
 * one.
 */
#include "providers/app_cells.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <limits>

#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

// The number becomes the payload, so a test can tell which lines a full list still holds.
Log line(int n) { return Log{LogLevel::info, QString::number(n), QString()}; }

class AppCellsTest : public ::testing::Test {
protected:
    ProviderContainer container{buildAppStateOverrides(AppState::initial(Brightness::light, 22631))};
};

TEST_F(AppCellsTest, initialStateSeedsTheCellsInOrder) {
    const auto overrides = buildAppStateOverrides(AppState::initial(Brightness::light, 22631));
    // An assertion that stops the test, because front, back and index 15 below need the elements
    // to be there.
    ASSERT_EQ(overrides.size(), 21u);
    EXPECT_EQ(overrides.front().name, QStringLiteral("initProvider"));
    EXPECT_EQ(overrides[15].name, QStringLiteral("logsProvider"));
    EXPECT_EQ(overrides.back().name, QStringLiteral("coreStatusProvider"));
    EXPECT_EQ(container.read(coreStatusProvider), CoreStatus::connecting);
    EXPECT_EQ(container.read(currentPageLabelProvider), PageLabel::dashboard);
    EXPECT_EQ(container.read(logsProvider)->maxLength(), 1000);
    EXPECT_EQ(container.read(requestsProvider)->maxLength(), 1000);
    EXPECT_EQ(container.read(trafficsProvider)->maxLength(), 30);
    EXPECT_EQ(container.read(systemBrightnessProvider), Brightness::light);
    EXPECT_EQ(container.read(versionProvider), 22631);
    // Without overrides the cell starts as disconnected, so the connecting read above comes from
    // the seed.
    ProviderContainer unseeded;
    EXPECT_EQ(unseeded.read(coreStatusProvider), CoreStatus::disconnected);
}

TEST_F(AppCellsTest, logsDropTheOldestAndOwnLinesDoNotNotify) {
    int notified = 0;
    auto subscription = container.watch(logsProvider, [&] { ++notified; });
    auto& logs = container.notifier(logsProvider);
    for (int n = 1; n <= 1001; ++n) {
        logs.addLog(line(n));
    }
    EXPECT_EQ(notified, 1001);
    EXPECT_EQ(logs.value()->size(), 1000);
    EXPECT_EQ((*logs.value())[0].payload, QStringLiteral("2"));

    // The capacity belongs to the list and not to the cell: after the swap, 501 lines leave 2 to
    // 501 in a list of 500.
    logs.setValue(std::make_shared<FixedList<Log>>(500));  // the full set-up after a profile switch
    for (int n = 1; n <= 501; ++n) {
        logs.addLog(line(n));
    }
    EXPECT_EQ(logs.value()->size(), 500);
    EXPECT_EQ((*logs.value())[0].payload, QStringLiteral("2"));

    // Taken after the swap and the adds, which notify too, so the comparison covers the silent
    // append alone.
    const int before = notified;
    // The line goes in, at the last index 499 of the full list, but no watcher hears of it: code
    // that needs the notice must use addLog.
    logs.appendInPlace(line(9000));
    EXPECT_EQ(notified, before);
    EXPECT_EQ((*logs.value())[499].payload, QStringLiteral("9000"));
}

TEST_F(AppCellsTest, setProviderReplacesKnownNamesOnly) {
    ExternalProvider a{QStringLiteral("a"), QStringLiteral("Proxy")};
    ExternalProvider b{QStringLiteral("b"), QStringLiteral("Rule")};
    auto& providers = container.notifier(providersProvider);
    providers.setValue({a, b});
    int notified = 0;
    auto subscription = container.watch(providersProvider, [&] { ++notified; });

    // A name not in the list is not appended, and none is ignored. Neither may notify.
    providers.setProvider(ExternalProvider{QStringLiteral("c"), QStringLiteral("Proxy")});
    providers.setProvider(std::nullopt);
    EXPECT_EQ(notified, 0);

    // The copy keeps the name "a" and changes only the count, so it takes the place of the old
    // entry and the order stays a, b.
    ExternalProvider updated = a;
    updated.count = 7;
    providers.setProvider(updated);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(providers.value(), (std::vector<ExternalProvider>{updated, b}));
}

TEST_F(AppCellsTest, setDelayOfTheStoredValueNotifiesNobody) {
    auto& delays = container.notifier(delayDataSourceProvider);
    int notified = 0;
    auto subscription = container.watch(delayDataSourceProvider, [&] { ++notified; });
    // The first write stores 120 and notifies. The second equals what is stored and stays silent,
    // which leaves the count at 1.
    delays.setDelay(Delay{QStringLiteral("node"), QStringLiteral("http://a.test"), 120});
    delays.setDelay(Delay{QStringLiteral("node"), QStringLiteral("http://a.test"), 120});
    EXPECT_EQ(notified, 1);
    delays.setDelay(Delay{QStringLiteral("node"), QStringLiteral("http://b.test"), std::nullopt});
    EXPECT_EQ(notified, 2);
    // Delays are kept by test URL first and by proxy name second. The assertion guards the at()
    // calls below, which throw on a missing key.
    ASSERT_TRUE(delays.value().contains(QStringLiteral("http://b.test")));
    // A stored none is an entry of its own, distinct from a name that was never measured: storing
    // it was a change and notified.
    EXPECT_EQ(delays.value().at(QStringLiteral("http://b.test")).at(QStringLiteral("node")), std::nullopt);
    delays.setDelay(Delay{QStringLiteral("node"), QStringLiteral("http://b.test"), std::nullopt});  // none equals none
    EXPECT_EQ(notified, 2);
}

// The counter works like a postfix increment: add() returns 0 while the cell already holds 1.
TEST_F(AppCellsTest, checkIpNumAnswersTheOldValue) {
    EXPECT_EQ(container.notifier(checkIpNumProvider).add(), 0);
    EXPECT_EQ(container.read(checkIpNumProvider), 1);
}

TEST_F(AppCellsTest, trafficsClearKeepsTheCapacity) {
    auto& traffics = container.notifier(trafficsProvider);
    // Fills the list through its pointer first, since clearing an empty list would prove nothing.
    traffics.value()->add(Traffic{});
    traffics.clear();
    EXPECT_TRUE(traffics.value()->isEmpty());
    EXPECT_EQ(traffics.value()->maxLength(), 30);
}

TEST(ViewMode, widthsMapToModes) {
    // The upper bounds are inclusive: 600 is still mobile and 840 still laptop, while 600.5 is
    // already past the first. NaN compares false with any bound and must come out as desktop.
    const std::vector<std::pair<double, ViewMode>> table{
        {0.0, ViewMode::mobile},    {600.0, ViewMode::mobile},   {600.5, ViewMode::laptop},
        {601.0, ViewMode::laptop},  {840.0, ViewMode::laptop},   {841.0, ViewMode::desktop},
        {std::numeric_limits<double>::quiet_NaN(), ViewMode::desktop},
    };
    for (const auto& [width, mode] : table) {
        EXPECT_EQ(viewModeForWidth(width), mode) << width;
    }
}

TEST_F(AppCellsTest, viewModeFollowsTheWidthOnly) {
    std::vector<ViewMode> seen;
    auto subscription = container.listen(viewModeProvider, [&](const ViewMode&, const ViewMode& next) { seen.push_back(next); });
    auto& size = container.notifier(viewSizeProvider);
    // Three sizes but two notices: 700 gives laptop, the second write changes only the height and
    // keeps the mode, and 900 gives desktop.
    size.setValue(ViewSize{700.0, 500.0});
    size.setValue(ViewSize{700.0, 900.0});
    size.setValue(ViewSize{900.0, 900.0});
    EXPECT_EQ(seen, (std::vector<ViewMode>{ViewMode::laptop, ViewMode::desktop}));
    EXPECT_FALSE(container.read(isMobileViewProvider));
}

TEST_F(AppCellsTest, screenFamiliesStartAfreshOnceUnobserved) {
    {
        // The two subscriptions keep the cells alive while they are written. At the end of the
        // block both cells go, so the reads below meet new ones without "hk" or "r1".
        auto watching = container.watch(queryProvider(QueryTag::proxies), [] {});
        auto selecting = container.watch(selectedItemsProvider(QStringLiteral("rules")), [] {});
        container.notifier(queryProvider(QueryTag::proxies)).setValue(QStringLiteral("hk"));
        container.notifier(selectedItemsProvider(QStringLiteral("rules"))).setValue({QStringLiteral("r1")});
        EXPECT_EQ(queryProvider(QueryTag::proxies).name, QStringLiteral("queryProvider(QueryTag.proxies)"));
    }
    EXPECT_TRUE(container.read(queryProvider(QueryTag::proxies)).isEmpty());
    EXPECT_TRUE(container.read(selectedItemsProvider(QStringLiteral("rules"))).isEmpty());
}

TEST_F(AppCellsTest, theCoreStatusMovesThroughItsSetterWhichLogsEachMove) {
    RecordingLogSink log;
    std::vector<CoreStatus> seen;
    // The fixture seeds the status as connecting, which is why the first logged move starts there.
    auto subscription =
        container.listen(coreStatusProvider, [&](const CoreStatus&, const CoreStatus& next) { seen.push_back(next); });
    setCoreStatus(container, CoreStatus::connected, log);
    setCoreStatus(container, CoreStatus::connected, log);  // no move: no line, no notice
    setCoreStatus(container, CoreStatus::disconnected, log);
    EXPECT_EQ(container.read(coreStatusProvider), CoreStatus::disconnected);
    EXPECT_EQ(seen, (std::vector<CoreStatus>{CoreStatus::connected, CoreStatus::disconnected}));
    EXPECT_EQ(log.entries, (std::vector<std::pair<LogLevel, QString>>{
                               {LogLevel::info, QStringLiteral("coreStatus: connecting → connected")},
                               {LogLevel::info, QStringLiteral("coreStatus: connected → disconnected")},
                           }));
}

}  // namespace
