// The client-report outbox and the recovery journal's delivery through the real gateway client
// of a test application, against the test back end's signing gateway acknowledging (or refusing)
// "/client/events" and "/client/crash"; the lists in the real preferences file of its temporary
// home. A recording sender stands in for the back end where a case must hold a reply or answer
// a table of acknowledgements; further outboxes over the same file are later processes.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include "app/app_context.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "common/string_extension.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"
#include "support/scripted_secure_random.h"
#include "support/stored_reports.h"
#include "support/test_app.h"
#include "telemetry/analytics_state_store.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/gateway_report_sender.h"
#include "telemetry/gw_crc32.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/recovery_lifecycle.h"
#include "client/telemetry/recovery_fixtures.h"

namespace client_reports_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_backend::SigningGateway;

// Starts from Json::array() so that an empty id list is written as [] and not as null, the value a
// default-made Json has.
Json idList(const QStringList& ids) {
    Json list = Json::array();
    for (const QString& id : ids) {
        list.push_back(id.toStdString());
    }
    return list;
}

QStringList idsOf(const QList<Json>& rows) {
    QStringList ids;
    for (const Json& row : rows) {
        ids.append(reportText(row, "event_id"));
    }
    return ids;
}

// A row without a "step" still takes its place, as an empty text, so the positions here match
// those of the stored rows. The unreadable-list test relies on this for its last row.
QStringList stepsOf(const QList<Json>& rows) {
    QStringList steps;
    for (const Json& row : rows) {
        steps.append(reportText(row, "step"));
    }
    return steps;
}

// A missing key reads as null and so as false, and a number 1 or a text "true" does not count
// either: the value must be a JSON boolean. The row itself must be an object, because value()
// throws on other types.
bool isTrue(const Json& row, const char* key) { return row.value(key, Json()) == Json(true); }

// Looks at the top level keys, where the outbox puts its own marks such as _run, _dk, _start_acked
// and _terminal_observed. Keys nested in "detail" are not searched.
bool hasLocalKey(const Json& row) {
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.key().starts_with('_')) {
            return true;
        }
    }
    return false;
}

// Takes what it is sent; acknowledges every event (or what `answer` says) and accepts every
// crash report; while `held` is set, replies wait for it.
class RecordingSender final : public ClientReportSender {
public:
    QList<QList<Json>> batches;
    QList<Json> crashes;
    // The default acknowledges exactly the ids of the batch and gives no sample percent, so a
    // flush through it removes what it sent, apart from a start that still waits for its terminal,
    // and leaves the percent alone.
    std::function<std::optional<ClientReportAck>(const QList<Json>&)> answer = [](const QList<Json>& batch) {
        return std::optional(ClientReportAck{idsOf(batch), std::nullopt});
    };
    // Set to hold replies back. The test keeps its own copy of the same result and completes that
    // one, which also resumes the coroutine waiting on this copy.
    std::optional<SharedResult<void>> held;

    QCoro::Task<std::optional<ClientReportAck>> sendEvents(QList<Json> events) override {
        // The batch is noted before the wait, so a test can see that a flush has reached the
        // sender while its reply is still open.
        batches.append(events);
        if (held) {
            // The coroutine waits on its own copy, so clearing or replacing `held` in the meantime
            // does not touch the result it is suspended on.
            const SharedResult<void> wait = *held;
            co_await wait;
        }
        // `answer` is called after the wait, so the function in place when the reply is released
        // decides the acknowledgement, not the one in place when the batch was sent.
        co_return answer(events);
    }
    // Not affected by `held`: a crash report is accepted at once even while event replies are
    // being held.
    QCoro::Task<bool> sendCrash(Json report) override {
        crashes.append(report);
        co_return true;
    }
};

class ClientReportsTest : public testing::Test {
protected:
    // Must stay the first member. `store` is built from this application's preferences, and
    // members are built in the order they are declared and destroyed in the reverse order.
    TestApp app{TestApp::Backend::started};
    SharedPreferencesAnalyticsStateStore store{app.context().preferences()};
    RecordingLogSink log;
    ScriptedSecureRandom random;

    GatewayClient& gateway() { return app.context().gateway(); }
    ClientReportOutbox& outbox() { return app.context().outbox(); }
    Preferences& preferences() { return app.context().preferences(); }
    // Reads the list through the preferences and not from an outbox, so rows that a box could not
    // write, and holds in memory, do not show up here.
    QList<Json> rows() { return storedReports(preferences()); }
    QList<Json> crashes() { return storedReports(preferences(), ClientReportOutbox::CRASHES_KEY); }

    // The order matters: the preferences are opened first, then the gateway client is initialised
    // and enters as a guest, and then the outbox gets its identity and its real sender. A failed
    // ASSERT here keeps the test body from running. The identity is set by hand so that the tests
    // can work out event ids from the known install id "install-a".
    void SetUp() override {
        ASSERT_FALSE(preferences().open());
        ASSERT_TRUE(runTask(gateway().init(), seconds(10)));
        const auto entered = runTask(gateway().guest(), seconds(10));
        ASSERT_TRUE(entered && entered->success);
        outbox().setIdentity(identity());
        outbox().setSender(std::make_shared<GatewayReportSender>(gateway()));
    }

    // The values are, in order, the install id, the version sent as app_ver, the system sent as
    // os_ver, and the name that appears both as "platform" in stored rows and as "device" on the
    // wire. An empty install id stands for an installation that has none.
    static ClientReportIdentity identity(const QString& installId = QStringLiteral("install-a")) {
        return {installId, QStringLiteral("2.1.0"), QStringLiteral("Test OS"), QStringLiteral("windows")};
    }
    // Another process over the same preferences, started a moment later.
    std::unique_ptr<ClientReportOutbox> nextProcess() {
        // The run id is made from the clock's reading, so without this step a new box could share
        // its run id with a box made at the same instant, and rows of the earlier run would pass
        // for its own.
        app.clock().advance(milliseconds{1});
        // The new box has no identity and no sender yet. A test that needs event ids with an
        // install id, or delivery, must set them itself.
        return std::make_unique<ClientReportOutbox>(store, random, app.clock(), log);
    }

