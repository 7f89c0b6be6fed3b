// The recovery producer turning pulses, repairs and stops into episodes stored in the real
// journal of a test application's preferences.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "app/app_context.h"
#include "client/telemetry/recovery_fixtures.h"
#include "common/async/shared_result.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/windows_recovery_probe.h"

namespace recovery_producer_test {
namespace {

using recovery_fixtures::done;
using recovery_fixtures::errorOf;

const QString OWNER(64, u'f');
const QString NATIVE_SCOPE = QStringLiteral("00112233445566778899aabbccddeeff");

// The last field says whether the clock reading was available; the "unavailable" case below builds
// its snapshot by hand to set it to false.
WindowsRecoverySnapshot at(qint64 ms, qint64 epoch = 0) { return {NATIVE_SCOPE, epoch, ms, true}; }

// One successful download out of the two expected is enough for a complete round to count as
// verified.
TunObservationRound verifiedRound() {
    return {.expected = 2, .observations = {TunDownloadObservation{TunDownloadEvidence{20000}, std::nullopt}}, .complete = true};
}
// A failed round needs both expected observations to be failures.
TunObservationRound failedRound() {
    const TunDownloadObservation failed{std::nullopt, TunDownloadFailure{}};
    return {.expected = 2, .observations = {failed, failed}, .complete = true};
}
// Being incomplete, this round proves neither traffic nor its loss.
TunObservationRound unknownRound() { return {.expected = 2, .observations = {}, .complete = false}; }

// A pulse whose round took 5 s on the native clock, starting at `ms`.
WindowsRecoveryDownload pulseAt(qint64 ms, TunObservationRound round, qint64 epoch = 0) {
    // Times in the episodes are taken from the end of the window: a failed pulse at 60000 gives a
    // start of 65000.
    return {WindowsRecoveryWindow{at(ms, epoch), at(ms + 5000, epoch)}, std::move(round)};
}

PendingRecoverySnapshot readyWith(std::optional<WindowsRecoverySnapshot> snapshot) { co_return snapshot; }
// Stays pending until the test completes the result, which keeps a repair at the head of the
// producer's queue.
PendingRecoverySnapshot heldUntil(SharedResult<std::optional<WindowsRecoverySnapshot>> result) { co_return co_await result; }

const QString ACTION = QString(32, u'a');

class RecoveryProducerTest : public testing::Test {
protected:
    TestApp app;
    PreferencesRecoveryJournalStorage storage{app.context().preferences(), QStringLiteral("client_recovery.v1.journal")};
    RecoveryJournal journal{storage, 100, [] { return true; }, app.context().secureRandom()};
    bool current = true;
    std::unique_ptr<WindowsRecoveryProducer> producer;

