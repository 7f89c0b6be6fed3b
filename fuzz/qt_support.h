#pragma once

#include <chrono>
#include <utility>

#include <qcoro/qcorotask.h>

#include "fuzz_support.h"
#include "support/harness.h"

// The Qt side of the fuzz targets: one application for the whole run, and running a coroutine to
// its end on its event loop with the tests' own driver.
namespace fuzz {

// Makes the one application of the process on the first call (local time UTC, as in the tests,
// so date-time texts read the same on every machine); later calls do nothing.
void ensureApplication();

// The value of `task` (true for a void task) once it has ended on the event loop; rethrows what
// it threw. A task that outlives `deadline` hangs, which is a fault of its own.
template <typename T>
auto runToEnd(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto value = runTask(std::move(task), deadline);
    FUZZ_CHECK(value.has_value(), "the task did not end");
    return std::move(*value);
}

}  // namespace fuzz
