/*
 * Fixes the timing rules of Debouncer and Throttler on a manual clock. Both keep a pending
 * function per FunctionTag, but a repeated Debouncer call replaces that function and restarts the
 * wait, while a Throttler call made during an open window is dropped and answered with true.
 * Several tests advance to 1 ms before a deadline and then onto it, which shows that the function
 * runs neither early nor late.
 */
#include <gtest/gtest.h>

#include <QtCore/QString>

#include <vector>

#include "common/clock.h"
#include "common/debouncer.h"
#include "common/throttler.h"
#include "support/harness.h"

namespace {

struct Call {
    QString function;
    int argument;
    bool operator==(const Call&) const = default;
};

TEST(Debouncer, BurstRunsOnceWithTheLastFunctionAndArguments) {
    ManualClock clock;
    Debouncer debouncer(clock);
    std::vector<Call> runs;
    const auto record = [&runs](QString function, int argument) { runs.push_back({function, argument}); };

    debouncer.call(FunctionTag::applyProfile, record, std::tuple{QString("first"), 1});
    clock.advance(100ms);
    debouncer.call(FunctionTag::applyProfile, record, std::tuple{QString("second"), 2});
    clock.advance(100ms);
    // Takes one argument where the earlier function took two: the tag alone decides what is
    // replaced, not the signature.
    debouncer.call(FunctionTag::applyProfile, [&runs](int argument) { runs.push_back({"third", argument}); },
                   std::tuple{3});
    // The last call came at 200 ms and passes no wait, so the default applies. Nothing has run at
    // 799 ms, and the run comes at 800 ms, which makes that default 600 ms.
    clock.advance(599ms);
    EXPECT_TRUE(runs.empty());
    clock.advance(1ms);
    EXPECT_EQ(runs, (std::vector<Call>{{"third", 3}}));
    clock.advance(5s);
    EXPECT_EQ(runs.size(), 1U);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(Debouncer, TagsAreIndependentAndAFunctionMayDebounceItselfAgain) {
    ManualClock clock;
    Debouncer debouncer(clock);
    int status = 0;
    int delays = 0;
    // A named std::function lets the body pass itself back to the debouncer. It is captured by
    // reference, so it has to outlive the pending calls.
    std::function<void()> again = [&] {
        if (++delays < 3) {
            debouncer.call(FunctionTag::updateDelay, again, 5s);
        }
    };
    debouncer.call(FunctionTag::updateStatus, [&] { ++status; }, 300ms);
    debouncer.call(FunctionTag::updateDelay, again, 5s);
    clock.advance(300ms);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(delays, 0);
    // Runs fall at 5, 10 and 15 s, and the clock now stands at 15.3 s. The third run finds delays
    // at 3 and doesn't ask for another.
    clock.advance(15s);
    EXPECT_EQ(delays, 3);
}

TEST(Throttler, CallsInsideTheWindowAreDroppedAndTheFirstRunsAtItsEnd) {
    ManualClock clock;
    Throttler throttler(clock);
    int first = 0;
    int dropped = 0;
    EXPECT_FALSE(throttler.call(FunctionTag::logs, [&] { ++first; }, 300ms));
    clock.advance(100ms);
    // Doesn't extend the window: opened at 0 ms, it still ends at 300 ms, so the function hasn't
    // run at 299 ms and runs one step later.
    EXPECT_TRUE(throttler.call(FunctionTag::logs, [&] { ++dropped; }, 300ms));
    clock.advance(199ms);
    EXPECT_EQ(first, 0);
    clock.advance(1ms);
    EXPECT_EQ(first, 1);
    EXPECT_FALSE(throttler.call(FunctionTag::logs, [&] { ++first; }, 300ms));
    clock.advance(1s);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(dropped, 0);
}

TEST(Throttler, TheRunningFunctionFindsItsTagStillBusy) {
    ManualClock clock;
    Throttler throttler(clock);
    std::optional<bool> droppedInside;
    // The inner call is made while the outer function runs, before its tag is released, so it is
    // dropped and returns true.
    throttler.call(FunctionTag::requests, [&] { droppedInside = throttler.call(FunctionTag::requests, [] {}); });
    clock.advance(600ms);
    EXPECT_EQ(droppedInside, true);
    EXPECT_FALSE(throttler.call(FunctionTag::requests, [] {}));
}

TEST(Throttler, CancelFreesOnlyRenderPause) {
    ManualClock clock;
    Throttler throttler(clock);
    int paused = 0;
    int logs = 0;
    throttler.call(FunctionTag::renderPause, [&] { ++paused; }, 5s);
    throttler.call(FunctionTag::logs, [&] { ++logs; }, 5s);
    throttler.cancel();
    EXPECT_TRUE(throttler.call(FunctionTag::logs, [] {}, 5s));
    // Accepted because cancel freed this tag, and the new window runs its own function. The logs
    // window above was left alone and keeps its first function.
    EXPECT_FALSE(throttler.call(FunctionTag::renderPause, [&] { paused += 10; }, 5s));
    clock.advance(5s);
    EXPECT_EQ(paused, 10);  // the cancelled window's function never ran
    EXPECT_EQ(logs, 1);
}

TEST(Throttler, AFunctionThatCancelsAndReopensKeepsTheNewWindow) {
    ManualClock clock;
    Throttler throttler(clock);
    int reopened = 0;
    throttler.call(FunctionTag::renderPause, [&] {
        // Frees the tag of the very window that is running, so the next call can open a second one
        // from 5 s to 10 s.
        throttler.cancel();
        throttler.call(FunctionTag::renderPause, [&] { ++reopened; }, 5s);
    }, 5s);
    clock.advance(5s);
    // Still busy: the clean-up after the outer function must not remove the window opened inside
    // it.
    EXPECT_TRUE(throttler.call(FunctionTag::renderPause, [] {}, 5s));
    clock.advance(5s);
    EXPECT_EQ(reopened, 1);
}

}  // namespace
