// Several hosts against one Firebird server.
//
// 1. The same mixed member calls (a grid page, a dialog, a translation, a new contact, the locale of both data
//    modules) from 16 keep-alive clients, all through one `comhost serve`, then half through each of two, every host
//    opening the data root's databases through one server started for the run. Each host stands for a machine of
//    its own: it runs on a set of cores of its own (a quarter of the machine's, at least one), the server and the
//    clients on the rest. Prints the throughput ratio two hosts / one host (goal >= 1.6 on 4 or more cores).
// 2. One member call in this process against the server, against the same call on a copy of the root opened by
//    the embedded engine: the price of the network hop; and the bare exchange (a pooled connection, one row of one
//    statement, commit) both ways.
// The databases run without forced writes (commits do not wait for the disk), so that neither side is timed on a
// disk that whatever else runs on the machine shares; BENCH_FORCED_WRITES=1 keeps them on.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "bench/support/RatioReporter.h"
#include "platform/Automation.h"
#include "platform/Escape.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "platform/db/Engine.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SelectValue.h"
#include "tools/DataRoot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr int kCallsPerClient = 25;
constexpr const char* kHostThreads = "4";

std::vector<int> g_ports;  // the two hosts
std::string g_admin;
std::string g_contact;
std::string g_embeddedRegistry, g_serverRegistry;
std::map<std::string, double> g_seconds;
std::atomic<int> g_errors{0};
std::mutex g_latencyLock;
std::map<std::string, std::pair<double, int>> g_latency;  // member: milliseconds in all, calls

// The cores [first, first + count) of the machine.
cpu_set_t Cores(int first, int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = first; i < first + count; ++i)
        CPU_SET(i, &set);
    return set;
}

void RunOn(const cpu_set_t& cores) { sched_setaffinity(0, sizeof cores, &cores); }

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + name + "=" + platform::UrlComponent(value);
    return body;
}

// The mix a client cycles through; each answers whether it succeeded.
std::vector<std::pair<std::string, std::string>> Mix(int client, int call)
{
    using F = std::vector<std::pair<std::string, std::string>>;
    switch (call % 5) {
    case 0:
        return {{"LoadJSONPage", Form(F{{"DataFromPath", "Bench"}, {"SortOn", "surname"}, {"PageStart", "0"},
                                        {"RowsPerPage", "20"}, {"LocalTablename", "addrbook"}, {"Users", g_admin},
                                        {"Language", "English"}})}};
    case 1:
        return {{"DialogGet", Form(F{{"DataFromPath", "Bench"}, {"HTMLFile", "PageAddressbook/EditContact.htm"},
                                     {"Unique_ID", g_contact}, {"LocalID", g_contact}, {"TheType", "EditContact"},
                                     {"Operation", "Edit"}, {"Language", "English"}, {"SessionID", "s"},
                                     {"UserID", g_admin}})}};
    case 2:
        return {{"Translate", Form(F{{"DataFromPath", "Bench"}, {"Language", "German"},
                                     {"LangString", "Yes|No|Cancel|Save"}, {"SessionID", "s"}})}};
    case 3:
        return {{"DialogSet",
                 Form(F{{"DataFromPath", "Bench"}, {"HTMLFile", "EditContact.htm"},
                        {"MyVars", "customer_name=Bench\xC3\xBF" "customer_surname=Client " + std::to_string(client)},
                        {"TheType", "EditContact"}, {"Operation", "New"}, {"SessionID", "s"}, {"UserID", g_admin},
                        {"Language", "English"}})}};
    default:
        return {{"LoadLocale", Form(F{{"DataFromPath", "Bench"}, {"SessionID", "s"}, {"UserID", g_admin},
                                      {"Language", "German"}})}};
    }
}

// kClients keep-alive clients making kCallsPerClient mixed calls each, client i through host hostOf(i); seconds.
double RunLoad(const std::function<int(int)>& hostOf)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            testutil::THttpConnection client(g_ports[hostOf(c)], 120000);
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kCallsPerClient; ++i) {
                const auto call = Mix(c, c + i);
                const auto begin = Clock::now();
                const testutil::THttpAnswer answer =
                    client.PostForm("/Lunetta.DIRUzez/" + call.front().first, call.front().second);
                if (answer.status != 200 || answer.body.empty())
                    g_errors.fetch_add(1);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                std::lock_guard guard(g_latencyLock);
                g_latency[call.front().first].first += ms;
                g_latency[call.front().first].second += 1;
            }
        });
    }
    while (ready.load() < kClients)
        std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(benchmark::State& state, double seconds)
{
    state.SetIterationTime(seconds);
    state.counters["calls/s"] = kClients * kCallsPerClient / seconds;
}

