#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace detail {
template <typename T>
struct BatchState {
    std::vector<std::function<QCoro::Task<T>()>> tasks;
    std::vector<std::optional<T>> results;
    std::size_t next = 0;  // one loop, so the shared counter needs no lock
};

template <typename T>
QCoro::Task<void> batchWorker(std::shared_ptr<BatchState<T>> state) {
    while (state->next < state->tasks.size()) {
        const std::size_t index = state->next++;
        try {
            state->results[index] = co_await state->tasks[index]();
        } catch (...) {
            // A failed task leaves its place empty; the others still run.
        }
    }
}
}  // namespace detail

// Runs `tasks` with at most `workers` in flight (at least one), each worker taking the next
// task when its last one ends. Answers one place per task in task order: its value, or none when
// it failed. No tasks: the empty list at once.
template <typename T>
QCoro::Task<std::vector<std::optional<T>>> runBatched(std::vector<std::function<QCoro::Task<T>()>> tasks,
                                                      int workers) {
    if (tasks.empty()) {
        co_return std::vector<std::optional<T>>{};
    }
    auto state = std::make_shared<detail::BatchState<T>>();
    state->results.resize(tasks.size());
    state->tasks = std::move(tasks);
    const auto count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), 1, state->tasks.size());
    std::vector<QCoro::Task<void>> running;
    running.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        running.push_back(detail::batchWorker(state));
    }
    for (auto& worker : running) {
        co_await std::move(worker);
    }
    co_return std::move(state->results);
}
