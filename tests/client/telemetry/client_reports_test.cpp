// The client-report outbox and the recovery journal's delivery through the real gateway client
// of a test application, against the test back end's signing gateway recording or refusing
// "/client/events" and "/client/crash"; the real preferences file in its temporary home.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>

#include "app/app_context.h"
#include "common/clock.h"
#include "common/string_extension.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/gateway_report_sender.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/recovery_lifecycle.h"
#include "client/telemetry/recovery_fixtures.h"

namespace client_reports_test {
namespace {

using std::chrono::seconds;
using test_backend::SigningGateway;

class ClientReportsTest : public testing::Test {
protected:
    TestApp app{TestApp::Backend::started};

    GatewayClient& gateway() { return app.context().gateway(); }
    ClientReportOutbox& outbox() { return app.context().outbox(); }
    Preferences& preferences() { return app.context().preferences(); }

    void SetUp() override {
        ASSERT_FALSE(preferences().open());
        ASSERT_TRUE(runTask(gateway().init(), seconds(10)));
        const auto entered = runTask(gateway().guest(), seconds(10));
        ASSERT_TRUE(entered && entered->success);
        outbox().setIdentity({QStringLiteral("install-a"), QStringLiteral("2.1.0"), QStringLiteral("Test OS"),
                              QStringLiteral("windows")});
        outbox().setSender(std::make_shared<GatewayReportSender>(gateway()));
    }

    void answer(const QByteArray& path, const Json& data, qint64 code = 0) {
        app.backend()->gateway().setAnswer(
            path, {QByteArray::fromStdString(Json{{"code", code}, {"msg", "ok"}, {"data", data}}.dump())});
    }
    QList<Json> bodiesOf(const QByteArray& path) {
        QList<Json> bodies;
        for (const SigningGateway::Call& call : app.backend()->gateway().calls()) {
            if (call.path == QByteArray(SigningGateway::BASE_PATH) + path) {
                bodies.append(Json::parse(call.body.toStdString()));
            }
        }
        return bodies;
    }
    QStringList eventIds() {
        QStringList ids;
        for (const ClientReportEntry& entry : outbox().entries()) {
            ids.append(entry.eventId);
        }
        return ids;
    }
};

Json idList(const QStringList& ids) {
    Json list = Json::array();
    for (const QString& id : ids) {
        list.push_back(id.toStdString());
    }
    return list;
}

// ---- events ----------------------------------------------------------------------------------

TEST_F(ClientReportsTest, EventsGoInBatchesOfAHundredAndOnlyTheAcknowledgedOnesLeave) {
    const QString flowId = outbox().newFlowId();
    for (int i = 0; i < 150; ++i) {
        outbox().record(Json{{"i", i}}, QStringLiteral("connect"), flowId.toUpper(), ReportOutcome::fail, QStringLiteral(" step "),
                        {.elapsedMs = 5, .errCode = QStringLiteral("tcp_connect"), .layer = GwLayer::tcp,
                         .node = QStringLiteral("n1")});
    }
    // Steps without a usable flow id or name are dropped.
    outbox().record(Json(), QStringLiteral("connect"), QStringLiteral("abc"), ReportOutcome::fail, QStringLiteral("x"));
    outbox().record(Json(), QStringLiteral("connect"), flowId, ReportOutcome::fail, QStringLiteral("  "));
    const QStringList ids = eventIds();
    ASSERT_EQ(ids.size(), 150);
    EXPECT_EQ(ids.first(), StringExtension::sha256Hex(QByteArray("install-a|") + flowId.toLatin1() + "|0|step"));

    // A hundred go; the back end takes them and one it was never sent, and lowers the sample.
    answer("/client/events", Json{{"acked", idList(ids.first(100) << QString(64, u'f'))}, {"sample", 40}});
    ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(10)));
    QList<Json> bodies = bodiesOf("/client/events");
    ASSERT_EQ(bodies.size(), 1);
    ASSERT_EQ(bodies[0]["events"].size(), 100u);
    const Json expected{{"event_id", ids.first().toStdString()}, {"flow", "connect"}, {"flow_id", flowId.toStdString()},
                        {"seq", 0}, {"step", "step"}, {"outcome", "fail"}, {"layer", "tcp"}, {"err_code", "tcp_connect"},
                        {"elapsed_ms", 5}, {"node", "n1"}, {"detail", {{"i", 0}}}, {"platform", "windows"},
                        {"app_ver", "2.1.0"}, {"os_ver", "Test OS"}, {"device", "windows"},
                        {"occurred_at_ms", outbox().entries().first().occurredAtMs}};
    EXPECT_EQ(bodies[0]["events"][0].dump(), expected.dump());
    EXPECT_EQ(bodies[0]["events"][99]["seq"], 99);
    EXPECT_EQ(eventIds(), ids.mid(100));
    EXPECT_EQ(preferences().getInt(QString::fromLatin1(ClientReportOutbox::SAMPLE_KEY)), 40);

