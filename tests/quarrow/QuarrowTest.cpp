// The database upgrade on a private data root whose templates differ from its databases: a new column with a
// default, a table only the template has (with rows), a table whose template rows go, a dropped column, a table
// with every kind of value, a sequence and a custom field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/SiteUpgrade.h"
#include "platform/db/Database.h"
#include "setup/Quarrow.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/SelectValue.h"

namespace fs = std::filesystem;
using testutil::ExecWith;
using testutil::SelectInt;
using testutil::SelectText;

namespace {

using testutil::ExecScript;

// The table of every kind, as the old databases have it.
const char* const kKindsOld =
    "CREATE TABLE KINDS (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, B BIGINT, D DOUBLE PRECISION,\n"
    "  N NUMERIC(15,4), DT DATE, T TIME, TS TIMESTAMP, OK BOOLEAN, V VARCHAR(40), TB BLOB SUB_TYPE TEXT, BB BLOB,\n"
    "  C COMPUTED BY (I * 2), DEF VARCHAR(10), GONE INTEGER);\n"
    "CREATE SEQUENCE GEN_KINDS;\n"
    "CREATE TABLE TPL (ID INTEGER, NAME VARCHAR(20));\n";
// ... and as the templates have it: GONE dropped, NEWONLY new, DEF with another default, template rows in TPL.
const char* const kKindsNew =
    "CREATE TABLE KINDS (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, B BIGINT, D DOUBLE PRECISION,\n"
    "  N NUMERIC(15,4), DT DATE, T TIME, TS TIMESTAMP, OK BOOLEAN, V VARCHAR(40), TB BLOB SUB_TYPE TEXT, BB BLOB,\n"
    "  C COMPUTED BY (I * 2), DEF VARCHAR(10) DEFAULT 'dflt', NEWONLY INTEGER DEFAULT 7);\n"
    "CREATE SEQUENCE GEN_KINDS;\n"
    "CREATE TABLE TPL (ID INTEGER, NAME VARCHAR(20));\n"
    "CREATE TABLE NEWTABLE (ID INTEGER, NAME VARCHAR(20));\n"
    "ALTER TABLE ADDRBOOK ADD NEWCOL VARCHAR(20) DEFAULT 'fresh';\n"
    "ALTER TABLE ADDRBOOK DROP MEMO4;\n"
    "COMMIT;\n"
    "INSERT INTO TPL VALUES (1, 'template');\n"
    "INSERT INTO NEWTABLE VALUES (1, 'one');\n"
    "INSERT INTO NEWTABLE VALUES (2, 'two');\n";

class TQuarrow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExecScript(Template(), kKindsNew);
        fs::create_directories(Root() + "Datamainnew");
        fs::copy_file(Root() + "Datamain/Datamain.fdb", Root() + "Datamainnew/Datamain.fdb");
        ExecScript(Root() + "Datamainnew/Datamain.fdb", "ALTER TABLE SSITE ADD REGION VARCHAR(10) DEFAULT 'eu';\n");
        for (const char* site : {"Acme", "Beta"}) {
            ExecScript(Site(site), kKindsOld);
            ExecScript(Site(site), "ALTER TABLE CUSTVALUES ADD CF_COLOR VARCHAR(20);\n"
                                   "COMMIT;\n"
                                   "INSERT INTO CUSTVALUES (UNIQUE_ID, CF_COLOR) VALUES ('c1', 'teal');\n"
                                   "ALTER SEQUENCE GEN_KINDS RESTART WITH 500;\n");
        }
    }

    std::string Root() const { return m_root.Root(); }
    std::string Template() const { return Root() + "Data/Data.fdb"; }
    std::string Folder(const std::string& site) const { return Root() + "Addrbooks/" + site + "/"; }
    std::string Site(const std::string& site) const { return Folder(site) + "Data.fdb"; }
    std::string Master() const { return Root() + "Datamain/Datamain.fdb"; }

    bool HasColumn(const std::string& file, const std::string& table, const std::string& column)
    {
        db::TDatabase database;
        database.SetFileName(file);
        bool found = false;
        for (const db::TColumnInfo& info : database.Columns(table)) found = found || info.name == column;
        database.Close();
        db::DropPooledAttachments(file);
        return found;
    }

    int Run(std::vector<std::string>& lines, std::vector<std::string>* sites = nullptr,
            std::vector<int>* ticks = nullptr)
    {
        quarrow::TUpgradeView view;
        view.progress = [&](const std::string& line) {
            if (line.rfind("   ", 0) != 0) lines.push_back(line);  // the report lines, not the tables
        };
        view.sites = [&](const std::vector<std::string>& s) {
            if (sites) *sites = s;
        };
        view.tick = [&](int i) {
            if (ticks) ticks->push_back(i);
        };
        const int status = quarrow::TfrmUpgrade(view).Run();
        db::DropPooledAttachments();
        return status;
    }

    testutil::TRegisteredDataRoot m_root;
};

