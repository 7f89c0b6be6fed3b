/*
 * Checks a counter that makes guards stale once a replacement starts, and a queue that runs
 * asynchronous tasks one after another. A guard holds only if it was taken while no replacement
 * was running and none has started since; one replacement moves the epoch by two. The steps wait
 * on gates that the tests complete by hand, so the state in between can be checked without timers.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/async/shared_result.h"
#include "core/core_selection_epoch.h"
#include "core/proxy_selection_queue.h"
#include "support/harness.h"

namespace {

// A replacement step that ends when the test says so.
QCoro::Task<int> heldStep(SharedResult<int> gate) { co_return co_await gate; }

QCoro::Task<int> failingStep() {
    throw std::runtime_error("replace failed");
    // Never reached, but it makes this function a coroutine. The exception is therefore stored in
    // the task and thrown at the co_await, not at the call.
    co_return 0;
}

TEST(CoreSelectionEpoch, GuardHoldsUntilAReplacementStartsAndNeverAfter) {
    CoreSelectionEpoch epoch;
    auto before = epoch.capture();
    EXPECT_TRUE(before());

    SharedResult<int> gate;
    // The gate is captured by value, yet copies share one result, so completing it below releases
    // the step. The replacement starts at once: the guard is already false on the next line.
    auto running = epoch.replace([gate] { return heldStep(gate); });
    EXPECT_FALSE(before()) << "false while the replacement runs";
    auto during = epoch.capture();
    EXPECT_FALSE(during());

    gate.complete(7);
    EXPECT_EQ(runTask(std::move(running)), 7);
    EXPECT_FALSE(before()) << "false after the replacement ended";
    EXPECT_FALSE(during()) << "a guard taken during a replacement stays false";
    EXPECT_EQ(epoch.epoch(), 2);
    EXPECT_EQ(epoch.inFlight(), 0);
    EXPECT_TRUE(epoch.capture()());
}

// The counters as the caller of a failing replacement sees them when the failure reaches it.
struct SeenAtFailure {
    QString message;
    // The value -1 remains only if no failure was caught.
    int epoch = -1;
    int inFlight = -1;
};

// Reads the counters inside the catch block, the earliest moment the caller can see them. Counters
// settled only after the exception was passed on would show up here as still in flight.
QCoro::Task<SeenAtFailure> observeFailure(CoreSelectionEpoch* epoch) {
    SeenAtFailure seen;
    try {
        auto replacing = epoch->replace([] { return failingStep(); });
        co_await std::move(replacing);
    } catch (const std::runtime_error& error) {
        seen = {QString::fromUtf8(error.what()), epoch->epoch(), epoch->inFlight()};
    }
    co_return seen;
}

TEST(CoreSelectionEpoch, FailingReplacementSettlesTheCountersBeforeItsCallerSeesTheFailure) {
    CoreSelectionEpoch epoch;
    const auto seen = runTask(observeFailure(&epoch));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->message, QStringLiteral("replace failed"));
    EXPECT_EQ(seen->epoch, 2);
    EXPECT_EQ(seen->inFlight, 0);
}

TEST(CoreSelectionEpoch, OverlappingReplacementsKeepEveryGuardFalseUntilBothEnd) {
    CoreSelectionEpoch epoch;
    SharedResult<int> first;
    SharedResult<int> second;
    auto a = epoch.replace([first] { return heldStep(first); });
    auto b = epoch.replace([second] { return heldStep(second); });
    first.complete(1);
    // One of two has ended. A new guard is still false, since the second replacement is running.
    EXPECT_EQ(epoch.inFlight(), 1);
    EXPECT_FALSE(epoch.capture()());
    second.complete(2);
    EXPECT_EQ(runTask(std::move(a)), 1);
    EXPECT_EQ(runTask(std::move(b)), 2);
    // Two replacements at two steps each give 4, however they overlap.
    EXPECT_EQ(epoch.epoch(), 4);
    EXPECT_TRUE(epoch.capture()());
}

QCoro::Task<int> queuedTask(SharedResult<void> gate, std::vector<int>* order, int number, bool fail) {
    // Noted before the gate, so the list shows the order in which tasks start, not the order in
    // which they end.
    order->push_back(number);
    co_await gate.ready();
    if (fail) {
        throw std::runtime_error("task failed");
    }
    co_return number;
}

TEST(ProxySelectionQueue, TasksRunInOrderAndAFailureStopsNeitherTheQueueNorReachesOthers) {
    ProxySelectionQueue queue;
    std::vector<int> started;
    SharedResult<void> g1;
    SharedResult<void> g2;
    SharedResult<void> g3;
    // The queue is given a function and not a task: a task would start as soon as it was made,
    // before its turn.
    auto t1 = queue.run([&, g1] { return queuedTask(g1, &started, 1, false); });
    auto t2 = queue.run([&, g2] { return queuedTask(g2, &started, 2, true); });
    auto t3 = queue.run([&, g3] { return queuedTask(g3, &started, 3, false); });
    EXPECT_EQ(started, std::vector<int>{1});
    EXPECT_TRUE(queue.isBusy());

    g3.complete();  // the third may not start before the second has ended
    g1.complete();
    // Completing the first gate ends task 1 and starts task 2 within the same call. Task 3 has an
    // open gate but is not started yet.
    EXPECT_EQ(started, (std::vector<int>{1, 2}));
    g2.complete();
    EXPECT_EQ(started, (std::vector<int>{1, 2, 3}));

    EXPECT_EQ(runTask(std::move(t1)), 1);
    // The failure reaches only the caller of the second task; the third has run in spite of it.
    EXPECT_THROW(runTask(std::move(t2)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(t3)), 3);
    EXPECT_FALSE(queue.isBusy());
}

}  // namespace
