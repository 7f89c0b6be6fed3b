#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"

namespace detail {
template <typename T>
struct FirstOfState {
    SharedResult<std::optional<T>> result;
    std::function<bool(const T&)> accept;
    std::size_t pending = 0;
};

template <typename T>
QCoro::Task<void> offerFirst(QCoro::Task<T> task, std::shared_ptr<FirstOfState<T>> state) {
    try {
        T value = co_await std::move(task);
        if (!state->accept || state->accept(value)) {
            state->result.complete(std::move(value));
        }
    } catch (...) {
        // A failed contender is simply not the first.
    }
    if (--state->pending == 0) {
        state->result.complete(std::nullopt);
    }
}
}  // namespace detail

// Answers the first result that `accept` takes (any result when it is empty), or none once
// every task has ended without one. Tasks that lose run to their end unobserved.
template <typename T>
QCoro::Task<std::optional<T>> firstOf(std::vector<QCoro::Task<T>> tasks, std::function<bool(const T&)> accept = {}) {
    auto state = std::make_shared<detail::FirstOfState<T>>();
    state->accept = std::move(accept);
    state->pending = tasks.size();
    if (tasks.empty()) {
        co_return std::nullopt;
    }
    auto result = state->result;
    for (auto& task : tasks) {
        detail::offerFirst(std::move(task), state);
    }
    co_return co_await result;
}
