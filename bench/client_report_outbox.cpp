// Cost of the client-report outbox on a full list of 300 rows in a preferences store of 200 keys:
// recording one step (the row built, the list trimmed, encoded whole and written once through
// the preferences) and one flush cycle against a sender that acknowledges the batch (100 wire
// rows built, the acknowledged ones removed, the list written), each against encoding the same
// list and writing it once through the preferences in the same run.
#include <memory>

#include "common/clock.h"
#include "common/secure_random.h"
#include "support/bench_main.h"
#include "support/bench_preferences.h"
#include "support/run_to_end.h"
#include "telemetry/analytics_state_store.h"
#include "telemetry/client_report_outbox.h"

namespace {

constexpr int FULL_LIST = 300;

// Acknowledges every event it is sent.
class AcknowledgingSender final : public ClientReportSender {
public:
    QCoro::Task<std::optional<ClientReportAck>> sendEvents(QList<Json> events) override {
        ClientReportAck ack;
        for (const Json& event : events) {
            ack.acked.append(QString::fromStdString(event["event_id"].get<std::string>()));
        }
        co_return ack;
    }
    QCoro::Task<bool> sendCrash(Json) override { co_return true; }
};

struct Fixture : BenchPreferences {
    SharedPreferencesAnalyticsStateStore store{prefs};
    SystemClock clock;
    OpenSslRandom random;
    ClientReportOutbox outbox{store, random, clock, log};
    QString flowId = outbox.newFlowId();

    Fixture() {
        outbox.setIdentity({QStringLiteral("install-0123456789"), QStringLiteral("2.4.1"), QStringLiteral("Windows 11 23H2"),
                            QStringLiteral("windows")});
        record(FULL_LIST);
    }
    // Steps of a connect attempt as the flow files them.
    void record(int count) {
        for (int i = 0; i < count; ++i) {
            runToEnd(outbox.record(Json{{"round", i}, {"phase", "checking"}, {"probe", {{"ms", 180}, {"bytes", 65536}}}},
                                   QStringLiteral("connect"), flowId, ReportOutcome::fail, QStringLiteral("node_reach"),
                                   {.elapsedMs = 1200, .errCode = QStringLiteral("tcp_connect"), .layer = GwLayer::tcp,
                                    .node = QStringLiteral("HK-03 Premium")}));
        }
    }
    QList<Json> storedRows() {
        const Json list = Json::parse(prefs.getString(QString::fromLatin1(ClientReportOutbox::EVENTS_KEY))->toStdString());
        return QList<Json>(list.begin(), list.end());
    }
};

void encodeAndWrite(benchmark::State& state) {
    Fixture f;
    const QList<Json> rows = f.storedRows();
    const QString key = QStringLiteral("copy.events");
    for (auto _ : state) {
        Json list = Json::array();
        for (const Json& row : rows) {
            list.push_back(row);
        }
        benchmark::DoNotOptimize(f.prefs.setString(key, QString::fromStdString(list.dump())));
    }
}

void recordIntoFullList(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.record(1);
    }
}

void flushCycle(benchmark::State& state) {
    Fixture f;
    f.outbox.setSender(std::make_shared<AcknowledgingSender>());
    for (auto _ : state) {
        state.PauseTiming();
        f.record(int(ClientReportOutbox::BATCH_MAX));  // full again
        state.ResumeTiming();
        runToEnd(f.outbox.flushEvents());
    }
}

BENCHMARK(encodeAndWrite)->Name("client_report_outbox/baseline_encode_write")->UseRealTime();
BENCHMARK(recordIntoFullList)->Name("client_report_outbox/record_full_list")->UseRealTime();
BENCHMARK(flushCycle)->Name("client_report_outbox/flush_cycle")->UseRealTime();

}  // namespace

VEMRA_BENCH_MAIN()
