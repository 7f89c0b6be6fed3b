#pragma once

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"

namespace detail {
template <typename T>
QCoro::Task<void> pipeInto(QCoro::Task<T> task, SharedResult<T> result) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.complete();
        } else {
            result.complete(co_await std::move(task));
        }
    } catch (...) {
        result.fail(std::current_exception());
    }
}

template <typename T, typename F>
void settleWith(SharedResult<T>& result, F& produce) {
    try {
        if constexpr (std::is_void_v<T>) {
            produce();
            result.complete();
        } else {
            result.complete(produce());
        }
    } catch (...) {
        result.fail(std::current_exception());
    }
}
}  // namespace detail

inline constexpr Micros DEFAULT_TIMEOUT = std::chrono::seconds{180};  // a core reply's patience

// Waits for `task` at most `limit`. Whichever comes first settles the result, once: the task's
// value or error, or the fallback's value or error when the timer fires. At that moment the
// timer is cancelled and `onComplete` runs, once. A later outcome is ignored; the task itself
// cannot be cancelled and runs to its end. When the clock is destroyed first, the wait fails
// with WaitEnded.
template <typename T, typename Fallback>
QCoro::Task<T> withTimeout(Clock& clock, QCoro::Task<T> task, Micros limit, Fallback fallback,
                           std::function<void()> onComplete = {}) {
    SharedResult<T> result;
    detail::pipeInto(std::move(task), result);
    std::unique_ptr<Timer> timer;
    std::unique_ptr<Clock::EndWatch> clockEnd;
    if (!result.isCompleted()) {
        timer = clock.createTimer();
        timer->setCallback([result, fallback = std::move(fallback)]() mutable { detail::settleWith(result, fallback); });
        timer->start(limit);
        // A clock that goes never fires the timer: the wait ends with it.
        clockEnd = clock.watchEnd([result]() mutable { result.fail(std::make_exception_ptr(WaitEnded{})); });
    }
    co_await result.ready();
    clockEnd.reset();
    timer.reset();
    if (onComplete) {
        onComplete();
    }
    co_return result.get();
}
