#pragma once
// The console reporter of the benchmarks that keeps the real time per iteration of every run, to print ratios of
// two runs at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchutil {

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* what, const std::string& a, const std::string& b, double goal) const {
        auto ia = m_seconds.find(a), ib = m_seconds.find(b);
        if (ia == m_seconds.end() || ib == m_seconds.end() || ib->second <= 0) return;
        const double ratio = ia->second / ib->second;
        std::printf("%-60s %8.3f  (goal < %.2f: %s)\n", what, ratio, goal, ratio < goal ? "met" : "MISSED");
    }

private:
    std::map<std::string, double> m_seconds;
};

}  // namespace benchutil
