// GetVersionNumber and the in-place upgrade, against a "v2" template made in a copied data root: ADDRBOOK has a
// new column with a default, the table NEWTABLE is new (with two rows), the table REASON is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/Cipher.h"
#include "core/Helpers.h"
#include "core/SiteLock.h"
#include "core/SiteUpgrade.h"
#include "pageengine/CallFrame.h"
#include "pageengine/DIRUzez.h"
#include "pageengine/Sessions.h"
#include "platform/Automation.h"
#include "platform/ComError.h"
#include "platform/IniFile.h"
#include "platform/Version.h"
#include "platform/db/Database.h"
#include "siteadmin/WebGlob.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/FileText.h"

namespace fs = std::filesystem;
using pageengine::RunMember;
using pageenginetest::SelectInt;
using pageenginetest::SelectText;

extern char** environ;

namespace {

void Exec(const std::string& file, const std::string& script)
{
    db::TDatabase database;
    database.SetFileName(file);
    db::ExecuteScript(database, script);
    database.Close();
    db::DropPooledAttachments(file);
}

ino_t Inode(const std::string& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class TSiteUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        Exec(m_root.Root() + "Data/Data.fdb",
             "ALTER TABLE ADDRBOOK ADD NEWCOL VARCHAR(20) DEFAULT 'fresh';\n"
             "CREATE TABLE NEWTABLE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20));\n"
             "DROP TABLE REASON;\n"
             "COMMIT;\n"
             "INSERT INTO NEWTABLE VALUES (1, 'one');\n"
             "INSERT INTO NEWTABLE VALUES (2, 'two');\n");
        fs::create_directories(m_root.Root() + "Data/Templates/Email");
        std::ofstream(m_root.Root() + "Data/Templates/Email/welcome.html") << "new template";
        std::ofstream(m_root.Root() + "Data/readme.txt") << "from the template";
        fs::remove(VersionFile());  // a site made before this template: no version recorded
    }

    std::string Site() const { return m_root.SiteFolder(); }
    std::string SiteDb() const { return m_root.SiteDatabase(); }
    std::string VersionFile() const { return Site() + "Tessaly.ini"; }
    std::string SiteVersion() const
    {
        return platform::TIniFile(VersionFile()).ReadString("Address Book Version", "Version", "");
    }
    void SetSiteVersion(const std::string& v)
    {
        platform::TIniFile(VersionFile()).WriteString("Address Book Version", "Version", v);
    }
    static std::string LibraryVersion() { return platform::FileVersionText("/proc/self/exe"); }
    int Count(const std::string& sql) const { return SelectInt(SiteDb(), sql); }
    bool HasTable(const std::string& table) const
    {
        return Count("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = '" + table + "'") == 1;
    }
    // Nothing of an upgrade left beside the site folder.
    void ExpectNoWorkFolders() const
    {
        const std::string site = Site().substr(0, Site().size() - 1);
        EXPECT_FALSE(fs::exists(site + "xox"));
        EXPECT_FALSE(fs::exists(site + "xoxx"));
        EXPECT_TRUE(fs::is_directory(site));
        const std::string work = m_root.Root() + ".lock/upgrade";
        EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work));
    }

    pageenginetest::TSiteRoot m_root;
};

}  // namespace

