// The recovery journal bound to the signed-in account and delivered through the real gateway
// client of a test application to the test back end's "/client/events".

#include <gtest/gtest.h>

#include <atomic>

#include "app/app_context.h"
#include "client/telemetry/recovery_fixtures.h"
#include "gateway/gateway_client.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"
#include "support/test_app.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/recovery_lifecycle.h"

namespace recovery_delivery_test {
namespace {

using namespace recovery_fixtures;
using std::chrono::seconds;
using test_backend::SigningGateway;

// Members are built in the order they are declared: the storage and the journal both draw on the
// application's context, so the application must come first.
class RecoveryDeliveryTest : public testing::Test {
protected:
    TestApp app{TestApp::Backend::started};
    PreferencesRecoveryJournalStorage storage{app.context().preferences(), QStringLiteral("client_recovery.v1.journal")};
    RecoveryJournal journal{storage, 100, [] { return true; }, app.context().secureRandom()};
    // A pointer, so that a test can put a new lifecycle over the same journal, as a restart would.
    std::unique_ptr<RecoveryLifecycle> lifecycle;

    GatewayClient& gateway() { return app.context().gateway(); }

    // The preferences must be open before the journal is used, and the gateway must be ready
    // before the sign-in. The lifecycle comes last, so it starts with an account already signed
    // in.
    void SetUp() override {
        ASSERT_FALSE(app.context().preferences().open());
        ASSERT_TRUE(runTask(gateway().init(), seconds(10)));
        signIn();
        lifecycle = std::make_unique<RecoveryLifecycle>(gateway(), [] { return true; }, journal);
    }
    // Each call enters as a new guest, so a second call within a test changes the account and with
    // it the journal's owner.
    void signIn() {
        const auto entered = runTask(gateway().guest(), seconds(10));
        ASSERT_TRUE(entered && entered->success);
    }
    // Held until `gate` opens, when one is given.
    void answerAcked(const QStringList& ids, qint64 code = 0, std::shared_ptr<const std::atomic<bool>> gate = nullptr) {
        Json acked = Json::array();
        for (const QString& id : ids) {
            acked.push_back(id.toStdString());
        }
        // The reply has the shape of code, message and data, with the acknowledged ids inside the
        // data. Code 0 means success.
        SigningGateway::Answer answer{
            QByteArray::fromStdString(Json{{"code", code}, {"msg", "ok"}, {"data", {{"acked", acked}}}}.dump())};
        answer.gate = std::move(gate);
        // The answer stays in force for later requests until it is set again, so one call can
        // serve several flushes.
        app.backend()->gateway().setAnswer("/client/events", answer);
    }
    // Keeps only the event deliveries, so the requests made for start-up and sign-in do not count.
    QList<SigningGateway::Call> eventCalls() {
        QList<SigningGateway::Call> calls;
        for (const SigningGateway::Call& call : app.backend()->gateway().calls()) {
            if (call.path == QByteArray(SigningGateway::BASE_PATH) + "/client/events") {
                calls.append(call);
            }
        }
        return calls;
    }
    // A flush that does not end within ten seconds reads as failed, a result no test expects.
    RecoveryFlush flush() { return runTask(lifecycle->flush(), seconds(10)).value_or(RecoveryFlush::failed); }
    // Null stands both for a timeout and for a writer that was not given.
    std::shared_ptr<RecoveryWriter> writer() { return runTask(lifecycle->writer(), seconds(10)).value_or(nullptr); }
};

TEST_F(RecoveryDeliveryTest, StoredRowsReachTheBackEndSignedOldestFirstUntilAcknowledged) {
    const auto writing = writer();
    ASSERT_TRUE(writing);
    // Each restored episode has three rows, so 40 of them make 120, more than one request carries.
    for (int n = 1; n <= 40; ++n) {
        ASSERT_EQ(done(writing->checkpoint(restoredEpisode(n))), RecoveryJournalAppend::stored);
    }
    // Some acknowledged: those are marked, the rest go again.
    answerAcked({eventId(1, 1), eventId(1, 2)});
    // Two acknowledged rows out of the 100 sent are enough for this result.
    EXPECT_EQ(flush(), RecoveryFlush::acknowledged);
    QList<SigningGateway::Call> calls = eventCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].signatureValid);
    // The request is sent as the account that signed in last.
    EXPECT_EQ(calls[0].header("x-uid"), QByteArray::number(app.backend()->gateway().users().last().uid));
    const Json body = Json::parse(calls[0].body.toStdString());
    // 120 rows are waiting, but one request takes 100, starting with the first row of the first
    // episode.
    ASSERT_EQ(body["events"].size(), 100u);
    EXPECT_EQ(body["events"][0].dump(), rowsOf(restoredEpisode(1))[0].dump());

