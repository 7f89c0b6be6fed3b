#pragma once

// Shared main of the benchmarks. Benchmarks are named "<family>/<variant>"; the variant
// "baseline" is what the others of its family are measured against, and after the usual table
// each variant's time is printed as a ratio to its family's baseline from the same run (wall-clock
// times for benchmarks that use real time, CPU times otherwise: the process's for benchmarks that
// MeasureProcessCPUTime, the benchmark thread's for the rest). With --benchmark_repetitions, the
// ratio is that of the medians.
//
// Each benchmark warms up before it measures, and runs for the time --benchmark_min_time asks;
// without that flag, for the program's own default (BENCH_MIN_SECONDS, or the longer time a
// benchmark asks for with ->Apply(slowBenchmark) or ->Apply(minTimeByDefault<ms>)).
//
// Without --benchmark_repetitions, every benchmark runs BENCH_REPETITIONS times, the runs of all
// benchmarks in random order, each for its share of the default time: a machine whose load
// changes while the program runs then weighs on a family's baseline and its variants alike, and
// the median drops the run it hit hardest.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The least time a benchmark runs for, so that each figure is the mean of many iterations.
inline constexpr double BENCH_MIN_SECONDS = 0.5;
// The same for paths of a second or so each (a pass through the test core), so that they too
// run several iterations.
inline constexpr double BENCH_SLOW_MIN_SECONDS = 5;
// Time each benchmark runs before it measures: caches, allocator pools and lazily built state
// are warm, so the first benchmark of a program is not the one that pays for them.
inline constexpr double BENCH_WARM_UP_SECONDS = 0.2;
// Runs of each benchmark when the command line asks for no other count.
inline constexpr int BENCH_REPETITIONS = 3;

// A benchmark's own least run time, used when the command line sets none.
struct BenchDefaultMinTime {
    benchmark::internal::Benchmark* bench;
    double seconds;
};

inline std::vector<BenchDefaultMinTime>& benchDefaultMinTimes() {
    static std::vector<BenchDefaultMinTime> registered;
    return registered;
}

// `->Apply(minTimeByDefault<3000>)`: this benchmark runs for 3 s unless --benchmark_min_time says
// otherwise (a MinTime() call would overrule the flag).
template <int Milliseconds>
void minTimeByDefault(benchmark::internal::Benchmark* bench) {
    benchDefaultMinTimes().push_back({bench, Milliseconds / 1000.0});
}

// `->Apply(slowBenchmark)`: BENCH_SLOW_MIN_SECONDS by default.
inline void slowBenchmark(benchmark::internal::Benchmark* bench) {
    minTimeByDefault<static_cast<int>(BENCH_SLOW_MIN_SECONDS * 1000)>(bench);
}

// What the command line left to the program's defaults.
struct BenchDefaults {
    bool minTimeGiven = false;
    // The default times are split over this many runs.
    int runs = 1;
};

// The command line with the defaults added for the flags it does not set; the strings live as
// long as the program.
inline std::vector<char*> benchArguments(int argc, char** argv, BenchDefaults* defaults) {
    static std::vector<std::string> added;
    const auto given = [&](const char* flag) {
        const std::size_t length = std::strlen(flag);
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], flag, length) == 0 && (argv[i][length] == '=' || argv[i][length] == '\0')) {
                return true;
            }
        }
        return false;
    };
    std::vector<char*> arguments(argv, argv + argc);
    defaults->minTimeGiven = given("--benchmark_min_time");
    if (!given("--benchmark_repetitions")) {
        defaults->runs = BENCH_REPETITIONS;
        added.push_back("--benchmark_repetitions=" + std::to_string(BENCH_REPETITIONS));
        if (!given("--benchmark_enable_random_interleaving")) {
            added.push_back("--benchmark_enable_random_interleaving=true");
        }
    }
    if (!defaults->minTimeGiven) {
        added.push_back("--benchmark_min_time=" + std::to_string(BENCH_MIN_SECONDS / defaults->runs));
    }
    if (!given("--benchmark_min_warmup_time")) {
        added.push_back("--benchmark_min_warmup_time=" + std::to_string(BENCH_WARM_UP_SECONDS));
    }
    for (std::string& flag : added) {
        arguments.push_back(flag.data());
    }
    arguments.push_back(nullptr);
    return arguments;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                auto& times = _times[run.benchmark_name()];
                if (times.empty()) {
                    _order.push_back(run.benchmark_name());
                }
                // The time the benchmark measures: wall-clock time where it asks for it (work on
                // other threads or on disk), else its own CPU time, which other processes on a busy
                // machine do not stretch.
                const bool realTime = run.benchmark_name().find("/real_time") != std::string::npos;
                times.push_back(realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime());
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::map<std::string, double> medians;
        std::map<std::string, double> baselines;
        for (const auto& name : _order) {
            auto times = _times[name];
            std::sort(times.begin(), times.end());
            const std::size_t mid = times.size() / 2;
            medians[name] = times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
            if (const auto slash = name.find('/'); slash != std::string::npos && name.substr(slash + 1, 8) == "baseline") {
                baselines.emplace(name.substr(0, slash), medians[name]);
            }
        }
        for (const auto& name : _order) {
            const auto slash = name.find('/');
            const auto base = slash == std::string::npos ? baselines.end() : baselines.find(name.substr(0, slash));
            if (base != baselines.end() && base->second > 0) {
                std::printf("ratio %-60s %8.2f\n", name.c_str(), medians[name] / base->second);
            }
        }
    }

private:
    std::vector<std::string> _order;
    std::map<std::string, std::vector<double>> _times;
};

// Reads the benchmark flags, with the program's defaults for those the command line does not set.
inline void initializeBenchmarks(int argc, char** argv) {
    BenchDefaults defaults;
    std::vector<char*> arguments = benchArguments(argc, argv, &defaults);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    if (!defaults.minTimeGiven) {
        for (const BenchDefaultMinTime& own : benchDefaultMinTimes()) {
            own.bench->MinTime(own.seconds / defaults.runs);
        }
    }
}

// Runs the benchmarks the flags select and prints the table with its ratios.
inline int runBenchmarks() {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The optional argument runs after the benchmark flags are read and before any timing (a check
// that both sides of a family do the same work).
#define VEMRA_BENCH_MAIN(...)                     \
    int main(int argc, char** argv) {             \
        QCoreApplication app(argc, argv);         \
        initializeBenchmarks(argc, argv);         \
        __VA_ARGS__;                              \
        return runBenchmarks();                   \
    }
