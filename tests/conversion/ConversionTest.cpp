// The old address-book conversion on a folder of tables written by python3-dbf, through libbrevik.so (the engine)
// and libfakexbase.so (which records the command texts).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "platform/Automation.h"
#include "platform/xbase/Client.h"
#include "setup/Conversion.h"
#include "tests/conversion/DbfFixture.h"

namespace fs = std::filesystem;
using dbftest::Column;
using dbftest::ReadDbf;
using dbftest::WriteDbf;
using nlohmann::json;

namespace {

// The class id the engine is created under in CommandTextsAndAFailingTable.
// BrevikUnderBothClassIds shows that the engine library answers to it as well.
const char* const kFakeEngine = "{639F6118-E95F-498B-A2DD-8F2F5BC2CCA3}";

// Each test gets a fresh fixture with its own temporary folder. SetUp points TESSALY_REGISTRY at a
// registry.ini inside that folder, and the test that registers nothing expects engine creation to
// fail.
class TConversion : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1);
        // The new layout lives in Root/Data and the old tables in Root/Addrbooks/Default.
        fs::create_directories(Template());
        fs::create_directories(Old());
        // The new layout: empty tables (the address book with a new field), and a database file beside them.
        WriteDbf(Template() + "/addrbook.dbf", "vfp", "UNIQUE_ID C(18); COMPANY C(30); NOTES M; NEWFIELD C(5)",
                 json::array());
        WriteDbf(Template() + "/countries.dbf", "db3", "COUNTRY C(30)", json::array());
        WriteDbf(Template() + "/title.dbf", "db3", "TITLE C(10)", json::array());
        WriteDbf(Template() + "/cat.dbf", "db3", "CAT C(10)", json::array());
        WriteDbf(Template() + "/resource.dbf", "db3", "RESID N(5,0); RESNAME C(20)", json::array());
        WriteDbf(Template() + "/email.dbf", "vfp", "UNIQ_EMAIL C(18); SUBJECT C(40); BODY M", json::array());
        // The template's database file differs in text from the old one. The tests check that the
        // old folder keeps "the live site database", so the conversion leaves that file alone.
        testutil::WriteText(Template() + "/Data.fdb", "the template database");
    }
    // Clears the variable so the temporary registry does not outlive this test.
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }

    std::string Root() const { return m_dir.Path().string(); }
    std::string Template() const { return Root() + "/Data"; }
    std::string Old() const { return Root() + "/Addrbooks/Default"; }

    // The old address book holds a deleted row (id 2) that the conversion drops. The lookup tables
    // hold duplicates out of order, and they come back distinct and sorted: Peru, Chile, Peru
    // becomes Chile, Peru. obsolete.dbf has no counterpart in the template, and readme.txt is not
    // a table.
    void WriteOldTables()
    {
        WriteDbf(Old() + "/ADDRBOOK.DBF", "vfp", "UNIQUE_ID C(18); COMPANY C(40); NOTES M; OLDFIELD C(3)",
                 json::array({json::array({"1", "Acme Tools", "a long\r\nmemo", "x"}),
                              json{{"deleted", true}, {"values", json::array({"2", "Gone Ltd", "", ""})}},
                              json::array({"3", "Beta Bakery", "", "y"})}));
        WriteDbf(Old() + "/countries.dbf", "db3", "COUNTRY C(30)",
                 json::array({json::array({"Peru"}), json::array({"Chile"}), json::array({"Peru"})}));
        WriteDbf(Old() + "/title.dbf", "db3", "TITLE C(10)",
                 json::array({json::array({"Mr"}), json::array({"Dr"}), json::array({"Mr"})}));
        WriteDbf(Old() + "/cat.dbf", "db3", "CAT C(10)",
                 json::array({json::array({"b"}), json::array({"a"}), json::array({"b"})}));
        json resources = json::array();
        for (int i = 1; i <= 20; ++i) resources.push_back(json::array({i, "room " + std::to_string(i)}));
        WriteDbf(Old() + "/resource.dbf", "db3", "RESID N(5,0); RESNAME C(20)", resources);
        WriteDbf(Old() + "/obsolete.dbf", "db3", "X C(1)", json::array({json::array({"x"})}));
        fs::create_directories(Old() + "/email/data");
        WriteDbf(Old() + "/email/data/x.dbf", "db3", "UNIQ_EMAIL C(18); SUBJECT C(60); BODY M",
                 json::array({json::array({"m1", "Hello", "body one"}), json::array({"m2", "Re: Hello", ""})}));
        testutil::WriteText(Old() + "/Data.fdb", "the live site database");
        testutil::WriteText(Old() + "/readme.txt", "kept");
    }

    // Collects every error box, info box and status line in the fixture's vectors, and returns
    // setup::Upgraded's answer. The old folder is passed with a trailing slash.
    bool Convert(const std::string& engine = setup::kXBaseEngineClass)
    {
        setup::TConversionOptions options;
        options.engineClass = engine;
        options.errorBox = [this](const std::string& text) { m_errors.push_back(text); };
        options.infoBox = [this](const std::string& text) { m_infos.push_back(text); };
        options.status = [this](const std::string& text) { m_status.push_back(text); };
        return setup::Upgraded(Old() + "/", Template(), options);
    }

    // Sorts the names, so a comparison does not depend on the order of directory iteration.
    std::vector<std::string> Files(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The command log shows the old tables read from Old()+"xox" and the new ones built in
    // Old()+"xoxx". After every run, whether it succeeded or failed, neither folder may remain.
    void NoWorkFolders() const
    {
        EXPECT_FALSE(fs::exists(Old() + "xox"));
        EXPECT_FALSE(fs::exists(Old() + "xoxx"));
    }

    testutil::TTempDir m_dir;
    std::vector<std::string> m_errors, m_infos, m_status;
};

