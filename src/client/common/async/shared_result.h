#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// A result that is set once and awaited by any number of coroutines; each gets a copy.
// Copies of a SharedResult share one state. Waiters resume inline, in the order they came,
// inside the call that completes it. Nothing resumes a waiter whose result is never set.
template <typename T>
class SharedResult {
    struct Done {};
    using Value = std::conditional_t<std::is_void_v<T>, Done, T>;
    struct Pending {};
    struct State {
        std::variant<Pending, Value, std::exception_ptr> outcome;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    SharedResult() = default;

    bool isCompleted() const { return !std::holds_alternative<Pending>(_state->outcome); }
    // Whether both are copies of one result.
    bool operator==(const SharedResult& other) const { return _state == other._state; }

    // Sets the value; false (and nothing happens) when already completed.
    template <typename... Args>
    bool complete(Args&&... args) {
        if (isCompleted()) {
            return false;
        }
        _state->outcome.template emplace<Value>(std::forward<Args>(args)...);
        resumeWaiters();
        return true;
    }

    // Sets a failure that every awaiter rethrows; false when already completed.
    bool fail(std::exception_ptr error) {
        if (isCompleted()) {
            return false;
        }
        _state->outcome = std::move(error);
        resumeWaiters();
        return true;
    }

    // Releases the waiters with "no value" unless the result is already completed.
    bool safeComplete()
        requires(std::is_void_v<T> || requires { typename T::value_type; T{std::nullopt}; })
    {
        if constexpr (std::is_void_v<T>) {
            return complete();
        } else {
            return complete(std::nullopt);
        }
    }

    // The stored value (rethrows a stored failure). Only once completed.
    T get() const {
        assert(isCompleted());
        if (auto* error = std::get_if<std::exception_ptr>(&_state->outcome)) {
            std::rethrow_exception(*error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::get<Value>(_state->outcome);
        }
    }

    // Awaits completion without taking the value or rethrowing.
    auto ready() const { return Awaiter<false>{_state}; }
    // Awaits completion and yields get().
    auto operator co_await() const { return Awaiter<true>{_state}; }

private:
    template <bool TakeValue>
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return !std::holds_alternative<Pending>(state->outcome); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        auto await_resume() const {
            if constexpr (TakeValue) {
                return SharedResult{state}.get();
            }
        }
    };

    explicit SharedResult(std::shared_ptr<State> state) : _state(std::move(state)) {}

    void resumeWaiters() {
        auto keep = _state;  // a waiter may drop every other handle to this state
        auto waiters = std::exchange(keep->waiters, {});
        for (auto waiter : waiters) {
            waiter.resume();
        }
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};
