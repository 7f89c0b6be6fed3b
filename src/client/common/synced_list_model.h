#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

// A list model of value rows that follows a new list with the edits a view can keep its place
// through: the oldest rows dropped and the newest appended when the new list continues the old
// one; with a row key, rows removed, inserted and changed where they stand; a full removal and
// insertion only for a reordering. Never a reset, so a view's scroll position survives.
template <typename Row>
class SyncedListModel : public QAbstractListModel {
public:
    // The identity of a row across lists (a connection's id); none: rows are only shifted.
    using RowKey = std::function<QString(const Row&)>;

    explicit SyncedListModel(RowKey key = {}, QObject* parent = nullptr) : QAbstractListModel(parent), _key(std::move(key)) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(_rows.size()); }
    const std::vector<Row>& rows() const { return _rows; }

    // Makes the rows `next`; no signal when nothing changed.
    void setRows(std::vector<Row> next) {
        if (next == _rows) {
            return;
        }
        if (shift(next) || (_key && editInPlace(next))) {
            return;
        }
        replaceAll(std::move(next));
    }

protected:
    const Row& rowAt(const QModelIndex& index) const { return _rows[static_cast<std::size_t>(index.row())]; }

private:
    // `next` is the old list without its first k rows, followed by new ones.
    bool shift(const std::vector<Row>& next) {
        const std::size_t old = _rows.size();
        std::size_t drop = old;
        for (std::size_t k = 0; k < old; ++k) {
            const std::size_t kept = old - k;
            if (kept <= next.size() && std::equal(_rows.begin() + static_cast<std::ptrdiff_t>(k), _rows.end(), next.begin())) {
                drop = k;
                break;
            }
        }
        if (drop == old && old != 0) {
            return false;
        }
        if (drop > 0) {
            beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
            _rows.erase(_rows.begin(), _rows.begin() + static_cast<std::ptrdiff_t>(drop));
            endRemoveRows();
        }
        if (next.size() > _rows.size()) {
            beginInsertRows({}, static_cast<int>(_rows.size()), static_cast<int>(next.size()) - 1);
            _rows.insert(_rows.end(), next.begin() + static_cast<std::ptrdiff_t>(_rows.size()), next.end());
            endInsertRows();
        }
        return true;
    }

    // Rows gone from `next` are removed, new ones inserted where they stand and changed ones
    // updated, when the rows both lists hold keep their order and keys are unique.
    bool editInPlace(const std::vector<Row>& next) {
        QHash<QString, int> wanted;
        for (const Row& row : next) {
            if (wanted.contains(_key(row))) {
                return false;
            }
            wanted.insert(_key(row), 0);
        }
        QHash<QString, int> present;
        for (const Row& row : _rows) {
            if (present.contains(_key(row))) {
                return false;
            }
            present.insert(_key(row), 0);
        }
        std::vector<QString> keptOrder;
        for (const Row& row : _rows) {
            if (wanted.contains(_key(row))) {
                keptOrder.push_back(_key(row));
            }
        }
        std::size_t at = 0;
        for (const Row& row : next) {
            if (present.contains(_key(row)) && (at >= keptOrder.size() || keptOrder[at++] != _key(row))) {
                return false;
            }
        }
        for (int i = static_cast<int>(_rows.size()) - 1; i >= 0;) {
            if (wanted.contains(_key(_rows[static_cast<std::size_t>(i)]))) {
                --i;
                continue;
            }
            int first = i;
            while (first > 0 && !wanted.contains(_key(_rows[static_cast<std::size_t>(first) - 1]))) {
                --first;
            }
            beginRemoveRows({}, first, i);
            _rows.erase(_rows.begin() + first, _rows.begin() + i + 1);
            endRemoveRows();
            i = first - 1;
        }
        for (std::size_t i = 0; i < next.size(); ++i) {
            const int row = static_cast<int>(i);
            if (i < _rows.size() && _key(_rows[i]) == _key(next[i])) {
                if (!(_rows[i] == next[i])) {
                    _rows[i] = next[i];
                    emit dataChanged(index(row), index(row));
                }
                continue;
            }
            beginInsertRows({}, row, row);
            _rows.insert(_rows.begin() + row, next[i]);
            endInsertRows();
        }
        return true;
    }

    void replaceAll(std::vector<Row> next) {
        if (!_rows.empty()) {
            beginRemoveRows({}, 0, static_cast<int>(_rows.size()) - 1);
            _rows.clear();
            endRemoveRows();
        }
        if (!next.empty()) {
            beginInsertRows({}, 0, static_cast<int>(next.size()) - 1);
            _rows = std::move(next);
            endInsertRows();
        }
    }

    RowKey _key;
    std::vector<Row> _rows;
};
