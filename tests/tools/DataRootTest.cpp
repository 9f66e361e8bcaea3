// A data root made by tools::MakeDataRoot: its databases hold every table and column of db/*.sql with their seed
// rows, the sites their administrator, SSITE rows and demo rows, the registry file names the root; a second run
// completes a root without touching what is there; and the tables keep the values the system writes into them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Cipher.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"
#include "tools/DataRoot.h"

namespace fs = std::filesystem;

namespace {

// The administrator password the shared root was made with; tests decrypt stored passwords and
// compare them with it.
constexpr const char* kPassword = testutil::kTestAdminPassword;

// Table name -> column names in order, read from a table script.
std::map<std::string, std::vector<std::string>> TablesOf(const std::string& sqlFile)
{
    // The script is read from the source tree, so the expected layout comes from the scripts
    // themselves and not from what MakeDataRoot produced.
    std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/db/" + sqlFile);
    std::map<std::string, std::vector<std::string>> tables;
    std::regex create(R"(^CREATE TABLE (\w+) \()");
    // The patterns assume one declaration per line: a CREATE TABLE line opens a table, a line
    // starting with ");" closes it, and inside a table only indented lines beginning with a name
    // and one of the six listed types count as columns, so constraints and other lines are
    // skipped. Example: "  CITY VARCHAR(40)," inside CREATE TABLE CITIES ( adds CITY to CITIES.
    std::regex column(R"(^\s+(\w+)\s+(VARCHAR|SMALLINT|INTEGER|TIMESTAMP|DOUBLE|BLOB))");
    std::string line, current;
    std::smatch m;
    while (std::getline(in, line)) {
        // The comma expression also touches tables[current], so a table without any matching
        // column still appears, with an empty list; std::map keeps the names sorted, which the
        // comparison with TableNames relies on.
        if (std::regex_search(line, m, create))
            current = m[1], tables[current];
        else if (line.rfind(");", 0) == 0)
            current.clear();
        else if (!current.empty() && std::regex_search(line, m, column))
            tables[current].push_back(m[1]);
    }
    // A file that cannot be opened leaves the map empty; the size assertions in the test then
    // fail.
    return tables;
}

// Column names in the order the database reports them, compared with the order in the script.
std::vector<std::string> ColumnNames(db::TDatabase& database, const std::string& table)
{
    std::vector<std::string> names;
    for (const db::TColumnInfo& c : database.Columns(table)) names.push_back(c.name);
    return names;
}

// One open connection with a transaction, and a query helper for single values.
struct TSession {
    db::TDatabase database;
    // Declared after database because members are built in declaration order, so the transaction
    // is made on an already constructed database.
    db::TTransaction transaction{database};

    explicit TSession(const std::string& file)
    {
        database.SetFileName(file);
        database.Open();
        transaction.StartTransaction();
    }
    // Rolling back here means anything a test writes without committing vanishes when the session
    // ends; tests that need a write to last commit and start a new transaction before leaving
    // scope.
    ~TSession() { transaction.Rollback(); }

    // The first column of the first row ("" when there is none); params bind to "?" in order.
    std::string Value(const std::string& sql, const std::vector<std::string>& params = {})
    {
        db::TQuery query(database, transaction);
        query.SetSQL(sql);
        // Parameters bind by position, all as strings.
        for (std::size_t i = 0; i < params.size(); ++i) query.Param(i).SetAsString(params[i]);
        query.Open();
        // Values come back as text, so counts and numbers are compared as strings such as "3".
        return query.IsEmpty() ? std::string() : query.Field(0).AsString();
    }
    void Exec(const std::string& sql, const std::vector<std::string>& params = {})
    {
        db::TQuery query(database, transaction);
        query.SetSQL(sql);
        for (std::size_t i = 0; i < params.size(); ++i) query.Param(i).SetAsString(params[i]);
        query.ExecSQL();
    }
};

class DataRootTest : public ::testing::Test {
protected:
    // The root made once for the binary: sites Acme and Beta, the administrator, demo rows. Tests that write copy it.
    static const tools::DataRootResult& Root() { return testutil::SharedDataRoot(); }
    // Path of site i's database; at() throws when the root has fewer sites.
    static std::string SiteFile(std::size_t i) { return Root().sites.at(i).folder + "/Data.fdb"; }

    // A private copy of the shared root, without a trailing "/".
    std::string CopyOfRoot()
    {
        // The copied path ends in the separator, and pop_back drops that one character so the
        // paths built below with "/Addrbooks" have a single slash; tests that write work on this
        // copy and leave the shared root as the other tests expect it.
        std::string root = testutil::CopyDataRoot(m_dir.Path() / "root");
        root.pop_back();
        return root;
    }