TEST_F(TConversion, ConvertsEveryKindOfTable)
{
    ASSERT_EQ(platform::RegisterServer(BREVIK_LIBRARY, false), platform::S_OK);
    WriteOldTables();
    ASSERT_TRUE(Convert());
    EXPECT_TRUE(m_errors.empty());
    // The count is six: address book, countries, title, cat, resource and the mail table x.dbf.
    // obsolete.dbf is not counted.
    EXPECT_EQ(m_infos, (std::vector<std::string>{"The Database has been upgraded (6) Files"}));
    EXPECT_EQ(m_status.back(), "Upgrade completed");
    NoWorkFolders();

    // The old tables are gone, the new ones hold their rows; every other file stays as it was.
    EXPECT_EQ(Files(Old()),
              (std::vector<std::string>{"Data.fdb", "addrbook.dbf", "addrbook.fpt", "cat.dbf", "countries.dbf", "email",
                                        "email.dbf", "email.fpt", "readme.txt", "resource.dbf", "title.dbf"}));
    EXPECT_EQ(testutil::ReadText(Old() + "/Data.fdb"), "the live site database");
    const json book = ReadDbf(Old() + "/addrbook.dbf");
    EXPECT_EQ(Column(book, "COMPANY"), (std::vector<json>{"Acme Tools", "Beta Bakery"}));
    EXPECT_EQ(Column(book, "NOTES"), (std::vector<json>{"a long\r\nmemo", ""}));
    EXPECT_EQ(Column(book, "NEWFIELD"), (std::vector<json>{"", ""}));
    EXPECT_EQ(Column(ReadDbf(Old() + "/countries.dbf"), "COUNTRY"), (std::vector<json>{"Chile", "Peru"}));
    EXPECT_EQ(Column(ReadDbf(Old() + "/title.dbf"), "TITLE"), (std::vector<json>{"Dr", "Mr"}));
    EXPECT_EQ(Column(ReadDbf(Old() + "/cat.dbf"), "CAT"), (std::vector<json>{"a", "b"}));
    const json resources = ReadDbf(Old() + "/resource.dbf");
    // The resource commands in the log below leave 16 of the 20 rows after Pack. They then go to
    // the second row and delete the rest, so only the first row stays live.
    ASSERT_EQ(resources.size(), 16u);
    EXPECT_FALSE(resources[0]["deleted"].get<bool>());
    EXPECT_TRUE(resources[15]["deleted"].get<bool>());
    // The mail table's converted rows went back to its own path; the new mail table stays empty.
    const json mail = ReadDbf(Old() + "/email/data/x.dbf");
    EXPECT_EQ(Column(mail, "UNIQ_EMAIL"), (std::vector<json>{"m1", "m2"}));
    EXPECT_EQ(Column(mail, "BODY"), (std::vector<json>{"body one", ""}));
    EXPECT_TRUE(ReadDbf(Old() + "/email.dbf").empty());
}

