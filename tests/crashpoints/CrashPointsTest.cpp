// Every kill point of the programs that replace databases and files loses nothing: quarrow (the master and the
// sites), the site upgrade (GetVersionNumber through comhost call) and a CSV import (ImportFiles); and a new site's
// save (SaveSite) killed at any point leaves no site listed with part of its folder. Each is killed
// at its Nth file-system step for N = 1, 2, ... on a fresh copy of the same data, run again to its end, and then
// every table of every database must hold the rows it held, and nothing half made may be left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/CrashPoints.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/SelectValue.h"

namespace fs = std::filesystem;

namespace {

using testutil::ExecScript;

// The rows of every user table of a database.
std::map<std::string, int> TableRows(const std::string& file)
{
    std::map<std::string, int> rows;
    std::vector<std::string> tables;
    {
        db::TDatabase database;
        database.SetFileName(file);
        tables = database.TableNames();
    }
    for (const std::string& table : tables)
        rows[table] = testutil::SelectInt(file, "SELECT COUNT(*) FROM \"" + table + "\"");
    db::DropPooledAttachments(file);
    return rows;
}

bool HasColumn(const std::string& file, const std::string& table, const std::string& column)
{
    const int found = testutil::SelectInt(file, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '" +
                                                    table + "' AND RDB$FIELD_NAME = '" + column + "'");
    db::DropPooledAttachments(file);
    return found == 1;
}

// Files a replacement may leave half made or set aside, anywhere under folder.
std::vector<std::string> Leftovers(const std::string& folder)
{
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const bool left = name.ends_with(".bak") || name.find(".fdb.tmp") != std::string::npos ||
                          name.find(".FDB.tmp") != std::string::npos || name.ends_with(".making") ||
                          name == "Datanew.fdb" || name == "Datamainnew.fdb" || name.ends_with("xox") ||
                          name.ends_with("xoxx");
        if (left) found.push_back(entry.path().string());
    }
    return found;
}

class TCrashPoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testutil::StraceMissing()) GTEST_SKIP() << "strace is not installed (tools/install-deps adds it)";
    }
    std::string Root() const { return m_root.Root(); }
    std::string Master() const { return Root() + "Datamain/Datamain.fdb"; }
    std::string Site(const std::string& name) const { return Root() + "Addrbooks/" + name + "/Data.fdb"; }

    // The data as it is now becomes what each try starts from.
    void KeepAsStart()
    {
        db::DropPooledAttachments();
        fs::copy(Root(), m_start.Path() / "root", fs::copy_options::recursive);
    }
    void PutBackStart()
    {
        db::DropPooledAttachments();
        for (const fs::directory_entry& entry : fs::directory_iterator(Root())) fs::remove_all(entry.path());
        fs::copy(m_start.Path() / "root", Root(), fs::copy_options::recursive);
    }
    // After a recovery the engine's own validation finds every database sound.
    void ExpectSound()
    {
        db::DropPooledAttachments();
        EXPECT_EQ(testutil::ValidationReport(Root()), "");
    }
    // How many kills each left a database the engine's validation found fault with before the recovery ran.
    static void SayWhatTheKillsLeft(const char* what, const testutil::TCrashReport& report)
    {
        std::string found;
        int faulty = 0;
        for (const std::string& text : report.afterKill)
            if (!text.empty()) {
                ++faulty;
                if (found.size() < 4000) found += text + "\n";
            }
        std::printf("%s: %d kill points, each recovered; %d left a database the engine's validation faulted before "
                    "the recovery\n%s",
                    what, report.kills, faulty, found.c_str());
    }
    testutil::TRun Run(const std::string& program, const std::vector<std::string>& args)
    {
        return testutil::RunProgram(program, args, m_dir.File("err"));
    }

    testutil::TRegisteredDataRoot m_root;
    testutil::TTempDir m_start;
    testutil::TTempDir m_dir;
};

}  // namespace

