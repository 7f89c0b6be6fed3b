#pragma once

#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "common/async/run_on_worker.h"

// The contract of every background job: the body is a plain function of its input alone, run
// on a worker thread of the global pool over the caller's copy of the input; its result comes
// back as a copy to the awaiting caller on the event loop. An exception thrown by the body fails
// that caller with the same exception; nothing is retried. The body sees no state of the event
// loop (state cells, the core link, the localisation): paths and settings it needs travel inside
// its input.
template <typename Result, typename Input>
QCoro::Task<Result> runJob(Result (*body)(Input), std::decay_t<Input> input) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys those wrongly.
    auto work = [body, input = std::move(input)]() mutable -> Result { return body(std::move(input)); };
    auto running = runOnWorker(std::move(work));
    co_return co_await std::move(running);
}
