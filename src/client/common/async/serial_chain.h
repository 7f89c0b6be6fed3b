#pragma once

#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"

// Runs asynchronous steps one after another in the order they were queued. A step that fails
// fails its own caller; the chain goes on with the next step.
class SerialChain {
public:
    SerialChain() { _tail.complete(); }

    // `step` is a callable returning QCoro::Task<T>; it is called when every earlier step ended.
    template <typename F>
    auto run(F step) -> std::invoke_result_t<F> {
        SharedResult<void> previous = std::exchange(_tail, SharedResult<void>{});
        return runAfter(std::move(step), std::move(previous), _tail);
    }

    // True while a queued step has not ended.
    bool isBusy() const { return !_tail.isCompleted(); }

private:
    template <typename F>
    static auto runAfter(F step, SharedResult<void> previous, SharedResult<void> done) -> std::invoke_result_t<F> {
        co_await previous.ready();
        try {
            if constexpr (std::is_void_v<typename std::invoke_result_t<F>::value_type>) {
                co_await step();
                done.complete();
            } else {
                auto value = co_await step();
                done.complete();
                co_return value;
            }
        } catch (...) {
            done.complete();
            throw;
        }
    }

    SharedResult<void> _tail;
};
