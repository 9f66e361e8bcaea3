// Ratios of the reports through the call frame on a data root made by tools/DataRoot, with 100,000 opportunities
// (50 lead sources, 8 stages, 20 users) in its site, against the bare statements they run fetched to the end through
// the engine's own API on attachments held open (the site's and the master's), timed as interleaved pairs (the
// first argument sets the seconds of each, default 3):
//   GetPlots, the chart page "LeadSources" / its statements (the titles' and the columns' translations, the three
//   GROUP BY statements of its charts): goal at most 1.5
//   GetReport, the lead-source series / its statements (its GROUP BY, the columns' translations): goal at most 1.5
// Each bare side is checked to run as many statements as the member opens cursors.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/PageStatements.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "bench/support/StatementCheck.h"
#include "builders/Reports.h"
#include "pageengine/CallFrame.h"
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

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    MakeRoot();
    {
        benchutil::TRawFirebird site(Root().siteFile), master(Root().masterFile);
        const std::vector<std::string> columns = {"Actual", "Details", "Forecast", "Lead Source", "Total"};
        std::printf("Ratios (%d opportunities):\n", kOppor);
        const auto chart = [] {
            if (pageengine::RunMember("GetPlots", {"Default", "", "LeadSources", "English"}).empty()) std::abort();
        };
        benchutil::CheckStatements("the chart page LeadSources", chart, 5);
        benchutil::RunPairs(
            "chart page LeadSources / its statements (raw API)", chart,
            [&] {
                master.Begin();
                site.Begin();
                benchutil::RunCaptions(master, {"All Opportunities by Lead Source", "Lead Count by lead source",
                                                "Lead Value by lead source", "LeadSources"});
                site.Run(builders::kLeadSourceQuery);
                benchutil::RunCaptions(master, columns);
                site.Run("SELECT LEADSOURCE,COUNT(*) MYTOTAL,COUNT(*) NULL1 FROM OPPOR GROUP BY LEADSOURCE ");
                site.Run(builders::kLeadSourceQuery);
                site.Commit();
                master.Commit();
            },
            1.5, seconds);
        const auto report = [] {
            if (pageengine::RunMember("GetReport", {"Default", "", "", "English"}).empty()) std::abort();
        };
        benchutil::CheckStatements("GetReport", report, 2);
        benchutil::RunPairs(
            "GetReport / its statements (raw API)", report,
            [&] {
                master.Begin();
                site.Begin();
                site.Run(builders::kLeadSourceQuery);
                benchutil::RunCaptions(master, columns);
                site.Commit();
                master.Commit();
            },
            1.5, seconds);
    }
    db::DropPooledAttachments();
    std::error_code ec;
    std::filesystem::remove_all(Root().dir, ec);
    return 0;
}
