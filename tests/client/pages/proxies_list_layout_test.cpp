// The proxies list's arithmetic over fixed heights: items and offsets, the pinned header and its
// push, bringing a header into view, the scroll to a group's selected proxy, and the window of
// items a viewport holds.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pages/proxies/list_layout.h"

namespace proxies_list_layout_test {

using namespace proxies_list;

constexpr double H = 60;  // header
constexpr double R = 90;  // row

TEST(ProxiesListLayout, HeaderHeightSumsTheLines) {
    EXPECT_DOUBLE_EQ(listHeaderHeight(22, 20), 22 + 20 + 4 + 20 + 2);
}

TEST(ProxiesListLayout, OffsetsAreRunningSumsOfHeadersSpacersAndRows) {
    // Folded, unfolded with 5 proxies in 2 columns (3 rows), unfolded and empty, folded.
    const std::vector<GroupShape> groups = {{4, false}, {5, true}, {0, true}, {7, false}};
    const Layout layout = buildLayout(groups, 2, H, R);
    const double g1 = H + 8;
    const double g2 = g1 + H + 8 + 3 * (R + 8);
    const double g3 = g2 + H + 8;
    EXPECT_EQ(layout.headerOffsets, (std::vector<double>{0, g1, g2, g3}));
    EXPECT_DOUBLE_EQ(layout.total, g3 + H + 8);
    ASSERT_EQ(layout.items.size(), 2u + 2 + 6 + 2 + 2);
    // The last row of the 5 starts at proxy 4 and holds one card.
    const Item& lastRow = layout.items[8];
    EXPECT_EQ(lastRow, (Item{ItemKind::row, 1, 4, g1 + H + 8 + 2 * (R + 8), R}));
    for (std::size_t i = 1; i < layout.items.size(); ++i) {
        EXPECT_DOUBLE_EQ(layout.items[i].y, layout.items[i - 1].y + layout.items[i - 1].extent);
    }
    EXPECT_TRUE(buildLayout({}, 2, H, R).items.empty());
}

TEST(ProxiesListLayout, PinnedIndexAndPush) {
    // Headers at 0, 100, 300: the push starts at N - H - 8.
    const std::vector<double> offsets = {0, 100, 300};
    struct Case {
        double scroll;
        Pinned pinned;
    };
    const Case cases[] = {
        {-5, {-1, 0}},
        {0, {0, 0}},
        {32, {0, 0}},        // at the push start: not strictly inside
        {33, {0, 1}},
        {99.5, {0, 67.5}},
        {100, {1, 0}},       // at N the next group is pinned
        {231, {1, 0}},
        {250, {1, 18}},
        {300, {2, 0}},
        {5000, {2, 0}},      // the last group is never pushed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scroll);
        EXPECT_EQ(pinnedHeader(offsets, c.scroll, H), c.pinned);
    }
    EXPECT_EQ(pinnedHeader({}, 10, H), (Pinned{-1, 0}));
}

TEST(ProxiesListLayout, BringIntoView) {
    constexpr double V = 400;
    struct Case {
        double scroll;
        double start;
        std::optional<double> target;
    };
    const Case cases[] = {
        {100, 100, std::nullopt},       // top edge exactly
        {100, 440, std::nullopt},       // bottom edge exactly (E = P + V)
        {300, 200, 200},                // above: E = 260 <= P
        {300, 240, 240},                // E = P: still above
        {0, 400, 400 + H - V + 24},     // below: S = P + V
        {0, 900, 900 + H - V + 24},
        {100, 470, 470 + H - V + 24},   // cut at the bottom: |E - P| = 430 >= |P + V - S| = 30
        {100, 80, 80},                  // cut at the top: |E - P| = 40 < |P + V - S| = 420
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(bringIntoView(V, c.scroll, c.start, H, 10000), c.target);
    }
    // Kept within the extents.
    EXPECT_EQ(bringIntoView(V, 0, 900, H, 500), 500.0);
    // A list that cannot scroll takes offset 0 for every group, which is always in view.
    EXPECT_EQ(scrollHeaderOffset({0, 100, 200}, 2, 0), 0);
    EXPECT_EQ(bringIntoView(V, 0, scrollHeaderOffset({0, 100, 200}, 2, 0), H, 0), std::nullopt);
    EXPECT_EQ(scrollHeaderOffset({0, 100, 200}, 2, 50), 200);
    EXPECT_EQ(scrollHeaderOffset({0, 100, 200}, -1, 50), 0);
}

TEST(ProxiesListLayout, ScrollToSelectedRow) {
    struct Case {
        qsizetype position;
        int columns;
        double offset;
    };
    const Case cases[] = {
        {0, 2, -8},
        {1, 2, -8},
        {-1, 2, -8},  // not shown: the first
        {2, 2, R},
        {5, 2, 2 * R + 8},
        {9, 3, 3 * R + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_DOUBLE_EQ(scrollToSelectedOffset(c.position, c.columns, R), c.offset);
    }
}

TEST(ProxiesListLayout, VisibleRangeHoldsOnlyIntersectingItems) {
    const std::vector<GroupShape> groups(200, GroupShape{50, true});
    const Layout layout = buildLayout(groups, 3, H, R);
    const double top = layout.headerOffsets[150] + 30;
    const Range range = visibleRange(layout.items, top, top + 800);
    ASSERT_LT(range.begin, range.end);
    EXPECT_LE(range.end - range.begin, 800 / 8 + 2);
    const Item& first = layout.items[static_cast<std::size_t>(range.begin)];
    EXPECT_TRUE(first.y <= top && first.y + first.extent > top);
    EXPECT_GE(layout.items[static_cast<std::size_t>(range.end)].y, top + 800);
    EXPECT_LT(layout.items[static_cast<std::size_t>(range.end - 1)].y, top + 800);
    EXPECT_EQ(visibleRange(layout.items, layout.total + 10, layout.total + 500), (Range{static_cast<qsizetype>(layout.items.size()), static_cast<qsizetype>(layout.items.size())}));
}

}  // namespace proxies_list_layout_test