    // Wraps `data` in the back end's usual envelope. Code 0 is the success form; the delivery test
    // treats another code as a refusal, even when the data would read well.
    void answer(const QByteArray& path, const Json& data, qint64 code = 0) {
        app.backend()->gateway().setAnswer(
            path, {QByteArray::fromStdString(Json{{"code", code}, {"msg", "ok"}, {"data", data}}.dump())});
    }
    // The gateway notes full paths, so the base path is put in front before comparing. Bodies come
    // in the order of the calls and pile up over a whole test, which is why tests compare counts
    // or look at the last one.
    QList<Json> bodiesOf(const QByteArray& path) {
        QList<Json> bodies;
        for (const SigningGateway::Call& call : app.backend()->gateway().calls()) {
            if (call.path == QByteArray(SigningGateway::BASE_PATH) + path) {
                bodies.append(Json::parse(call.body.toStdString()));
            }
        }
        return bodies;
    }
    // The events list as the preferences file on disk holds it.
    Json eventsOnDisk() {
        // Goes past the Preferences object and reads the file itself, to show what was really
        // written. A file that cannot be opened, or one without the list, gives null.
        QFile file(preferences().filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return Json();
        }
        // The last argument turns parse exceptions off. Broken text then gives a discarded value,
        // which fails the is_object() check below and ends as null.
        const Json all = Json::parse(file.readAll().toStdString(), nullptr, false);
        const std::string key = std::string(Preferences::KEY_PREFIX) + ClientReportOutbox::EVENTS_KEY;
        // The preferences keep the list as a text inside their own JSON object, so it has to be
        // parsed a second time.
        return all.is_object() && all.contains(key) ? Json::parse(all[key].get<std::string>(), nullptr, false) : Json();
    }
    // Every later write of the preferences file fails until `refuse` is called with false.
    void refuseWrites(bool refuse) {
        const QString file = preferences().filePath();
        if (refuse) {
            QFile::remove(file);
            QDir().mkpath(file);  // the atomic replace cannot put a file there
        } else {
            // This takes the blocking directory away but does not bring the old file back. Until
            // the next successful write there is no preferences file on disk at all.
            QDir(file).removeRecursively();
        }
    }
    // Files a step without detail. The outcome defaults to a failure because failures are kept at
    // whatever sample percent is stored, so tests about other matters do not depend on sampling.
    // Pass ReportOutcome::ok where the step should count as a success.
    static QCoro::Task<void> step(ClientReportOutbox& box, const QString& flowId, const char* step,
                                  ReportOutcome outcome = ReportOutcome::fail, const char* flow = "connect") {
        return box.record(Json(), QString::fromLatin1(flow), flowId, outcome, QString::fromLatin1(step));
    }
};

// ---- recording ------------------------------------------------------------------------------

TEST_F(ClientReportsTest, SuccessStepsFollowTheSamplePercentAndTheInstallBucket) {
    // An install id for each bucket the table needs.
    std::map<quint32, QString> ofBucket;
    // Tries install-0, install-1 and so on until both buckets have an id. emplace() keeps the
    // first id found for a bucket, so the map grows only when a new bucket turns up. The bucket is
    // the CRC of "creport:" and the id, modulo 100, the same reckoning the outbox is expected to
    // use.
    for (int i = 0; ofBucket.size() < 2; ++i) {
        const QString id = QStringLiteral("install-%1").arg(i);
        const quint32 bucket = gwCrc32(QStringLiteral("creport:") + id) % 100;
        // These two lie on either side of the limit for 37%: an install is sampled when its bucket
        // is below the percent, so 36 is in and 37 is out.
        if (bucket == 36 || bucket == 37) {
            ofBucket.emplace(bucket, id);
        }
    }
    // The percent applies to sampled ok steps; failures, skips and alwaysFull steps are kept at
    // 0%. Stored values are held to 0..100: -5 acts as 0, and 150 acts as 100, so bucket 37 is in.
    // Two cases fall to the side of keeping: an installation without an id, and a box that has not
    // read the stored percent yet, which keeps the step even though 0 is stored.
    const struct {
        const char* name;
        qint64 stored;
        bool load;
        QString installId;
        ReportOutcome outcome;
        ReportSampling sampling;
        bool kept;
    } cases[] = {
        {"37%, bucket 36", 37, true, ofBucket[36], ReportOutcome::ok, ReportSampling::sampled, true},
        {"37%, bucket 37", 37, true, ofBucket[37], ReportOutcome::ok, ReportSampling::sampled, false},
        {"0%, ok sampled", 0, true, ofBucket[36], ReportOutcome::ok, ReportSampling::sampled, false},
        {"0%, ok always full", 0, true, ofBucket[36], ReportOutcome::ok, ReportSampling::alwaysFull, true},
        {"0%, failure", 0, true, ofBucket[36], ReportOutcome::fail, ReportSampling::sampled, true},
        {"0%, skip", -5, true, ofBucket[36], ReportOutcome::skip, ReportSampling::sampled, true},
        {"1%, no install id", 1, true, QString(), ReportOutcome::ok, ReportSampling::sampled, true},
        {"0% stored, not yet read", 0, false, ofBucket[37], ReportOutcome::ok, ReportSampling::sampled, true},
        {"150% stored", 150, true, ofBucket[37], ReportOutcome::ok, ReportSampling::sampled, true},
    };
    for (const auto& c : cases) {
        // Empties the list so that the count at the end of the loop is 0 or 1 for this case alone.
        ASSERT_TRUE(preferences().remove(QString::fromLatin1(ClientReportOutbox::EVENTS_KEY)));
        ASSERT_TRUE(preferences().setInt(QString::fromLatin1(ClientReportOutbox::SAMPLE_KEY), c.stored));
        // A fresh box per case, because one that had already read the percent of an earlier case
        // would not show the state before the first read.
        const auto box = nextProcess();
        box->setIdentity(identity(c.installId));
        if (c.load) {
            // Asking for the percent is what makes the box load it. The case with `load` false
            // leaves this out on purpose.
            EXPECT_EQ(runTask(box->recoverySamplePercent()), std::clamp<qint64>(c.stored, 0, 100)) << c.name;
        }
        ASSERT_TRUE(runTask(box->record(Json(), QStringLiteral("connect"), box->newFlowId(), c.outcome, QStringLiteral("s"),
                                        {.sampling = c.sampling}),
                            seconds(5)));
        EXPECT_EQ(rows().size(), c.kept ? 1 : 0) << c.name;
    }
}

