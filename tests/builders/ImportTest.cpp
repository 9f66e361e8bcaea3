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
        // A quote never joins lines: one not closed on its line is dropped, and the next line is a record.
        {"quote not closed on its line", "A,B\r\n\"one\r\ntwo\",3\r\n", {{"A", "B"}, {"one"}, {"two", "3"}}},
        {"quoted comma closed later on the line", "A,B\n\"x\"y,z\n", {{"A", "B"}, {"xy", "z"}}},
        {"stray quote dropped", "A\nab\"c\n", {{"A"}, {"abc"}}},
        {"CR only", "A,B\r1,2\r3,4", {{"A", "B"}, {"1", "2"}, {"3", "4"}}},
        {"short and long rows", "A,B\n1\n1,2,3\n", {{"A", "B"}, {"1"}, {"1", "2", "3"}}},
        {"empty lines and empty records skipped", "A,B\n\n,\n1,2\n", {{"A", "B"}, {"1", "2"}}},
        {"XXX ends the file", "A\n1\nXXX\n2\n", {{"A"}, {"1"}}},
        {"quoted XXX is a value", "A\n\"XXX\"\n", {{"A"}, {"XXX"}}},
        // A line that begins with a quote and a comma continues the record, joined without the line break.
        {"continued quoted value", "A,B,C\r\n\"Cont\r\n\",Lee,Acme\r\n", {{"A", "B", "C"}, {"Cont", "Lee", "Acme"}}},
        {"continued record",
         "A,B,C\nCont,Lee\n\",Acme\n1,2,3\n",
         {{"A", "B", "C"}, {"Cont", "Lee", "Acme"}, {"1", "2", "3"}}},
        // A quote that is never closed is dropped and every record read.
        {"open quote dropped", "A,B\n1,2\n\"open,3\n4,5\n", {{"A", "B"}, {"1", "2"}, {"open", "3"}, {"4", "5"}}},
        {"open quote at the end", "A\n1\n\"open\n2\n", {{"A"}, {"1"}, {"open"}, {"2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rows(ParseCsv(c.text)), c.rows) << c.name;

    const builders::TCsvFile lines = ParseCsv("A\n\"a\nb\"\n\nc\n");
    ASSERT_EQ(lines.records.size(), 3u);
    EXPECT_EQ(lines.records[0].line, 2);
    EXPECT_EQ(lines.records[1].line, 3);
    EXPECT_EQ(lines.records[2].line, 5);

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
        return RunMember("ImportFiles",
                         {"Acme", user.empty() ? m_user : user, "a-session-nobody-has", "", "English", name});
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
                     "Ann,Lee,Acme Ltd,ann@example.com,Paris\r\n"  // identical: a duplicate
                     "Ann,Lee,Other Co,ann@example.com,Rome\r\n"   // company given and different: imported
                     "Ann,Lee,,ann@example.com,Rome\r\n"           // company empty: name and surname match
                     "\"M\xC3\xBCller-L\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                     "\xC3\xBC\xC3\xBC\xC3\xBC\",\"Smith, Jr.\",,,\r\n"
                     ",,,,\r\n");
    EXPECT_EQ(Import("c.csv"), "3 Imported<br>2 Duplicates not Imported");
    EXPECT_EQ(Contacts(), before + 3);
    EXPECT_FALSE(fs::exists(Folder() + "c.csv"));
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM ADDRBOOK WHERE SURNAME = 'Lee' AND USERID = ? AND BUSCITY IS NOT NULL", m_user), 2);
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
    try {
        Import("h.csv");  // gone
        ADD_FAILURE() << "a missing file was not refused";
    } catch (const platform::EComError& error) {
        EXPECT_NE(error.Description().find("does not exist"), std::string::npos) << error.Description();
    }
}

// A file that is not the CSV the import reads is refused with the reason, stores nothing and stays.
TEST_F(TImport, FileOfAnotherShapeIsRefused)
{
    const int before = Contacts();
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"semicolons.csv", "Vorname;Nachname;Firma;E-Mail-Adresse\r\nAnn;Lee;Acme;a@x\r\n", "separated by \";\""},
        {"tabs.csv", "First Name\tLast Name\tE-mail Address\r\nAnn\tLee\ta@x\r\n", "separated by tabs"},
        {"unknown.csv", "Vorname,Nachname,Firma\r\nAnn,Lee,Acme\r\n", "no heading"},
        {"empty.csv", "", "no heading"},
    };
    for (const auto& c : cases) {
        Put(c.name, c.text);
        try {
            Import(c.name);
            ADD_FAILURE() << c.name << " was not refused";
        } catch (const platform::EComError& error) {
            EXPECT_NE(error.Description().find(c.reason), std::string::npos) << c.name << ": " << error.Description();
        }
        EXPECT_TRUE(fs::exists(Folder() + c.name)) << c.name;
    }
    EXPECT_EQ(Contacts(), before);
}