// quarrow killed at any step: the next run finishes the upgrade, and the master and the site hold every row.
TEST_F(TCrashPoints, Quarrow)
{
    // The master and one site: fewer steps to try.
    ExecScript(Master(), "DELETE FROM SSITE WHERE SITENAME = 'Beta';\n");
    fs::create_directories(Root() + "Datamainnew");
    fs::copy_file(Master(), Root() + "Datamainnew/Datamain.fdb");
    ExecScript(Root() + "Datamainnew/Datamain.fdb", "ALTER TABLE SSITE ADD REGION VARCHAR(10) DEFAULT 'eu';\n");
    ExecScript(Root() + "Data/Data.fdb", "ALTER TABLE ADDRBOOK ADD NEWCOL VARCHAR(20) DEFAULT 'fresh';\n");
    const auto master = TableRows(Master());
    const auto acme = TableRows(Site("Acme"));
    ASSERT_EQ(master.at("SSITE"), 1);
    ASSERT_GT(acme.at("ADDRBOOK"), 0);
    KeepAsStart();

    const auto reset = [&] { PutBackStart(); };
    const testutil::TCrashReport report = testutil::RunAtEveryCrashPoint(
        {QUARROW_PROGRAM}, reset,
        [&] {
            const testutil::TRun again = Run(QUARROW_PROGRAM, {});
            EXPECT_EQ(again.rc, 0) << again.out << again.err;
            EXPECT_EQ(TableRows(Master()), master);
            EXPECT_EQ(TableRows(Site("Acme")), acme);
            EXPECT_TRUE(HasColumn(Master(), "SSITE", "REGION"));
            EXPECT_TRUE(HasColumn(Site("Acme"), "ADDRBOOK", "NEWCOL"));
            EXPECT_EQ(Leftovers(Root()), std::vector<std::string>{});
            ExpectSound();
        },
        400, Root());
    EXPECT_TRUE(report.completed) << report.kills << " kills";
    EXPECT_GT(report.kills, 4);
    SayWhatTheKillsLeft("quarrow", report);
}

// The site upgrade killed at any step: the site stays reachable with every row, and the next call upgrades it.
TEST_F(TCrashPoints, SiteUpgrade)
{
    const testutil::TRun reg = Run(TESSALY_COMHOST, {"regsvr", TESSALY_LUNETTA});
    ASSERT_EQ(reg.rc, 0) << reg.err;
    ExecScript(Root() + "Data/Data.fdb", "ALTER TABLE ADDRBOOK ADD NEWCOL VARCHAR(20) DEFAULT 'fresh';\n");
    fs::remove(Root() + "Addrbooks/Acme/Tessaly.ini");  // no recorded version: the call upgrades
    const auto acme = TableRows(Site("Acme"));
    KeepAsStart();
    const std::vector<std::string> call = {TESSALY_COMHOST, "call", "Lunetta.DIRUzez", "GetVersionNumber", "Acme"};

    const testutil::TCrashReport report = testutil::RunAtEveryCrashPoint(
        call, [&] { PutBackStart(); },
        [&] {
            EXPECT_TRUE(fs::exists(Site("Acme")));
            EXPECT_EQ(TableRows(Site("Acme")), acme);  // whatever the kill hit, the site is whole
            const testutil::TRun again = Run(TESSALY_COMHOST, {"call", "Lunetta.DIRUzez", "GetVersionNumber", "Acme"});
            EXPECT_EQ(again.rc, 0) << again.err;
            EXPECT_EQ(again.out, "Ok\n");
            EXPECT_EQ(TableRows(Site("Acme")), acme);
            EXPECT_TRUE(HasColumn(Site("Acme"), "ADDRBOOK", "NEWCOL"));
            EXPECT_EQ(Leftovers(Root() + "Addrbooks"), std::vector<std::string>{});
            EXPECT_TRUE(!fs::exists(Root() + ".lock/upgrade") || fs::is_empty(Root() + ".lock/upgrade"));
            ExpectSound();
        },
        400, Root());
    EXPECT_TRUE(report.completed) << report.kills << " kills: " << report.lastError;
    EXPECT_GT(report.kills, 2);
    SayWhatTheKillsLeft("site upgrade", report);
}

