// The recovery lifecycle over a scripted recovery channel (its owner, its currency, its replies)
// and the real journal in the preferences file of a test application.

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "client/telemetry/recovery_fixtures.h"
#include "common/async/shared_result.h"
#include "common/check_passes.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_events.h"
#include "gateway/recovery_channel.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/recovery_lifecycle.h"

namespace recovery_lifecycle_test {
namespace {

using namespace recovery_fixtures;

// The fixture's storage, the raw reads in stored() and the broken text planted in the last test
// share this key, so the tests can look behind the journal.
const QString JOURNAL_KEY = QStringLiteral("client_recovery.v1.journal");
const QString FIRST_OWNER(64, u'a');
const QString SECOND_OWNER(64, u'b');

// Channels for one owner at a time; a change of account makes the earlier ones stale. Every
// batch sent is kept, and answered with the scripted reply once the hold (if any) is released.
class ScriptedChannels {
public:
    GatewayEvents events;
    QString owner = FIRST_OWNER;  // empty: nothing to bind
    // By default the reply succeeds but acknowledges nothing, so a flush answered with it marks no
    // row.
    std::optional<GwResult> reply = GwResult{0, QStringLiteral("ok"), Json{{"acked", Json::array()}}};
    // While this is set a reply waits for it; the test completes its own copy of the result to let
    // the reply through.
    std::optional<SharedResult<void>> hold;
    // A batch is added before the hold is awaited, so a non-empty list tells a test that a flush
    // is under way.
    QList<QList<Json>> sent;

    // The bind callback and the events pointer both refer to this object, so it must outlive the
    // lifecycle that receives the source.
    RecoveryChannelSource source() {
        return {[this](std::function<bool()> permitted) { return bind(std::move(permitted)); }, &events};
    }
    // Another account signed in (or none, with an empty owner).
    void changeAccount(const QString& next) {
        owner = next;
        // The session moves on even when the owner stays the same, and it does so before the
        // signal, so earlier channels are already stale when listeners run.
        ++_session;
        emit events.accountChanged();
    }
    void acknowledge(const QStringList& ids, qint64 code = 0) {
        Json acked = Json::array();
        for (const QString& id : ids) {
            acked.push_back(id.toStdString());
        }
        reply = GwResult{code, QStringLiteral("ok"), Json{{"acked", acked}}};
    }

private:
    // Gives no channel when nobody is signed in or the caller's permission fails, which the tests
    // then see as an unavailable flush.
    std::shared_ptr<GatewayRecoveryChannel> bind(std::function<bool()> permitted) {
        if (owner.isEmpty() || !checkPasses(permitted)) {
            return nullptr;
        }
        // The number is copied at binding time: a channel bound in session 0 stops being current
        // once changeAccount makes it 1, whatever owner it carries.
        const int session = _session;
        return std::make_shared<GatewayRecoveryChannel>(
            owner, [this, session, permitted] { return _session == session && checkPasses(permitted); },
            [this](QList<Json> events, std::function<bool()>) { return answer(std::move(events)); });
    }
    // The batch is taken by value because the coroutine can stay suspended on the hold after the
    // caller's argument is gone.
    QCoro::Task<std::optional<GwResult>> answer(QList<Json> events) {
        sent.append(events);
        if (hold) {
            const SharedResult<void> waiting = *hold;
            co_await waiting.ready();
        }
        // The reply is read after the wait, so one scripted during the hold still counts.
        co_return reply;
    }

    int _session = 0;
};

// Member order matters here: the lifecycle comes last because made() uses the journal, the
// channels and the flag, and it is therefore destroyed before them. It is also built before SetUp
// opens the preferences.
class RecoveryLifecycleTest : public testing::Test {
protected:
    TestApp app;
    PreferencesRecoveryJournalStorage storage{app.context().preferences(), JOURNAL_KEY};
    RecoveryJournal journal{storage, 100, [] { return true; }, app.context().secureRandom()};
    ScriptedChannels channels;
    bool allowed = true;
    std::unique_ptr<RecoveryLifecycle> lifecycle = made();

    void SetUp() override { ASSERT_FALSE(app.context().preferences().open()); }