    // Nothing acknowledged, a refusal, and a reply that does not read keep every step.
    struct Reply {
        const char* name;
        Json data;
        qint64 code;
    };
    for (const Reply& reply : {Reply{"none acknowledged", Json{{"acked", Json::array()}}, 0},
                               Reply{"refused", Json{{"acked", idList(ids.mid(100))}}, 5000},
                               Reply{"unreadable", Json{{"acked", idList(ids.mid(100))}, {"accepted", true}}, 0}}) {
        answer("/client/events", reply.data, reply.code);
        ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(10))) << reply.name;
        EXPECT_EQ(bodiesOf("/client/events").last()["events"].size(), 50u) << reply.name;
        EXPECT_EQ(eventIds(), ids.mid(100)) << reply.name;
    }

    // The rest taken, the next flush sends nothing.
    answer("/client/events", Json{{"acked", idList(ids.mid(100))}});
    ASSERT_TRUE(runTask(outbox().flushAll(), seconds(10)));
    EXPECT_TRUE(outbox().entries().isEmpty());
    const qsizetype sent = bodiesOf("/client/events").size();
    ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(10)));
    EXPECT_EQ(bodiesOf("/client/events").size(), sent);
}

TEST_F(ClientReportsTest, AGatewayFailureIsFiledAsOneGatewayRequestStep) {
    const GwAttempt tls{1, QStringLiteral("cf"), QStringLiteral("104.16.*.*"), 443, GwLayer::tcp, QStringLiteral("tcp_connect"), 100};
    const GwAttempt edge{2, QStringLiteral("edge"), QStringLiteral("10.0.*.*"), 8443, GwLayer::tcp, QStringLiteral("tcp_reset"), 50};
    struct Case {
        const char* name;
        std::shared_ptr<GatewayUnreachable> failure;
        ReportOutcome outcome;
        std::optional<GwLayer> layer;
        QString errCode;
        std::optional<QString> node;
        qint64 elapsedMs;
        Json detail;
    };
    const std::vector<Case> cases{
        {"every endpoint failed", std::make_shared<GatewayUnreachable>(QStringLiteral("all failed"), QList<GwAttempt>{tls, edge}),
         ReportOutcome::fail, GwLayer::tcp, QStringLiteral("tcp_reset"), QStringLiteral("edge#2"), 150,
         Json{{"n", 2}, {"tries", {tls.toDetail(), edge.toDetail()}}}},
        {"no endpoint", std::make_shared<GatewayUnreachable>(QStringLiteral("none"), QList<GwAttempt>{}), ReportOutcome::fail,
         GwLayer::none, QStringLiteral("no_endpoint"), std::nullopt, 0, Json{{"n", 0}, {"tries", Json::array()}}},
        {"deadline", std::make_shared<GatewayDeadlineExceeded>(QStringLiteral("late"), QList<GwAttempt>{tls}, 7000),
         ReportOutcome::timeout, std::nullopt, QStringLiteral("request_deadline"), std::nullopt, 7000,
         Json{{"n", 1}, {"timing", "request_budget"}, {"tries", {tls.toDetail()}}}},
    };
    for (const Case& c : cases) {
        outbox().recordGatewayFailure(*c.failure);
        ASSERT_FALSE(outbox().entries().isEmpty()) << c.name;
        const ClientReportEntry& entry = outbox().entries().last();
        EXPECT_EQ(entry.flow, QStringLiteral("gw_req")) << c.name;
        EXPECT_EQ(entry.stage, QStringLiteral("gw_all_endpoints_failed")) << c.name;
        EXPECT_EQ(entry.seq, std::optional<qint64>(0)) << c.name;
        EXPECT_EQ(entry.outcome, c.outcome) << c.name;
        EXPECT_EQ(entry.layer, c.layer) << c.name;
        EXPECT_EQ(entry.errCode, std::optional(c.errCode)) << c.name;
        EXPECT_EQ(entry.node, c.node) << c.name;
        EXPECT_EQ(entry.elapsedMs, std::optional(c.elapsedMs)) << c.name;
        EXPECT_EQ(entry.fields.dump(), c.detail.dump()) << c.name;
    }
    EXPECT_EQ(outbox().entries().size(), 3);
}

// ---- crash reports ---------------------------------------------------------------------------