TEST_F(TConversion, NoTablesGetsTheNewEmptyOnes)
{
    testutil::WriteText(Old() + "/Data.fdb", "the live site database");
    ASSERT_TRUE(Convert());  // no engine is needed, none is registered
    // With no old tables the count is zero. The template's empty tables are copied in, and the
    // database file beside them is not.
    EXPECT_EQ(m_infos, (std::vector<std::string>{"The Database has been upgraded (0) Files"}));
    EXPECT_EQ(Files(Old()),
              (std::vector<std::string>{"Data.fdb", "addrbook.dbf", "addrbook.fpt", "cat.dbf", "countries.dbf",
                                        "email.dbf", "email.fpt", "resource.dbf", "title.dbf"}));
    EXPECT_EQ(testutil::ReadText(Old() + "/Data.fdb"), "the live site database");
    EXPECT_TRUE(ReadDbf(Old() + "/addrbook.dbf").empty());
    NoWorkFolders();
}

TEST_F(TConversion, NoEngineOrABusyFolderChangesNothing)
{
    WriteOldTables();
    const std::string before = testutil::ReadText(Old() + "/countries.dbf");
    // No server was registered in this test's registry, so the engine cannot be created, and the
    // run stops before any table or folder changes.
    EXPECT_FALSE(Convert());
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0].rfind("The xBase engine could not be created", 0), 0u) << m_errors[0];
    EXPECT_TRUE(m_infos.empty());
    EXPECT_EQ(testutil::ReadText(Old() + "/countries.dbf"), before);
    EXPECT_TRUE(fs::exists(Old() + "/obsolete.dbf"));
    NoWorkFolders();

    fs::create_directories(Old() + "xox");  // the set-aside name is taken: the folder cannot be set aside
    m_errors.clear();
    EXPECT_FALSE(Convert());
    EXPECT_EQ(m_errors, (std::vector<std::string>{setup::kFolderBusy}));
    EXPECT_EQ(testutil::ReadText(Old() + "/countries.dbf"), before);
}

