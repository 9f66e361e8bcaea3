// The web mail's message lists against the bare work they rest on:
//   POP3: a page of 20 (LoadEmailJSONPage through the call frame) in a folder of 100,000 rows, first and deep,
//         against the same count and paged select on an attachment held open (goal: 1.5 or less);
//   IMAP: a page of the last 50 through sallowby (running in this process, its worker "old", the rows known)
//         against a bare FETCH of the same 50 envelopes on a logged-in connection with the mailbox selected, on the
//         sandbox's dovecot; and one line-protocol round trip. Goal: page <= 2 x bare + one round trip. The
//         collector refreshes the folder tree after every connect, which the page pays for.
// The POP3 data root is made once and kept: <tmp>/tessaly-webmail-bench-v1. Remove it to start again.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

#include "bench/support/KeptRoot.h"
#include "bench/support/RatioReporter.h"
#include "mailcollect/ServerControl.h"
#include "pageengine/CallFrame.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "platform/mail/Imap.h"
#include "tests/support/LineConnection.h"
#include "tests/support/MailSandbox.h"
#include "tests/support/MainLoop.h"

namespace {

using benchutil::ExecStatement;

constexpr int kRows = 100000;
std::string g_root, g_imapUser;
std::unique_ptr<testutil::TMainLoop> g_loop;
std::unique_ptr<mailcollect::TServerControl> g_collector;

std::string SiteFile() { return g_root + "Addrbooks/MailBench/Data.fdb"; }

void Prepare()
{
    g_root = benchutil::KeptDataRoot("tessaly-webmail-bench-v1", {"MailBench"}, [](std::size_t, const std::string& file) {
        std::cerr << "filling MailBench with " << kRows << " messages\n";
        db::TDatabase database;
        database.SetFileName(file);
        database.Open();
        ExecStatement(database, "insert into USERS (USERID, USERNAME) values ('BU', 'benchuser')");
        ExecStatement(database, "insert into ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID) values ('BP', "
                                "'bench@example.com', 'POP3', 'BU')");
        ExecStatement(database, "execute block as declare i integer = 0; begin while (i < " + std::to_string(kRows) +
                                    ") do begin insert into EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, SBJ, MFROM, MTO, "
                                    "RCV, SND, SIZ, ATH, RED) values (lpad(:i, 18, '0'), 'BP', '1', 'Subject ' || :i, "
                                    "'\"Ann\" <ann@example.com>', 'bob@example.com', dateadd(mod(:i * 7919, 100000) "
                                    "minute to timestamp '2020-01-01 00:00:00'), timestamp '2020-01-01 00:00:00', 3, "
                                    "0, 0); i = i + 1; end end");
    });
    // The IMAP account on the sandbox, and the collector in this process.
    testutil::TMailSandbox& box = testutil::MailSandbox();
    g_imapUser = box.NewUser();
    for (int i = 1; i <= 120; ++i)
        box.Deliver(g_imapUser, "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Message " +
                                    std::to_string(i) + "\r\nDate: Tue, 01 Jul 2025 10:20:30 +0000\r\n\r\nbody\r\n");
    db::TDatabase database;
    database.SetFileName(SiteFile());
    database.Open();
    ExecStatement(database, "delete from ACCOUNTS where ACCOUNTID = 'BI'");
    ExecStatement(database, "delete from EMAIL where ACCOUNTID = 'BI'");
    ExecStatement(database, "insert into ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID, POPSERVER, POPPORT, USERNAME, "
                            "PASSWORD, SECUREIN, POPUSETLS) values ('BI', 'imap@example.com', 'IMAP', 'BU', "
                            "'127.0.0.1', " + std::to_string(box.Port("imap")) + ", '" + g_imapUser + "', '" +
                                testutil::TMailSandbox::Password(g_imapUser) + "', 0, 0)");
    g_loop = std::make_unique<testutil::TMainLoop>();
    mailcollect::TServerControlEvents events;
    events.MainThread = [](std::function<void()> fn) { g_loop->Post(std::move(fn)); };
    g_collector = std::make_unique<mailcollect::TServerControl>(g_root, events);
    g_collector->Start("127.0.0.1", 0);
    platform::RegWriteString(platform::kControlKey, "MailServicePort", std::to_string(g_collector->Port()));
}

std::string Pop3Start(const benchmark::State& state) { return state.range(0) ? std::to_string(kRows - 20) : "0"; }

void BM_Pop3Page(benchmark::State& state)
{
    const std::string start = Pop3Start(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(pageengine::RunMember(
            "LoadEmailJSONPage", {"MailBench", "", "", "", start, "20", "1", "", "", "BU", "BP", "BU", "English"}));
}

void BM_Pop3Bare(benchmark::State& state)
{
    db::TDatabase database;
    database.SetFileName(SiteFile());
    database.Open();
    const long long start = std::stoll(Pop3Start(state));
    const std::string from =
        " FROM EMAIL E JOIN ACCOUNTS A ON A.ACCOUNTID = E.ACCOUNTID WHERE E.FOLDERID = ? AND E.ACCOUNTID = ? AND "
        "((USERID = ?) or (USERID = '     '))";
    for (auto _ : state) {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery count(database, transaction);
        count.SetSQL("SELECT COUNT(*)" + from);
        count.Param(0).SetAsString("1");
        count.Param(1).SetAsString("BP");
        count.Param(2).SetAsString("BU");
        count.Open();
        benchmark::DoNotOptimize(count.Field(0).AsInt64());
        db::TQuery page(database, transaction);
        page.SetSQL("SELECT E.UNIQ_EMAIL, E.SND, E.MFROM, E.MTO, E.FLAG, E.SIZ, E.ATH, E.RED, E.SBJ, A.USERID" + from +
                    " ORDER BY E.ACCOUNTID DESC, E.FOLDERID DESC, E.RCV DESC, E.UNIQ_EMAIL DESC ROWS ? TO ?");
        page.Param(0).SetAsString("1");
        page.Param(1).SetAsString("BP");
        page.Param(2).SetAsString("BU");
        page.Param(3).SetAsInt64(start + 1);
        page.Param(4).SetAsInt64(start + 20);
        page.Open();
        for (; !page.Eof(); page.Next())
            for (std::size_t i = 0; i < page.FieldCount(); ++i) benchmark::DoNotOptimize(page.Field(i).AsString());
        transaction.Commit();
    }
}
BENCHMARK(BM_Pop3Page)->ArgName("deep")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Pop3Bare)->ArgName("deep")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ImapPage(benchmark::State& state)
{
    auto page = [] {
        return pageengine::RunMember("LoadEmailJSONPage",
                                     {"MailBench", "", "", "", "0", "50", "INBOX", "", "", "BU", "BI", "BU", "English"});
    };
    page();  // the worker is "old" and the rows are known from here on
    for (auto _ : state) benchmark::DoNotOptimize(page());
}
BENCHMARK(BM_ImapPage)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ImapBareFetch(benchmark::State& state)
{
    mail::TImapClient client;
    client.Connect({"127.0.0.1", testutil::MailSandbox().Port("imap")}, g_imapUser,
                   testutil::TMailSandbox::Password(g_imapUser));
    client.Select("INBOX");
    for (auto _ : state) benchmark::DoNotOptimize(client.FetchEnvelopes(71, 120));
}
BENCHMARK(BM_ImapBareFetch)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LineRoundTrip(benchmark::State& state)
{
    testutil::TLineConnection line(g_collector->Port());
    line.ReadLine();
    for (auto _ : state) {
        line.SendLine("getthreadid|||BI");
        benchmark::DoNotOptimize(line.ReadLine());
    }
}
BENCHMARK(BM_LineRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    Prepare();
    benchmark::Initialize(&argc, argv);
    benchutil::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* deep : {"deep:0", "deep:1"}) {
        const double page = reporter.Time(std::string("BM_Pop3Page/") + deep);
        const double bare = reporter.Time(std::string("BM_Pop3Bare/") + deep);
        if (page > 0 && bare > 0) std::cout << "POP3 page / bare count and page (" << deep << "): " << page / bare << "\n";
    }
    const double imap = reporter.Time("BM_ImapPage"), fetch = reporter.Time("BM_ImapBareFetch"),
                 trip = reporter.Time("BM_LineRoundTrip");
    if (imap > 0 && fetch > 0)
        std::cout << "IMAP page / bare FETCH of 50 envelopes: " << imap / fetch << "; one line round trip: " << trip
                  << " ms; page / (2 x bare + round trip): " << imap / (2 * fetch + trip) << "\n";
    g_collector.reset();
    g_loop.reset();
    db::DropPooledAttachments();
    return 0;
}
