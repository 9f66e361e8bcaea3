// The web mail's message lists against the bare work they rest on:
//   POP3: a page of 20 (LoadEmailJSONPage through the call frame) in a folder of 100,000 rows, first and deep,
//         against the same count and paged select on an attachment held open (goal: 1.5 or less);
//   IMAP: a page of the last 50 through sallowby (running in this process, its worker "old", the rows known)
//         against a bare FETCH of the same 50 envelopes on a logged-in connection with the mailbox selected, on the
//         sandbox's dovecot; and one line-protocol round trip. Goal: page <= 2 x bare + one round trip. The
//         collector refreshes the folder tree after every connect, which the page pays for.
// The machine may be shared and loaded, so each iteration times the page and then its bare work, one right after the
// other, and the ratios are taken of the medians of those pairs: of wall time, and of the process's CPU time.
// The POP3 data root is made once and kept: <tmp>/tessaly-webmail-bench-v1. Remove it to start again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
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

using benchutil::Timed;
using benchutil::TPairs;

std::map<std::string, TPairs> g_pairs;  // by benchmark

void ShowPairs(benchmark::State& state, const TPairs& pairs)
{
    for (const auto& [name, samples] : pairs.samples) {
        state.counters[name + "_ms"] = pairs.Wall(name);
        state.counters[name + "_cpu_ms"] = pairs.Cpu(name);
    }
}

void BM_Pop3Pairs(benchmark::State& state)
{
    db::TDatabase database;
    database.SetFileName(SiteFile());
    database.Open();
    const std::string start = Pop3Start(state);
    const long long first = std::stoll(start);
    const std::string where = " WHERE E.FOLDERID = ? AND E.ACCOUNTID = ? AND ((USERID = ?) or (USERID = '     '))";
    auto page = [&] {
        benchmark::DoNotOptimize(pageengine::RunMember(
            "LoadEmailJSONPage", {"MailBench", "", "", "", start, "20", "1", "", "", "BU", "BP", "BU", "English"}));
    };
    auto bare = [&] {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery count(database, transaction);
        count.SetSQL("SELECT COUNT(*) FROM EMAIL E JOIN ACCOUNTS A ON A.ACCOUNTID = E.ACCOUNTID" + where);
        count.Param(0).SetAsString("1");
        count.Param(1).SetAsString("BP");
        count.Param(2).SetAsString("BU");
        count.Open();
        benchmark::DoNotOptimize(count.Field(0).AsInt64());
        db::TQuery rows(database, transaction);
        rows.SetSQL("SELECT E.UNIQ_EMAIL, E.SND, E.MFROM, E.MTO, E.FLAG, E.SIZ, E.ATH, E.RED, E.SBJ, A.USERID FROM EMAIL E "
                    "LEFT JOIN ACCOUNTS A ON A.ACCOUNTID = E.ACCOUNTID" + where + " ORDER BY E.ACCOUNTID DESC, E.FOLDERID DESC, E.RCV DESC, E.UNIQ_EMAIL DESC ROWS ? TO ?");
        rows.Param(0).SetAsString("1");
        rows.Param(1).SetAsString("BP");
        rows.Param(2).SetAsString("BU");
        rows.Param(3).SetAsInt64(first + 1);
        rows.Param(4).SetAsInt64(first + 20);
        rows.Open();
        for (; !rows.Eof(); rows.Next())
            for (std::size_t i = 0; i < rows.FieldCount(); ++i) benchmark::DoNotOptimize(rows.Field(i).AsString());
        transaction.Commit();
    };
    page();  // neither side is timed on a cold cache
    bare();
    TPairs& pairs = g_pairs[std::string("pop3/deep:") + (state.range(0) ? "1" : "0")];
    for (auto _ : state) {
        pairs.Add("page", Timed(page));
        pairs.Add("bare", Timed(bare));
    }
    ShowPairs(state, pairs);
}
BENCHMARK(BM_Pop3Pairs)->ArgName("deep")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();

void BM_ImapPairs(benchmark::State& state)
{
    auto page = [] {
        benchmark::DoNotOptimize(pageengine::RunMember(
            "LoadEmailJSONPage", {"MailBench", "", "", "", "0", "50", "INBOX", "", "", "BU", "BI", "BU", "English"}));
    };
    mail::TImapClient client;
    client.Connect({"127.0.0.1", testutil::MailSandbox().Port("imap")}, g_imapUser,
                   testutil::TMailSandbox::Password(g_imapUser));
    client.Select("INBOX");
    auto fetch = [&] { benchmark::DoNotOptimize(client.FetchEnvelopes(71, 120)); };
    testutil::TLineConnection line(g_collector->Port());
    line.ReadLine();
    auto trip = [&] {
        line.SendLine("getthreadid|||BI");
        benchmark::DoNotOptimize(line.ReadLine());
    };
    page();  // the worker is "old" and the rows are known from here on
    fetch();
    TPairs& pairs = g_pairs["imap"];
    for (auto _ : state) {
        pairs.Add("page", Timed(page));
        pairs.Add("fetch", Timed(fetch));
        pairs.Add("trip", Timed(trip));
    }
    ShowPairs(state, pairs);
}
BENCHMARK(BM_ImapPairs)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    Prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nMedians of the paired samples (wall ms / process CPU ms):\n");
    for (const char* deep : {"pop3/deep:0", "pop3/deep:1"}) {
        auto it = g_pairs.find(deep);
        if (it == g_pairs.end()) continue;
        const TPairs& p = it->second;
        std::printf("POP3 page / bare count and page (%s): wall %.3f (%.3f / %.3f), CPU %.3f (%.3f / %.3f); goal <= 1.5: "
                    "%s\n",
                    deep + 5, p.Wall("page") / p.Wall("bare"), p.Wall("page"), p.Wall("bare"),
                    p.Cpu("page") / p.Cpu("bare"), p.Cpu("page"), p.Cpu("bare"),
                    p.Wall("page") <= 1.5 * p.Wall("bare") ? "met" : "MISSED");
    }
    if (auto it = g_pairs.find("imap"); it != g_pairs.end()) {
        const TPairs& p = it->second;
        const double budget = 2 * p.Wall("fetch") + p.Wall("trip");
        std::printf("IMAP page %.3f ms, bare FETCH of 50 envelopes %.3f ms, one line round trip %.3f ms: page / bare "
                    "%.3f; page / (2 x bare + round trip) %.3f (goal <= 1: %s); CPU page / bare %.3f (%.3f / %.3f)\n",
                    p.Wall("page"), p.Wall("fetch"), p.Wall("trip"), p.Wall("page") / p.Wall("fetch"),
                    p.Wall("page") / budget, p.Wall("page") <= budget ? "met" : "MISSED",
                    p.Cpu("page") / p.Cpu("fetch"), p.Cpu("page"), p.Cpu("fetch"));
    }
    g_collector.reset();
    g_loop.reset();
    db::DropPooledAttachments();
    return 0;
}
