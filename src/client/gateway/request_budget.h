#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/gw_failure.h"

class GatewayRequestBudget;

// The asynchronous context of a gateway operation: the request budget in force, none outside
// any run. Coroutines have no context values of their own and a thread-local would not follow
// a chain across its suspensions, so every gateway operation takes a GwContext by value as its
// last parameter and hands it to the steps it calls.
class GwContext {
public:
    GwContext() = default;

    // The budget in force; the budgets it runs inside are its parents.
    const std::shared_ptr<GatewayRequestBudget>& budget() const { return _budget; }
    // Raises GatewayRequestBudgetExceeded when the budget in force has ended; nothing outside any run.
    void ensureActive() const;
    // Registers a resource with the budget in force (GatewayRequestBudget::own); outside any run
    // nothing is registered and the release does nothing.
    std::function<void()> own(std::function<void()> close) const;

private:
    friend class GatewayRequestBudget;
    explicit GwContext(std::shared_ptr<GatewayRequestBudget> budget) : _budget(std::move(budget)) {}

    std::shared_ptr<GatewayRequestBudget> _budget;
};

namespace budget_detail {
template <typename>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};
template <typename Body>
using BodyValue = typename TaskValue<std::invoke_result_t<Body&, GwContext>>::type;
}  // namespace budget_detail

// One fixed time for a logical gateway request, however many endpoints, lookups and sockets it
// touches. Whoever starts the request runs it inside a budget; every socket, HTTP reply or timer
// a step opens is registered with it and closed the moment the budget ends. Budgets nest: a run
// inside a run is bound by the outer budget too.
//
// Budgets are shared objects (std::make_shared); one budget serves one run. It is open from
// construction until its run returns or its time runs out, then closed for good. All on the
// event loop; the expiry timer and the body race for a one-shot result.
class GatewayRequestBudget : public std::enable_shared_from_this<GatewayRequestBudget> {
public:
    // Closes a resource: aborts a socket or reply, stops a timer; never deletes what a suspended
    // coroutine may still await.
    using Close = std::function<void()>;
    // Unregisters a resource its owner closed itself.
    using Release = std::function<void()>;

    // Starts the stopwatch on the clock's monotonic reading. A limit of zero or below fails with
    // std::invalid_argument naming "limit".
    GatewayRequestBudget(Clock& clock, Millis limit);
    GatewayRequestBudget(const GatewayRequestBudget&) = delete;
    GatewayRequestBudget& operator=(const GatewayRequestBudget&) = delete;

    Millis limit() const { return _limit; }
    // Milliseconds on the stopwatch.
    qint64 elapsedMs() const;
    bool isClosed() const { return _closed; }
    // Raises GatewayRequestBudgetExceeded (with this budget's elapsed time) when a budget this one
    // runs inside has ended (outermost first), or this one is closed or has reached its limit. A
    // closed budget answers without reading the clock, which may be gone.
    void ensureActive() const;
    // Registers a resource to close when the budget ends; raises as ensureActive when it has
    // already ended (the caller then closes the resource itself).
    Release own(Close close);

    // Runs body(the context holding this budget) inside `budget`, nested in the budget of
    // `context`, and returns its value or raises its failure. Fails before body is called when
    // the outer budget or the clock has ended; the clock's end ends the budget. When the limit is reached first (or the outer budget ends),
    // fails at once with GatewayRequestBudgetExceeded and closes every registered resource;
    // body's later outcome is dropped. A value that arrives after the limit fails the same way.
    // When run returns, resources still registered are closed.
    template <typename Body>
    static auto run(std::shared_ptr<GatewayRequestBudget> budget, GwContext context, Body body)
        -> QCoro::Task<budget_detail::BodyValue<Body>>;

private:
    // Closes for good: every registered close callback runs once, in registration order; one
    // that fails does not stop the others.
    void close();
    void release(quint64 id);
    Micros elapsed() const;

    template <typename T>
    static Close expiryAction(const std::shared_ptr<GatewayRequestBudget>& budget, SharedResult<T> completer);
    template <typename T, typename Body>
    static QCoro::Task<void> settle(Body body, GwContext inner, std::weak_ptr<GatewayRequestBudget> budget,
                                    SharedResult<T> completer);

    Clock& _clock;
    Millis _limit;
    MonoTime _start;
    std::vector<std::pair<quint64, Close>> _owned;
    quint64 _nextId = 0;
    bool _closed = false;
    qint64 _closedAtMs = 0;  // the stopwatch when the budget closed
    std::shared_ptr<GatewayRequestBudget> _parent;
};

template <typename T>
GatewayRequestBudget::Close GatewayRequestBudget::expiryAction(const std::shared_ptr<GatewayRequestBudget>& budget,
                                                               SharedResult<T> completer) {
    return [weak = std::weak_ptr<GatewayRequestBudget>(budget), completer]() mutable {
        const auto self = weak.lock();
        if (!self || self->_closed) {
            return;
        }
        // The caller hears first, so the failures that closing causes in body find the result taken.
        completer.fail(std::make_exception_ptr(GatewayRequestBudgetExceeded(self->elapsedMs())));
        self->close();
    };
}

template <typename T, typename Body>
QCoro::Task<void> GatewayRequestBudget::settle(Body body, GwContext inner, std::weak_ptr<GatewayRequestBudget> budget,
                                               SharedResult<T> completer) {
    // Every outcome of body ends here, so a body left running after the budget ended finishes
    // without anyone to hear it.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body(std::move(inner));
            if (const auto self = budget.lock(); self && !completer.isCompleted()) {
                self->ensureActive();
            }
            completer.complete();
        } else {
            T value = co_await body(std::move(inner));
            if (const auto self = budget.lock(); self && !completer.isCompleted()) {
                self->ensureActive();  // a value after the limit counts as a failure
            }
            completer.complete(std::move(value));
        }
    } catch (...) {
        completer.fail(std::current_exception());
    }
}

template <typename Body>
auto GatewayRequestBudget::run(std::shared_ptr<GatewayRequestBudget> budget, GwContext context, Body body)
    -> QCoro::Task<budget_detail::BodyValue<Body>> {
    using T = budget_detail::BodyValue<Body>;
    SharedResult<T> completer;
    const Close expire = expiryAction(budget, completer);
    budget->_parent = context._budget;
    Release releaseFromParent;
    if (budget->_parent) {
        // An outer budget that has ended fails here; one still open ends this one when it ends.
        releaseFromParent = budget->_parent->own(expire);
    }
    // The clock's end ends the budget too (at once when it has ended already), so work resumed
    // by that end fails at its next step instead of starting another request.
    auto endWatch = budget->_clock.watchEnd(expire);
    std::unique_ptr<Timer> timer;
    if (!budget->_closed) {
        timer = budget->_clock.createTimer();
        timer->setCallback(expire);
        timer->start(std::max(Micros{0}, Micros{budget->_limit} - budget->elapsed()));
        settle<T>(std::move(body), GwContext{budget}, budget, completer);
    }

    co_await completer.ready();
    timer.reset();
    endWatch.reset();
    if (releaseFromParent) {
        releaseFromParent();
    }
    budget->close();
    co_return completer.get();
}
