// Paging a large address grid: a third of the contacts of the kind asked for ("Leads"), all of one owner, sorted by
// surname, pages of 20 through LoadJSONPage and the call frame. Timed as interleaved pairs, each printing its median
// ratio against its goal:
//
//   1. the first page asked again (its count kept)     / its bare page statement alone, without a count   <= 3
//   2. the page after one 300,000 rows deep (or 90 %)   / the first page asked again                      <= 3
//   3. the last page                                     / the first page asked again                      <= 3
//   5. the first page right after a save         / its bare page statement alone, without a count   <= 3
//   6. the page after the deep one right after a save / the same bare page statement                 (measured)
//      (the save, outside the timing, goes through the call frame: one lead of the owner gets a new city)
//   4. each statement a page runs, on this schema        / the same on a copy of the rows with only the
//      (first page, count, the page after a kept end,      index made for it (IDSTATUS, USERID, SURNAME,
//      the last page through the reverse order)            UNIQUE_ID, each way)                            <= 1.5
//
// The bare sides run through the engine's own API on an attachment held open (bench/support/RawFirebird.h).
//
//   TESSALY_BENCH_CONTACTS=1000000 grid_paging_bench [seconds per pair [first|deep|last|saved|statements]]
//
// A second argument runs that part alone, for a profile.
// The number of contacts defaults to 100,000 (the figures quoted are of 1,000,000), the seconds to 2.
// The data root (and the copy) are made once per number of contacts and kept in the temporary folder between runs
// (<tmp>/tessaly-grid-paging-bench-v1-<contacts>; remove it to start again): a million contacts take minutes to make.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "bench/support/StatementCheck.h"
#include "core/PostedValues.h"
#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"
#include "platform/db/Engine.h"

namespace fs = std::filesystem;

