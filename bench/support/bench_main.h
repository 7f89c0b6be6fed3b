#pragma once

// Shared main of the benchmarks. Benchmarks are named "<family>/<variant>"; the variant
// "baseline" is what the others of its family are measured against, and after the usual table
// each variant's time is printed as a ratio to its family's baseline from the same run.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                _times.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::map<std::string, double> baselines;
        for (const auto& [name, time] : _times) {
            if (const auto slash = name.find('/'); slash != std::string::npos && name.substr(slash + 1, 8) == "baseline") {
                baselines.emplace(name.substr(0, slash), time);
            }
        }
        for (const auto& [name, time] : _times) {
            const auto slash = name.find('/');
            const auto base = slash == std::string::npos ? baselines.end() : baselines.find(name.substr(0, slash));
            if (base != baselines.end() && base->second > 0) {
                std::printf("ratio %-50s %8.2f\n", name.c_str(), time / base->second);
            }
        }
    }

private:
    std::vector<std::pair<std::string, double>> _times;
};

#define VEMRA_BENCH_MAIN()                                     \
    int main(int argc, char** argv) {                          \
        QCoreApplication app(argc, argv);                      \
        benchmark::Initialize(&argc, argv);                    \
        RatioReporter reporter;                                \
        benchmark::RunSpecifiedBenchmarks(&reporter);          \
        benchmark::Shutdown();                                 \
        return 0;                                              \
    }
