// The recovery probe, runner and owner on the manual clock, with the fake native clock of the
// recovery observation channel and a real journal in the preferences of a test application.

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "common/clock.h"
#include "platform/fake/fake_recovery_observation.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/tun_observation_round.h"
#include "telemetry/windows_recovery_clock.h"
#include "telemetry/windows_recovery_runner.h"

namespace windows_recovery_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The owner named both when the journal is set up and when a writer is requested from it, so the
// two have to stay the same.
const QString OWNER(64, u'0');

// Finishes only when the test has moved the manual clock by the given time. The round it returns
// has no observations, so callers can check whether a round was kept but not what is in it.
QCoro::Task<TunObservationRound> timedRound(Clock* clock, Micros takes) {
    co_await clock->sleepFor(takes);
    co_return TunObservationRound{.expected = 2, .observations = {}, .complete = false};
}

// Counts before it sleeps, so a probe that is still running has already been counted. With a time
// of zero it ends without waiting for the clock.
QCoro::Task<WindowsRecoveryDownload> countedProbe(Clock* clock, Micros takes, int* probes) {
    ++*probes;
    if (takes.count() > 0) {
        co_await clock->sleepFor(takes);
    }
    co_return WindowsRecoveryDownload{};
}

class WindowsRecoveryTest : public testing::Test {
protected:
    TestApp app;
    ManualClock& clock = app.clock();
    FakeRecoveryObservation& native = *app.fakes().recoveryObservation;
    // The journal below works on this storage, which in turn uses the app's preferences; the order
    // of these members has to be kept.
    PreferencesRecoveryJournalStorage storage{app.context().preferences(), QStringLiteral("client_recovery.v1.journal")};
    RecoveryJournal journal{storage, 100, [] { return true; }, app.context().secureRandom()};

    void SetUp() override {
        ASSERT_FALSE(app.context().preferences().open());
        // The preferences must be open before this, as the journal is stored in them.
        ASSERT_TRUE(runTask(journal.ensureOwner(OWNER)));
    }
    // Runs the loop while the manual clock moves `span` in `step`s.
    void run(Micros span, Micros step = milliseconds(100)) {
        // Small steps let timers fall due one after another, as they would in real time. The
        // condition that is never true gives the event loop 2 ms per step to handle what became
        // due.
        for (Micros passed{0}; passed < span; passed += step) {
            clock.advance(step);
            waitUntil([] { return false; }, milliseconds(2));
        }
    }
    template <typename T>
    RunningTask<T> finishOnClock(QCoro::Task<T> task, Micros span = seconds(20)) {
        auto running = launchTask(std::move(task));
        // Moves the clock until the task is done or the span is used up. The task may come back
        // unfinished, so callers test finished() before they take its value.
        for (Micros passed{0}; !running.finished() && passed < span; passed += milliseconds(100)) {
            clock.advance(milliseconds(100));
            waitUntil([&] { return running.finished(); }, milliseconds(2));
        }
        return running;
    }
};

// ---- the probe -------------------------------------------------------------------------------

