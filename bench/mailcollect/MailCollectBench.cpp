// The POP3 run of brannock against the bare protocol, on the test mail servers' dovecot (tools/mail-sandbox):
//   Collect:  one run storing 2,000 messages of about 3 KB into an empty site (files, rows, commits)
//   BareRetr: the same 2,000 messages fetched by a RETR loop through the mail layer on one connection
// The machine may be shared and loaded, so each iteration times a run and then a bare loop, one right after the
// other; the ratio printed at the end is messages per second of the run over those of the bare loop, of the medians
// of those pairs (goal >= 0.25), with the process's CPU time of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/Paired.h"
#include "mailcollect/Collector.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "platform/mail/Pop3.h"
#include "tests/support/MailSandbox.h"
#include "tools/DataRoot.h"

namespace {

constexpr int kMessages = 2000;

struct TSetup {
    std::string dir, root, siteFile, user, accountId = "BENCHACCOUNT";
    int port = 0;
};

TSetup& Setup()
{
    static TSetup setup;
    return setup;
}

void Prepare()
{
    TSetup& s = Setup();
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-mailbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    s.dir = pattern;
    ::setenv("TESSALY_REGISTRY", (pattern + "/registry.ini").c_str(), 1);
    tools::DataRootOptions options;
    options.root = pattern + "/root";
    options.sites = {"Bench"};
    options.registryFile = pattern + "/registry.ini";
    tools::DataRootResult result = tools::MakeDataRoot(options);
    s.root = result.root;
    s.siteFile = result.sites.at(0).folder + "/Data.fdb";

    testutil::TMailSandbox& box = testutil::MailSandbox();
    s.user = box.NewUser();
    s.port = box.Port("pop3");
    std::string body;
    while (body.size() < 2900) body += "The quick brown fox jumps over the lazy dog, line after line of it.\r\n";
    for (int i = 0; i < kMessages; ++i)
        box.Deliver(s.user, "From: Sender <sender@example.com>\r\nTo: rcpt@example.com\r\nSubject: Message " +
                                std::to_string(i) + "\r\nDate: Tue, 01 Jul 2025 10:20:30 +0000\r\nMessage-ID: <" +
                                std::to_string(i) + "@example.com>\r\n\r\n" + body);

    db::TDatabase site;
    site.SetFileName(s.siteFile);
    db::TTransaction transaction(site);
    db::TQuery insert(site, transaction);
    insert.SetSQL(
        "INSERT INTO ACCOUNTS (ACCOUNTID, NAME, MAILTYPE, ACTIVE, POPSERVER, POPPORT, USERNAME, PASSWORD) "
        "VALUES (?, 'Bench', 'POP3', 1, '127.0.0.1', ?, ?, ?)");
    insert.Param(0).SetAsString(s.accountId);
    insert.Param(1).SetAsInteger(s.port);
    insert.Param(2).SetAsString(s.user);
    insert.Param(3).SetAsString(testutil::TMailSandbox::Password(s.user));
    insert.ExecSQL();
    transaction.Commit();
}

void EmptySite()
{
    TSetup& s = Setup();
    db::TDatabase site;
    site.SetFileName(s.siteFile);
    db::TTransaction transaction(site);
    db::TQuery del(site, transaction);
    del.SetSQL("DELETE FROM EMAIL");
    del.ExecSQL();
    transaction.Commit();
    std::error_code ec;
    std::filesystem::remove_all(s.root + "Addrbooks/Bench/Email", ec);
}

void Collect()
{
    mailcollect::TCollector collector(Setup().root, {});
    collector.CheckMailExecute();
}

void BareRetr()
{
    mail::TPop3Client pop;
    pop.Connect({"127.0.0.1", Setup().port}, Setup().user, testutil::TMailSandbox::Password(Setup().user));
    size_t bytes = 0;
    for (const mail::TPop3MessageInfo& info : pop.List()) bytes += pop.Retrieve(info.number).size();
    pop.Quit();
    benchmark::DoNotOptimize(bytes);
}

benchutil::TPairs g_pairs;

void CollectAndBare(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        EmptySite();
        state.ResumeTiming();
        g_pairs.Add("collect", benchutil::Timed(Collect));
        g_pairs.Add("bare", benchutil::Timed(BareRetr));
    }
    for (const char* name : {"collect", "bare"}) {
        state.counters[std::string(name) + "_ms"] = g_pairs.Wall(name);
        state.counters[std::string(name) + "_cpu_ms"] = g_pairs.Cpu(name);
    }
}
BENCHMARK(CollectAndBare)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void PrintRatio()
{
    const double collect = g_pairs.Wall("collect"), bare = g_pairs.Wall("bare");
    if (collect <= 0 || bare <= 0) return;
    const double ratio = bare / collect;  // rate of the run / rate of the bare loop
    std::printf("\nrun %.0f ms (CPU %.0f ms), bare RETR loop %.0f ms (CPU %.0f ms), medians of %zu pairs\n", collect,
                g_pairs.Cpu("collect"), bare, g_pairs.Cpu("bare"), g_pairs.Count("collect"));
    std::printf("%-55s %8.3f  (goal >= 0.25: %s)\n", "POP3 run msgs/s / bare RETR loop msgs/s", ratio,
                ratio >= 0.25 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Prepare();
    benchmark::RunSpecifiedBenchmarks();
    PrintRatio();
    benchmark::Shutdown();
    db::DropPooledAttachments();
    std::error_code ec;
    std::filesystem::remove_all(Setup().dir, ec);
    return 0;
}
