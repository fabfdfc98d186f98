// Runs the registered benchmarks and then prints, for each named pair, the ratio of their
// CPU times per iteration: the figures of one run, side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Console output plus a record of each run's CPU time per iteration, by benchmark name. With
// repetitions the median of them stands for the benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> cpuTime;
    // Colour only on a terminal, so that figures piped into a file read cleanly.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                cpuTime[name] = run.GetAdjustedCPUTime();
                medianSeen[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !medianSeen[name]) {
                cpuTime[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    std::map<std::string, bool> medianSeen;
};

// Each pair is {measured, baseline}; the ratio is measured time / baseline time.
inline int RunBenchmarksWithRatios(int argc, char** argv,
                                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-48s %-40s %s\n", "measured", "baseline", "time ratio");
    for (const auto& [measured, baseline] : pairs) {
        auto a = reporter.cpuTime.find(measured), b = reporter.cpuTime.find(baseline);
        if (a == reporter.cpuTime.end() || b == reporter.cpuTime.end() || b->second == 0) continue;
        std::printf("%-48s %-40s %.3f\n", measured.c_str(), baseline.c_str(), a->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}
