// The receipt outbox's operations over 4,096 stored entries near 1,048,576 characters, each
// against the same work by the plainest means on the same preferences: pending loads the whole
// value (read and parse it); add and acknowledge load it and write it back (read, parse, append
// one entry, dump, store).
#include <QtCore/QTemporaryDir>

#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "common/secure_random.h"
#include "platform/fake/fake_data_protection.h"
#include "selection/scheduler_receipt_outbox.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "support/bench_main.h"
#include "support/quiet_log.h"

namespace {

// Serves both as the clock's time and as the time in the stored entries, so no entry has any age
// when the outbox looks at it.
constexpr qint64 OUTBOX_BENCH_NOW_S = 1735689600;
constexpr int OUTBOX_BENCH_PENDING = 255;  // one short of full, so that add still writes
// The 255 pending entries come first and 3,840 acknowledged ones follow. One more entry makes
// 4,096.
constexpr int OUTBOX_BENCH_ENTRIES = 4095;
// Over 255 events this comes to 583,950 characters, more than half of the stored text.
constexpr std::size_t OUTBOX_BENCH_NOTE = 2290;  // pads the pending events towards the size limit

std::string outboxBenchHex(int n, int digits) {
    return QStringLiteral("%1").arg(n, digits, 16, QLatin1Char('0')).toStdString();
}

// Dumped once and reused by every reset, so the cost of building it stays out of later resets.
const std::string& storedText() {
    static const std::string text = [] {
        Json entries = Json::array();
        for (int i = 0; i < OUTBOX_BENCH_ENTRIES; ++i) {
            const std::string key = outboxBenchHex(i, 64);
            if (i < OUTBOX_BENCH_PENDING) {
                entries.push_back(Json{{"key", key},
                                       {"acked", false},
                                       {"event", {{"event_id", outboxBenchHex(i, 32)},
                                                  {"delivery_id", outboxBenchHex(i, 32)},
                                                  {"stage", "received"},
                                                  {"occurred_at", OUTBOX_BENCH_NOW_S},
                                                  {"note", std::string(OUTBOX_BENCH_NOTE, 'n')}}}});
            } else {
                entries.push_back(Json{{"key", key}, {"acked", true}, {"at", OUTBOX_BENCH_NOW_S}});
            }
        }
        return entries.dump();
    }();
    return text;
}

// A preferences file of its own holding the stored receipts.
struct OutboxWorld {
    // Members are built in this order and destroyed in reverse. The directory comes first so that
    // it outlives the stores whose files lie in it, and prefs comes after the secure store and log
    // it is given.
    QTemporaryDir dir;
    FakeDataProtection protection;
    QuietLog log;
    SecureStore secure{dir.filePath(QStringLiteral("secure.dat")), protection, log};
    Preferences prefs{dir.filePath(QStringLiteral("preferences.json")), secure, log};
    ManualClock clock;
    OpenSslRandom random;
    // The lambda holds this world's address, so an OutboxWorld must stay where it was built. It
    // returns the preferences without suspending, which finished() depends on.
    SchedulerReceiptOutbox outbox{clock, random, [this]() -> QCoro::Task<Preferences*> { co_return &prefs; }};