TEST_F(TSiteUpgrade, UpgradesAnOlderSiteOnce)
{
    // The old site: an emptied lookup table, a custom field with a value, calendars numbered by the sequence,
    // and a template file of its own.
    Exec(SiteDb(), "DELETE FROM CONFIDENCE;\n"
                   "ALTER TABLE CUSTVALUES ADD CF_COLOR VARCHAR(30);\n"
                   "COMMIT;\n"
                   "INSERT INTO CUSTVALUES (UNIQUE_ID, CF_COLOR) VALUES ('C1', 'teal');\n"
                   "INSERT INTO RESOURCE (CALID, RESNAME) VALUES ('CAL1', 'one');\n"
                   "INSERT INTO RESOURCE (CALID, RESNAME) VALUES ('CAL2', 'two');\n"
                   "INSERT INTO RESOURCE (CALID, RESNAME) VALUES ('CAL3', 'three');\n");
    fs::create_directories(Site() + "Templates/Email");
    std::ofstream(Site() + "Templates/Email/welcome.html") << "the site's own";
    const int contacts = Count("select count(*) from ADDRBOOK");
    const int titles = Count("select count(*) from TITLE");
    ASSERT_GT(contacts, 0);
    ASSERT_TRUE(HasTable("REASON"));
    const ino_t before = Inode(SiteDb());
    ASSERT_FALSE(fs::exists(VersionFile()));  // no version file: "0.0"

    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok");
    EXPECT_EQ(SiteVersion(), LibraryVersion());
    EXPECT_NE(Inode(SiteDb()), before);
    ExpectNoWorkFolders();

    EXPECT_EQ(Count("select count(*) from ADDRBOOK"), contacts);
    EXPECT_EQ(Count("select count(*) from ADDRBOOK where NEWCOL = 'fresh'"), contacts);  // the new column's default
    EXPECT_EQ(Count("select count(*) from TITLE"), titles);
    EXPECT_EQ(Count("select count(*) from NEWTABLE"), 2);    // only in the template: its rows stay
    EXPECT_FALSE(HasTable("REASON"));                        // only in the old database: gone with it
    EXPECT_EQ(Count("select count(*) from CONFIDENCE"), 3);  // empty in the site: the template's rows stay
    EXPECT_EQ(SelectText(SiteDb(), "select CF_COLOR from CUSTVALUES where UNIQUE_ID = 'C1'"), "teal");
    // The next calendar takes a number after the copied ones.
    Exec(SiteDb(), "INSERT INTO RESOURCE (CALID, RESNAME) VALUES ('CAL4', 'four');\n");
    EXPECT_EQ(Count("select count(*) from RESOURCE where RESID is not null"), Count("select count(*) from RESOURCE"));
    // Template files: a missing one is added, an existing one kept; files of the template folder replace.
    EXPECT_EQ(testutil::ReadText(Site() + "Templates/Email/welcome.html"), "the site's own");
    EXPECT_EQ(testutil::ReadText(Site() + "readme.txt"), "from the template");

    // The second call touches nothing.
    const ino_t upgraded = Inode(SiteDb());
    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok");
    EXPECT_EQ(Inode(SiteDb()), upgraded);
}

// An older site whose users share a login name (made before names were unique) keeps both users; new duplicates
// are refused by the saves.
TEST_F(TSiteUpgrade, KeepsUsersWhoShareALoginName)
{
    Exec(SiteDb(), "DROP INDEX USERS_LOGIN_NAME;\n"
                   "COMMIT;\n"
                   "UPDATE USERS SET USERNAME = 'Ann' WHERE USERID = 'DEMOBOB';\n");
    ASSERT_EQ(Count("select count(*) from USERS where UPPER(USERNAME) = 'ANN'"), 2);
    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok");
    EXPECT_EQ(SiteVersion(), LibraryVersion());
    EXPECT_EQ(Count("select count(*) from USERS where UPPER(USERNAME) = 'ANN'"), 2);
    EXPECT_EQ(Count("select count(*) from USERS"), 3);
}

// A site made before the grids' indexes and their tables' row-change triggers gets them with its upgrade, and its
// rows come along.
TEST_F(TSiteUpgrade, AnOlderSiteGetsTheGridIndexesAndRowTriggers)
{
    Exec(SiteDb(), "DROP INDEX ADDRBOOK_KIND_OWNER_SURNAME;\n"
                   "DROP INDEX ADDRBOOK_OWNER_COMPANY_D;\n"
                   "DROP TRIGGER ADDRBOOK_ROWS;\n"
                   "DROP TRIGGER TASKPAD_ROWS;\n");
    const int contacts = Count("select count(*) from ADDRBOOK");
    auto has = [&](const char* sql, const char* name) { return SelectInt(SiteDb(), sql, name) == 1; };
    const char* index =
        "select count(*) from RDB$INDICES where RDB$INDEX_NAME = ? and coalesce(RDB$INDEX_INACTIVE, 0) = 0";
    const char* trigger = "select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = ? and RDB$TRIGGER_INACTIVE = 0";
    ASSERT_FALSE(has(index, "ADDRBOOK_KIND_OWNER_SURNAME"));
    ASSERT_FALSE(has(trigger, "ADDRBOOK_ROWS"));

    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok");
    for (const char* name : {"ADDRBOOK_KIND_OWNER_SURNAME", "ADDRBOOK_OWNER_COMPANY_D"})
        EXPECT_TRUE(has(index, name)) << name;
    for (const char* name : {"ADDRBOOK_ROWS", "TASKPAD_ROWS", "ORDERS_ROWS"}) EXPECT_TRUE(has(trigger, name)) << name;
    EXPECT_EQ(Count("select count(*) from ADDRBOOK"), contacts);
}