    // The permission is read from the fixture whenever it is checked, so a test can withdraw it
    // from a lifecycle that already exists.
    std::unique_ptr<RecoveryLifecycle> made() {
        return std::make_unique<RecoveryLifecycle>(channels.source(), [this] { return allowed; }, journal);
    }
    // The raw text lets a test prove that nothing was rewritten; a missing value reads as an empty
    // string.
    QString stored() { return app.context().preferences().getString(JOURNAL_KEY).value_or(QString()); }
    RecoveryFlush flush() { return done(lifecycle->flush()); }
    bool synchronize() { return done(lifecycle->synchronize()); }
    std::shared_ptr<RecoveryWriter> writer() { return done(lifecycle->writer()); }
    // A journal without an owner gives "". The read is dereferenced unchecked, so call this only
    // where the journal is known to read.
    std::string owner() { return (*journal.read())["owner"].is_string() ? (*journal.read())["owner"].get<std::string>() : ""; }
};

// Every case starts from a fresh journal holding one episode of three rows, flushes it once, and
// compares both the result and the marks left behind.
TEST_F(RecoveryLifecycleTest, EachReplyOfTheBackEndMarksWhatItShould) {
    struct Case {
        const char* name;
        std::optional<GwResult> reply;
        RecoveryFlush result;
        Json acked;  // the entry's "acked" afterwards
    };
    const auto ack = [](const QStringList& ids, qint64 code = 0) {
        Json list = Json::array();
        for (const QString& id : ids) {
            list.push_back(id.toStdString());
        }
        return std::optional<GwResult>(GwResult{code, QStringLiteral("ok"), Json{{"acked", list}}});
    };
    const std::string first = eventId(1, 1).toStdString();
    const std::string third = eventId(1, 3).toStdString();
    // Marks follow the order of the rows, not of the reply: ids 3, 1 and the unknown 9/1 leave
    // rows 1 and 3 marked. A reply naming only unknown ids counts as retained, and a non-zero code
    // voids even a valid id.
    const Case cases[] = {
        {"all", ack({eventId(1, 1), eventId(1, 2), eventId(1, 3)}), RecoveryFlush::acknowledged,
         Json{first, eventId(1, 2).toStdString(), third}},
        {"some, and one not delivered", ack({eventId(1, 3), eventId(1, 1), eventId(9, 1)}), RecoveryFlush::acknowledged,
         Json{first, third}},
        {"none delivered", ack({eventId(9, 1)}), RecoveryFlush::retained, Json::array()},
        {"empty list", ack({}), RecoveryFlush::retained, Json::array()},
        {"code not 0", ack({eventId(1, 1)}, 5), RecoveryFlush::retained, Json::array()},
        {"data that does not read", GwResult{0, QStringLiteral("ok"), Json("x")}, RecoveryFlush::retained, Json::array()},
        {"no reply", std::nullopt, RecoveryFlush::retained, Json::array()},
    };
    for (const Case& c : cases) {
        // The reset drops the marks of the previous case, so the episode is again entry 0 and its
        // three rows are all unsent.
        ASSERT_TRUE(done(journal.resetForOwner(FIRST_OWNER))) << c.name;
        auto writing = writer();
        ASSERT_TRUE(writing) << c.name;
        ASSERT_EQ(done(writing->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored) << c.name;
        // Taken after the checkpoint, so a later difference can only come from the flush.
        const QString before = stored();
        channels.reply = c.reply;
        EXPECT_EQ(flush(), c.result) << c.name;
        EXPECT_EQ(channels.sent.last().size(), 3) << c.name;
        EXPECT_EQ((*journal.read())["episodes"][0]["acked"].dump(), c.acked.dump()) << c.name;
        if (c.result == RecoveryFlush::retained) {
            EXPECT_EQ(stored(), before) << c.name;
        }
    }
}

TEST_F(RecoveryLifecycleTest, AnAccountChangeDuringAFlushIgnoresTheReply) {
    ASSERT_EQ(done(writer()->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    // This reply would mark all three rows if it were honoured.
    channels.acknowledge({eventId(1, 1), eventId(1, 2), eventId(1, 3)});
    SharedResult<void> release;
    channels.hold = release;
    // Launched without waiting, since the flush cannot finish until the hold is released further
    // down.
    auto flushing = launchTask(lifecycle->flush());
    ASSERT_TRUE(waitUntil([&] { return !channels.sent.isEmpty(); }));
    EXPECT_TRUE(lifecycle->flushing());
    // A second flush does not queue behind the first; it returns at once.
    EXPECT_EQ(flush(), RecoveryFlush::busy);

    // The same account again (new keys): the held reply belongs to the earlier binding.
    channels.changeAccount(FIRST_OWNER);
    release.complete();
    ASSERT_TRUE(waitUntil([&] { return flushing.finished(); }));
    EXPECT_EQ(flushing.value(), RecoveryFlush::retained);
    EXPECT_FALSE(lifecycle->flushing());
    // The account change reset the journal; nothing of the old binding was marked.
    EXPECT_TRUE(synchronize());
    EXPECT_EQ(owner(), FIRST_OWNER.toStdString());
    EXPECT_TRUE((*journal.read())["episodes"].empty());
}

TEST_F(RecoveryLifecycleTest, AnotherAccountNeverSendsTheRowsOfTheFirst) {
    // This writer is kept across the change of account to show that it cannot write into the next
    // owner's journal.
    const auto writing = writer();
    ASSERT_EQ(done(writing->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    channels.changeAccount(SECOND_OWNER);
    EXPECT_FALSE(writing->isCurrent());
    // The flush binds to the second owner, which resets the journal, and then finds nothing to
    // send.
    EXPECT_EQ(flush(), RecoveryFlush::idle);
    EXPECT_TRUE(channels.sent.isEmpty());
    EXPECT_EQ(owner(), SECOND_OWNER.toStdString());
    EXPECT_EQ(done(writing->checkpoint(restoredEpisode(2))), RecoveryJournalAppend::suppressed);

    // Signed out: no channel, the journal emptied without owner.
    ASSERT_EQ(done(writer()->checkpoint(restoredEpisode(3))), RecoveryJournalAppend::stored);
    channels.changeAccount(QString());
    EXPECT_EQ(flush(), RecoveryFlush::unavailable);
    EXPECT_EQ(owner(), "");
    EXPECT_TRUE((*journal.read())["episodes"].empty());
}

TEST_F(RecoveryLifecycleTest, ARestartWithTheSameAccountKeepsTheJournalAndClosesOpenEpisodes) {
    // One episode is finished and the other still open, so the restart has to treat them
    // differently.
    const auto writing = writer();
    ASSERT_EQ(done(writing->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    ASSERT_EQ(done(writing->checkpoint(episode(2))), RecoveryJournalAppend::stored);
    lifecycle->dispose();
    EXPECT_FALSE(synchronize());
    EXPECT_EQ(flush(), RecoveryFlush::unavailable);
    EXPECT_FALSE(writing->isCurrent());
    EXPECT_FALSE(writer());

    // A new lifecycle over the same journal and session stands for the restarted application.
    lifecycle = made();
    EXPECT_TRUE(synchronize());
    const auto read = journal.read();
    ASSERT_EQ((*read)["episodes"].size(), 2u);
    // The expected rows come from closing an identical episode by hand; the finished first episode
    // must come back unchanged.
    RecoveryEpisode gap = episode(2);
    gap.endObservationGap();
    EXPECT_EQ((*read)["episodes"][0]["rows"].dump(), rowsOf(restoredEpisode(1)).dump());
    EXPECT_EQ((*read)["episodes"][1]["rows"].dump(), rowsOf(gap).dump());
    // Bound already: the next run changes nothing.
    const QString kept = stored();
    EXPECT_TRUE(synchronize());
    EXPECT_EQ(stored(), kept);
}

TEST_F(RecoveryLifecycleTest, RecoveryNotAllowedEmptiesTheJournalAndTheNextBindingResetsIt) {
    ASSERT_EQ(done(writer()->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    // Kept to tell a reset from a journal that merely got its old owner back.
    const std::string generation = (*journal.read())["generation"].get<std::string>();
    allowed = false;
    EXPECT_EQ(flush(), RecoveryFlush::unavailable);
    EXPECT_EQ(owner(), "");
    EXPECT_TRUE((*journal.read())["episodes"].empty());
    EXPECT_FALSE(writer());

    // No account change is signalled: the same lifecycle binds again once the permission returns.
    allowed = true;
    EXPECT_TRUE(synchronize());
    EXPECT_EQ(owner(), FIRST_OWNER.toStdString());
    EXPECT_NE((*journal.read())["generation"].get<std::string>(), generation);
}

TEST_F(RecoveryLifecycleTest, AJournalThatDoesNotReadLeavesTheLifecycleUnboundUntilAReset) {
    ASSERT_TRUE(synchronize());
    // The text is well-formed JSON naming the right owner, so it is refused for its content and
    // not its syntax.
    const QString broken = QStringLiteral(R"({"v":1,"owner":")") + FIRST_OWNER + QStringLiteral(R"(","generation":"x","episodes":[]})");
    ASSERT_TRUE(app.context().preferences().setString(JOURNAL_KEY, broken));
    // A fresh lifecycle is needed because the earlier one is already bound and would not take up
    // the journal again.
    lifecycle = made();
    EXPECT_FALSE(synchronize());
    EXPECT_EQ(flush(), RecoveryFlush::unavailable);
    EXPECT_FALSE(writer());
    // An unreadable journal is left as it is, not silently replaced.
    EXPECT_EQ(stored(), broken);

    // The next account change resets it.
    channels.changeAccount(FIRST_OWNER);
    EXPECT_TRUE(synchronize());
    EXPECT_TRUE(journal.read());
}

}  // namespace
}  // namespace recovery_lifecycle_test