    OutboxWorld() {
        clock.setWall(WallTime{std::chrono::seconds{OUTBOX_BENCH_NOW_S}});
        prefs.open();
        reset();
    }
    // Puts the whole value back. Without it, the first add would use up the one free pending
    // place, and later iterations would measure a different case.
    void reset() {
        prefs.setString(QString::fromLatin1(SchedulerReceiptOutbox::STORAGE_KEY), QString::fromStdString(storedText()));
    }
};

// The outbox's tasks finish without waiting: its store answers at once.
template <typename T>
T finished(QCoro::Task<T> task) {
    // A QCoro task starts running when called, so the result is already here when the lambda
    // returns, unless something suspended. The task and the target are passed as parameters
    // because captures would die with the temporary lambda while a suspended coroutine still
    // needed them.
    std::optional<T> out;
    [](QCoro::Task<T> running, std::optional<T>& into) -> QCoro::Task<void> { into = co_await std::move(running); }(
        std::move(task), out);
    if (!out) {
        throw std::runtime_error("the outbox waited");
    }
    return *out;
}

void finishedVoid(QCoro::Task<void> task) {
    bool done = false;
    [](QCoro::Task<void> running, bool& into) -> QCoro::Task<void> {
        co_await std::move(running);
        into = true;
    }(std::move(task), done);
    if (!done) {
        throw std::runtime_error("the outbox waited");
    }
}

void readAndParse(benchmark::State& state) {
    OutboxWorld world;
    const QString key = QString::fromLatin1(SchedulerReceiptOutbox::STORAGE_KEY);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(world.prefs.getString(key)->toStdString()));
    }
}

// Baseline for both add and acknowledge. The appended key of 64 f's matches no stored one, as
// those count up from 0 to 4094. Restoring the value is kept out of the timing.
void readParseAndStore(benchmark::State& state) {
    OutboxWorld world;
    const QString key = QString::fromLatin1(SchedulerReceiptOutbox::STORAGE_KEY);
    for (auto _ : state) {
        Json entries = Json::parse(world.prefs.getString(key)->toStdString());
        entries.push_back(Json{{"key", std::string(64, 'f')}, {"acked", true}, {"at", OUTBOX_BENCH_NOW_S}});
        benchmark::DoNotOptimize(world.prefs.setString(key, QString::fromStdString(entries.dump())));
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}

void addOne(benchmark::State& state) {
    OutboxWorld world;
    for (auto _ : state) {
        benchmark::DoNotOptimize(finished(world.outbox.add(QString(32, u'f'), QStringLiteral("received"))));
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}

// There is no reset between iterations: the loop counts on pending() leaving the stored value as
// it was.
void pendingBatch(benchmark::State& state) {
    OutboxWorld world;
    for (auto _ : state) {
        benchmark::DoNotOptimize(finished(world.outbox.pending()));
    }
}

void acknowledgeOne(benchmark::State& state) {
    OutboxWorld world;
    // Number 0 is the event id of the first stored entry, which is pending, so there is an entry
    // to acknowledge. The reset makes it pending again for the next iteration.
    const QString id = QString::fromStdString(outboxBenchHex(0, 32));
    for (auto _ : state) {
        finishedVoid(world.outbox.acknowledge({id}, Json::array({id.toStdString()})));
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(readParseAndStore)->Name("outbox_4096_write/baseline");
BENCHMARK(addOne)->Name("outbox_4096_write/add");
BENCHMARK(acknowledgeOne)->Name("outbox_4096_write/acknowledge");
BENCHMARK(readAndParse)->Name("outbox_4096_read/baseline");
BENCHMARK(pendingBatch)->Name("outbox_4096_read/pending");

// The text is plain ASCII, so its size in bytes equals its length in characters and can be
// compared with the limit directly.
void checkTheStoredValueIsNearTheLimit() {
    if (storedText().size() > static_cast<std::size_t>(SchedulerReceiptOutbox::MAX_STORED_CHARACTERS) ||
        storedText().size() < 900'000) {
        throw std::runtime_error("the stored value is not near the limit: " + std::to_string(storedText().size()));
    }
    OutboxWorld world;
    // Add runs first, so pending() then reads what add left in the store. A full batch shows that
    // the entries were accepted, and the separate world keeps this add away from the benchmarks.
    if (!finished(world.outbox.add(QString(32, u'f'), QStringLiteral("received"))) ||
        finished(world.outbox.pending()).size() != SchedulerReceiptOutbox::BATCH) {
        throw std::runtime_error("the outbox refused the stored value");
    }
}

}  // namespace

VEMRA_BENCH_MAIN(checkTheStoredValueIsNearTheLimit())
