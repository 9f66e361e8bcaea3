// comhost serve against the same member calls made in this process: 64 keep-alive clients calling a site member
// (LoadLocale: the site's and the master's data modules, pooled attachments) through HTTP, against 64 threads
// calling it through the automation layer. Prints the throughput ratio, the p99/p50 latency ratios, and a call on a
// kept-alive connection against a call on a new connection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "bench/support/RatioReporter.h"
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
const std::string kForm = "DataFromPath=Bench&SessionID=s&UserID=u&Language=English";

testutil::TServer* g_server = nullptr;
int g_port = 0;

struct TLoad {
    double seconds = 0;
    double p50 = 0;
    double p99 = 0;
    int errors = 0;
};
std::map<std::string, TLoad> g_loads;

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
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kCallsPerClient; ++i) {
                const auto start = Clock::now();
                if (!call())
                    errors.fetch_add(1);
                latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    }
    while (ready.load() < kClients)
        std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true);
    for (auto& thread : threads)
        thread.join();
    TLoad load;
    load.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    load.p50 = all[all.size() / 2];
    load.p99 = all[all.size() * 99 / 100];
    load.errors = errors.load();
    return load;
}

void Report(benchmark::State& state, const std::string& name, const TLoad& load)
{
    state.SetIterationTime(load.seconds);
    state.counters["calls/s"] = kClients * kCallsPerClient / load.seconds;
    state.counters["p50_ms"] = load.p50;
    state.counters["p99_ms"] = load.p99;
    state.counters["errors"] = load.errors;
    g_loads[name] = load;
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
            const platform::Variant result =
                object.Invoke("LoadLocale", {platform::Named("DataFromPath", platform::Variant(std::string("Bench"))),
                                             platform::Named("SessionID", platform::Variant(std::string("s"))),
                                             platform::Named("UserID", platform::Variant(std::string("u"))),
                                             platform::Named("Language", platform::Variant(std::string("English")))});
            return !result.AsText().empty();
        } catch (const std::exception&) {
            return false;
        }
    };
}

void BM_HttpKeepAliveClients(benchmark::State& state)
{
    for (auto _ : state)
        Report(state, "http", RunLoad(HttpClient));
}
BENCHMARK(BM_HttpKeepAliveClients)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InProcessThreads(benchmark::State& state)
{
    for (auto _ : state)
        Report(state, "inprocess", RunLoad(InProcessClient));
}
BENCHMARK(BM_InProcessThreads)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeptAliveConnectionCall(benchmark::State& state)
{
    testutil::THttpConnection client(g_port);
    for (auto _ : state) {
        const auto answer = client.Get("/Lunetta.DIRUzez/GetTest?TheName=Bob");
        if (answer.status != 200)
            state.SkipWithError("call failed");
    }
}
BENCHMARK(BM_KeptAliveConnectionCall)->Unit(benchmark::kMicrosecond);

void BM_NewConnectionCall(benchmark::State& state)
{
    for (auto _ : state) {
        testutil::THttpConnection client(g_port);
        const auto answer = client.Get("/Lunetta.DIRUzez/GetTest?TheName=Bob");
        if (answer.status != 200)
            state.SkipWithError("call failed");
    }
}
BENCHMARK(BM_NewConnectionCall)->Unit(benchmark::kMicrosecond);

// comhost serve on a free loopback port; its log goes to a file.
bool StartServer(const fs::path& log)
{
    static testutil::TServer server(COMHOST_PROGRAM, {"--threads", std::to_string(kClients)}, log);
    g_server = &server;
    g_port = server.Port();
    return g_port > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path dir = fs::temp_directory_path() / "tessaly-host-bench";
    fs::remove_all(dir);
    tools::DataRootOptions options;
    options.root = (dir / "root").string();
    options.sites = {"Bench"};
    options.demo = true;
    const tools::DataRootResult root = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", root.registryFile.c_str(), 1);
    // The same worker count here as in the server: the pools of both keep as many idle attachments per file.
    ::setenv("TESSALY_HOST_WORKERS", std::to_string(kClients).c_str(), 1);
    db::DropPooledAttachments();
    std::string error;
    if (platform::Failed(platform::RegisterServer(LUNETTA_LIBRARY, false, &error))) {
        std::cerr << "cannot register the page engine: " << error << "\n";
        return 1;
    }
    if (!StartServer(dir / "serve.log")) {
        std::cerr << "comhost serve did not start\n";
        return 1;
    }
    // Both sides warm: libraries loaded, pools filled.
    RunLoad(HttpClient);
    RunLoad(InProcessClient);

    benchmark::Initialize(&argc, argv);
    benchutil::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    g_server->Stop();
    const TLoad http = g_loads["http"];
    const TLoad local = g_loads["inprocess"];
    std::cout << "cores: " << std::thread::hardware_concurrency() << "\n";
    if (http.seconds > 0 && local.seconds > 0) {
        std::cout << "throughput, HTTP / in-process: " << local.seconds / http.seconds << " (goal >= 0.8)\n";
        std::cout << "latency p99/p50, HTTP: " << http.p99 / http.p50 << " (goal <= 4); in-process: "
                  << local.p99 / local.p50 << "\n";
        std::cout << "errors: HTTP " << http.errors << ", in-process " << local.errors << "\n";
    }
    reporter.PrintRatio("call on a kept-alive connection / on a new connection", "BM_KeptAliveConnectionCall",
                        "BM_NewConnectionCall", 1.2);
    db::DropPooledAttachments();
    fs::remove_all(dir);
    return 0;
}
