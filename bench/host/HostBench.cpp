// comhost serve against the same member calls made in this process: 64 keep-alive clients calling a site member
// (LoadLocale: the site's and the master's data modules, pooled attachments) through HTTP, against 64 threads
// calling it through the automation layer, the two loads timed as interleaved pairs (at least five). Prints the median
// ratio of their times (HTTP / in-process, goal <= 1.25, that is a throughput of 0.8 or more), the median p99/p50
// latency ratios, and a call on a kept-alive connection against a call on a new connection, as interleaved pairs.
// The first argument sets the seconds each pair series runs (default 3).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "bench/support/HostRoot.h"
#include "bench/support/Paired.h"
#include "bench/support/Placement.h"
#include "platform/Automation.h"
#include "platform/db/Database.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/HttpClient.h"
#include "tools/DataRoot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr int kCallsPerClient = 40;
const std::string kForm = "DataFromPath=Bench&SessionID=a-session-of-the-bench&UserID=u&Language=English";

testutil::TServer* g_server = nullptr;
int g_port = 0;

struct TLoad {
    double seconds = 0;
    double p50 = 0;
    double p99 = 0;
    int errors = 0;
};

// Runs kClients threads making kCallsPerClient calls each; call(i) makes one and answers whether it succeeded.
template <typename MakeClient>
TLoad RunLoad(MakeClient makeClient)
{
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> errors{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            auto call = makeClient();
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kCallsPerClient; ++i) {
                const auto start = Clock::now();
                if (!call()) errors.fetch_add(1);
                latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    }
    while (ready.load() < kClients) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true);
    for (auto& thread : threads) thread.join();
    TLoad load;
    load.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    load.p50 = all[all.size() / 2];
    load.p99 = all[all.size() * 99 / 100];
    load.errors = errors.load();
    return load;
}

// One client of each kind: a function making one call, answering whether it succeeded.
std::function<bool()> HttpClient()
{
    auto client = std::make_shared<testutil::THttpConnection>(g_port, 60000);
    return [client] {
        const auto answer = client->PostForm("/Lunetta.DIRUzez/LoadLocale", kForm);
        return answer.status == 200 && !answer.body.empty();
    };
}

std::function<bool()> InProcessClient()
{
    return [] {
        try {
            const platform::TComObject object = platform::CreateObject("Lunetta.DIRUzez");
            const platform::Variant result = object.Invoke(
                "LoadLocale", {platform::Named("DataFromPath", platform::Variant(std::string("Bench"))),
                               platform::Named("SessionID", platform::Variant(std::string("a-session-of-the-bench"))),
                               platform::Named("UserID", platform::Variant(std::string("u"))),
                               platform::Named("Language", platform::Variant(std::string("English")))});
            return !result.AsText().empty();
        } catch (const std::exception&) {
            return false;
        }
    };
}

// comhost serve on the next port given (bench/support/Placement.h), else a free loopback port; its log goes to a
// file.
bool StartServer(const fs::path& log)
{
    static testutil::TServer server(COMHOST_PROGRAM, {"--threads", std::to_string(kClients)}, log,
                                    benchutil::NextPort());
    g_server = &server;
    g_port = server.Port();
    return g_port > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    const fs::path dir = fs::temp_directory_path() / "tessaly-host-bench";
    if (!benchutil::MakeBenchHostRoot(dir, LUNETTA_LIBRARY)) return 1;
    // The same worker count here as in the server: the pools of both keep as many idle attachments per file.
    ::setenv("TESSALY_HOST_WORKERS", std::to_string(kClients).c_str(), 1);
    if (!StartServer(dir / "serve.log")) {
        std::cerr << "comhost serve did not start\n";
        return 1;
    }
    // Both sides warm: libraries loaded, pools filled.
    RunLoad(HttpClient);
    RunLoad(InProcessClient);

    std::cout << "cores given: " << benchutil::DescribeCores(benchutil::GivenCores()) << "\n";
    // The CPU ratio of the first pair counts this process only: the server's own CPU is not in it.
    std::vector<double> httpSpread, localSpread;
    int errors = 0;
    TLoad http, local;
    benchutil::RunPairs(
        "64 clients' calls, HTTP / in-process (time; this process's CPU)",
        [&] {
            http = RunLoad(HttpClient);
            httpSpread.push_back(http.p99 / http.p50);
            errors += http.errors;
        },
        [&] {
            local = RunLoad(InProcessClient);
            localSpread.push_back(local.p99 / local.p50);
            errors += local.errors;
        },
        1.25, seconds, 1, 5);
    const double spread = benchutil::Median(httpSpread);
    std::printf("latency p99/p50, HTTP: %.3f (goal <= 4: %s); in-process: %.3f; errors: %d\n", spread,
                spread <= 4 ? "met" : "MISSED", benchutil::Median(localSpread), errors);
    {
        testutil::THttpConnection kept(g_port);
        const auto call = [](testutil::THttpConnection& client) {
            if (client.Get("/Lunetta.DIRUzez/GetTest?TheName=Bob").status != 200) std::abort();
        };
        benchutil::RunPairs(
            "call on a kept-alive connection / on a new connection", [&] { call(kept); },
            [&] {
                testutil::THttpConnection fresh(g_port);
                call(fresh);
            },
            1.2, seconds);
    }
    g_server->Stop();
    db::DropPooledAttachments();
    fs::remove_all(dir);
    return 0;
}
