#pragma once

#include <functional>
#include <memory>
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

    // Lowers `inFlight` and raises the epoch when the step has ended, however it ended: locals
    // of a coroutine are gone before its caller resumes.
    struct Settle {
        State& state;
        ~Settle() {
            --state.inFlight;
            ++state.epoch;
        }
    };

    template <typename F>
    static auto runReplacement(F step, std::shared_ptr<State> state) -> std::invoke_result_t<F> {
        ++state->epoch;
        ++state->inFlight;
        const Settle settle{*state};
        co_return co_await step();
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};