namespace {

using benchutil::ExecStatement;

constexpr const char* kUser = "BENCHU";
constexpr const char* kSite = "GPAGE";

// The secondary indexes (those behind no constraint) and the triggers of ADDRBOOK.
std::vector<std::string> Names(db::TDatabase& database, const std::string& sql)
{
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetSQL(sql);
    std::vector<std::string> names;
    for (query.Open(); !query.Eof(); query.Next()) names.push_back(query.Field(0).AsString());
    transaction.Commit();
    return names;
}

std::vector<std::string> SecondaryIndexes(db::TDatabase& database)
{
    return Names(database, "select trim(i.RDB$INDEX_NAME) from RDB$INDICES i where i.RDB$RELATION_NAME = 'ADDRBOOK' "
                           "and not exists (select 1 from RDB$RELATION_CONSTRAINTS c where c.RDB$INDEX_NAME = "
                           "i.RDB$INDEX_NAME)");
}

std::vector<std::string> Triggers(db::TDatabase& database)
{
    return Names(database, "select trim(RDB$TRIGGER_NAME) from RDB$TRIGGERS where RDB$RELATION_NAME = 'ADDRBOOK' and "
                           "coalesce(RDB$SYSTEM_FLAG, 0) = 0");
}

// Fills the site with its contacts in one block; the secondary indexes are built once afterwards rather than row by
// row, and the row-change trigger rests meanwhile.
void Fill(const std::string& file, int contacts)
{
    db::TDatabase database;
    database.SetFileName(file);
    const std::vector<std::string> indexes = SecondaryIndexes(database);
    const std::vector<std::string> triggers = Triggers(database);
    for (const std::string& index : indexes) ExecStatement(database, "alter index " + index + " inactive");
    for (const std::string& trigger : triggers) ExecStatement(database, "alter trigger " + trigger + " inactive");
    // Surnames spread over the key order, so that the sort does work; the kinds take turns.
    ExecStatement(database,
                  "execute block as declare i integer = 0; begin while (i < " + std::to_string(contacts) +
                      ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY, IDSTATUS, "
                      "USERID, CTIME, EMAIL) values (lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, "
                      "'Surname ' || lpad(mod(:i * 7919, " +
                      std::to_string(contacts) +
                      "), 8, '0'), 'City', "
                      "decode(mod(:i, 3), 0, 'Lead', 1, 'Customer', 'Contact'), '" +
                      kUser + "', current_timestamp, 'n' || :i || '@example.com'); i = i + 1; end end");
    for (const std::string& index : indexes) ExecStatement(database, "alter index " + index + " active");
    for (const std::string& trigger : triggers) ExecStatement(database, "alter trigger " + trigger + " active");
    database.Close();
    db::DropPooledAttachments(file);
}

// The same rows with only the index made for the statements: one each way.
void MakeCopy(const std::string& file, const std::string& copy)
{
    if (fs::exists(copy)) return;
    db::DropPooledAttachments(file);
    const std::string making = copy + ".making";
    fs::copy_file(file, making, fs::copy_options::overwrite_existing);
    {
        db::TDatabase database;
        database.SetFileName(making);
        for (const std::string& index : SecondaryIndexes(database)) ExecStatement(database, "drop index " + index);
        for (const std::string& trigger : Triggers(database)) ExecStatement(database, "drop trigger " + trigger);
        ExecStatement(database, "create index MADE_FOR_THEM on ADDRBOOK (IDSTATUS, USERID, SURNAME, UNIQUE_ID)");
        ExecStatement(database,
                      "create descending index MADE_FOR_THEM_D on ADDRBOOK (IDSTATUS, USERID, SURNAME, UNIQUE_ID)");
        database.Close();
    }
    db::DropPooledAttachments(making);
    fs::rename(making, copy);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* wanted = std::getenv("TESSALY_BENCH_CONTACTS");
    const int contacts = wanted && *wanted ? std::atoi(wanted) : 100000;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2;
    if (contacts < 3000) {
        std::cerr << "TESSALY_BENCH_CONTACTS must be 3000 or more\n";
        return 2;
    }
    const std::string root = benchutil::KeptDataRoot(
        "tessaly-grid-paging-bench-v1-" + std::to_string(contacts), {kSite}, [&](std::size_t, const std::string& file) {
            std::cerr << "filling " << kSite << " with " << contacts << " contacts\n";
            Fill(file, contacts);
        });
    const std::string file = root + "Addrbooks/" + kSite + "/Data.fdb";
    const std::string copy = root + "copy.fdb";
    MakeCopy(file, copy);
    for (const std::string& database : {file, copy}) {
        // The owner is a user of the site: each row's user name comes with the row.
        db::TDatabase site;
        site.SetFileName(database);
        ExecStatement(site, "update or insert into USERS (USERID, USERNAME) values ('" + std::string(kUser) +
                                "', 'benchuser') matching (USERID)");
    }
    db::DropPooledAttachments(copy);

    const int leads = (contacts + 2) / 3;
    const int deep = std::min(300000, leads * 9 / 10);
    const int last = ((leads - 1) / 20) * 20;
    auto page = [&](int start) {
        const std::string text =
            pageengine::RunMember("LoadJSONPage", {kSite, "surname", "*", "", std::to_string(start), "20", "", "", "",
                                                   "", "addrbook", kUser, "", "", "", "", "English", "Leads"});
        if (text.find("\"totalRecords\":" + std::to_string(leads)) == std::string::npos) {
            std::cerr << "unexpected page at " << start << ": " << text.substr(0, 200) << "\n";
            std::abort();
        }
    };
    std::printf("%d contacts, %d of the kind asked for; pages at 0, %d (then %d) and %d\n", contacts, leads, deep,
                deep + 20, last);
    page(deep);  // where the page after it starts is kept from here on

    // The statements of the pages as the grid writes them.
    const std::string rows = "SELECT ADDRBOOK.*, (SELECT ROW$USERS.USERNAME FROM USERS ROW$USERS WHERE "
                             "ROW$USERS.USERID = ADDRBOOK.USERID) AS ROW$USERNAME FROM ADDRBOOK";
    const std::string where = " WHERE IDSTATUS = ? AND USERID IN (?) ";
    const std::string firstPage = rows + where + " ORDER BY SURNAME, UNIQUE_ID ROWS ? TO ?";
    const std::string count = "SELECT COUNT(*) FROM ADDRBOOK" + where;
    const std::string afterEnd = rows + where +
                                 " AND SURNAME >= ? AND (SURNAME > ? OR (SURNAME = ? AND UNIQUE_ID > ?))"
                                 " ORDER BY SURNAME, UNIQUE_ID ROWS ? TO ?";
    const std::string lastPage = rows + where + " ORDER BY SURNAME DESC, UNIQUE_ID DESC ROWS ? TO ?";
    // Where the page at deep ended: its 20th row.
    std::string endSurname, endKey;
    {
        db::TDatabase database;
        database.SetFileName(file);
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL("SELECT SURNAME, UNIQUE_ID FROM ADDRBOOK WHERE IDSTATUS = 'Lead' AND USERID = '" +
                     std::string(kUser) + "' ORDER BY SURNAME, UNIQUE_ID ROWS " + std::to_string(deep + 20) + " TO " +
                     std::to_string(deep + 20));
        query.Open();
        endSurname = query.Field(0).AsString();
        endKey = query.Field(1).AsString();
        transaction.Commit();
        database.Close();
    }
    const std::vector<std::string> firstParams = {"Lead", kUser, "1", "20"};
    const std::vector<std::string> countParams = {"Lead", kUser};
    const std::vector<std::string> afterParams = {"Lead", kUser, endSurname, endSurname, endSurname, endKey, "1", "20"};
    const std::vector<std::string> lastParams = {"Lead", kUser, "1", std::to_string(leads - last)};

    benchutil::TRawFirebird ours(file);
    benchutil::TRawFirebird made(copy);
    auto bare = [](benchutil::TRawFirebird& raw, const std::string& sql, const std::vector<std::string>& params) {
        return [&raw, sql, params] {
            raw.Begin();
            if (raw.Run(sql, params) == 0) std::abort();
            raw.Commit();
        };
    };

    const std::string part = argc > 2 ? argv[2] : "";
    // A page asked again runs its page statement and nothing else (its count kept, its place too).
    benchutil::CheckStatements(
        "first page asked again", [&] { page(0); }, 1);
    benchutil::CheckStatements(
        "page after the deep one", [&] { page(deep + 20); }, 1);
    benchutil::CheckStatements(
        "last page", [&] { page(last); }, 1);
    if (part.empty() || part == "first")
        benchutil::RunPairs(
            "first page asked again / its page statement alone", [&] { page(0); }, bare(ours, firstPage, firstParams),
            3, seconds);
    if (part.empty() || part == "deep")
        benchutil::RunPairs(
            "page after the one " + std::to_string(deep) + " deep / first page", [&] { page(deep + 20); },
            [&] { page(0); }, 3, seconds);
    if (part.empty() || part == "last")
        benchutil::RunPairs(
            "last page / first page", [&] { page(last); }, [&] { page(0); }, 3, seconds);
    if (part.empty() || part == "saved") {
        // Every save writes the same lead (the key of row 3, a lead of the owner) through the call frame; the page
        // after it reads what the save left of what was kept.
        const std::string sep(core::kVarSeparator);
        const std::string key = "000000000000000003";
        int saves = 0;
        auto save = [&] {
            pageengine::RunMember("DialogSet",
                                  {kSite, "EditContact.htm", "customer_city=Saved " + std::to_string(++saves), key, key,
                                   "EditContact", "Edit", "", kUser, "English"});
        };
        save();
        const std::uint64_t before = db::detail::CursorsOpened();
        page(0);
        std::printf("the first page right after a save runs %llu statements\n",
                    static_cast<unsigned long long>(db::detail::CursorsOpened() - before));
        benchutil::RunPairs(
            "first page right after a save / its page statement alone", [&] { page(0); },
            bare(ours, firstPage, firstParams), 3, seconds, 3, 10, save);
        benchutil::RunPairs(
            "page after the one " + std::to_string(deep) + " deep right after a save / first page statement",
            [&] { page(deep + 20); }, bare(ours, firstPage, firstParams), 9, seconds, 3, 10, save);
    }
    if (!part.empty() && part != "statements") return 0;
    struct TStatement {
        const char* what;
        const std::string& sql;
        const std::vector<std::string>& params;
    };
    for (const TStatement& s :
         {TStatement{"first page", firstPage, firstParams}, TStatement{"count", count, countParams},
          TStatement{"page after a kept end", afterEnd, afterParams},
          TStatement{"last page, reverse order", lastPage, lastParams}})
        benchutil::RunPairs(std::string(s.what) + ": this schema / one index made for it", bare(ours, s.sql, s.params),
                            bare(made, s.sql, s.params), 1.5, seconds);
    db::DropPooledAttachments();
    return 0;
}
