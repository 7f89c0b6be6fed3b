// Cost of making identifiers: Snowflake::id against a bare counter (it caps at 4096 ids per
// millisecond, so a tight loop also measures its wait), and Utils::id against one generator
// draw.
#include "common/clock.h"
#include "common/random.h"
#include "common/snowflake.h"
#include "common/utils.h"
#include "support/bench_main.h"

namespace {

void counter(benchmark::State& state) {
    qint64 next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(++next);
    }
}

void snowflakeId(benchmark::State& state) {
    SystemClock clock;
    Snowflake snowflake(clock);
    for (auto _ : state) {
        benchmark::DoNotOptimize(snowflake.id());
    }
}

void generatorDraw(benchmark::State& state) {
    SystemRandom random;
    for (auto _ : state) {
        benchmark::DoNotOptimize(random.next());
    }
}

void utilsId(benchmark::State& state) {
    SystemClock clock;
    SystemRandom random;
    Utils utils(clock, random);
    for (auto _ : state) {
        benchmark::DoNotOptimize(utils.id());
    }
}

void uuidV4(benchmark::State& state) {
    SystemClock clock;
    SystemRandom random;
    Utils utils(clock, random);
    for (auto _ : state) {
        benchmark::DoNotOptimize(utils.uuidV4());
    }
}

BENCHMARK(counter)->Name("numeric_id/baseline");
BENCHMARK(snowflakeId)->Name("numeric_id/snowflake");
BENCHMARK(generatorDraw)->Name("text_id/baseline");
BENCHMARK(utilsId)->Name("text_id/utils_id");
BENCHMARK(uuidV4)->Name("text_id/uuid_v4");

}  // namespace

VEMRA_BENCH_MAIN()
