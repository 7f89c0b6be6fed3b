#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <optional>

#include <qcoro/qcorotask.h>

// Runs the event loop until `task` ends and answers its value: the benchmarks' way to wait for a
// coroutine without a test harness.
template <typename T>
T runToEnd(QCoro::Task<T> task) {
    std::optional<T> out;
    auto collect = [](QCoro::Task<T> t, std::optional<T>* slot) -> QCoro::Task<void> { slot->emplace(co_await std::move(t)); };
    auto running = collect(std::move(task), &out);
    while (!out) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return *out;
}

inline void runToEnd(QCoro::Task<void> task) {
    bool done = false;
    auto collect = [](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
        co_await std::move(t);
        *flag = true;
    };
    auto running = collect(std::move(task), &done);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
