// A page of 20 contacts of the address-book grid (LoadJSONPage through the call frame: the data module, the count,
// the page, the JSON text) against the bare statements that page needs (the same count and paged select, every row
// fetched, through the engine's own API on an attachment held open), on a site of 100,000 and one of 1,000,000
// contacts, for the first page and a page in the middle of the result. Timed as interleaved pairs; prints the four
// median ratios member / bare (the goal is 1.5 or less). The first argument sets the seconds each pair runs
// (default 2).
//
// The data root is made once (filling the large site takes minutes) and kept in the temporary folder between runs:
// <tmp>/tessaly-grid-bench-v1. Remove it to start again.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "pageengine/CallFrame.h"
#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "platform/db/Database.h"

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
    ExecStatement(database,
                  "execute block as declare i integer = 0; begin while (i < " + std::to_string(contacts) +
                      ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY, IDSTATUS, "
                      "USERID, CTIME, EMAIL) values (lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, "
                      "'Surname ' || lpad(mod(:i * 7919, " +
                      std::to_string(contacts) +
                      "), 8, '0'), 'City', "
                      "'Lead', '" +
                      kUser + "', current_timestamp, 'n' || :i || '@example.com'); i = i + 1; end end");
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

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2;
    MakeRoot();
    for (int index = 0; index < 2; ++index) {
        benchutil::TRawFirebird raw(SiteFile(index));
        for (const bool deep : {false, true}) {
            const std::string site = kSites[index];
            const int start = deep ? kSizes[index] / 2 : 0;
            // The page asked again, as a user pages back and forth: the member answers its count from what it
            // kept and reads the page from where it began last time (grid_paging_bench times the statements it
            // runs then). The bare side is the plain page statement, without a count, walking to its start.
            benchutil::RunPairs(
                "LoadJSONPage asked again / its plain page statement (raw API) (" + std::to_string(kSizes[index]) +
                    (deep ? " contacts, middle page)" : " contacts, first page)"),
                [&] {
                    if (pageengine::RunMember("LoadJSONPage",
                                              {site, "surname", "*", "", std::to_string(start), "20", "", "", "", "",
                                               "addrbook", kUser, "", "", "", "", "English", ""})
                            .empty())
                        std::abort();
                },
                [&] {
                    raw.Begin();
                    raw.Run("SELECT * FROM ADDRBOOK WHERE IDSTATUS <> ? AND USERID IN (?)  ORDER BY SURNAME, "
                            "UNIQUE_ID ROWS ? TO ?",
                            {"zzzzzz", kUser, std::to_string(start + 1), std::to_string(start + 20)});
                    raw.Commit();
                },
                1.5, seconds);
        }
    }
    db::DropPooledAttachments();
    return 0;
}
