// The calendar pages through the call frame against the bare statements of the same events, read through on an
// attachment held open: GetMonth (June 2027, one user of three and the shared rows) against its range SELECT,
// GetWeek (a week of every user) against its range SELECT, GetYear (2027, one user) against the SELECT of its start
// days. On a site of 1,000 events and one of 100,000 events spread over five years; prints the ratios page / bare.
// The goal is 1.5 or less, and the same ratio on both sites.
//
// The data root is made once and kept in the temporary folder: <tmp>/tessaly-calendar-bench-v1.
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

#include "bench/support/KeptRoot.h"
#include "bench/support/RatioReporter.h"
#include "pageengine/CallFrame.h"
#include "platform/DateTime.h"
#include "platform/db/Database.h"

namespace {

using benchutil::ExecStatement;

constexpr int kSizes[] = {1000, 100000};
const char* const kSites[] = {"C1K", "C100K"};
std::string g_root;

std::string SiteFile(int site) { return g_root + "Addrbooks/" + kSites[site] + "/Data.fdb"; }

void Fill(const std::string& file, int events)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    for (const char* user : {"CALU0", "CALU1", "CALU2"})
        ExecStatement(database, std::string("INSERT INTO USERS (USERID, USERNAME) VALUES ('") + user + "', '" + user +
                                    "')");
    for (int c = 1; c <= 4; ++c)
        ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                                "('C" + std::to_string(c) + "', 'CALU0', '#00ff99', " + (c == 4 ? "0" : "1") +
                                    ", 0, 0)");
    // Events over three users and four calendars (one inactive); every tenth event is shared (USERID of five
    // blanks).
    benchutil::InsertSpreadEvents(database, events, "EVENTID, CALID, USERID, CAPTION, CONTACT, FSTART, FINISH, ALLDAY",
                                  "'E' || lpad(:i, 17, '0'), 'C' || (mod(:i, 4) + 1), iif(mod(:i, 10) = 9, '     ', "
                                  "'CALU' || mod(:i, 3)), 'Event ' || :i, 'Contact ' || :i, :s, "
                                  "dateadd(1 hour to :s), 0");
}

void MakeRoot()
{
    g_root = benchutil::KeptDataRoot(
        "tessaly-calendar-bench-v1", {kSites[0], kSites[1]}, [](std::size_t site, const std::string& file) {
            std::cerr << "filling " << kSites[site] << " with " << kSizes[site] << " events\n";
            Fill(file, kSizes[site]);
        });
}

const platform::TDateTime kMonthStart = platform::EncodeDate(2027, 6, 1);
const platform::TDateTime kMonthEnd = platform::EncodeDate(2027, 7, 1);
const platform::TDateTime kWeekStart = platform::EncodeDate(2027, 6, 13);  // a Sunday
const platform::TDateTime kYearStart = platform::EncodeDate(2027, 1, 1);
const platform::TDateTime kYearEnd = platform::EncodeDate(2028, 1, 1);

constexpr const char* kRange = "SELECT EVENTID, CALID, FSTART, FINISH, CAPTION, CONTACT FROM EVENTS "
                               "WHERE FSTART >= ? AND FSTART < ?";

void BM_GetMonth(benchmark::State& state)
{
    const std::string site = kSites[state.range(0)];
    for (auto _ : state) {
        std::string page = pageengine::RunMember("GetMonth", {site, "2027", "6", "Blue", "English", "", "CALU1"});
        benchmark::DoNotOptimize(page);
    }
}

void BM_GetWeek(benchmark::State& state)
{
    const std::string site = kSites[state.range(0)];
    for (auto _ : state) {
        std::string page = pageengine::RunMember("GetWeek", {site, "2027", "6", "16", "Blue", "English", "", ""});
        benchmark::DoNotOptimize(page);
    }
}

void BM_GetYear(benchmark::State& state)
{
    const std::string site = kSites[state.range(0)];
    for (auto _ : state) {
        std::string page = pageengine::RunMember("GetYear", {site, "2027", "Blue", "English", "", "CALU1"});
        benchmark::DoNotOptimize(page);
    }
}

// Runs sql with the range (and one user, when given) and reads every value of every row.
void Bare(benchmark::State& state, const std::string& sql, platform::TDateTime from, platform::TDateTime to,
          const char* user)
{
    db::TDatabase database;  // held open across the iterations
    database.SetFileName(SiteFile(static_cast<int>(state.range(0))));
    database.Open();
    for (auto _ : state) {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL(sql);
        query.Param(0).SetAsDateTime(from);
        query.Param(1).SetAsDateTime(to);
        if (user) query.Param(2).SetAsString(user);
        query.Open();
        for (; !query.Eof(); query.Next())
            for (std::size_t i = 0; i < query.FieldCount(); ++i) benchmark::DoNotOptimize(query.Field(i).AsString());
        transaction.Commit();
    }
}

void BM_BareMonth(benchmark::State& state)
{
    Bare(state, std::string(kRange) + " AND ((USERID = ?) or (USERID = '     ')) ORDER BY FSTART DESC, EVENTID DESC",
         kMonthStart, kMonthEnd, "CALU1");
}

void BM_BareWeek(benchmark::State& state)
{
    Bare(state, std::string(kRange) + " ORDER BY FSTART DESC, EVENTID DESC", kWeekStart, kWeekStart + 7, nullptr);
}

void BM_BareYearDays(benchmark::State& state)
{
    Bare(state,
         "SELECT CAST(FSTART AS DATE) FROM EVENTS WHERE FSTART >= ? AND FSTART < ? AND ((USERID = ?) or "
         "(USERID = '     ')) GROUP BY 1",
         kYearStart, kYearEnd, "CALU1");
}

BENCHMARK(BM_GetMonth)->ArgName("site")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareMonth)->ArgName("site")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetWeek)->ArgName("site")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareWeek)->ArgName("site")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetYear)->ArgName("site")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareYearDays)->ArgName("site")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    MakeRoot();
    benchutil::RunAndPrintRatios(argc, argv,
                                 {{"month page / bare range", "BM_GetMonth", "BM_BareMonth", {"site:0", "site:1"}},
                                  {"week page / bare range", "BM_GetWeek", "BM_BareWeek", {"site:0", "site:1"}},
                                  {"year page / bare start days", "BM_GetYear", "BM_BareYearDays",
                                   {"site:0", "site:1"}}});
    db::DropPooledAttachments();
    return 0;
}