// A stray quote never swallows the records after it: every record is read whole, and the file goes only then.
TEST_F(TImport, StrayQuoteKeepsEveryRecordWhole)
{
    const int before = Contacts();
    std::string text = kOutlookHead + "Ann,\"O'Hara,Acme,ann@x,Paris\r\n";
    for (int i = 0; i < 200; ++i) text += "N" + std::to_string(i) + ",S" + std::to_string(i) + ",,,\r\n";
    Put("big.csv", text);
    EXPECT_EQ(Import("big.csv"), "201 Imported<br>0 Duplicates not Imported");
    EXPECT_EQ(Contacts(), before + 201);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE NAME = 'Ann' AND SURNAME = 'O''Hara' AND COMPANY = 'Acme'"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE NAME = 'N199' AND SURNAME = 'S199'"), 1);
    EXPECT_FALSE(fs::exists(Folder() + "big.csv"));

    Put("five.csv", kOutlookHead + "A,One,,,\r\nB,Two,,,\r\nC,\"Three,,,\r\nD,Four,,\"x,\r\nE,Five,,,\r\n");
    EXPECT_EQ(Import("five.csv"), "5 Imported<br>0 Duplicates not Imported");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE SURNAME IN ('One', 'Two', 'Three', 'Four', 'Five')"), 5);
}

// A record without name, surname and company is found again by its e-mail address or else its whole content.
TEST_F(TImport, RecordsWithoutNamesAreFoundAgain)
{
    const int before = Contacts();
    const std::string text = kOutlookHead + ",,,only@example.com,\r\n,,,,Lyon\r\n";
    Put("a.csv", text);
    EXPECT_EQ(Import("a.csv"), "2 Imported<br>0 Duplicates not Imported");
    Put("b.csv", text);
    EXPECT_EQ(Import("b.csv"), "0 Imported<br>2 Duplicates not Imported");
    EXPECT_EQ(Contacts(), before + 2);
}

TEST_F(TImport, HostileNamesTouchNothing)
{
    Put("c.csv", kOutlookHead + "Ann,Lee,Acme Ltd,a@x,Paris\r\n");
    testutil::WriteText(m_root.SiteFolder() + "outside.csv", kOutlookHead + "Bob,Ray,B,b@x,Oslo\r\n");
    const int before = Contacts();
    for (const auto& [user, file] :
         std::vector<std::pair<std::string, std::string>>{{m_user, "../../outside.csv"},
                                                          {m_user, "a/b"},
                                                          {m_user, ".."},
                                                          {m_user, std::string("c\0.csv", 6)},
                                                          {"../" + m_user, "c.csv"},
                                                          {"NOSUCHUSER", "c.csv"}}) {
        EXPECT_THROW(Import(file, user), platform::EComError) << user << " " << file;
    }
    EXPECT_EQ(Contacts(), before);
    EXPECT_TRUE(fs::exists(Folder() + "c.csv"));
    EXPECT_TRUE(fs::exists(m_root.SiteFolder() + "outside.csv"));
    EXPECT_FALSE(fs::exists(m_root.SiteFolder() + "Import/NOSUCHUSER"));
}

TEST_F(TImport, ARefusedRecordIsCountedWithItsReasonAndKeepsTheFile)
{
    // A check the database applies: the third record breaks it.
    {
        db::TDatabase database;
        database.SetFileName(m_root.SiteDatabase());
        db::ExecuteScript(database,
                          "ALTER TABLE ADDRBOOK ADD CONSTRAINT NO_BAD CHECK (COMPANY IS NULL OR COMPANY <> 'Bad');");
    }
    db::DropPooledAttachments();
    const int before = Contacts();
    Put("c.csv", kOutlookHead + "A,One,,,\r\nB,Two,,,\r\nC,Three,Bad,,\r\nD,Four,,,\r\n");
    const std::string answer = Import("c.csv");
    EXPECT_EQ(answer.rfind("3 Imported<br>0 Duplicates not Imported<br>1 Refused<br>4 Records read<br>", 0), 0u)
        << answer;
    EXPECT_NE(answer.find("Line 4: "), std::string::npos) << answer;
    EXPECT_EQ(Contacts(), before + 3);
    EXPECT_TRUE(fs::exists(Folder() + "c.csv"));  // not every record is in: the file stays
    // A retry after the record is mended counts what is in as duplicates.
    Put("c.csv", kOutlookHead + "A,One,,,\r\nB,Two,,,\r\nC,Three,Good,,\r\nD,Four,,,\r\n");
    EXPECT_EQ(Import("c.csv"), "1 Imported<br>3 Duplicates not Imported");
    EXPECT_EQ(Contacts(), before + 4);
    EXPECT_FALSE(fs::exists(Folder() + "c.csv"));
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
    // The call that comes second finds the file gone: after its wait (an empty answer) or before it (refused).
    auto importOnce = [&](std::string& answer) {
        try {
            answer = Import("c.csv");
        } catch (const platform::EComError& error) {
            EXPECT_NE(error.Description().find("does not exist"), std::string::npos) << error.Description();
        }
    };
    std::thread other([&] { importOnce(first); });
    importOnce(second);
    other.join();
    EXPECT_EQ(Contacts(), before + 200);
    EXPECT_TRUE((first == "200 Imported<br>0 Duplicates not Imported" && second.empty()) ||
                (second == "200 Imported<br>0 Duplicates not Imported" && first.empty()))
        << first << " / " << second;
}