TEST_F(ClientReportsTest, AStepIsStoredInTheRowFormWithItsTextsTrimmedAndClipped) {
    const auto box = nextProcess();
    box->setIdentity(identity());
    const QString flowId = QStringLiteral("0123ABCD-89ab-cdef-0123-456789ABCDEF");
    // The same id without its dashes and in lower case, which is the 32 digit form that rows and
    // event ids use.
    const QString normalized = QStringLiteral("0123abcd89abcdef0123456789abcdef");
    // 63 letters and a pair make 65 UTF-16 units. Clipping to 64 leaves the first half of the
    // pair, which has no UTF-8 form of its own.
    const QString node = QString(63, u'n') + QStringLiteral("\U0001F600");  // the clip splits the pair
    // Texts are trimmed before they are clipped. The flow name has 26 characters inside its
    // spaces, and 24 of them remain; clipping first would have spent two of the 24 on the leading
    // spaces.
    ASSERT_TRUE(runTask(box->record(Json{{"k", 1}}, QStringLiteral("  a-flow-name-longer-than-24  "), flowId,
                                    ReportOutcome::timeout, QStringLiteral(" node_reach "),
                                    {.elapsedMs = 250, .errCode = QStringLiteral(" tcp_connect "), .layer = GwLayer::tcp,
                                     .node = node, .seq = 7}),
                        seconds(5)));
    ASSERT_TRUE(runTask(box->record(Json(), QString(), normalized, ReportOutcome::ok, QStringLiteral("done"),
                                    {.elapsedMs = -1, .errCode = QString(), .layer = GwLayer::tcp, .node = QString()}),
                        seconds(5)));
    const QList<Json> stored = rows();
    ASSERT_EQ(stored.size(), 2);
    // The event id is the SHA-256 of install id, flow id, sequence number and step joined by "|",
    // taken from the normalised id and the trimmed step. The same step filed with the same number
    // therefore gets the same id.
    const Json expected{
        {"event_id", StringExtension::sha256Hex(QByteArray("install-a|") + normalized.toLatin1() + "|7|node_reach").toStdString()},
        {"flow", "a-flow-name-longer-than-"},
        {"flow_id", normalized.toStdString()},
        {"seq", 7},
        {"step", "node_reach"},
        {"outcome", "timeout"},
        {"layer", "tcp"},
        {"err_code", "tcp_connect"},
        {"elapsed_ms", 250},
        {"node", std::string(63, 'n') + "?"},  // the half pair, replaced as UTF-8 is made
        {"detail", {{"k", 1}}},
        {"platform", "windows"},
        {"app_ver", "2.1.0"},
        {"os_ver", "Test OS"},
        {"occurred_at_ms", app.clock().nowMs()},
        {"_run", box->runId().toStdString()}};
    // Comparing the written text checks the order of the keys as well as their values, so adding
    // or moving a key in the row form means changing this table too.
    EXPECT_EQ(stored[0].dump(), expected.dump());
    EXPECT_EQ(box->runId(), QStringLiteral("r%1").arg(app.clock().now().time_since_epoch().count()));
    // Flow "other"; an ok step has no layer; empty texts and a negative time are left out.
    EXPECT_EQ(stored[1]["flow"], "other");
    // A step that brings no number of its own takes the next one of its flow. The explicit 7 of
    // the first step did not move that counter, so it still starts at 0.
    EXPECT_EQ(stored[1]["seq"], 0);
    for (const char* key : {"layer", "err_code", "elapsed_ms", "node", "detail"}) {
        EXPECT_FALSE(stored[1].contains(key)) << key;
    }

    // Before the first flush sets the identity, the event id has an empty install id.
    const auto fresh = nextProcess();
    // The counters live in the box: for the same flow id this new one starts at 0 again, as the
    // "|0|later" in the expected id shows.
    ASSERT_TRUE(runTask(step(*fresh, normalized, "later"), seconds(5)));
    EXPECT_EQ(reportText(rows().last(), "event_id"),
              StringExtension::sha256Hex(QByteArray("|") + normalized.toLatin1() + "|0|later"));
    EXPECT_FALSE(rows().last().contains("app_ver"));

    // Dropped: a flow id of 31 or 33 digits, none, an empty step.
    for (const std::optional<QString>& id : {std::optional(QString(31, u'a')), std::optional(QString(33, u'a')),
                                             std::optional<QString>()}) {
        // A dropped step is no error to the caller: the task finishes normally, and only the row
        // count below shows that nothing was filed.
        ASSERT_TRUE(runTask(fresh->record(Json(), QStringLiteral("connect"), id, ReportOutcome::fail, QStringLiteral("x")),
                            seconds(5)));
    }
    ASSERT_TRUE(runTask(step(*fresh, normalized, "  "), seconds(5)));
    // Two rows from the first box and "later" from this one; the four bad steps added none.
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(ClientReportsTest, ADetailIsKeptUpTo2048Utf8Bytes) {
    // {"d":"…"} is 8 bytes around the text; "é" is two bytes in UTF-8 and one UTF-16 unit.
    const QString fits = QString(1020, QChar(0xE9));
    for (const auto& [text, kept] : {std::pair{fits, true}, std::pair{fits + u'a', false}}) {
        const Json detail{{"d", text.toStdString()}};
        ASSERT_TRUE(runTask(outbox().record(detail, QStringLiteral("connect"), outbox().newFlowId(), ReportOutcome::fail,
                                            QStringLiteral("s")),
                            seconds(5)));
        // When the detail is too large it is left out, but the step is stored all the same. It is
        // not cut down to fit.
        EXPECT_EQ(rows().last().contains("detail"), kept) << detail.dump().size();
    }
    // A detail that cannot be written goes without it.
    ASSERT_TRUE(runTask(outbox().record(Json{{"d", "\xff"}}, QStringLiteral("connect"), outbox().newFlowId(),
                                        ReportOutcome::fail, QStringLiteral("s")),
                        seconds(5)));
    EXPECT_FALSE(rows().last().contains("detail"));
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(ClientReportsTest, SequenceNumbersCountPerFlowForTheSixtyFourLatestFlows) {
    const QString first(32, u'0');
    EXPECT_EQ(outbox().nextSeq(first), 0);
    EXPECT_EQ(outbox().nextSeq(first), 1);
    // Numbers 1 to 63, written with 32 digits, make 63 more flows. Number 0 would be `first`
    // itself. After the loop the box follows exactly 64 flows.
    for (int i = 1; i <= 63; ++i) {
        outbox().nextSeq(QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')));
    }
    EXPECT_EQ(outbox().nextSeq(first), 2);  // used again: now the latest
    outbox().nextSeq(QString(32, u'f'));    // the 65th flow evicts the least recently used
    // Flow 1 was the least recently used once `first` had been touched again, so it was forgotten
    // and counts from 0. Taking a number for it here brings it back in and pushes out the next
    // oldest, which is not `first`.
    EXPECT_EQ(outbox().nextSeq(QStringLiteral("%1").arg(1, 32, 10, QLatin1Char('0'))), 0);
    EXPECT_EQ(outbox().nextSeq(first), 3);

    const QString busy(32, u'b');
    // 65536 calls hand out 0 to 65535. After that the counter stays at its top instead of wrapping
    // to 0, which would give a later step the number, and with the same step name the event id, of
    // an early one.
    for (int i = 0; i < 65536; ++i) {
        outbox().nextSeq(busy);
    }
    EXPECT_EQ(outbox().nextSeq(busy), 65535);
    EXPECT_EQ(outbox().nextSeq(busy), 65535);
}

TEST_F(ClientReportsTest, TheCapRemovesTheEarliestRowOfTheLowestRetention) {
    // All rows share one event id and one flow id. What the cap removes is decided by flow, step
    // and place. The conn_done rows that fill the list also count as terminals for the conn_start
    // rows, so loading adds no conn_unknown row.
    const auto row = [](const char* flow, const char* step) {
        return Json{{"event_id", std::string(64, 'e')}, {"flow", flow}, {"flow_id", std::string(32, 'a')}, {"step", step}};
    };
    // From the first to go to the last: rows of other flows, ordinary connect steps, round steps,
    // then starts and terminals. The first three heads begin with conn_start, the oldest row, to
    // show that age counts only within one rank. In the third, round_end and round_start rank
    // alike and the earlier goes. In the last, only starts and terminals are left, so the oldest,
    // a conn_start, goes.
    const struct {
        const char* name;
        QList<Json> head;  // the earliest rows; conn_done rows fill the list up to 300
        const char* removed;
    } cases[] = {
        {"a row of another flow", {row("connect", "conn_start"), row("gw_req", "gw_all_endpoints_failed")}, "gw_all_endpoints_failed"},
        {"an ordinary connect step", {row("connect", "conn_start"), row("connect", "round_start"), row("connect", "node_reach")}, "node_reach"},
        {"a round", {row("connect", "conn_start"), row("connect", "round_end"), row("connect", "round_start")}, "round_end"},
        {"a start or terminal", {row("connect", "conn_start")}, "conn_start"},
    };
    for (const auto& c : cases) {
        QList<Json> list = c.head;
        // Fills the list exactly to the cap, so the step filed below is the 301st row and makes
        // one removal necessary.
        while (list.size() < 300) {
            list.append(row("connect", "conn_done"));
        }
        Json text = Json::array();
        for (const Json& r : list) {
            text.push_back(r);
        }
        ASSERT_TRUE(preferences().setString(QString::fromLatin1(ClientReportOutbox::EVENTS_KEY), QString::fromStdString(text.dump())));
        // Made after the list is in place. A box keeps the list it has read, so one that had
        // already loaded would not see rows put there from outside.
        const auto box = nextProcess();
        ASSERT_TRUE(runTask(step(*box, QString(32, u'c'), "conn_failed"), seconds(5)));
        const QList<Json> stored = rows();
        ASSERT_EQ(stored.size(), 300) << c.name;
        QStringList expected = stepsOf(list);
        // removeAt() with indexOf() takes the first row of that name, which is the earliest, as
        // the cap does.
        expected.removeAt(expected.indexOf(QString::fromLatin1(c.removed)));
        expected.append(QStringLiteral("conn_failed"));
        EXPECT_EQ(stepsOf(stored), expected) << c.name;
    }
}

TEST_F(ClientReportsTest, AnEarlierRunsOpenStartGetsOneInterruptedTerminal) {
    const auto earlier = nextProcess();
    earlier->setIdentity(identity());
    auto sender = std::make_shared<RecordingSender>();
    earlier->setSender(sender);
    // Three ways for a start to be left by an earlier run: not yet acknowledged, acknowledged and
    // waiting for its terminal, and properly ended. The first two are open and get a terminal from
    // the next process; the third must be left alone.
    const QString open(32, u'1'), acked(32, u'2'), ended(32, u'3');
    ASSERT_TRUE(runTask(step(*earlier, acked, "conn_start", ReportOutcome::ok), seconds(5)));
    // Flushed while this start is the only row, so the two flows filed afterwards stay
    // unacknowledged.
    ASSERT_TRUE(runTask(earlier->flushEvents(), seconds(5)));
    ASSERT_TRUE(isTrue(rows().first(), "_start_acked"));
    ASSERT_TRUE(runTask(step(*earlier, open, "conn_start", ReportOutcome::ok), seconds(5)));
    ASSERT_TRUE(runTask(step(*earlier, ended, "conn_start", ReportOutcome::ok), seconds(5)));
    ASSERT_TRUE(runTask(step(*earlier, ended, "conn_failed"), seconds(5)));
    // Row 0 is the acknowledged start, row 1 the open one, rows 2 and 3 belong to the ended flow.
    const Json openStart = rows()[1];

    // A start of the new run itself, stored before its first load.
    const auto now = nextProcess();
    QList<Json> before = rows();
    // A copy of the open start with another flow and the new box's run id. Run id and flow are the
    // differences that matter, so this row shows that a run does not close its own starts.
    Json own = openStart;
    own["flow_id"] = std::string(32, '4');
    own["_run"] = now->runId().toStdString();
    Json list = Json::array();
    for (const Json& r : before) {
        list.push_back(r);
    }
    list.push_back(own);
    ASSERT_TRUE(preferences().setString(QString::fromLatin1(ClientReportOutbox::EVENTS_KEY), QString::fromStdString(list.dump())));

    // Moves the clock so that the time of the added terminal differs from the start's time, which
    // goes into the detail as started_at_ms.
    app.clock().advance(seconds{5});
    ASSERT_TRUE(runTask(now->idle(), seconds(5)));
    EXPECT_EQ(rows().size(), 5);  // nothing is read before an operation needs the list
    ASSERT_TRUE(runTask(step(*now, QString(32, u'5'), "probe", ReportOutcome::fail, "other"), seconds(5)));

    const QList<Json> stored = rows();
    // The acknowledged start went; the open one is marked; the new run's start stays as it was.
    ASSERT_EQ(stored.size(), 7);
    // Of the five rows the acknowledged start goes, which leaves four. Two conn_unknown rows are
    // added, one for each open flow, and the probe that caused the load comes last: seven in all.
    EXPECT_EQ(stepsOf(stored), (QStringList{"conn_start", "conn_start", "conn_failed", "conn_start", "conn_unknown",
                                            "conn_unknown", "probe"}));
    Json marked = openStart;
    // The unacknowledged start must still be sent, so it stays, and this mark records that its
    // terminal has been added.
    marked["_terminal_observed"] = true;
    EXPECT_EQ(stored[0].dump(), marked.dump());
    EXPECT_EQ(stored[3].dump(), own.dump());
    // The id is derived from the start's own event id, so closing the same start again would give
    // the same id and not a second event. The number 65535 is the top of the sequence range. The
    // row carries the run id of the interrupted run, not that of the process that writes it.
    const Json expected{
        {"event_id", StringExtension::sha256Hex((reportText(openStart, "event_id") + QStringLiteral("|interrupted_v1")).toUtf8())
                         .toStdString()},
        {"flow", "connect"},
        {"flow_id", open.toStdString()},
        {"seq", 65535},
        {"step", "conn_unknown"},
        {"outcome", "skip"},
        {"err_code", "process_interrupted"},
        {"platform", "windows"},
        {"app_ver", "2.1.0"},
        {"os_ver", "Test OS"},
        {"occurred_at_ms", app.clock().nowMs()},
        {"detail", {{"reason", "process_interrupted"}, {"evidence_scope", "observer"}, {"started_at_ms", openStart["occurred_at_ms"]}}},
        {"_run", openStart["_run"]}};
    // The terminals follow the order of the starts in the list: the acknowledged flow's start came
    // first, so its conn_unknown does too, although that start has been removed.
    EXPECT_EQ(reportText(stored[4], "flow_id"), acked);
    EXPECT_EQ(stored[5].dump(), expected.dump());
    // Written at once: the later process's list is on disk.
    EXPECT_EQ(eventsOnDisk().size(), 7u);
}

// ---- delivery -------------------------------------------------------------------------------

TEST_F(ClientReportsTest, EventsGoInBatchesOfAHundredAndOnlyTheAcknowledgedOnesLeave) {
    const QString flowId = outbox().newFlowId();
    // The 250 steps are started without waiting for one another, and their tasks may be dropped
    // because a QCoro task runs on by itself. Upper case ids and padded step names show that the
    // event ids below come from the normalised forms.
    for (int i = 0; i < 250; ++i) {
        (void)outbox().record(Json{{"i", i}}, QStringLiteral("connect"), flowId.toUpper(), ReportOutcome::fail,
                              QStringLiteral(" step "),
                              {.elapsedMs = 5, .errCode = QStringLiteral("tcp_connect"), .layer = GwLayer::tcp,
                               .node = QStringLiteral("n1")});
    }
    // Waits until the steps started above have been stored. Without it the rows read next could
    // still be incomplete.
    ASSERT_TRUE(runTask(outbox().idle(), seconds(5)));
    const QStringList ids = idsOf(rows());
    ASSERT_EQ(ids.size(), 250);
    const Json firstRow = rows().first();
    EXPECT_EQ(ids.first(), StringExtension::sha256Hex(QByteArray("install-a|") + flowId.toLatin1() + "|0|step"));

    // A hundred go; the back end takes them and one it was never sent, and lowers the sample.
    app.backend()->gateway().queueAnswer(
        "/client/events",
        {QByteArray::fromStdString(
            Json{{"code", 0}, {"data", {{"acked", idList(ids.first(100) << QString(64, u'f'))}, {"sample", 40}}}}.dump())});
    ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(10)));
    QList<Json> bodies = bodiesOf("/client/events");
    ASSERT_EQ(bodies.size(), 1);
    ASSERT_EQ(bodies[0]["events"].size(), 100u);
    // The stored row as it goes out: the local _run key is gone and "device" is added at the end.
    const Json expected{{"event_id", ids.first().toStdString()}, {"flow", "connect"}, {"flow_id", flowId.toStdString()},
                        {"seq", 0}, {"step", "step"}, {"outcome", "fail"}, {"layer", "tcp"}, {"err_code", "tcp_connect"},
                        {"elapsed_ms", 5}, {"node", "n1"}, {"detail", {{"i", 0}}}, {"platform", "windows"},
                        {"app_ver", "2.1.0"}, {"os_ver", "Test OS"}, {"occurred_at_ms", firstRow["occurred_at_ms"]},
                        {"device", "windows"}};
    EXPECT_EQ(bodies[0]["events"][0].dump(), expected.dump());
    EXPECT_EQ(bodies[0]["events"][99]["seq"], 99);
    // Rows 100 to 249 remain, in their old order. The id in the acknowledgement that was not part
    // of the batch changed nothing.
    EXPECT_EQ(idsOf(rows()), ids.mid(100));
    EXPECT_EQ(preferences().getInt(QString::fromLatin1(ClientReportOutbox::SAMPLE_KEY)), 40);

    // Nothing acknowledged, a new percent only, a refusal, a reply that does not read, and a
    // dropped connection keep every row.
    struct Reply {
        const char* name;
        Json data;
        qint64 code;
        // The percent expected in the preferences after the reply. It carries over: the 150 of the
        // second case is stored as 100, and the later replies must leave that 100 as it is.
        qint64 sample;
        bool cut = false;
    };
    // The last three replies list every id as acknowledged and still must not remove a row: one
    // has a code other than 0, one has an "accepted" member beside the list, and one does not
    // arrive whole.
    for (const Reply& reply : {Reply{"none acknowledged", Json{{"acked", Json::array()}}, 0, 40},
                               Reply{"a new percent only", Json{{"acked", Json::array()}, {"sample", 150}}, 0, 100},
                               Reply{"refused", Json{{"acked", idList(ids)}}, 5000, 100},
                               Reply{"unreadable", Json{{"acked", idList(ids)}, {"accepted", true}}, 0, 100},
                               Reply{"dropped", Json{{"acked", idList(ids)}}, 0, 100, true}}) {
        int rule = -1;
        if (reply.cut) {
            rule = app.backend()->addRule({.match = {.path = QByteArray(SigningGateway::BASE_PATH) + "/client/events"},
                                           .delivery = test_backend::Delivery{.cutAfter = 12}});
        } else {
            app.backend()->gateway().queueAnswer(
                "/client/events",
                {QByteArray::fromStdString(Json{{"code", reply.code}, {"msg", "ok"}, {"data", reply.data}}.dump())});
        }
        const qsizetype sent = bodiesOf("/client/events").size();
        ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(20))) << reply.name;
        if (rule >= 0) {
            // Taken away before the next flush, which would otherwise have its connection cut as
            // well.
            app.backend()->removeRule(rule);
        }
        // Asks for at least one new request and not for an exact number, so the case does not
        // depend on how often the gateway client tries.
        EXPECT_GT(bodiesOf("/client/events").size(), sent) << reply.name;
        EXPECT_EQ(bodiesOf("/client/events").last()["events"].size(), 100u) << reply.name;
        EXPECT_EQ(idsOf(rows()), ids.mid(100)) << reply.name;
        EXPECT_EQ(preferences().getInt(QString::fromLatin1(ClientReportOutbox::SAMPLE_KEY)), reply.sample) << reply.name;
    }

    // The back end takes what it gets: 100, then 50, then nothing is left to send.
    ASSERT_TRUE(runTask(outbox().flushAll(), seconds(10)));
    EXPECT_EQ(bodiesOf("/client/events").last()["events"].size(), 100u);
    ASSERT_TRUE(runTask(outbox().flushAll(), seconds(10)));
    EXPECT_EQ(bodiesOf("/client/events").last()["events"].size(), 50u);
    EXPECT_TRUE(rows().isEmpty());
    const qsizetype sent = bodiesOf("/client/events").size();
    // With an empty list no request is made at all, not even one with an empty batch.
    ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(10)));
    EXPECT_EQ(bodiesOf("/client/events").size(), sent);
}

