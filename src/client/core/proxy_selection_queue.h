#pragma once

#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"

// The serial queue of selection commits and global-group synchronisations: each task starts
// once every task queued before it has ended, whatever their outcome. No task is dropped,
// skipped or run twice; a task that never ends holds up every later one. Tasks take their
// guards when they are queued, so one that waited through a core replacement or a profile
// switch finds its guard false and does nothing.
class ProxySelectionQueue {
public:
    // `task` is a callable returning QCoro::Task<T>; the caller gets the task's own value or
    // failure.
    template <typename F>
    auto run(F task) -> std::invoke_result_t<F> {
        return _chain.run(std::move(task));
    }

    bool isBusy() const { return _chain.isBusy(); }

private:
    SerialChain _chain;
};
