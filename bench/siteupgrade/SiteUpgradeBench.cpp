// The upgrade of a site with 100,000 contacts (TfrmUpgrade::Upgraded: set aside, check, template copy, the rows
// of every table, swap) against the bare copy of the same rows on the engine's own interface: one prepared INSERT
// per table with the select's row as its bound values, blobs copied, one transaction, on attachments of its own
// (a fresh copy of the template database, made outside the timing). Timed as interleaved
// pairs (at least three; the first argument sets the seconds, default 1); prints the median ratio upgrade / bare
// copy; goal <= 1.5.
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "bench/support/BareCopy.h"
#include "bench/support/Paired.h"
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
    fill.SetSQL("execute block as declare i integer = 0; begin while (i < " + std::to_string(kContacts) +
                ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY, CTIME, ETIME, MEMO1) "
                "values (lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, 'Surname ' || :i, 'City', "
                "current_timestamp, current_timestamp, iif(mod(:i, 10) = 0, 'A note on contact ' || :i, null)); "
                "i = i + 1; end end");
    fill.ExecSQL();
    transaction.Commit();
    site.Close();
    db::DropPooledAttachments();
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1;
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

    {
        // The upgrade swaps the site's file and finds it in use while anyone is attached: the bare copy attaches the
        // site's file of the moment and the fresh copy of the template (made before each pair, outside the timing),
        // and detaches both when done.
        const std::string target = g_root.root + "bare.fdb";
        std::unique_ptr<IAttachment, TRelease> old, fresh;
        const auto detach = [](std::unique_ptr<IAttachment, TRelease>& attachment) {
            if (!attachment) return;
            TStatus status;
            attachment->detach(&status);
            attachment.release();
        };
        benchutil::RunPairs(
            "upgrade / bare copy (" + std::to_string(kContacts) + " contacts, engine's own API)",
            [] {
                core::TfrmUpgrade upgrade(g_root.root);
                std::string result;
                upgrade.Upgraded(g_site, result);
                if (result != "Ok") {
                    std::cerr << result << "\n";
                    std::abort();
                }
            },
            [&] {
                old.reset(Attach(g_site + "/Data.fdb"));
                fresh.reset(Attach(target));
                benchutil::CopyAllTables(old.get(), fresh.get(), g_tables);
                detach(old);
                detach(fresh);
            },
            1.5, seconds, 1, 3,
            [&] { fs::copy_file(g_root.templateFile, target, fs::copy_options::overwrite_existing); });
    }
    db::DropPooledAttachments();
    fs::remove_all(folder);
    return 0;
}
