#pragma once

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

// Fire-and-forget for coroutines. QCoro drops the exception of a task nobody awaits; detached()
// sends it to the installed handler instead (by default a line on stderr; the crash reporter
// installs its own).
using DetachedExceptionHandler = std::function<void(std::exception_ptr)>;

// Installs the handler of exceptions that escape detached tasks; an empty one restores stderr.
// Answers the handler it replaces (the stderr printer when none was installed), for a new
// handler to call on.
DetachedExceptionHandler setDetachedExceptionHandler(DetachedExceptionHandler handler);
void reportDetachedException(std::exception_ptr error);

namespace detail {
template <typename T>
QCoro::Task<void> guardDetached(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportDetachedException(std::current_exception());
    }
}
}  // namespace detail

// Lets `task` run to its end without an owner; an exception it raises reaches the handler.
template <typename T>
void detached(QCoro::Task<T> task) {
    detail::guardDetached(std::move(task));
}