void BM_OneHost(benchmark::State& state)
{
    for (auto _ : state)
        Report(state, RunLoad([](int) { return 0; }));
}
BENCHMARK(BM_OneHost)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TwoHosts(benchmark::State& state)
{
    for (auto _ : state)
        Report(state, RunLoad([](int client) { return client % 2; }));
}
BENCHMARK(BM_TwoHosts)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One member call in this process, on the embedded engine (arg 0) or through the server (arg 1).
void MemberCall(benchmark::State& state, const std::string& member, const std::vector<platform::Variant>& args)
{
    ::setenv("TESSALY_REGISTRY", (state.range(0) == 0 ? g_embeddedRegistry : g_serverRegistry).c_str(), 1);
    const platform::TComObject object = platform::CreateObject("Lunetta.DIRUzez");
    std::vector<platform::TArg> callArgs;
    for (const platform::Variant& arg : args)
        callArgs.emplace_back(arg);
    object.Invoke(member, callArgs);  // untimed: pools filled, caches warm
    for (auto _ : state) {
        const platform::Variant result = object.Invoke(member, callArgs);
        if (result.AsText().empty())
            state.SkipWithError("empty answer");
    }
}

platform::Variant Text(const std::string& text) { return platform::Variant(text); }

// The bare exchange: a pooled connection, a transaction, one row of one statement, commit.
void BM_BareSelect(benchmark::State& state)
{
    ::setenv("TESSALY_REGISTRY", (state.range(0) == 0 ? g_embeddedRegistry : g_serverRegistry).c_str(), 1);
    const std::string file =
        fs::path(platform::RegReadString(platform::kControlKey, "DataPath")) / "Addrbooks/Bench/Data.fdb";
    const auto once = [&] {
        db::TDatabase database;
        database.SetFileName(file);
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL("SELECT COUNT(*) FROM USERS");
        query.Open();
        benchmark::DoNotOptimize(query.Field(0).AsInteger());
        transaction.Commit();
    };
    once();  // untimed: the pool filled
    for (auto _ : state)
        once();
}
BENCHMARK(BM_BareSelect)->Arg(0)->Arg(1)->ArgName("server")->Unit(benchmark::kMicrosecond);

void BM_LoadLocale(benchmark::State& state)
{
    MemberCall(state, "LoadLocale", {Text("Bench"), Text("s"), Text(g_admin), Text("German")});
}
BENCHMARK(BM_LoadLocale)->Arg(0)->Arg(1)->ArgName("server")->Unit(benchmark::kMicrosecond);

void BM_GridPage(benchmark::State& state)
{
    MemberCall(state, "LoadJSONPage",
               {Text("Bench"), Text("surname"), Text(""), Text(""), Text("0"), Text("20"), Text(""), Text(""),
                Text(""), Text(""), Text("addrbook"), Text(g_admin), Text(""), Text(""), Text(""), Text(""),
                Text("English"), Text("")});
}
BENCHMARK(BM_GridPage)->Arg(0)->Arg(1)->ArgName("server")->Unit(benchmark::kMicrosecond);

// Turns the database's forced writes on or off (an attachment with that item, closed again).
void SetForcedWrites(const std::string& file, bool on)
{
    const db::detail::TConnectParams params = db::detail::ReadConnectParams(file);
    const std::vector<unsigned char> base = db::detail::BuildDpb(params);
    db::detail::TStatus status;
    Firebird::IXpbBuilder* dpb = db::detail::Util()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, base.data(),
                                                                   static_cast<unsigned>(base.size()));
    dpb->insertInt(&status, isc_dpb_force_write, on ? 1 : 0);
    Firebird::IAttachment* attachment = db::detail::Provider()->attachDatabase(
        &status, params.Target().c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    dpb->dispose();
    db::detail::DropAttachment(attachment);
}

}  // namespace

