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

#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

constexpr const char* kUser = "BENCHU";
constexpr int kSizes[] = {100000, 1000000};
const char* const kSites[] = {"G100K", "G1M"};

std::string g_root;

std::string SiteFile(int site) { return g_root + "Addrbooks/" + kSites[site] + "/Data.fdb"; }

void Fill(const std::string& file, int contacts)
{
    db::TDatabase database;
    database.SetFileName(file);
    db::TTransaction transaction(database);
    db::TQuery fill(database, transaction);
    fill.SetParamCheck(false);
    // Surnames spread over the key order, so that the sort does work.
    fill.SetSQL("execute block as declare i integer = 0; begin while (i < " + std::to_string(contacts) +
                ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY, IDSTATUS, USERID, "
                "CTIME, EMAIL) values (lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, 'Surname ' || "
                "lpad(mod(:i * 7919, " + std::to_string(contacts) + "), 8, '0'), 'City', 'Lead', '" + kUser +
                "', current_timestamp, 'n' || :i || '@example.com'); i = i + 1; end end");
    fill.ExecSQL();
    transaction.Commit();
}

void MakeRoot()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaly-grid-bench-v1";
    g_root = dir.string() + "/";
    const std::filesystem::path ready = dir / "ready";
    if (!std::filesystem::exists(ready)) {
        std::filesystem::remove_all(dir);
        tools::DataRootOptions options;
        options.root = dir.string();
        options.sites = {kSites[0], kSites[1]};
        tools::MakeDataRoot(options);
        for (int site = 0; site < 2; ++site) {
            std::cerr << "filling " << kSites[site] << " with " << kSizes[site] << " contacts\n";
            Fill(SiteFile(site), kSizes[site]);
        }
        std::ofstream(ready) << "made\n";
    }
    ::setenv("TESSALY_REGISTRY", (g_root + "registry.ini").c_str(), 1);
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

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (mean || (run.run_type == Run::RT_Iteration && run.repetitions <= 1))
                m_times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv)
{
    MakeRoot();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* args : {"site:0/deep:0", "site:0/deep:1", "site:1/deep:0", "site:1/deep:1"}) {
        const double member = reporter.m_times[std::string("BM_GridPage/") + args];
        const double bare = reporter.m_times[std::string("BM_BareStatements/") + args];
        if (member > 0 && bare > 0)
            std::cout << "grid page / bare statements (" << args << "): " << member / bare << "\n";
    }
    db::DropPooledAttachments();
    return 0;
}
