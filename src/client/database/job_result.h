#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

// The outcome of one worker job, handed over on the event loop to the one coroutine that awaits
// it. The value is moved to the waiter, never copied: query results can be large. Copies of a
// JobResult share one state; it is completed once and awaited once.
template <typename T>
class JobResult {
    struct Done {};
    using Value = std::conditional_t<std::is_void_v<T>, Done, T>;
    struct State {
        std::variant<std::monostate, Value, std::exception_ptr> outcome;
        std::coroutine_handle<> waiter;
    };

public:
    template <typename... Args>
    void complete(Args&&... args) {
        _state->outcome.template emplace<1>(std::forward<Args>(args)...);
        resumeWaiter();
    }
    void fail(std::exception_ptr error) {
        _state->outcome.template emplace<2>(std::move(error));
        resumeWaiter();
    }

    bool await_ready() const noexcept { return _state->outcome.index() != 0; }
    void await_suspend(std::coroutine_handle<> waiter) { _state->waiter = waiter; }
    T await_resume() {
        if (auto* error = std::get_if<2>(&_state->outcome)) {
            std::rethrow_exception(*error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(std::get<1>(_state->outcome));
        }
    }

private:
    void resumeWaiter() {
        auto keep = _state;  // the waiter may drop every other handle to this state
        if (auto waiter = std::exchange(keep->waiter, {})) {
            waiter.resume();
        }
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};