// Sites that cannot be upgraded are reported each, and the next site is still upgraded.
TEST_F(TQuarrow, EverySiteReportedAndTheNextOneUpgraded)
{
    const int contacts = SelectInt(Site("Acme"), "select count(*) from ADDRBOOK");
    ASSERT_GT(contacts, 0);
    fs::copy(Folder("Acme"), Root() + "Addrbooks/Zed");
    ExecWith(Master(), "INSERT INTO SSITE (SITENAME) VALUES ('Ghost')");
    ExecWith(Master(), "INSERT INTO SSITE (SITENAME) VALUES ('Empty')");
    ExecWith(Master(), "INSERT INTO SSITE (SITENAME) VALUES ('Zed')");
    fs::create_directories(Root() + "Addrbooks/Empty");
    const std::string masterRows = SelectText(Master(), "select list(SITENAME, ',') from SSITE");

    std::vector<std::string> lines, sites;
    std::vector<int> ticks;
    int status = 0;
    {
        // Beta is held by a connection with a transaction under way.
        db::TDatabase holder;
        holder.SetFileName(Site("Beta"));
        db::TTransaction transaction(holder);
        db::TQuery query(holder, transaction);
        query.SetSQL("select count(*) from ADDRBOOK");
        query.Open();
        status = Run(lines, &sites, &ticks);
        transaction.Commit();
    }
    db::DropPooledAttachments();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"Master database: upgraded", "Acme: upgraded", "Beta: in use",
                                               "Ghost: no folder", "Empty: no Data.fdb", "Zed: upgraded"}));
    EXPECT_EQ(sites, (std::vector<std::string>{"Acme", "Beta", "Ghost", "Empty", "Zed"}));
    EXPECT_EQ(ticks, (std::vector<int>{0, 4}));

    // The master has the new layout and its rows.
    EXPECT_EQ(SelectText(Master(), "select list(SITENAME, ',') from SSITE"), masterRows);
    EXPECT_EQ(SelectInt(Master(), "select count(*) from SSITE where REGION = 'eu'"), 5);
    for (const char* site : {"Acme", "Zed"}) {
        SCOPED_TRACE(site);
        EXPECT_EQ(SelectInt(Site(site), "select count(*) from ADDRBOOK where NEWCOL = 'fresh'"), contacts);
        EXPECT_FALSE(HasColumn(Site(site), "ADDRBOOK", "MEMO4"));
        EXPECT_EQ(SelectInt(Site(site), "select count(*) from NEWTABLE"), 2);  // only in the template: as it is
        EXPECT_EQ(SelectInt(Site(site), "select count(*) from TPL"), 0);       // template rows deleted
        EXPECT_EQ(SelectText(Site(site), "select CF_COLOR from CUSTVALUES where UNIQUE_ID = 'c1'"), "teal");
        EXPECT_GE(SelectInt(Site(site), "select gen_id(GEN_KINDS, 0) from RDB$DATABASE"), 500);
        EXPECT_FALSE(fs::exists(Folder(site) + "Datanew.fdb") || fs::exists(Folder(site) + "DATANEW.FDB"));
        EXPECT_FALSE(fs::exists(Folder(site) + "Data.fdb.bak"));
    }
    // Beta is untouched and usable.
    EXPECT_FALSE(HasColumn(Site("Beta"), "ADDRBOOK", "NEWCOL"));
    ExecWith(Site("Beta"), "INSERT INTO TPL VALUES (9, 'still writable')");
    EXPECT_FALSE(fs::exists(Folder("Beta") + "Datanew.fdb"));
    EXPECT_FALSE(fs::exists(Folder("Ghost")));
}

