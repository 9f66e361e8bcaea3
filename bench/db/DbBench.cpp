// Ratios of the access layer on a data root made by tools/DataRoot, with 100,000 contacts in its site:
//   pooled call (two attachments, two transactions, commit, give back) / fresh attach: goal well under 0.1
//   (also shown with one statement in each transaction: then the engine's transactions begin and commit, which on
//   a database with forced writes costs synchronous page writes whatever the pool does)
//   "select * from ADDRBOOK" opened with one row read / "select first 1 * from ADDRBOOK": goal within 1.2
// each timed as interleaved pairs, the bare side through the engine's own API (the first argument sets the seconds
// of each, default 2).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

constexpr int kContacts = 100000;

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
    fill.SetSQL("execute block as declare i integer = 0; begin while (i < " + std::to_string(kContacts) +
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

    TPooledCall()
    {
        site.SetFileName(Root().siteFile);
        master.SetFileName(Root().masterFile);
        site.Open();
        master.Open();
        siteTransaction.StartTransaction();
        masterTransaction.StartTransaction();
    }
    void Finish()
    {
        siteTransaction.Commit();
        masterTransaction.Commit();
        site.Close();
        master.Close();
    }
};

// The same call with one statement in each transaction: the engine's transactions begin and commit on disk.
void PooledCallWithStatements()
{
    {
        TPooledCall call;
        db::TQuery siteQuery(call.site, call.siteTransaction), masterQuery(call.master, call.masterTransaction);
        siteQuery.SetSQL("select 1 from rdb$database");
        masterQuery.SetSQL("select 1 from rdb$database");
        siteQuery.Open();
        masterQuery.Open();
        call.Finish();
    }
}
}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2;
    MakeRoot();
    std::printf("Ratios (%d contacts):\n", kContacts);
    const auto freshAttach = [] { benchutil::TRawFirebird fresh(Root().siteFile); };
    benchutil::RunPairs(
        "pooled call / fresh attach (raw API)", [] { TPooledCall().Finish(); }, freshAttach, 0.1, seconds);
    benchutil::RunPairs("pooled call, a statement in each transaction / fresh attach (raw API)",
                        PooledCallWithStatements, freshAttach, 0.1, seconds);
    {
        db::TDatabase site;
        site.SetFileName(Root().siteFile);
        db::TTransaction transaction(site);
        db::TQuery query(site, transaction);
        transaction.StartTransaction();
        benchutil::TRawFirebird raw(Root().siteFile);
        raw.Begin();
        benchutil::RunPairs(
            "select * + one row / select first 1 (raw API)",
            [&] {
                query.SetSQL("select * from ADDRBOOK");
                query.Open();
                if (query.FieldByName("COMPANY").AsString().empty()) std::abort();
                query.Close();
            },
            [&] { raw.Run("select first 1 * from ADDRBOOK"); }, 1.2, seconds);
        raw.Commit();
        transaction.Commit();
    }
    db::DropPooledAttachments();
    std::error_code ec;
    std::filesystem::remove_all(Root().dir, ec);
    return 0;
}
