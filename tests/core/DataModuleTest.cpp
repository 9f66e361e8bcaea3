/*
 * Tests core::TDM, the site data module, and core::TDMGlob, the master module, against a data root
 * built from the two SQL scripts below, with one site "acme" and a master database. Each test
 * makes a module, connects it through the fixture's Open or by hand, drives its queries, and frees
 * it. Afterwards it checks the effects through connections of its own, so only what the module
 * committed is seen. The tests cover table words, field lookup, which standing queries open, site
 * folder creation, commit and rollback on close, lazy opening counted in cursors, and bound
 * parameters. A last test runs every standing statement against the full schema.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/DataGlob.h"
#include "core/DataWeb.h"
#include "platform/db/Engine.h"
#include "platform/db/Database.h"
#include "tests/support/DataRoot.h"
#include "tests/support/ScriptedSite.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A data root with one site "acme": enough of the site and master tables for the data modules themselves.
constexpr const char* kSiteScript = R"(
CREATE TABLE ADDRBOOK (UNIQUE_ID VARCHAR(18) NOT NULL PRIMARY KEY, COMPANY VARCHAR(60));
CREATE TABLE USERS (USERID VARCHAR(18) NOT NULL PRIMARY KEY, USERNAME VARCHAR(18));
CREATE TABLE GLOBALS (COMPANY VARCHAR(60));
CREATE TABLE EVENTS (EVENTID VARCHAR(18) NOT NULL PRIMARY KEY, FSTART TIMESTAMP, CAPTION VARCHAR(100));
CREATE TABLE EMAIL (UNIQ_EMAIL VARCHAR(18) NOT NULL PRIMARY KEY, FOLDERID VARCHAR(10));
CREATE TABLE ROLES (ROLEID VARCHAR(18) NOT NULL PRIMARY KEY, ROLENAME VARCHAR(50));
COMMIT;
INSERT INTO USERS (USERID, USERNAME) VALUES ('U1', 'bob');
INSERT INTO GLOBALS (COMPANY) VALUES ('Acme');
INSERT INTO EVENTS (EVENTID, FSTART, CAPTION) VALUES ('E1', '2024-05-01 10:00:00', 'Kick-off');
INSERT INTO EMAIL (UNIQ_EMAIL, FOLDERID) VALUES ('M1', '1');
COMMIT;
)";

// SSITE starts empty, so the master counts in later tests see only the rows those tests add. The
// LOCALE row links locale 1036 to the FRENCH column of LANGUAGE.
constexpr const char* kMasterScript = R"(
CREATE TABLE LANGUAGE (ENGLISH VARCHAR(250) NOT NULL PRIMARY KEY, FRENCH VARCHAR(250));
CREATE TABLE LOCALE (LOCALEID INTEGER NOT NULL PRIMARY KEY, LINKEDTO VARCHAR(50));
CREATE TABLE SSITE (SITENAME VARCHAR(50) NOT NULL PRIMARY KEY, NUMALLOWED INTEGER);
COMMIT;
INSERT INTO LANGUAGE (ENGLISH, FRENCH) VALUES ('Name', 'Nom');
INSERT INTO LOCALE (LOCALEID, LINKEDTO) VALUES (1036, 'FRENCH');
COMMIT;
)";

// The base class builds the site and master databases from the two scripts. It also supplies
// SiteFile, MasterFile, m_siteFolder, m_root and Open.
class DataModuleTest : public testutil::TScriptedSiteTest {
protected:
    DataModuleTest() : TScriptedSiteTest(kSiteScript, kMasterScript) {}

    // A row count read on connections of its own.
    int Count(const std::string& file, const std::string& sql, const core::TSqlParams& params = {})
    {
        // A fresh database object and transaction, so the count sees only what the module's own
        // connection has committed. The first column of the first row is read as an integer, and
        // the commit only ends the read transaction.
        db::TDatabase database;
        database.SetFileName(file);
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        core::QueryOpen(query, sql, params);
        int count = query.Field(0).AsInteger();
        transaction.Commit();
        return count;
    }
    // Counts rows in the site database.
    int SiteCount(const std::string& sql, const core::TSqlParams& params = {})
    {
        return Count(SiteFile(), sql, params);
    }
    // Counts rows in the master database.
    int MasterCount(const std::string& sql, const core::TSqlParams& params = {})
    {
        return Count(MasterFile(), sql, params);
    }
};

// Table words are trimmed and matched without case. "customer" and "addrbook" both give
// TableCustomer, and "Global" gives TableGlobals. Unknown words, blanks, the singular "event" and
// a query's own name give null, and "roles" gives null even though TableRoles exists.
TEST_F(DataModuleTest, TableWordsSelectTheirQueryOpen)
{
    core::TDM dm;
    Open(dm);
    struct {
        const char* word;
        db::TQuery* query;
    } const cases[] = {
        {" Events ", &dm.TableEvents},
        {"EMAIL", &dm.TableEmail},
        {"customer", &dm.TableCustomer},
        {"addrbook", &dm.TableCustomer},
        {"Global", &dm.TableGlobals},
        {"roles", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"event", nullptr},
        {"TableEvents", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Any query that is returned must already be open.
        db::TQuery* query = dm.GetTheTable(c.word);
        EXPECT_EQ(query, c.query);
        if (query) {
            EXPECT_TRUE(query->Active());
        }
    }
    EXPECT_FALSE(dm.TableRoles.Active());
    // Field names are matched without case too: "caption" finds CAPTION.
    EXPECT_EQ(dm.GetTheTable("events")->FieldByName("caption").AsString(), "Kick-off");
}

// QueryExec replaced the statement of TableEvents with an update. GetTheTable must put the
// standing select back and reopen it, so the updated caption is read.
TEST_F(DataModuleTest, TableWordOpensTheStandingStatementAfterAnotherWasRun)
{
    core::TDM dm;
    Open(dm);
    dm.QueryExec(dm.TableEvents, "update EVENTS set CAPTION = ? where EVENTID = ?", {"Review", "E1"});
    db::TQuery* events = dm.GetTheTable("events");
    ASSERT_EQ(events, &dm.TableEvents);
    EXPECT_EQ(events->SQL(), dm.StandingSQL(dm.TableEvents));
    EXPECT_EQ(events->FieldByName("CAPTION").AsString(), "Review");
}

TEST_F(DataModuleTest, FieldExistsIgnoresCase)
{
    core::TDM dm;
    Open(dm);
    EXPECT_TRUE(dm.FieldExists(dm.TableUsers, "userid"));
    EXPECT_TRUE(dm.FieldExists(dm.TableUsers, "UserName"));
    EXPECT_FALSE(dm.FieldExists(dm.TableUsers, "userid2"));
    // An empty name matches no field.
    EXPECT_FALSE(dm.FieldExists(dm.TableUsers, ""));
    // A query that was never opened still knows its fields.
    ASSERT_FALSE(dm.TableEvents.Active());
    // Field names come from the statement even when the query has never been opened.
    EXPECT_TRUE(dm.FieldExists(dm.TableEvents, "fstart"));
}

TEST_F(DataModuleTest, OpenTablesMakesTheSiteFoldersAndOpensTheFourStandingQueries)
{
    // A folder that already exists under another case is used as it is. The later check shows no
    // second "Email" folder is made beside it.
    fs::create_directories(m_siteFolder + "EMAIL/attach");  // spelt otherwise on disk: used as it is
    {
        core::TDM dm;
        dm.IBDatabase1.SetFileName(core::SiteDatabaseFile(m_siteFolder));
        dm.IBDatabase2.SetFileName(core::MasterDatabaseFile(m_root));
        // Only the four standing queries below are opened; ORDERS and ITEMS in the list open
        // nothing.
        dm.OpenTablesArray("ORDERS|ITEMS");  // connects both itself; the list adds nothing
        EXPECT_TRUE(dm.IBDatabase1.Connected());
        EXPECT_TRUE(dm.IBDatabase2.Connected());
        std::vector<std::string> open;
        for (const char* name : {"TableCustomer", "TableUsers", "TableGlobals", "TableLanguage", "TableOrders",
                                 "TableItems", "TableEvents", "TableLocale"})
            if (dm.QueryByName(name)->Active()) open.push_back(name);
        EXPECT_EQ(open, (std::vector<std::string>{"TableCustomer", "TableUsers", "TableGlobals", "TableLanguage"}));
        // The standing select of TableLanguage takes an ENGLISH parameter that is left unset here,
        // so it returns no row although one exists.
        EXPECT_TRUE(dm.TableLanguage.IsEmpty());  // ENGLISH unset
        EXPECT_EQ(dm.TableUsers.FieldByName("USERNAME").AsString(), "bob");
    }
    for (const char* folder : {"Communications", "CSV", "ELists", "EMAIL/attach", "EMAIL/Data", "Filters", "Library",
                               "OrgChart", "Temp", "Users", "Documents/Envelopes", "Documents/Invoices",
                               "Documents/Labels", "Documents/Orders", "Documents/Quotes", "Calendars"})
        EXPECT_TRUE(fs::is_directory(m_siteFolder + folder)) << folder;
    EXPECT_FALSE(fs::exists(m_siteFolder + "Email"));

    // A folder removed between calls is made again by the next module that opens.
    fs::remove_all(m_siteFolder + "Temp");
    {
        core::TDM dm;
        Open(dm);
        EXPECT_TRUE(fs::is_directory(m_siteFolder + "Temp"));
    }
    // A call after a complete check of folders that have not changed for a while looks at the folders holding
    // them only; a folder removed from any of those is noticed and made again.
    const auto settle = [&] {
        // Ages the site folder and three of its parents by 30 seconds, then opens a module for a
        // full check. After that, later calls look only at these aged folders and remake anything
        // missing inside them.
        const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(30);
        for (const char* folder : {"", "EMAIL", "Documents", "Library"})
            fs::last_write_time(m_siteFolder + folder, past);
        core::TDM dm;
        Open(dm);
    };
    settle();
    fs::remove_all(m_siteFolder + "Documents/Labels");
    // Once removed, the attach folder comes back under the module's own spelling "Attach", as the
    // check below expects.
    fs::remove_all(m_siteFolder + "EMAIL/attach");
    {
        core::TDM dm;
        Open(dm);
        EXPECT_TRUE(fs::is_directory(m_siteFolder + "Documents/Labels"));
        EXPECT_TRUE(fs::is_directory(m_siteFolder + "EMAIL/Attach"));
    }
    settle();
    fs::remove_all(m_siteFolder + "Library/Documents");
    fs::remove_all(m_siteFolder + "Temp");
    {
        core::TDM dm;
        Open(dm);
        EXPECT_TRUE(fs::is_directory(m_siteFolder + "Library/Documents"));
        EXPECT_TRUE(fs::is_directory(m_siteFolder + "Temp"));
    }
    // The folders a call's frame needs: where one cannot be made, the call fails; any other is only logged.
    settle();
    // Library becomes a plain file, so Library/Documents cannot be made. That folder is needed by
    // a call's frame, so opening the module throws.
    fs::remove_all(m_siteFolder + "Library");
    std::ofstream(m_siteFolder + "Library") << "a file";
    {
        core::TDM dm;
        EXPECT_THROW(Open(dm), std::exception);
    }
    fs::remove(m_siteFolder + "Library");
    fs::remove_all(m_siteFolder + "Documents");
    // The Documents subfolders are not needed by the frame. Failing to make them is only logged,
    // and Library/Documents is still made.
    std::ofstream(m_siteFolder + "Documents") << "a file";  // none of its folders can be made, yet the call runs
    core::TDM dm;
    Open(dm);
    EXPECT_TRUE(fs::is_directory(m_siteFolder + "Library/Documents"));
}

// Query1 writes to the site database and Query2 to the master one. CloseTables commits both,
// disconnects, and leaves no transaction or query open. A second CloseTables then has nothing left
// to do.
TEST_F(DataModuleTest, WritesOfTheCallAreCommittedWhenTheModuleCloses)
{
    {
        core::TDM dm;
        Open(dm);
        dm.QueryExec(dm.Query1, "insert into ROLES (ROLEID, ROLENAME) values (?, ?)", {"R1", "Sales"});
        dm.QueryExec(dm.Query2, "insert into SSITE (SITENAME, NUMALLOWED) values (?, ?)", {"acme", 5});
        dm.CloseTables();
        EXPECT_FALSE(dm.IBDatabase1.Connected());
        EXPECT_FALSE(dm.IBDatabase2.Connected());
        EXPECT_FALSE(dm.IBTransaction1.InTransaction());
        EXPECT_FALSE(dm.IBTransaction2.InTransaction());
        EXPECT_FALSE(dm.TableCustomer.Active());
        dm.CloseTables();  // again, as freeing the module does: nothing left to do
    }
    EXPECT_EQ(SiteCount("select count(*) from ROLES where ROLEID = 'R1'"), 1);
    EXPECT_EQ(MasterCount("select count(*) from SSITE where SITENAME = 'acme'"), 1);
}

// The insert of R2 is committed even though two statements fail afterwards. One names an unknown
// table; the other binds two values to one placeholder. The appended R3 is never posted, so
// freeing the module drops it.
TEST_F(DataModuleTest, WritesBeforeAnErrorAreCommittedAndPendingRowsDropped)
{
    {
        core::TDM dm;
        Open(dm);
        dm.QueryExec(dm.Query1, "insert into ROLES (ROLEID, ROLENAME) values (?, ?)", {"R2", "Support"});
        EXPECT_THROW(dm.QueryExec(dm.Query3, "insert into NOSUCHTABLE (A) values (1)"), db::EDatabaseError);
        EXPECT_THROW(dm.QueryOpen(dm.Query3, "select * from ROLES where ROLEID = ?", {"a", "b"}), db::EDatabaseError);
        dm.CheckTableOpen(dm.TableRoles);
        dm.TableRoles.Append();
        dm.TableRoles.FieldByName("ROLEID").SetAsString("R3");
        // The builder stops here; the module is freed without an explicit close.
    }
    EXPECT_EQ(SiteCount("select count(*) from ROLES where ROLEID = ?", {"R2"}), 1);
    EXPECT_EQ(SiteCount("select count(*) from ROLES where ROLEID = ?", {"R3"}), 0);
}

// A table made sure of before use stays unopened until used: a record looked up in it runs the keyed select alone,
// and a look that finds none leaves the table on its first row.
TEST_F(DataModuleTest, ATableMadeSureOfIsOpenedWhenUsed)
{
    // A table made sure of through CheckTableOpen is opened lazily, on its first use.
    core::TDM dm;
    Open(dm);
    dm.QueryExec(dm.Query1, "insert into ROLES (ROLEID, ROLENAME) values (?, ?)", {"R4", "Sales"});
    dm.QueryExec(dm.Query1, "insert into ROLES (ROLEID, ROLENAME) values (?, ?)", {"R5", "Support"});
    const auto statements = [](auto&& work) {
        // CursorsOpened counts statements opened process-wide, so the difference is the number of
        // statements the work ran.
        const std::uint64_t before = db::detail::CursorsOpened();
        work();
        return db::detail::CursorsOpened() - before;
    };
    // Locate on the unopened table runs just one statement, the keyed select, and lands on R5.
    EXPECT_EQ(statements([&] { EXPECT_TRUE(dm.CheckTableOpen(dm.TableRoles).Locate("ROLEID", "R5")); }), 1u);
    EXPECT_EQ(dm.TableRoles.FieldByName("ROLENAME").AsString(), "Support");
    dm.TableRoles.Close();
    // A miss also costs one statement and still leaves the table open on its first row, not past
    // the end.
    EXPECT_EQ(statements([&] { EXPECT_FALSE(dm.CheckTableOpen(dm.TableRoles).Locate("ROLEID", "R9")); }), 1u);
    EXPECT_TRUE(dm.TableRoles.Active());
    EXPECT_FALSE(dm.TableRoles.Eof());  // on the first row of the table
}

TEST_F(DataModuleTest, BoundValuesReachTheStatementUnchanged)
{
    core::TDM dm;
    Open(dm);
    // The quote, semicolon and comment marker travel as a bound value. They are stored and matched
    // literally, and ADDRBOOK is left intact.
    const std::string company = "O'Brien; drop table ADDRBOOK --";
    dm.QueryExec(dm.Query1, "insert into ADDRBOOK (UNIQUE_ID, COMPANY) values (?, ?)", {"A1", company});
    dm.QueryOpen(dm.Query3, "select COMPANY from ADDRBOOK where COMPANY = ?", {company});
    ASSERT_FALSE(dm.Query3.IsEmpty());
    EXPECT_EQ(dm.Query3.FieldByName("company").AsString(), company);
    // Binding "Name" to the ENGLISH parameter of the standing statement returns its French text
    // from the master LANGUAGE table.
    dm.QueryOpen(dm.TableLanguage, dm.StandingSQL(dm.TableLanguage), {"Name"});
    EXPECT_EQ(dm.TableLanguage.FieldByName("FRENCH").AsString(), "Nom");
}

// Unlike TDM, the master module rolls back on close. Only "kept", committed with CommitRetaining,
// survives. The later posted row, the QueryExec insert and the pending append are all lost.
TEST_F(DataModuleTest, MasterModuleRollsBackWhatWasNotCommitted)
{
    {
        core::TDMGlob glob;
        glob.SetFileName(core::MasterDatabaseFile(m_root));
        glob.OpenTables();
        ASSERT_TRUE(glob.TableSites.Active());
        glob.TableSites.Append();
        glob.TableSites.FieldByName("SITENAME").SetAsString("kept");
        glob.TableSites.Post();
        glob.IBTransaction1.CommitRetaining();
        glob.TableSites.Append();
        glob.TableSites.FieldByName("SITENAME").SetAsString("lost");
        glob.TableSites.Post();
        glob.QueryExec(glob.IBQuery1, "insert into SSITE (SITENAME) values (?)", {"lost2"});
        glob.TableSites.Append();
        glob.TableSites.FieldByName("SITENAME").SetAsString("pending");
        glob.CloseTables();
        EXPECT_FALSE(glob.IBDatabase1.Connected());
    }
    EXPECT_EQ(MasterCount("select count(*) from SSITE where SITENAME = 'kept'"), 1);
    EXPECT_EQ(MasterCount("select count(*) from SSITE where SITENAME <> 'kept'"), 0);
}

// A missing master file does not make OpenTables throw, and no folder or file is created for it.
// The failure appears on the first query instead.
TEST_F(DataModuleTest, MasterModuleOnAMissingFileOpensQuietlyAndFailsOnTheNextQuery)
{
    core::TDMGlob glob;
    glob.SetFileName(m_root + "Nowhere/Datamain.fdb");
    EXPECT_NO_THROW(glob.OpenTables());
    EXPECT_FALSE(glob.TableSites.Active());
    EXPECT_THROW(glob.QueryOpen(glob.IBQuery1, "select * from SSITE"), db::EDatabaseError);
    EXPECT_FALSE(fs::exists(m_root + "Nowhere"));
}

// Every standing statement runs on the tables that db/ makes, on the database its query belongs to.
TEST(DataModuleSchemaTest, EveryStandingStatementOpensOnTheSchema)
{
    // The shared root is built by the db/ scripts; the registry setting points the module at its
    // settings.
    const tools::DataRootResult& shared = testutil::SharedDataRoot();
    ::setenv("TESSALY_REGISTRY", shared.registryFile.c_str(), 1);
    core::TDM dm;
    dm.Connect(core::SiteDatabaseFile(shared.sites.at(0).folder + "/"), shared.masterFile);
    int opened = 0;
    for (const char* name : {"TableCustomer",     "TableUsers",     "Query1",          "TableDepartment",
                             "TableDivision",     "TableCountries", "TableCities",     "TableRegarding",
                             "TableMaintain",     "Query2",         "TableShipStatus", "TablePayStatus",
                             "TableStates",       "TableStage",     "TableCustValues", "TableCustFieldsAdd",
                             "TableCustFields",   "TableEvents",    "TableOppor",      "TableIDStatus",
                             "TableCampstatus",   "TableRoles",     "TableWebToLead",  "TableConfidence",
                             "TableStatus",       "TableTitle",     "TableSalesPers",  "TableReason",
                             "TableEmailFolders", "TableTasks",     "TableOrders",     "TableNotes",
                             "TableIssues",       "TableCalls",     "TableCampaigns",  "TableTeams",
                             "TableAccounts",     "TableResource",  "TableEmail",      "TableItems",
                             "TableTeam",         "TableCampType",  "TableLeadSource", "TableReminders",
                             "TableObjective",    "TableWorkflow",  "TableDialogs",    "TableToolbars",
                             "TableLanguage",     "TableMR_MS",     "TableLocale",     "TableProducts",
                             "TableGlobals",      "Query3",         "TableAlphabet",   "TableOptions"}) {
        SCOPED_TRACE(name);
        db::TQuery* query = dm.QueryByName(name);
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(dm.QueryName(*query), name);
        std::string sql = dm.StandingSQL(*query);
        // An empty standing statement marks a work query, whose statement is set anew at each use.
        if (sql.empty()) continue;                   // a work query: every use sets its statement
        EXPECT_NO_THROW(dm.QueryOpen(*query, sql));  // parameters left NULL
        ++opened;
    }
    // Of the 56 names, 51 have a standing statement that opens; the other five are work queries.
    EXPECT_EQ(opened, 51);
    // Query2 and TableOptions belong to the master database and its transaction, while TableUsers
    // belongs to the site database.
    EXPECT_EQ(&dm.Query2.Database(), &dm.IBDatabase2);
    EXPECT_EQ(&dm.TableOptions.Transaction(), &dm.IBTransaction2);
    EXPECT_EQ(&dm.TableUsers.Database(), &dm.IBDatabase1);
    dm.CloseTables();
    ::unsetenv("TESSALY_REGISTRY");
}

}  // namespace
