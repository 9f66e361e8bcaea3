// Ratios of the access layer on a data root made by tools/DataRoot, with 100,000 contacts in its site:
//   pooled call (two attachments, two transactions, commit, give back) / fresh attach: goal well under 0.1
//   (also shown with one statement in each transaction: then the engine's transactions begin and commit, which on
//   a database with forced writes costs synchronous page writes whatever the pool does)
//   "select * from ADDRBOOK" opened with one row read / "select first 1 * from ADDRBOOK": goal within 1.2
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/support/RatioReporter.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

constexpr int kContacts = 100000;

struct TRoot {
    std::string dir;
    std::string siteFile;
    std::string masterFile;
};

TRoot& Root() {
    static TRoot root;
    return root;
}

void MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-dbbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    Root().dir = pattern;
    ::setenv("TESSALY_REGISTRY", (pattern + "/registry.ini").c_str(), 1);
    tools::DataRootOptions options;
    options.root = pattern;
    options.registryFile = pattern + "/registry.ini";  // inside the root: a bench's own, never served
    const tools::DataRootResult result = tools::MakeDataRoot(options);
    Root().siteFile = result.sites.at(0).folder + "/Data.fdb";
    Root().masterFile = result.masterFile;

    db::TDatabase site;
    site.SetFileName(Root().siteFile);
    db::TTransaction transaction(site);
    db::TQuery fill(site, transaction);
    fill.SetParamCheck(false);
    fill.SetSQL(
        "execute block as declare i integer = 0; begin while (i < " + std::to_string(kContacts) +
        ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY, CTIME, ETIME) values "
        "(lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, 'Surname ' || :i, 'City', "
        "current_timestamp, current_timestamp); i = i + 1; end end");
    fill.ExecSQL();
    transaction.Commit();
}

// One call's connections as the server makes them: the site and master databases from the pool, each with a
// started transaction; Finish commits both and gives the attachments back.
struct TPooledCall {
    db::TDatabase site, master;
    db::TTransaction siteTransaction{site}, masterTransaction{master};

    TPooledCall() {
        site.SetFileName(Root().siteFile);
        master.SetFileName(Root().masterFile);
        site.Open();
        master.Open();
        siteTransaction.StartTransaction();
        masterTransaction.StartTransaction();
    }
    void Finish() {
        siteTransaction.Commit();
        masterTransaction.Commit();
        site.Close();
        master.Close();
    }
};

void PooledCall(benchmark::State& state) {
    for (auto _ : state) {
        TPooledCall call;
        call.Finish();
    }
}
BENCHMARK(PooledCall)->Unit(benchmark::kMicrosecond);

// The same call with one statement in each transaction: the engine's transactions begin and commit on disk.
void PooledCallWithStatements(benchmark::State& state) {
    for (auto _ : state) {
        TPooledCall call;
        db::TQuery siteQuery(call.site, call.siteTransaction), masterQuery(call.master, call.masterTransaction);
        siteQuery.SetSQL("select 1 from rdb$database");
        masterQuery.SetSQL("select 1 from rdb$database");
        siteQuery.Open();
        masterQuery.Open();
        call.Finish();
    }
}
BENCHMARK(PooledCallWithStatements)->Unit(benchmark::kMicrosecond);

void FreshAttach(benchmark::State& state) {
    for (auto _ : state) {
        db::DropPooledAttachments(Root().siteFile);  // detaches the one of the last round
        db::TDatabase site;
        site.SetFileName(Root().siteFile);
        site.Open();
        site.Close();
    }
    db::DropPooledAttachments(Root().siteFile);
}
BENCHMARK(FreshAttach)->Unit(benchmark::kMicrosecond);

void OpenAndReadOne(benchmark::State& state, const char* sql) {
    db::TDatabase site;
    site.SetFileName(Root().siteFile);
    db::TTransaction transaction(site);
    db::TQuery query(site, transaction);
    transaction.StartTransaction();
    for (auto _ : state) {
        query.SetSQL(sql);
        query.Open();
        benchmark::DoNotOptimize(query.FieldByName("COMPANY").AsString());
        query.Close();
    }
    transaction.Commit();
}
BENCHMARK_CAPTURE(OpenAndReadOne, SelectAll, "select * from ADDRBOOK")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenAndReadOne, SelectFirst1, "select first 1 * from ADDRBOOK")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MakeRoot();
    benchutil::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (%d contacts):\n", kContacts);
    reporter.PrintRatio("pooled call / fresh attach", "PooledCall", "FreshAttach", 0.1);
    reporter.PrintRatio("pooled call, a statement in each transaction / fresh attach", "PooledCallWithStatements",
                        "FreshAttach", 0.1);
    reporter.PrintRatio("select * + one row / select first 1", "OpenAndReadOne/SelectAll",
                        "OpenAndReadOne/SelectFirst1", 1.2);
    benchmark::Shutdown();
    db::DropPooledAttachments();
    std::error_code ec;
    std::filesystem::remove_all(Root().dir, ec);
    return 0;
}
