// Several hosts against one Firebird server.
//
// 1. The same mixed member calls (a grid page, a dialog, a translation, a new contact, the locale of both data
//    modules) from 16 keep-alive clients, all through one `comhost serve`, then half through each of two, every host
//    opening the data root's databases through one server started for the run. Each host stands for a machine of
//    its own: it runs on a set of cores of its own (a quarter of the machine's, at least one), the server and the
//    clients on the rest. Prints the median ratio of the load's time two hosts / one host, as interleaved pairs
//    (goal <= 0.625, a throughput of 1.6 or more, on 4 or more cores); and what one host's load costs per call:
//    the server's and the host's CPU, the TCP segments the server received (a bound of the round trips) and the
//    transactions and page fetches and writes that the server's monitoring tables count. Then the same pairs for
//    the bare load: as many calls from raw attachments of the engine's API, 8 at once against 4, which shows what
//    the server itself gains from twice the concurrent work on its cores.
// 2. First, while both roots hold the same rows: one member call in this process through the server, against the
//    same call on a copy of the root opened by the embedded engine, as interleaved pairs (the locale, a grid page
//    and a contact's dialog): the price of the network hop (goal <= 2); and the bare exchange (a held attachment of
//    the engine's own API, one row of one statement in the read-only transaction it holds, as a reading call does)
//    both ways. Then what each of these costs per call through the server, split into this process's CPU, the
//    server's CPU and the time on the wire, with its round trips.
// The first argument sets the seconds of each pair series (default 3); a second, "hosts" or "call", runs that part
// alone.
// The databases run without forced writes (commits do not wait for the disk), so that neither side is timed on a
// disk that whatever else runs on the machine shares; BENCH_FORCED_WRITES=1 keeps them on.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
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
        return {{"LoadJSONPage", Form(F{{"DataFromPath", "Bench"}, {"SortOn", "surname"}, {"SortValue", ""},
                                        {"SortDirection", ""}, {"PageStart", "0"}, {"RowsPerPage", "20"},
                                        {"Unique_ID", ""}, {"Session_ID", ""}, {"Local_id", ""}, {"Operation", ""},
                                        {"LocalTablename", "addrbook"}, {"Users", g_admin}, {"Status", ""},
                                        {"IdStatus", ""}, {"TransFilter", ""}, {"ounique_id", ""},
                                        {"Language", "English"}, {"ContactType", ""}})}};
    case 1:
        return {{"DialogGet", Form(F{{"DataFromPath", "Bench"}, {"HTMLFile", "PageAddressbook/EditContact.htm"},
                                     {"MyVars", ""}, {"Unique_ID", g_contact}, {"LocalID", g_contact},
                                     {"TheAction", ""}, {"TheType", "EditContact"}, {"Operation", "Edit"},
                                     {"SelectedTab", ""}, {"Skin", ""}, {"Language", "English"}, {"SessionID", "s"},
                                     {"UserID", g_admin}, {"readonly", ""}, {"Issue_id", ""}})}};
    case 2:
        return {{"Translate", Form(F{{"DataFromPath", "Bench"}, {"Language", "German"},
                                     {"LangString", "Yes|No|Cancel|Save"}, {"SessionID", "s"}})}};
    case 3:
        return {{"DialogSet",
                 Form(F{{"DataFromPath", "Bench"}, {"HTMLFile", "EditContact.htm"},
                        {"MyVars", "customer_name=Bench\xC3\xBF" "customer_surname=Client " + std::to_string(client)},
                        {"Unique_ID", ""}, {"LocalID", ""}, {"TheType", "EditContact"}, {"Operation", "New"},
                        {"SessionID", "s"}, {"UserID", g_admin}, {"Language", "English"}})}};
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

