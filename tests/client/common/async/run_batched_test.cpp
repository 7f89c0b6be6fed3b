/*
 * Runs runBatched over coroutines that sleep on a manual clock, so concurrency and start order are
 * read from a shared Flight instead of being guessed from real time. probes builds the task list,
 * probe writes to the Flight on both sides of its sleep, and collect hands the finished list to a
 * local optional. The clocked tests start the batch first, then advance the clock, and read the
 * results last.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/async/run_batched.h"
#include "common/clock.h"
#include "support/harness.h"

namespace {

// now goes up before a probe sleeps and down after it, and most keeps the highest value now has
// reached.
struct Flight {
    int now = 0;
    int most = 0;
    std::vector<int> started;
};

// Takes `delay` on the manual clock and answers index * 10; index 3 fails.
QCoro::Task<int> probe(Clock& clock, Flight& flight, int index, Micros delay) {
    flight.started.push_back(index);
    flight.most = std::max(flight.most, ++flight.now);
    co_await clock.sleepFor(delay);
    // Lowered before the throw below, so a failing probe doesn't stay counted as running.
    --flight.now;
    if (index == 3) {
        throw std::runtime_error("probe failed");
    }
    co_return index * 10;
}

// The functions hold references to clock and flight, so both must outlive the batch. With count
// 10, index 0 sleeps 100 ms and index 9 sleeps 10 ms.
std::vector<std::function<QCoro::Task<int>()>> probes(Clock& clock, Flight& flight, int count) {
    std::vector<std::function<QCoro::Task<int>()>> tasks;
    for (int i = 0; i < count; ++i) {
        // Later tasks finish sooner, so completion order differs from task order.
        tasks.emplace_back([&clock, &flight, i, count] { return probe(clock, flight, i, std::chrono::milliseconds{10 * (count - i)}); });
    }
    return tasks;
}

QCoro::Task<void> collect(QCoro::Task<std::vector<std::optional<int>>> task, std::optional<std::vector<std::optional<int>>>& out) {
    out = co_await std::move(task);
}

TEST(RunBatched, ZeroWorkersRunOneAtATimeAndAFailureLeavesAnEmptyPlace) {
    ManualClock clock;
    Flight flight;
    std::optional<std::vector<std::optional<int>>> results;
    auto running = collect(runBatched(probes(clock, flight, 10), 0), results);
    // Enough even for strictly serial work: the sleeps add up to 100 + 90 + ... + 10 = 550 ms.
    clock.advance(10s);
    ASSERT_TRUE(results);
    EXPECT_EQ(flight.most, 1);
    EXPECT_EQ(flight.started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const std::vector<std::optional<int>> expected{0, 10, 20, std::nullopt, 40, 50, 60, 70, 80, 90};
    EXPECT_EQ(*results, expected);
}

TEST(RunBatched, BoundedWorkersKeepTaskOrder) {
    ManualClock clock;
    Flight flight;
    std::optional<std::vector<std::optional<int>>> results;
    auto running = collect(runBatched(probes(clock, flight, 10), 6), results);
    // Checked before the clock moves: six probes have already started and are waiting in their
    // sleep.
    EXPECT_EQ(flight.now, 6);
    clock.advance(10s);
    ASSERT_TRUE(results);
    EXPECT_EQ(flight.most, 6);
    EXPECT_EQ((*results)[9], 90);
    EXPECT_EQ((*results)[3], std::nullopt);

    Flight few;
    std::optional<std::vector<std::optional<int>>> two;
    auto small = collect(runBatched(probes(clock, few, 2), 6), two);
    clock.advance(10s);
    EXPECT_EQ(few.most, 2);  // never more workers than tasks
    EXPECT_EQ(two, (std::vector<std::optional<int>>{0, 10}));
}

TEST(RunBatched, NoTasksGiveAnEmptyListAtOnce) {
    // The element type is spelled out because an empty brace list gives nothing to deduce it from.
    auto result = runTask(runBatched<int>({}, 3), 0ms);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
}

}  // namespace
