#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

// The staggered grid's placement: children on a fixed number of columns, each spanning some
// columns and either some square cells downwards or its own height, packed into the highest
// free place.
namespace GridRules {

// Two column bottoms closer than this count as level: just over one unit, so that rounding in
// the children's heights does not push a child into a column further right.
inline constexpr double PLACEMENT_TOLERANCE = 1.0000000001;

// Where a child goes: its first column and the offset of its top.
struct GridOrigin {
    int column = 0;
    double offset = 0;
    bool operator==(const GridOrigin&) const = default;
};

// The lowest offset at which `span` adjacent columns are free (each column's bottom is at most
// that offset, within the tolerance), and among level offsets the leftmost run. `span` is at
// most the number of columns.
GridOrigin placementOrigin(const std::vector<double>& bottoms, int span);

// One child's layout data; no cross-axis count counts as 1.
struct GridCell {
    std::optional<int> crossAxisCellCount;
    std::optional<int> mainAxisCellCount;
};

struct GridPlacement {
    // Each child's box, in the children's order.
    std::vector<QRectF> boxes;
    // The largest column bottom less one main-axis gap; -gap without children.
    double contentHeight = 0;
};

// Lays the cells out on `width` in `columns` columns with the given gaps. A cell without a
// main-axis count takes the height `naturalHeight` answers for its index and width.
GridPlacement layout(const std::vector<GridCell>& cells, double width, int columns, double crossAxisSpacing,
                     double mainAxisSpacing, const std::function<double(int index, double width)>& naturalHeight);

// How the layout data prints: "crossAxisCellCount=1; mainAxisCellCount=2;" ("null" for none).
QString describe(const GridCell& cell);

}  // namespace GridRules