TEST_F(ClientReportsTest, WireRowsLeaveTheirLocalKeysAndOnlyThisRunsRowsAreCompleted) {
    // Neither box has an identity when its step is filed, so both rows are stored without
    // versions. They differ in their run id.
    const auto earlier = nextProcess();
    ASSERT_TRUE(runTask(step(*earlier, QString(32, u'1'), "probe"), seconds(5)));
    const auto now = nextProcess();
    ASSERT_TRUE(runTask(step(*now, QString(32, u'2'), "probe"), seconds(5)));

    // No sender: nothing is sent.
    ASSERT_TRUE(runTask(now->flushAll(), seconds(5)));
    // Without a sender the flush simply ends, and the rows stay for the flush below.
    EXPECT_TRUE(bodiesOf("/client/events").isEmpty());

    now->setIdentity(identity());
    now->setSender(std::make_shared<GatewayReportSender>(gateway()));
    answer("/client/events", Json{{"acked", Json::array()}});
    ASSERT_TRUE(runTask(now->flushEvents(), seconds(10)));
    const QList<Json> bodies = bodiesOf("/client/events");
    ASSERT_EQ(bodies.size(), 1);
    const Json& events = bodies[0]["events"];
    ASSERT_EQ(events.size(), 2u);
    for (const Json& event : events) {
        EXPECT_FALSE(hasLocalKey(event)) << event.dump();
    }
    // Row 0 belongs to the earlier run. That process may have had other versions, so nothing of
    // this box's identity is added to it, not even the device.
    EXPECT_FALSE(events[0].contains("app_ver") || events[0].contains("os_ver") || events[0].contains("device"));
    // The same gaps in a row of this run are filled in when it is sent, from the identity that was
    // set after the step had been filed.
    EXPECT_EQ(events[1]["app_ver"], "2.1.0");
    EXPECT_EQ(events[1]["os_ver"], "Test OS");
    EXPECT_EQ(events[1]["device"], "windows");
    EXPECT_EQ(std::prev(events[1].end()).key(), "device");
}

