#include "pages/proxies/list_layout.h"

#include <algorithm>
#include <cmath>

#include "common/collection_ext.h"

namespace proxies_list {

double listHeaderHeight(double titleMediumLine, double bodyMediumLine) {
    return titleMediumLine + 20 + 4 + bodyMediumLine + 2;
}

Layout buildLayout(std::span<const GroupShape> groups, int columns, double headerHeight, double rowHeight) {
    Layout layout;
    const qsizetype perRow = std::max(columns, 1);
    layout.headerOffsets.reserve(groups.size());
    qsizetype count = 0;
    for (const GroupShape& g : groups) {
        count += 2 + (g.unfolded ? 2 * ((g.proxyCount + perRow - 1) / perRow) : 0);
    }
    layout.items.reserve(static_cast<std::size_t>(count));
    double y = 0;
    const auto add = [&](ItemKind kind, qsizetype group, qsizetype first, double extent) {
        layout.items.push_back({kind, group, first, y, extent});
        y += extent;
    };
    for (qsizetype group = 0; group < static_cast<qsizetype>(groups.size()); ++group) {
        const GroupShape& g = groups[static_cast<std::size_t>(group)];
        layout.headerOffsets.push_back(y);
        add(ItemKind::header, group, 0, headerHeight);
        add(ItemKind::spacer, group, 0, SPACER);
        if (!g.unfolded) {
            continue;
        }
        for (qsizetype first = 0; first < g.proxyCount; first += perRow) {
            add(ItemKind::row, group, first, rowHeight);
            add(ItemKind::spacer, group, first, SPACER);
        }
    }
    layout.total = y;
    return layout;
}

Range visibleRange(const std::vector<Item>& items, double top, double bottom) {
    // The first item ending past the top, then the first starting at or past the bottom.
    const auto begin = std::partition_point(items.begin(), items.end(), [top](const Item& i) { return i.y + i.extent <= top; });
    const auto end = std::partition_point(begin, items.end(), [bottom](const Item& i) { return i.y < bottom; });
    return {begin - items.begin(), end - items.begin()};
}

Pinned pinnedHeader(const std::vector<double>& headerOffsets, double scroll, double headerHeight) {
    const qsizetype index = DoubleListExt::findInterval(headerOffsets, scroll);
    if (index < 0 || index + 1 >= static_cast<qsizetype>(headerOffsets.size())) {
        return {index, 0};
    }
    const double next = headerOffsets[static_cast<std::size_t>(index + 1)];
    const double pushStart = next - headerHeight - SPACER;
    const double push = scroll > pushStart && scroll < next ? scroll - pushStart : 0;
    return {index, std::max(push, 0.0)};
}

double scrollHeaderOffset(const std::vector<double>& headerOffsets, qsizetype index, double maxScroll) {
    if (maxScroll <= 0 || headerOffsets.empty()) {
        return 0;
    }
    return headerOffsets[static_cast<std::size_t>(std::max<qsizetype>(index, 0))];
}

std::optional<double> bringIntoView(double viewport, double scroll, double start, double headerHeight, double maxScroll) {
    const double end = start + headerHeight;
    if (scroll <= start && end <= scroll + viewport) {
        return std::nullopt;
    }
    double target = 0;
    if (end <= scroll) {
        target = start;
    } else if (start >= scroll + viewport) {
        target = end - viewport + BRING_INTO_VIEW_MARGIN;
    } else {
        target = std::abs(end - scroll) >= std::abs(scroll + viewport - start) ? end - viewport + BRING_INTO_VIEW_MARGIN : start;
    }
    return std::clamp(target, 0.0, std::max(maxScroll, 0.0));
}

double scrollToSelectedOffset(qsizetype position, int columns, double rowHeight) {
    const qsizetype row = std::max<qsizetype>(position, 0) / std::max(columns, 1);
    return static_cast<double>(row) * rowHeight + static_cast<double>(row - 1) * SPACER;
}

}  // namespace proxies_list
