// Building the core configuration of a large subscription (5,000 proxies, 300 groups, 30,000
// rules): the merge with the user's settings plus the YAML text, against a deep copy of the map
// plus its JSON text; and the background job's copies into and out of its worker, against a deep
// copy of the map handed to a pool thread and taken back.
#include <QtConcurrent/QtConcurrentRun>

#include <string>

#include "config/make_real_profile_task.h"
#include "common/async/worker.h"
#include "config/yaml.h"
#include "support/bench_main.h"
#include "support/big_subscription.h"

namespace {

MakeRealProfileState input() {
    static const Json profile = benchBigProfile();
    MakeRealProfileState state;
    state.profilesPath = QStringLiteral("/support/profiles");
    state.profileId = 42;
    state.rawConfig = JsonValue{profile};
    state.realPatchConfig = ClashConfig::initialPatch();
    state.realPatchConfig.hosts = {{QStringLiteral("multi.example"), QStringLiteral("1.1.1.1, 2.2.2.2")}};
    state.appendSystemDns = true;
    state.addedRules = {Rule{1, QStringLiteral("DOMAIN-KEYWORD,foo,MATCH"), std::nullopt}};
    state.defaultUA = QStringLiteral("Vemra/1.0");
    return state;
}

Json passBack(Json value) { return value; }

void baseline(benchmark::State& bench) {
    const MakeRealProfileState state = input();
    for (auto _ : bench) {
        Json copy = state.rawConfig.value;
        auto text = copy.dump();
        benchmark::DoNotOptimize(text.data());
    }
}

void mergeAndEncode(benchmark::State& bench) {
    const MakeRealProfileState state = input();
    for (auto _ : bench) {
        const Json merged = makeRealProfile(state);
        auto text = Yaml::encode(merged);
        benchmark::DoNotOptimize(text.data());
    }
}

void poolCopies(benchmark::State& bench) {
    const MakeRealProfileState state = input();
    for (auto _ : bench) {
        Json back = QtConcurrent::run([copy = state.rawConfig.value]() mutable { return std::move(copy); }).takeResult();
        benchmark::DoNotOptimize(back.size());
    }
}

// A copy of the input goes to a worker and the map comes back, as every job pays.
void workerCopies(benchmark::State& bench) {
    const MakeRealProfileState state = input();
    for (auto _ : bench) {
        auto job = runJob(&passBack, state.rawConfig.value);
        Json back = QCoro::waitFor(std::move(job));
        benchmark::DoNotOptimize(back.size());
    }
}

BENCHMARK(baseline)->Name("real_profile/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(mergeAndEncode)->Name("real_profile/merge_and_yaml")->Unit(benchmark::kMillisecond);
// Work on two threads: the process's CPU time, which a busy machine's scheduling does not stretch.
BENCHMARK(poolCopies)->Name("real_profile_job/baseline")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(workerCopies)->Name("real_profile_job/worker_copies")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

VEMRA_BENCH_MAIN()
