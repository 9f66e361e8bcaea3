// The CSV contact import: the parser, the map choice and reading, and ImportFiles on a copied data root.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "builders/ImportFiles.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/SelectValue.h"

namespace fs = std::filesystem;
using builders::ParseCsv;
using pageengine::RunMember;

namespace {

std::vector<std::vector<std::string>> Rows(const builders::TCsvFile& file)
{
    std::vector<std::vector<std::string>> rows{file.headings};
    for (const auto& record : file.records) rows.push_back(record.values);
    return rows;
}

}  // namespace

TEST(ParseCsv, Cases)
{
    using R = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        std::string text;
        R rows;
    } cases[] = {
        {"plain", "A,B\n1,2\n", {{"A", "B"}, {"1", "2"}}},
        {"quoted comma", "A,B\n\"x, y\",2\n", {{"A", "B"}, {"x, y", "2"}}},
        {"doubled quote", "A\n\"say \"\"hi\"\"\"\n", {{"A"}, {"say \"hi\""}}},
        {"line break in quotes", "A,B\r\n\"one\r\ntwo\",3\r\n", {{"A", "B"}, {"one\r\ntwo", "3"}}},
        {"stray quote dropped", "A\nab\"c\n", {{"A"}, {"abc"}}},
        {"CR only", "A,B\r1,2\r3,4", {{"A", "B"}, {"1", "2"}, {"3", "4"}}},
        {"short and long rows", "A,B\n1\n1,2,3\n", {{"A", "B"}, {"1"}, {"1", "2", "3"}}},
        {"empty lines and empty records skipped", "A,B\n\n,\n1,2\n", {{"A", "B"}, {"1", "2"}}},
        {"XXX ends the file", "A\n1\nXXX\n2\n", {{"A"}, {"1"}}},
        {"quoted XXX is a value", "A\n\"XXX\"\n", {{"A"}, {"XXX"}}},
        // A line that begins with a quote and a comma continues the record, joined without the line break.
        {"continued quoted value", "A,B,C\r\n\"Cont\r\n\",Lee,Acme\r\n", {{"A", "B", "C"}, {"Cont", "Lee", "Acme"}}},
        {"continued record", "A,B,C\nCont,Lee\n\",Acme\n1,2,3\n", {{"A", "B", "C"}, {"Cont", "Lee", "Acme"}, {"1", "2", "3"}}},
        // A quote that is never closed is dropped and every record read.
        {"open quote dropped", "A,B\n1,2\n\"open,3\n4,5\n", {{"A", "B"}, {"1", "2"}, {"open", "3"}, {"4", "5"}}},
        {"open quote at the end", "A\n1\n\"open\n2\n", {{"A"}, {"1"}, {"open"}, {"2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rows(ParseCsv(c.text)), c.rows) << c.name;

    const builders::TCsvFile lines = ParseCsv("A\n\"a\nb\"\n\nc\n");
    ASSERT_EQ(lines.records.size(), 2u);
    EXPECT_EQ(lines.records[0].line, 2);
    EXPECT_EQ(lines.records[1].line, 5);

    const builders::TCsvFile continued = ParseCsv("A,B\n\"a\n\",b\nc,d\n");
    ASSERT_EQ(continued.records.size(), 2u);
    EXPECT_EQ(continued.records[1].line, 4);
}

TEST(DecodeCsvText, MarksUtf8AndAnsi)
{
    EXPECT_EQ(builders::DecodeCsvText("\xEF\xBB\xBFName"), "Name");
    EXPECT_EQ(builders::DecodeCsvText(std::string("\xFF\xFEN\0\xE9\0", 6)), "N\xC3\xA9");
    EXPECT_EQ(builders::DecodeCsvText("Caf\xC3\xA9"), "Caf\xC3\xA9");  // well-formed UTF-8 stays
    EXPECT_EQ(builders::DecodeCsvText("Caf\xE9"), "Caf\xC3\xA9");      // else the ANSI code page
}

TEST(GetTemplate, ChoosesTheMapByTheHeadingLine)
{
    EXPECT_EQ(builders::GetTemplate("Name,Surname,Company,E-mail Address"), "Outlook.tpl");
    EXPECT_EQ(builders::GetTemplate("COMPANY,ADDR1,SURNAME"), "CSVAc6Mod.tpl");
    EXPECT_EQ(builders::GetTemplate("COMPANY,PADATE,CONTACT"), "CSVAct6.tpl");
    EXPECT_EQ(builders::GetTemplate("Company,Contact,Phone"), "Act7Later.tpl");
    EXPECT_EQ(builders::GetTemplate("company,padate,e-mail address"), "Act7Later.tpl");  // case counts
}

TEST(SetupStart, MapLines)
{
    testutil::TTempDir dir;
    testutil::WriteText(dir.File("m.tpl"),
                        "; a comment without an equals sign\r\n  NAME = First Name \r\nEMPTY=\r\nSURNAME=Last\r\n"
                        "FIRSTNAME=first name\r\nZZZ=no such heading?\r\n");
    const builders::TColumnMap map = builders::SetupStart(dir.File("m.tpl"));
    // "First Name=NAME" sorts after "first name=FIRSTNAME" case-insensitively: NAME comes first.
    EXPECT_EQ(builders::GetFieldName("FIRST NAME", map), "NAME,FIRSTNAME");
    EXPECT_EQ(builders::GetFieldName("Last", map), "SURNAME");
    EXPECT_EQ(builders::GetFieldName(" Last", map), "");  // the CSV side is not trimmed
    EXPECT_EQ(builders::GetFieldName("", map), "");
}

namespace {

class TImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_user = testutil::SelectText(m_root.SiteDatabase(), "SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        ASSERT_FALSE(m_user.empty());
    }
    std::string Folder() const { return m_root.SiteFolder() + "Import/" + m_user + "/"; }
    void Put(const std::string& name, const std::string& text)
    {
        fs::create_directories(Folder());
        testutil::WriteText(Folder() + name, text);
    }
    std::string Import(const std::string& name, const std::string& user = "")
    {
        return RunMember("ImportFiles", {"Acme", user.empty() ? m_user : user, "s", "", "English", name});
    }
    int Count(const std::string& sql, const std::string& param = {}) const
    {
        return testutil::SelectInt(m_root.SiteDatabase(), sql, param);
    }
    int Contacts() const { return Count("SELECT COUNT(*) FROM ADDRBOOK"); }

    pageenginetest::TSiteRoot m_root;
    std::string m_user;
};

const std::string kOutlookHead = "First Name,Last Name,Company,E-mail Address,Business City\r\n";

}  // namespace

TEST_F(TImport, ImportsNewRecordsAndCountsDuplicates)
{
    const int before = Contacts();
    Put("c.csv", kOutlookHead +
                     "Ann,Lee,Acme Ltd,ann@example.com,Paris\r\n"
                     "Ann,Lee,Acme Ltd,ann@example.com,Paris\r\n"    // identical: a duplicate
                     "Ann,Lee,Other Co,ann@example.com,Rome\r\n"     // company given and different: imported
                     "Ann,Lee,,ann@example.com,Rome\r\n"             // company empty: name and surname match
                     "\"M\xC3\xBCller-L\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\",\"Smith, Jr.\",,,\r\n"
                     ",,,,\r\n");
    EXPECT_EQ(Import("c.csv"), "3 Imported<br>2 Duplicates not Imported");
    EXPECT_EQ(Contacts(), before + 3);
    EXPECT_FALSE(fs::exists(Folder() + "c.csv"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE SURNAME = 'Lee' AND USERID = ? AND BUSCITY IS NOT NULL",
                    m_user),
              2);
    // NAME holds 50 characters: the value is cut there, not inside a character.
    const std::string cut =
        testutil::SelectText(m_root.SiteDatabase(), "SELECT NAME FROM ADDRBOOK WHERE SURNAME = 'Smith, Jr.'");
    EXPECT_EQ(cut.rfind("M\xC3\xBCller-L", 0), 0u);
    EXPECT_EQ(cut.size(), 9u + 42 * 2) << cut;  // "Müller-L" and 42 more "ü": 50 characters
}

TEST_F(TImport, HeadingOnlyAndMissingFiles)
{
    Put("h.csv", kOutlookHead);
    EXPECT_EQ(Import("h.csv"), "0 Imported<br>0 Duplicates not Imported");
    EXPECT_FALSE(fs::exists(Folder() + "h.csv"));
    EXPECT_EQ(Import("h.csv"), "");  // gone
}

TEST_F(TImport, HostileNamesTouchNothing)
{
    Put("c.csv", kOutlookHead + "Ann,Lee,Acme Ltd,a@x,Paris\r\n");
    testutil::WriteText(m_root.SiteFolder() + "outside.csv", kOutlookHead + "Bob,Ray,B,b@x,Oslo\r\n");
    const int before = Contacts();
    for (const auto& [user, file] : std::vector<std::pair<std::string, std::string>>{
             {m_user, "../../outside.csv"}, {m_user, "a/b"}, {m_user, ".."}, {m_user, std::string("c\0.csv", 6)},
             {"../" + m_user, "c.csv"}, {"NOSUCHUSER", "c.csv"}}) {
        EXPECT_THROW(Import(file, user), platform::EComError) << user << " " << file;
    }
    EXPECT_EQ(Contacts(), before);
    EXPECT_TRUE(fs::exists(Folder() + "c.csv"));
    EXPECT_TRUE(fs::exists(m_root.SiteFolder() + "outside.csv"));
    EXPECT_FALSE(fs::exists(m_root.SiteFolder() + "Import/NOSUCHUSER"));
}

TEST_F(TImport, ARefusedRecordKeepsTheOnesBeforeAndTheFile)
{
    // A check the database applies: the third record breaks it.
    {
        db::TDatabase database;
        database.SetFileName(m_root.SiteDatabase());
        db::ExecuteScript(database, "ALTER TABLE ADDRBOOK ADD CONSTRAINT NO_BAD CHECK (COMPANY IS NULL OR COMPANY <> 'Bad');");
    }
    db::DropPooledAttachments();
    const int before = Contacts();
    Put("c.csv", kOutlookHead + "A,One,,,\r\nB,Two,,,\r\nC,Three,Bad,,\r\nD,Four,,,\r\n");
    try {
        Import("c.csv");
        ADD_FAILURE() << "the refused record was not reported";
    } catch (const platform::EComError& error) {
        EXPECT_NE(error.Description().find("line 4"), std::string::npos) << error.Description();
    }
    EXPECT_EQ(Contacts(), before + 2);
    EXPECT_TRUE(fs::exists(Folder() + "c.csv"));
    // A retry after the record is mended counts what is in as duplicates.
    Put("c.csv", kOutlookHead + "A,One,,,\r\nB,Two,,,\r\nC,Three,Good,,\r\nD,Four,,,\r\n");
    EXPECT_EQ(Import("c.csv"), "2 Imported<br>2 Duplicates not Imported");
    EXPECT_EQ(Contacts(), before + 4);
}

TEST_F(TImport, OpenQuoteImportsEveryRecord)
{
    const int before = Contacts();
    Put("c.csv", kOutlookHead + "A,One,,,\r\n\"B,Two,,,\r\n");
    EXPECT_EQ(Import("c.csv"), "2 Imported<br>0 Duplicates not Imported");
    EXPECT_EQ(Contacts(), before + 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE NAME = 'B' AND SURNAME = 'Two'"), 1);
    EXPECT_FALSE(fs::exists(Folder() + "c.csv"));
}

// A record continued on a line that begins with a quote and a comma is stored as one line, so the next import of
// the same contact finds it; a name with two dots in a row is a plain file name.
TEST_F(TImport, ContinuedRecordIsOneValueAndFoundAgain)
{
    Put("list..csv", kOutlookHead + "\"Cont\r\n\",Lee,Acme Ltd,,\r\n");
    EXPECT_EQ(Import("list..csv"), "1 Imported<br>0 Duplicates not Imported");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE NAME = 'Cont' AND SURNAME = 'Lee'"), 1);
    Put("again.csv", kOutlookHead + "Cont,Lee,Acme Ltd,,\r\n");
    EXPECT_EQ(Import("again.csv"), "0 Imported<br>1 Duplicates not Imported");
}

TEST_F(TImport, TwoCallsForOneFileImportItOnce)
{
    const int before = Contacts();
    std::string text = kOutlookHead;
    for (int i = 0; i < 200; ++i) text += "N" + std::to_string(i) + ",S,,,\r\n";
    Put("c.csv", text);
    std::string first, second;
    std::thread other([&] { first = Import("c.csv"); });
    second = Import("c.csv");
    other.join();
    EXPECT_EQ(Contacts(), before + 200);
    EXPECT_TRUE((first == "200 Imported<br>0 Duplicates not Imported" && second.empty()) ||
                (second == "200 Imported<br>0 Duplicates not Imported" && first.empty()))
        << first << " / " << second;
}
