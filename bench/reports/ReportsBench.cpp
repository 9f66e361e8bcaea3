// Ratios of the reports on a data root made by tools/DataRoot, with 100,000 opportunities (50 lead sources,
// 8 stages, 20 users) in its site, against the bare statements they run fetched to the end through the engine's own
// API on a held attachment, timed as interleaved pairs (the first argument sets the seconds of each, default 3):
//   the chart page "LeadSources" (three statements) / its three statements: goal at most 1.5
//   GetReport's series / its statement: goal at most 1.5
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "builders/Charts.h"
#include "builders/Reports.h"
#include "core/DataWeb.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

constexpr int kOppor = 100000;

struct TRoot {
    std::string dir;
    std::string siteFile;
    std::string masterFile;
};

TRoot& Root()
{
    static TRoot root;
    return root;
}

void MakeRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-reportsbench-XXXXXX").string();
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
    fill.SetSQL("execute block as declare i integer = 0; begin while (i < 20) do begin insert into USERS (USERID, "
                "USERNAME) values ('BU' || :i, 'user' || :i); i = i + 1; end end");
    fill.ExecSQL();
    fill.SetSQL("execute block as declare i integer = 0; begin while (i < " + std::to_string(kOppor) +
                ") do begin insert into OPPOR (OPPOR_ID, USERID, LEADSOURCE, STAGE, FORECAST, ACTUAL) values "
                "('BO' || :i, 'BU' || mod(:i, 20), 'Source ' || mod(:i, 50), 'Stage ' || mod(:i, 8), "
                "mod(:i, 1000) * 1.25, mod(:i, 777) * 0.5); i = i + 1; end end");
    fill.ExecSQL();
    transaction.Commit();
}

// The call's data module, connected once and held.
core::TDM& Module()
{
    static core::TDM* dm = [] {
        auto* module = new core::TDM;
        module->Connect(Root().siteFile, Root().masterFile);
        module->OpenTables();
        return module;
    }();
    return *dm;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    MakeRoot();
    {
        core::TDM& dm = Module();
        benchutil::TRawFirebird raw(Root().siteFile);
        std::printf("Ratios (%d opportunities):\n", kOppor);
        benchutil::RunPairs(
            "chart page LeadSources / its three statements (raw API)",
            [&] {
                std::string page;
                builders::GetPlotsFinal(dm, "", "LeadSources", "English", page);
                if (page.empty()) std::abort();
            },
            [&] {
                raw.Begin();
                raw.Run(builders::kLeadSourceQuery);
                raw.Run("SELECT leadsource,count(*) MyTotal,count(*) NULL1 FROM oppor GROUP BY leadsource ");
                raw.Run(builders::kLeadSourceQuery);
                raw.Commit();
            },
            1.5, seconds);
        benchutil::RunPairs(
            "GetReport / its statement (raw API)",
            [&] {
                if (builders::GetReportFinal(dm, "", "English").empty()) std::abort();
            },
            [&] {
                raw.Begin();
                raw.Run(builders::kLeadSourceQuery);
                raw.Commit();
            },
            1.5, seconds);
    }
    Module().CloseTables();
    db::DropPooledAttachments();
    std::error_code ec;
    std::filesystem::remove_all(Root().dir, ec);
    return 0;
}