    // A code-0 reply naming nothing delivered changes nothing.
    const QString before = app.context().preferences().getString(QStringLiteral("client_recovery.v1.journal")).value();
    // No stored episode has number 99, so the reply matches no row that was sent, and the stored
    // text must stay the same to the last character.
    answerAcked({eventId(99, 1)});
    EXPECT_EQ(flush(), RecoveryFlush::retained);
    EXPECT_EQ(app.context().preferences().getString(QStringLiteral("client_recovery.v1.journal")).value(), before);
    calls = eventCalls();
    // The two rows marked earlier are skipped, so the batch now begins with the third row of
    // episode 1.
    EXPECT_EQ(Json::parse(calls.last().body.toStdString())["events"][0]["event_id"], eventId(1, 3).toStdString());

    // A refusal keeps them too.
    answerAcked({eventId(1, 3)}, 7);
    // The reply names a row that really was sent, but its code is 7, so the list of ids is
    // ignored.
    EXPECT_EQ(flush(), RecoveryFlush::retained);

    // Everything acknowledged: the next flush has nothing.
    QStringList all;
    for (int n = 1; n <= 40; ++n) {
        all << eventId(n, 1) << eventId(n, 2) << eventId(n, 3);
    }
    answerAcked(all);
    // 118 rows are left. This flush clears 100 and the next one 18, after which the third finds
    // nothing and makes no request.
    EXPECT_EQ(flush(), RecoveryFlush::acknowledged);
    EXPECT_EQ(flush(), RecoveryFlush::acknowledged);
    const qsizetype sent = eventCalls().size();
    EXPECT_EQ(flush(), RecoveryFlush::idle);
    EXPECT_EQ(eventCalls().size(), sent);
}

