#pragma once

#include <QtCore/QList>

#include <memory>

// A list with an upper bound that drops its oldest elements: log entries, request records and
// traffic samples. Copies made with copyWith() share the elements, so a state holder can publish
// a new object after each change while the elements are kept once.
template <typename T>
class FixedList {
public:
    // Takes `list` itself (not a copy; a new empty list when none) and cuts it to the bound.
    // A bound of 0 keeps everything.
    explicit FixedList(qsizetype maxLength, std::shared_ptr<QList<T>> list = nullptr)
        : _maxLength(maxLength), _list(list ? std::move(list) : std::make_shared<QList<T>>()) {
        cut();
    }

    // Appends, then drops the oldest elements beyond the bound.
    void add(T element) {
        _list->append(std::move(element));
        cut();
    }

    void clear() { _list->clear(); }

    // Oldest first.
    const T& operator[](qsizetype index) const { return _list->at(index); }

    // A snapshot, oldest first; later changes do not reach it.
    QList<T> list() const { return *_list; }

    // A new FixedList with the same bound over the same elements.
    FixedList copyWith() const { return FixedList(_maxLength, _list); }

    qsizetype maxLength() const { return _maxLength; }
    qsizetype size() const { return _list->size(); }
    bool isEmpty() const { return _list->isEmpty(); }

private:
    void cut() {
        if (_maxLength > 0 && _list->size() > _maxLength) {
            _list->remove(0, _list->size() - _maxLength);
        }
    }

    qsizetype _maxLength;
    std::shared_ptr<QList<T>> _list;
};