// A CSV import killed at any step: run again, every record is in exactly once, and only then the file goes.
TEST_F(TCrashPoints, CsvImport)
{
    const testutil::TRun reg = Run(TESSALY_COMHOST, {"regsvr", TESSALY_LUNETTA});
    ASSERT_EQ(reg.rc, 0) << reg.err;
    const std::string user = testutil::SelectText(Site("Acme"), "SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
    db::DropPooledAttachments();
    const std::string folder = Root() + "Addrbooks/Acme/Import/" + user + "/";
    fs::create_directories(folder);
    constexpr const char* kSession = "a-session-of-the-admin";
    constexpr int kRecords = 1200;  // more than one batch of commits (1000 a batch)
    std::string text = "First Name,Last Name,Company,E-mail Address,Business City\r\n";
    for (int i = 0; i < kRecords; ++i) text += "N" + std::to_string(i) + ",Crash,,n" + std::to_string(i) + "@x,\r\n";
    testutil::WriteText(folder + "c.csv", text);
    // The import runs for the administrator's session, recorded before the start copy is taken.
    const testutil::TRun login = Run(TESSALY_COMHOST, {"call", "Lunetta.DIRUzez", "IsValidPassword", "Acme", "admin",
                                                       testutil::kTestAdminPassword, "127.0.0.1", kSession, "English"});
    ASSERT_EQ(login.out.rfind("Glance", 0), 0u) << login.out << login.err;
    const int before = testutil::SelectInt(Site("Acme"), "SELECT COUNT(*) FROM ADDRBOOK");
    db::DropPooledAttachments();
    KeepAsStart();
    const std::vector<std::string> args = {"call", "Lunetta.DIRUzez", "ImportFiles", "Acme", user, kSession,
                                           "",     "English",         "c.csv"};
    std::vector<std::string> call = {TESSALY_COMHOST};
    call.insert(call.end(), args.begin(), args.end());

    const testutil::TCrashReport report = testutil::RunAtEveryCrashPoint(
        call, [&] { PutBackStart(); },
        [&] {
            if (fs::exists(folder + "c.csv")) {
                const testutil::TRun again = Run(TESSALY_COMHOST, args);
                EXPECT_EQ(again.rc, 0) << again.err;
                const int imported = std::atoi(again.out.c_str());
                const std::size_t dup = again.out.find("<br>");
                const int duplicates = dup == std::string::npos ? -1 : std::atoi(again.out.c_str() + dup + 4);
                EXPECT_EQ(imported + duplicates, kRecords) << again.out;
            }
            EXPECT_FALSE(fs::exists(folder + "c.csv"));
            EXPECT_EQ(testutil::SelectInt(Site("Acme"), "SELECT COUNT(*) FROM ADDRBOOK"), before + kRecords);
            EXPECT_EQ(
                testutil::SelectInt(Site("Acme"), "SELECT COUNT(DISTINCT NAME) FROM ADDRBOOK WHERE SURNAME = 'Crash'"),
                kRecords);
            ExpectSound();
        },
        400, Root());
    EXPECT_TRUE(report.completed) << report.kills << " kills: " << report.lastError;
    EXPECT_GT(report.kills, 1);
    SayWhatTheKillsLeft("CSV import", report);
}

// A new site's save killed at any step: the list of the sites shows the site only with its whole folder, and a save
// of it again finishes it, with its administrator.
TEST_F(TCrashPoints, SiteCreation)
{
    const testutil::TRun reg = Run(TESSALY_COMHOST, {"regsvr", TESSALY_STAVREL});
    ASSERT_EQ(reg.rc, 0) << reg.err;
    // A template with folders and files after its database, as an installation's has.
    fs::create_directories(Root() + "Data/Email/Attach");
    fs::create_directories(Root() + "Data/Library/Documents");
    testutil::WriteText(Root() + "Data/Email/Attach/readme.txt", "attach");
    testutil::WriteText(Root() + "Data/Library/Documents/a.txt", "a");
    testutil::WriteText(Root() + "Data/top.txt", "top");
    const std::set<std::string> wholeTree = testutil::FolderTree(Root() + "Data");
    db::DropPooledAttachments();
    KeepAsStart();
    const std::string folder = Root() + "Addrbooks/Sales";
    const auto whole = [&] {
        const std::set<std::string> tree = testutil::FolderTree(folder);
        return std::includes(tree.begin(), tree.end(), wholeTree.begin(), wholeTree.end());
    };
    const std::vector<std::string> save = {"call", "Stavrel.WebGlob", "SaveSite", "G", "Sales", "10", ""};
    std::vector<std::string> call = {TESSALY_COMHOST};
    call.insert(call.end(), save.begin(), save.end());

    const testutil::TCrashReport report = testutil::RunAtEveryCrashPoint(
        call, [&] { PutBackStart(); },
        [&] {
            const testutil::TRun list =
                Run(TESSALY_COMHOST, {"call", "Stavrel.WebGlob", "GetDataBasesSelect", "Default"});
            EXPECT_EQ(list.rc, 0) << list.err;
            const bool listed = list.out.find("value=\"Sales\"") != std::string::npos;
            EXPECT_TRUE(!listed || whole()) << "listed without its whole folder";
            const testutil::TRun again = Run(TESSALY_COMHOST, save);
            EXPECT_TRUE(again.out.ends_with("Sales updated")) << again.out << again.err;
            EXPECT_TRUE(whole());
            EXPECT_EQ(testutil::SelectInt(Site("Sales"), "SELECT COUNT(*) FROM USERS"), 1);
            db::DropPooledAttachments();
        });
    EXPECT_TRUE(report.completed) << report.kills << " kills: " << report.lastError;
    EXPECT_GT(report.kills, 2);
    std::printf("new site: %d kill points, each recovered\n", report.kills);
}