    // Per-test temporary folder; copies and new roots are made under it.
    testutil::TTempDir m_dir;
};

TEST_F(DataRootTest, LaysOutTheFoldersAndFiles)
{
    const std::string root = Root().root;
    // The root ends with "/", so paths are formed by plain concatenation.
    EXPECT_EQ(Root().masterFile, root + "Datamain/Datamain.fdb");
    EXPECT_EQ(Root().templateFile, root + "Data/Data.fdb");
    ASSERT_EQ(Root().sites.size(), 2u);
    for (const tools::DataRootSite& site : Root().sites) {
        EXPECT_TRUE(site.created);
        EXPECT_EQ(site.folder, root + "Addrbooks/" + site.name);
        EXPECT_TRUE(fs::is_regular_file(site.folder + "/Data.fdb"));
    }
    EXPECT_TRUE(fs::is_regular_file(Root().masterFile));
    EXPECT_TRUE(fs::is_regular_file(Root().templateFile));
    // The ini file inside the root must carry Done under Control, Comment.
    EXPECT_EQ(platform::TIniFile(root + "Tessaly.ini").ReadString("Control", "Comment", ""), "Done");
}

TEST_F(DataRootTest, RegistryFileNamesTheRoot)
{
    EXPECT_TRUE(fs::path(Root().root).is_absolute());
    EXPECT_EQ(Root().root.back(), '/');
    // The variable is saved and restored afterwards so the registry file chosen here does not leak
    // into later tests of the same binary; a variable that was unset is unset again rather than
    // set to empty.
    const char* previous = std::getenv("TESSALY_REGISTRY");
    const std::string saved = previous ? previous : "";
    ::setenv("TESSALY_REGISTRY", Root().registryFile.c_str(), 1);
    // With TESSALY_REGISTRY set, DataPath is read from the root's registry file and must equal the
    // root, trailing slash included.
    EXPECT_EQ(platform::RegReadString(platform::kControlKey, "DataPath"), Root().root);
    if (previous)
        ::setenv("TESSALY_REGISTRY", saved.c_str(), 1);
    else
        ::unsetenv("TESSALY_REGISTRY");
}

TEST_F(DataRootTest, EveryDatabaseHoldsEveryTableAndColumnInOrder)
{
    const auto siteTables = TablesOf("site.sql");
    const auto masterTables = TablesOf("master.sql");
    // The lower bounds catch a parser that finds almost nothing; the exact counts below pin three
    // wide tables.
    ASSERT_GT(siteTables.size(), 40u);
    ASSERT_GT(masterTables.size(), 8u);
    ASSERT_EQ(siteTables.at("ADDRBOOK").size(), 131u);  // the 126 of the contact layout and five more
    ASSERT_EQ(siteTables.at("USERS").size(), 129u);
    ASSERT_EQ(masterTables.at("LANGUAGE").size(), 65u);

    // Each database paired with the script that defines it: the master with master.sql, the
    // template and both sites with site.sql.
    const std::vector<std::pair<std::string, const std::map<std::string, std::vector<std::string>>*>> databases = {
        {Root().masterFile, &masterTables},
        {Root().templateFile, &siteTables},
        {SiteFile(0), &siteTables},
        {SiteFile(1), &siteTables}};
    for (const auto& [file, tables] : databases) {
        SCOPED_TRACE(file);
        db::TDatabase database;
        database.SetFileName(file);
        database.Open();
        std::vector<std::string> expected;
        for (const auto& [table, columns] : *tables) expected.push_back(table);
        // The names must equal the sorted map keys exactly, so an extra table fails as surely as a
        // missing one.
        EXPECT_EQ(database.TableNames(), expected);
        for (const auto& [table, columns] : *tables) EXPECT_EQ(ColumnNames(database, table), columns) << table;
    }
}

TEST_F(DataRootTest, DatabasesHaveTheirPageSizeAndCharacterSet)
{
    for (const std::string& file : {Root().masterFile, SiteFile(0)}) {
        TSession s(file);
        // Page size and character set are read as text from the server's monitoring and system
        // tables.
        EXPECT_EQ(s.Value("SELECT MON$PAGE_SIZE FROM MON$DATABASE"), "16384") << file;
        EXPECT_EQ(s.Value("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"), "UTF8") << file;
    }
}

TEST_F(DataRootTest, MasterSeedRows)
{
    TSession s(Root().masterFile);
    // The locale of each language's pages, found by its upper-case name.
    EXPECT_EQ(s.Value("SELECT LOCALEID FROM LOCALE WHERE LINKEDTO = ?", {"ENGLISH"}), "1033");
    EXPECT_EQ(s.Value("SELECT LOCALEID FROM LOCALE WHERE LINKEDTO = ?", {"GERMAN"}), "1031");
    // ALPHABET holds a single row with one column per language.
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM ALPHABET"), "1");
    EXPECT_EQ(s.Value("SELECT ENGLISH FROM ALPHABET"), "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z");
    // substr counts bytes: each of these Cyrillic letters takes two bytes in UTF-8, so five bytes
    // are letter, space, letter.
    EXPECT_EQ(s.Value("SELECT RUSSIAN FROM ALPHABET").substr(0, 5), "А Б");
    // Comparing the count with "0" only requires at least one active bar of each name.
    for (const char* bar : {"ToolsIssues", "ToolsTasks", "ToolsOpportunities"})
        EXPECT_NE(s.Value("SELECT COUNT(*) FROM TOOLBARS WHERE BARNAME = ? AND ACTIVE = 1", {bar}), "0") << bar;
    // A field's selection list holds one row per value, in the order offered.
    db::TQuery options(s.database, s.transaction);
    // Named parameters here, where TSession::Value uses positional "?".
    options.SetSQL("SELECT * FROM OPTIONS WHERE THETABLE = :THETABLE AND THEFIELD = :THEFIELD");
    options.ParamByName("THETABLE").SetAsString("ISSUES");
    options.ParamByName("THEFIELD").SetAsString("STATUS");
    options.Open();
    std::vector<std::string> values;
    // The query has no ORDER BY; the check takes the rows in the order the query returns them.
    for (; !options.Eof(); options.Next()) values.push_back(options.FieldByName("THEVALUE").AsString());
    EXPECT_EQ(values, (std::vector<std::string>{"New", "Open", "In Progress", "Resolved", "Closed"}));
    EXPECT_EQ(s.Value("SELECT USERNAME FROM SERVERADMIN"), "admin");
    EXPECT_EQ(s.Value("SELECT GERMAN FROM LANGUAGE WHERE ENGLISH = ?", {"today"}), "Heute");
}

TEST_F(DataRootTest, SiteSeedRowsAndAdministrator)
{
    // Every site must carry the same seed rows and its own administrator.
    for (std::size_t i = 0; i < Root().sites.size(); ++i) {
        SCOPED_TRACE(Root().sites[i].name);
        TSession s(SiteFile(i));
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM GLOBALS"), "1");
        EXPECT_EQ(s.Value("SELECT DEFSTATUS FROM GLOBALS"), "Lead");
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM IDSTATUS WHERE IDSTATUS IN ('Lead', 'Customer', 'Contact')"), "3");
        EXPECT_NE(s.Value("SELECT COUNT(*) FROM COUNTRIES"), "0");

        // The administrator and the two demo users.
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM USERS"), "3");
        EXPECT_EQ(s.Value("SELECT USERTYPE FROM USERS WHERE USERNAME = 'admin'"), "Administrator");
        const std::string stored = s.Value("SELECT PASSWORD FROM USERS WHERE USERNAME = 'admin'");
        // The stored form is 50 characters, not the plain text; DoDecrypt must turn it back into
        // kPassword.
        EXPECT_EQ(stored.size(), 50u);
        EXPECT_EQ(core::DoDecrypt(stored), kPassword);
        // The four flags are added as numbers; a sum of 4 is what all four set to 1 gives.
        EXPECT_EQ(s.Value("SELECT RADDRBOOK + IADDRBOOK + DPRODUCTS + ACTIVE FROM USERS WHERE USERNAME = 'admin'"),
                  "4");
        // || joins the three values as text, so one string pins the digits of all three together.
        EXPECT_EQ(s.Value("SELECT CALMINHRS || CALMAXHRS || CALSLOTMIN FROM USERS WHERE USERNAME = 'admin'"), "081730");
    }
}

TEST_F(DataRootTest, OneSiteRowPerSite)
{
    TSession s(Root().masterFile);
    // One SSITE row per site in the master database; NUMUSED 3 matches the three users each site
    // holds.
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM SSITE"), "2");
    for (const char* site : {"Acme", "Beta"}) {
        EXPECT_EQ(s.Value("SELECT SUSPEND FROM SSITE WHERE SITENAME = ?", {site}), "0") << site;
        EXPECT_EQ(s.Value("SELECT NUMUSED FROM SSITE WHERE SITENAME = ?", {site}), "3") << site;
    }
}

TEST_F(DataRootTest, DemoRowsHangTogether)
{
    // Demo rows are checked in the first site.
    TSession s(SiteFile(0));
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM ADDRBOOK"), "4");
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM CUSTVALUES"), "4");
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM TASKPAD"), "3");
    // Every event lies in the administrator's calendar; every owned row belongs to the administrator.
    const std::string admin = s.Value("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
    // Events reach their owner through RESOURCE.CALID, so the join checks that each of the three
    // demo events uses a calendar of the administrator.
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM EVENTS E JOIN RESOURCE R ON R.CALID = E.CALID WHERE R.USERID = ?", {admin}),
              "3");
    // IS DISTINCT FROM also counts rows with a NULL USERID, which = would skip.
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM ADDRBOOK WHERE USERID IS DISTINCT FROM ?", {admin}), "0");
    // The invoice's totals are its lines' amounts, and it belongs to a contact.
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM ORDERS O JOIN ADDRBOOK A ON A.UNIQUE_ID = O.UNIQUE_ID"), "1");
    // Zero means the single invoice's FINALAMT equals the sum of the AMOUNT of its ITEMS rows.
    EXPECT_EQ(s.Value("SELECT O.FINALAMT - (SELECT SUM(I.AMOUNT) FROM ITEMS I WHERE I.OUNIQUE_ID = O.OUNIQUE_ID) "
                      "FROM ORDERS O"),
              "0");
    // Every demo mail account has the four standard folders an account saved through its dialog gets: the POP3
    // folder tree shows its inbox.
    EXPECT_NE(s.Value("SELECT COUNT(*) FROM ACCOUNTS"), "0");
    // LIST joins each account's default folders, ordered by FOLDERID, into one string; an account
    // whose string differs, or is NULL because it has none, is counted, so "0" means every account
    // has exactly these four ids and names.
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM ACCOUNTS A WHERE (SELECT LIST(F.FOLDERID || '=' || F.FOLDERNAME, ',') "
                      "FROM (SELECT * FROM EMAILFOLDERS WHERE ACCOUNTID = A.ACCOUNTID AND DEFFOLDER = 1 "
                      "ORDER BY FOLDERID) F) IS DISTINCT FROM '1=Inbox,2=Sent Items,3=Deleted Items,4=Drafts'"),
              "0");
    // The template stays empty of demo rows and users.
    TSession t(Root().templateFile);
    // The template must hold neither demo contacts nor users.
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM ADDRBOOK"), "0");
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM USERS"), "0");
}

