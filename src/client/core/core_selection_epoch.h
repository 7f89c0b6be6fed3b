#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

// The epoch of core replacement. Every step that replaces the core's state (initialise, set up
// the configuration, shut down) runs through replace(), which raises the epoch when it starts
// and again when it ends. A selection step takes a guard with capture() when it is queued and
// asks it before each of its core requests: the guard holds only while no replacement has
// started since it was taken and none was running when it was taken. Once false it stays false.
// No locks: everything runs on the event loop.
class CoreSelectionEpoch {
public:
    using Guard = std::function<bool()>;

    // Runs `step` (a callable returning QCoro::Task<T>) as one replacement. Whether the step
    // succeeds or fails, `inFlight` is lowered and the epoch raised before its caller resumes;
    // its value or failure reaches the caller unchanged.
    template <typename F>
    auto replace(F step) -> std::invoke_result_t<F> {
        return runReplacement(std::move(step), _state);
    }

    // A guard of the current epoch.
    Guard capture() const;

    int epoch() const { return _state->epoch; }
    int inFlight() const { return _state->inFlight; }

private:
    struct State {
        int epoch = 0;
        int inFlight = 0;
    };

    template <typename F>
    static auto runReplacement(F step, std::shared_ptr<State> state) -> std::invoke_result_t<F> {
        ++state->epoch;
        ++state->inFlight;
        std::exception_ptr failure;
        if constexpr (std::is_void_v<typename std::invoke_result_t<F>::value_type>) {
            try {
                co_await step();
            } catch (...) {
                failure = std::current_exception();
            }
            --state->inFlight;
            ++state->epoch;
            if (failure) {
                std::rethrow_exception(failure);
            }
        } else {
            std::optional<typename std::invoke_result_t<F>::value_type> value;
            try {
                value.emplace(co_await step());
            } catch (...) {
                failure = std::current_exception();
            }
            --state->inFlight;
            ++state->epoch;
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return std::move(*value);
        }
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};
