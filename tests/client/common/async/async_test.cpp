/*
 * Drives the coroutine helpers for timeouts, races, sharing, ordering and retries, mostly on a
 * clock moved by hand. The usual path is to start a task, which runs at once to its first wait,
 * then advance the clock and read the counters, logs or results. Calling runTask with 0ms collects
 * a task that the advance has already ended, without waiting in real time. The handler for errors
 * of detached tasks is shared by the whole program, so a test that sets it clears it before
 * ending.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/async/detached.h"
#include "common/async/first_of.h"
#include "common/async/retry.h"
#include "common/async/serial_chain.h"
#include "common/async/shared_result.h"
#include "common/async/single_flight.h"
#include "common/async/with_timeout.h"
#include "common/clock.h"
#include "support/harness.h"

namespace {

// A task that yields `value` once the manual clock has moved `after`.
QCoro::Task<int> valueAfter(Clock& clock, Micros after, int value) {
    // A QCoro task starts running in the call itself, so this timer is already set when the caller
    // gets the task, and a later advance reaches it. The clock is held by reference and must live
    // until the sleep ends.
    co_await clock.sleepFor(after);
    co_return value;
}

QCoro::Task<int> failAfter(Clock& clock, Micros after) {
    co_await clock.sleepFor(after);
    // The error is stored in the task and thrown again where the task is awaited, not out of the
    // call to failAfter.
    throw std::runtime_error("boom");
}

QCoro::Task<int> readyValue(int value) { co_return value; }

// The gate is taken by value: copies share one state, so the caller's complete() ends this wait,
// and the coroutine's own copy keeps that state alive.
QCoro::Task<void> never(SharedResult<void> gate) { co_await gate.ready(); }

TEST(RunTask, AnswersTheValueOrNoneAtTheDeadline) {
    EXPECT_EQ(runTask(readyValue(4)), std::optional<int>(4));
    SharedResult<void> gate;
    EXPECT_EQ(runTask(never(gate), 50ms), std::nullopt);
    gate.complete();  // the abandoned task may still end later without harm
    // Real time is needed here, since nothing would advance a manual clock while runTask waits.
    SystemClock clock;
    EXPECT_THROW(runTask(failAfter(clock, 1ms)), std::runtime_error);
}

TEST(WithTimeout, LateValueIsIgnoredFallbackStandsAndTaskRunsOn) {
    ManualClock clock;
    int completions = 0;
    bool innerEnded = false;
    auto inner = [](Clock& c, bool& ended) -> QCoro::Task<int> {
        co_await c.sleepFor(500ms);
        ended = true;
        co_return 1;
    };
    // The fallback answers at 100ms and the last callback counts the completion. The inner task is
    // not cancelled: it ends at 500ms, and its late value must not count a second completion.
    auto wrapped = withTimeout(clock, inner(clock, innerEnded), 100ms, [] { return -1; }, [&] { ++completions; });
    // No time has passed yet, so this gives up at once. The task has been moved away, which leaves
    // the callback as the only sign of its completion.
    auto result = runTask(std::move(wrapped), 0ms);
    EXPECT_FALSE(result.has_value());

    clock.advance(100ms);
    EXPECT_EQ(completions, 1);
    clock.advance(400ms);
    EXPECT_TRUE(innerEnded);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(WithTimeout, ValueBeforeTimerWinsAndErrorsPassThrough) {
    ManualClock clock;
    int completions = 0;
    std::optional<int> got;
    auto collect = [](QCoro::Task<int> t, std::optional<int>& out) -> QCoro::Task<void> { out = co_await std::move(t); };
    auto run = collect(withTimeout(clock, valueAfter(clock, 50ms, 7), 100ms, [] { return -1; }, [&] { ++completions; }), got);
    // One jump passes both due times, 50ms and 100ms. Getting 7 and not -1 shows that the earlier
    // one took effect first, and the timeout's timer is gone afterwards.
    clock.advance(1s);
    EXPECT_EQ(got, 7);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(clock.activeTimers(), 0);

    // A ready task never arms the timer.
    EXPECT_EQ(runTask(withTimeout(clock, readyValue(3), DEFAULT_TIMEOUT, [] { return -1; })), 3);
    EXPECT_EQ(clock.activeTimers(), 0);

    // The task's error, and the fallback's error, reach the awaiter.
    auto failing = withTimeout(clock, failAfter(clock, 10ms), 100ms, [] { return -1; });
    // The failure comes before the 100ms limit, so it is passed on and not replaced by the
    // fallback's -1.
    clock.advance(10ms);
    EXPECT_THROW(runTask(std::move(failing), 0ms), std::runtime_error);
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    auto fallbackFails = withTimeout(clock, valueAfter(clock, 1s, 1), 100ms, []() -> int { throw std::logic_error("fb"); });
    clock.advance(100ms);
    EXPECT_THROW(runTask(std::move(fallbackFails), 0ms), std::logic_error);
    // Lets the abandoned one-second task finish while the clock still exists.
    clock.advance(1s);
}

TEST(FirstOf, AnswersTheFirstAcceptedResult) {
    ManualClock clock;
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(valueAfter(clock, 30ms, 3));
    tasks.push_back(failAfter(clock, 5ms));
    tasks.push_back(valueAfter(clock, 10ms, -1));  // first, but refused
    tasks.push_back(valueAfter(clock, 20ms, 2));
    // In order of time: the error at 5ms and the refused -1 at 10ms are both skipped, 2 at 20ms is
    // taken, and 3 at 30ms comes too late.
    auto first = firstOf(std::move(tasks), std::function<bool(const int&)>([](const int& v) { return v > 0; }));
    clock.advance(1s);
    EXPECT_EQ(runTask(std::move(first), 0ms), std::optional<std::optional<int>>(2));

    std::vector<QCoro::Task<int>> refused;
    refused.push_back(valueAfter(clock, 10ms, -1));
    auto none = firstOf(std::move(refused), std::function<bool(const int&)>([](const int& v) { return v > 0; }));
    clock.advance(1s);
    // The outer optional is runTask's and is empty only at its deadline; the inner one is
    // firstOf's. This value means the race ended with nothing accepted, which an empty list also
    // gives at once.
    EXPECT_EQ(runTask(std::move(none), 0ms), std::optional<std::optional<int>>(std::in_place, std::nullopt));
    EXPECT_EQ(runTask(firstOf(std::vector<QCoro::Task<int>>{})), std::optional<std::optional<int>>(std::in_place, std::nullopt));
}

TEST(SharedResult, ManyAwaitersGetOneValueAndSafeCompleteIsOnce) {
    SharedResult<std::optional<int>> result;
    std::vector<std::optional<int>> seen;
    auto await = [](SharedResult<std::optional<int>> r, std::vector<std::optional<int>>& out) -> QCoro::Task<void> {
        out.push_back(co_await r);
    };
    auto a = await(result, seen);
    auto b = await(result, seen);
    auto c = await(result, seen);
    EXPECT_TRUE(seen.empty());
    // The first completion wins and resumes the waiting tasks before it returns, so the values are
    // in the list right away. Later attempts answer false and change nothing.
    EXPECT_TRUE(result.complete(5));
    EXPECT_FALSE(result.safeComplete());
    EXPECT_EQ(seen, (std::vector<std::optional<int>>{5, 5, 5}));

    SharedResult<std::optional<int>> dropped;
    auto d = await(dropped, seen);
    // With no value given, safeComplete() ends the wait with an empty result, and the value 1 that
    // follows is refused.
    EXPECT_TRUE(dropped.safeComplete());
    EXPECT_FALSE(dropped.complete(1));
    EXPECT_EQ(seen.back(), std::nullopt);
}

TEST(SingleFlight, ConcurrentCallsRunTheWorkOnce) {
    ManualClock clock;
    SingleFlight<int> flight;
    int runs = 0;
    // The value names the run that made it, 10 for the first and 20 for the second, so a caller
    // that joined a run can be told from one that started its own.
    auto work = [&] {
        ++runs;
        return valueAfter(clock, 100ms, runs * 10);
    };
    auto first = flight.run(work);
    auto second = flight.run(work);
    EXPECT_TRUE(flight.isRunning());
    clock.advance(100ms);
    EXPECT_FALSE(flight.isRunning());
    EXPECT_EQ(runTask(std::move(first), 0ms), 10);
    EXPECT_EQ(runTask(std::move(second), 0ms), 10);
    EXPECT_EQ(runs, 1);

    auto third = flight.run(work);  // a new run once the first ended
    clock.advance(100ms);
    EXPECT_EQ(runTask(std::move(third), 0ms), 20);
}

TEST(SerialChain, KeepsOrderAndGoesOnAfterAFailingStep) {
    ManualClock clock;
    SerialChain chain;
    std::vector<std::string> log;
    auto step = [&](std::string name, Micros d, bool fail) {
        return [&clock, &log, name, d, fail]() -> QCoro::Task<int> {
            // What the coroutine needs goes in as parameters, because these live in its own frame.
            // Captures live in the lambda object, which may be gone while the coroutine sleeps.
            return [](Clock& c, std::vector<std::string>& l, std::string n, Micros delay, bool f) -> QCoro::Task<int> {
                l.push_back(n + ":start");
                co_await c.sleepFor(delay);
                l.push_back(n + ":end");
                if (f) {
                    throw std::runtime_error(n);
                }
                co_return 1;
            }(clock, log, name, d, fail);
        };
    };
    // The delays shrink on purpose: run side by side, c would end first and a last. In a chain
    // they end at 300ms, 400ms and 410ms, all within the one advance below.
    auto a = chain.run(step("a", 300ms, false));
    auto b = chain.run(step("b", 100ms, true));
    auto c = chain.run(step("c", 10ms, false));
    EXPECT_TRUE(chain.isBusy());
    clock.advance(1s);
    EXPECT_FALSE(chain.isBusy());
    EXPECT_EQ(log, (std::vector<std::string>{"a:start", "a:end", "b:start", "b:end", "c:start", "c:end"}));
    EXPECT_EQ(runTask(std::move(a), 0ms), 1);
    // The error of b reaches only the caller of b; c has still run and gives its value.
    EXPECT_THROW(runTask(std::move(b), 0ms), std::runtime_error);
    EXPECT_EQ(runTask(std::move(c), 0ms), 1);
}

TEST(Detached, EscapedExceptionReachesTheHandler) {
    std::string caught;
    setDetachedExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            caught = ex.what();
        }
    });
    ManualClock clock;
    // Nobody holds or awaits this task, so the handler is the only place where its error can show
    // up.
    detached(failAfter(clock, 10ms));
    EXPECT_TRUE(caught.empty());
    clock.advance(10ms);
    EXPECT_EQ(caught, "boom");
    // The handler refers to a local variable of this test and must not stay set after it.
    setDetachedExceptionHandler({});
}

// Whatever waits on a clock's timers is ended by the clock's end, on either clock: nothing else
// would resume it. detached() takes such an end quietly.
TEST(ClockEnd, WaitsEndWithWaitEndedAndDetachedTakesThatQuietly) {
    int reported = 0;
    setDetachedExceptionHandler([&](std::exception_ptr) { ++reported; });
    auto waitFor = [](SharedResult<int> result) -> QCoro::Task<int> { co_return co_await result; };
    // True only for a task that has ended with WaitEnded; one still running, one that ended with a
    // value and one with another error all give false.
    const auto endedWithWaitEnded = [](const auto& running) {
        if (!running.finished() || !*running.error) {
            return false;
        }
        try {
            std::rethrow_exception(*running.error);
        } catch (const WaitEnded&) {
            return true;
        } catch (...) {
            return false;
        }
    };
    std::vector<std::unique_ptr<Clock>> clocks;
    clocks.push_back(std::make_unique<ManualClock>());
    clocks.push_back(std::make_unique<SystemClock>());
    for (auto& clock : clocks) {
        SharedResult<int> never;
        // An hour never passes here, so only the end of the clock can end these waits.
        auto sleeping = launchTask(clock->sleepFor(1h));
        auto bounded = launchTask(withTimeout(*clock, waitFor(never), 1h, [] { return -1; }));
        detached(valueAfter(*clock, 1h, 7));

        // Destroys the clock while all three tasks still wait on it, and both launched ones must
        // have ended by the time this returns.
        clock.reset();

        EXPECT_TRUE(endedWithWaitEnded(sleeping));
        EXPECT_TRUE(endedWithWaitEnded(bounded));
        never.complete(1);  // the timeout's inner task runs on to its own end
    }
    EXPECT_EQ(reported, 0);
    setDetachedExceptionHandler({});
}

TEST(Retry, AlwaysRetryingCheckRunsThreeTimesWaitsThreeTimesAndFails) {
    ManualClock clock;
    int runs = 0;
    const MonoTime start = clock.monotonic();
    auto attempt = [&] {
        ++runs;
        return readyValue(runs);
    };
    std::string error;
    // Catches the final error as it happens, so the test can see between two advances whether the
    // retry has given up.
    auto watch = [](QCoro::Task<int> task, std::string& out) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const RetryError& e) {
            out = e.what();
        }
    };
    // The attempts take no clock time, so what passes is the waits of 200ms: runs at 0, 200 and
    // 400ms, then a last wait before the error at 600ms.
    auto watched = watch(retry(clock, [](int) { return true; }, attempt), error);
    clock.advance(599ms);
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(error.empty());  // the third wait is not over
    clock.advance(1ms);
    EXPECT_EQ(error, "retry error");
    EXPECT_EQ(clock.monotonic() - start, Micros{600ms});

    int tries = 0;
    auto counted = [&] { return readyValue(++tries); };
    // The check answers whether to try again: 1 is under 2 and costs one wait, then 2 is accepted
    // with no further wait.
    auto settled = retry(clock, [](int v) { return v < 2; }, counted);
    clock.advance(200ms);
    EXPECT_EQ(runTask(std::move(settled), 0ms), 2);
}

}  // namespace
