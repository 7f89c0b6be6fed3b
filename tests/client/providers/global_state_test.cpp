/*
 * Drives GlobalState on a manual clock to check its task timing, stop handling, one-time core
 * digest, telemetry queue and script evaluation. Time moves only when a test advances the clock,
 * so runs begin at exact offsets that slowTask records before it sleeps. Tasks are started
 * detached where the test itself must move the clock while they are suspended. The stop callback
 * counts its calls and answers true, so no core is needed.
 */
#include "providers/global_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/async/detached.h"
#include "support/harness.h"

namespace {

using std::chrono::milliseconds;

class GlobalStateTest : public ::testing::Test {
protected:
    ManualClock clock;
    int stopCalls = 0;
    GlobalState state{clock, [this]() -> QCoro::Task<bool> {
                          ++stopCalls;
                          co_return true;
                      }};
    std::vector<Micros> runStarts;

    // A task that takes 300 ms of clock time.
    GlobalState::UpdateTask slowTask() {
        return [this]() -> QCoro::Task<void> { return recordAndSleep(this); };
    }
    // Static with an explicit pointer, so the coroutine frame holds what it needs and does not
    // rely on the task's lambda after the first suspension.
    static QCoro::Task<void> recordAndSleep(GlobalStateTest* self) {
        self->runStarts.push_back(self->clock.monotonic().sinceOrigin);
        co_await self->clock.sleepFor(milliseconds{300});
    }
    // Offsets are relative to the first run; with no runs the loop body is skipped, so front() is
    // not called on an empty vector.
    std::vector<Micros> offsets() const {
        std::vector<Micros> result;
        for (auto start : runStarts) {
            result.push_back(start - runStarts.front());
        }
        return result;
    }
};

TEST_F(GlobalStateTest, tasksRunAtOnceThenOneSecondAfterEachRunEnds) {
    detached(state.handleStart({slowTask()}));
    const auto firstStart = state.startTime();
    ASSERT_TRUE(firstStart.has_value());
    clock.advance(milliseconds{100});
    detached(state.handleStart({slowTask()}));  // a second start keeps the first time and chain
    EXPECT_EQ(state.startTime(), firstStart);
    EXPECT_TRUE(state.isStart());
    // The total is now 2600 ms: runs span 0 to 300 and 1300 to 1600, and the third starts at
    // exactly 2600. A second chain from the repeated start would add an offset of 100.
    clock.advance(milliseconds{200} + std::chrono::seconds{1} + milliseconds{300} + std::chrono::seconds{1});
    EXPECT_EQ(offsets(), (std::vector<Micros>{Micros{0}, milliseconds{1300}, milliseconds{2600}}));
    state.stopUpdateTasks();  // the third run is in progress: it completes, none follows
    // The third run ends at 2900 ms, so a fourth would be due at 3900, well inside these three
    // seconds.
    clock.advance(std::chrono::seconds{3});
    EXPECT_EQ(runStarts.size(), 3u);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(GlobalStateTest, stopDuringARunLetsItCompleteAndNoneFollows) {
    detached(state.handleStart({slowTask()}));
    clock.advance(milliseconds{100});
    // The stop arrives 100 ms into a 300 ms run. It answers without waiting for that run, since
    // the clock has not moved.
    auto answer = runTask(state.handleStop());
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    EXPECT_EQ(stopCalls, 1);
    EXPECT_FALSE(state.startTime().has_value());
    EXPECT_FALSE(state.isStart());
    clock.advance(std::chrono::seconds{5});
    EXPECT_EQ(runStarts.size(), 1u);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(GlobalStateTest, emptyTaskListSetsTheStartTimeAndRunsNothing) {
    auto done = runTask(state.handleStart({}));
    EXPECT_TRUE(done.has_value());
    EXPECT_TRUE(state.startTime().has_value());
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(GlobalStateTest, coreDigestIsSetOnce) {
    state.setCoreSHA256(QString(64, QLatin1Char('a')));
    // The rejected second value must also leave the first one in place.
    EXPECT_THROW(state.setCoreSHA256(QString(64, QLatin1Char('b'))), std::logic_error);
    EXPECT_EQ(state.coreSHA256(), QString(64, QLatin1Char('a')));
}

TEST_F(GlobalStateTest, telemetryKeepsTheLatest200OldestFirst) {
    // One event more than the queue holds: number 1 is dropped, leaving 2 to 201. Draining also
    // empties the queue, so a second drain yields nothing.
    for (int n = 1; n <= 201; ++n) {
        state.queueTelemetryEvent(Json{{"e", "pick"}, {"n", n}});
    }
    const auto events = state.drainTelemetryEvents();
    ASSERT_EQ(events.size(), 200u);
    EXPECT_EQ(events.front()["n"], 2);
    EXPECT_EQ(events.back()["n"], 201);
    EXPECT_TRUE(state.drainTelemetryEvents().empty());
}

TEST_F(GlobalStateTest, evaluateFailsWithTheEngineText) {
    auto config = runTask(state.handleEvaluate(QStringLiteral("function main(c){ c.mode = 'global'; return c }"),
                                               Json{{"mode", "rule"}}));
    ASSERT_TRUE(config.has_value());
    // The evaluated result carries an empty proxy-providers object although neither the input nor
    // the script supplied one.
    EXPECT_EQ(config->dump(), R"({"mode":"global","proxy-providers":{}})");
    try {
        runTask(state.handleEvaluate(QStringLiteral("function main(c){ throw new TypeError('nope') }"), Json::object()));
        ADD_FAILURE() << "no failure";
    } catch (const GlobalState::EvaluationError& error) {
        EXPECT_EQ(std::string(error.what()), "TypeError: nope");
    }
}

}  // namespace
