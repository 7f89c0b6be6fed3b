/*
 * Computes the staggered placement as plain numbers, without touching items. layout() keeps one
 * running bottom per column, asks placementOrigin() for the highest place where each cell fits,
 * and then lowers the columns it covers. Cells are placed in order, so each depends on those
 * before it.
 */
#include "widgets/grid_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace GridRules {

namespace {

bool gridLevel(double a, double b) { return std::abs(a - b) < PLACEMENT_TOLERANCE; }

QString gridCountText(const std::optional<int>& count) { return count ? QString::number(*count) : QStringLiteral("null"); }

}  // namespace

// Tries each column's bottom as the top offset and looks for enough adjacent columns that are free
// there. Bottoms {100, 50, 50} with span 2: offset 100 fits at column 0, then 50 fits at column 1
// and wins, giving {1, 50}.
GridOrigin placementOrigin(const std::vector<double>& bottoms, int span) {
    const int columns = static_cast<int>(bottoms.size());
    GridOrigin best{0, std::numeric_limits<double>::infinity()};
    for (int i = 0; i < columns; ++i) {
        const double v = bottoms[static_cast<size_t>(i)];
        // An offset level with the best is skipped, so the earlier find stands: {100.5, 100} with
        // span 1 stays at column 0.
        if (v > best.offset || gridLevel(v, best.offset)) {
            continue;
        }
        int runStart = 0;
        int runLength = 0;
        for (int j = 0; j < columns && runLength < span; ++j) {
            // Too few columns remain from runStart for the span.
            if (columns - runStart < span) {
                break;
            }
            const double bottom = bottoms[static_cast<size_t>(j)];
            if (bottom < v || gridLevel(bottom, v)) {
                ++runLength;
            } else {
                runStart = j + 1;
                runLength = 0;
            }
        }
        if (runLength == span) {
            best = {runStart, v};
        }
    }
    return best;
}

GridPlacement layout(const std::vector<GridCell>& cells, double width, int columns, double crossAxisSpacing,
                     double mainAxisSpacing, const std::function<double(int index, double width)>& naturalHeight) {
    GridPlacement placement;
    if (columns <= 0) {
        // One empty box per cell keeps the boxes matched to the caller's indexes.
        placement.boxes.assign(cells.size(), QRectF());
        placement.contentHeight = -mainAxisSpacing;
        return placement;
    }
    // A stride is one column plus its gap. Width 320, gap 10 and 3 columns give 110, so one column
    // is 100 wide and two are 210, the inner gap included.
    const double stride = (width + crossAxisSpacing) / columns;
    std::vector<double> bottoms(static_cast<size_t>(columns), 0.0);
    for (size_t index = 0; index < cells.size(); ++index) {
        const GridCell& cell = cells[index];
        // Counts below 1 become 1 and larger ones the column count, so placementOrigin() can find
        // a run.
        const int span = std::clamp(cell.crossAxisCellCount.value_or(1), 1, columns);
        const double cellWidth = span * stride - crossAxisSpacing;
        const double height = cell.mainAxisCellCount ? *cell.mainAxisCellCount * stride - mainAxisSpacing
                                                     : naturalHeight(static_cast<int>(index), cellWidth);
        const GridOrigin origin = placementOrigin(bottoms, span);
        placement.boxes.emplace_back(origin.column * stride, origin.offset, cellWidth, height);
        for (int c = origin.column; c < origin.column + span; ++c) {
            // All covered columns get the same bottom, so space left above a wide cell is not
            // filled later.
            bottoms[static_cast<size_t>(c)] = origin.offset + height + mainAxisSpacing;
        }
    }
    // Each used column's bottom includes a trailing gap, removed here: {110, 220} with gap 10
    // gives 210.
    placement.contentHeight = *std::max_element(bottoms.begin(), bottoms.end()) - mainAxisSpacing;
    return placement;
}

QString describe(const GridCell& cell) {
    return QStringLiteral("crossAxisCellCount=%1; mainAxisCellCount=%2;")
        .arg(gridCountText(cell.crossAxisCellCount), gridCountText(cell.mainAxisCellCount));
}

}  // namespace GridRules
