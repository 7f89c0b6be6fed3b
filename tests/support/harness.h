#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

// Test helpers that drive the Qt event loop with a deadline. Assertions belong outside
// coroutines: take the value out with runTask and assert on it.

using namespace std::chrono_literals;

// How long a test waits for something that must happen. Long enough for a case of a few seconds'
// work to finish with a share of a core, as when the suite runs four to a core beside a build;
// a passing case never waits it out.
inline constexpr std::chrono::milliseconds DEFAULT_TEST_DEADLINE = 20s;

// Runs the event loop until `predicate` holds or the real-time deadline passes; answers
// whether it held.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = DEFAULT_TEST_DEADLINE);

namespace detail {
template <typename T>
struct TaskOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> collectOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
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

// Runs the event loop until `task` ends or the deadline passes. Answers its value (true for a
// void task), or none at the deadline; rethrows what the task threw. Never hangs.
template <typename T>
auto runTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = DEFAULT_TEST_DEADLINE) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::collectOutcome(std::move(task), outcome);
    waitUntil([&] { return outcome->done; }, deadline);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return outcome->value;
}

// A request task running while the test moves the manual clock: its value or failure once done.
template <typename T>
struct RunningTask {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::shared_ptr<std::optional<Value>> result = std::make_shared<std::optional<Value>>();
    std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    bool finished() const { return *done; }
    const Value& value() const { return **result; }
};

template <typename T>
QCoro::Task<void> collectRunning(QCoro::Task<T> task, RunningTask<T> into) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            into.result->emplace(true);
        } else {
            into.result->emplace(co_await std::move(task));
        }
    } catch (...) {
        *into.error = std::current_exception();
    }
    *into.done = true;
}

// Starts `task`; it runs on as the event loop and the clock go.
template <typename T>
RunningTask<T> launchTask(QCoro::Task<T> task) {
    RunningTask<T> running;
    collectRunning(std::move(task), running);
    return running;
}
