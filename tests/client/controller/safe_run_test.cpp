/*
 * Checks the wrapper that runs a task, turns its exception into an empty result, and reports the
 * failure by log and by notice or dialog. It also covers the loading flag that such runs raise per
 * tag. The runner writes to a log sink, a notice list and a fake dialog service, and the tests
 * read those back together with the returned value. Timing runs on a manual clock, so the flag's
 * one-second minimum is checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "controller/safe_run.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "setup_world.h"
#include "providers/global_state.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

QCoro::Task<int> answer(int value) { co_return value; }
// The co_return after the throw is never reached, but it makes this function a coroutine. The
// exception is therefore delivered to whoever awaits the task and is not thrown out of the call
// itself.
QCoro::Task<int> failing() {
    throw std::runtime_error("boom");
    co_return 0;
}
QCoro::Task<void> failingVoid() {
    throw std::runtime_error("void boom");
    co_return;
}

class SafeRunTest : public ::testing::Test {
protected:
    // Silent failures arrive in notices through the sink and the others in dialogs as messages, so
    // a test can tell which way a failure was shown.
    void SetUp() override {
        dialogs.navigator = true;
        global.attachShell(&dialogs, &texts);
        global.setNotifierSink([this](QString text) { notices << text; });
    }

    ManualClock clock;
    ProviderContainer state;
    AppLocalizations texts;
    FakeDialogService dialogs;
    GlobalState global{clock, []() -> QCoro::Task<bool> { co_return true; }};
    QStringList notices;
    RecordingLogSink logSink;
    // An alias into the sink, so it must be declared after logSink. The runner follows for the
    // same reason, as it takes references to the members above it.
    std::vector<std::pair<LogLevel, QString>>& logs = logSink.entries;
    SafeRunner runner{global, state, clock, logSink};
};

TEST_F(SafeRunTest, AFailureIsLoggedShownAndAnsweredAsNone) {
    int starts = 0;
    int ends = 0;
    SafeRunOptions options;
    options.onStart = [&] { ++starts; };
    options.onEnd = [&] { ++ends; };
    // The outer optional comes from runTask and is empty if the task did not finish; the inner one
    // is the run's own result. A success is thus 4 inside both, and a failure is a filled outer
    // optional around an empty inner one.
    EXPECT_EQ(runTask(runner.safeRun<int>([] { return answer(4); }, options)), std::optional<std::optional<int>>(4));
    EXPECT_EQ(runTask(runner.safeRun<int>([] { return failing(); }, options)), std::optional<std::optional<int>>(std::optional<int>()));
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
    ASSERT_EQ(logs.size(), 1u);
    // With no title in the options the log line carries the word "null" in its place.
    EXPECT_EQ(logs[0], (std::pair{LogLevel::warning, QStringLiteral("null ===> boom, ")}));
    EXPECT_EQ(notices, QStringList{"boom"});
    EXPECT_TRUE(dialogs.messages.empty());

    // Not silent: a modal message with the title, or the catalogue's "tip".
    EXPECT_EQ(runTask(runner.safeRun<void>([] { return failingVoid(); }, {.silence = false, .title = QStringLiteral("Export")})),
              std::optional<bool>(false));
    EXPECT_EQ(logs.back().second, QStringLiteral("Export ===> void boom, "));
    // The loading run was given neither a title nor a tag, so its message falls back to the tip
    // text and no flag is involved.
    EXPECT_EQ(runTask(runner.loadingRun<void>([] { return failingVoid(); }, std::nullopt)), std::optional<bool>(false));
    ASSERT_TRUE(waitUntil([&] { return dialogs.messages.size() == 2; }));
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Export"));
    EXPECT_EQ(dialogs.messages[0].message, QStringLiteral("void boom"));
    EXPECT_EQ(dialogs.messages[1].title, texts.tip());
    // Still the one notice from the silent failure: the two dialog failures added none.
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(SafeRunTest, TheLoadingFlagStaysOnForAtLeastASecond) {
    const auto flag = [&] { return state.read(loadingProvider(LoadingTag::proxies)); };
    auto quick = runTask(runner.loadingRun<int>([] { return answer(1); }, LoadingTag::proxies));
    EXPECT_EQ(quick, std::optional<std::optional<int>>(1));
    // The task has already ended without the clock moving, and the flag is still up. It falls at
    // exactly 1000 ms, not at 999.
    EXPECT_TRUE(flag());
    clock.advance(999ms);
    EXPECT_TRUE(flag());
    clock.advance(1ms);
    EXPECT_FALSE(flag());

    // A failing run lowers it too.
    EXPECT_EQ(runTask(runner.loadingRun<int>([] { return failing(); }, LoadingTag::proxies)),
              std::optional<std::optional<int>>(std::optional<int>()));
    clock.advance(1s);
    EXPECT_FALSE(flag());
    EXPECT_FALSE(state.read(loadingProvider(LoadingTag::profiles)));

    // Scripts of starts, stops and wall-clock steps at times from the first start, each with the
    // flag's expected value at checkpoints. The minimum is measured on the monotonic clock from
    // when the flag went up, and the flag stays up while any run of the tag is going.
    enum class Do { start, stop, wallForward, wallBack, expectOn, expectOff };
    // Times are absolute from the start of the script and must not decrease, since the loop
    // advances the clock by the difference.
    struct Step {
        int atMs;
        Do what;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In "overlapping runs" the starts at 0 and 200 ms count two runs. The stop at 1200 ms leaves
    // one, so the flag stays up past the minimum; the stop at 5000 ms ends the last run and lowers
    // it at once. In "a start at 500 ms" the fall that was due at 1000 ms must not happen, because
    // a new run is going by then.
    const Case cases[] = {
        {"stop right after start", {{0, Do::start}, {0, Do::stop}, {999, Do::expectOn}, {1000, Do::expectOff}}},
        {"stop at 300 ms", {{0, Do::start}, {300, Do::stop}, {999, Do::expectOn}, {1000, Do::expectOff}}},
        {"a start at 500 ms outlives the old timer",
         {{0, Do::start}, {300, Do::stop}, {500, Do::start}, {1000, Do::expectOn}, {5000, Do::expectOn}, {5000, Do::stop},
          {5000, Do::expectOff}}},
        {"stop at 1500 ms", {{0, Do::start}, {1499, Do::expectOn}, {1500, Do::stop}, {1500, Do::expectOff}}},
        {"stop without start", {{0, Do::stop}, {0, Do::expectOff}, {2000, Do::expectOff}}},
        {"two stops after one start",
         {{0, Do::start}, {100, Do::stop}, {200, Do::stop}, {999, Do::expectOn}, {1000, Do::expectOff}, {3000, Do::expectOff}}},
        {"overlapping runs",
         {{0, Do::start}, {200, Do::start}, {1200, Do::stop}, {1200, Do::expectOn}, {5000, Do::expectOn}, {5000, Do::stop},
          {5000, Do::expectOff}}},
        {"wall clock an hour ahead",
         {{0, Do::start}, {100, Do::wallForward}, {300, Do::stop}, {999, Do::expectOn}, {1000, Do::expectOff}}},
        {"wall clock an hour back",
         {{0, Do::start}, {100, Do::wallBack}, {300, Do::stop}, {999, Do::expectOn}, {1000, Do::expectOff}}},
        {"wall clock back, stop after a second",
         {{0, Do::start}, {100, Do::wallBack}, {1500, Do::stop}, {1500, Do::expectOff}}},
    };
    for (const auto& c : cases) {
        // A fresh clock, container and runner per script, so no flag or pending timer carries over
        // to the next one.
        ManualClock caseClock;
        ProviderContainer caseState;
        SafeRunner caseRunner{global, caseState, caseClock, logSink};
        int now = 0;
        for (const auto& step : c.steps) {
            caseClock.advance(std::chrono::milliseconds(step.atMs - now));
            now = step.atMs;
            // Read after the clock has moved but before the step acts. An expectation therefore
            // sees timers due at that very moment and the effect of earlier steps with the same
            // time, as in a stop and expectOff both at 1500 ms.
            const bool on = caseState.read(loadingProvider(LoadingTag::proxies));
            switch (step.what) {
                case Do::start: caseRunner.startLoading(LoadingTag::proxies); break;
                case Do::stop: caseRunner.stopLoading(LoadingTag::proxies); break;
                case Do::wallForward: caseClock.setWall(caseClock.now() + 1h); break;
                case Do::wallBack: caseClock.setWall(caseClock.now() - 1h); break;
                case Do::expectOn: EXPECT_TRUE(on) << c.name << " at " << step.atMs; break;
                case Do::expectOff: EXPECT_FALSE(on) << c.name << " at " << step.atMs; break;
            }
        }
    }
}

}  // namespace
