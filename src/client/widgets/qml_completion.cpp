/*
 * Lets QML wait for a coroutine. `after` starts the task detached and returns a completion that
 * collects callbacks through `then`, and `finish` calls them once the task has ended, whether it
 * succeeded or threw.
 */
#include "widgets/qml_completion.h"

#include <QtCore/QPointer>
#include <QtQml/QQmlEngine>

#include <exception>

#include <utility>

#include "common/async/detached.h"

namespace {

QCoro::Task<void> finishAfter(QCoro::Task<void> task, QPointer<QmlCompletion> done) {
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    // The owner may have deleted the completion while the task ran. The error is rethrown only
    // after this, so waiters are released on failure too.
    if (done) {
        done->finish();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace

QmlCompletion::QmlCompletion(QObject* parent) : QObject(parent) {
    // Handed to QML by an invokable, which would otherwise let the collector take it early.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

QmlCompletion* QmlCompletion::after(QCoro::Task<void> task, QObject* owner) {
    auto* done = new QmlCompletion(owner);
    detached(finishAfter(std::move(task), done));
    return done;
}

void QmlCompletion::then(QJSValue onDone, QJSValue /*onFailed*/) {
    if (_finished) {
        if (onDone.isCallable()) {
            onDone.call();
        }
        return;
    }
    _waiters.append(std::move(onDone));
}

void QmlCompletion::finish() {
    if (_finished) {
        return;
    }
    _finished = true;
    // The flag is set and the list taken out before any callback runs, so a callback that calls
    // `then` again is served at once and cannot change the list being walked.
    for (QJSValue& waiter : std::exchange(_waiters, {})) {
        if (waiter.isCallable()) {
            waiter.call();
        }
    }
    deleteLater();
}