TEST_F(TSiteUpgrade, LeavesSameAndNewerSitesAlone)
{
    const ino_t before = Inode(SiteDb());
    const std::string library = LibraryVersion();
    ASSERT_FALSE(library.empty());
    const std::vector<std::string> versions = {library, library + ".0", "9999.0",
                                               library.substr(0, library.rfind('.')) + ".99999"};
    for (const std::string& version : versions) {
        SetSiteVersion(version);
        EXPECT_EQ(RunMember("GetVersionNumber", {"acme"}), "Ok") << version;  // the folder found without case
        EXPECT_EQ(SiteVersion(), version);
        EXPECT_EQ(Inode(SiteDb()), before) << version;
    }
    // Through the class: the call ends its work with SetComplete.
    platform::TComObject object = pageengine::DIRUzezClass().CreateObject();
    EXPECT_EQ(object.Invoke("GetVersionNumber", {"Acme"}).AsText(), "Ok");
    EXPECT_EQ(object.LastContextState(), platform::TContextState::Complete);
}

// Anyone may ask for the version, but only an administrator's session of the site starts the upgrade: an anonymous
// caller, or a user's session, gets "Ok" and leaves the database as it is.
TEST_F(TSiteUpgrade, OnlyAnAdministratorsSessionStartsTheUpgrade)
{
    struct TUntrusted {
        TUntrusted() { pageengine::TrustInProcessCallers(false); }
        ~TUntrusted() { pageengine::TrustInProcessCallers(true); }
    } untrusted;
    pageenginetest::ExecOn(SiteDb(), "UPDATE USERS SET PASSWORD = ? WHERE USERID = 'DEMOANN'",
                           {core::DoEncrypt("Ann-Pass1")});
    db::DropPooledAttachments(SiteDb());
    const auto login = [](const std::string& user, const std::string& password, const std::string& session) {
        EXPECT_EQ(RunMember("IsValidPassword", {"Acme", user, password, "10.0.0.1", session, "English"}).rfind("G", 0),
                  0u);
        return session;
    };
    const std::string ann = login("ann", "Ann-Pass1", "a-session-of-ann-0001");
    const std::string admin = login("admin", testutil::kTestAdminPassword, "a-session-of-admin-001");
    SetSiteVersion("0.0.1");
    const ino_t before = Inode(SiteDb());
    for (const std::string& session : {std::string(), std::string("an-unknown-session-01"), ann}) {
        const platform::TCallerSessionScope scope(session);
        EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok") << session;
        EXPECT_EQ(Inode(SiteDb()), before) << session;
        EXPECT_EQ(SiteVersion(), "0.0.1") << session;
    }
    const platform::TCallerSessionScope scope(admin);
    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok");
    EXPECT_NE(Inode(SiteDb()), before);
    EXPECT_EQ(SiteVersion(), LibraryVersion());
    ExpectNoWorkFolders();
}

