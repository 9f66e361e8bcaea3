#pragma once
// Paired timing for a loaded, shared machine: each iteration times a member and then its bare work, one right after
// the other, so that both meet the same load; ratios are taken of the medians of those samples, of wall time and of
// the process's CPU time (every thread of the process, the in-process servers among them).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count(), cpuNow() - cpu};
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

// Times member and bare work as interleaved pairs (member, bare, member, bare...) after a warm-up, for at least
// `seconds` and `minPairs` pairs, and prints the medians of the pair ratios, in wall and in process CPU time,
// against the goal the wall ratio must stay at or under. `untimed`, when given, runs before each pair outside the
// timing (the input of the next pair, say). Answers the wall ratio.
inline double RunPairs(const std::string& label, const std::function<void()>& member, const std::function<void()>& bare,
                       double goal, double seconds = 5, int warmup = 10, std::size_t minPairs = 30,
                       const std::function<void()>& untimed = {})
{
    for (int i = 0; i < warmup; ++i) {
        if (untimed) untimed();
        member();
        bare();
    }
    std::vector<double> wall, cpu, memberWall, bareWall;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end || wall.size() < minPairs) {
        if (untimed) untimed();
        const TSample m = Timed(member);
        const TSample b = Timed(bare);
        memberWall.push_back(m.wall);
        bareWall.push_back(b.wall);
        wall.push_back(b.wall > 0 ? m.wall / b.wall : 0);
        cpu.push_back(b.cpu > 0 ? m.cpu / b.cpu : 0);
    }
    const double ratio = Median(wall);
    std::printf("%-58s %7.3f (cpu %6.3f) over %4zu pairs, %.3f / %.3f ms  (goal <= %.2f: %s)\n", label.c_str(), ratio,
                Median(cpu), wall.size(), Median(memberWall), Median(bareWall), goal, ratio <= goal ? "met" : "MISSED");
    std::fflush(stdout);
    return ratio;
}

}  // namespace benchutil