TEST_F(ClientReportsTest, OneFlushAtATimeAndStepsFiledMeanwhileSurviveItsAcknowledgement) {
    auto sender = std::make_shared<RecordingSender>();
    outbox().setSender(sender);
    const QString flow = outbox().newFlowId();
    ASSERT_TRUE(runTask(step(outbox(), flow, "first"), seconds(5)));
    SharedResult<void> reply;
    sender->held = reply;
    // Started and not waited for, since it cannot finish before the reply is released.
    auto flushing = launchTask(outbox().flushEvents());
    ASSERT_TRUE(waitUntil([&] { return sender->batches.size() == 1; }));
    EXPECT_TRUE(outbox().flushing());

    // Meanwhile: another flush does nothing, a gateway failure is not filed, a step is.
    ASSERT_TRUE(runTask(outbox().flushAll(), seconds(5)));
    // Had this been filed, its step would stand beside "second" in the rows checked at the end.
    outbox().recordGatewayFailure(GatewayUnreachable(QStringLiteral("all failed"), {}));
    ASSERT_TRUE(runTask(step(outbox(), flow, "second"), seconds(5)));
    // Recording works while a flush is under way. This report stays queued: flushEvents() does not
    // send crashes, and the flushAll() above ended without doing anything.
    ASSERT_TRUE(runTask(outbox().recordCrash(QStringLiteral("crash"), QStringLiteral("E"), app.clock().nowMs(),
                                             QStringLiteral("boom"), std::nullopt),
                        seconds(5)));
    reply.complete();
    ASSERT_TRUE(waitUntil([&] { return flushing.finished(); }));
    EXPECT_FALSE(outbox().flushing());
    EXPECT_EQ(sender->batches.size(), 1);
    EXPECT_TRUE(sender->crashes.isEmpty());
    // The acknowledgement is applied by event id to the list as it is now, not to the one the
    // batch was taken from. "first" goes, and "second", stored after the batch had left, stays.
    EXPECT_EQ(stepsOf(rows()), QStringList{QStringLiteral("second")});
    EXPECT_EQ(crashes().size(), 1);
}

