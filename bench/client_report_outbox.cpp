// Cost of the client-report outbox on a full list of 300 rows in a preferences store of 200 keys:
// recording one step (the row built, the list trimmed, encoded whole and written once through
// the preferences) and one flush cycle against a sender that acknowledges the batch (100 wire
// rows built, the acknowledged ones removed, the list written), each against encoding the list it
// writes (the full one, the one left after the batch) and writing it once through the preferences
// in the same run.
#include <map>
#include <memory>
#include <string>
#include <utility>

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

// The preferences as the outbox's store, with a switch that holds the writes back: refilling the
// list between flush cycles then costs one write of the store instead of one per recorded step.
class HeldBackStore final : public AnalyticsStateStore {
public:
    explicit HeldBackStore(Preferences& preferences) : _store(preferences) {}

    void hold() { _holding = true; }
    // Writes the last held value of each key.
    void release() {
        _holding = false;
        for (const auto& [key, value] : std::exchange(_held, {})) {
            _store.writeString(key, value);
        }
    }

    std::optional<QString> readString(const QString& key) override {
        const auto held = _held.find(key);
        return held != _held.end() ? std::optional(held->second) : _store.readString(key);
    }
    void writeString(const QString& key, const QString& value) override {
        if (_holding) {
            _held[key] = value;
        } else {
            _store.writeString(key, value);
        }
    }
    std::optional<qint64> readInt(const QString& key) override { return _store.readInt(key); }
    void writeInt(const QString& key, qint64 value) override { _store.writeInt(key, value); }
    void remove(const QString& key) override { _store.remove(key); }

private:
    SharedPreferencesAnalyticsStateStore _store;
    bool _holding = false;
    std::map<QString, QString> _held;
};

struct Fixture : BenchPreferences {
    HeldBackStore store{prefs};
    SystemClock clock;
    OpenSslRandom random;
    ClientReportOutbox outbox{store, random, clock, log};
    QString flowId = outbox.newFlowId();

    Fixture() {
        outbox.setIdentity({QStringLiteral("install-0123456789"), QStringLiteral("2.4.1"), QStringLiteral("Windows 11 23H2"),
                            QStringLiteral("windows")});
        store.hold();
        record(FULL_LIST);
        store.release();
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

// The stored rows but the oldest `dropped`, encoded as one list and written. Each row is dumped
// on its own into the list's text: one dump of a whole list of them costs more than the rows'
// own dumps joined.
void encodeAndWriteRows(benchmark::State& state, qsizetype dropped) {
    Fixture f;
    // The rows, taken once: the outbox holds its rows too and only encodes them.
    const QList<Json> rows = f.storedRows().sliced(dropped);
    // The list's own key: a copy beside it would make every write of the store twice as long.
    const QString key = QString::fromLatin1(ClientReportOutbox::EVENTS_KEY);
    for (auto _ : state) {
        std::string text = "[";
        for (const Json& row : rows) {
            if (text.size() > 1) {
                text += ',';
            }
            text += row.dump();
        }
        text += ']';
        benchmark::DoNotOptimize(f.prefs.setString(key, QString::fromStdString(text)));
    }
}

void encodeAndWrite(benchmark::State& state) { encodeAndWriteRows(state, 0); }

// What a flush writes: the list without the batch it had acknowledged.
void encodeAndWriteRest(benchmark::State& state) { encodeAndWriteRows(state, ClientReportOutbox::BATCH_MAX); }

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
        f.store.hold();
        f.record(int(ClientReportOutbox::BATCH_MAX));  // full again
        f.store.release();
        state.ResumeTiming();
        runToEnd(f.outbox.flushEvents());
    }
}

// Both sides write the store once per iteration and wait for the disk alike: the figures are this
// thread's CPU time, which the disk's changing latency under other work does not stretch.
BENCHMARK(encodeAndWrite)->Name("client_report_outbox/baseline_encode_write");
BENCHMARK(recordIntoFullList)->Name("client_report_outbox/record_full_list");
// Refilling the list between cycles costs a hundred encodings of it, untimed: a shorter default
// keeps the program to seconds, at a few dozen cycles per run.
BENCHMARK(encodeAndWriteRest)->Name("client_report_flush/baseline_encode_write_rest")->Apply(minTimeByDefault<200>);
BENCHMARK(flushCycle)->Name("client_report_flush/flush_cycle")->Apply(minTimeByDefault<200>);

}  // namespace

VEMRA_BENCH_MAIN()
