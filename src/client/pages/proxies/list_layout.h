#pragma once

// The proxies list's arithmetic: every item has a known extent, so the list can jump to any
// group and place its pinned header without laying out the items in between. Pure functions
// over the measured line heights.

#include <QtCore/QtGlobal>

#include <optional>
#include <span>
#include <vector>

namespace proxies_list {

// The list's padding on every side.
inline constexpr double LIST_PADDING = 16;
// The gap under a header, between rows and after the last row.
inline constexpr double SPACER = 8;
// What is left free under a header brought in from below.
inline constexpr double BRING_INTO_VIEW_MARGIN = 24;
// How long a scroll to the selected proxy animates.
inline constexpr int SCROLL_TO_SELECTED_MS = 300;

enum class ItemKind { header, spacer, row };

// One list item: a group's header, a spacer, or a row of cards (proxies `first` up to
// `first + columns` of the group, the end cut at its proxy count).
struct Item {
    ItemKind kind = ItemKind::spacer;
    qsizetype group = 0;
    qsizetype first = 0;
    double y = 0;
    double extent = 0;
    bool operator==(const Item&) const = default;
};

// What the layout needs of a displayed group.
struct GroupShape {
    qsizetype proxyCount = 0;
    bool unfolded = false;
};

struct Layout {
    std::vector<Item> items;
    // Each displayed group's header position, from the start of the items.
    std::vector<double> headerOffsets;
    double total = 0;
};

// The height of a group header from the title-medium and body-medium line heights.
double listHeaderHeight(double titleMediumLine, double bodyMediumLine);

// Items in group order: a header and a spacer per group; an unfolded group adds its rows of
// `columns` cards, each row followed by a spacer.
Layout buildLayout(std::span<const GroupShape> groups, int columns, double headerHeight, double rowHeight);

// The first and one past the last item intersecting [top, bottom).
struct Range {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool operator==(const Range&) const = default;
};
Range visibleRange(const std::vector<Item>& items, double top, double bottom);

// The pinned header: the group whose header was last passed (-1 before the first) and how far
// the next header pushes it up.
struct Pinned {
    qsizetype index = -1;
    double push = 0;
    bool operator==(const Pinned&) const = default;
};
Pinned pinnedHeader(const std::vector<double>& headerOffsets, double scroll, double headerHeight);

// A group's header offset for scrolling: 0 when the list cannot scroll, else the displayed
// group's (`index`), or the first group's when it is not displayed (-1).
double scrollHeaderOffset(const std::vector<double>& headerOffsets, qsizetype index, double maxScroll);

// Where to jump to bring the header at `start` into a viewport of `viewport` scrolled to
// `scroll`: nothing when it is fully visible; the target is kept within [0, maxScroll].
std::optional<double> bringIntoView(double viewport, double scroll, double start, double headerHeight, double maxScroll);

// The offset, within a group's block of rows, of the row holding the proxy at `position`
// (-1 when absent counts as the first): -8 for the first row.
double scrollToSelectedOffset(qsizetype position, int columns, double rowHeight);

}  // namespace proxies_list
