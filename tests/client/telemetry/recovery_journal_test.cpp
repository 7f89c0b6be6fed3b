// The recovery journal over the real preferences file of a test application: what it reads,
// what it refuses (leaving the text as it was), appends, deliveries and owners.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "app/app_context.h"
#include "client/telemetry/recovery_fixtures.h"
#include "storage/preferences.h"
#include "support/test_app.h"
#include "telemetry/recovery_journal.h"

namespace recovery_journal_test {
namespace {

using namespace recovery_fixtures;

// Storage and the helpers of the fixture use the same key, so tests can plant and read the exact
// text the journal works on.
const QString KEY = QStringLiteral("client_recovery.v1.journal");
// An owner in the form the journal accepts, 64 characters; a text like x is refused as an invalid
// owner.
const QString OWNER(64, u'd');
const QString OTHER_OWNER(64, u'e');

// Lists go in as vectors: a braced list of one element would be taken for that element.
Json entryOf(const RecoveryEpisode& episode, const std::vector<std::string>& acked = {}) {
    // The keys go in by hand in this order because a test compares the dumped entry with the one
    // the journal wrote. The rows and the checkpoint come from the same episode, so the two agree
    // until a test changes one.
    Json entry = Json::object();
    entry["flow"] = episode.flowId();
    entry["closed"] = episode.finished();
    entry["rows"] = rowsOf(episode);
    entry["acked"] = acked;
    entry["checkpoint"] = episode.checkpoint();
    return entry;
}

// An entry of the earlier form: rows only.
Json legacyEntry(const RecoveryEpisode& episode, const std::vector<std::string>& acked = {}) {
    Json entry = entryOf(episode, acked);
    entry.erase("checkpoint");
    return entry;
}

// A journal built by hand, to be stored without the journal's own checks. An empty owner becomes
// null, the unowned form, which must not hold episodes.
Json journalOf(const std::vector<Json>& entries, const QString& owner = OWNER) {
    Json journal = Json::object();
    journal["v"] = 1;
    journal["owner"] = owner.isEmpty() ? Json() : Json(owner.toStdString());
    journal["generation"] = std::string(32, '0');
    journal["episodes"] = entries;
    return journal;
}

// Runs the journal over the preferences of a test application. The order of the members matters:
// storage refers to the preferences of app and journal to storage, so each must be built after,
// and destroyed before, what it uses.
class RecoveryJournalTest : public testing::Test {
protected:
    TestApp app;
    PreferencesRecoveryJournalStorage storage{app.context().preferences(), KEY};
    // The 100 is the number of episodes the journal holds before it must evict or report itself
    // full.
    RecoveryJournal journal{storage, 100, [] { return true; }, app.context().secureRandom()};

    void SetUp() override { ASSERT_FALSE(app.context().preferences().open()); }

