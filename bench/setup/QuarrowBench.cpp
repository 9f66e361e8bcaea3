// quarrow's upgrade of one site of 100,000 contacts with every ADDRBOOK column filled (MEMO1 and PHOTO included):
// TfrmUpgrade::UpgradeFile (fresh template copy, shutdown, the rows of every table, swap) against the bare copy of
// the same rows on the engine's own interface (one prepared INSERT per table fed by the SELECT's row, attachments of
// its own, one transaction, the template copied outside the timing). Timed as interleaved pairs (at least three; the
// first argument sets the seconds, default 1); prints the median ratio; goal <= 2.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BareCopy.h"
#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "platform/db/Database.h"
#include "setup/Quarrow.h"

namespace fs = std::filesystem;

namespace {

constexpr int kContacts = 100000;

std::string g_root;      // the data root, with "/"
std::string g_template;  // its Data/Data.fdb
std::string g_site;      // the site's Data.fdb

// A value for every column of ADDRBOOK, from the loop counter :i.
std::string FillExpression(const db::TColumnInfo& column)
{
    using db::TFieldType;
    switch (column.type) {
    case TFieldType::SmallInt: return "mod(:i, 30000)";
    case TFieldType::Integer:
    case TFieldType::BigInt: return ":i";
    case TFieldType::Float:
    case TFieldType::Double: return ":i / 7.0";
    case TFieldType::Numeric: return "mod(:i, 1000) + 0.25";
    case TFieldType::Date: return "current_date";
    case TFieldType::Time: return "current_time";
    case TFieldType::TimeStamp: return "current_timestamp";
    case TFieldType::Boolean: return "mod(:i, 2) = 0";
    case TFieldType::Char:
    case TFieldType::VarChar: return "left('" + column.name + " ' || :i, " + std::to_string(column.size) + ")";
    case TFieldType::TextBlob: return "'A note on contact ' || :i || ' that runs over a few words'";
    case TFieldType::BinaryBlob: return "cast(lpad('', 2000, 'p') as blob)";
    case TFieldType::Unknown: break;
    }
    return "null";
}

void FillSite(const std::string& file)
{
    db::TDatabase site;
    site.SetFileName(file);
    std::string columns, values;
    for (const db::TColumnInfo& column : site.Columns("ADDRBOOK")) {
        if (column.computed) continue;
        std::string value = FillExpression(column);
        if (column.name == "UNIQUE_ID") value = "lpad(:i, 18, '0')";
        columns += (columns.empty() ? "" : ", ") + column.name;
        values += (values.empty() ? "" : ", ") + value;
    }
    benchutil::ExecStatement(site, "execute block as declare i integer = 0; begin while (i < " +
                                       std::to_string(kContacts) + ") do begin insert into ADDRBOOK (" + columns +
                                       ") values (" + values + "); i = i + 1; end end");
    site.Close();
    db::DropPooledAttachments();
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1;
    // The filled root is kept in the temporary folder between runs; quarrow upgrades its site in place.
    g_root = benchutil::KeptDataRoot("tessaly-quarrow-bench", {"Bench"},
                                     [](std::size_t, const std::string& file) { FillSite(file); });
    g_template = g_root + "Data/Data.fdb";
    g_site = g_root + "Addrbooks/Bench/Data.fdb";

    {
        using benchutil::TRelease;
        quarrow::TfrmUpgrade upgrade({}, g_root);
        const std::string fresh = fs::path(g_site).parent_path() / "Datanew.fdb";
        const std::vector<benchutil::TTableCopy> tables = benchutil::ListTables(g_site);
        const std::string target = g_root + "bare.fdb";
        // The upgrade shuts the site's file down and finds it in use while anyone is attached: the bare copy attaches
        // it, and the fresh copy of the template (made before each pair, outside the timing), on its own.
        benchutil::RunPairs(
            "quarrow upgrade / bare copy (" + std::to_string(kContacts) + " contacts, engine's own API)",
            [&] { upgrade.UpgradeFile(g_site, g_template, fresh); },
            [&] {
                std::unique_ptr<Firebird::IAttachment, TRelease> old(benchutil::Attach(g_site));
                std::unique_ptr<Firebird::IAttachment, TRelease> copy(benchutil::Attach(target));
                benchutil::CopyAllTables(old.get(), copy.get(), tables);
                benchutil::TStatus status;
                copy->detach(&status);
                copy.release();
                old->detach(&status);
                old.release();
            },
            2.0, seconds, 1, 3, [&] { fs::copy_file(g_template, target, fs::copy_options::overwrite_existing); });
    }
    db::DropPooledAttachments();
    fs::remove(g_root + "bare.fdb");
    return 0;
}
