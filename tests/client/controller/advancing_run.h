#pragma once

#include <QtCore/QCoreApplication>

#include <memory>
#include <optional>

#include "common/clock.h"
#include "support/harness.h"

// Runs `task` while the manual clock moves `step` per turn of the event loop (at most 1000
// turns): its value, or none when it did not end.
template <typename T>
std::optional<T> runAdvancing(ManualClock& clock, QCoro::Task<T> task, Micros step) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::collectOutcome(std::move(task), outcome);
    for (int i = 0; i < 1000 && !outcome->done; ++i) {
        QCoreApplication::processEvents();
        clock.advance(step);
    }
    return outcome->value;
}