TEST_F(DataRootTest, SecondRunCompletesWithoutTouchingWhatIsThere)
{
    // Works on a copy so the shared root stays as the other tests expect it.
    const std::string root = CopyOfRoot();
    const std::string acme = root + "/Addrbooks/Acme/Data.fdb";
    {
        TSession s(acme);
        s.Exec("INSERT INTO CITIES (CITY) VALUES ('Oslo')");
        // The commit makes the Oslo row outlast the rollback in the session's destructor; the new
        // transaction gives the destructor one to roll back.
        s.transaction.Commit();
        s.transaction.StartTransaction();
    }
    // The pooled database connections are dropped before MakeDataRoot works on the same files.
    db::DropPooledAttachments();
    tools::DataRootOptions options;
    options.root = root;
    options.sites = {"ACME", "Gamma"};  // Acme in other letters is the same site
    // A new password with demo on: the existing Acme must keep its password and its demo rows, and
    // only the new Gamma takes both.
    options.adminPassword = "another";
    options.demo = true;
    tools::DataRootResult result = tools::MakeDataRoot(options);

    EXPECT_FALSE(result.masterCreated);
    EXPECT_FALSE(result.templateCreated);
    ASSERT_EQ(result.sites.size(), 2u);
    // The existing site keeps its folder and name as spelled on disk, not as given in the options.
    EXPECT_FALSE(result.sites[0].created);
    EXPECT_EQ(result.sites[0].folder, root + "/Addrbooks/Acme");
    EXPECT_EQ(result.sites[0].name, "Acme");
    EXPECT_TRUE(result.sites[1].created);
    {
        TSession s(acme);
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM CITIES WHERE CITY = 'Oslo'"), "1");
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM ADDRBOOK"), "4");  // no second set of demo rows
        EXPECT_EQ(core::DoDecrypt(s.Value("SELECT PASSWORD FROM USERS WHERE USERNAME = 'admin'")), kPassword);
    }
    {
        TSession s(root + "/Addrbooks/Gamma/Data.fdb");
        EXPECT_EQ(core::DoDecrypt(s.Value("SELECT PASSWORD FROM USERS WHERE USERNAME = 'admin'")), "another");
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM ADDRBOOK"), "4");
    }
    TSession m(root + "/Datamain/Datamain.fdb");
    // SSITE goes from two rows to three: only Gamma is added.
    EXPECT_EQ(m.Value("SELECT COUNT(*) FROM SSITE"), "3");
}

