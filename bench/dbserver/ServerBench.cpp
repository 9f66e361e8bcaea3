// Several hosts against one Firebird server.
//
// 1. The same mixed member calls (a grid page, a dialog, a translation, a new contact, the locale of both data
//    modules) from 16 keep-alive clients, all through one `comhost serve`, then half through each of two, every host
//    opening the data root's databases through one server started for the run, every call in a logged-in session.
//    Each host stands for a machine of its own: it runs on cores of its own (a quarter of the cores the benchmark was
//    given, at least one), the server and the clients on the rest. Prints the median ratio of the load's time two
//    hosts / one host, as interleaved pairs (goal <= 0.625, a throughput of 1.6 or more, on 4 or more cores); and
//    what one host's load costs per call: the server's and the host's CPU, the requests the server received (TCP
//    segments that carry data; acknowledgements carry none) and the transactions and page fetches and writes that
//    the server's monitoring tables count. Then the same pairs for the bare load: as many calls from raw attachments
//    of the engine's API, 8 at once against 4, which shows what the server itself gains from twice the concurrent
//    work on its cores.
// 2. First, on its own: one member call in this process through the server (the locale, a grid page and a
//    contact's dialog, in a logged-in session), against the statements that call runs through the same server, on
//    attachments of the engine's own API held open (in the read-only transactions a reading call holds): what this
//    system adds to a call beyond its exchange with the server (goal <= 1.5). Then what each of these costs per
//    call, split into this process's CPU, the server's CPU and the rest (the wire), with the requests the server
//    received for it.
// The first argument sets the seconds of each pair series (default 3); a second, "hosts" or "call", runs that part
// alone. The cores are those the benchmark was started on (taskset), the server's and the hosts' ports those of
// TESSALY_BENCH_PORTS when it is set (bench/support/Placement.h).
// The databases run without forced writes (commits do not wait for the disk), so that neither side is timed on a
// disk that whatever else runs on the machine shares; BENCH_FORCED_WRITES=1 keeps them on.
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

#include "bench/support/PageStatements.h"
#include "bench/support/Paired.h"
#include "bench/support/Placement.h"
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
constexpr const char* kPassword = "Bench-Pass1";
constexpr const char* kSession = "dbserver-bench-session";

std::vector<int> g_ports;  // the two hosts
std::string g_admin;
std::string g_contact;
std::atomic<int> g_errors{0};
std::mutex g_latencyLock;
std::map<std::string, std::pair<double, int>> g_latency;  // member: milliseconds in all, calls

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + name + "=" + platform::UrlComponent(value);
    return body;
}

// The mix a client cycles through; each answers whether it succeeded. Each call's fields, laid out by hand:
// clang-format off
std::vector<std::pair<std::string, std::string>> Mix(int client, int call)
{
    using F = std::vector<std::pair<std::string, std::string>>;
    switch (call % 5) {
    case 0:
        return {{"LoadJSONPage", Form(F{{"DataFromPath", "Bench"}, {"SortOn", "surname"}, {"SortValue", ""},
                                        {"SortDirection", ""}, {"PageStart", "0"}, {"RowsPerPage", "20"},
                                        {"Unique_ID", ""}, {"Session_ID", kSession}, {"Local_id", ""},
                                        {"Operation", ""}, {"LocalTablename", "addrbook"}, {"Users", g_admin},
                                        {"Status", ""}, {"IdStatus", ""}, {"TransFilter", ""}, {"ounique_id", ""},
                                        {"Language", "English"}, {"ContactType", ""}})}};
    case 1:
        return {{"DialogGet", Form(F{{"DataFromPath", "Bench"}, {"HTMLFile", "PageAddressbook/EditContact.htm"},
                                     {"MyVars", ""}, {"Unique_ID", g_contact}, {"LocalID", g_contact},
                                     {"TheAction", ""}, {"TheType", "EditContact"}, {"Operation", "Edit"},
                                     {"SelectedTab", ""}, {"Skin", ""}, {"Language", "English"},
                                     {"SessionID", kSession}, {"UserID", g_admin}, {"readonly", ""},
                                     {"Issue_id", ""}})}};
    case 2:
        return {{"Translate", Form(F{{"DataFromPath", "Bench"}, {"Language", "German"},
                                     {"LangString", "Yes|No|Cancel|Save"}, {"SessionID", kSession}})}};
    case 3:
        return {{"DialogSet",
                 Form(F{{"DataFromPath", "Bench"}, {"HTMLFile", "EditContact.htm"},
                        {"MyVars", "customer_name=Bench\xC3\xBF" "customer_surname=Client " + std::to_string(client)},
                        {"Unique_ID", ""}, {"LocalID", ""}, {"TheType", "EditContact"}, {"Operation", "New"},
                        {"SessionID", kSession}, {"UserID", g_admin}, {"Language", "English"}})}};
    default:
        return {{"LoadLocale", Form(F{{"DataFromPath", "Bench"}, {"SessionID", kSession}, {"UserID", g_admin},
                                      {"Language", "German"}})}};
    }
}
// clang-format on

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
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kCallsPerClient; ++i) {
                const auto call = Mix(c, c + i);
                const auto begin = Clock::now();
                const testutil::THttpAnswer answer =
                    client.PostForm("/Lunetta.DIRUzez/" + call.front().first, call.front().second);
                if (answer.status != 200 || answer.body.empty()) g_errors.fetch_add(1);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                std::lock_guard guard(g_latencyLock);
                g_latency[call.front().first].first += ms;
                g_latency[call.front().first].second += 1;
            }
        });
    }
    while (ready.load() < kClients) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true);
    for (std::thread& thread : threads) thread.join();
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

