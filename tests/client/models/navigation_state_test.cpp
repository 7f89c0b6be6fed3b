/*
 * Checks which pages the navigation offers in each layout, and the small derived values of the
 * view state around it. The full item list from Navigation::getItems is filtered by window width
 * for the main navigation and by view mode for the further-tools list; NavigationState then finds
 * the current page's index in the filtered list. The remaining tests cover the profile column
 * count and the comparison of records that hold callbacks.
 */
#include "models/navigation.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "l10n/app_localizations.h"

#include "models/view_state.h"

namespace {

using P = PageLabel;

std::vector<PageLabel> labels(const std::vector<NavigationItem>& items) {
    std::vector<PageLabel> out;
    for (const auto& item : items) {
        out.push_back(item.label);
    }
    return out;
}

TEST(Navigation, ListsTwelvePagesAndOnlyTheLogsEntryFollowsTheSetting) {
    for (const bool openLogs : {false, true}) {
        SCOPED_TRACE(openLogs);
        const auto all = Navigation::getItems(openLogs);
        ASSERT_EQ(all.size(), 12u);
        EXPECT_EQ(labels(all), (std::vector<P>{P::dashboard, P::account, P::store, P::connections, P::share, P::settings,
                                               P::proxies, P::profiles, P::requests, P::logs, P::tools, P::resources}));
        for (const auto& item : all) {
            // The dashboard is the one page not marked keep; the label is printed on failure
            // because the loop covers twelve items.
            EXPECT_EQ(item.keep, item.label != P::dashboard) << record::textOf(item).toStdString();
            EXPECT_FALSE(item.description);
            EXPECT_FALSE(item.path);
        }

        // The widths sit on both sides of the boundary: 600 still gives the mobile layout and 601
        // already gives the desktop one.
        const auto desktop = NavigationItemsState::currentLayout(all, 601).value;
        const auto mobile = NavigationItemsState::currentLayout(all, 600).value;
        auto desktopExpected = std::vector<P>{P::dashboard, P::account, P::store, P::connections, P::share, P::settings};
        auto toolsExpected = std::vector<P>{P::connections, P::share, P::settings};
        // The setting adds logs at the end of the desktop and further-tools lists, while the
        // mobile list below is the same for both values.
        if (openLogs) {
            desktopExpected.push_back(P::logs);
            toolsExpected.push_back(P::logs);
        }
        EXPECT_EQ(labels(desktop), desktopExpected);
        EXPECT_EQ(labels(mobile), (std::vector<P>{P::dashboard, P::account, P::store, P::tools}));
        EXPECT_EQ(labels(MoreToolsSelectorState::make(all, ViewMode::mobile).navigationItems), toolsExpected);
    }
    // A rebuilt list finds the same pages: equal items, distinct builders per page.
    EXPECT_EQ(Navigation::getItems(false)[0], Navigation::getItems(true)[0]);
    EXPECT_NE(Navigation::getItems(false)[1].builder, Navigation::getItems(false)[2].builder);
}

TEST(Navigation, FurtherToolsListTakesDesktopEntriesOnlyInTheMobileLayout) {
    NavigationItem both;
    both.label = P::share;
    both.modes = {NavigationItemMode::desktop, NavigationItemMode::more};
    NavigationItem moreOnly;
    moreOnly.label = P::requests;
    moreOnly.modes = {NavigationItemMode::more};
    const std::vector<NavigationItem> all = {both, moreOnly};
    // An item carrying both modes is listed once, not twice. In the laptop and desktop modes it
    // drops out, even though it also carries the more mode.
    EXPECT_EQ(labels(MoreToolsSelectorState::make(all, ViewMode::mobile).navigationItems), (std::vector<P>{P::share, P::requests}));
    EXPECT_EQ(labels(MoreToolsSelectorState::make(all, ViewMode::laptop).navigationItems), (std::vector<P>{P::requests}));
    EXPECT_EQ(labels(MoreToolsSelectorState::make(all, ViewMode::desktop).navigationItems), (std::vector<P>{P::requests}));
}

TEST(NavigationState, CurrentIndexIsTheLastEntryOfThePageOrZero) {
    const auto desktop = NavigationItemsState::currentLayout(Navigation::getItems(true), 1000).value;
    EXPECT_EQ(NavigationState::make(P::settings, desktop, ViewMode::desktop, std::nullopt).currentIndex, 5);
    EXPECT_EQ(NavigationState::make(P::proxies, desktop, ViewMode::desktop, std::nullopt).currentIndex, 0);
    // With logs on, the desktop list has seven entries, indexes 0 to 6. Appending a second account
    // entry puts it at 7, and that index wins over the earlier match at 1.
    auto doubled = desktop;
    doubled.push_back(desktop[1]);
    EXPECT_EQ(NavigationState::make(P::account, doubled, ViewMode::desktop, std::nullopt).currentIndex, 7);
}

TEST(ProfilesState, ColumnsAreWholeCardsOfTheContentWidthAtLeastOne) {
    // A column takes 280 units of width and partial cards are dropped: 839.9 / 280 is just under 3
    // and gives 2. Zero and negative widths still give 1.
    const std::vector<std::pair<double, int>> cases = {{279, 1}, {280, 1}, {560, 2}, {839.9, 2}, {0, 1}, {-10, 1}};
    for (const auto& [width, columns] : cases) {
        EXPECT_EQ(ProfilesStateExt::columns(width), columns) << width;
    }
}

TEST(ViewStateRecords, FunctionsCompareByIdentity) {
    const Callback<void(QString)> search([](const QString&) {});
    AppBarSearchState a{search, true, std::nullopt};
    AppBarSearchState b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<AppBarSearchState>{}(a), std::hash<AppBarSearchState>{}(b));
    // The body is the same as before, but this is a newly made callback, so it is unequal; a copy,
    // as in b = a, keeps the identity.
    b.onSearch = Callback<void(QString)>([](const QString&) {});
    EXPECT_NE(a, b);
    // Restoring the callback leaves the query as the only difference for the next check.
    b.onSearch = search;
    b.query = QString();  // opened: empty, not none
    EXPECT_NE(a, b);
    EXPECT_EQ(record::textOf(a), QStringLiteral("AppBarSearchState(onSearch: Closure, autoAddSearch: true, query: null)"));

    const CommonMessage message{QStringLiteral("id"), QStringLiteral("saved")};
    EXPECT_EQ(message.duration, std::chrono::seconds(3));
}

}  // namespace
