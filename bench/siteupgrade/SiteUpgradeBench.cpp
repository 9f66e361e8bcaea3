// The upgrade of a site with 100,000 contacts (TfrmUpgrade::Upgraded: set aside, check, template copy, the rows
// of every table, swap) against the bare copy of the same rows on the engine's own interface: one prepared INSERT
// per table with the select's row as its bound values, blobs copied, one transaction, on attachments held across
// the runs (a fresh copy of the template database for each run, made outside the timing).
// Prints the ratio upgrade / bare copy at the end; goal <= 1.5.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "bench/support/BareCopy.h"
#include "core/SiteUpgrade.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "platform/db/Engine.h"
#include "tools/DataRoot.h"

namespace fs = std::filesystem;
using namespace Firebird;
using benchutil::Attach;
using benchutil::TRelease;
using db::detail::TStatus;

namespace {

constexpr int kContacts = 100000;

tools::DataRootResult g_root;
std::string g_site;  // the site folder, without "/"

std::vector<benchutil::TTableCopy> g_tables;

void FillSite()
{
    db::TDatabase site;
    site.SetFileName(g_site + "/Data.fdb");
    db::TTransaction transaction(site);
    db::TQuery fill(site, transaction);
    fill.SetParamCheck(false);
    fill.SetSQL(
        "execute block as declare i integer = 0; begin while (i < " + std::to_string(kContacts) +
        ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY, CTIME, ETIME, MEMO1) "
        "values (lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, 'Surname ' || :i, 'City', "
        "current_timestamp, current_timestamp, iif(mod(:i, 10) = 0, 'A note on contact ' || :i, null)); "
        "i = i + 1; end end");
    fill.ExecSQL();
    transaction.Commit();
    site.Close();
    db::DropPooledAttachments();
}

void BM_Upgrade(benchmark::State& state)
{
    for (auto _ : state) {
        core::TfrmUpgrade upgrade(g_root.root);
        std::string result;
        upgrade.Upgraded(g_site, result);
        if (result != "Ok") state.SkipWithError(result.c_str());
    }
}
BENCHMARK(BM_Upgrade)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareCopy(benchmark::State& state)
{
    const std::string target = g_root.root + "bare.fdb";
    std::unique_ptr<IAttachment, TRelease> old(Attach(g_site + "/Data.fdb"));
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(g_root.templateFile, target, fs::copy_options::overwrite_existing);
        std::unique_ptr<IAttachment, TRelease> fresh(Attach(target));
        state.ResumeTiming();

        benchutil::CopyAllTables(old.get(), fresh.get(), g_tables);

        state.PauseTiming();
        TStatus status;
        fresh->detach(&status);
        fresh.release();
        state.ResumeTiming();
    }
    TStatus status;
    old->detach(&status);
    old.release();
}
BENCHMARK(BM_BareCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string folder = (fs::temp_directory_path() / "tessaly-siteupgrade-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    tools::DataRootOptions options;
    options.root = folder;
    options.sites = {"Bench"};
    g_root = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", g_root.registryFile.c_str(), 1);
    g_site = g_root.sites.at(0).folder;
    FillSite();
    g_tables = benchutil::ListTables(g_site + "/Data.fdb");

    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double upgrade = reporter.m_times["BM_Upgrade"];
    const double bare = reporter.m_times["BM_BareCopy"];
    if (upgrade > 0 && bare > 0)
        std::cout << "upgrade / bare copy (" << kContacts << " contacts): " << upgrade / bare << " (goal <= 1.5: "
                  << (upgrade / bare <= 1.5 ? "met" : "MISSED") << ")\n";
    db::DropPooledAttachments();
    fs::remove_all(folder);
    return 0;
}