int main(int argc, char** argv)
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const int hostCores = std::max(1, cores / 4);
    const bool separate = cores >= 3;  // else every process shares every core
    const cpu_set_t all = Cores(0, cores);
    const cpu_set_t rest = separate ? Cores(2 * hostCores, cores - 2 * hostCores) : all;

    const fs::path dir = fs::temp_directory_path() / "tessaly-dbserver-bench";
    fs::remove_all(dir);
    tools::DataRootOptions options;
    options.root = (dir / "embedded").string();
    options.sites = {"Bench"};
    options.adminPassword = "Bench-Pass1";
    options.demo = true;
    options.registryFile = options.root + "/registry.ini";  // copied with the root below
    const tools::DataRootResult embedded = tools::MakeDataRoot(options);
    g_embeddedRegistry = embedded.registryFile;
    ::setenv("TESSALY_REGISTRY", g_embeddedRegistry.c_str(), 1);
    std::string error;
    if (platform::Failed(platform::RegisterServer(LUNETTA_LIBRARY, false, &error))) {
        std::cerr << "cannot register the page engine: " << error << "\n";
        return 1;
    }
    db::DropPooledAttachments();
    // Commits without waiting for the disk: the machine's disk, shared with whatever else runs, is not what is
    // measured here.
    if (std::getenv("BENCH_FORCED_WRITES") == nullptr)
        for (const std::string& file : {embedded.masterFile, embedded.root + "Addrbooks/Bench/Data.fdb"})
            SetForcedWrites(file, false);
    // The same root once more, opened through the server.
    fs::copy(dir / "embedded", dir / "server", fs::copy_options::recursive);
    const std::string serverRoot = (dir / "server").string() + "/";
    testutil::detail::NameCopyInRegistry(serverRoot + "registry.ini", serverRoot);
    g_serverRegistry = serverRoot + "registry.ini";

    RunOn(rest);
    testutil::TFirebirdServer server;
    testutil::UseServer(g_serverRegistry, server);
    ::setenv("TESSALY_REGISTRY", g_serverRegistry.c_str(), 1);
    const std::string site = serverRoot + "Addrbooks/Bench/Data.fdb";
    g_admin = platform::Trim(testutil::SelectText(site, "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
    g_contact = platform::Trim(testutil::SelectText(site, "SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK ORDER BY SURNAME"));

    // Each host on cores of its own, as on a machine of its own.
    std::vector<std::unique_ptr<testutil::TServer>> hosts;
    for (int h = 0; h < 2; ++h) {
        RunOn(separate ? Cores(h * hostCores, hostCores) : all);
        hosts.push_back(std::make_unique<testutil::TServer>(
            COMHOST_PROGRAM, std::vector<std::string>{"--data-root", serverRoot, "--threads", kHostThreads},
            dir / ("host" + std::to_string(h) + ".log")));
        g_ports.push_back(hosts.back()->Port());
        if (g_ports.back() <= 0) {
            std::cerr << "comhost serve did not start\n";
            return 1;
        }
    }
    RunOn(rest);
    RunLoad([](int client) { return client % 2; });  // both hosts warm: libraries loaded, pools filled
    g_errors = 0;

    benchmark::Initialize(&argc, argv);
    benchutil::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    hosts.clear();

    std::cout << "cores: " << cores << "; each host on " << (separate ? std::to_string(hostCores) : "all")
              << " of them, the server and the clients on " << (separate ? cores - 2 * hostCores : cores) << "\n";
    std::cout << "errors: " << g_errors.load() << "\n";
    for (const auto& [member, latency] : g_latency)
        std::printf("mean latency of %-12s through the hosts: %8.1f ms\n", member.c_str(),
                    latency.first / latency.second);
    const double one = reporter.Time("BM_OneHost"), two = reporter.Time("BM_TwoHosts");
    if (one > 0 && two > 0)
        std::printf("%-60s %8.3f  (goal >= 1.60 on 4 or more cores: %s)\n", "throughput, two hosts / one host",
                    one / two, cores < 4 ? "not applicable" : one / two >= 1.6 ? "met" : "MISSED");
    for (const char* member : {"BM_BareSelect", "BM_LoadLocale", "BM_GridPage"}) {
        const double local = reporter.Time(std::string(member) + "/server:0");
        const double remote = reporter.Time(std::string(member) + "/server:1");
        if (local > 0 && remote > 0)
            std::printf("%-60s %8.3f\n", (std::string(member + 3) + " call, server / embedded engine").c_str(),
                        remote / local);
    }
    db::DropPooledAttachments();
    server.Stop();
    fs::remove_all(dir);
    return 0;
}
