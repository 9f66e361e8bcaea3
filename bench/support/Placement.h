#pragma once
// Where a benchmark runs: the cores and loopback ports its caller gives it, so that it can run beside other work.
//
// Cores: the affinity mask the process was started with (`taskset -c 4-7 build-rel/bench/...`, or a container's
// cpuset), read once before the benchmark pins any part of itself. A benchmark that puts its parts on cores of their
// own takes them from that set, in order, and never a core outside it; servers it starts inherit the set.
//
// Ports: TESSALY_BENCH_PORTS="FIRST-LAST" (or "FIRST": from FIRST on) names the loopback ports the servers of a run
// may listen on; each server the benchmark starts (comhost serve, a Firebird server, the mail sandbox, a collector,
// a floor server of its own) takes the next ones in order. Without it each listens on a port the kernel picks. Give
// ports below the kernel's own range (ip_local_port_range), which other programs' connections take from.
//
//   const std::vector<int> cores = benchutil::GivenCores();   // {4, 5, 6, 7}
//   benchutil::RunOn(benchutil::Slice(cores, 0, 2));           // this thread on 4 and 5
//   const int port = benchutil::NextPort();                    // 20000, then 20001... (0: the kernel picks)
#include <sched.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchutil {

// The cores of the mask the process started with, in ascending order (read at the first call: call it before
// pinning anything).
inline const std::vector<int>& GivenCores()
{
    static const std::vector<int> cores = [] {
        std::vector<int> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0) {
            for (int core = 0; core < CPU_SETSIZE; ++core)
                if (CPU_ISSET(core, &set)) list.push_back(core);
        }
        if (list.empty()) list.push_back(0);
        return list;
    }();
    return cores;
}

// count cores of the list from its first-th on (fewer when the list ends before).
inline std::vector<int> Slice(const std::vector<int>& cores, std::size_t first, std::size_t count)
{
    std::vector<int> slice;
    for (std::size_t i = first; i < cores.size() && slice.size() < count; ++i) slice.push_back(cores[i]);
    return slice;
}

// Pins the calling thread (and what it starts from now on) to the cores.
inline void RunOn(const std::vector<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores) CPU_SET(core, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// "4 cores (4,5,6,7)".
inline std::string DescribeCores(const std::vector<int>& cores)
{
    std::string list;
    for (int core : cores) list += (list.empty() ? "" : ",") + std::to_string(core);
    return std::to_string(cores.size()) + (cores.size() == 1 ? " core (" : " cores (") + list + ")";
}

// The first of count consecutive ports of TESSALY_BENCH_PORTS not handed out yet; 0 when the variable is not set
// (the server then takes a port the kernel picks). Throws when the range has fewer left or does not read.
inline int NextPorts(int count)
{
    static std::mutex lock;
    static int next = -1, last = -1;
    std::lock_guard guard(lock);
    if (next < 0) {
        const char* given = std::getenv("TESSALY_BENCH_PORTS");
        if (!given || !*given) {
            next = 0;
        } else {
            char* end = nullptr;
            const long first = std::strtol(given, &end, 10);
            long final = first;
            if (*end == '-')
                final = std::strtol(end + 1, &end, 10);
            else if (*end == '\0')
                final = 65535;
            if (*end != '\0' || first < 1 || first > 65535 || final < first || final > 65535)
                throw std::runtime_error(std::string("TESSALY_BENCH_PORTS is not FIRST-LAST: ") + given);
            next = static_cast<int>(first);
            last = static_cast<int>(final);
        }
    }
    if (next == 0) return 0;
    if (next + count - 1 > last)
        throw std::runtime_error("TESSALY_BENCH_PORTS has too few ports for the servers of this benchmark");
    const int port = next;
    next += count;
    return port;
}
inline int NextPort() { return NextPorts(1); }

}  // namespace benchutil
