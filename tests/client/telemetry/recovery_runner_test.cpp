// The recovery runner and its owner with real episodes: pulses scripted on the manual clock (each
// round's verdict chosen by the test), the native clock read as the manual clock's time, and the
// real journal of a test application's preferences.

#include <gtest/gtest.h>

#include <deque>

#include "app/app_context.h"
#include "common/clock.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/windows_recovery_actions.h"
#include "telemetry/windows_recovery_runner.h"

namespace recovery_runner_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const QString RUNNER_OWNER(64, u'9');
const QString CLOCK_SCOPE(32, u'c');

// One success makes a round verified, while a failed round lists a failure for both expected
// targets.
TunObservationRound roundOf(bool verified) {
    if (verified) {
        return {.expected = 2, .observations = {TunDownloadObservation{TunDownloadEvidence{32768}, std::nullopt}}, .complete = true};
    }
    const TunDownloadObservation failed{std::nullopt, TunDownloadFailure{}};
    return {.expected = 2, .observations = {failed, failed}, .complete = true};
}

class RecoveryRunnerTest : public testing::Test {
protected:
    TestApp app;
    ManualClock& clock = app.clock();
    // Fixed at construction so that nativeMs() measures how far the test has moved the clock.
    const MonoTime origin = clock.monotonic();
    PreferencesRecoveryJournalStorage storage{app.context().preferences(), QStringLiteral("client_recovery.v1.journal")};
    RecoveryJournal journal{storage, 100, [] { return true; }, app.context().secureRandom()};
    WindowsRecoveryOwner owner{[this] { return eligible; },
                               [this](std::function<bool()> current) { return build(std::move(current)); }};
    bool eligible = true;
    // The verdicts of the coming pulses: verified or every target failed; the last one repeats.
    std::deque<bool> verdicts{true};
    // How long a pulse lasts on the manual clock; zero answers without sleeping.
    Micros probeTakes{0};
    int built = 0;
    // Numbers the writers handed out; the one holding the latest number is current.
    int writerTicket = 0;
    std::vector<std::shared_ptr<RecoveryWriter>> writers;

    void SetUp() override {
        ASSERT_FALSE(app.context().preferences().open());
        ASSERT_TRUE(runTask(journal.ensureOwner(RUNNER_OWNER)));
    }
    // The owner's callbacks read members declared after it, which are destroyed first, so it is
    // disposed while they still exist.
    void TearDown() override { runTask(owner.dispose()); }

    // Starts at 100000 and follows the manual clock: after 31 s have passed it reads 131000.
    qint64 nativeMs() { return 100000 + std::chrono::duration_cast<Millis>(clock.monotonic() - origin).count(); }
    WindowsRecoverySnapshot snapshot() { return {CLOCK_SCOPE, 0, nativeMs(), true}; }

    QCoro::Task<WindowsRecoveryDownload> scriptedProbe() {
        // The verdict is taken when the pulse starts, and the list must never be empty. With
        // {true, false} the first pulse verifies and every later one fails, because the last entry
        // is not removed.
        const bool verified = verdicts.front();
        if (verdicts.size() > 1) {
            verdicts.pop_front();
        }
        // Read before the sleep, while the second snapshot is read after it, so the window spans
        // the time the pulse took.
        const WindowsRecoverySnapshot first = snapshot();
        if (probeTakes > Micros{0}) {
            // This wakes only when the test advances the clock, so a slow pulse needs pass() to
            // finish.
            co_await clock.sleepFor(probeTakes);
        }
        co_return WindowsRecoveryDownload{WindowsRecoveryWindow{first, snapshot()}, roundOf(verified)};
    }
    QCoro::Task<std::optional<WindowsRecoverySnapshot>> read() { co_return snapshot(); }

    QCoro::Task<std::shared_ptr<WindowsRecoveryRunner>> build(std::function<bool()> current) {
        // Counted before the writer is requested, so attempts that yield no runner count as well.
        ++built;
        // As the lifecycle hands them out: only the writer asked for last stays current.
        const int ticket = ++writerTicket;
        std::shared_ptr<RecoveryWriter> writer =
            co_await journal.writer(RUNNER_OWNER, [this, ticket] { return writerTicket == ticket; });
        if (!writer) {
            co_return std::shared_ptr<WindowsRecoveryRunner>();
        }
        writers.push_back(writer);
        auto producer = std::make_unique<WindowsRecoveryProducer>(
            writer, current,
            WindowsRecoverySettings{.productTag = QStringLiteral("vemra"), .appVersion = QStringLiteral("2.4.1"),
                                    .appCode = QStringLiteral("2082"), .samplePercent = 100, .bucket = 3,
                                    .environment = QStringLiteral("production")});
        WindowsRecoveryRunner::Probe probe = [this](std::function<bool()>) { return scriptedProbe(); };
        co_return std::make_shared<WindowsRecoveryRunner>(clock, std::move(producer), std::move(probe),
                                                          [this] { return read(); }, [] {});
    }

    // Runs the loop while the manual clock moves `span` in steps of 100 ms.
    void pass(Micros span) {
        // The condition never holds, so each wait just runs the event loop for a millisecond.
        // Small steps let work woken by one tick set its next timer before the clock moves
        // further; 31 s takes 310 steps.
        for (Micros passed{0}; passed < span; passed += milliseconds(100)) {
            clock.advance(milliseconds(100));
            waitUntil([] { return false; }, milliseconds(1));
        }
    }
    Json entries() { return (*journal.read())["episodes"]; }
    std::string lastStep() { return entries().back()["rows"].back()["step"].get<std::string>(); }
    std::string lastResult() {
        const Json last = entries().back()["rows"].back();
        return last["step"] == "recovery_terminal" ? last["detail"]["result"].get<std::string>() : "";
    }
    // A runner whose first pulse verified and second failed: one episode open.
    std::shared_ptr<WindowsRecoveryRunner> runnerWithEpisode() {
        verdicts = {true, false};
        runTask(owner.synchronize());
        const auto runner = owner.runner();
        pass(seconds(31));
        // A fatal assertion cannot be used in a function that returns a value, so callers check
        // the runner themselves.
        EXPECT_TRUE(runner && runner->producer().episode());
        return runner;
    }
};

