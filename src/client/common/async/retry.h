#pragma once

#include <chrono>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "common/clock.h"

// Raised when every attempt of retry() asked for another one.
class RetryError : public std::runtime_error {
public:
    RetryError() : std::runtime_error("retry error") {}
};

inline constexpr int DEFAULT_RETRY_ATTEMPTS = 3;
inline constexpr Micros DEFAULT_RETRY_DELAY = std::chrono::milliseconds{200};

// Runs `task` (a callable returning QCoro::Task<T>) up to `maxAttempts` times. `shouldRetry`
// sees each result: false returns it, true waits `delay` and tries again. After the last
// attempt's wait it fails with RetryError.
template <typename F, typename Check>
auto retry(Clock& clock, Check shouldRetry, F task, int maxAttempts = DEFAULT_RETRY_ATTEMPTS,
           Micros delay = DEFAULT_RETRY_DELAY) -> std::invoke_result_t<F> {
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        auto result = co_await task();
        if (!shouldRetry(result)) {
            co_return result;
        }
        co_await clock.sleepFor(delay);
    }
    throw RetryError{};
}