TEST_F(TSiteUpgrade, FailedCopyPutsTheSiteBack)
{
    // A value the template's column cannot hold.
    Exec(SiteDb(), "ALTER TABLE GLOBALS ALTER COLUMN COMPANY TYPE VARCHAR(500);\n"
                   "COMMIT;\n"
                   "UPDATE GLOBALS SET COMPANY = '" +
                       std::string(300, 'x') + "';\n");
    const ino_t before = Inode(SiteDb());
    EXPECT_THROW(RunMember("GetVersionNumber", {"Acme"}), platform::EComError);
    EXPECT_EQ(Inode(SiteDb()), before);
    EXPECT_FALSE(fs::exists(VersionFile()));
    ExpectNoWorkFolders();
    EXPECT_EQ(Count("select count(*) from GLOBALS where char_length(COMPANY) = 300"), 1);  // in use again
}

TEST_F(TSiteUpgrade, SiteInUseElsewhereIsNotTouched)
{
    testutil::TTempDir dir;
    const std::string ready = dir.File("ready");
    const std::string db = SiteDb();
    char* argv[] = {const_cast<char*>(TESSALY_DB_HOLDER),
                    const_cast<char*>(db.c_str()),
                    const_cast<char*>("x"),
                    const_cast<char*>("0"),
                    const_cast<char*>(ready.c_str()),
                    nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, TESSALY_DB_HOLDER, nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready));
    const ino_t before = Inode(db);

    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Error: Directory Acme is in use - cannot upgrade");
    EXPECT_EQ(Inode(db), before);
    EXPECT_FALSE(fs::exists(VersionFile()));
    ExpectNoWorkFolders();

    fs::remove(ready);  // the holder detaches and ends
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok");  // free again: upgraded
    EXPECT_EQ(SiteVersion(), LibraryVersion());
}

// Other clients' calls of the site while it is upgraded wait for the switch and never fail; the site never leaves
// its name.
TEST_F(TSiteUpgrade, OtherCallsDuringAnUpgradeNeverFail)
{
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, failures{0};
    std::mutex mutex;
    std::string firstFailure;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            while (!stop) {
                try {
                    if (RunMember("GetUserIDFromUsername", {"Acme", "admin", "", "", "a-session-nobody-has", "English"})
                            .empty())
                        throw std::runtime_error("no user id");
                } catch (const std::exception& error) {
                    ++failures;
                    const std::lock_guard<std::mutex> guard(mutex);
                    if (firstFailure.empty()) firstFailure = error.what();
                }
                ++calls;
            }
        });
    }
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(VersionFile());  // no recorded version: the call upgrades
        const int before = calls;
        EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok") << "round " << round;
        EXPECT_EQ(SiteVersion(), LibraryVersion());
        while (calls < before + 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(failures, 0) << firstFailure;
    EXPECT_EQ(Count("select count(*) from ADDRBOOK where NEWCOL = 'fresh'"), Count("select count(*) from ADDRBOOK"));
    ExpectNoWorkFolders();
    std::printf("%d calls of other clients during %d upgrades: %d failed\n", calls.load(), rounds, failures.load());
}

// An upgrade program killed while it held the site's database left it shut down for a single user: the site
// upgrade brings it back online first.
TEST_F(TSiteUpgrade, ADatabaseAKilledRunLeftShutDownIsBroughtOnlineFirst)
{
    db::ShutdownSingleUser(SiteDb());
    db::DropPooledAttachments();
    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Ok");
    EXPECT_EQ(SiteVersion(), LibraryVersion());
    EXPECT_EQ(Count("select MON$SHUTDOWN_MODE from MON$DATABASE"), 0);
    EXPECT_EQ(Count("select count(*) from ADDRBOOK where NEWCOL = 'fresh'"), Count("select count(*) from ADDRBOOK"));
}

// While the upgrade program runs, a database it shut down is its own: the site upgrade leaves it shut down.
TEST_F(TSiteUpgrade, ADatabaseARunningUpgradeShutDownIsLeftToIt)
{
    const core::TUpgradeRunLock running(m_root.Root());
    ASSERT_TRUE(running.Held());
    db::ShutdownSingleUser(SiteDb());
    db::DropPooledAttachments();
    EXPECT_EQ(RunMember("GetVersionNumber", {"Acme"}), "Error: Directory Acme is in use - cannot upgrade");
    EXPECT_EQ(db::ShutdownMode(SiteDb()), 2);
    ExpectNoWorkFolders();
    db::BringOnline(SiteDb());
    db::DropPooledAttachments();
}