// Every kind of value is copied as it is; a NULL takes the new default; columns only one side has are left out.
TEST_F(TQuarrow, EveryKindOfValue)
{
    ExecWith(Site("Acme"),
             "INSERT INTO KINDS (ID, S, I, B, D, N, DT, T, TS, OK, V, TB, BB, DEF, GONE) VALUES (1, -7, 123456, "
             "9007199254740993, 0.1, 1234.5678, '2009-12-25', '14:30:59', '2009-12-25 14:30:59', TRUE, "
             "'O''Brien; 1,5', ?, ?, 'kept', 3)",
             {std::string("line one\r\nzweite Zeile \xc3\xa4\xe2\x82\xac"), std::string("\x00\x01\xff\xfe", 4)});
    ExecWith(Site("Acme"), "INSERT INTO KINDS (ID) VALUES (2)");
    std::vector<std::string> lines;
    Run(lines);
    ASSERT_EQ(lines.at(1), "Acme: upgraded");

    const std::string db = Site("Acme");
    struct TCase {
        const char* column;
        const char* value;
    };
    const TCase row1[] = {
        {"S", "-7"},
        {"I", "123456"},
        {"B", "9007199254740993"},
        {"D", "0.1"},
        {"N", "1234.5678"},
        {"DT", "2009-12-25"},
        {"T", "14:30:59"},
        {"TS", "2009-12-25 14:30:59"},
        {"OK", "True"},
        {"V", "O'Brien; 1,5"},
        {"TB", "line one\r\nzweite Zeile \xc3\xa4\xe2\x82\xac"},
        {"C", "246912"},
        {"DEF", "kept"},
        {"NEWONLY", "7"},
    };
    for (const TCase& c : row1)
        EXPECT_EQ(SelectText(db, std::string("select ") + c.column + " from KINDS where ID = 1"), c.value) << c.column;
    EXPECT_EQ(testutil::SelectWith(db, "select BB from KINDS where ID = 1", "",
                                   [](db::TQuery& q) { return q.Field(0).AsBlob(); }),
              std::string("\x00\x01\xff\xfe", 4));
    EXPECT_EQ(SelectText(db, "select DEF from KINDS where ID = 2"), "dflt");  // NULL: the new default
    EXPECT_EQ(SelectText(db, "select NEWONLY from KINDS where ID = 2"), "7");
    EXPECT_EQ(SelectText(db, "select coalesce(I, -1) from KINDS where ID = 2"), "-1");
    EXPECT_FALSE(HasColumn(db, "KINDS", "GONE"));
}

// A row the new layout refuses stops that database: the old file is online with all its rows, no new file stays.
TEST_F(TQuarrow, FailureInMidCopyKeepsTheOldFile)
{
    ExecScript(Template(), "ALTER TABLE KINDS ADD CONSTRAINT KINDS_SMALL CHECK (I < 1000);\n");
    for (int id = 1; id <= 5; ++id)
        ExecWith(Site("Beta"), "INSERT INTO KINDS (ID, I) VALUES (" + std::to_string(id) + ", " +
                                   std::to_string(id == 4 ? 5000 : id) + ")");
    const std::string before = SelectText(Site("Beta"), "select list(ID || ':' || I, ',') from KINDS");
    const int contacts = SelectInt(Site("Beta"), "select count(*) from ADDRBOOK");

    std::vector<std::string> lines;
    EXPECT_EQ(Run(lines), 1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Acme: upgraded");
    EXPECT_EQ(lines[2].rfind("Beta: failed: copying a row of KINDS", 0), 0u) << lines[2];
    EXPECT_EQ(SelectText(Site("Beta"), "select list(ID || ':' || I, ',') from KINDS"), before);
    EXPECT_EQ(SelectInt(Site("Beta"), "select count(*) from ADDRBOOK"), contacts);
    EXPECT_FALSE(HasColumn(Site("Beta"), "ADDRBOOK", "NEWCOL"));
    ExecWith(Site("Beta"), "INSERT INTO TPL VALUES (9, 'online again')");
    EXPECT_FALSE(fs::exists(Folder("Beta") + "Datanew.fdb"));
    EXPECT_FALSE(fs::exists(Folder("Beta") + "Data.fdb.bak"));
}

// A run killed while it held a database leaves that database shut down for a single user. The next run brings it
// back online first, says so, and upgrades it.
TEST_F(TQuarrow, ADatabaseAKilledRunLeftShutDownIsBroughtOnlineFirst)
{
    db::ShutdownSingleUser(Site("Beta"));
    db::ShutdownSingleUser(Master());
    db::DropPooledAttachments();

    std::vector<std::string> lines;
    EXPECT_EQ(Run(lines), 0);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], Master() + ": left shut down by an interrupted run: brought back online");
    EXPECT_EQ(lines[1], "Master database: upgraded");
    EXPECT_EQ(lines[2], "Acme: upgraded");
    EXPECT_EQ(lines[3], Site("Beta") + ": left shut down by an interrupted run: brought back online");
    EXPECT_EQ(lines[4], "Beta: upgraded");
    EXPECT_EQ(SelectText(Site("Beta"), "select first 1 NEWCOL from ADDRBOOK"), "fresh");
    EXPECT_EQ(SelectInt(Site("Beta"), "select MON$SHUTDOWN_MODE from MON$DATABASE"), 0);
    EXPECT_EQ(SelectInt(Master(), "select MON$SHUTDOWN_MODE from MON$DATABASE"), 0);
}

