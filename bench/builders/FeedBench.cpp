// The event feed of one month (LoadJSONEventsData through the call frame) for a user with two own calendars and
// one subscribed calendar of another user, against the bare statements of its two passes (the same range SELECTs
// with the contact join, every row read through) on an attachment held open; on a site of 1,000 events and one of
// 100,000 events spread over five years. Prints the two ratios member / bare; the goal is 1.5 or less.
//
// The data root is made once and kept in the temporary folder: <tmp>/tessaly-feed-bench-v1.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "pageengine/CallFrame.h"
#include "platform/DateTime.h"
#include "bench/support/KeptRoot.h"
#include "bench/support/RatioReporter.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

using benchutil::ExecStatement;

constexpr int kSizes[] = {1000, 100000};
const char* const kSites[] = {"F1K", "F100K"};
std::string g_root;

std::string SiteFile(int site) { return g_root + "Addrbooks/" + kSites[site] + "/Data.fdb"; }

void Fill(const std::string& file, int events)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    ExecStatement(database, "INSERT INTO USERS (USERID, USERNAME, SUBSCRIBED) VALUES ('FEEDU', 'feed', 'C3-')");
    ExecStatement(database, "INSERT INTO USERS (USERID, USERNAME) VALUES ('OTHER', 'other')");
    ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                   "('C1', 'FEEDU', '#00ff99', 1, 0, 0)");
    ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                   "('C2', 'FEEDU', '#3366cc', 1, 0, 0)");
    ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                   "('C3', 'OTHER', '#cc3333', 1, 1, 1)");
    ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                   "('C4', 'OTHER', '#999999', 1, 1, 0)");
    ExecStatement(database,
                  "execute block as declare i integer = 0; begin while (i < 1000) do begin insert into ADDRBOOK "
                   "(UNIQUE_ID, NAME, SURNAME) values (lpad(:i, 18, '0'), 'Name ' || :i, 'Surname ' || :i); "
                   "i = i + 1; end end");
    // Events spread evenly over five years from 2025-01-01, over the four calendars.
    benchutil::InsertSpreadEvents(database, events,
                                  "EVENTID, CALID, UNIQUE_ID, USERID, CAPTION, FSTART, FINISH, ALLDAY, MESS",
                                  "'E' || lpad(:i, 17, '0'), 'C' || (mod(:i, 4) + 1), lpad(mod(:i, 1000), 18, '0'), "
                                  "'FEEDU', 'Event ' || :i, :s, dateadd(1 hour to :s), 0, 'About ' || :i");
}

void MakeRoot()
{
    g_root = benchutil::KeptDataRoot(
        "tessaly-feed-bench-v1", {kSites[0], kSites[1]}, [](std::size_t site, const std::string& file) {
        std::cerr << "filling " << kSites[site] << " with " << kSizes[site] << " rows\n";
        Fill(file, kSizes[site]);
    });
}

// June 2027, in Unix seconds.
const platform::TDateTime kStart = platform::EncodeDate(2027, 6, 1);
const platform::TDateTime kEnd = platform::EncodeDate(2027, 7, 1);
std::string UnixText(platform::TDateTime dt) { return std::to_string(std::llround((dt - 25569) * 86400)); }

void BM_Feed(benchmark::State& state)
{
    const std::string site = kSites[state.range(0)];
    for (auto _ : state) {
        std::string text = pageengine::RunMember(
            "LoadJSONEventsData", {site, "", UnixText(kStart), UnixText(kEnd), "", "FEEDU", "English", ""});
        benchmark::DoNotOptimize(text);
    }
}

void BM_BareStatements(benchmark::State& state)
{
    db::TDatabase database;  // held open across the iterations
    database.SetFileName(SiteFile(static_cast<int>(state.range(0))));
    database.Open();
    const std::string select =
        "SELECT E.EVENTID, E.FSTART, E.FINISH, E.ALLDAY, E.CAPTION, E.MESS, R.RESCOLOR, R.USERID, R.ALLOWMODS, "
        "A.NAME, A.SURNAME, A.UNIQUE_ID AS CONTACTKEY "
        "FROM RESOURCE R JOIN EVENTS E ON E.CALID = R.CALID LEFT JOIN ADDRBOOK A ON A.UNIQUE_ID = E.UNIQUE_ID "
        "WHERE R.ACTIVE = 1 AND E.FSTART >= ? AND E.FSTART <= ? AND ";
    const std::string passes[] = {select + "R.USERID = ? ORDER BY E.FSTART, E.EVENTID",
                                  select + "R.PUBLIC = 1 AND R.USERID <> ? AND R.CALID IN (?) ORDER BY E.FSTART, "
                                           "E.EVENTID"};
    for (auto _ : state) {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        for (int pass = 0; pass < 2; ++pass) {
            db::TQuery query(database, transaction);
            query.SetSQL(passes[pass]);
            query.Param(0).SetAsDateTime(kStart);
            query.Param(1).SetAsDateTime(kEnd);
            query.Param(2).SetAsString("FEEDU");
            if (pass == 1) query.Param(3).SetAsString("C3");
            query.Open();
            for (; !query.Eof(); query.Next())
                for (std::size_t i = 0; i < query.FieldCount(); ++i)
                    benchmark::DoNotOptimize(query.Field(i).AsBlob());
        }
        transaction.Commit();
    }
}

BENCHMARK(BM_Feed)->ArgName("site")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareStatements)->ArgName("site")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);


}  // namespace

int main(int argc, char** argv)
{
    MakeRoot();
    benchutil::RunAndPrintRatios(
        argc, argv, {{"feed / bare statements", "BM_Feed", "BM_BareStatements", {"site:0", "site:1"}}});
    db::DropPooledAttachments();
    return 0;
}