// A root made without a password draws one for its new administrator (once); a named password sets it again on the
// existing root; a run that names none keeps what is there.
TEST_F(DataRootTest, DrawnAdministratorPasswordAndSettingItAgain)
{
    tools::DataRootOptions options;
    options.root = (m_dir.Path() / "drawn").string();
    options.drawAdminPassword = true;
    const tools::DataRootResult first = tools::MakeDataRoot(options);
    // A fresh root with drawAdminPassword returns the drawn password, 16 characters, in the
    // result.
    ASSERT_EQ(first.drawnAdminPassword.size(), 16u);
    const std::string site = first.sites.at(0).folder + "/Data.fdb";
    // Each call opens a new session and decrypts the administrator's password, so each check sees
    // what the latest run committed.
    auto stored = [&] {
        TSession s(site);
        return core::DoDecrypt(s.Value("SELECT PASSWORD FROM USERS WHERE USERNAME = 'admin'"));
    };
    EXPECT_EQ(stored(), first.drawnAdminPassword);
    db::DropPooledAttachments();
    // The second run makes no new administrator, so it draws nothing, returns an empty string and
    // leaves the stored password as it was.
    EXPECT_EQ(tools::MakeDataRoot(options).drawnAdminPassword, "");
    EXPECT_EQ(stored(), first.drawnAdminPassword);
    db::DropPooledAttachments();

    options.drawAdminPassword = false;
    options.adminPassword = "Named-Pass3";
    tools::MakeDataRoot(options);
    EXPECT_EQ(stored(), first.drawnAdminPassword);  // given, but not asked to replace one
    db::DropPooledAttachments();
    // Only with resetAdminPassword set does the named password replace the one already stored.
    options.resetAdminPassword = true;
    tools::MakeDataRoot(options);
    EXPECT_EQ(stored(), "Named-Pass3");
}