TEST_F(ClientReportsTest, ACrashIsKeptOnceADayAndLeavesOnlyWhenTheBackEndAcceptsIt) {
    const qint64 day = app.clock().nowMs();
    const qint64 nextDay = day + 24 * 3600 * 1000;
    outbox().recordCrash(QStringLiteral("crash"), QStringLiteral("E"), day, QStringLiteral("boom"), QStringLiteral("at main"));
    outbox().recordCrash(QStringLiteral("crash"), QStringLiteral("E"), day + 1000, QStringLiteral("again"), QStringLiteral("at main"));
    outbox().recordCrash(QStringLiteral("bogus"), QStringLiteral("E"), day, QStringLiteral("x"), std::nullopt);
    outbox().recordCrash(QStringLiteral("crash"), QStringLiteral("E"), nextDay, QStringLiteral("boom"), QStringLiteral("at main"));
    ASSERT_EQ(outbox().crashes().size(), 2);
    const QString date = QDateTime::fromMSecsSinceEpoch(day, Qt::UTC).date().toString(Qt::ISODate);
    const Json first{{"kind", "crash"}, {"name", "E"}, {"reason", "boom"}, {"stack", "at main"}, {"platform", "windows"},
                     {"app_ver", "2.1.0"}, {"os_ver", "Test OS"}, {"device", "windows"}, {"occurred_at_ms", day},
                     {"dedupe_key", StringExtension::sha256Hex(("install-a|crash|E|at main|" + date).toUtf8()).toStdString()}};
    EXPECT_EQ(outbox().crashes().first().dump(), first.dump());

    // Refused: it stays first, and the one behind it waits.
    answer("/client/crash", Json{{"accepted", false}});
    ASSERT_TRUE(runTask(outbox().flushAll(), seconds(10)));
    ASSERT_EQ(bodiesOf("/client/crash").size(), 1);
    EXPECT_EQ(bodiesOf("/client/crash").first().dump(), first.dump());
    EXPECT_EQ(outbox().crashes().size(), 2);

    answer("/client/crash", Json{{"accepted", true}});
    ASSERT_TRUE(runTask(outbox().flushAll(), seconds(10)));
    EXPECT_EQ(bodiesOf("/client/crash").size(), 3);
    EXPECT_TRUE(outbox().crashes().isEmpty());
}

// ---- the recovery journal's delivery ---------------------------------------------------------

TEST_F(ClientReportsTest, TheRecoveryLifecycleBindsTheJournalToTheAccountAndDeliversItsRowsUntilAcknowledged) {
    PreferencesRecoveryJournalStorage storage(preferences(), QStringLiteral("client_recovery.v1.journal"));
    RecoveryJournal journal(storage, 100, [] { return true; }, app.context().secureRandom());
    bool allowed = true;
    RecoveryLifecycle lifecycle(gateway(), [&] { return allowed; }, journal);

    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::idle);
    const auto writer = *runTask(lifecycle.writer(), seconds(10));
    ASSERT_TRUE(writer);
    RecoveryEpisode first = recovery_fixtures::episode(0xa);
    EXPECT_EQ(writer->checkpoint(first), RecoveryJournalAppend::stored);
    // Only the last writer handed out stays current.
    const auto newer = *runTask(lifecycle.writer(), seconds(10));
    ASSERT_TRUE(newer);
    EXPECT_FALSE(writer->isCurrent());
    first.endObservationGap();
    EXPECT_EQ(writer->checkpoint(first), RecoveryJournalAppend::suppressed);

    // Not acknowledged: kept; acknowledged: marked, and the next flush has nothing.
    answer("/client/events", Json{{"acked", Json::array()}});
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::retained);
    // Asking for the second writer closed the first episode as an observation gap.
    answer("/client/events", Json{{"acked", {recovery_fixtures::eventId(0xa, 1).toStdString(),
                                             recovery_fixtures::eventId(0xa, 3).toStdString()}}});
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::acknowledged);
    const QList<Json> bodies = bodiesOf("/client/events");
    ASSERT_EQ(bodies.size(), 2);
    RecoveryEpisode closed = recovery_fixtures::episode(0xa);
    closed.endObservationGap();
    EXPECT_EQ(bodies.last().dump(), (Json{{"events", recovery_fixtures::rowsOf(closed)}}).dump());
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::idle);

    // One flush at a time.
    ASSERT_EQ(newer->checkpoint(recovery_fixtures::episode(0xc)), RecoveryJournalAppend::stored);
    auto sending = launchTask(lifecycle.flush());
    EXPECT_TRUE(lifecycle.flushing());
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(1)), RecoveryFlush::busy);
    ASSERT_TRUE(waitUntil([&] { return sending.finished(); }, seconds(10)));
    EXPECT_FALSE(lifecycle.flushing());

    // Not allowed: the journal is emptied and nothing is sent.
    allowed = false;
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::unavailable);
    EXPECT_FALSE(newer->isCurrent());
    const auto stored = journal.read();
    ASSERT_TRUE(stored);
    EXPECT_TRUE((*stored)["owner"].is_null());
    EXPECT_TRUE((*stored)["episodes"].empty());
}

}  // namespace
}  // namespace client_reports_test
