#pragma once

#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"

// Joins concurrent calls of one operation: while a run is in flight, further calls wait for it
// and get its result instead of starting the work again.
template <typename T>
class SingleFlight {
    using Slot = std::optional<SharedResult<T>>;

public:
    bool isRunning() const { return _slot->has_value(); }

    // `work` is called only when nothing is in flight.
    template <typename F>
    QCoro::Task<T> run(F work) {
        if (_slot->has_value()) {
            auto joined = **_slot;
            co_return co_await joined;
        }
        SharedResult<T> result;
        _slot->emplace(result);
        settle(work(), _slot, result);
        co_return co_await result;
    }

private:
    static QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Slot> slot, SharedResult<T> result) {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Free the slot before waking the joiners, so one of them may start the next run.
        slot->reset();
        if (error) {
            result.fail(error);
        } else if constexpr (std::is_void_v<T>) {
            result.complete();
        } else {
            result.complete(std::move(*value));
        }
    }

    std::shared_ptr<Slot> _slot = std::make_shared<Slot>();
};
