/*
 * Pins down how ManualClock moves its timers, wall time, monotonic time and sleep-inclusive time,
 * then checks SystemClock and the random sources against loose bounds. On the manual clock, timers
 * fire from inside advance, so the tests set them up, advance, and look at the effects straight
 * away. SystemClock needs real waiting, which waitUntil and runTask provide.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/random.h"
#include "support/harness.h"

namespace {

TEST(ManualClock, FiresDueTimersInDeadlineOrderIncludingThoseSetWhileAdvancing) {
    ManualClock clock;
    std::vector<std::string> fired;
    std::vector<Micros> firedAt;
    const MonoTime origin = clock.monotonic();
    // Declared outside the callbacks so that the timer set by "early" lives on after that callback
    // returns; a destroyed timer doesn't fire.
    std::unique_ptr<Timer> inner;
    auto late = clock.singleShot(300ms, [&] { fired.push_back("late"); });
    auto early = clock.singleShot(100ms, [&] {
        fired.push_back("early");
        // Inside a callback the clock reads the timer's own deadline, 100 ms here, and not the 1 s
        // end of the advance.
        firedAt.push_back(clock.monotonic() - origin);
        // Set inside the span: due at 150 ms, before "late".
        inner = clock.singleShot(50ms, [&] {
            fired.push_back("inner");
            firedAt.push_back(clock.monotonic() - origin);
        });
    });
    auto tooLate = clock.singleShot(2s, [&] { fired.push_back("never"); });

    clock.advance(1s);

    EXPECT_EQ(fired, (std::vector<std::string>{"early", "inner", "late"}));
    EXPECT_EQ(firedAt, (std::vector<Micros>{100ms, 150ms}));
    EXPECT_EQ(clock.monotonic() - origin, Micros{1s});
    // The one left is tooLate, due at 2 s while the clock stands at 1 s.
    EXPECT_EQ(clock.activeTimers(), 1);
}

TEST(ManualClock, RepeatingTimerStopAndDestroy) {
    ManualClock clock;
    int ticks = 0;
    auto timer = clock.createTimer();
    timer->setSingleShot(false);
    timer->setCallback([&] { ++ticks; });
    timer->start(100ms);
    clock.advance(350ms);
    // Ticks fall at 100, 200 and 300 ms; the remaining 50 ms don't complete a fourth period.
    EXPECT_EQ(ticks, 3);
    timer->stop();
    clock.advance(1s);
    EXPECT_EQ(ticks, 3);
    timer->start(100ms);
    // Destroyed while started, which must cancel it just as stop() did above.
    timer.reset();
    clock.advance(1s);
    EXPECT_EQ(ticks, 3);
}

TEST(ManualClock, TimerMayDestroyItselfWhileFiring) {
    ManualClock clock;
    std::unique_ptr<Timer> timer = clock.createTimer();
    bool fired = false;
    timer->setCallback([&] {
        fired = true;
        // Destroys the timer whose callback is still running. The flag is set first, so the
        // callback has nothing left to do afterwards.
        timer.reset();
    });
    timer->start(10ms);
    clock.advance(20ms);
    EXPECT_TRUE(fired);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(ManualClock, WallCanGoBackAndReadsCanStep) {
    ManualClock clock(WallTime{std::chrono::seconds{1000}});
    clock.setWall(WallTime{std::chrono::seconds{900}});
    EXPECT_EQ(clock.now(), WallTime{std::chrono::seconds{900}});
    const MonoTime mono = clock.monotonic();
    // Moves the sleep-inclusive reading 10 s ahead and leaves the monotonic one where it was, as
    // on a suspended machine.
    clock.sleep(10s);
    EXPECT_EQ(clock.monotonic(), mono);
    EXPECT_EQ(clock.sleepInclusive() - mono, Micros{10s});

    // A busy wait on the clock ends once reads step time forward.
    clock.setStepOnRead(1ms);
    const WallTime start = clock.now();
    int reads = 0;
    while (clock.now() - start < 5ms) {
        ++reads;
    }
    // With 1 ms added per read, the loop sees differences of 1, 2, 3 and 4 ms and counts them; the
    // fifth read gives 5 ms and ends it.
    EXPECT_EQ(reads, 4);
}

TEST(ManualClock, SleepForResumesWhenAdvanced) {
    ManualClock clock;
    bool woke = false;
    // Clock and flag are parameters, not captures, because a coroutine lambda's captures live in
    // the closure and not in the coroutine's frame.
    auto sleeper = [](Clock& c, bool& flag) -> QCoro::Task<void> {
        co_await c.sleepFor(200ms);
        flag = true;
    };
    auto task = sleeper(clock, woke);
    clock.advance(199ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(woke);
}

TEST(SystemClock, ReadingsMoveAndTimersFire) {
    SystemClock clock;
    const MonoTime mono = clock.monotonic();
    const MonoTime boot = clock.sleepInclusive();
    const auto wallMs = clock.nowMs();
    // A count of seconds since the epoch would be a thousand times smaller, so this bound also
    // checks the unit.
    EXPECT_GT(wallMs, 1'700'000'000'000);
    bool fired = false;
    auto timer = clock.singleShot(20ms, [&] { fired = true; });
    EXPECT_TRUE(waitUntil([&] { return fired; }));
    EXPECT_GE(clock.monotonic() - mono, Micros{20ms});
    EXPECT_GE(clock.sleepInclusive() - boot, Micros{20ms});
    EXPECT_TRUE(runTask(clock.sleepFor(5ms)).has_value());
}

TEST(Random, SeededIsRepeatableAndSystemDrawsDifferAcrossThreads) {
    SeededRandom a(7);
    SeededRandom b(7);
    EXPECT_EQ(a.next(), b.next());
    EXPECT_LT(a.below(10), 10u);
    EXPECT_EQ(a.bytes(13).size(), 13);
    const double u = a.unit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);

    SystemRandom random;
    const auto onLoop = random.next();
    std::uint64_t onWorker = 0;
    std::thread worker([&] { onWorker = random.next(); });
    // Must come before onWorker is read: join makes the worker's write visible here.
    worker.join();
    EXPECT_NE(onLoop, onWorker);
}

}  // namespace