TEST_F(RecoveryRunnerTest, AnOpenEpisodeEndsAsAGapWhenTheRunnerStopsForAnyReasonButTheUser) {
    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"a pulse over 13 s",
         [&] {
             // The longer duration applies from the next pulse on; 45 s covers the wait for that
             // pulse and the 13 s after which the runner gives up.
             probeTakes = seconds(20);
             pass(seconds(45));
         }},
        // TUN switched off, the proxy stopped, a sign-out: measurement no longer eligible.
        {"no longer eligible",
         [&] {
             eligible = false;
             runTask(owner.synchronize());
         }},
    };
    for (const Case& c : cases) {
        // Undoes what the previous case changed, so that a runner can be built again.
        eligible = true;
        probeTakes = Micros{0};
        // Holding the runner here lets the test ask it whether it stopped after the owner has
        // dealt with it.
        const auto runner = runnerWithEpisode();
        ASSERT_TRUE(runner) << c.name;
        c.stop();
        EXPECT_TRUE(runner->stopped()) << c.name;
        EXPECT_EQ(lastResult(), "observation_lost") << c.name;
        // Clears the owner so that the next case gets a runner of its own.
        runTask(owner.stop(false));
    }
}

TEST_F(RecoveryRunnerTest, AProfileOrModeChangeClosesTheEpisodeAndBuildsANewRunnerWithANewWriter) {
    // Kept alive to the end, so the comparison below cannot be fooled by a new runner placed at
    // the same address.
    const auto first = runnerWithEpisode();
    ASSERT_TRUE(first);
    // What the application does on a profile or mode change: stop, then synchronise again.
    runTask(owner.stop(false));
    runTask(owner.synchronize());
    EXPECT_EQ(lastResult(), "observation_lost");
    ASSERT_TRUE(owner.runner());
    EXPECT_NE(owner.runner(), first);
    EXPECT_EQ(built, 2);
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_FALSE(writers[0]->isCurrent());
    EXPECT_TRUE(writers[1]->isCurrent());
}

TEST_F(RecoveryRunnerTest, AUserStopEndsTheEpisodeAsTheUsersAndNoRunnerComesUntilAConnectionStarts) {
    ASSERT_TRUE(runnerWithEpisode());
    runTask(owner.stopRequested(true));
    EXPECT_EQ(lastResult(), "user_stop");
    EXPECT_EQ(entries().back()["rows"].back()["outcome"], "cancel");
    // Measurement is still eligible here; it is the user's stop that keeps a runner from being
    // built until connectionStarted() lifts it.
    runTask(owner.synchronize());
    EXPECT_FALSE(owner.runner());
    runTask(owner.connectionStarted());
    EXPECT_TRUE(owner.runner());
}

TEST_F(RecoveryRunnerTest, ARepairJoinsAnOpenEpisodeOnce) {
    runTask(owner.synchronize());
    // Long enough for the first pulse, which verifies by default, so there is no episode for the
    // repair to join.
    pass(milliseconds(200));
    EXPECT_EQ(runTask(owner.repairDispatched(QString(32, u'1'))), std::optional(RecoveryProduction::ignored));

    verdicts = {false};
    // Brings the next pulse, which now fails and opens the episode.
    pass(seconds(30));
    ASSERT_TRUE(owner.runner()->producer().episode());
    EXPECT_EQ(runTask(owner.repairDispatched(QString(32, u'2'))), std::optional(RecoveryProduction::stored));
    EXPECT_EQ(lastStep(), "recovery_started");
    // Repeating the id adds nothing, which the single action in the checkpoint confirms.
    EXPECT_EQ(runTask(owner.repairDispatched(QString(32, u'2'))), std::optional(RecoveryProduction::ignored));
    EXPECT_EQ(entries().back()["checkpoint"]["actions"].size(), 1u);
}

TEST(WindowsRecoveryActionsTest, NoticesReachOnlyTheBoundOwnerAndNeverFailTheCaller) {
    WindowsRecoveryActions actions;
    int repairs = 0;
    std::vector<bool> stops;
    // Unbound: nothing happens.
    actions.repairDispatched();
    actions.stopping(true);

    // These two serve purely as addresses: their values are equal, but a binding is recognised by
    // the pointer.
    const int owner = 0;
    const int stranger = 0;
    actions.bind(&owner, [&] { ++repairs; }, [&](bool user) { stops.push_back(user); });
    actions.repairDispatched();
    actions.stopping(true);
    EXPECT_EQ(repairs, 1);
    EXPECT_EQ(stops, std::vector<bool>{true});

    // Another owner's unbind keeps the binding.
    actions.unbind(&stranger);
    actions.repairDispatched();
    EXPECT_EQ(repairs, 2);

    // Failing callbacks stay inside.
    actions.bind(&owner, [] { throw std::runtime_error("repair"); }, [](bool) { throw std::runtime_error("stop"); });
    // The exception must not reach the caller, whose own work is not to fail because of a notice.
    EXPECT_NO_THROW(actions.repairDispatched());
    EXPECT_NO_THROW(actions.stopping(false));

    actions.unbind(&owner);
    EXPECT_EQ(actions.boundOwner(), nullptr);
    actions.repairDispatched();
    EXPECT_EQ(repairs, 2);
}

}  // namespace
}  // namespace recovery_runner_test