TEST_F(WindowsRecoveryTest, AProbeKeepsItsRoundOnlyWhenTheNativeClockMovedOnWithTheLocalOne) {
    // The probe reads the native clock before and after its round and compares the difference with
    // the local stopwatch. Window and round are kept or dropped together.
    WindowsRecoveryClock nativeClock(&native, clock);
    const RecoveryClockRead read = [&] { return nativeClock.read(); };
    const auto probeWith = [&](Micros roundTakes) {
        RecoveryRound round = [this, roundTakes](std::function<bool()>) { return timedRound(&clock, roundTakes); };
        return finishOnClock(probeWindowsRecovery(clock, [] { return true; }, round, read));
    };
    const MonoTime origin = clock.monotonic();
    // Starts at 1000 and follows the manual clock, so a 5 s round is read as 1000 and then 6000.
    const auto nativeMs = [&] { return 1000 + std::chrono::duration_cast<milliseconds>(clock.monotonic() - origin).count(); };

    // In step with the stopwatch: the window and the round.
    native.monotonicMs = nativeMs;
    auto kept = probeWith(seconds(5));
    ASSERT_TRUE(kept.finished());
    ASSERT_TRUE(kept.value().window);
    EXPECT_EQ(kept.value().window->second.monotonicMs - kept.value().window->first.monotonicMs, 5000);
    EXPECT_TRUE(kept.value().round);

    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Shared by the cases that answer the first and second reading differently; each of those sets
    // it back to 0 first.
    int reads = 0;
    const std::vector<Case> emptied{
        {"the native clock advanced 5000 ms while the stopwatch measured 6000 ms",
         [&] {
             reads = 0;
             // The readings are 5000 ms apart while the round takes 6000 ms, so the two clocks
             // disagree by a second.
             native.monotonicMs = [&] { return ++reads == 1 ? 1000 : 6000; };
         }},
        {"the second reading names another clock",
         [&] {
             reads = 0;
             // The reply is taken before the reading: the first read changes what the second sees.
             native.monotonicMs = [&] {
                 if (++reads == 1) {
                     (*native.reply)["scope"] = std::string(32, 'e');
                 }
                 return nativeMs();
             };
         }},
        {"the first reading is unavailable",
         [&] {
             native.monotonicMs = nativeMs;
             native.reply = Json{{"scope", std::string(32, 'a')}, {"epoch", 0}, {"monotonic_ms", 1}, {"available", false}};
         }},
        {"the channel fails", [&] { native.reply.reset(); }},
        {"the readings 70000 ms apart",
         [&] {
             reads = 0;
             // 70000 ms between the readings, against a round of 6000 ms.
             native.monotonicMs = [&] { return ++reads == 1 ? 1000 : 71000; };
         }},
        {"the second reading of another epoch",
         [&] {
             reads = 0;
             native.monotonicMs = [&] {
                 // Changing the reply during the first reading affects the second one only, so the
                 // epoch changes between them while the time runs on normally.
                 if (++reads == 1) {
                     (*native.reply)["epoch"] = 1;
                 }
                 return nativeMs();
             };
         }},
        {"a reading that takes more than 200 ms",
         [&] {
             native.monotonicMs = nativeMs;
             // Here the values would agree; it is the 250 ms spent on each reading that exceeds
             // the limit.
             native.delay.set(clock, milliseconds(250));
         }},
    };
    const std::optional<Json> standard = native.reply;
    for (const Case& c : emptied) {
        // Some cases alter or remove the reply, so each starts again from the standard one.
        native.reply = standard;
        c.arrange();
        auto probe = probeWith(seconds(6));
        ASSERT_TRUE(probe.finished()) << c.name;
        EXPECT_FALSE(probe.value().window) << c.name;
        EXPECT_FALSE(probe.value().round) << c.name;
    }
    // Without this the slow readings would empty the next probe too, and its result would say
    // nothing about the 11 s limit.
    native.delay.clear();

    // A round over its 11 s.
    native.reply = standard;
    native.monotonicMs = nativeMs;
    // One clock step past the limit, with both clocks in agreement, so the length of the round is
    // the one thing wrong.
    auto late = probeWith(seconds(11) + milliseconds(100));
    ASSERT_TRUE(late.finished());
    EXPECT_FALSE(late.value().window);
    EXPECT_FALSE(late.value().round);
}

TEST(RecoveryProbeTargets, OnlyHttpsEntriesGoAtMostFourInListOrder) {
    const QStringList list{QStringLiteral("https://a.test/files/1Mb.dat"), QStringLiteral("http://b.test/10MB.zip"),
                           QStringLiteral("https://c.test/__down?bytes=32768"), QStringLiteral("https://d.test/x"),
                           QStringLiteral("https://e.test/y"), QStringLiteral("https://f.test/z")};
    EXPECT_EQ(recoveryProbeTargets(list.first(3)), (QStringList{list[0], list[2]}));
    // Five of the six entries use https; the list is full after four, so the last one is dropped.
    EXPECT_EQ(recoveryProbeTargets(list), (QStringList{list[0], list[2], list[3], list[4]}));
}

TEST(WindowsRecoverySnapshotParse, TakesExactlyTheNativeReplyForm) {
    const Json good{{"scope", std::string(32, 'a')}, {"epoch", 2}, {"monotonic_ms", 9}, {"available", true}};
    EXPECT_EQ(WindowsRecoverySnapshot::parse(good),
              (WindowsRecoverySnapshot{QString(32, u'a'), 2, 9, true}));
    // Each pair replaces one field of the good reply: capitals or 31 characters in the scope, a
    // negative or null epoch, a fractional time, and a number where a boolean belongs.
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
             {"scope", std::string(32, 'A')}, {"scope", std::string(31, 'a')}, {"epoch", -1}, {"monotonic_ms", 1.5},
             {"available", 1}, {"epoch", nullptr}}) {
        Json bad = good;
        bad[key] = value;
        EXPECT_EQ(WindowsRecoverySnapshot::parse(bad), std::nullopt) << key << " " << value.dump();
    }
    EXPECT_EQ(WindowsRecoverySnapshot::parse(Json::array()), std::nullopt);
}

// ---- the runner and its owner ----------------------------------------------------------------