TEST_F(ClientReportsTest, AnAcknowledgedStartWaitsForItsTerminalOutOfLaterBatches) {
    auto sender = std::make_shared<RecordingSender>();
    outbox().setSender(sender);
    // Only `ended` gets a terminal. The four rows are acknowledged together, so the difference
    // below comes from the terminal alone.
    const QString open = outbox().newFlowId(), ended = outbox().newFlowId();
    ASSERT_TRUE(runTask(step(outbox(), open, "conn_start", ReportOutcome::ok), seconds(5)));
    ASSERT_TRUE(runTask(step(outbox(), open, "node_reach", ReportOutcome::ok), seconds(5)));
    ASSERT_TRUE(runTask(step(outbox(), ended, "conn_start", ReportOutcome::ok), seconds(5)));
    ASSERT_TRUE(runTask(step(outbox(), ended, "conn_failed"), seconds(5)));
    ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(5)));
    ASSERT_EQ(sender->batches.size(), 1);
    EXPECT_EQ(sender->batches[0].size(), 4);

    // The open flow's start stays, marked; a started-and-ended one is gone.
    QList<Json> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(reportText(stored[0], "flow_id"), open);
    EXPECT_TRUE(isTrue(stored[0], "_start_acked"));
    ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(5)));
    // The marked start is still stored, but it is kept out of batches, so there is nothing to send
    // and the sender is not called.
    EXPECT_EQ(sender->batches.size(), 1);  // nothing left to send

    for (const char* terminal : {"conn_done", "conn_failed", "conn_unknown"}) {
        const QString flow = outbox().newFlowId();
        ASSERT_TRUE(runTask(step(outbox(), flow, "conn_start", ReportOutcome::ok), seconds(5)));
        ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(5)));
        ASSERT_EQ(rows().size(), 2) << terminal;
        // Filing the terminal removes the flow's waiting start, since both its acknowledgement and
        // its end are now known. The name of the step decides this and not the outcome: conn_done
        // is filed as a failure here and still ends the flow.
        ASSERT_TRUE(runTask(step(outbox(), flow, terminal), seconds(5)));
        stored = rows();
        EXPECT_EQ(stepsOf(stored), (QStringList{"conn_start", QString::fromLatin1(terminal)})) << terminal;
        EXPECT_EQ(reportText(stored[0], "flow_id"), open) << terminal;
        ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(5)));
        // The terminal leaves when it is acknowledged, and the row left over is the start of
        // `open`, which waits throughout the loop.
        EXPECT_EQ(rows().size(), 1) << terminal;
    }
}

TEST_F(ClientReportsTest, AnUnreadableStoredListIsReplacedByTheNextWrite) {
    for (const char* key : {ClientReportOutbox::EVENTS_KEY, ClientReportOutbox::CRASHES_KEY}) {
        // One value is not JSON at all, the other is good JSON but an object where a list is
        // needed. Both are treated alike.
        for (const char* value : {"not json", R"({"events":[]})"}) {
            ASSERT_TRUE(preferences().setString(QString::fromLatin1(key), QString::fromLatin1(value)));
            const auto box = nextProcess();
            box->setIdentity(identity());
            box->setSender(std::make_shared<GatewayReportSender>(gateway()));
            // The gateway keeps its calls over all four rounds of the loops, so each round
            // compares with the counts from before its own flush.
            const qsizetype events = bodiesOf("/client/events").size(), reports = bodiesOf("/client/crash").size();
            ASSERT_TRUE(runTask(step(*box, box->newFlowId(), "after"), seconds(5)));
            ASSERT_TRUE(runTask(box->recordCrash(QStringLiteral("crash"), QStringLiteral("E"), app.clock().nowMs(),
                                                 QStringLiteral("boom"), std::nullopt),
                                seconds(5)));
            ASSERT_TRUE(runTask(box->flushAll(), seconds(10)));
            EXPECT_TRUE(log.warnings.contains(QStringLiteral("Invalid report queue: ") + QString::fromLatin1(key))) << value;
            ASSERT_EQ(bodiesOf("/client/events").size(), events + 1) << key << value;
            EXPECT_EQ(bodiesOf("/client/events").last()["events"].size(), 1u) << key << value;
            EXPECT_EQ(bodiesOf("/client/crash").size(), reports + 1) << key << value;
            // An emptied list is written as an empty array; the key is not removed.
            EXPECT_EQ(preferences().getString(QString::fromLatin1(key)), QStringLiteral("[]")) << key << value;
            log.takeLines();
        }
    }
    // Elements that are not objects are skipped.
    ASSERT_TRUE(preferences().setString(QString::fromLatin1(ClientReportOutbox::EVENTS_KEY),
                                        QStringLiteral(R"([1,"x",null,{"event_id":"a","flow":"gw_req"}])")));
    const auto box = nextProcess();
    ASSERT_TRUE(runTask(step(*box, box->newFlowId(), "after"), seconds(5)));
    // The object in the list is kept although it has no step, which shows here as an empty text.
    // The number, the text and the null are gone.
    EXPECT_EQ(stepsOf(rows()), (QStringList{QString(), QStringLiteral("after")}));
}

