// The address book on a site of 100,000 contacts and 100,000 events: the list page (LoadAddressbook through the call
// frame, every contact embedded) against the bare SELECT of its five columns read through, and the tab page of one
// contact (LoadAddrTab "all": the user's rights, then the first 30 rows of each kind) against the same keyed
// statements, on an attachment held open. A tenth of the events belong to the contact. Prints the two ratios
// member / bare; the goal is 1.5 or less.
//
// The data root is made once and kept in the temporary folder between runs: <tmp>/tessaly-addressbook-bench-v1.
#include <benchmark/benchmark.h>

#include <iostream>

#include "bench/support/KeptRoot.h"
#include "bench/support/RatioReporter.h"
#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"

namespace {

using benchutil::ExecStatement;

constexpr const char* kSite = "AB100K";
constexpr const char* kContact = "000000000000000007";
constexpr const char* kUser = "BENCHU";

std::string g_root;

std::string SiteFile() { return g_root + "Addrbooks/" + kSite + "/Data.fdb"; }

void Fill(const std::string& file)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    ExecStatement(database, "execute block as declare i integer = 0; begin while (i < 100000) do begin "
                            "insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, IDSTATUS) values "
                            "(lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, 'Surname ' || :i, 'Lead'); "
                            "i = i + 1; end end");
    // Every tenth event is the contact's; the others spread over the first thousand contacts.
    ExecStatement(database, "execute block as declare i integer = 0; begin while (i < 100000) do begin "
                            "insert into EVENTS (EVENTID, UNIQUE_ID, CAPTION, FSTART, FINISH, MESS) values "
                            "('E' || lpad(:i, 17, '0'), iif(mod(:i, 10) = 0, '" + std::string(kContact) +
                                "', lpad(mod(:i, 1000), 18, '0')), 'Event ' || :i, dateadd(:i minute to "
                                "timestamp '2020-01-01 08:00:00'), dateadd(:i + 30 minute to timestamp "
                                "'2020-01-01 08:00:00'), 'Line one' || ascii_char(13) || ascii_char(10) || "
                                "'line two'); i = i + 1; end end");
    ExecStatement(database, "execute block as declare i integer = 0; begin while (i < 100) do begin "
                            "insert into NOTES (NOTE_ID, UNIQUE_ID, SUBJECT, THETYPE, FTIMESTAMP) values "
                            "('N' || :i, '" + std::string(kContact) +
                                "', 'Note ' || :i, 'Note', dateadd(:i day to timestamp '2020-01-01 08:00:00')); "
                                "i = i + 1; end end");
    ExecStatement(database, "insert into USERS (USERID, USERNAME, ICALENDAR, ITASKS, INOTES, IEMAIL, ICALLS, IISSUES, "
                            "IOPPOR) values ('" + std::string(kUser) + "', 'bench', 1, 1, 1, 1, 1, 1, 1)");
}

void BM_LoadAddressbook(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = pageengine::RunMember("LoadAddressbook", {kSite, "", "English"});
        benchmark::DoNotOptimize(text);
    }
}

void BM_BareAddressbook(benchmark::State& state)
{
    db::TDatabase database;
    database.SetFileName(SiteFile());
    database.Open();
    for (auto _ : state) {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL("SELECT UNIQUE_ID, SURNAME, NAME, COMPANY, IDSTATUS FROM ADDRBOOK");
        query.Open();
        for (; !query.Eof(); query.Next())
            for (std::size_t i = 0; i < 5; ++i) benchmark::DoNotOptimize(query.Field(i).AsString());
        transaction.Commit();
    }
}

void BM_LoadAddrTab(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = pageengine::RunMember("LoadAddrTab", {kSite, kContact, "all", "", kUser, "English", "Empty"});
        benchmark::DoNotOptimize(text);
    }
}

void BM_BareAddrTab(benchmark::State& state)
{
    db::TDatabase database;
    database.SetFileName(SiteFile());
    database.Open();
    const char* kinds[][2] = {{"EVENTS", "FSTART"}, {"TASKPAD", "DUEDATE"}, {"NOTES", "FTIMESTAMP"},
                              {"CALLS", "FTIMESTAMP"}, {"EMAIL", "SND"}, {"ISSUES", "SUBMITTED"},
                              {"OPPOR", "ESCLSEDATE"}};
    for (auto _ : state) {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery user(database, transaction);
        user.SetSQL("SELECT ICALENDAR, ITASKS, INOTES, IEMAIL, ICALLS, IISSUES, IOPPOR FROM USERS WHERE USERID = ?");
        user.Param(0).SetAsString(kUser);
        user.Open();
        benchmark::DoNotOptimize(user.Field(0).AsInt64());
        for (const auto& kind : kinds) {
            db::TQuery query(database, transaction);
            query.SetSQL(std::string("SELECT FIRST 30 * FROM ") + kind[0] + " WHERE UNIQUE_ID = ? ORDER BY " +
                         kind[1] + " DESC");
            query.Param(0).SetAsString(kContact);
            query.Open();
            for (; !query.Eof(); query.Next())
                for (std::size_t i = 0; i < query.FieldCount(); ++i)
                    benchmark::DoNotOptimize(query.Field(i).AsString());
        }
        transaction.Commit();
    }
}

BENCHMARK(BM_LoadAddressbook)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareAddressbook)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadAddrTab)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareAddrTab)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    g_root = benchutil::KeptDataRoot("tessaly-addressbook-bench-v1", {kSite},
                                     [](std::size_t, const std::string& file) { Fill(file); });
    // One untimed call of each member first: the site's pages are read into the cache before either side is timed.
    pageengine::RunMember("LoadAddressbook", {kSite, "", "English"});
    pageengine::RunMember("LoadAddrTab", {kSite, kContact, "all", "", kUser, "English", "Empty"});
    benchmark::Initialize(&argc, argv);
    benchutil::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::pair<const char*, const char*> pairs[] = {{"BM_LoadAddressbook", "BM_BareAddressbook"},
                                                         {"BM_LoadAddrTab", "BM_BareAddrTab"}};
    for (const auto& [member, bare] : pairs) {
        const double m = reporter.Time(member), b = reporter.Time(bare);
        if (m > 0 && b > 0) std::cout << member << " / " << bare << ": " << m / b << "\n";
    }
    db::DropPooledAttachments();
    return 0;
}