    // Writes past the journal, which is how tests place texts that it would itself refuse to
    // write.
    void store(const QString& text) { ASSERT_TRUE(app.context().preferences().setString(KEY, text)); }
    void store(const Json& value) { store(QString::fromStdString(value.dump())); }
    // A missing key reads as an empty text.
    QString stored() { return app.context().preferences().getString(KEY).value_or(QString()); }
    std::shared_ptr<RecoveryWriter> writer() { return done(journal.writer(OWNER, [] { return true; })); }
};

// Every broken text must fail both ensureOwner and prepare with its own message and stay in place
// unchanged. The text that is too large consists of spaces, which are no JSON either, so its
// message also shows that the size is checked before parsing.
TEST_F(RecoveryJournalTest, AJournalThatDoesNotReadFailsTheOperationAndStaysAsItWas) {
    const RecoveryEpisode unsampled = episode(1, 0);
    Json twiceSeq = legacyEntry(restoredEpisode(2));
    // The rows now have seq 1, 1 and 3.
    twiceSeq["rows"][1]["seq"] = 1;
    Json seqFour = legacyEntry(restoredEpisode(2));
    seqFour["rows"][2]["seq"] = 4;
    Json stolen = legacyEntry(episode(3));
    // Episode 1 is unsampled and has no rows, but its checkpoint still reserves its event ids.
    // Episode 3 carrying the second of them is therefore a conflict.
    stolen["rows"][0]["event_id"] = eventId(1, 2).toStdString();
    Json closedAtTwo = legacyEntry(restoredEpisode(2));
    // Leaves seq 1 and 2 and calls the entry closed, although the terminal row, seq 3, is gone.
    closedAtTwo["rows"].erase(2);
    closedAtTwo["closed"] = true;
    Json disagreeing = entryOf(restoredEpisode(2));
    // The checkpoint still replays to three rows while the entry now lists two.
    disagreeing["rows"].erase(2);
    Json expired = entryOf(episode(2));
    // Moves the open episode's clock to the end of its window. The message is the one restore
    // gives, so reading the journal replays its checkpoints.
    expired["checkpoint"]["last_ms"] = START + 180000;
    struct Case {
        const char* name;
        QString text;
        const char* error;
    };
    const Case cases[] = {
        {"too large", QString(RecoveryJournal::MAX_BYTES + 1, u' '), "Recovery journal too large"},
        {"not json", QStringLiteral("{"), "Invalid recovery journal"},
        {"unowned with entry", QString::fromStdString(journalOf({entryOf(episode(1))}, QString()).dump()),
         "Unowned recovery journal is not empty"},
        {"reserved twice", QString::fromStdString(journalOf({entryOf(unsampled), stolen}).dump()),
         "Conflicting reserved recovery identity"},
        {"repeated seq", QString::fromStdString(journalOf({twiceSeq}).dump()), "Invalid recovery row"},
        {"seq 4", QString::fromStdString(journalOf({seqFour}).dump()), "Invalid recovery row"},
        {"acked unknown",
         QString::fromStdString(journalOf({legacyEntry(episode(2), {eventId(2, 2).toStdString()})}).dump()),
         "Invalid recovery acknowledgement"},
        {"closed at seq 2", QString::fromStdString(journalOf({closedAtTwo}).dump()),
         "Invalid recovery acknowledgement"},
        {"rows disagree", QString::fromStdString(journalOf({disagreeing}).dump()),
         "Recovery checkpoint and events disagree"},
        {"expired checkpoint", QString::fromStdString(journalOf({expired}).dump()), "Open expired checkpoint"},
        {"legacy without rows", QString::fromStdString(journalOf({legacyEntry(episode(1, 0))}).dump()),
         "Missing recovery checkpoint"},
    };
    for (const Case& c : cases) {
        store(c.text);
        EXPECT_EQ(errorOf([&] { done(journal.ensureOwner(OWNER)); }), c.error) << c.name;
        EXPECT_EQ(errorOf([&] { done(journal.prepare(OWNER)); }), c.error) << c.name;
        // Checked after both operations: a failed read must not repair, trim or replace the text.
        EXPECT_EQ(stored(), c.text) << c.name;
    }
    // resetForOwner overwrites whatever is there.
    done(journal.resetForOwner(OWNER));
    EXPECT_TRUE(journal.read());
}

TEST_F(RecoveryJournalTest, AJournalOfExactlyTheLimitIsRead) {
    QString text = QString::fromStdString(journalOf({entryOf(restoredEpisode(1))}).dump());
    // Trailing spaces are valid JSON whitespace and take one byte each, so the text reaches the
    // limit exactly and still parses.
    text += QString(RecoveryJournal::MAX_BYTES - text.size(), u' ');
    store(text);
    const auto read = journal.read();
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["episodes"].size(), 1u);
}

TEST_F(RecoveryJournalTest, AppendsUpdateTheirEpisodeAndRefuseToGoBack) {
    done(journal.ensureOwner(OWNER));
    auto writing = writer();
    ASSERT_TRUE(writing);
    RecoveryEpisode course = episode(1);
    ASSERT_EQ(done(writing->checkpoint(course)), RecoveryJournalAppend::stored);
    // A copy of the episode before its action, used below to try to write an earlier state over a
    // later one.
    const RecoveryEpisode older = course;
    course.repairStarted(actionId(1), START + 10, SCOPE);
    ASSERT_EQ(done(writing->checkpoint(course)), RecoveryJournalAppend::stored);
    const QString once = stored();
    ASSERT_EQ(done(writing->checkpoint(course)), RecoveryJournalAppend::stored);
    // Storing the same state again reports stored but leaves the text identical, so a caller can
    // repeat a checkpoint.
    EXPECT_EQ(stored(), once);
    EXPECT_EQ(errorOf([&] { done(writing->checkpoint(older)); }), "Recovery checkpoint regressed or changed identity");
    EXPECT_EQ(stored(), once);

    // An entry of the earlier form whose rows are not a prefix of the episode's.
    Json legacy = legacyEntry(episode(2));
    // The stored row now differs from the one episode 2 produces, and rows already in the journal
    // may be added to but not rewritten.
    legacy["rows"][0]["outcome"] = "fail";
    store(journalOf({legacy}));
    // The planted journal replaced the one the first writer was opened on, so a new writer is
    // taken.
    auto second = writer();
    EXPECT_EQ(errorOf([&] { done(second->checkpoint(episode(2))); }), "Recovery event prefix changed");

    // An unsampled episode keeps its checkpoint only.
    EXPECT_EQ(done(second->checkpoint(episode(3, 0))), RecoveryJournalAppend::checkpointed);
    const auto read = journal.read();
    ASSERT_TRUE(read);
    // Index 1, because the refused episode 2 keeps its place at index 0.
    EXPECT_TRUE((*read)["episodes"][1]["rows"].empty());
    EXPECT_EQ((*read)["episodes"][1]["checkpoint"].dump(), episode(3, 0).checkpoint().dump());
}

TEST_F(RecoveryJournalTest, AFullJournalEvictsOnlyWhatWasDelivered) {
    std::vector<Json> entries;
    // A hundred open episodes with nothing acknowledged fill the journal, and none of them may be
    // dropped.
    for (int n = 1; n <= 100; ++n) {
        entries.push_back(entryOf(episode(n)));
    }
    store(journalOf(entries));
    auto writing = writer();
    ASSERT_TRUE(writing);
    const QString before = stored();
    // A full journal is a result, not an exception, and nothing is written.
    EXPECT_EQ(done(writing->checkpoint(episode(200))), RecoveryJournalAppend::full);
    EXPECT_EQ(stored(), before);

    const RecoveryEpisode delivered = restoredEpisode(50);
    // Episode 50, at index 49, is now closed and has all three rows acknowledged, which makes it
    // the one entry that can give way.
    entries[49] = entryOf(delivered, {eventId(50, 1).toStdString(), eventId(50, 2).toStdString(),
                                 eventId(50, 3).toStdString()});
    store(journalOf(entries));
    writing = writer();
    EXPECT_EQ(done(writing->checkpoint(episode(200))), RecoveryJournalAppend::stored);
    const auto read = journal.read();
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["episodes"].size(), 100u);
    EXPECT_EQ((*read)["episodes"].back()["flow"], flowId(200).toStdString());
    // The entries behind the evicted one move up, so index 49 holds episode 51 and the order of
    // the rest is kept.
    EXPECT_EQ((*read)["episodes"][49]["flow"], flowId(51).toStdString());
}