TEST_F(DataRootTest, WithoutSitesMakesTheSiteDefault)
{
    tools::DataRootOptions options;
    options.root = (m_dir.Path() / "plain").string();
    // No sites, no demo, no password: one site named Default, with no users and no demo rows.
    tools::DataRootResult result = tools::MakeDataRoot(options);
    ASSERT_EQ(result.sites.size(), 1u);
    EXPECT_EQ(result.sites[0].name, "Default");
    TSession s(result.sites[0].folder + "/Data.fdb");
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM USERS"), "0");
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM ADDRBOOK"), "0");
}

// The registry file (database password, keys, host token) and the stores (password hashes) lie beside the root,
// never in it: nothing that serves the root can hand them out under any name.
TEST_F(DataRootTest, SettingsAndStoresLieBesideTheRoot)
{
    tools::DataRootOptions options;
    options.root = (m_dir.Path() / "site-root").string();
    options.adminPassword = kPassword;
    options.demo = true;
    const tools::DataRootResult result = tools::MakeDataRoot(options);
    // The settings folder is the root's path with ".settings" appended, a sibling of the root
    // folder.
    const std::string settings = (m_dir.Path() / "site-root.settings").string();
    EXPECT_EQ(result.registryFile, settings + "/registry.ini");
    EXPECT_EQ(platform::TIniFile(result.registryFile).ReadString(platform::kControlKey, "DataPath", ""), result.root);
    EXPECT_EQ(platform::TIniFile(result.registryFile).ReadString(platform::kControlKey, "StoreFolder", ""),
              settings + "/Stores");
    EXPECT_TRUE(fs::is_regular_file(settings + "/Stores/accounts.json"));
    // Walks the whole root; neither file name may appear anywhere beneath it.
    for (const auto& entry : fs::recursive_directory_iterator(result.root)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name, "registry.ini") << entry.path();
        EXPECT_NE(name, "accounts.json") << entry.path();
    }
}

