#pragma once

#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickItem>

#include <optional>

#include "widgets/grid_rules.h"

class Grid;

// The layout data a Grid child sets, as the attached `GridItem`: the columns it spans
// (crossAxisCellCount, 1 when unset, at most the grid's columns) and the square cells it spans
// downwards (mainAxisCellCount; unset: the child's own implicit height).
class GridItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(int crossAxisCellCount READ crossAxisCellCount WRITE setCrossAxisCellCount NOTIFY countsChanged)
    Q_PROPERTY(QVariant mainAxisCellCount READ mainAxisCellCount WRITE setMainAxisCellCount NOTIFY countsChanged)
    // The layout data as it prints ("crossAxisCellCount=1; mainAxisCellCount=2;").
    Q_PROPERTY(QString description READ description NOTIFY countsChanged)
    QML_ATTACHED(GridItem)

public:
    explicit GridItem(QObject* owner);
    static GridItem* qmlAttachedProperties(QObject* owner);

    int crossAxisCellCount() const { return _cell.crossAxisCellCount.value_or(1); }
    void setCrossAxisCellCount(int count);
    QVariant mainAxisCellCount() const;
    void setMainAxisCellCount(const QVariant& count);
    QString description() const { return GridRules::describe(_cell); }
    const GridRules::GridCell& cell() const { return _cell; }

signals:
    void countsChanged();

private:
    // Asks the owner's grid, when its parent is one, for a new layout.
    void relayout();

    QObject* _owner;
    GridRules::GridCell _cell;
};

// A staggered grid: places its children on `crossAxisCount` columns of its width with the
// gaps given (GridRules::layout), in updatePolish(). Its implicit height is the laid-out
// height; with an explicit height that is smaller, the children are clipped (`overflow`).
class Grid : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(int crossAxisCount READ crossAxisCount WRITE setCrossAxisCount NOTIFY crossAxisCountChanged)
    Q_PROPERTY(double mainAxisSpacing READ mainAxisSpacing WRITE setMainAxisSpacing NOTIFY mainAxisSpacingChanged)
    Q_PROPERTY(double crossAxisSpacing READ crossAxisSpacing WRITE setCrossAxisSpacing NOTIFY crossAxisSpacingChanged)
    Q_PROPERTY(bool overflow READ overflow NOTIFY overflowChanged)
    // How many times a new layout was asked for, so that a test can tell a needless one.
    Q_PROPERTY(int layoutRequests READ layoutRequests NOTIFY layoutRequestsChanged)

public:
    explicit Grid(QQuickItem* parent = nullptr);

    int crossAxisCount() const { return _crossAxisCount; }
    void setCrossAxisCount(int count);
    double mainAxisSpacing() const { return _mainAxisSpacing; }
    void setMainAxisSpacing(double spacing);
    double crossAxisSpacing() const { return _crossAxisSpacing; }
    void setCrossAxisSpacing(double spacing);
    bool overflow() const { return _overflow; }
    int layoutRequests() const { return _layoutRequests; }

    void requestLayout();

signals:
    void crossAxisCountChanged();
    void mainAxisSpacingChanged();
    void crossAxisSpacingChanged();
    void overflowChanged();
    void layoutRequestsChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QList<QQuickItem*> laidOutChildren() const;
    // Sets `field`, tells `changed` and lays out again, when the value differs.
    template <typename T>
    void setLaidOut(T& field, T value, void (Grid::*changed)()) {
        if (field == value) {
            return;
        }
        field = value;
        emit(this->*changed)();
        requestLayout();
    }

    int _crossAxisCount = 2;
    double _mainAxisSpacing = 0;
    double _crossAxisSpacing = 0;
    bool _overflow = false;
    int _layoutRequests = 0;
};