    void SetUp() override {
        ASSERT_FALSE(app.context().preferences().open());
        // The journal must belong to OWNER before made() asks for a writer in that name.
        done(journal.ensureOwner(OWNER));
        producer = made();
    }
    // Each call pairs a new writer with a producer that has seen no verified pulse. Tests call it
    // again after a reset, which cuts off the old writer, or after a stop, which revokes the old
    // producer.
    std::unique_ptr<WindowsRecoveryProducer> made() {
        auto writer = done(journal.writer(OWNER, [] { return true; }));
        return std::make_unique<WindowsRecoveryProducer>(
            writer, [this] { return current; },
            WindowsRecoverySettings{.productTag = QStringLiteral("vemra"), .appVersion = QStringLiteral("2.4.1"),
                                    .appCode = QStringLiteral("2082"), .samplePercent = 100, .bucket = 7,
                                    .environment = QStringLiteral("production")});
    }
    RecoveryProduction observe(const WindowsRecoveryDownload& download) { return done(producer->observe(download)); }
    RecoveryProduction repair(const QString& id, std::optional<WindowsRecoverySnapshot> snapshot) {
        return done(producer->repairDispatched(id, readyWith(snapshot)));
    }
    Json entries() { return (*journal.read())["episodes"]; }
    // The result of the last stored episode's terminal row, or "" while open.
    std::string lastResult() {
        const Json rows = entries().back()["rows"];
        return rows.back()["step"] == "recovery_terminal" ? rows.back()["detail"]["result"].get<std::string>() : "";
    }
    // Verified, then every target failed: an episode opened at `from` + 35000.
    void openEpisode(qint64 from = 0) {
        ASSERT_EQ(observe(pulseAt(from, verifiedRound())), RecoveryProduction::verified);
        ASSERT_EQ(observe(pulseAt(from + 30000, failedRound())), RecoveryProduction::stored);
        ASSERT_TRUE(producer->episode());
    }
};

TEST_F(RecoveryProducerTest, AnEpisodeBeginsOnlyAtAFailedPulseAfterAVerifiedOne) {
    // With no verified pulse before it, a failure cannot show that anything was lost.
    EXPECT_EQ(observe(pulseAt(0, failedRound())), RecoveryProduction::ignored);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(observe(pulseAt(30000, verifiedRound())), RecoveryProduction::verified);
    EXPECT_EQ(observe(pulseAt(60000, failedRound())), RecoveryProduction::stored);
    ASSERT_EQ(entries().size(), 1u);
    const Json checkpoint = entries()[0]["checkpoint"];
    // The failed pulse began at 60000 and took 5000 ms; the episode starts when the failure was
    // known.
    EXPECT_EQ(checkpoint["start_ms"], 65000);
    EXPECT_EQ(checkpoint["clock_scope"], NATIVE_SCOPE.toStdString());
    const Json first = entries()[0]["rows"][0];
    EXPECT_EQ(first["step"], "recovery_lost");
    EXPECT_EQ(first["platform"], "windows");
    EXPECT_EQ(first["detail"]["product"], "vemra");
    EXPECT_EQ(first["detail"]["app_build"], "2082");
    EXPECT_EQ(first["detail"]["telemetry_environment"], "production");

    // Still failing: the episode moves on; verified again: restored after no action.
    EXPECT_EQ(observe(pulseAt(90000, failedRound())), RecoveryProduction::stored);
    EXPECT_EQ(entries()[0]["checkpoint"]["last_ms"], 95000);
    EXPECT_EQ(observe(pulseAt(120000, verifiedRound())), RecoveryProduction::stored);
    // No repair was dispatched, hence "natural_restored"; with a repair in the episode the same
    // pulse gives "restored".
    EXPECT_EQ(lastResult(), "natural_restored");
    EXPECT_FALSE(producer->episode());
}

TEST_F(RecoveryProducerTest, AnInconclusivePulseOrABreakOfTheClockEndsTheEpisodeAsAGap) {
    struct Case {
        const char* name;
        WindowsRecoveryDownload download;
    };
    // The episode was last seen at 35000. Apart from the first case the rounds are plain failures,
    // which would normally continue it, so the window alone ends it. A pulse at 100000 starts 65 s
    // after that point, over the 60 s limit.
    const Case cases[] = {
        {"round not complete", pulseAt(60000, unknownRound())},
        {"no window", WindowsRecoveryDownload{std::nullopt, failedRound()}},
        {"another epoch", pulseAt(60000, failedRound(), 1)},
        {"more than 60 s after the last", pulseAt(100000, failedRound())},
        {"unavailable", WindowsRecoveryDownload{WindowsRecoveryWindow{at(60000), {NATIVE_SCOPE, 0, 65000, false}}, failedRound()}},
    };
    for (const Case& c : cases) {
        // The reset comes first because it makes existing writers stale; the producer made next
        // gets one that works.
        done(journal.resetForOwner(OWNER));
        producer = made();
        openEpisode();
        // "Stored" here refers to the closing row: the gap itself is written to the journal.
        EXPECT_EQ(observe(c.download), RecoveryProduction::stored) << c.name;
        EXPECT_EQ(lastResult(), "observation_lost") << c.name;
        EXPECT_FALSE(producer->episode()) << c.name;
        // No reference any more: a failure begins nothing until traffic is verified again.
        EXPECT_EQ(observe(pulseAt(130000, failedRound())), RecoveryProduction::ignored) << c.name;
        EXPECT_EQ(observe(pulseAt(160000, verifiedRound())), RecoveryProduction::verified) << c.name;
        // This opens a second episode, because the pulse at 160000 restored the reference.
        EXPECT_EQ(observe(pulseAt(190000, failedRound())), RecoveryProduction::stored) << c.name;
        EXPECT_EQ(entries().size(), 2u) << c.name;
    }
}

TEST_F(RecoveryProducerTest, RepairsJoinTheOpenEpisodeOnce) {
    // A repair ignored for want of an episode does not use up its id: the same id is accepted
    // below.
    EXPECT_EQ(repair(ACTION, at(1000)), RecoveryProduction::ignored);
    openEpisode();
    EXPECT_EQ(repair(ACTION, at(36000)), RecoveryProduction::stored);
    EXPECT_EQ(entries()[0]["rows"][1]["step"], "recovery_started");
    // The episode opened at 35000 and the repair came at 36000.
    EXPECT_EQ(entries()[0]["rows"][1]["elapsed_ms"], 1000);
    // The id is already in the episode, so a later time does not make it a new action.
    EXPECT_EQ(repair(ACTION, at(37000)), RecoveryProduction::ignored);
    EXPECT_EQ(entries()[0]["checkpoint"]["actions"].size(), 1u);
    EXPECT_EQ(observe(pulseAt(66000, verifiedRound())), RecoveryProduction::stored);
    EXPECT_EQ(lastResult(), "restored");

    // A repair whose clock read timed out ends the episode as a gap.
    openEpisode(100000);
    EXPECT_EQ(repair(QString(32, u'b'), std::nullopt), RecoveryProduction::stored);
    EXPECT_EQ(lastResult(), "observation_lost");
}

TEST_F(RecoveryProducerTest, AUserStopClosesTheEpisodeAndRevokes) {
    openEpisode();
    EXPECT_EQ(done(producer->userStopped(readyWith(at(40000)))), RecoveryProduction::stored);
    // With no repair in between, the closing row directly follows the opening one. Its 5000 ms run
    // from 35000 to the stop at 40000.
    const Json terminal = entries()[0]["rows"][1];
    EXPECT_EQ(terminal["detail"]["result"], "user_stop");
    EXPECT_EQ(terminal["outcome"], "cancel");
    EXPECT_EQ(terminal["elapsed_ms"], 5000);
    EXPECT_FALSE(producer->_current());
    // Revocation is not limited to failures: even a verified pulse is turned away.
    EXPECT_EQ(observe(pulseAt(60000, verifiedRound())), RecoveryProduction::unavailable);

    // Any other stop: an observation gap.
    producer = made();
    openEpisode();
    EXPECT_EQ(done(producer->endObservation()), RecoveryProduction::stored);
    EXPECT_EQ(lastResult(), "observation_lost");
    // The episode has already been closed as a gap, so the user's stop has nothing left to end.
    EXPECT_EQ(done(producer->userStopped(readyWith(at(40000)))), RecoveryProduction::ignored);
}

TEST_F(RecoveryProducerTest, AStopRevokesBeforeItQueues) {
    // Gives the producer its reference, so the failing pulse queued below would open an episode if
    // the stop did not come first.
    ASSERT_EQ(observe(pulseAt(0, verifiedRound())), RecoveryProduction::verified);
    // A repair waits for its clock read; the failing pulse queues behind it, the stop after that.
    SharedResult<std::optional<WindowsRecoverySnapshot>> read;
    auto repairing = launchTask(producer->repairDispatched(ACTION, heldUntil(read)));
    auto observing = launchTask(producer->observe(pulseAt(30000, failedRound())));
    auto stopping = launchTask(producer->userStopped(readyWith(at(36000))));
    // The stop is still third in the queue, yet it has already revoked the producer.
    EXPECT_FALSE(producer->_current());
    // Completing the clock read lets the three tasks run in turn. The repair and the pulse find
    // themselves revoked, and the stop finds no open episode.
    read.complete(at(31000));
    ASSERT_TRUE(waitUntil([&] { return repairing.finished() && observing.finished() && stopping.finished(); }));
    EXPECT_EQ(repairing.value(), RecoveryProduction::unavailable);
    EXPECT_EQ(observing.value(), RecoveryProduction::unavailable);
    EXPECT_EQ(stopping.value(), RecoveryProduction::ignored);
    EXPECT_TRUE(entries().empty());
}

// Each case spoils the journal between the verified and the failed pulse, so the very first store
// of an episode is the one that does not succeed.
TEST_F(RecoveryProducerTest, AJournalThatRefusesOrFailsTheStoreRevokes) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> restore;
    };
    const QString file = app.context().preferences().filePath();
    // Resetting the journal cuts off the producer's writer, which makes its checkpoint suppressed.
    const Case cases[] = {
        {"suppressed", [&] { done(journal.resetForOwner(OWNER)); }, [] {}},
        {"full",
         [&] {
             auto writer = done(journal.writer(OWNER, [] { return true; }));
             // A second writer stores a hundred other episodes, which leaves no room for the
             // producer's own.
             for (int n = 1; n <= 100; ++n) {
                 done(writer->checkpoint(recovery_fixtures::episode(n)));
             }
         },
         [] {}},
        {"write rejected",
         [&] {
             // A directory with the file's name takes its place, so the preferences can no longer
             // be written there.
             QFile::remove(file);
             QDir().mkpath(file);
         },
         [&] { QDir(file).removeRecursively(); }},
    };
    for (const Case& c : cases) {
        done(journal.resetForOwner(OWNER));
        producer = made();
        ASSERT_EQ(observe(pulseAt(0, verifiedRound())), RecoveryProduction::verified) << c.name;
        c.arrange();
        EXPECT_EQ(observe(pulseAt(30000, failedRound())), RecoveryProduction::unavailable) << c.name;
        // Storage works again before the checks below, so their "unavailable" comes from the
        // lasting revocation and not from another failed write.
        c.restore();
        EXPECT_FALSE(producer->_current()) << c.name;
        EXPECT_EQ(observe(pulseAt(60000, verifiedRound())), RecoveryProduction::unavailable) << c.name;
        EXPECT_EQ(repair(ACTION, at(61000)), RecoveryProduction::unavailable) << c.name;
    }
}

}  // namespace
}  // namespace recovery_producer_test
