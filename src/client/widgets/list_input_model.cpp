/*
 * Holds an editable list of texts beside the copy it started from, with a set of selected row
 * numbers. Each change goes through the begin/end calls or dataChanged that views rely on, then
 * emits itemsChanged or selectionChanged for the properties. Since selection is by row, any
 * operation that shifts rows must also adjust or clear the set. Only setItems() writes the
 * starting copy, so reset() can undo adds, edits, deletions and moves alike.
 */
#include "widgets/list_input_model.h"

#include <utility>

int ListInputModel::rowCount(const QModelIndex& parent) const {
    // A flat list: entries have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

QVariant ListInputModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    switch (role) {
    case TextRole:
    case Qt::DisplayRole:
        return _items.at(index.row());
    case SelectedRole:
        return _selected.contains(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> ListInputModel::roleNames() const { return {{TextRole, "text"}, {SelectedRole, "selected"}}; }

void ListInputModel::setItems(const QStringList& items) {
    beginResetModel();
    _items = items;
    _original = items;
    _selected.clear();
    endResetModel();
    emit itemsChanged();
    emit selectionChanged();
}

bool ListInputModel::taken(const QString& text, int row) const {
    const auto at = _items.indexOf(text);
    // The entry being edited does not clash with itself: in {a, b, c}, "b" is free for row 1 but
    // taken for row 0 or for a new entry.
    return at >= 0 && at != row;
}

bool ListInputModel::add(const QString& text) {
    if (taken(text)) {
        return false;
    }
    // Appending leaves the existing row numbers alone, so the selection stays valid.
    const int row = static_cast<int>(_items.size());
    beginInsertRows({}, row, row);
    _items.append(text);
    endInsertRows();
    emit itemsChanged();
    return true;
}

bool ListInputModel::edit(int row, const QString& text) {
    if (row < 0 || row >= _items.size() || taken(text, row)) {
        return false;
    }
    _items[row] = text;
    rowChanged(row);
    emit itemsChanged();
    return true;
}

void ListInputModel::toggleSelected(int row) {
    if (row < 0 || row >= _items.size()) {
        return;
    }
    // remove() returns false when the row was not selected, and only then is it inserted.
    if (!_selected.remove(row)) {
        _selected.insert(row);
    }
    rowChanged(row);
    emit selectionChanged();
}

void ListInputModel::selectAll() {
    for (int row = 0; row < _items.size(); ++row) {
        _selected.insert(row);
    }
    // An empty list has no first or last index to report.
    if (!_items.isEmpty()) {
        emit dataChanged(index(0), index(static_cast<int>(_items.size()) - 1), {SelectedRole});
    }
    emit selectionChanged();
}

void ListInputModel::clearSelection() {
    if (_selected.isEmpty()) {
        return;
    }
    // The set is emptied before views are told, so that a view reading SelectedRole during
    // dataChanged already gets false.
    const auto rows = std::exchange(_selected, {});
    for (int row : rows) {
        rowChanged(row);
    }
    emit selectionChanged();
}

void ListInputModel::deleteSelected() {
    if (_selected.isEmpty()) {
        return;
    }
    // Selected rows may lie scattered, so one model reset stands in for a removal per range.
    beginResetModel();
    QStringList kept;
    for (int row = 0; row < _items.size(); ++row) {
        if (!_selected.contains(row)) {
            kept.append(_items.at(row));
        }
    }
    _items = kept;
    _selected.clear();
    endResetModel();
    emit itemsChanged();
    emit selectionChanged();
}

void ListInputModel::move(int from, int to) {
    const int count = static_cast<int>(_items.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) {
        return;
    }
    // Qt's destination counts the row being moved when it goes down.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    _items.move(from, to);
    // Selected numbers follow their entries. In {a, b, c, d}, move(0, 2) gives {b, c, a, d}: a
    // selected row 0 becomes 2, rows 1 and 2 become 0 and 1, and row 3 stays. The number selected
    // is unchanged, so selectionChanged is not emitted.
    QSet<int> selected;
    for (int row : _selected) {
        int moved = row;
        if (row == from) {
            moved = to;
        } else if (from < to && row > from && row <= to) {
            moved = row - 1;
        } else if (to < from && row >= to && row < from) {
            moved = row + 1;
        }
        selected.insert(moved);
    }
    _selected = selected;
    endMoveRows();
    emit itemsChanged();
}

void ListInputModel::reset() {
    // The argument is _original itself, which setItems() then assigns to itself; it must not be
    // cleared there before it is read.
    setItems(_original);
}

bool ListInputModel::leave() {
    if (_selected.isEmpty()) {
        return true;
    }
    clearSelection();
    return false;
}

void ListInputModel::rowChanged(int row) { emit dataChanged(index(row), index(row)); }
