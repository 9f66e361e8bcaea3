// The cost of the call frame of a site member (the data module built for the site and language, its standing
// queries opened, everything committed, closed and freed) against the bare statements that frame runs, on the
// same pooled attachments. The frame runs around an empty builder, so the difference is the frame alone.
// Prints the ratio frame / statements at the end.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "bench/support/RatioReporter.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

tools::DataRootResult g_root;

void BM_MemberCall(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = pageengine::RunMember("GetMonth", {"Bench", "2024", "5", "", "en", "s", ""});
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_MemberCall)->Unit(benchmark::kMicrosecond);

void BM_BareStatements(benchmark::State& state)
{
    const std::string siteFile = g_root.root + "Addrbooks/Bench/Data.fdb";
    for (auto _ : state) {
        db::TDatabase site;
        db::TDatabase master;
        site.SetFileName(siteFile);
        master.SetFileName(g_root.masterFile);
        site.Open();
        master.Open();
        db::TTransaction siteTransaction(site);
        db::TTransaction masterTransaction(master);
        siteTransaction.StartTransaction();
        masterTransaction.StartTransaction();

        db::TQuery locale(master, masterTransaction);
        locale.SetSQL("SELECT * FROM LOCALE WHERE LINKEDTO = ?");
        locale.Param(0).SetAsString("EN");
        locale.Open();
        db::TQuery customer(site, siteTransaction);
        customer.SetSQL("select * from ADDRBOOK");
        customer.Open();
        db::TQuery language(master, masterTransaction);
        language.SetSQL("select * from LANGUAGE WHERE ENGLISH = :ENGLISH");
        language.Open();
        db::TQuery users(site, siteTransaction);
        users.SetSQL("select * from USERS");
        users.Open();
        db::TQuery globals(site, siteTransaction);
        globals.SetSQL("select * from GLOBALS");
        globals.Open();

        siteTransaction.Commit();
        masterTransaction.Commit();
        site.Close();
        master.Close();
    }
}
BENCHMARK(BM_BareStatements)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaly-pageengine-bench";
    std::filesystem::remove_all(dir);
    tools::DataRootOptions options;
    options.root = dir.string();
    options.sites = {"Bench"};
    options.demo = true;
    g_root = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", g_root.registryFile.c_str(), 1);
    pageengine::RegisterBuilder("GetMonth", [](pageengine::TCall&) { return std::string(); });

    benchmark::Initialize(&argc, argv);
    benchutil::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double frame = reporter.Time("BM_MemberCall");
    const double bare = reporter.Time("BM_BareStatements");
    if (frame > 0 && bare > 0)
        std::cout << "member call / bare statements: " << frame / bare << " (the frame adds "
                  << (frame - bare) / bare * 100 << "% to its statements)\n";
    db::DropPooledAttachments();
    std::filesystem::remove_all(dir);
    return 0;
}