TEST_F(RecoveryJournalTest, AResetMakesEarlierWritersAndDeliveriesStale) {
    done(journal.ensureOwner(OWNER));
    auto writing = writer();
    ASSERT_EQ(done(writing->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    const auto delivery = done(journal.prepare(OWNER));
    ASSERT_TRUE(delivery);
    // The owner stays the same, so it is the reset itself that makes older writers and deliveries
    // stale.
    done(journal.resetForOwner(OWNER));
    const QString reset = stored();
    // A stale writer gets suppressed instead of an exception, and episode 2 does not reach the new
    // journal.
    EXPECT_EQ(done(writing->checkpoint(restoredEpisode(2))), RecoveryJournalAppend::suppressed);
    EXPECT_FALSE(writing->isCurrent());
    // The id was part of that delivery, but the delivery belongs to the journal before the reset.
    EXPECT_FALSE(done(journal.acknowledge(*delivery, {eventId(1, 1)})));
    EXPECT_EQ(stored(), reset);
}

TEST_F(RecoveryJournalTest, AJournalPastItsSizeIsNotWritten) {
    done(journal.ensureOwner(OWNER));
    auto writing = writer();
    std::string error;
    QString before;
    // A thousand actions with ids of 32 digits add more than 32000 characters per episode, so
    // forty episodes would come to over 1.28 million. The loop ends at the first refusal; if none
    // came, the empty error would fail the check below.
    for (int n = 1; n <= 40 && error.empty(); ++n) {
        RecoveryEpisode busy = episode(n);
        for (int a = 1; a <= 1000; ++a) {
            // The times run from 1001 to 2000, well inside the window, and 1000 actions are the
            // most an episode takes while staying open.
            busy.repairStarted(actionId(a), START + a, SCOPE);
        }
        // Taken before each attempt, so after the loop it holds the text from just before the
        // refused write.
        before = stored();
        error = errorOf([&] { done(writing->checkpoint(busy)); });
    }
    EXPECT_EQ(error, "Recovery journal checkpoint capacity exceeded");
    EXPECT_EQ(stored(), before);
}

TEST_F(RecoveryJournalTest, DeliveriesTakeAHundredRowsInJournalOrder) {
    done(journal.ensureOwner(OWNER));
    auto writing = writer();
    for (int n = 1; n <= 50; ++n) {
        ASSERT_EQ(done(writing->checkpoint(restoredEpisode(n))), RecoveryJournalAppend::stored);
    }
    auto delivery = done(journal.prepare(OWNER));
    ASSERT_TRUE(delivery);
    ASSERT_EQ(delivery->rows.size(), 100);
    EXPECT_EQ(delivery->rows.first()["event_id"], eventId(1, 1).toStdString());
    // Fifty episodes have 150 rows, but a delivery takes 100: the first 33 episodes give 99, and
    // the last place goes to the first row of episode 34. An episode may thus be split between
    // deliveries.
    EXPECT_EQ(delivery->rows.last()["event_id"], eventId(34, 1).toStdString());

    // Ids of rows not delivered are not taken.
    EXPECT_FALSE(done(journal.acknowledge(*delivery, {eventId(50, 1)})));
    // One call may mix ids: the two delivered ones are taken and the one of episode 50 is ignored.
    EXPECT_TRUE(done(journal.acknowledge(*delivery, {eventId(1, 1), eventId(1, 3), eventId(50, 1)})));
    delivery = done(journal.prepare(OWNER));
    ASSERT_TRUE(delivery);
    // Acknowledging is per row, so row 2 of episode 1, skipped before, now heads the next
    // delivery.
    EXPECT_EQ(delivery->rows.first()["event_id"], eventId(1, 2).toStdString());
    const auto read = journal.read();
    EXPECT_EQ((*read)["episodes"][0]["acked"].dump(), Json({eventId(1, 1).toStdString(), eventId(1, 3).toStdString()}).dump());
}

TEST_F(RecoveryJournalTest, OwnersKeepOrReplaceTheJournalAndOpenEpisodesCloseAsGaps) {
    done(journal.ensureOwner(OWNER));
    auto writing = writer();
    ASSERT_EQ(done(writing->checkpoint(episode(1))), RecoveryJournalAppend::stored);
    ASSERT_EQ(done(writing->checkpoint(restoredEpisode(2))), RecoveryJournalAppend::stored);
    const QString kept = stored();
    done(journal.ensureOwner(OWNER));
    EXPECT_EQ(stored(), kept);

    // Only episode 1 is open; episode 2 already has its terminal and is not counted.
    EXPECT_EQ(done(journal.closeObservationGaps(OWNER)), 1);
    const auto read = journal.read();
    RecoveryEpisode gap = episode(1);
    gap.endObservationGap();
    // Episode 1 begun again has the same identities, so closing it by hand gives the exact entry
    // the journal must have written.
    EXPECT_EQ((*read)["episodes"][0].dump(), entryOf(gap).dump());
    EXPECT_EQ(done(journal.closeObservationGaps(OWNER)), 0);

    // Binding another owner drops the episodes of the first, who is then refused by prepare.
    done(journal.ensureOwner(OTHER_OWNER));
    EXPECT_EQ((*journal.read())["owner"], OTHER_OWNER.toStdString());
    EXPECT_TRUE((*journal.read())["episodes"].empty());
    EXPECT_EQ(errorOf([&] { done(journal.prepare(OWNER)); }), "Recovery journal owner not bound");
    EXPECT_EQ(errorOf([&] { done(journal.ensureOwner(QStringLiteral("x"))); }), "Invalid recovery journal owner");

    // An open entry of the earlier form cannot be closed, and nothing else is.
    store(journalOf({entryOf(episode(3)), legacyEntry(episode(4))}));
    const QString legacy = stored();
    EXPECT_EQ(errorOf([&] { done(journal.closeObservationGaps(OWNER)); }), "Legacy recovery prefix cannot close observation");
    EXPECT_EQ(stored(), legacy);
}

TEST_F(RecoveryJournalTest, ARefusedWriteFailsItsOperationAndTheNextOneRuns) {
    done(journal.ensureOwner(OWNER));
    auto writing = writer();
    const QString before = stored();
    // The preferences file cannot be replaced while a folder stands in its place.
    const QString file = app.context().preferences().filePath();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    // Both operations are started before either is waited for, so the second is already pending
    // when the first fails. Their exceptions are kept in the tasks instead of being thrown here.
    auto refused = launchTask(writing->checkpoint(restoredEpisode(1)));
    auto next = launchTask(journal.resetForOwner(OTHER_OWNER));
    ASSERT_TRUE(waitUntil([&] { return refused.finished() && next.finished(); }));
    // Must stop the test when there is no exception, because rethrowing an empty exception pointer
    // is undefined.
    ASSERT_TRUE(*refused.error);
    EXPECT_EQ(errorOf([&] { std::rethrow_exception(*refused.error); }), "Recovery journal write rejected");
    // The second operation fails with its own rejected write, which shows that the first failure
    // did not block it.
    EXPECT_EQ(errorOf([&] { std::rethrow_exception(*next.error); }), "Recovery journal write rejected");
    EXPECT_EQ(stored(), before);

    ASSERT_TRUE(QDir(file).removeRecursively());
    // The writer still works because the refused reset changed neither the owner nor the journal
    // it was opened on.
    EXPECT_EQ(done(writing->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    EXPECT_EQ((*journal.read())["episodes"].size(), 1u);
}

}  // namespace
}  // namespace recovery_journal_test
