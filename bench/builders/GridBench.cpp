// A page of 20 contacts of the address-book grid (LoadJSONPage through the call frame: the data module, the count,
// the page, the JSON text) against the bare statements that page needs (the same count and paged select, every row
// read, on an attachment held open), on a site of 100,000 and one of 1,000,000 contacts, for the first page and a
// page in the middle of the result. Prints the four ratios member / bare; the goal is 1.5 or less.
//
// The data root is made once (filling the large site takes minutes) and kept in the temporary folder between runs:
// <tmp>/tessaly-grid-bench-v1. Remove it to start again.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "pageengine/CallFrame.h"
#include "bench/support/KeptRoot.h"
#include "bench/support/RatioReporter.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

using benchutil::ExecStatement;

constexpr const char* kUser = "BENCHU";
constexpr int kSizes[] = {100000, 1000000};
const char* const kSites[] = {"G100K", "G1M"};

std::string g_root;

std::string SiteFile(int site) { return g_root + "Addrbooks/" + kSites[site] + "/Data.fdb"; }

// The secondary indexes of ADDRBOOK (those behind no constraint).
std::vector<std::string> SecondaryIndexes(db::TDatabase& database, db::TTransaction& transaction)
{
    db::TQuery indexes(database, transaction);
    indexes.SetSQL("select trim(i.RDB$INDEX_NAME) from RDB$INDICES i where i.RDB$RELATION_NAME = 'ADDRBOOK' and "
                   "not exists (select 1 from RDB$RELATION_CONSTRAINTS c where c.RDB$INDEX_NAME = i.RDB$INDEX_NAME)");
    indexes.Open();
    std::vector<std::string> names;
    for (; !indexes.Eof(); indexes.Next()) names.push_back(indexes.Field(0).AsString());
    return names;
}

// Fills the site with its contacts; the secondary indexes are built once afterwards rather than row by row.
void Fill(const std::string& file, int contacts)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    std::vector<std::string> indexes;
    {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        indexes = SecondaryIndexes(database, transaction);
        transaction.Commit();
    }
    for (const std::string& index : indexes) ExecStatement(database, "alter index " + index + " inactive");
    // Surnames spread over the key order, so that the sort does work.
    ExecStatement(database, "execute block as declare i integer = 0; begin while (i < " + std::to_string(contacts) +
                       ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY, IDSTATUS, "
                       "USERID, CTIME, EMAIL) values (lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, "
                       "'Surname ' || lpad(mod(:i * 7919, " + std::to_string(contacts) + "), 8, '0'), 'City', "
                       "'Lead', '" + kUser + "', current_timestamp, 'n' || :i || '@example.com'); i = i + 1; end end");
    for (const std::string& index : indexes) ExecStatement(database, "alter index " + index + " active");
}

void MakeRoot()
{
    g_root = benchutil::KeptDataRoot(
        "tessaly-grid-bench-v1", {kSites[0], kSites[1]}, [](std::size_t site, const std::string& file) {
        std::cerr << "filling " << kSites[site] << " with " << kSizes[site] << " rows\n";
        Fill(file, kSizes[site]);
    });
}

int StartOf(const benchmark::State& state) { return state.range(1) ? kSizes[state.range(0)] / 2 : 0; }

void BM_GridPage(benchmark::State& state)
{
    const std::string site = kSites[state.range(0)];
    const std::string start = std::to_string(StartOf(state));
    for (auto _ : state) {
        std::string text = pageengine::RunMember(
            "LoadJSONPage", {site, "surname", "*", "", start, "20", "", "", "", "", "addrbook", kUser, "", "", "", "",
                             "English", ""});
        benchmark::DoNotOptimize(text);
    }
}

void BM_BareStatements(benchmark::State& state)
{
    db::TDatabase database;  // held open across the iterations
    database.SetFileName(SiteFile(static_cast<int>(state.range(0))));
    database.Open();
    const long long start = StartOf(state);
    for (auto _ : state) {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery count(database, transaction);
        count.SetSQL("SELECT COUNT(*) FROM ADDRBOOK WHERE IDSTATUS <> ? AND USERID IN (?) ");
        count.Param(0).SetAsString("zzzzzz");
        count.Param(1).SetAsString(kUser);
        count.Open();
        benchmark::DoNotOptimize(count.Field(0).AsInt64());
        db::TQuery page(database, transaction);
        page.SetSQL("SELECT * FROM ADDRBOOK WHERE IDSTATUS <> ? AND USERID IN (?)  ORDER BY SURNAME, UNIQUE_ID "
                    "ROWS ? TO ?");
        page.Param(0).SetAsString("zzzzzz");
        page.Param(1).SetAsString(kUser);
        page.Param(2).SetAsInt64(start + 1);
        page.Param(3).SetAsInt64(start + 20);
        page.Open();
        for (; !page.Eof(); page.Next())
            for (std::size_t i = 0; i < page.FieldCount(); ++i)
                if (page.Field(i).DataType() != db::TFieldType::BinaryBlob &&
                    page.Field(i).DataType() != db::TFieldType::TextBlob)
                    benchmark::DoNotOptimize(page.Field(i).AsString());
        transaction.Commit();
    }
}

void Args(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"site", "deep"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
    bench->Unit(benchmark::kMillisecond)->MinTime(2.0);
}
BENCHMARK(BM_GridPage)->Apply(Args);
BENCHMARK(BM_BareStatements)->Apply(Args);


}  // namespace

int main(int argc, char** argv)
{
    MakeRoot();
    benchutil::RunAndPrintRatios(argc, argv, {{"grid page / bare statements", "BM_GridPage", "BM_BareStatements",
                                                {"site:0/deep:0", "site:0/deep:1", "site:1/deep:0", "site:1/deep:1"}}});
    db::DropPooledAttachments();
    return 0;
}