TEST_F(ClientReportsTest, ARefusedWriteKeepsTheListInMemoryForTheNextFlush) {
    auto sender = std::make_shared<RecordingSender>();
    // An acknowledgement with no ids and no percent: the reply is readable, but no row may leave
    // because of it.
    sender->answer = [](const QList<Json>&) { return std::optional(ClientReportAck{}); };
    outbox().setSender(sender);
    const QString flow = outbox().newFlowId();
    ASSERT_TRUE(runTask(step(outbox(), flow, "kept"), seconds(5)));
    // From here a write fails, but the tasks below still finish normally for the caller. Their
    // rows stay in the box's memory.
    refuseWrites(true);
    // Each failing task ends only itself.
    ASSERT_TRUE(runTask(step(outbox(), flow, "unwritten"), seconds(5)));
    ASSERT_TRUE(runTask(step(outbox(), flow, "unwritten too"), seconds(5)));
    refuseWrites(false);
    // Null because the blocked file had to be removed, so not even "kept" is on disk now. The
    // outbox's memory is what holds the list at this point.
    EXPECT_TRUE(eventsOnDisk().is_null());

    ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(5)));
    ASSERT_EQ(sender->batches.size(), 1);
    EXPECT_EQ(stepsOf(sender->batches[0]), (QStringList{"kept", "unwritten", "unwritten too"}));
    // The flush writes the list again although nothing was acknowledged, and that puts the two
    // refused rows, and "kept", back on disk.
    EXPECT_EQ(eventsOnDisk().size(), 3u);

    // A refused sample percent ends the flush before the acknowledged rows go.
    sender->answer = [](const QList<Json>& batch) { return std::optional(ClientReportAck{idsOf(batch), 20}); };
    refuseWrites(true);
    ASSERT_TRUE(runTask(outbox().flushEvents(), seconds(5)));
    refuseWrites(false);
    // The reply named all three rows, but the percent is stored first, and its failure ends the
    // flush before they are removed. They would be sent once more.
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(ClientReportsTest, AGatewayFailureIsFiledAsOneGatewayRequestStep) {
    // Two attempts with different layers' codes and times, so the expected row shows which values
    // are taken from the last attempt and which are added up.
    const GwAttempt tls{1, QStringLiteral("cf"), QStringLiteral("104.16.*.*"), 443, GwLayer::tcp, QStringLiteral("tcp_connect"), 100};
    const GwAttempt edge{2, QStringLiteral("edge"), QStringLiteral("10.0.*.*"), 8443, GwLayer::tcp, QStringLiteral("tcp_reset"), 50};
    struct Case {
        const char* name;
        // Held by pointer to the base type, so that the deadline failure keeps its own type and
        // values when it is passed on.
        std::shared_ptr<GatewayUnreachable> failure;
        const char* outcome;
        std::optional<const char*> layer;
        const char* errCode;
        std::optional<QString> node;
        qint64 elapsedMs;
        Json detail;
    };
    // After failed attempts, code and layer come from the last one, the node is its label and
    // number, "edge#2", and the time is the sum, 100 + 50 = 150. With no attempts the time is 0
    // and the code no_endpoint. A deadline reports its own 7000 and not the 100 of its single
    // attempt, has the outcome timeout, and names neither layer nor node.
    const std::vector<Case> cases{
        {"every endpoint failed", std::make_shared<GatewayUnreachable>(QStringLiteral("all failed"), QList<GwAttempt>{tls, edge}),
         "fail", "tcp", "tcp_reset", QStringLiteral("edge#2"), 150,
         Json{{"n", 2}, {"tries", {tls.toDetail(), edge.toDetail()}}}},
        {"no endpoint", std::make_shared<GatewayUnreachable>(QStringLiteral("none"), QList<GwAttempt>{}), "fail",
         std::nullopt, "no_endpoint", std::nullopt, 0, Json{{"n", 0}, {"tries", Json::array()}}},
        {"deadline", std::make_shared<GatewayDeadlineExceeded>(QStringLiteral("late"), QList<GwAttempt>{tls}, 7000),
         "timeout", std::nullopt, "request_deadline", std::nullopt, 7000,
         Json{{"n", 1}, {"timing", "request_budget"}, {"tries", {tls.toDetail()}}}},
    };
    for (const Case& c : cases) {
        outbox().recordGatewayFailure(*c.failure);
        // The failure is filed in the background with nothing to wait on here, so idle() is what
        // makes sure the row is stored before it is read.
        ASSERT_TRUE(runTask(outbox().idle(), seconds(5)));
        ASSERT_FALSE(rows().isEmpty()) << c.name;
        const Json entry = rows().last();
        EXPECT_EQ(reportText(entry, "flow"), QStringLiteral("gw_req")) << c.name;
        EXPECT_EQ(reportText(entry, "step"), QStringLiteral("gw_all_endpoints_failed")) << c.name;
        // Three failures in one box, and each has the number 0, so they do not share the counter
        // of one flow.
        EXPECT_EQ(entry["seq"], 0) << c.name;
        EXPECT_EQ(reportText(entry, "outcome"), QString::fromLatin1(c.outcome)) << c.name;
        EXPECT_EQ(entry.contains("layer") ? std::optional(reportText(entry, "layer")) : std::nullopt,
                  c.layer ? std::optional(QString::fromLatin1(*c.layer)) : std::nullopt)
            << c.name;
        EXPECT_EQ(reportText(entry, "err_code"), QString::fromLatin1(c.errCode)) << c.name;
        EXPECT_EQ(entry.contains("node") ? std::optional(reportText(entry, "node")) : std::nullopt, c.node) << c.name;
        EXPECT_EQ(entry["elapsed_ms"], c.elapsedMs) << c.name;
        EXPECT_EQ(entry["detail"].dump(), c.detail.dump()) << c.name;
    }
    EXPECT_EQ(rows().size(), 3);
}

// ---- crash reports ---------------------------------------------------------------------------

TEST_F(ClientReportsTest, ACrashIsKeptOnceADayAndLeavesOnlyWhenTheBackEndAcceptsIt) {
    const qint64 day = app.clock().nowMs();
    // A full day later, so the report falls on another UTC date. The second report, one second
    // after the first, needs the test clock to stand clear of midnight UTC.
    const qint64 nextDay = day + 24 * 3600 * 1000;
    const auto crash = [&](const char* kind, qint64 at, const char* reason, std::optional<QString> stack) {
        return runTask(outbox().recordCrash(QString::fromLatin1(kind), QStringLiteral("E"), at, QString::fromLatin1(reason),
                                            std::move(stack)),
                       seconds(5));
    };
    ASSERT_TRUE(crash("crash", day, "boom", QStringLiteral("at main")));
    // The same crash as the one before: the reason is not part of the key, so the new text does
    // not make it a new report and the first one stays.
    ASSERT_TRUE(crash("crash", day + 1000, "again", QStringLiteral("at main")));
    // A kind that is not known is dropped without an error, like a bad step.
    ASSERT_TRUE(crash("bogus", day, "x", std::nullopt));
    ASSERT_TRUE(crash("crash", nextDay, "boom", QStringLiteral("at main")));
    ASSERT_EQ(crashes().size(), 2);
    const QString date = QDateTime::fromMSecsSinceEpoch(day, Qt::UTC).date().toString(Qt::ISODate);
    // Install id, kind, name, stack and UTC date make the key. The date is what lets the same
    // crash be kept again the next day.
    const std::string key = StringExtension::sha256Hex(("install-a|crash|E|at main|" + date).toUtf8()).toStdString();
    const Json wire{{"kind", "crash"}, {"name", "E"}, {"reason", "boom"}, {"stack", "at main"}, {"platform", "windows"},
                    {"app_ver", "2.1.0"}, {"os_ver", "Test OS"}, {"device", "windows"}, {"occurred_at_ms", day},
                    {"dedupe_key", key}};
    Json stored = wire;
    // The stored form adds two local keys: the run id, and the key under _dk. The key appears
    // twice because this installation has an id; without one, only _dk would be there.
    stored["_run"] = outbox().runId().toStdString();
    stored["_dk"] = key;
    EXPECT_EQ(crashes().first().dump(), stored.dump());

    // Refused: it stays first, and the one behind it waits.
    answer("/client/crash", Json{{"accepted", false}});
    ASSERT_TRUE(runTask(outbox().flushAll(), seconds(10)));
    ASSERT_EQ(bodiesOf("/client/crash").size(), 1);
    EXPECT_EQ(bodiesOf("/client/crash").first().dump(), wire.dump());
    EXPECT_EQ(crashes().size(), 2);

    answer("/client/crash", Json{{"accepted", true}});
    ASSERT_TRUE(runTask(outbox().flushAll(), seconds(10)));
    // One request from the refused flush and two from this one. Unlike events, which go one batch
    // a call, the crash queue is sent on until it is empty or a report is refused.
    EXPECT_EQ(bodiesOf("/client/crash").size(), 3);
    EXPECT_TRUE(crashes().isEmpty());
}

