#pragma once

// Shared main of the benchmarks. Benchmarks are named "<family>/<variant>"; the variant
// "baseline" is what the others of its family are measured against, and after the usual table
// each variant's time is printed as a ratio to its family's baseline from the same run. With
// --benchmark_repetitions, the ratio is that of the medians.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The least time a benchmark runs for, so that each figure is the mean of many iterations.
inline constexpr double BENCH_MIN_SECONDS = 0.5;
// The same for paths of a second or so each (a pass through the test core), so that they too
// run several iterations.
inline constexpr double BENCH_SLOW_MIN_SECONDS = 5;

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
                times.push_back(run.GetAdjustedRealTime());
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

// The optional argument runs after the benchmark flags are read and before any timing (a check
// that both sides of a family do the same work).
#define VEMRA_BENCH_MAIN(...)                                  \
    int main(int argc, char** argv) {                          \
        QCoreApplication app(argc, argv);                      \
        benchmark::Initialize(&argc, argv);                    \
        __VA_ARGS__;                                           \
        RatioReporter reporter;                                \
        benchmark::RunSpecifiedBenchmarks(&reporter);          \
        benchmark::Shutdown();                                 \
        return 0;                                              \
    }
