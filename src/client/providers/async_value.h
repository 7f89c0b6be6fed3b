#pragma once

#include <QtCore/QString>

#include <optional>
#include <utility>

#include "providers/cell.h"

// The state of a stream or asynchronous cell: loading until the first value, then data, or an
// error that keeps the last value it had.
template <typename T>
struct AsyncValue {
    enum class State { loading, data, error };

    State state = State::loading;
    std::optional<T> value;
    QString error;

    static AsyncValue loading(std::optional<T> last = std::nullopt) { return {State::loading, std::move(last), {}}; }
    static AsyncValue data(T value) { return {State::data, std::move(value), {}}; }
    static AsyncValue failed(QString error, std::optional<T> last) { return {State::error, std::move(last), std::move(error)}; }

    bool isLoading() const { return state == State::loading; }
    bool hasError() const { return state == State::error; }
    bool operator==(const AsyncValue&) const = default;
};

// Async values compare their carried values by the inner equality.
template <typename Inner = DefaultEquality>
struct AsyncEquality {
    template <typename T>
    static bool differs(const AsyncValue<T>& prev, const AsyncValue<T>& next) {
        if (prev.state != next.state || prev.error != next.error || prev.value.has_value() != next.value.has_value()) {
            return true;
        }
        return prev.value.has_value() && Inner::differs(*prev.value, *next.value);
    }
};

// Only the carried values count (none when a state carries none): loading or an error that
// keeps the same value tells nobody. The settable stream cells compare this way.
template <typename Inner = DefaultEquality>
struct CarriedEquality {
    template <typename T>
    static bool differs(const AsyncValue<T>& prev, const AsyncValue<T>& next) {
        if (prev.value.has_value() != next.value.has_value()) {
            return true;
        }
        return prev.value.has_value() && Inner::differs(*prev.value, *next.value);
    }
};

// Source of a stream cell: start() begins delivering values or errors and answers the
// registration that stops it.
template <typename T>
struct StreamSource {
    std::function<Subscription(std::function<void(T)> onValue, std::function<void(QString)> onError)> start;
};

// A cell showing the latest value of a stream; the stream runs while the cell lives.
// `value()` of the settable kind (`current()`) is the data, or the last data during a reload or
// after an error, or an empty value before any.
template <typename T, typename Inner = DefaultEquality, typename Equality = AsyncEquality<Inner>>
class StreamCell : public Cell<AsyncValue<T>, Equality> {
public:
    AsyncValue<T> build() override { return AsyncValue<T>::loading(); }

    // The carried value, or T{} while none was given yet.
    T current() const { return this->value().value.value_or(T{}); }
    // Assigning the carried value makes the state data with it.
    void setCurrent(T next) { this->setValue(AsyncValue<T>::data(std::move(next))); }

protected:
    virtual StreamSource<T> source() = 0;

    void attach() override {
        std::weak_ptr<CellNode> weak = this->weak_from_this();
        _stream = source().start(
            [weak](T next) {
                if (auto self = weak.lock()) {
                    static_cast<StreamCell*>(self.get())->onStreamValue(std::move(next));
                }
            },
            [weak](QString error) {
                if (auto self = weak.lock()) {
                    auto* cell = static_cast<StreamCell*>(self.get());
                    cell->setValue(AsyncValue<T>::failed(std::move(error), cell->value().value));
                }
            });
    }

    virtual void onStreamValue(T next) { setCurrent(std::move(next)); }

private:
    Subscription _stream;
};