TEST_F(ClientReportsTest, TheCrashQueueOutlivesTheProcessAndKeepsTheTenLatest) {
    // Without an install id the key stays local.
    const auto first = nextProcess();
    // Eleven reports, E0 to E10, told apart by name alone, one more than the queue holds. The
    // oldest, E0, goes.
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(runTask(first->recordCrash(QStringLiteral("anr"), QStringLiteral("E%1").arg(i), app.clock().nowMs(),
                                               QString(), std::nullopt),
                            seconds(5)));
    }
    QList<Json> stored = crashes();
    ASSERT_EQ(stored.size(), 10);
    EXPECT_EQ(reportText(stored.first(), "name"), QStringLiteral("E1"));
    EXPECT_FALSE(stored.first().contains("dedupe_key"));
    EXPECT_EQ(reportText(stored.first(), "_dk").size(), 64);

    // A later process sends them; local keys never leave, and reports of the earlier run are
    // not completed with this one's versions.
    const auto later = nextProcess();
    later->setIdentity(identity());
    auto sender = std::make_shared<RecordingSender>();
    later->setSender(sender);
    // This is again the eleventh report, so E1 goes too. What is sent is E2 to E10 and, last, F.
    ASSERT_TRUE(runTask(later->recordCrash(QStringLiteral("fatal"), QStringLiteral("F"), app.clock().nowMs(), QString(),
                                           QStringLiteral("at f")),
                        seconds(5)));
    ASSERT_TRUE(runTask(later->flushCrashes(), seconds(5)));
    ASSERT_EQ(sender->crashes.size(), 10);
    for (const Json& report : sender->crashes) {
        EXPECT_FALSE(hasLocalKey(report)) << report.dump();
    }
    // E2, from the earlier run. The F checked below belongs to this run and has both the device
    // and a key that may be sent.
    EXPECT_FALSE(sender->crashes.first().contains("app_ver"));
    EXPECT_EQ(sender->crashes.last()["dedupe_key"].get<std::string>().size(), 64u);
    EXPECT_EQ(sender->crashes.last()["device"], "windows");
    EXPECT_TRUE(crashes().isEmpty());
}

// ---- the recovery journal's delivery ---------------------------------------------------------

TEST_F(ClientReportsTest, TheRecoveryLifecycleBindsTheJournalToTheAccountAndDeliversItsRowsUntilAcknowledged) {
    PreferencesRecoveryJournalStorage storage(preferences(), QStringLiteral("client_recovery.v1.journal"));
    RecoveryJournal journal(storage, 100, [] { return true; }, app.context().secureRandom());
    bool allowed = true;
    // `allowed` is captured by reference, so changing it further down changes what this same
    // lifecycle finds on its next flush.
    RecoveryLifecycle lifecycle(gateway(), [&] { return allowed; }, journal);

    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::idle);
    const auto writer = *runTask(lifecycle.writer(), seconds(10));
    ASSERT_TRUE(writer);
    RecoveryEpisode first = recovery_fixtures::episode(0xa);
    EXPECT_EQ(recovery_fixtures::done(writer->checkpoint(first)), RecoveryJournalAppend::stored);
    // Only the last writer handed out stays current.
    const auto newer = *runTask(lifecycle.writer(), seconds(10));
    ASSERT_TRUE(newer);
    EXPECT_FALSE(writer->isCurrent());
    // Changes the episode so that the old writer has something new to store. The refusal below
    // then comes from the writer having been replaced.
    first.endObservationGap();
    EXPECT_EQ(recovery_fixtures::done(writer->checkpoint(first)), RecoveryJournalAppend::suppressed);

    // Not acknowledged: kept; acknowledged: marked, and the next flush has nothing.
    answer("/client/events", Json{{"acked", Json::array()}});
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::retained);
    // Asking for the second writer closed the first episode as an observation gap.
    answer("/client/events", Json{{"acked", {recovery_fixtures::eventId(0xa, 1).toStdString(),
                                             recovery_fixtures::eventId(0xa, 3).toStdString()}}});
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::acknowledged);
    const QList<Json> bodies = bodiesOf("/client/events");
    ASSERT_EQ(bodies.size(), 2);
    // The expected rows are built afresh from the fixture. The writer's own attempt to close the
    // episode was suppressed, so the closing row in the request comes from the lifecycle.
    RecoveryEpisode closed = recovery_fixtures::episode(0xa);
    closed.endObservationGap();
    EXPECT_EQ(bodies.last().dump(), (Json{{"events", recovery_fixtures::rowsOf(closed)}}).dump());
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::idle);

    // One flush at a time.
    ASSERT_EQ(recovery_fixtures::done(newer->checkpoint(recovery_fixtures::episode(0xc))), RecoveryJournalAppend::stored);
    auto sending = launchTask(lifecycle.flush());
    // Checked without waiting: the flush marks itself as running as soon as it is started, before
    // its reply can have come.
    EXPECT_TRUE(lifecycle.flushing());
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(1)), RecoveryFlush::busy);
    ASSERT_TRUE(waitUntil([&] { return sending.finished(); }, seconds(10)));
    EXPECT_FALSE(lifecycle.flushing());

    // Not allowed: the journal is emptied and nothing is sent.
    allowed = false;
    // Losing permission costs the journal its owner and its episodes, whatever their state of
    // delivery, and also ends the current writer, so a holder of it must ask for a new one.
    EXPECT_EQ(runTask(lifecycle.flush(), seconds(10)), RecoveryFlush::unavailable);
    EXPECT_FALSE(newer->isCurrent());
    const auto stored = journal.read();
    ASSERT_TRUE(stored);
    EXPECT_TRUE((*stored)["owner"].is_null());
    EXPECT_TRUE((*stored)["episodes"].empty());
}

}  // namespace
}  // namespace client_reports_test
