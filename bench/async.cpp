// Cost of the paths every core request takes: a SerialChain step and a withTimeout wrapper
// around a task that is already done, each against a bare co_await of the same task.
#include "common/async/serial_chain.h"
#include "common/async/with_timeout.h"
#include "common/clock.h"
#include "support/bench_main.h"

namespace {

QCoro::Task<int> ready(int value) { co_return value; }

// Each loop runs inside one coroutine; every awaited task is done at once, so the whole loop
// completes synchronously.
QCoro::Task<void> bareLoop(benchmark::State& state) {
    int sum = 0;
    for (auto _ : state) {
        sum += co_await ready(sum & 1);
    }
    benchmark::DoNotOptimize(sum);
}

QCoro::Task<void> chainLoop(benchmark::State& state) {
    SerialChain chain;
    int sum = 0;
    for (auto _ : state) {
        const int v = sum & 1;
        sum += co_await chain.run([v] { return ready(v); });
    }
    benchmark::DoNotOptimize(sum);
}

QCoro::Task<void> timeoutLoop(benchmark::State& state) {
    SystemClock clock;
    int sum = 0;
    for (auto _ : state) {
        sum += co_await withTimeout(clock, ready(sum & 1), DEFAULT_TIMEOUT, [] { return -1; });
    }
    benchmark::DoNotOptimize(sum);
}

void awaitReady(benchmark::State& state) { bareLoop(state); }
void serialChainStep(benchmark::State& state) { chainLoop(state); }
void withTimeoutReady(benchmark::State& state) { timeoutLoop(state); }

BENCHMARK(awaitReady)->Name("await/baseline");
BENCHMARK(serialChainStep)->Name("await/serial_chain_step");
BENCHMARK(withTimeoutReady)->Name("await/with_timeout_ready");

}  // namespace

VEMRA_BENCH_MAIN()
