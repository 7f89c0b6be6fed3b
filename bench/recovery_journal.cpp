// Cost of the recovery journal near its limits: 100 episodes of 3 rows each, the checkpoints of
// some of them holding 1000 actions, about 1 MiB of text in a preferences store of 200 keys.
// One append of the open episode (the text read, checked whole with every checkpoint replayed,
// written back) against reading the same text, parsing it, dumping it compact and writing it
// back once through the preferences; one `prepare` (read, checked, 100 rows taken, nothing
// written) against reading and parsing the same text.
#include <memory>

#include "common/json_parse.h"
#include "common/secure_random.h"
#include "support/bench_main.h"
#include "support/bench_preferences.h"
#include "support/run_to_end.h"
#include "telemetry/recovery_journal.h"

namespace {

const QString JOURNAL_KEY = QStringLiteral("client_recovery.v1.journal");
const QString OWNER(64, u'c');
const QString SCOPE = QStringLiteral("0123456789abcdef0123456789abcdef");
constexpr qint64 START_MS = 5000;
constexpr int EPISODES = 100;

RecoveryEpisode lossAt(qint64 startMs) {
    return RecoveryEpisode::begin(QStringLiteral("2082"), QStringLiteral("2.4.1"), SCOPE, 37, startMs,
                                  QStringLiteral("windows"), QStringLiteral("vemra"), 100,
                                  QStringLiteral("production"), RecoveryTrigger::dataPlaneLost);
}

// `actions` repairs, then traffic through again (closed, 3 rows) or not yet (open, 2 rows).
RecoveryEpisode episodeOf(int actions, bool restored) {
    RecoveryEpisode episode = lossAt(START_MS);
    for (int a = 0; a < actions; ++a) {
        episode.repairStarted(QStringLiteral("%1").arg(a + 1, 32, 16, QLatin1Char('0')), START_MS + 10 + a, SCOPE);
    }
    if (restored) {
        episode.verifiedTraffic(1048576, START_MS + 10 + actions, SCOPE);
    }
    return episode;
}

struct Fixture : BenchPreferences {
    OpenSslRandom random;
    PreferencesRecoveryJournalStorage storage{prefs, JOURNAL_KEY};
    RecoveryJournal journal{storage, EPISODES, [] { return true; }, random};
    std::shared_ptr<RecoveryWriter> writer;
    // The last episode, still open, stored again by every append.
    RecoveryEpisode open = episodeOf(1000, false);

    Fixture() {
        runToEnd(journal.ensureOwner(OWNER));
        writer = runToEnd(journal.writer(OWNER, [] { return true; }));
        // Long checkpoints while they fit beside the short ones still to come and the open one,
        // short ones after: the text ends just under its limit.
        const qsizetype longEntry = entrySize(episodeOf(1000, true));
        const qsizetype shortEntry = entrySize(episodeOf(1, true));
        for (int n = 0; n < EPISODES - 1; ++n) {
            const qsizetype left = RecoveryJournal::MAX_BYTES - text().toUtf8().size();
            const qsizetype after = qsizetype(EPISODES - 2 - n) * shortEntry + longEntry;
            runToEnd(writer->checkpoint(episodeOf(left - after > longEntry ? 1000 : 1, true)));
        }
        runToEnd(writer->checkpoint(open));
    }
    // What an entry of the episode adds to the journal's text, with room to spare.
    static qsizetype entrySize(const RecoveryEpisode& episode) {
        qsizetype size = qsizetype(episode.checkpoint().dump().size()) + 200;
        for (const Json& row : episode.events()) {
            size += qsizetype(row.dump().size()) + 1;
        }
        return size;
    }
    QString text() const { return prefs.getString(JOURNAL_KEY).value_or(QString()); }
};

// Built once: filling the journal takes seconds. Every benchmark leaves its text as it found it
// (the same episode appended again, the same text written back).
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The stored journal, parsed.
Json parsedJournal(const Fixture& f) {
    const QByteArray bytes = f.text().toUtf8();
    return parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// Written back under its own key: a second copy would make every write of the store twice as long.
void parseDumpAndWrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const Json journal = parsedJournal(f);
        benchmark::DoNotOptimize(f.prefs.setString(JOURNAL_KEY, QString::fromStdString(journal.dump())));
    }
    state.counters["journal_bytes"] = double(f.text().toUtf8().size());
}

void readAndParse(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const Json journal = parsedJournal(f);
        benchmark::DoNotOptimize(journal.size());
    }
}

void appendNearTheLimits(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runToEnd(f.writer->checkpoint(f.open)));
    }
    state.counters["journal_bytes"] = double(f.text().toUtf8().size());
}

void prepareNearTheLimits(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const std::optional<RecoveryDelivery> delivery = runToEnd(f.journal.prepare(OWNER));
        benchmark::DoNotOptimize(delivery->rows.size());
    }
}

// Both sides write the store once per iteration and wait for the disk alike: the figures are this
// thread's CPU time, which the disk's changing latency under other work does not stretch.
BENCHMARK(parseDumpAndWrite)->Name("recovery_journal/baseline_parse_dump_write");
BENCHMARK(appendNearTheLimits)->Name("recovery_journal/append");
BENCHMARK(readAndParse)->Name("recovery_prepare/baseline_read_parse");
BENCHMARK(prepareNearTheLimits)->Name("recovery_prepare/prepare");

}  // namespace

VEMRA_BENCH_MAIN()