class RecoveryOwnerTest : public WindowsRecoveryTest {
protected:
    // Runners built by the owner's factory over the real journal, their probes counted.
    WindowsRecoveryOwner owner{[this] { return eligible; },
                               [this](std::function<bool()> current) { return build(std::move(current)); }};

    // Counts the call even if no writer is granted, in which case an empty pointer tells the owner
    // that there is no runner. The given check is passed to both the writer and the producer.
    QCoro::Task<std::shared_ptr<WindowsRecoveryRunner>> build(std::function<bool()> current) {
        ++built;
        std::shared_ptr<RecoveryWriter> writer = co_await journal.writer(OWNER, current);
        if (!writer) {
            co_return std::shared_ptr<WindowsRecoveryRunner>();
        }
        auto producer = std::make_unique<WindowsRecoveryProducer>(writer, current, WindowsRecoverySettings{});
        // The runner's own check is ignored here; the probe merely counts and takes as long as
        // probeTakes says at that moment.
        WindowsRecoveryRunner::Probe probe = [this](std::function<bool()>) { return countedProbe(&clock, probeTakes, &probes); };
        co_return std::make_shared<WindowsRecoveryRunner>(clock, std::move(producer), std::move(probe), RecoveryClockRead{},
                                                          [this] { ++flushes; });
    }

    // Read through the owner's callback when it is called, so a change shows at the next
    // synchronize().
    bool eligible = true;
    int built = 0;
    int probes = 0;
    int flushes = 0;
    Micros probeTakes{0};
};

TEST_F(RecoveryOwnerTest, OneRunnerPulsesEveryThirtySecondsWhileEligibleAndARequestedStopHoldsUntilAConnectionStarts) {
    // Two calls started before either is waited for must share one build, not make a runner each.
    auto first = launchTask(owner.synchronize());
    auto second = launchTask(owner.synchronize());
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }));
    EXPECT_EQ(built, 1);
    const auto runner = owner.runner();
    ASSERT_TRUE(runner);

    // The first pulse comes at once and not after a full period.
    run(milliseconds(100));
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(flushes, 1);
    // 29.1 s after the start there is still one probe; the next step brings it to 30.2 s, past the
    // 30 s period, and the second probe runs.
    run(seconds(29));
    EXPECT_EQ(probes, 1);
    run(seconds(1) + milliseconds(100));
    EXPECT_EQ(probes, 2);

    // Eligibility gone: stopped at the next synchronisation, with no runner left.
    eligible = false;
    ASSERT_TRUE(runTask(owner.synchronize()));
    EXPECT_TRUE(runner->stopped());
    EXPECT_FALSE(owner.runner());
    // More than a whole period, so a stopped runner that still pulsed would show up as a third
    // probe.
    run(seconds(31));
    EXPECT_EQ(probes, 2);

    // A requested stop keeps it from building until a connection starts.
    eligible = true;
    ASSERT_TRUE(runTask(owner.synchronize()));
    ASSERT_TRUE(owner.runner());
    ASSERT_TRUE(runTask(owner.stopRequested(true)));
    // Eligibility still holds, so it is the remembered stop request alone that keeps this call
    // from building.
    ASSERT_TRUE(runTask(owner.synchronize()));
    EXPECT_FALSE(owner.runner());
    ASSERT_TRUE(runTask(owner.connectionStarted()));
    EXPECT_TRUE(owner.runner());
    // With a runner in place the repair is passed on and ignored; after dispose() the same call
    // reports unavailable.
    EXPECT_EQ(runTask(owner.repairDispatched(QString(32, u'1'))), std::optional(RecoveryProduction::ignored));
    ASSERT_TRUE(runTask(owner.dispose()));
    EXPECT_EQ(runTask(owner.repairDispatched(QString(32, u'1'))), std::optional(RecoveryProduction::unavailable));
}

TEST_F(RecoveryOwnerTest, APulseLongerThanThirteenSecondsStopsTheRunner) {
    // Longer than the 13 s a pulse may take, so the first probe is still sleeping when the limit
    // is reached.
    probeTakes = seconds(20);
    ASSERT_TRUE(runTask(owner.synchronize()));
    const auto runner = owner.runner();
    ASSERT_TRUE(runner);
    run(seconds(12));
    EXPECT_FALSE(runner->stopped());
    // Brings the total to 14 s, one past the limit, where the 12 s before were still within it.
    run(seconds(2));
    EXPECT_TRUE(runner->stopped());
    // The flush belongs to a finished pulse, and this one was cut off.
    EXPECT_EQ(flushes, 0);
}

}  // namespace
}  // namespace windows_recovery_test
