/*
 * Runs the replacement of a profile file through its journal on real files in a temporary folder.
 * The normal order is prepare(), which records the old content and the digest of the new one, then
 * writeCandidate(), which swaps the profile, then commit(), which drops the journal; recover()
 * settles a journal that was left behind. The tests break this sequence at different points and
 * compare the refusal text, the profile bytes and the presence of the journal. The steps share
 * nothing but the disk as far as the tests rely on it, so many cases are set up by writing the
 * files directly.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include "common/json_value.h"
#include "common/string_extension.h"
#include "storage/remote_subscription_journal.h"
#include "support/harness.h"
#include "support/pool_gate.h"

namespace remote_subscription_journal_test {

// OLD and NEW are both 15 bytes long, so a size comparison cannot tell them apart and the tests
// depend on the content being compared.
constexpr auto OLD = "proxies: [old]\n";
constexpr auto NEW = "proxies: [new]\n";

// A file that cannot be opened reads as empty, so tests that care whether a file is there ask
// QFile::exists() as well.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT here leaves this helper but not the calling test, which goes on with the file as
// it was.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The message of the StateError `task` throws; empty when it ends without one.
template <typename T>
std::string refusalOf(QCoro::Task<T> task) {
    // Other exception types are not caught and pass through to the test, so an unexpected kind of
    // failure is not mistaken for a refusal.
    try {
        runTask(std::move(task));
    } catch (const RemoteSubscriptionJournal::StateError& error) {
        return error.what();
    }
    return {};
}

QStringList pendingFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.pending.*")}, QDir::Files | QDir::Hidden);
}

// Every file in `folder` but the profile and its journal, once the frees left to workers are done.
QStringList leftovers(const QString& folder) {
    // Files may still be freed on pool threads when a step has returned. Listing the folder before
    // they finish would report files that are about to go.
    QThreadPool::globalInstance()->waitForDone();
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral("7.yaml"));
    names.removeAll(QStringLiteral("7.yaml.remote-refresh.json"));
    return names;
}

// A journal of `owner` for replacing `previous` by NEW, written by hand.
void writeJournal(const QString& path, const QByteArray& previous, const std::string& owner = "42",
                  const std::string& previousSha = {}, int version = 1) {
    Json record;
    record["version"] = version;
    record["owner"] = owner;
    record["previous"] = previous.toBase64().toStdString();
    // Without previousSha the record is consistent; passing one plants a digest that does not
    // belong to the content. The candidate digest is that of NEW in either case, so recovery can
    // recognise a profile holding NEW as the interrupted replacement.
    record["previous_sha256"] = previousSha.empty() ? StringExtension::sha256Hex(previous).toStdString() : previousSha;
    record["candidate_sha256"] = StringExtension::sha256Hex(NEW).toStdString();
    writeAll(path, QByteArray::fromStdString(record.dump()));
}

// A profile file holding the old content in a temporary home, and the journal of owner "42".
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        writeAll(profile, OLD);
    }

    const RemoteSubscriptionJournal::Check always = [] { return true; };
    QTemporaryDir home;
    // Built from home, so it has to stay declared after it, and journal after both: members are
    // initialised in declaration order.
    QString profile = home.filePath(QStringLiteral("profiles/7.yaml"));
    RemoteSubscriptionJournal journal{profile, QStringLiteral("42")};

private:
    // Creates the folder while the fixture is constructed, before SetUp writes the profile into
    // it. It needs home, hence its place after that member.
    bool _made = QDir(home.path()).mkpath(QStringLiteral("profiles"));
};

TEST_F(JournalTest, PrepareChecksItsPayloadAndWritesTheRecordInOrder) {
    // Exactly the largest accepted payload. Adding one byte below gives the smallest refused one,
    // which pins the limit from both sides.
    const QByteArray limit(RemoteSubscriptionJournal::MAX_PAYLOAD_BYTES, 'a');
    EXPECT_EQ(refusalOf(journal.prepare({}, NEW, always)), "invalid subscription journal payload");
    EXPECT_EQ(refusalOf(journal.prepare(OLD, limit + 'a', always)), "invalid subscription journal payload");
    RemoteSubscriptionJournal ownerless(profile, QString());
    EXPECT_EQ(refusalOf(ownerless.prepare(OLD, NEW, always)), "invalid subscription journal payload");
    // A refused prepare() must leave no journal, or the next attempt would be turned away as a
    // pending recovery.
    EXPECT_FALSE(QFile::exists(journal.journal()));

    EXPECT_EQ(refusalOf(journal.prepare(OLD, limit, always)), "");
    EXPECT_EQ(journal.journal(), profile + ".remote-refresh.json");
    const QByteArray first = readAll(journal.journal());
    const Json record = Json::parse(first.toStdString());
    std::vector<std::string> keys;
    // Iteration follows the order in which the keys were written, so this comparison fixes the
    // layout of the record and not just its set of keys.
    for (const auto& [key, value] : record.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "owner", "previous", "previous_sha256", "candidate_sha256"}));
    EXPECT_EQ(record["version"], 1);
    EXPECT_EQ(record["owner"], "42");
    EXPECT_EQ(record["previous"], QByteArray(OLD).toBase64().toStdString());
    EXPECT_EQ(record["candidate_sha256"], StringExtension::sha256Hex(limit).toStdString());

    // While a journal exists, a second prepare() is refused and the first record stays byte for
    // byte. Overwriting it could lose the only copy of the content to restore.
    EXPECT_EQ(refusalOf(journal.prepare(OLD, NEW, always)), "subscription recovery pending");
    EXPECT_EQ(readAll(journal.journal()), first);
    EXPECT_TRUE(pendingFiles(home.filePath("profiles")).isEmpty());
}

TEST_F(JournalTest, TheCandidateGoesInOnlyOverTheOldContentAndCommitsOnlyOnceInPlace) {
    ASSERT_EQ(refusalOf(journal.prepare(OLD, NEW, always)), "");
    // The profile still holds OLD here, so its digest is not the candidate's and the journal has
    // to stay.
    EXPECT_EQ(refusalOf(journal.commit(always)), "subscription changed before journal commit");
    EXPECT_EQ(refusalOf(journal.writeCandidate("other", always)), "subscription candidate does not match journal");
    // Uses the same profile and journal files under another owner. The bytes of NEW match the
    // record, so the owner alone causes the refusal.
    RemoteSubscriptionJournal stranger(profile, QStringLiteral("43"));
    EXPECT_EQ(refusalOf(stranger.writeCandidate(NEW, always)), "subscription candidate does not match journal");

    // The content now matches neither side of the journal. Replacing it would destroy an edit that
    // the journal has no copy of.
    writeAll(profile, "edited by hand");
    EXPECT_EQ(refusalOf(journal.writeCandidate(NEW, always)), "subscription file changed before replacement");
    writeAll(profile, OLD);

    EXPECT_EQ(refusalOf(journal.writeCandidate(NEW, always)), "");
    EXPECT_EQ(readAll(profile), NEW);
    EXPECT_EQ(refusalOf(stranger.commit(always)), "subscription changed before journal commit");
    // The profile does hold the candidate at this point, so the false check is what blocks the
    // commit. The message is the same as for changed content, and the journal is kept so that the
    // real commit below can succeed.
    EXPECT_EQ(refusalOf(journal.commit([] { return false; })), "subscription changed before journal commit");
    EXPECT_TRUE(QFile::exists(journal.journal()));
    EXPECT_EQ(refusalOf(journal.commit(always)), "");
    EXPECT_FALSE(QFile::exists(journal.journal()));
}

TEST_F(JournalTest, AReplaceStopsBeforeItsRenameWhenTheOwnerChangesAndLeavesNoTemporaryFile) {
    ASSERT_EQ(refusalOf(journal.prepare(OLD, NEW, always)), "");
    // True when the write starts, false once the bytes are on disk.
    int asked = 0;
    const RemoteSubscriptionJournal::Check flips = [&asked] { return ++asked == 1; };
    EXPECT_EQ(refusalOf(journal.writeCandidate(NEW, flips)), "subscription owner changed");
    // Exactly two questions: one before the write starts and one after the bytes are written but
    // before the rename. The second is the last chance to stop without touching the profile.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(readAll(profile), OLD);
    EXPECT_EQ(refusalOf(journal.writeCandidate(NEW, [] { return false; })), "subscription owner changed");
    EXPECT_TRUE(pendingFiles(home.filePath("profiles")).isEmpty());

    // Restoring onto a folder: the rename fails.
    const QString folderTarget = home.filePath(QStringLiteral("profiles/9.yaml"));
    // A folder standing at the target path cannot be replaced by a file, which makes the final
    // rename fail after the temporary file was written.
    ASSERT_TRUE(QDir().mkpath(folderTarget));
    RemoteSubscriptionJournal blocked(folderTarget, QStringLiteral("42"));
    writeJournal(blocked.journal(), OLD);
    // Only the presence of a message is checked, not its wording. The journal must survive the
    // failure, since the old content has not been put back.
    EXPECT_FALSE(refusalOf(blocked.recover(always)).empty());
    EXPECT_TRUE(QFile::exists(blocked.journal()));
    EXPECT_TRUE(pendingFiles(home.filePath("profiles")).isEmpty());
}

TEST_F(JournalTest, NoOtherFileOutlivesAReplacementHoweverItEnds) {
    const QString folder = home.filePath(QStringLiteral("profiles"));
    struct Case {
        const char* name;
        std::function<void(RemoteSubscriptionJournal&)> after;  // what follows prepare()
        const char* profile;                                     // the file's content at the end
    };
    // Each case plays out one ending of a prepared replacement. The two with planted .replaced and
    // .dropped files check that names already taken do not stop the swap or the removal of the
    // journal. Where no candidate was written, recover() answers restored if the profile still
    // holds OLD, but superseded if it was edited by hand, and then the edit stays.
    const std::vector<Case> cases{
        {"committed",
         [&](RemoteSubscriptionJournal& j) {
             EXPECT_EQ(refusalOf(j.writeCandidate(NEW, always)), "");
             EXPECT_EQ(refusalOf(j.commit(always)), "");
         },
         NEW},
        {"committed over a crash's leftovers",
         [&](RemoteSubscriptionJournal& j) {
             writeAll(profile + ".replaced", "left by a crash");
             writeAll(j.journal() + ".dropped", "left by a crash");
             EXPECT_EQ(refusalOf(j.writeCandidate(NEW, always)), "");
             EXPECT_EQ(refusalOf(j.commit(always)), "");
             EXPECT_FALSE(QFile::exists(j.journal()));
         },
         NEW},
        {"another candidate",
         [&](RemoteSubscriptionJournal& j) {
             EXPECT_EQ(refusalOf(j.writeCandidate("other", always)), "subscription candidate does not match journal");
             EXPECT_EQ(runTask(j.recover(always)), SubscriptionRecovery::restored);
         },
         OLD},
        {"file edited before the candidate",
         [&](RemoteSubscriptionJournal& j) {
             writeAll(profile, "edited by hand");
             EXPECT_EQ(refusalOf(j.writeCandidate(NEW, always)), "subscription file changed before replacement");
             EXPECT_EQ(runTask(j.recover(always)), SubscriptionRecovery::superseded);
         },
         "edited by hand"},
        {"account gone before the candidate",
         [&](RemoteSubscriptionJournal& j) {
             EXPECT_EQ(refusalOf(j.writeCandidate(NEW, [] { return false; })), "subscription owner changed");
         },
         OLD},
        {"never written", [](RemoteSubscriptionJournal&) {}, OLD},
    };
    for (const Case& c : cases) {
        writeAll(profile, OLD);
        // Two of the cases end with their journal still in place. Without this removal, prepare()
        // for a following case would be refused as pending.
        QFile::remove(journal.journal());
        {
            // The inner scope destroys the journal object before the folder is listed, so whatever
            // it cleans up at the end of its life counts as done.
            RemoteSubscriptionJournal replacing{profile, QStringLiteral("42")};
            ASSERT_EQ(refusalOf(replacing.prepare(OLD, NEW, always)), "") << c.name;
            c.after(replacing);
        }
        EXPECT_TRUE(leftovers(folder).isEmpty()) << c.name << ": " << leftovers(folder).join(u' ').toStdString();
        EXPECT_EQ(readAll(profile), c.profile) << c.name;
    }
}

TEST_F(JournalTest, UnreadableJournalsAreRefusedAndKept) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> write;
        const char* refusal;
    };
    // The cases go from the outside in: size, version, shape, then digest. The oversized record is
    // one byte over the limit and is refused for its size, although its blanks are no valid JSON
    // either. The 64 letters have the length of a SHA-256 in hex but are not the digest of OLD.
    // The empty content carries its correct digest and is refused all the same, because there
    // would be nothing to restore.
    const std::vector<Case> cases{
        {"oversized", [](const QString& path) { writeAll(path, QByteArray(RemoteSubscriptionJournal::MAX_RECORD_BYTES + 1, ' ')); },
         "oversized subscription recovery record"},
        {"version 2", [](const QString& path) { writeJournal(path, OLD, "42", {}, 2); }, "invalid subscription recovery record"},
        {"not an object", [](const QString& path) { writeAll(path, "[1]"); }, "invalid subscription recovery record"},
        {"digest of other bytes", [](const QString& path) { writeJournal(path, OLD, "42", std::string(64, 'a')); },
         "invalid subscription recovery checksum"},
        {"empty previous", [](const QString& path) { writeJournal(path, {}); }, "invalid subscription recovery checksum"},
    };
    for (const Case& c : cases) {
        // Overwrites the previous case's journal, which was kept. The three calls below must all
        // give the same refusal, so none of them acts on a record it cannot trust.
        c.write(journal.journal());
        EXPECT_EQ(refusalOf(journal.recover(always)), c.refusal) << c.name;
        EXPECT_EQ(refusalOf(journal.commit(always)), c.refusal) << c.name;
        EXPECT_EQ(refusalOf(journal.writeCandidate(NEW, always)), c.refusal) << c.name;
        EXPECT_TRUE(QFile::exists(journal.journal())) << c.name;
    }
}

TEST_F(JournalTest, RecoveryResolvesWhatACrashLeftBehind) {
    // With no journal on disk there is nothing to settle, and the profile is left alone.
    EXPECT_EQ(runTask(journal.recover(always)), SubscriptionRecovery::none);

    // A crash after the candidate went in: the old content comes back.
    ASSERT_EQ(refusalOf(journal.prepare(OLD, NEW, always)), "");
    ASSERT_EQ(refusalOf(journal.writeCandidate(NEW, always)), "");
    EXPECT_EQ(runTask(journal.recover(always)), SubscriptionRecovery::restored);
    EXPECT_EQ(readAll(profile), OLD);
    EXPECT_FALSE(QFile::exists(journal.journal()));

    // A file updated by hand since.
    writeJournal(journal.journal(), OLD);
    // This content is neither the recorded old content nor the candidate, so the user's edit wins:
    // the journal is dropped and the profile is not touched.
    writeAll(profile, "manual update");
    EXPECT_EQ(runTask(journal.recover(always)), SubscriptionRecovery::superseded);
    EXPECT_FALSE(QFile::exists(journal.journal()));
    EXPECT_EQ(readAll(profile), "manual update");

    // Another account's journal.
    writeAll(profile, NEW);
    // The profile holds the candidate here, which for the right owner would mean a restore. For a
    // foreign owner the journal is discarded and the profile stays as it is.
    writeJournal(journal.journal(), OLD, "8");
    EXPECT_EQ(runTask(journal.recover(always)), SubscriptionRecovery::differentOwner);
    EXPECT_FALSE(QFile::exists(journal.journal()));
    EXPECT_EQ(readAll(profile), NEW);

    // The account goes on the way: nothing is resolved.
    writeJournal(journal.journal(), OLD);
    // Unlike a foreign owner, a false check settles nothing: the journal stays, so the next calls
    // in this test can still restore from it.
    EXPECT_EQ(runTask(journal.recover([] { return false; })), SubscriptionRecovery::stale);
    EXPECT_TRUE(QFile::exists(journal.journal()));
    EXPECT_EQ(readAll(profile), NEW);

    // The restored profile does not apply: the journal stays for the next start.
    const RemoteSubscriptionJournal::Acknowledgement refuse = []() -> QCoro::Task<bool> { co_return false; };
    // The restore itself has happened by the time the acknowledgement is asked for, so the profile
    // already reads OLD although the call fails.
    EXPECT_EQ(refusalOf(journal.recover(always, refuse)), "restored subscription not acknowledged");
    EXPECT_TRUE(QFile::exists(journal.journal()));
    EXPECT_EQ(readAll(profile), OLD);
    const RemoteSubscriptionJournal::Acknowledgement accept = []() -> QCoro::Task<bool> { co_return true; };
    // The profile equals the recorded old content by now. Recovery must still ask again and report
    // restored, otherwise a restore that was never acknowledged would be forgotten.
    EXPECT_EQ(runTask(journal.recover(always, accept)), SubscriptionRecovery::restored);
    EXPECT_FALSE(QFile::exists(journal.journal()));

    // A missing profile file gets the old content too.
    writeJournal(journal.journal(), OLD);
    // No file differs from a hand edit: there is nothing to preserve, so recovery writes the old
    // content instead of answering superseded.
    QFile::remove(profile);
    EXPECT_EQ(runTask(journal.recover(always)), SubscriptionRecovery::restored);
    EXPECT_EQ(readAll(profile), OLD);
}

TEST_F(JournalTest, TheLaterStepsStillReadAJournalOrProfileChangedOnDiskSinceTheyWroteIt) {
    ASSERT_EQ(refusalOf(journal.prepare(OLD, NEW, always)), "");
    // Replaces the record behind the back of the same journal object. The refusal shows that
    // writeCandidate() reads the file again rather than trusting what prepare() held in memory.
    writeJournal(journal.journal(), OLD, "42", std::string(64, 'a'));
    EXPECT_EQ(refusalOf(journal.writeCandidate(NEW, always)), "invalid subscription recovery checksum");
    EXPECT_EQ(readAll(profile), OLD);

    // The damaged journal would make the next prepare() fail as pending, so it is cleared first.
    QFile::remove(journal.journal());
    ASSERT_EQ(refusalOf(journal.prepare(OLD, NEW, always)), "");
    ASSERT_EQ(refusalOf(journal.writeCandidate(NEW, always)), "");
    // The same size as the candidate, so only the bytes tell them apart.
    writeAll(profile, QByteArray(NEW).replace("new", "odd"));
    EXPECT_EQ(refusalOf(journal.commit(always)), "subscription changed before journal commit");
    EXPECT_TRUE(QFile::exists(journal.journal()));
}

TEST_F(JournalTest, TheProfileKeepsItsModeAcrossAReplacement) {
    // Owner read and write plus group read, 0640 in octal. A replacement file created with default
    // permissions could differ, so the mode has to be carried over.
    ASSERT_TRUE(QFile::setPermissions(profile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_EQ(refusalOf(journal.prepare(OLD, NEW, always)), "");
    ASSERT_EQ(refusalOf(journal.writeCandidate(NEW, always)), "");
    EXPECT_EQ(readAll(profile), NEW);
    // The mask leaves out the flags Qt reports for the current user, which would break a plain
    // comparison. Including ReadOther makes sure the file did not become readable by everyone.
    EXPECT_EQ(QFile::permissions(profile) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

TEST_F(JournalTest, AJournalOfTheLargestContentHoldsItWhole) {
    // Bytes that differ along the whole content, so a misplaced piece of the encoding shows.
    QByteArray previous(RemoteSubscriptionJournal::MAX_PAYLOAD_BYTES - 1, Qt::Uninitialized);
    // The values repeat every 251 bytes, and each block of 4093 bytes shifts them by one. Index 1
    // gives 7 and index 36 gives 252 % 251 = 1, while index 4093 gives 38 instead of the 37 it
    // would have without the shift.
    for (qsizetype i = 0; i < previous.size(); ++i) {
        previous[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    }
    writeAll(profile, previous);
    ASSERT_EQ(refusalOf(journal.prepare(previous, NEW, always)), "");
    const Json record = Json::parse(readAll(journal.journal()).toStdString());
    // EXPECT_TRUE on the comparison keeps a failure from printing both encodings in full.
    EXPECT_TRUE(record["previous"] == previous.toBase64().toStdString());
    EXPECT_EQ(record["previous_sha256"], StringExtension::sha256Hex(previous).toStdString());
    EXPECT_EQ(record["candidate_sha256"], StringExtension::sha256Hex(NEW).toStdString());
}

// Sets `done` once `task` ends, whatever its outcome.
QCoro::Task<void> markDone(QCoro::Task<void> task, bool* done) {
    // The exception is dropped so that a failing step still ends the wait. The checks after the
    // loop are what show that the steps really worked.
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

TEST_F(JournalTest, TheEventLoopKeepsTickingWhileEachStepWorks) {
    const QByteArray previous(RemoteSubscriptionJournal::MAX_PAYLOAD_BYTES, 'o');
    const QByteArray candidate(RemoteSubscriptionJournal::MAX_PAYLOAD_BYTES, 'n');
    writeAll(profile, previous);
    int ticks = 0;
    QTimer frame;
    frame.setInterval(std::chrono::milliseconds(16));
    QObject::connect(&frame, &QTimer::timeout, [&ticks] { ++ticks; });
    frame.start();
    // The steps are functions because a QCoro task starts running as soon as it is created. Built
    // as tasks in this list, commit() would start before the candidate was in place.
    const std::vector<std::pair<const char*, std::function<QCoro::Task<void>()>>> steps{
        {"prepare", [&] { return journal.prepare(previous, candidate, always); }},
        {"writeCandidate", [&] { return journal.writeCandidate(candidate, always); }},
        {"commit", [&] { return journal.commit(always); }},
    };
    for (const auto& [name, start] : steps) {
        // The workers are held, so the step is still under way while the timer ticks.
        PoolGate gate;
        // Every worker has to be occupied first, or the step could finish on a free one and the
        // test would prove nothing.
        ASSERT_TRUE(gate.allWaiting()) << name;
        bool done = false;
        auto running = markDone(start(), &done);
        const int before = ticks;
        // Two ticks beyond the count at the start need the event loop to run while the step is
        // blocked. A step that did its file work on this thread would show up as done in the check
        // that follows.
        EXPECT_TRUE(waitUntil([&] { return ticks >= before + 2; })) << name;
        EXPECT_FALSE(done) << name;
        gate.open();
        EXPECT_TRUE(waitUntil([&] { return done; })) << name;
    }
    // Confirms the outcome of the three steps together: the candidate is in place and the journal
    // is gone.
    EXPECT_EQ(readAll(profile), candidate);
    EXPECT_FALSE(QFile::exists(journal.journal()));
}

}  // namespace remote_subscription_journal_test