TEST_F(RecoveryDeliveryTest, AReplyAfterAnAccountChangeIsIgnored) {
    ASSERT_EQ(done(writer()->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    const std::string firstOwner = (*journal.read())["owner"].get<std::string>();
    // Shared, because the back end's answer holds the gate as well.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    // The reply covers every stored row, so only the account change can explain why the flush does
    // not end as acknowledged.
    answerAcked({eventId(1, 1), eventId(1, 2), eventId(1, 3)}, 0, gate);
    auto flushing = launchTask(lifecycle->flush());
    // Waiting for the request to arrive puts the sign-in between request and reply; without it the
    // flush might start under the new account.
    ASSERT_TRUE(waitUntil([&] { return !eventCalls().isEmpty(); }, seconds(10)));
    // Another account signs in while the acknowledging reply is held.
    signIn();
    EXPECT_FALSE(flushing.finished());
    gate->store(true);
    ASSERT_TRUE(waitUntil([&] { return flushing.finished(); }, seconds(10)));
    EXPECT_EQ(flushing.value(), RecoveryFlush::retained);
    // Synchronizing binds the journal to the new account, which empties it of the first account's
    // episodes.
    ASSERT_TRUE(runTask(lifecycle->synchronize(), seconds(10)).value_or(false));
    const auto read = journal.read();
    EXPECT_NE((*read)["owner"].get<std::string>(), firstOwner);
    EXPECT_TRUE((*read)["episodes"].empty());
    // Still the one request from before the change: the old rows were not sent again.
    EXPECT_EQ(eventCalls().size(), 1);
}

TEST_F(RecoveryDeliveryTest, AnotherAccountNeverSendsTheOldRows) {
    ASSERT_EQ(done(writer()->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    const QString firstOwner = QString::fromStdString((*journal.read())["owner"].get<std::string>());
    signIn();
    // No synchronizing call comes first: the flush itself notices the new owner, drops the old
    // episodes and so has nothing to send.
    EXPECT_EQ(flush(), RecoveryFlush::idle);
    EXPECT_TRUE(eventCalls().isEmpty());
    const auto read = journal.read();
    EXPECT_NE((*read)["owner"].get<std::string>(), firstOwner.toStdString());
    EXPECT_TRUE((*read)["episodes"].empty());
}

TEST_F(RecoveryDeliveryTest, ARestartWithTheSameAccountKeepsTheJournalAndClosesWhatWasOpen) {
    ASSERT_EQ(done(writer()->checkpoint(restoredEpisode(1))), RecoveryJournalAppend::stored);
    // This episode is left open, unlike the first one, so the restart has something to close.
    ASSERT_EQ(done(writer()->checkpoint(episode(2))), RecoveryJournalAppend::stored);
    lifecycle->dispose();
    // The fallback is true so that a timeout fails the check instead of passing for the refusal
    // expected after disposal.
    EXPECT_FALSE(runTask(lifecycle->synchronize(), seconds(10)).value_or(true));
    EXPECT_EQ(flush(), RecoveryFlush::unavailable);

    lifecycle = std::make_unique<RecoveryLifecycle>(gateway(), [] { return true; }, journal);
    EXPECT_TRUE(runTask(lifecycle->synchronize(), seconds(10)).value_or(false));
    const auto read = journal.read();
    ASSERT_EQ((*read)["episodes"].size(), 2u);
    // The expected rows come from ending the same episode with an observation gap, which is how
    // the new lifecycle closes an open one. The finished episode keeps its rows unchanged.
    RecoveryEpisode gap = episode(2);
    gap.endObservationGap();
    EXPECT_EQ((*read)["episodes"][1]["rows"].dump(), rowsOf(gap).dump());
    EXPECT_EQ((*read)["episodes"][0]["rows"].dump(), rowsOf(restoredEpisode(1)).dump());
}

TEST_F(RecoveryDeliveryTest, AJournalOfTheEarlierFormIsDroppedWithOneLine) {
    const auto writing = writer();
    // The signed-in account's own id, so a change of owner cannot be the reason the journal is
    // dropped.
    const QString owner = writing->owner();
    const Json earlier{{"v", 1},
                       {"owner", owner.toStdString()},
                       {"generation", std::string(32, '0')},
                       {"episodes",
                        {{{"flow", std::string(32, 'a')},
                          {"closed", true},
                          {"rows",
                           {{{"event_id", std::string(64, '1')},
                             {"flow", "recovery"},
                             {"flow_id", std::string(32, 'a')},
                             {"seq", 1},
                             {"detail", {{"contract", "recovery_v1"}}}}}},
                          {"acked", Json::array()}}}}};
    // Written straight under the journal's key, past the journal itself, so the next lifecycle
    // finds it as stored data.
    ASSERT_TRUE(app.context().preferences().setString(QStringLiteral("client_recovery.v1.journal"),
                                                      QString::fromStdString(earlier.dump())));
    RecordingLogSink log;
    lifecycle = std::make_unique<RecoveryLifecycle>(gateway(), [] { return true; }, journal, &log);
    EXPECT_TRUE(runTask(lifecycle->synchronize(), seconds(10)).value_or(false));
    EXPECT_TRUE((*journal.read())["episodes"].empty());
    // One line for the whole journal. Only its beginning is compared, which leaves the detail
    // after the colon open.
    ASSERT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings[0].startsWith(QStringLiteral("recovery journal of an earlier form dropped: ")));
}

}  // namespace
}  // namespace recovery_delivery_test
