#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// One observable value of the state container.
//
// Contract: watchers and listeners are told after the value was replaced, and only when the new
// value differs from the previous one by the cell's equality. Default equality: records and
// scalars by ==; a NaN always differs; a list or map compares by identity (an implicitly shared
// copy is the same list, a newly built one differs), so a cell whose lists should compare
// element by element says so with ElementEquality. A cell lives in one container; unless kept,
// it is dropped when its last watcher or listener goes and built again from its seed next time.

class ProviderContainer;

namespace cells {
template <typename T>
struct IsSharedContainer : std::false_type {};
template <typename T>
struct IsSharedContainer<QList<T>> : std::true_type {};
template <typename K, typename V>
struct IsSharedContainer<QMap<K, V>> : std::true_type {};
template <typename K, typename V>
struct IsSharedContainer<QHash<K, V>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsStdContainer : std::false_type {};
template <typename T, typename A>
struct IsStdContainer<std::vector<T, A>> : std::true_type {};
template <typename K, typename V, typename C, typename A>
struct IsStdContainer<std::map<K, V, C, A>> : std::true_type {};
}  // namespace cells

// Whether `next` counts as a change from `prev` under the default equality.
struct DefaultEquality {
    template <typename T>
    static bool differs(const T& prev, const T& next) {
        if constexpr (std::is_floating_point_v<T>) {
            return std::isnan(prev) || std::isnan(next) || prev != next;
        } else if constexpr (cells::IsSharedContainer<T>::value) {
            return !prev.isSharedWith(next);
        } else if constexpr (cells::IsStdContainer<T>::value) {
            return true;
        } else {
            return !(prev == next);
        }
    }
};

// Lists and everything else by their elements' equality.
struct ElementEquality {
    template <typename T>
    static bool differs(const T& prev, const T& next) {
        if constexpr (std::is_floating_point_v<T>) {
            return DefaultEquality::differs(prev, next);
        } else {
            return !(prev == next);
        }
    }
};

// A registration that ends when the object is destroyed or reset.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            _cancel = std::exchange(other._cancel, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(_cancel, nullptr)) {
            cancel();
        }
    }
    bool active() const { return static_cast<bool>(_cancel); }

private:
    std::function<void()> _cancel;
};

// What the container knows of every cell, whatever its value type.
class CellNode : public std::enable_shared_from_this<CellNode> {
public:
    virtual ~CellNode() = default;
    CellNode(const CellNode&) = delete;
    CellNode& operator=(const CellNode&) = delete;

    const QString& debugName() const { return _name; }
    bool keptAlive() const { return _keep; }
    int observerCount() const { return _observers; }

protected:
    CellNode() = default;
    ProviderContainer& container() const { return *_container; }
    // Called once the cell has its place in the container, before its first value is built.
    virtual void attach() {}
    void addObserver() { ++_observers; }
    void removeObserver();

private:
    friend class ProviderContainer;
    ProviderContainer* _container = nullptr;
    QString _name;
    bool _keep = false;
    int _observers = 0;
};

// A cell holding a value of type T; settable cells derive from it and add their operations.
template <typename T, typename Equality = DefaultEquality>
class Cell : public CellNode {
public:
    using ValueType = T;
    using Listener = std::function<void(const T& previous, const T& next)>;

    const T& value() const { return *_value; }

    // Replaces the value; tells watchers and listeners when it differs.
    void setValue(T next) {
        if (!_value) {
            _value = std::make_unique<T>(std::move(next));
            return;
        }
        if (!Equality::differs(*_value, next)) {
            return;
        }
        T previous = std::exchange(*_value, std::move(next));
        notify(previous, *_value);
    }

    // Sets the function's result; a result of none (for optional values) keeps the value.
    template <typename F>
    void update(F function) {
        T next = function(value());
        if constexpr (cells::IsOptional<T>::value) {
            if (!next.has_value()) {
                return;
            }
        }
        setValue(std::move(next));
    }

    // Listeners receive (previous, next); the registration keeps the cell alive.
    Subscription listen(Listener listener) {
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        _listeners.push_back(entry);
        addObserver();
        std::weak_ptr<CellNode> weak = weak_from_this();
        return Subscription([weak, entry] {
            if (!entry->active) {
                return;
            }
            entry->active = false;
            if (auto self = weak.lock()) {
                auto* cell = static_cast<Cell*>(self.get());
                if (cell->_notifying == 0) {
                    std::erase(cell->_listeners, entry);
                } else {
                    cell->_erasePending = true;  // the running notification walks the list
                }
                cell->removeObserver();
            }
        });
    }

    Subscription watch(std::function<void()> watcher) {
        return listen([watcher = std::move(watcher)](const T&, const T&) { watcher(); });
    }

    // Sets the first value without telling anyone; the container seeds cells through it.
    void seed(T first) { _value = std::make_unique<T>(std::move(first)); }
    bool hasValue() const { return static_cast<bool>(_value); }

    // The cell's own first value when no override seeds it.
    virtual T build() { return T{}; }

protected:
    // In-place changes that tell nobody (the logs cell appends the client's own lines this way).
    T& mutableValue() { return *_value; }

private:
    struct Entry {
        Listener listener;
        bool active;
    };

    // Walks the list in place rather than a copy of it: listeners added meanwhile hear of the
    // next change, and removed ones stay in the list, inactive, until the outermost walk ends.
    void notify(const T& previous, const T& next) {
        auto keep = shared_from_this();  // a listener may drop the last outside reference
        struct Walk {
            Cell& cell;
            explicit Walk(Cell& c) : cell(c) { ++cell._notifying; }
            ~Walk() {
                if (--cell._notifying == 0 && std::exchange(cell._erasePending, false)) {
                    std::erase_if(cell._listeners, [](const auto& entry) { return !entry->active; });
                }
            }
        } walk(*this);
        const std::size_t count = _listeners.size();
        for (std::size_t i = 0; i < count; ++i) {
            Entry* entry = _listeners[i].get();  // the list may grow under the call: no reference into it
            if (entry->active) {
                entry->listener(previous, next);
            }
        }
    }

    std::unique_ptr<T> _value;
    std::vector<std::shared_ptr<Entry>> _listeners;
    int _notifying = 0;          // walks of the list under way
    bool _erasePending = false;  // a listener went during a walk
};
