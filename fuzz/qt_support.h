#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "fuzz_support.h"

// The Qt side of the fuzz targets: one application for the whole run, and running a coroutine to
// its end on its event loop.
namespace fuzz {

using namespace std::chrono_literals;

// Makes the one application of the process on the first call (local time UTC, as in the tests,
// so date-time texts read the same on every machine); later calls do nothing.
void ensureApplication();

// Runs the event loop until `done` holds; false when `deadline` passed first.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

namespace detail {
template <typename T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
}  // namespace detail

// The value of `task` (true for a void task) once it has ended on the event loop; rethrows what
// it threw. A task that outlives `deadline` hangs, which is a fault of its own.
template <typename T>
auto runToEnd(QCoro::Task<T> task, std::chrono::milliseconds deadline = 10s) {
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::collect(std::move(task), outcome);
    const bool ended = spinUntil([&] { return outcome->done; }, deadline);
    FUZZ_CHECK(ended, "the task did not end");
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return std::move(*outcome->value);
}

}  // namespace fuzz
