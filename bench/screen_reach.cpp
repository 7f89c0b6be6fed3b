// Reach screening's own cost: screenReach over 1,000 names whose checks answer at once, 16 at a
// time, against a plain loop that awaits the same checks one after another.
#include <QtCore/QStringList>

#include "common/clock.h"
#include "connect/connect_hedge.h"
#include "support/bench_main.h"

namespace {

constexpr int NAMES = 1000;
constexpr int CONCURRENCY = 16;

QStringList names() {
    QStringList list;
    for (int i = 0; i < NAMES; ++i) {
        list.append(QStringLiteral("node-%1").arg(i));
    }
    return list;
}

QCoro::Task<std::optional<int>> answerAtOnce(QString name) { co_return static_cast<int>(name.size()); }

QCoro::Task<int> sequentialChecks(QStringList list) {
    int passed = 0;
    for (const QString& name : list) {
        if (const auto delay = co_await answerAtOnce(name); delay && *delay > 0) {
            ++passed;
        }
    }
    co_return passed;
}

QCoro::Task<int> screened(Clock& clock, QStringList list) {
    const ReachScreenResult result =
        co_await screenReach(clock, CONCURRENCY, std::nullopt, [] { return true; }, std::move(list), std::chrono::seconds{60}, answerAtOnce);
    co_return static_cast<int>(result.passed.size());
}

// Every check answers at once, so each run ends within the call.
int finished(QCoro::Task<int> task) {
    int value = -1;
    [](QCoro::Task<int> t, int& out) -> QCoro::Task<void> { out = co_await std::move(t); }(std::move(task), value);
    return value;
}

void plainLoop(benchmark::State& state) {
    const QStringList list = names();
    for (auto _ : state) {
        benchmark::DoNotOptimize(finished(sequentialChecks(list)));
    }
}

void screening(benchmark::State& state) {
    const QStringList list = names();
    ManualClock clock;
    for (auto _ : state) {
        const int passed = finished(screened(clock, list));
        if (passed != NAMES) {
            state.SkipWithError("screening lost names");
        }
        benchmark::DoNotOptimize(passed);
    }
}

BENCHMARK(plainLoop)->Name("screen_reach/baseline");
BENCHMARK(screening)->Name("screen_reach/screen_1000_c16");

}  // namespace

VEMRA_BENCH_MAIN()
