// Cost of the latency-test batch's own bookkeeping: runDelayProbeBatch over 2,000 targets whose
// probe answers at once and whose sink stores nothing, against runBatched over the same number
// of tasks that do nothing (the node page tests every node through the batch).
#include <functional>
#include <vector>

#include "common/async/run_batched.h"
#include "selection/delay_batch.h"
#include "support/bench_main.h"
#include "support/quiet_log.h"

namespace {

// Targets of one batch: as many as a large subscription's node page shows.
constexpr int BATCH_TARGETS = 2000;

QCoro::Task<int> noOpTask() { co_return 1; }

QCoro::Task<Delay> instantDelay(QString url, QString name) { co_return Delay{.name = name, .url = url, .value = 42}; }

QCoro::Task<void> batchedNoOps(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::function<QCoro::Task<int>()>> tasks(BATCH_TARGETS, [] { return noOpTask(); });
        const auto results = co_await runBatched(std::move(tasks), delay_batch::PRIMARY_WIDTH);
        benchmark::DoNotOptimize(results.data());
    }
}

QCoro::Task<void> delayBatches(benchmark::State& state) {
    QuietLog log;
    std::vector<DelayProbeTarget> targets;
    for (int i = 0; i < BATCH_TARGETS; ++i) {
        targets.push_back({QStringLiteral("node %1").arg(i), QStringLiteral("http://127.0.0.1/generate_204")});
    }
    qint64 stored = 0;
    for (auto _ : state) {
        co_await runDelayProbeBatch(targets, std::nullopt, instantDelay, [&stored](const Delay& delay) { stored += delay.value.value_or(0); },
                                    log);
    }
    benchmark::DoNotOptimize(stored);
}

void runBatchedBaseline(benchmark::State& state) { batchedNoOps(state); }
void delayBatch(benchmark::State& state) { delayBatches(state); }

BENCHMARK(runBatchedBaseline)->Name("delay_batch/baseline");
BENCHMARK(delayBatch)->Name("delay_batch/run_delay_probe_batch");

}  // namespace

VEMRA_BENCH_MAIN()
