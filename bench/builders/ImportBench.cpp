// The CSV import of 50,000 contacts (12 quoted columns, an Outlook heading line) through ImportFiles into a site
// of 100,000 contacts, against a bare prepared INSERT of the same rows and columns in one transaction on an
// attachment held open. Every iteration uses fresh names, so no record is a duplicate. Prints rows per second of
// both and the ratio bare time / import time (the goal is 0.5 or more).
//
// The data root is made once and kept in the temporary folder: <tmp>/tessaly-import-bench-v2.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/support/KeptRoot.h"
#include "bench/support/RatioReporter.h"
#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"

namespace {

constexpr int kContacts = 100000;
constexpr int kRows = 50000;
constexpr const char* kSite = "IMP";

const char* const kHeadings[] = {"First Name", "Last Name", "Company", "Department", "Job Title", "Business Street",
                                 "Business City", "Business Postal Code", "Business Phone", "Mobile Phone",
                                 "E-mail Address", "Web Page"};
const char* const kColumns[] = {"NAME", "SURNAME", "COMPANY", "DEPARTMENT", "TITLE", "BUSADDR1",
                                "BUSCITY", "BUSZIP", "BUSPHONE", "MOBILPHONE", "EMAIL", "URL"};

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

void BM_ImportFiles(benchmark::State& state)
{
    const std::string folder = g_root + "Addrbooks/" + kSite + "/Import/" + g_user + "/";
    std::filesystem::create_directories(folder);
    for (auto _ : state) {
        state.PauseTiming();
        const int round = ++g_round;
        {
            std::ofstream csv(folder + "bench.csv", std::ios::binary);
            for (std::size_t i = 0; i < std::size(kHeadings); ++i) csv << (i ? "," : "") << kHeadings[i];
            csv << "\r\n";
            for (int row = 0; row < kRows; ++row) {
                for (int column = 0; column < 12; ++column)
                    csv << (column ? ",\"" : "\"") << Value(column, round, row) << "\"";
                csv << "\r\n";
            }
        }
        state.ResumeTiming();
        const std::string answer = pageengine::RunMember("ImportFiles", {kSite, g_user, "", "", "English", "bench.csv"});
        if (answer != std::to_string(kRows) + " Imported<br>0 Duplicates not Imported") state.SkipWithError(answer.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BareInsert(benchmark::State& state)
{
    db::TDatabase database;  // held open across the iterations
    database.SetFileName(SiteFile());
    database.Open();
    std::string sql = "INSERT INTO ADDRBOOK (UNIQUE_ID, USERID";
    for (const char* column : kColumns) sql += std::string(", ") + column;
    sql += ") VALUES (?, ?";
    for (std::size_t i = 0; i < std::size(kColumns); ++i) sql += ", ?";
    sql += ")";
    for (auto _ : state) {
        const int round = ++g_round;
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery insert(database, transaction);
        insert.SetSQL(sql);
        insert.Prepare();
        for (int row = 0; row < kRows; ++row) {
            insert.Param(0).SetAsString("B" + std::to_string(round) + "-" + std::to_string(row));
            insert.Param(1).SetAsString(g_user);
            for (int column = 0; column < 12; ++column)
                insert.Param(static_cast<std::size_t>(column) + 2).SetAsString(Value(column, round, row));
            insert.ExecSQL();
        }
        transaction.Commit();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ImportFiles)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    MakeRoot();
    benchmark::Initialize(&argc, argv);
    benchutil::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double import = reporter.Time("BM_ImportFiles");
    const double bare = reporter.Time("BM_BareInsert");
    if (import > 0 && bare > 0)
        std::cout << "import rows/s: " << kRows / (import / 1000) << ", bare rows/s: " << kRows / (bare / 1000)
                  << ", ratio (bare time / import time): " << bare / import << "\n";
    db::DropPooledAttachments();
    return 0;
}
