/*
 * Connects the staggered placement rules to Qt Quick items. Changes to the grid's settings, its
 * size, its children or their attached GridItem data all end in requestLayout(), which schedules a
 * polish. updatePolish() then collects the visible children with their cell data, lets
 * GridRules::layout compute the boxes, and applies them along with the implicit height and
 * clipping.
 */
#include "widgets/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

GridItem::GridItem(QObject* owner) : QObject(owner), _owner(owner) {}

GridItem* GridItem::qmlAttachedProperties(QObject* owner) { return new GridItem(owner); }

void GridItem::setCrossAxisCellCount(int count) {
    // An unset count differs from an explicit 1, so setting 1 the first time still signals and
    // lays out, though the getter reads 1 both times.
    if (_cell.crossAxisCellCount == count) {
        return;
    }
    _cell.crossAxisCellCount = count;
    emit countsChanged();
    relayout();
}

QVariant GridItem::mainAxisCellCount() const { return _cell.mainAxisCellCount ? QVariant(*_cell.mainAxisCellCount) : QVariant(); }

void GridItem::setMainAxisCellCount(const QVariant& count) {
    // Undefined and null both clear the count, which returns the child to its own implicit height.
    const std::optional<int> next = count.isValid() && !count.isNull() ? std::optional<int>(count.toInt()) : std::nullopt;
    if (_cell.mainAxisCellCount == next) {
        return;
    }
    _cell.mainAxisCellCount = next;
    emit countsChanged();
    relayout();
}

void GridItem::relayout() {
    // Only a direct child of a Grid has an effect; for other owners the data is stored and nothing
    // is laid out.
    if (auto* item = qobject_cast<QQuickItem*>(_owner)) {
        if (auto* grid = qobject_cast<Grid*>(item->parentItem())) {
            grid->requestLayout();
        }
    }
}

Grid::Grid(QQuickItem* parent) : QQuickItem(parent) {}

void Grid::setCrossAxisCount(int count) { setLaidOut(_crossAxisCount, count, &Grid::crossAxisCountChanged); }

void Grid::setMainAxisSpacing(double spacing) { setLaidOut(_mainAxisSpacing, spacing, &Grid::mainAxisSpacingChanged); }

void Grid::setCrossAxisSpacing(double spacing) { setLaidOut(_crossAxisSpacing, spacing, &Grid::crossAxisSpacingChanged); }

void Grid::requestLayout() {
    ++_layoutRequests;
    emit layoutRequestsChanged();
    // Qt runs updatePolish() once before the next frame however many requests came first, so the
    // counter can exceed the number of layouts.
    polish();
}

QList<QQuickItem*> Grid::laidOutChildren() const {
    QList<QQuickItem*> children;
    for (QQuickItem* child : childItems()) {
        // A Repeater is a child that only makes children.
        if (child->isVisible() && !child->inherits("QQuickRepeater")) {
            children.append(child);
        }
    }
    return children;
}

void Grid::updatePolish() {
    const QList<QQuickItem*> children = laidOutChildren();
    std::vector<GridRules::GridCell> cells;
    cells.reserve(static_cast<size_t>(children.size()));
    for (QQuickItem* child : children) {
        // Passing false avoids creating attached data for children that set none; they take the
        // default cell.
        const auto* data = qobject_cast<GridItem*>(qmlAttachedPropertiesObject<GridItem>(child, false));
        cells.push_back(data ? data->cell() : GridRules::GridCell{});
    }
    const auto placement = GridRules::layout(cells, width(), _crossAxisCount, _crossAxisSpacing, _mainAxisSpacing,
                                             [&children](int index, double cellWidth) {
                                                 QQuickItem* child = children.at(index);
                                                 // The width is set before the implicit height is
                                                 // read, because a child such as wrapped text may
                                                 // change its height with its width.
                                                 child->setWidth(cellWidth);
                                                 return child->implicitHeight();
                                             });
    for (int i = 0; i < children.size(); ++i) {
        children.at(i)->setPosition(placement.boxes[static_cast<size_t>(i)].topLeft());
        children.at(i)->setSize(placement.boxes[static_cast<size_t>(i)].size());
    }
    // Without an explicit height there is no limit. Content of 300 in a height of 200 gives an
    // implicit height of 200 and clipping; with no height set it gives 300 and none.
    const double limit = heightValid() ? height() : std::numeric_limits<double>::infinity();
    const double fitted = std::clamp(placement.contentHeight, 0.0, std::max(0.0, limit));
    setImplicitHeight(fitted);
    const bool overflow = fitted != placement.contentHeight;
    setClip(overflow);
    if (overflow != _overflow) {
        _overflow = overflow;
        emit overflowChanged();
    }
}

void Grid::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) {
        QQuickItem* child = data.item;
        // These two signals change the result without any change to the grid itself: a new natural
        // height moves the children below, and hidden children take no place.
        connect(child, &QQuickItem::implicitHeightChanged, this, &Grid::requestLayout);
        connect(child, &QQuickItem::visibleChanged, this, &Grid::requestLayout);
        requestLayout();
    } else if (change == ItemChildRemovedChange) {
        // Cuts all of the child's connections to this grid, so an item moved elsewhere no longer
        // triggers layouts here.
        disconnect(data.item, nullptr, this, nullptr);
        requestLayout();
    }
    QQuickItem::itemChange(change, data);
}

void Grid::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height counts only when set explicitly. Otherwise it follows the implicit height written by
    // updatePolish(), and reacting to that would request another layout after each one that
    // changed it.
    if (newGeometry.width() != oldGeometry.width() || (heightValid() && newGeometry.height() != oldGeometry.height())) {
        requestLayout();
    }
}
