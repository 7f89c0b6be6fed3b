// Cost of a crash-safe subscription replacement: prepare, writeCandidate and commit of a
// 16 MiB profile, against one plain atomic replace of the same bytes in the same run. Every
// write is flushed to disk, so the ratio shows what the journal adds (the journal with the old
// content in Base64, the digests, the second replace); the blocks of the files it drops are
// freed after its steps end and are not counted. The journal's work runs on workers, so
// the figures are wall-clock times; the counter max_tick_gap_ms is the longest gap of a 16 ms
// timer on the event loop while the steps run (a frame's timer should keep its pace).
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <algorithm>
#include <exception>

#include "common/file_ext.h"
#include "storage/remote_subscription_journal.h"
#include "support/bench_main.h"

namespace {

// The pace of a frame at 60 Hz.
constexpr int FRAME_MS = 16;

QCoro::Task<void> collectJournalStep(QCoro::Task<void> task, bool* done, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

void runJournalStep(QCoro::Task<void> task) {
    bool done = false;
    std::exception_ptr error;
    auto running = collectJournalStep(std::move(task), &done, &error);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Two profiles of the largest size a journal takes, differing in every byte.
struct JournalFixture {
    QTemporaryDir dir;
    QString profile = dir.filePath(QStringLiteral("profile.yaml"));
    QByteArray previous = QByteArray(RemoteSubscriptionJournal::MAX_PAYLOAD_BYTES, 'o');
    QByteArray candidate = QByteArray(RemoteSubscriptionJournal::MAX_PAYLOAD_BYTES, 'n');
};

void replaceProfileBytes(benchmark::State& state) {
    JournalFixture f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileExt::replaceAtomically(f.profile, f.candidate).ok());
    }
}

void journaledReplace(benchmark::State& state) {
    JournalFixture f;
    const RemoteSubscriptionJournal::Check current = [] { return true; };
    RemoteSubscriptionJournal journal(f.profile, QStringLiteral("42"));
    // The timer ticks on the loop the steps are awaited on; a gap is counted only while they run.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    bool measuring = false;
    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    frame.setInterval(FRAME_MS);
    QObject::connect(&frame, &QTimer::timeout, [&] {
        if (measuring) {
            longestGap = std::max(longestGap, sinceTick.elapsed());
        }
        sinceTick.restart();
    });
    frame.start();
    for (auto _ : state) {
        state.PauseTiming();
        // The blocks the last round left to free go before this round starts, so that no round
        // shares the disk with the one before.
        QThreadPool::globalInstance()->waitForDone();
        if (!FileExt::replaceAtomically(f.profile, f.previous)) {
            state.SkipWithError("profile not written");
            break;
        }
        sinceTick.restart();
        measuring = true;
        state.ResumeTiming();
        runJournalStep(journal.prepare(f.previous, f.candidate, current));
        runJournalStep(journal.writeCandidate(f.candidate, current));
        runJournalStep(journal.commit(current));
        state.PauseTiming();
        // The gap up to the end of the work counts too.
        longestGap = std::max(longestGap, sinceTick.elapsed());
        measuring = false;
        state.ResumeTiming();
    }
    state.counters["max_tick_gap_ms"] = static_cast<double>(longestGap);
}

BENCHMARK(replaceProfileBytes)->Name("subscription_journal/baseline_atomic_replace")->UseRealTime();
BENCHMARK(journaledReplace)->Name("subscription_journal/prepare_write_commit")->UseRealTime();

}  // namespace

VEMRA_BENCH_MAIN()
