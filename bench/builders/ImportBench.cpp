// The CSV import of 10,000 contacts (12 quoted columns, an Outlook heading line) through ImportFiles into a site
// of 100,000 contacts and more, against a bare prepared INSERT of the same rows and columns in one transaction
// through the engine's own API on an attachment held open. Every pair uses fresh names, so no record is a
// duplicate; the file is written before each pair, outside the timing. Timed as interleaved pairs; prints the
// median ratio import / bare (the goal is 2 or less). The first argument sets the seconds the pairs run (default 5).
//
// The data root is made once and kept in the temporary folder: <tmp>/tessaly-import-bench-v2.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"

namespace {

constexpr int kContacts = 100000;
constexpr int kRows = 10000;
constexpr const char* kSite = "IMP";

const char* const kHeadings[] = {"First Name",     "Last Name",       "Company",        "Department",
                                 "Job Title",      "Business Street", "Business City",  "Business Postal Code",
                                 "Business Phone", "Mobile Phone",    "E-mail Address", "Web Page"};
const char* const kColumns[] = {"NAME",    "SURNAME", "COMPANY",  "DEPARTMENT", "TITLE", "BUSADDR1",
                                "BUSCITY", "BUSZIP",  "BUSPHONE", "MOBILPHONE", "EMAIL", "URL"};

std::string g_root;
std::string g_user;
int g_round = 0;  // makes every iteration's names new

std::string SiteFile() { return g_root + "Addrbooks/" + kSite + "/Data.fdb"; }

std::string Value(int column, int round, int row)
{
    // Short enough for every column (the postal code holds 10 characters).
    return std::string(1, static_cast<char>('A' + column)) + std::to_string(round) + "-" + std::to_string(row);
}

void MakeRoot()
{
    g_root = benchutil::KeptDataRoot("tessaly-import-bench-v2", {kSite}, [](std::size_t, const std::string& file) {
        std::cerr << "filling " << kSite << " with " << kContacts << " contacts\n";
        db::TDatabase database;
        database.SetFileName(file);
        database.Open();
        benchutil::ExecStatement(database, "INSERT INTO USERS (USERID, USERNAME) VALUES ('BENCHIMP', 'bench')");
        benchutil::ExecStatement(
            database, "execute block as declare i integer = 0; begin while (i < " + std::to_string(kContacts) +
                          ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY) values "
                          "(lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, 'Surname ' || :i, 'City'); "
                          "i = i + 1; end end");
    });
    g_user = "BENCHIMP";
    // The kept site holds the rows of earlier runs: each round of kRows rows has a number of its own.
    db::TDatabase database;
    database.SetFileName(SiteFile());
    database.Open();
    db::TTransaction transaction(database);
    transaction.StartTransaction();
    db::TQuery count(database, transaction);
    count.SetSQL("SELECT COUNT(*) FROM ADDRBOOK");
    count.Open();
    g_round = static_cast<int>(count.Field(0).AsInt64() / kRows) + 1;
    transaction.Commit();
}

// Writes the CSV file of the next round.
void WriteCsv(const std::string& folder, int round)
{
    std::ofstream csv(folder + "bench.csv", std::ios::binary);
    for (std::size_t i = 0; i < std::size(kHeadings); ++i) csv << (i ? "," : "") << kHeadings[i];
    csv << "\r\n";
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < 12; ++column) csv << (column ? ",\"" : "\"") << Value(column, round, row) << "\"";
        csv << "\r\n";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    MakeRoot();
    const std::string folder = g_root + "Addrbooks/" + kSite + "/Import/" + g_user + "/";
    std::filesystem::create_directories(folder);
    std::string sql = "INSERT INTO ADDRBOOK (UNIQUE_ID, USERID";
    for (const char* column : kColumns) sql += std::string(", ") + column;
    sql += ") VALUES (?, ?";
    for (std::size_t i = 0; i < std::size(kColumns); ++i) sql += ", ?";
    sql += ")";
    int round = 0;
    benchutil::TRawFirebird raw(SiteFile());
    benchutil::RunPairs(
        "ImportFiles / bare prepared insert (raw API) (" + std::to_string(kRows) + " rows)",
        [&] {
            const std::string answer =
                pageengine::RunMember("ImportFiles", {kSite, g_user, "", "", "English", "bench.csv"});
            if (answer != std::to_string(kRows) + " Imported<br>0 Duplicates not Imported") {
                std::cerr << answer << "\n";
                std::abort();
            }
        },
        [&] {
            raw.BeginWrite();
            std::vector<std::string> values(14);
            values[1] = g_user;
            for (int row = 0; row < kRows; ++row) {
                values[0] = "B" + std::to_string(round) + "-" + std::to_string(row);
                for (int column = 0; column < 12; ++column) values[column + 2] = Value(column, round, row);
                raw.Run(sql, values);
            }
            raw.Commit();
        },
        2.0, seconds, 1, 5, [&] { WriteCsv(folder, round = ++g_round); });
    db::DropPooledAttachments();
    return 0;
}