// The server's own scaling, without hosts: the load's count of calls from raw attachments of the engine's API, run
// by `clients` threads at once (one host runs 4 calls at once, two hosts 8). Each call reads a user, a contact by its
// key and a page of 20 contacts in the held read-only transaction; every fifth instead adds a contact and checks
// the lookup lists in one statement, as a saved contact does, and commits.
class TBareLoad {
public:
    explicit TBareLoad(const std::string& site)
    {
        for (int c = 0; c < 2 * std::stoi(kHostThreads); ++c)
            m_raw.push_back(std::make_unique<benchutil::TRawFirebird>(site));
    }
    void Run(int clients)
    {
        const int calls = kClients * kCallsPerClient / clients;
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([this, c, calls] {
                benchutil::TRawFirebird& raw = *m_raw[c];
                for (int i = 0; i < calls; ++i) {
                    if (i % 5 == 3) {
                        raw.BeginWrite();
                        raw.Run("INSERT INTO ADDRBOOK (UNIQUE_ID, NAME, SURNAME) VALUES (?, 'Bare', 'Client')",
                                {std::to_string(800000000000000000LL + m_next.fetch_add(1))});
                        raw.Run("SELECT (SELECT COUNT(*) FROM STATES WHERE STATE = ?), (SELECT COUNT(*) FROM "
                                "DEPARTMENT WHERE DEPARTMENT = ?), (SELECT COUNT(*) FROM CITIES WHERE CITY = ?) "
                                "FROM RDB$DATABASE",
                                {"", "", ""});
                        raw.Commit();
                    } else {
                        raw.Begin();
                        raw.Run("SELECT * FROM USERS WHERE USERID = ?", {g_admin});
                        raw.Run("SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {g_contact});
                        raw.Run("SELECT FIRST 20 * FROM ADDRBOOK ORDER BY SURNAME");
                        raw.Commit();
                    }
                }
            });
        for (std::thread& thread : threads) thread.join();
    }

private:
    std::vector<std::unique_ptr<benchutil::TRawFirebird>> m_raw;
    std::atomic<long long> m_next{0};
};

// One member call in this process, through the registry given (the embedded root or the root on the server).
std::function<void()> MemberCall(const std::string& registry, const std::string& member,
                                 const std::vector<platform::Variant>& args)
{
    auto callArgs = std::make_shared<std::vector<platform::TArg>>();
    for (const platform::Variant& arg : args) callArgs->emplace_back(arg);
    return [registry, member, callArgs] {
        ::setenv("TESSALY_REGISTRY", registry.c_str(), 1);
        const platform::Variant result = platform::CreateObject("Lunetta.DIRUzez").Invoke(member, *callArgs);
        if (result.AsText().empty()) std::abort();
    };
}

platform::Variant Text(const std::string& text) { return platform::Variant(text); }

// The bare exchange through the engine's own API on a held attachment: one row of one statement, in the read-only
// transaction it holds between runs.
std::function<void()> BareSelect(benchutil::TRawFirebird& raw)
{
    return [&raw] {
        raw.Begin();
        raw.Run("SELECT COUNT(*) FROM USERS");
        raw.Commit();
    };
}

// The CPU milliseconds a process has used, its threads and waited children included (from /proc).
double CpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> field((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    if (field.size() < 15) return 0;
    // utime, stime, cutime, cstime are fields 14 to 17 of the line, 11 to 14 after the name.
    double ticks = 0;
    for (int i = 11; i <= 14; ++i) ticks += std::stod(field[i]);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU milliseconds the threads of a running process have used, to the nanosecond (the first field of each
// thread's schedstat): what the server spends on a few hundred calls of a tenth of a millisecond, which /proc's stat
// counts only in ticks of 10 ms.
double RunningCpuMs(pid_t pid)
{
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    double ns = 0;
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        double running = 0;
        if (in >> running) ns += running;
    }
    return ns / 1e6;
}

// This process's CPU milliseconds.
double OwnCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The TCP segments the server has received on its port, summed over its open connections (`ss -ti`): each
// request a client sends it is one segment or more, so their count bounds the round trips from above.
long long SegmentsIn(int port)
{
    const std::string command = "ss -tinH state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ::pclose(pipe);
    long long segments = 0;
    for (std::size_t at = text.find("segs_in:"); at != std::string::npos; at = text.find("segs_in:", at + 8))
        segments += std::atoll(text.c_str() + at + 8);
    return segments;
}

// What the server counts of the site's database: its next transaction number and its page fetches and writes.
struct TMonitor {
    long long transactions = 0, fetches = 0, writes = 0;
};
TMonitor Monitor(const std::string& site)
{
    TMonitor m;
    m.transactions = std::stoll(platform::Trim(testutil::SelectText(site, "SELECT MON$NEXT_TRANSACTION FROM "
                                                                            "MON$DATABASE")));
    m.fetches = std::stoll(platform::Trim(testutil::SelectText(
        site, "SELECT I.MON$PAGE_FETCHES FROM MON$IO_STATS I JOIN MON$DATABASE D ON D.MON$STAT_ID = I.MON$STAT_ID")));
    m.writes = std::stoll(platform::Trim(testutil::SelectText(
        site, "SELECT I.MON$PAGE_WRITES FROM MON$IO_STATS I JOIN MON$DATABASE D ON D.MON$STAT_ID = I.MON$STAT_ID")));
    return m;
}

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
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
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

    // One call in this process through the server against the same on the embedded engine's copy of the root; run
    // first, while the two roots hold the same rows (the load below adds contacts through the server).
    if (only != "hosts") {
        const std::string embeddedSite = embedded.root + "Addrbooks/Bench/Data.fdb";
        const std::vector<platform::Variant> locale = {Text("Bench"), Text("s"), Text(g_admin), Text("German")};
        const std::vector<platform::Variant> grid = {
            Text("Bench"), Text("surname"), Text(""), Text(""), Text("0"),  Text("20"),     Text(""),
            Text(""),      Text(""),        Text(""), Text("addrbook"),     Text(g_admin), Text(""),
            Text(""),      Text(""),        Text(""), Text("English"), Text("")};
        benchutil::RunPairs("LoadLocale, server / embedded engine", MemberCall(g_serverRegistry, "LoadLocale", locale),
                            MemberCall(g_embeddedRegistry, "LoadLocale", locale), 2.0, seconds);
        benchutil::RunPairs("LoadJSONPage, server / embedded engine",
                            MemberCall(g_serverRegistry, "LoadJSONPage", grid),
                            MemberCall(g_embeddedRegistry, "LoadJSONPage", grid), 2.0, seconds);
        const std::vector<platform::Variant> dialog = {
            Text("Bench"), Text("PageAddressbook/EditContact.htm"), Text(""), Text(g_contact), Text(g_contact),
            Text(""),      Text("EditContact"), Text("Edit"), Text(""), Text(""), Text("English"), Text("s"),
            Text(g_admin), Text(""), Text("")};
        benchutil::RunPairs("DialogGet of a contact, server / embedded engine",
                            MemberCall(g_serverRegistry, "DialogGet", dialog),
                            MemberCall(g_embeddedRegistry, "DialogGet", dialog), 2.0, seconds);
        ::setenv("TESSALY_REGISTRY", g_serverRegistry.c_str(), 1);
        benchutil::TRawFirebird remote(site);
        ::setenv("TESSALY_REGISTRY", g_embeddedRegistry.c_str(), 1);
        benchutil::TRawFirebird local(embeddedSite);
        benchutil::RunPairs("bare select (raw API), server / embedded engine", BareSelect(remote),
                            BareSelect(local), 2.0, seconds);
        // What each call costs through the server, as 200 pairs of a call through the server and the same call on
        // the embedded engine (the pooled attachments and their kept statements are warm by now): the call's time,
        // this process's CPU and the server's CPU, and the call's round trips, bounded by the segments the server
        // receives; the embedded call's time and CPU. The call waits for the server's work as it waits for the
        // network: with no time on the wire at all, a call through the server would take this process's CPU and
        // the server's, one after the other.
        {
            constexpr int kPairs = 200;
            std::printf("per call, means of %d pairs (ms): through the server its time = this process's CPU + the "
                        "server's CPU + the rest (the wire), and its round trips (segments the server received); on "
                        "the embedded engine its time and CPU; the ratio with no time on the wire, (CPU + server's "
                        "CPU) / embedded time, and the ratio measured\n",
                        kPairs);
            const auto row = [&](const char* name, const std::function<void()>& remoteCall,
                                 const std::function<void()>& localCall) {
                remoteCall();
                localCall();
                double remoteWall = 0, remoteCpu = 0, localWall = 0, localCpu = 0;
                const auto timed = [](const std::function<void()>& call, double& wall, double& cpu) {
                    const double cpuStart = OwnCpuMs();
                    const auto start = Clock::now();
                    call();
                    wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    cpu += OwnCpuMs() - cpuStart;
                };
                const long long segments = SegmentsIn(server.Port());
                const double serverStart = RunningCpuMs(server.Pid());
                for (int i = 0; i < kPairs; ++i) {
                    timed(remoteCall, remoteWall, remoteCpu);
                    timed(localCall, localWall, localCpu);
                }
                const double serverCpu = (RunningCpuMs(server.Pid()) - serverStart) / kPairs;
                const long long segmentsAfter = SegmentsIn(server.Port());
                remoteWall /= kPairs, remoteCpu /= kPairs, localWall /= kPairs, localCpu /= kPairs;
                std::printf("  %-12s through the server %.3f = %.3f + %.3f + %.3f, round trips %.1f; embedded %.3f "
                            "(CPU %.3f); with no wire %.2f, measured %.2f\n",
                            name, remoteWall, remoteCpu, serverCpu, remoteWall - remoteCpu - serverCpu,
                            segments < 0 ? -1.0 : static_cast<double>(segmentsAfter - segments) / kPairs, localWall,
                            localCpu, (remoteCpu + serverCpu) / localWall, remoteWall / localWall);
            };
            row("LoadLocale", MemberCall(g_serverRegistry, "LoadLocale", locale),
                MemberCall(g_embeddedRegistry, "LoadLocale", locale));
            row("LoadJSONPage", MemberCall(g_serverRegistry, "LoadJSONPage", grid),
                MemberCall(g_embeddedRegistry, "LoadJSONPage", grid));
            row("DialogGet", MemberCall(g_serverRegistry, "DialogGet", dialog),
                MemberCall(g_embeddedRegistry, "DialogGet", dialog));
            row("bare select", BareSelect(remote), BareSelect(local));
        }
        ::setenv("TESSALY_REGISTRY", g_serverRegistry.c_str(), 1);  // the monitoring reads below go through the server
    }
    if (only != "call") {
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

        std::cout << "cores: " << cores << "; each host on " << (separate ? std::to_string(hostCores) : "all")
                  << " of them, the server and the clients on " << (separate ? cores - 2 * hostCores : cores) << "\n";
        // What one host's load costs the server and the host, per call: CPU, the TCP segments the server received (a
        // bound of the round trips) and what the server's monitoring tables count (transactions, page fetches and
        // writes); the three monitoring reads of the second snapshot add three transactions.
        {
            const TMonitor before = Monitor(site);
            const double serverCpu = CpuMs(server.Pid()), hostCpu = CpuMs(hosts[0]->Pid());
            const long long segments = SegmentsIn(server.Port());
            RunLoad([](int) { return 0; });
            const double calls = kClients * kCallsPerClient;
            const long long segmentsAfter = SegmentsIn(server.Port());
            const double serverAfter = CpuMs(server.Pid()), hostAfter = CpuMs(hosts[0]->Pid());
            const TMonitor after = Monitor(site);
            std::printf("per call of the mix through one host: server CPU %.2f ms, host CPU %.2f ms, segments in "
                        "%.1f, transactions %.2f, page fetches %.1f, page writes %.2f\n",
                        (serverAfter - serverCpu) / calls, (hostAfter - hostCpu) / calls,
                        segments < 0 ? -1.0 : (segmentsAfter - segments) / calls,
                        (after.transactions - before.transactions - 3) / calls,
                        (after.fetches - before.fetches) / calls, (after.writes - before.writes) / calls);
        }
        benchutil::RunPairs(
            "load time, two hosts / one host (goal <= 0.625: >= 1.6x the throughput)",
            [] { RunLoad([](int client) { return client % 2; }); }, [] { RunLoad([](int) { return 0; }); }, 0.625,
            seconds, 1, 5);
        {
            const int one = std::stoi(kHostThreads);
            TBareLoad bare(site);
            benchutil::RunPairs("bare load time, " + std::to_string(2 * one) + " raw clients / " +
                                    std::to_string(one) + " (the server's own scaling)",
                                [&] { bare.Run(2 * one); }, [&] { bare.Run(one); }, 0.625, seconds, 1, 5);
        }
        hosts.clear();
        std::cout << "errors: " << g_errors.load() << "\n";
        for (const auto& [member, latency] : g_latency)
            std::printf("mean latency of %-12s through the hosts: %8.1f ms\n", member.c_str(),
                        latency.first / latency.second);
    }
    db::DropPooledAttachments();
    server.Stop();
    fs::remove_all(dir);
    return 0;
}