// A root made when the registry file and the stores lay inside it: the next run moves them beside it, with what
// they hold, and the root keeps working from there.
TEST_F(DataRootTest, AnEarlierRootHasItsSettingsMovedOut)
{
    const std::string root = CopyOfRoot();
    ASSERT_TRUE(fs::exists(root + "/registry.ini"));
    // A HostToken written into the old registry file lets the test check that the move carries the
    // file's contents, not only a new file.
    platform::TIniFile(root + "/registry.ini").WriteString(platform::kControlKey, "HostToken", "kept-token");
    fs::create_directories(root + "/Stores");
    std::ofstream(root + "/Stores/accounts.json") << "{\"users\": []}";
    // StoreFolder points to the store folder inside the root, which the run must move out and
    // write anew.
    platform::TIniFile(root + "/registry.ini").WriteString(platform::kControlKey, "StoreFolder", root + "/Stores");
    db::DropPooledAttachments();

    tools::DataRootOptions options;
    options.root = root;
    const tools::DataRootResult result = tools::MakeDataRoot(options);
    const std::string settings = root + ".settings";
    EXPECT_EQ(result.registryFile, settings + "/registry.ini");
    EXPECT_FALSE(fs::exists(root + "/registry.ini"));
    EXPECT_FALSE(fs::exists(root + "/Stores"));
    platform::TIniFile registry(result.registryFile);
    EXPECT_EQ(registry.ReadString(platform::kControlKey, "HostToken", ""), "kept-token");
    // DataPath carries the trailing slash although options.root has none.
    EXPECT_EQ(registry.ReadString(platform::kControlKey, "DataPath", ""), root + "/");
    EXPECT_EQ(registry.ReadString(platform::kControlKey, "StoreFolder", ""), settings + "/Stores");
    EXPECT_EQ(testutil::ReadText(settings + "/Stores/accounts.json"), "{\"users\": []}");
    // Run once more: nothing left to move, the settings stay where they are.
    EXPECT_EQ(tools::MakeDataRoot(options).registryFile, result.registryFile);
    EXPECT_EQ(platform::TIniFile(result.registryFile).ReadString(platform::kControlKey, "HostToken", ""), "kept-token");
}

TEST_F(DataRootTest, RefusesBadOptionsBeforeMakingAnything)
{
    struct TCase {
        std::vector<std::string> sites;
        std::optional<std::string> password;
    };
    // Each case is one bad site name or, in the sixth, an empty administrator password: empty
    // name, parent reference, either separator, 101 characters, markup, a quote, format specifiers
    // and a leading dot.
    const TCase cases[] = {{{""}, {}},
                           {{".."}, {}},
                           {{"a/b"}, {}},
                           {{"a\\b"}, {}},
                           {{std::string(101, 'x')}, {}},
                           {{"Acme"}, std::string()},
                           {{"<b>"}, {}},
                           {{"O'Brien"}, {}},
                           {{"%s%n"}, {}},
                           {{".hidden"}, {}}};
    for (const TCase& c : cases) {
        tools::DataRootOptions options;
        options.root = (m_dir.Path() / "bad").string();
        options.sites = c.sites;
        options.adminPassword = c.password;
        EXPECT_THROW(tools::MakeDataRoot(options), tools::EDataRootError) << (c.sites.empty() ? "" : c.sites[0]);
        // Checked after every case: the option checks come before the root folder is made.
        EXPECT_FALSE(fs::exists(options.root));
    }
    tools::DataRootOptions none;
    // Options with no root at all are refused as well.
    EXPECT_THROW(tools::MakeDataRoot(none), tools::EDataRootError);
}

// ---- what the tables must hold -------------------------------------------------------------------------------

TEST_F(DataRootTest, StatedColumnDefaults)
{
    const std::string root = CopyOfRoot();
    TSession s(root + "/Addrbooks/Acme/Data.fdb");
    // Only the key columns are given, so every other column takes its default.
    s.Exec("INSERT INTO ACCOUNTS (ACCOUNTID) VALUES ('a1')");
    s.Exec("INSERT INTO ISSUES (ISSUE_ID) VALUES ('i1')");
    s.Exec("INSERT INTO CAMPAIGNS (CAMP_ID) VALUES ('c1')");
    s.Exec("INSERT INTO EMAIL (ACCOUNTID, UNIQ_EMAIL) VALUES ('a1', '1')");
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT POPPORT FROM ACCOUNTS WHERE ACCOUNTID = 'a1'", "110"},
        {"SELECT SMTPPORT FROM ACCOUNTS WHERE ACCOUNTID = 'a1'", "25"},
        {"SELECT STATUS FROM ISSUES WHERE ISSUE_ID = 'i1'", "New"},  // the demo rows hold issues and campaigns too
        {"SELECT PRIORITY FROM ISSUES WHERE ISSUE_ID = 'i1'", "3"},
        {"SELECT CURRENCY FROM CAMPAIGNS WHERE CAMP_ID = 'c1'", "$"},
        {"SELECT COUNT(*) FROM EMAIL WHERE RED <> 1", "1"},  // a message listed without RED counts as unread
    };
    // Value returns text, so the defaults compare as strings such as "110".
    for (const auto& [sql, expected] : cases) EXPECT_EQ(s.Value(sql), expected) << sql;
}

