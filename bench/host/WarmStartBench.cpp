// How warm a start is: `comhost serve` started on a data root, and at once 64 keep-alive clients calling a site
// member (LoadLocale: the site's and the master's data modules, so two attachments per call) for the first window
// (default 30 s) and then a settled window (default 15 s). Prints the p99 latency of the calls started in the
// first window against the p99 of those started in the settled one, with the calls answered per 5 s; then the same
// after the host was killed (kill -9) and started again on the same root. A warm start keeps the ratio a small
// multiple.
//
//   warm_start_bench [first seconds] [settled seconds] [clients]
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/HostRoot.h"
#include "bench/support/Placement.h"
#include "platform/Automation.h"
#include "platform/db/Database.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/HttpClient.h"
#include "tools/DataRoot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kForm = "DataFromPath=Bench&SessionID=a-session-of-the-bench&UserID=u&Language=English";

struct TCall {
    double startedAt;  // seconds after the host answered its port
    double ms;
    bool ok;
};

double P99(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

// Starts a host and loads it at once; prints the figures of the run.
void Run(const char* title, const fs::path& log, double first, double settled, int clients)
{
    testutil::TServer server(COMHOST_PROGRAM, {"--threads", std::to_string(clients)}, log, benchutil::NextPort());
    if (server.Port() <= 0) {
        std::cerr << "comhost serve did not start\n";
        std::exit(1);
    }
    const auto started = Clock::now();
    const double total = first + settled;
    std::mutex lock;
    std::vector<TCall> calls;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            testutil::THttpConnection client(server.Port(), 120000);
            std::vector<TCall> mine;
            for (;;) {
                const auto begin = Clock::now();
                const double at = std::chrono::duration<double>(begin - started).count();
                if (at >= total) break;
                const testutil::THttpAnswer answer = client.PostForm("/Lunetta.DIRUzez/LoadLocale", kForm);
                mine.push_back({at, std::chrono::duration<double, std::milli>(Clock::now() - begin).count(),
                                answer.status == 200 && !answer.body.empty()});
            }
            std::lock_guard guard(lock);
            calls.insert(calls.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<double> early, late;
    std::vector<int> windows(static_cast<std::size_t>(total / 5) + 1);
    int failed = 0;
    double slowest = 0;
    for (const TCall& call : calls) {
        (call.startedAt < first ? early : late).push_back(call.ms);
        ++windows[static_cast<std::size_t>(call.startedAt / 5)];
        failed += call.ok ? 0 : 1;
        slowest = std::max(slowest, call.ms);
    }
    const double earlyP99 = P99(early), lateP99 = P99(late);
    std::printf("%s, %d clients: first %.0f s p99 %.1f ms (%zu calls, slowest %.1f ms), settled p99 %.1f ms "
                "(%zu calls): ratio %.2f; failed %d\n",
                title, clients, first, earlyP99, early.size(), slowest, lateP99, late.size(),
                lateP99 > 0 ? earlyP99 / lateP99 : 0.0, failed);
    std::printf("  calls answered per 5 s:");
    for (int count : windows) std::printf(" %d", count);
    std::printf("\n");
    std::fflush(stdout);
    if (std::string(title).find("kill") == std::string::npos) {
        ::kill(server.Pid(), SIGKILL);  // the next run starts after a kill -9
        ::waitpid(server.Pid(), nullptr, 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double first = argc > 1 ? std::atof(argv[1]) : 30;
    const double settled = argc > 2 ? std::atof(argv[2]) : 15;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 64;
    const fs::path dir = fs::temp_directory_path() / ("tessaly-warm-start-bench-" + std::to_string(::getpid()));
    if (!benchutil::MakeBenchHostRoot(dir, LUNETTA_LIBRARY)) return 1;
    std::cout << "cores given: " << benchutil::DescribeCores(benchutil::GivenCores()) << "\n";
    Run("a start", dir / "serve1.log", first, settled, clients);
    Run("a start after kill -9", dir / "serve2.log", first, settled, clients);
    fs::remove_all(dir);
    return 0;
}