// One member call in this process, through the automation layer as a host makes it.
std::function<void()> MemberCall(const std::string& member, const std::vector<platform::Variant>& args)
{
    auto callArgs = std::make_shared<std::vector<platform::TArg>>();
    for (const platform::Variant& arg : args) callArgs->emplace_back(arg);
    return [member, callArgs] {
        const platform::Variant result = platform::CreateObject("Lunetta.DIRUzez").Invoke(member, *callArgs);
        if (result.AsText().empty()) std::abort();
    };
}

platform::Variant Text(const std::string& text) { return platform::Variant(text); }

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

// The requests the server has received on its port, summed over its open connections (`ss -ti`): the TCP segments
// that carry data (one a request, unless a request is larger than a segment holds); acknowledgements carry none.
long long RequestsIn(int port)
{
    const std::string command = "ss -tinH state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ::pclose(pipe);
    long long segments = 0;
    for (std::size_t at = text.find(" data_segs_in:"); at != std::string::npos;
         at = text.find(" data_segs_in:", at + 14))
        segments += std::atoll(text.c_str() + at + 14);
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
    // The cores the benchmark was given: a quarter for each host (at least one), the rest for the server and the
    // clients; with fewer than three every process shares them all.
    const std::vector<int> cores = benchutil::GivenCores();
    const std::size_t hostCores = std::max<std::size_t>(1, cores.size() / 4);
    const bool separate = cores.size() >= 3;
    const std::vector<int> rest = separate ? benchutil::Slice(cores, 2 * hostCores, cores.size()) : cores;
    const auto hostOn = [&](std::size_t h) {
        return separate ? benchutil::Slice(cores, h * hostCores, hostCores) : cores;
    };

    const fs::path dir = fs::temp_directory_path() / ("tessaly-dbserver-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    tools::DataRootOptions options;
    options.root = (dir / "made").string();
    options.sites = {"Bench"};
    options.adminPassword = kPassword;
    options.demo = true;
    options.registryFile = options.root + "/registry.ini";  // copied with the root below
    const tools::DataRootResult made = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", made.registryFile.c_str(), 1);
    std::string error;
    if (platform::Failed(platform::RegisterServer(LUNETTA_LIBRARY, false, &error))) {
        std::cerr << "cannot register the page engine: " << error << "\n";
        return 1;
    }
    db::DropPooledAttachments();
    // Commits without waiting for the disk: the machine's disk, shared with whatever else runs, is not what is
    // measured here.
    if (std::getenv("BENCH_FORCED_WRITES") == nullptr)
        for (const std::string& file : {made.masterFile, made.root + "Addrbooks/Bench/Data.fdb"})
            SetForcedWrites(file, false);
    // The server opens a copy of the root, which this process's own engine has never opened.
    fs::copy(dir / "made", dir / "server", fs::copy_options::recursive);
    const std::string serverRoot = (dir / "server").string() + "/";
    testutil::detail::NameCopyInRegistry(serverRoot + "registry.ini", serverRoot);
    const std::string registry = serverRoot + "registry.ini";
    ::setenv("TESSALY_REGISTRY", registry.c_str(), 1);

    benchutil::RunOn(rest);
    testutil::TFirebirdServer server(platform::ReadSetting("DatabasePassword", "plovertin"), benchutil::NextPort());
    testutil::UseServer(registry, server);
    const std::string site = serverRoot + "Addrbooks/Bench/Data.fdb";
    const std::string masterFile = serverRoot + "Datamain/Datamain.fdb";
    g_admin = platform::Trim(testutil::SelectText(site, "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
    g_contact = platform::Trim(testutil::SelectText(site, "SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK ORDER BY SURNAME"));
    const std::string login =
        platform::CreateObject("Lunetta.DIRUzez")
            .Invoke("IsValidPassword", {platform::TArg(Text("Bench")), platform::TArg(Text("admin")),
                                        platform::TArg(Text(kPassword)), platform::TArg(Text("127.0.0.1")),
                                        platform::TArg(Text(kSession)), platform::TArg(Text("English"))})
            .AsText();
    if (login.rfind("Glance", 0) != 0) {
        std::cerr << "cannot log in: " << login << "\n";
        return 1;
    }
    std::cout << "cores given: " << benchutil::DescribeCores(cores) << "\n";

    // One call in this process through the server against the statements it runs, through the same server.
    if (only != "hosts") {
        benchutil::TRawFirebird raw(site), master(masterFile);
        const auto session = [&] { benchutil::RunSession(raw, kSession); };
        struct TCase {
            const char* name;
            std::function<void()> member, bare;
        };
        // The statements of each call, as it runs them (the captions' lists without the places the call pads them
        // with).
        const std::vector<TCase> cases = {
            {"LoadLocale", MemberCall("LoadLocale", {Text("Bench"), Text(kSession), Text(g_admin), Text("German")}),
             [&] {
                 master.Begin();
                 master.Run("SELECT ENGLISH, IIF(CHAR_LENGTH(GERMAN) <= 8000, CAST(GERMAN AS VARCHAR(8000)), NULL), "
                            "IIF(CHAR_LENGTH(GERMAN) > 8000, GERMAN, NULL) FROM LANGUAGE WHERE ENGLISH IN (?,?,?,?)",
                            {"day", "month", "today", "week"});
                 master.Commit();
             }},
            {"LoadJSONPage",
             MemberCall("LoadJSONPage", {Text("Bench"), Text("surname"), Text(""), Text(""), Text("0"), Text("20"),
                                         Text(""), Text(kSession), Text(""), Text(""), Text("addrbook"), Text(g_admin),
                                         Text(""), Text(""), Text(""), Text(""), Text("English"), Text("")}),
             [&] {
                 raw.Begin();
                 session();
                 raw.Run("SELECT ADDRBOOK.*, (SELECT ROW$USERS.USERNAME FROM USERS ROW$USERS WHERE ROW$USERS.USERID "
                         "= ADDRBOOK.USERID) AS ROW$USERNAME FROM ADDRBOOK WHERE IDSTATUS <> ? AND USERID IN (?)  "
                         "ORDER BY SURNAME, UNIQUE_ID ROWS ? TO ?",
                         {"zzzzzz", g_admin, "1", "20"});
                 raw.Commit();
             }},
            {"DialogGet",
             MemberCall("DialogGet", {Text("Bench"), Text("PageAddressbook/EditContact.htm"), Text(""), Text(g_contact),
                                      Text(g_contact), Text(""), Text("EditContact"), Text("Edit"), Text(""), Text(""),
                                      Text("English"), Text(kSession), Text(g_admin), Text(""), Text("")}),
             [&] {
                 master.Begin();
                 raw.Begin();
                 session();
                 raw.Run("select * from \"ADDRBOOK\" where \"UNIQUE_ID\" = ?", {g_contact}, true);
                 raw.Run("SELECT * FROM USERS WHERE USERID = ?", {g_admin});
                 raw.Run("SELECT * FROM RESOURCE WHERE USERID = ?", {g_admin});
                 benchutil::RunCaptions(master,
                                        {"City", "Company", "Contact details", "Contact status", "Country", "E-mail",
                                         "First name", "Last changed", "Last name", "Manage users", "Phone"});
                 raw.Run("select * from IDSTATUS");
                 raw.Commit();
                 master.Commit();
             }},
        };
        for (const TCase& c : cases)
            benchutil::RunPairs(std::string(c.name) + " through the server / its statements through it (raw API)",
                                c.member, c.bare, 1.5, seconds);
        // What each costs per call through the server, as the means of 200 calls of each in a row (the pooled
        // attachments and their kept statements are warm by now): its time, this process's CPU, the server's CPU
        // and the rest (the wire; a call waits for the server's work as it waits for the network), and the requests
        // the server received for it.
        constexpr int kCalls = 200;
        std::printf("per call, means of %d calls (ms): time = this process's CPU + the server's CPU + the rest (the "
                    "wire), and the requests the server received\n",
                    kCalls);
        const auto costs = [&](const std::function<void()>& work, double& wall, double& cpu, double& serverCpu,
                               double& requests) {
            work();
            const long long requestsBefore = RequestsIn(server.Port());
            const double serverBefore = RunningCpuMs(server.Pid());
            const double cpuBefore = OwnCpuMs();
            const auto start = Clock::now();
            for (int i = 0; i < kCalls; ++i) work();
            wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kCalls;
            cpu = (OwnCpuMs() - cpuBefore) / kCalls;
            serverCpu = (RunningCpuMs(server.Pid()) - serverBefore) / kCalls;
            const long long requestsAfter = RequestsIn(server.Port());
            requests = requestsBefore < 0 ? -1.0 : static_cast<double>(requestsAfter - requestsBefore) / kCalls;
        };
        for (const TCase& c : cases) {
            double wall = 0, cpu = 0, serverCpu = 0, requests = 0;
            costs(c.member, wall, cpu, serverCpu, requests);
            std::printf("  %-12s the member       %.3f = %.3f + %.3f + %.3f, requests %.1f\n", c.name, wall, cpu,
                        serverCpu, wall - cpu - serverCpu, requests);
            costs(c.bare, wall, cpu, serverCpu, requests);
            std::printf("  %-12s its statements   %.3f = %.3f + %.3f + %.3f, requests %.1f\n", c.name, wall, cpu,
                        serverCpu, wall - cpu - serverCpu, requests);
        }
        std::fflush(stdout);
    }
    if (only != "call") {
        // Each host on cores of its own, as on a machine of its own.
        std::vector<std::unique_ptr<testutil::TServer>> hosts;
        for (std::size_t h = 0; h < 2; ++h) {
            benchutil::RunOn(hostOn(h));
            hosts.push_back(std::make_unique<testutil::TServer>(
                COMHOST_PROGRAM, std::vector<std::string>{"--data-root", serverRoot, "--threads", kHostThreads},
                dir / ("host" + std::to_string(h) + ".log"), benchutil::NextPort()));
            g_ports.push_back(hosts.back()->Port());
            if (g_ports.back() <= 0) {
                std::cerr << "comhost serve did not start\n";
                return 1;
            }
        }
        benchutil::RunOn(rest);
        {
            testutil::THttpConnection client(g_ports[0], 120000);
            if (testutil::LoginOver(client, "Bench", "admin", kPassword, kSession) != kSession) {
                std::cerr << "cannot log in through comhost serve\n";
                return 1;
            }
        }
        RunLoad([](int client) { return client % 2; });  // both hosts warm: libraries loaded, pools filled
        g_errors = 0;

        std::cout << "each host on "
                  << (separate ? benchutil::DescribeCores(hostOn(0)) + " and " + benchutil::DescribeCores(hostOn(1))
                               : std::string("all of them"))
                  << ", the server and the clients on " << benchutil::DescribeCores(rest) << "\n";
        // What one host's load costs the server and the host, per call: CPU, the requests the server received and
        // what the server's monitoring tables count (transactions, page fetches and writes); the three monitoring
        // reads of the second snapshot add three transactions.
        {
            const TMonitor before = Monitor(site);
            const double serverCpu = CpuMs(server.Pid()), hostCpu = CpuMs(hosts[0]->Pid());
            const long long requests = RequestsIn(server.Port());
            RunLoad([](int) { return 0; });
            const double calls = kClients * kCallsPerClient;
            const long long requestsAfter = RequestsIn(server.Port());
            const double serverAfter = CpuMs(server.Pid()), hostAfter = CpuMs(hosts[0]->Pid());
            const TMonitor after = Monitor(site);
            std::printf("per call of the mix through one host: server CPU %.2f ms, host CPU %.2f ms, requests "
                        "%.1f, transactions %.2f, page fetches %.1f, page writes %.2f\n",
                        (serverAfter - serverCpu) / calls, (hostAfter - hostCpu) / calls,
                        requests < 0 ? -1.0 : (requestsAfter - requests) / calls,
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
            benchutil::RunPairs(
                "bare load time, " + std::to_string(2 * one) + " raw clients / " + std::to_string(one) +
                    " (the server's own scaling)",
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
