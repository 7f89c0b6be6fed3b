#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

// Runs `work` on the global thread pool and resumes the awaiting coroutine on its own thread
// with the result. `work` is moved to the worker, so it must own copies of its inputs and touch
// no shared state. An exception thrown by `work` reaches the awaiter with its own type.
// Inside a coroutine, name the work before awaiting (`auto work = [copy] {...};
// co_await runOnWorker(std::move(work));`): GCC 12 mishandles a capturing lambda that is a
// temporary inside a co_await expression.
template <typename F>
auto runOnWorker(F work) -> QCoro::Task<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    // QFuture keeps only QException types intact: carry any failure back by hand.
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Outcome = std::variant<std::monostate, Value, std::exception_ptr>;
    auto future = QtConcurrent::run([work = std::move(work)]() mutable -> Outcome {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                return Outcome{std::in_place_index<1>};
            } else {
                return Outcome{std::in_place_index<1>, work()};
            }
        } catch (...) {
            return Outcome{std::current_exception()};
        }
    });
    // Wait for the end only, then take the result out: reading it through QCoro copies it, a cost
    // the loop would pay for every large result.
    QFuture<void> finished(future);
    co_await finished;
    Outcome outcome = future.takeResult();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        std::rethrow_exception(*error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::get<1>(std::move(outcome));
    }
}