TEST_F(TSiteUpgrade, RefusesNamesThatAreNoSiteFolder)
{
    for (const char* name : {"", "..", "../Acme", "Acme/../Acme", "/etc", "NoSuchSite", "Data"}) {
        try {
            RunMember("GetVersionNumber", {name});
            ADD_FAILURE() << name;
        } catch (const platform::EComError& error) {
            EXPECT_EQ(error.ErrorCode(), platform::E_UNEXPECTED) << name;
        }
    }
    EXPECT_FALSE(fs::exists(VersionFile()));
}

// One upgrade of a site while another client asks for the site list in a loop: the list copies the template into a
// listed site whose Email folder is missing, and while the upgrade has the site folder set aside that must not make
// a new, empty site in its place. After every round the real site is in place and nothing is left beside it.
TEST(SiteUpgradeRace, SiteListDuringAnUpgradeNeverReplacesTheSite)
{
    pageenginetest::TSiteRoot root;
    const std::string site = root.SiteFolder();
    const std::string folder = site.substr(0, site.size() - 1);
    const auto contacts = [&] { return SelectInt(root.SiteDatabase(), "select count(*) from ADDRBOOK"); };
    const int before = contacts();
    ASSERT_GT(before, 0);
    platform::TComObject webGlob = siteadmin::WebGlobClass().CreateObject();

    for (int round = 0; round < 4; ++round) {
        fs::remove(site + "Tessaly.ini");  // no recorded version: the next GetVersionNumber upgrades
        fs::remove_all(site + "Email");    // the site list then copies the template into the site
        std::atomic<bool> done{false};
        std::string answer;
        std::thread upgrade([&] {
            try {
                answer = RunMember("GetVersionNumber", {"Acme"});
            } catch (const platform::EComError& error) {
                answer = error.Description();
            }
            done = true;
        });
        int lists = 0;
        while (!done || lists < 3) {
            const std::string select = webGlob.Invoke("GetDataBasesSelect", {"Acme"}).AsText();
            EXPECT_NE(select.find("value=\"Acme\""), std::string::npos);
            ++lists;
        }
        upgrade.join();
        EXPECT_EQ(answer, "Ok") << "round " << round;
        EXPECT_EQ(contacts(), before) << "round " << round;
        EXPECT_FALSE(fs::exists(folder + "xox")) << "round " << round;
        EXPECT_FALSE(fs::exists(folder + "xoxx")) << "round " << round;
        int entries = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(root.Root() + "Addrbooks"))
            entries += entry.path().filename().string().rfind("Acme", 0) == 0 ? 1 : 0;
        EXPECT_EQ(entries, 1) << "round " << round;
        if (HasFailure()) break;
    }
}

// An upgrade that died with the site set aside: the next routine that would make the site's folder (here the site
// list, for a site without an Email folder) puts the real folder back instead of making an empty one.
TEST(SiteUpgradeRace, FolderLeftAsideByADeadUpgradeIsPutBack)
{
    pageenginetest::TSiteRoot root;
    const std::string site = root.SiteFolder();
    const std::string folder = site.substr(0, site.size() - 1);
    const int before = SelectInt(root.SiteDatabase(), "select count(*) from ADDRBOOK");
    db::DropPooledAttachments(root.SiteDatabase());
    fs::remove_all(site + "Email");
    std::ofstream(site + core::kSetAsideMark).close();
    fs::rename(folder, folder + "xox");
    fs::create_directories(folder + "xoxx");

    platform::TComObject webGlob = siteadmin::WebGlobClass().CreateObject();
    EXPECT_NE(webGlob.Invoke("GetDataBasesSelect", {""}).AsText().find("value=\"Acme\""), std::string::npos);
    EXPECT_EQ(SelectInt(root.SiteDatabase(), "select count(*) from ADDRBOOK"), before);
    EXPECT_FALSE(fs::exists(folder + "xox"));
    EXPECT_FALSE(fs::exists(folder + "xoxx"));
    EXPECT_FALSE(fs::exists(site + core::kSetAsideMark));

    // A folder that merely ends in "xox" (no mark) is nobody's set-aside site and stays.
    fs::create_directories(root.Root() + "Addrbooks/Betaxox");
    fs::rename(root.Root() + "Addrbooks/Beta", root.Root() + "Addrbooks/Beta.moved");
    webGlob.Invoke("GetDataBasesSelect", {""});
    EXPECT_TRUE(fs::is_directory(root.Root() + "Addrbooks/Betaxox"));
    EXPECT_TRUE(fs::exists(root.Root() + "Addrbooks/Beta/Data.fdb"));  // a new one from the template
}