TEST_F(DataRootTest, CalendarsGetTheirOwnNumber)
{
    const std::string root = CopyOfRoot();
    TSession s(root + "/Addrbooks/Acme/Data.fdb");
    // RESID is not given; the database must supply a value for each row, different between the
    // two.
    s.Exec("INSERT INTO RESOURCE (CALID, RESNAME) VALUES ('k1', 'One')");
    s.Exec("INSERT INTO RESOURCE (CALID, RESNAME) VALUES ('k2', 'Two')");
    const std::string one = s.Value("SELECT RESID FROM RESOURCE WHERE CALID = 'k1'");
    const std::string two = s.Value("SELECT RESID FROM RESOURCE WHERE CALID = 'k2'");
    EXPECT_FALSE(one.empty());
    EXPECT_FALSE(two.empty());
    EXPECT_NE(one, two);
    // A calendar is found by its number, as the calendar dialogs look it up.
    EXPECT_EQ(s.Value("SELECT RESNAME FROM RESOURCE WHERE RESID = ?", {two}), "Two");
}

TEST_F(DataRootTest, WideValuesFit)
{
    const std::string root = CopyOfRoot();
    {
        TSession s(root + "/Addrbooks/Acme/Data.fdb");
        // 30 quick messages of 300 characters each.
        std::string messages;
        for (int i = 0; i < 30; ++i)
            messages += std::to_string(i) + " sbj:Hi usr:x msg:" + std::string(280, 'm') + "\r\n";
        s.Exec("UPDATE USERS SET MESSAGES = ?, IP = ?, LOGGEDIP = ?",
               {messages, "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"});
        EXPECT_EQ(s.Value("SELECT MESSAGES FROM USERS"), messages);
        // A custom field adds its column to CUSTVALUES.
        s.Exec("ALTER TABLE CUSTVALUES ADD F123456789012345678 VARCHAR(30)");
        s.transaction.Commit();
        s.transaction.StartTransaction();
        s.Exec("UPDATE CUSTVALUES SET F123456789012345678 = 'x'");
        // All four demo rows of CUSTVALUES take the new value.
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM CUSTVALUES WHERE F123456789012345678 = 'x'"), "4");
        // Two IMAP accounts list their first messages under the same sequence number.
        s.Exec("INSERT INTO EMAIL (ACCOUNTID, UNIQ_EMAIL, SBJ) VALUES ('imap1', '1', 'one')");
        // The same UNIQ_EMAIL under two ACCOUNTIDs must insert twice, so uniqueness cannot rest on
        // UNIQ_EMAIL alone.
        s.Exec("INSERT INTO EMAIL (ACCOUNTID, UNIQ_EMAIL, SBJ) VALUES ('imap2', '1', 'two')");
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM EMAIL WHERE UNIQ_EMAIL = '1'"), "2");
    }
    {
        TSession s(root + "/Datamain/Datamain.fdb");
        // A long English text is a key; its translation may be longer still, in any script.
        const std::string english = std::string(990, 'e') + "é";
        std::string german;
        while (german.size() < 40000) german += "Übersetzung ";
        s.Exec("INSERT INTO LANGUAGE (ENGLISH, GERMAN, CHINESE_SIMPLIFIED) VALUES (?, ?, ?)",
               {english, german, "翻译"});
        EXPECT_EQ(s.Value("SELECT GERMAN FROM LANGUAGE WHERE ENGLISH = ?", {english}), german);
        // A language given in lower case is found as its upper-case column.
        std::string language = "chinese_simplified";
        // The cast to unsigned char keeps toupper from seeing a negative value; the result,
        // CHINESE_SIMPLIFIED, is the column name, and Value compares only that first selected
        // column.
        for (char& c : language) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(s.Value("SELECT " + language + ",ENGLISH from LANGUAGE WHERE ENGLISH = ?", {english}), "翻译");
        // A second row with the same ENGLISH text must raise EUniqueViolation.
        EXPECT_THROW(s.Exec("INSERT INTO LANGUAGE (ENGLISH) VALUES (?)", {english}), db::EUniqueViolation);
    }
}

