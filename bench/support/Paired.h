#pragma once
// Paired timing for a loaded, shared machine: each iteration times a member and then its bare work, one right after
// the other, so that both meet the same load; ratios are taken of the medians of those samples, of wall time and of
// the process's CPU time (every thread of the process, the in-process servers among them).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace benchutil {

// Wall and process CPU time of one piece of work, in milliseconds.
struct TSample {
    double wall = 0, cpu = 0;
};

template <typename TWork>
TSample Timed(TWork&& work)
{
    auto cpuNow = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    const double cpu = cpuNow();
    const auto wall = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count(),
            cpuNow() - cpu};
}

inline double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The samples of one paired benchmark, by the name of the work.
struct TPairs {
    std::map<std::string, std::vector<TSample>> samples;

    void Add(const std::string& name, TSample sample) { samples[name].push_back(sample); }
    double Wall(const std::string& name) const { return Median(Of(name, &TSample::wall)); }
    double Cpu(const std::string& name) const { return Median(Of(name, &TSample::cpu)); }
    std::size_t Count(const std::string& name) const
    {
        auto it = samples.find(name);
        return it == samples.end() ? 0 : it->second.size();
    }
    std::vector<double> Of(const std::string& name, double TSample::*field) const
    {
        std::vector<double> out;
        auto it = samples.find(name);
        if (it != samples.end())
            for (const TSample& sample : it->second) out.push_back(sample.*field);
        return out;
    }
};

}  // namespace benchutil