// While a run goes, its databases are shut down on purpose: a second run does nothing to them.
TEST_F(TQuarrow, OneRunAtATime)
{
    const core::TUpgradeRunLock running(Root());
    ASSERT_TRUE(running.Held());
    db::ShutdownSingleUser(Site("Beta"));
    db::DropPooledAttachments();
    std::vector<std::string> lines;
    std::string box;
    quarrow::TUpgradeView view;
    view.progress = [&](const std::string& line) { lines.push_back(line); };
    view.errorBox = [&](const std::string& text) { box = text; };
    EXPECT_EQ(quarrow::TfrmUpgrade(view).Run(), 1);
    EXPECT_EQ(box, quarrow::TfrmUpgrade::kAnotherRun);
    EXPECT_TRUE(lines.empty());
    db::BringOnline(Site("Beta"));
    db::DropPooledAttachments();
}

// What a run killed between its steps left (by the version that set the old file aside as <name>.bak): the next run
// puts each lone set-aside database back before anything else, so the master is not taken for a first install and
// no site stays without its database; half-made copies go. Each repair is reported.
TEST_F(TQuarrow, ALoneSetAsideDatabaseIsPutBackFirst)
{
    const int sites = SelectInt(Master(), "select count(*) from SSITE");
    const int contacts = SelectInt(Site("Acme"), "select count(*) from ADDRBOOK");
    ASSERT_GT(sites, 1);
    db::DropPooledAttachments();
    fs::rename(Master(), Master() + ".bak");
    fs::rename(Site("Acme"), Site("Acme") + ".bak");
    std::ofstream(Folder("Acme") + "Datanew.fdb") << "half made";

    std::vector<std::string> progress;
    quarrow::TUpgradeView view;
    view.progress = [&](const std::string& line) { progress.push_back(line); };
    EXPECT_EQ(quarrow::TfrmUpgrade(view).Run(), 0);
    db::DropPooledAttachments();
    EXPECT_EQ(SelectInt(Master(), "select count(*) from SSITE"), sites);
    EXPECT_EQ(SelectInt(Site("Acme"), "select count(*) from ADDRBOOK"), contacts);
    EXPECT_TRUE(HasColumn(Site("Acme"), "ADDRBOOK", "NEWCOL"));
    EXPECT_FALSE(fs::exists(Master() + ".bak"));
    EXPECT_FALSE(fs::exists(Site("Acme") + ".bak"));
    EXPECT_FALSE(fs::exists(Folder("Acme") + "Datanew.fdb"));
    std::string all;
    for (const std::string& line : progress) all += line + "\n";
    EXPECT_NE(all.find("was put back"), std::string::npos) << all;
    EXPECT_NE(all.find("half made"), std::string::npos) << all;
}

// A stale new file is replaced by a fresh copy; a file the engine cannot read is reported and kept; the program
// prints a line per database without a display.
TEST_F(TQuarrow, ProgramWithStaleAndUnreadableFiles)
{
    std::ofstream(Folder("Acme") + "DATANEW.FDB") << "left over from an earlier run";
    fs::create_directories(Root() + "Addrbooks/Old");
    std::ofstream(Root() + "Addrbooks/Old/Data.fdb") << std::string(8192, 'x');
    ExecWith(Master(), "INSERT INTO SSITE (SITENAME) VALUES ('Old')");
    db::DropPooledAttachments();

    testutil::TTempDir dir;
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const testutil::TRun run = testutil::RunProgram(QUARROW_PROGRAM, {}, dir.File("err"));
    EXPECT_EQ(run.rc, 1) << run.err;
    EXPECT_NE(run.out.find("Master database: upgraded\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nAcme: upgraded\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nBeta: upgraded\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nOld: failed: "), std::string::npos);
    EXPECT_NE(run.out.find("Completed"), std::string::npos);
    EXPECT_EQ(SelectText(Site("Acme"), "select first 1 NEWCOL from ADDRBOOK"), "fresh");
    EXPECT_EQ(testutil::ReadText(Root() + "Addrbooks/Old/Data.fdb"), std::string(8192, 'x'));
    EXPECT_FALSE(fs::exists(Root() + "Addrbooks/Old/Datanew.fdb"));
    EXPECT_FALSE(fs::exists(Folder("Acme") + "DATANEW.FDB"));

    // Without the bad site, the same run is clean.
    ExecWith(Master(), "DELETE FROM SSITE WHERE SITENAME = 'Old'");
    db::DropPooledAttachments();
    EXPECT_EQ(testutil::RunProgram(QUARROW_PROGRAM, {}, dir.File("err")).rc, 0);
}

}  // namespace