// Putting a folder back under a name that something else took meanwhile: the folder gets the name, the other is kept.
TEST(SiteUpgradeRace, PutFolderBackDisplacesWhatTookTheName)
{
    testutil::TTempDir dir;
    const std::string aside = dir.File("Sitexox"), name = dir.File("Site");
    fs::create_directories(aside);
    fs::create_directories(name);
    std::ofstream(aside + "/real") << "data";
    std::ofstream(name + "/intruder") << "empty";
    core::PutFolderBack(aside, name);
    EXPECT_EQ(testutil::ReadText(name + "/real"), "data");
    EXPECT_FALSE(fs::exists(aside));
    int displaced = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path())) {
        if (entry.path().filename().string().rfind("Site.displaced-", 0) != 0) continue;
        ++displaced;
        EXPECT_EQ(testutil::ReadText((entry.path() / "intruder").string()), "empty");
    }
    EXPECT_EQ(displaced, 1);

    // Nothing under the name: a plain rename.
    fs::rename(name, aside);
    core::PutFolderBack(aside, name);
    EXPECT_TRUE(fs::exists(name + "/real"));
}

TEST(FileVersionGet, OfTheBuiltLibraryAndOfAFileWithout)
{
    EXPECT_EQ(core::FileVersionGet(TESSALY_LUNETTA), platform::FileVersionText("/proc/self/exe"));
    EXPECT_FALSE(core::FileVersionGet(TESSALY_LUNETTA).empty());
    EXPECT_EQ(core::FileVersionGet("/etc/hostname"), "");
}

TEST(CompareVersions, NumberByNumber)
{
    struct TCase {
        const char* a;
        const char* b;
        int order;
    } cases[] = {{"0.0", "0.1.0.0", -1},
                 {"2013.4.2.0", "2013.4.2.0", 0},
                 {"2013.4.10.0", "2013.4.9.0", 1},
                 {"1.2", "1.2.0.0", 0},
                 {"", "0.0", 0},
                 {"x.y", "0.0.0.1", -1}};
    for (const TCase& c : cases) EXPECT_EQ(core::CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
}

// The calls of a process share one hold of a site's calls lock: it is held while any of them runs and let go when the
// last one ends, and it is the lock file at its path, also after the file was removed and made again.
TEST(SiteCallsLock, HeldWhileAnyCallRunsOnTheFileAtItsPath)
{
    pageenginetest::TSiteRoot root;
    using TMode = core::TSiteCallsLock::TMode;
    const fs::path folder = root.Root() + ".lock/sites";
    // Whether an upgrade would have to wait for the calls: the calls file cannot be locked exclusively.
    const auto heldByCalls = [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".calls") continue;
            const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
            const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (fd >= 0) ::close(fd);
            return held;
        }
        ADD_FAILURE() << "no calls lock file in " << folder;
        return false;
    };
    {
        const core::TSiteCallsLock first(root.Root(), "Acme", TMode::Call);
        EXPECT_TRUE(heldByCalls());
        {
            const core::TSiteCallsLock second(root.Root(), "ACME", TMode::Call);
            EXPECT_TRUE(heldByCalls());
        }
        EXPECT_TRUE(heldByCalls());  // the first one still runs
    }
    EXPECT_FALSE(heldByCalls());
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    const core::TSiteCallsLock again(root.Root(), "Acme", TMode::Call);
    EXPECT_TRUE(heldByCalls());
}