// The command texts of each kind of table, in order; a failing command keeps that table's old file.
TEST_F(TConversion, CommandTextsAndAFailingTable)
{
    // Only countries.dbf and resource.dbf are left as old tables after the removals, so the log
    // holds the commands of just those two.
    ASSERT_EQ(platform::RegisterServer(FAKE_XBASE_LIBRARY, false), platform::S_OK);
    WriteOldTables();
    fs::remove_all(Old() + "/email");
    fs::remove(Old() + "/ADDRBOOK.DBF");
    fs::remove(Old() + "/obsolete.dbf");
    fs::remove(Old() + "/cat.dbf");
    fs::remove(Old() + "/title.dbf");
    const std::string oldCountries = testutil::ReadText(Old() + "/countries.dbf");
    ::setenv("TESSALY_XBASE_LOG", m_dir.File("commands.log").c_str(), 1);
    ::setenv("TESSALY_XBASE_FAIL", "SELECT * from countries DISTINCT ORDER BY COUNTRY INTO TABLE Temp", 1);
    const bool converted = Convert(kFakeEngine);
    ::unsetenv("TESSALY_XBASE_LOG");
    ::unsetenv("TESSALY_XBASE_FAIL");
    ASSERT_TRUE(converted);
    // The countries command fails, so only resource is counted.
    EXPECT_EQ(m_infos, (std::vector<std::string>{"The Database has been upgraded (1) Files"}));

    // The folder the old tables were set aside in, from which each table is appended.
    const std::string o = Old() + "xox/";
    const std::string expected =
        "set default to \"" + Old() +
        "xoxx\"\nset sysformats on\nset point to \".\"\nset sysformats off\n"
        // countries.dbf: a lookup table
        "use\nuse countries.dbf excl\nset safety off \nzap \nappe from \"" +
        o +
        "countries.dbf\" FOR .not. DELETED()\nClose databases \n"
        "SELECT * from countries DISTINCT ORDER BY COUNTRY INTO TABLE Temp\nClose databases\n"
        // resource.dbf
        "use\nuse resource.dbf excl\nset safety off \nappe from \"" +
        o +
        "resource.dbf\" FOR .not. DELETED()\nrecall all \ngo top \nskip 16 \nDelete next 10000 \nPack \nGo top \n"
        "skip 1 \nDelete next 10000 \nuse\nClose databases\n"
        "Close databases\nclear memory\nclose databases\nclose all\n";
    EXPECT_EQ(testutil::ReadText(m_dir.File("commands.log")), expected);
    EXPECT_EQ(testutil::ReadText(Old() + "/countries.dbf"), oldCountries);  // the failing table's old file
    EXPECT_TRUE(ReadDbf(Old() + "/title.dbf").empty());                     // the new empty table
    NoWorkFolders();

    // The other two kinds.
    EXPECT_EQ(setup::TableCommands(setup::TTableKind::Other, "addrbook.dbf", "\"/o/addrbook.dbf\""),
              (std::vector<std::string>{"use", "use addrbook.dbf excl", "set safety off ", "pack ", "zap ",
                                        "appe from \"/o/addrbook.dbf\" FOR .not. DELETED()", "Close databases"}));
    EXPECT_EQ(setup::TableCommands(setup::TTableKind::Email, "email.dbf", "\"/o/email/data/x.dbf\""),
              (std::vector<std::string>{"use", "use email.dbf excl", "set safety off ", "zap ",
                                        "appe from \"/o/email/data/x.dbf\" FOR .not. DELETED()",
                                        "copy to \"/o/email/data/x.dbf\"", "zap ", "close tables ",
                                        "use \"/o/email/data/x.dbf\"", "index on uniq_email tag uniq_email", "use ",
                                        "close tables ", "Close databases"}));
    // The check ignores letter case, so "CAT.DBF" counts as a lookup table.
    EXPECT_TRUE(setup::IsLookupTable("CAT.DBF"));
    EXPECT_FALSE(setup::IsLookupTable("addrbook.dbf"));
}

}  // namespace

namespace {

// libbrevik.so answers under both class ids: the engine test's commands run, any other text fails the call.
TEST_F(TConversion, BrevikUnderBothClassIds)
{
    ASSERT_EQ(platform::RegisterServer(BREVIK_LIBRARY, false), platform::S_OK);
    // Each class id gets its own engine object. Every listed command must run, and an unknown verb
    // must throw an error naming it.
    for (const char* clsid : {kFakeEngine, setup::kXBaseEngineClass}) {
        platform::TComObject engine = platform::CreateObject(clsid);
        for (const std::string& command :
             {"set default to \"" + Root() + "\"", std::string("set sysformats on"), std::string("set point to \".\""),
              std::string("set sysformats off"), std::string("set deleted on")})
            EXPECT_NO_THROW(xbase::RunCommand(engine, command)) << command;
        // If the unknown command does not throw, ADD_FAILURE records it.
        try {
            xbase::RunCommand(engine, "delete file *.*");
            ADD_FAILURE() << "an unknown command ran";
        } catch (const platform::EComError& error) {
            EXPECT_NE(std::string(error.what()).find("Unrecognized command verb"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
