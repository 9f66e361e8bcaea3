#pragma once
// The console reporter of the benchmarks that print ratios: it keeps the time per iteration of each run by name
// ("BM_Name" or "BM_Name/arg:1"), the mean when the benchmark runs with repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchutil {

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (mean || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
                m_times[name] = run.GetAdjustedRealTime();
            }
        }
    }
    // The time of a run, 0 when it did not run.
    double Time(const std::string& name) const
    {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0 : it->second;
    }
    // Prints the ratio of two runs' times (of one time unit) against the goal it must stay under.
    void PrintRatio(const char* what, const std::string& a, const std::string& b, double goal) const
    {
        const double ta = Time(a), tb = Time(b);
        if (ta <= 0 || tb <= 0) return;
        const double ratio = ta / tb;
        std::printf("%-60s %8.3f  (goal < %.2f: %s)\n", what, ratio, goal, ratio < goal ? "met" : "MISSED");
    }

private:
    std::map<std::string, double> m_times;
};

// One ratio to print: the run member + "/" + args against bare + "/" + args, for each of the args, and the goal it
// must stay under.
struct TRatio {
    std::string label, member, bare;
    std::vector<std::string> args;
    double goal = 1.5;
};

// Runs the benchmarks of the command line and prints each ratio "label (args)" of the runs that both ran.
inline void RunAndPrintRatios(int& argc, char** argv, const std::vector<TRatio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const TRatio& ratio : ratios)
        for (const std::string& args : ratio.args)
            reporter.PrintRatio((ratio.label + " (" + args + ")").c_str(), ratio.member + "/" + args,
                                ratio.bare + "/" + args, ratio.goal);
}

}  // namespace benchutil