TEST_F(DataRootTest, IsqlOpensTheMadeDatabase)
{
    // Skipped when the isql-fb command is not found by the shell.
    if (std::system("command -v isql-fb >/dev/null 2>&1") != 0) GTEST_SKIP() << "isql-fb is not installed";
    // Drops this process's pooled connections before the external tool opens the file.
    db::DropPooledAttachments();
    const fs::path script = m_dir.Path() / "count.sql";
    std::ofstream(script) << "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ADDRBOOK';\n";
    const std::string command =
        "isql-fb -q -user SYSDBA -ch UTF8 -i '" + script.string() + "' '" + SiteFile(0) + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // The count is looked for as 1 after the row of '=' under the heading.
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(=+\s+1\s)"))) << output;
    EXPECT_EQ(output.find("Statement failed"), std::string::npos) << output;
}

}  // namespace

namespace {

// A folder of SQL files like db/, with one demo script per database and one shipped page.
std::string SqlDirWithExtras(const fs::path& dir)
{
    // Demo scripts per database, a seed script for the master and a shipped page under root/.
    fs::create_directories(dir / "demo" / "site");
    fs::create_directories(dir / "demo" / "master");
    fs::create_directories(dir / "root" / "PageHome");
    fs::create_directories(dir / "seed" / "master");
    std::ofstream(dir / "seed" / "master" / "50-feature.sql")
        << "INSERT INTO OPTIONS (THETABLE, THEFIELD, THEVALUE) VALUES ('SEED', 'X', 'seeded');\n";
    for (const char* name : {"site.sql", "site-seed.sql", "master.sql", "master-seed.sql"})
        fs::copy_file(fs::path(TESSALY_SOURCE_DIR) / "db" / name, dir / name);
    // The expectations below have {{OWNER}} become the administrator's USERID; the 10- and 20-
    // prefixes order the two scripts.
    std::ofstream(dir / "demo" / "site" / "10-cities.sql") << "INSERT INTO CITIES (CITY) VALUES ('{{OWNER}}');\n";
    std::ofstream(dir / "demo" / "site" / "20-cities.sql") << "INSERT INTO CITIES (CITY) VALUES ('second');\n";
    std::ofstream(dir / "demo" / "master" / "10-options.sql")
        << "INSERT INTO OPTIONS (THETABLE, THEFIELD, THEVALUE) VALUES ('DEMO', 'X', 'master');\n";
    std::ofstream(dir / "root" / "PageHome" / "home.html") << "<p>shipped</p>";
    return dir.string();
}

}  // namespace

TEST_F(DataRootTest, SeedAndDemoScriptsRunOnNewDatabasesAndShippedFilesAreCopiedOnce)
{
    tools::DataRootOptions options;
    options.root = (m_dir.Path() / "extras").string();
    options.adminPassword = kPassword;
    options.demo = true;
    options.sqlDir = SqlDirWithExtras(m_dir.Path() / "sql");
    tools::DataRootResult result = tools::MakeDataRoot(options);
    {
        TSession s(result.sites.at(0).folder + "/Data.fdb");
        const std::string admin = s.Value("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        // A city equal to the administrator's USERID shows that the placeholder was filled in.
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM CITIES WHERE CITY = ?", {admin}), "1");
        EXPECT_EQ(s.Value("SELECT COUNT(*) FROM CITIES WHERE CITY = 'second'"), "1");
        TSession m(result.masterFile);
        EXPECT_EQ(m.Value("SELECT COUNT(*) FROM OPTIONS WHERE THEVALUE = 'master'"), "1");
        EXPECT_EQ(m.Value("SELECT COUNT(*) FROM OPTIONS WHERE THEVALUE = 'seeded'"), "1");
    }
    const fs::path page = fs::path(result.root) / "PageHome" / "home.html";
    ASSERT_TRUE(fs::exists(page));
    // The shipped page is overwritten so the second run shows whether it copies the file again.
    std::ofstream(page) << "<p>edited</p>";
    db::DropPooledAttachments();
    tools::MakeDataRoot(options);  // a second run: no second set of rows, the edited page kept
    std::ifstream in(page);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "<p>edited</p>");
    TSession s(result.sites.at(0).folder + "/Data.fdb");
    // Still one 'second' row: the demo scripts do not run again on the existing database.
    EXPECT_EQ(s.Value("SELECT COUNT(*) FROM CITIES WHERE CITY = 'second'"), "1");
}
