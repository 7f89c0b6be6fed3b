#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/fake/fake_answer_delay.h"
#include "platform/recovery_observation.h"

// A native clock the test sets: each snapshot answers `reply` (none fails the call) after
// `delay`, with "monotonic_ms" taken from `monotonicMs` when set.
class FakeRecoveryObservation final : public RecoveryObservationChannel {
public:
    QCoro::Task<Json> invoke(QString method) override {
        ++calls;
        lastMethod = method;
        std::optional<Json> given = reply;
        co_await delay.wait();
        if (!given) {
            throw std::runtime_error("recovery observation channel failed");
        }
        if (monotonicMs) {
            (*given)["monotonic_ms"] = monotonicMs();
        }
        co_return *given;
    }

    std::optional<Json> reply = Json{{"scope", "0123456789abcdef0123456789abcdef"},
                                     {"epoch", 0},
                                     {"monotonic_ms", 1000},
                                     {"available", true}};
    std::function<qint64()> monotonicMs;
    FakeAnswerDelay delay;
    int calls = 0;
    QString lastMethod;
};
