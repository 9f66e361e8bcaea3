/*
 * Tests the translation lookups against small scripted site and master databases. It covers one
 * language column per request, texts added on first use, long blob translations, caption splitting
 * and escaping, toolbars built from TOOLBARS rows, the language page JSON, the alphabet bar and
 * the locale block. TranslateTest builds both databases from the two scripts, and Open points a
 * site module or a master module at them. MasterExec and LanguageRows use connections of their
 * own, so they see only committed rows. A site module's new texts show there only after the module
 * is closed or destroyed, while the master module commits each one at once.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <future>
#include <thread>

#include "core/DataGlob.h"
#include "core/DataWeb.h"
#include "core/FieldValues.h"
#include "core/FuncsWeb.h"
#include "core/LanguagePages.h"
#include "core/LocaleJs.h"
#include "core/SelectLists.h"
#include "core/Toolbars.h"
#include "core/Translate.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/support/ScriptedSite.h"
#include "tests/support/StatementCount.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// PLAIN holds both rights for tasks, only RISSUES for issues and neither right for opportunities.
// ADMIN holds all six, which the view-button cases rely on.
constexpr const char* kSiteScript = R"(
CREATE TABLE ADDRBOOK (UNIQUE_ID VARCHAR(18) NOT NULL PRIMARY KEY, COMPANY VARCHAR(60));
CREATE TABLE GLOBALS (COMPANY VARCHAR(60));
CREATE TABLE USERS (USERID VARCHAR(18) NOT NULL PRIMARY KEY, USERNAME VARCHAR(18), USERTYPE VARCHAR(15),
  RISSUES SMALLINT, IISSUES SMALLINT, RTASKS SMALLINT, ITASKS SMALLINT, ROPPOR SMALLINT, IOPPOR SMALLINT);
COMMIT;
INSERT INTO USERS VALUES ('ADMIN', 'admin', 'Administrator', 1, 1, 1, 1, 1, 1);
INSERT INTO USERS VALUES ('PLAIN', 'plain', 'User', 1, 0, 1, 1, 0, 0);
COMMIT;
)";

// LANGUAGE keys on ENGLISH. Its rows cover a full translation, a stored empty one
// ('Untranslated'), texts with blanks, markup and quotes, and TEST texts of multibyte letters. The
// German ALPHABET row has a double blank, a quote and a bracket.
constexpr const char* kMasterScript = R"(
CREATE TABLE LANGUAGE (ENGLISH VARCHAR(1000) NOT NULL PRIMARY KEY, GERMAN BLOB SUB_TYPE TEXT,
  HEBREW BLOB SUB_TYPE TEXT, CHINESE_SIMPLIFIED BLOB SUB_TYPE TEXT, TEST BLOB SUB_TYPE TEXT);
CREATE TABLE TOOLBARS (BARNAME VARCHAR(50), GROUPNAME VARCHAR(50), OPTION VARCHAR(100), IMAGE VARCHAR(255),
  URL VARCHAR(1000), TARGET VARCHAR(50), ACTIVE SMALLINT);
CREATE TABLE ALPHABET (ENGLISH VARCHAR(200), GERMAN VARCHAR(200));
CREATE TABLE OPTIONS (THETABLE VARCHAR(31) NOT NULL, THEFIELD VARCHAR(31) NOT NULL, THEVALUE VARCHAR(100) NOT NULL,
  PRIMARY KEY (THETABLE, THEFIELD, THEVALUE));
COMMIT;
INSERT INTO LANGUAGE (ENGLISH, GERMAN, HEBREW, CHINESE_SIMPLIFIED, TEST) VALUES ('Name', 'Name_de', 'Name_he', 'Name_zh', 'abc');
INSERT INTO LANGUAGE (ENGLISH, GERMAN, TEST) VALUES ('Send Quick', 'Schnell senden', 'äöü');
INSERT INTO LANGUAGE (ENGLISH, GERMAN) VALUES ('Untranslated', '');
INSERT INTO LANGUAGE (ENGLISH, GERMAN) VALUES ('Yes', 'Ja');
INSERT INTO LANGUAGE (ENGLISH, GERMAN) VALUES ('No thanks', 'Nein danke');
INSERT INTO LANGUAGE (ENGLISH, GERMAN) VALUES ('Long', 'Sehr lange Beschriftung <b>');
INSERT INTO LANGUAGE (ENGLISH, GERMAN) VALUES ('today', 'heute "jetzt"');
INSERT INTO ALPHABET (ENGLISH, GERMAN) VALUES ('A B C', 'A  Ä B '' <');
COMMIT;
)";

class TranslateTest : public testutil::TScriptedSiteTest {
protected:
    TranslateTest() : TScriptedSiteTest(kSiteScript, kMasterScript) {}

    using TScriptedSiteTest::Open;
    // A master module needs only the master file. The base Open for site modules stays usable
    // through the using declaration above.
    void Open(core::TDMGlob& glob)
    {
        glob.SetFileName(MasterFile());
        glob.OpenTables();
    }

    // Runs statements on the master database on a connection of its own.
    void MasterExec(const std::string& sql)
    {
        // A fresh database object is used per call, so these statements never share a module's
        // transaction. Each script carries its own COMMIT.
        db::TDatabase database;
        database.SetFileName(MasterFile());
        db::ExecuteScript(database, sql);
    }

    int LanguageRows(const std::string& english)
    {
        db::TDatabase database;
        database.SetFileName(MasterFile());
        // A transaction of its own sees only committed rows, which is how the tests tell a
        // module's pending inserts from stored ones.
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        core::QueryOpen(query, "select count(*) from LANGUAGE where ENGLISH = ?", {english});
        int count = query.Field(0).AsInteger();
        transaction.Commit();
        return count;
    }
};

// The language of a request becomes a column name only when it is one of LANGUAGE's own columns.
TEST_F(TranslateTest, LanguageIsHeldToTheTablesColumns)
{
    core::TDM dm;
    Open(dm);
    // Names match LANGUAGE's columns regardless of case and outer blanks. Anything else is refused
    // with EUnknownLanguage, including names with an inner blank and text that would extend the
    // statement.
    struct {
        const char* language;
        const char* expected;  // nullptr: refused
    } const cases[] = {
        {"GERMAN", "Name_de"},
        {"german", "Name_de"},
        {"GeRmAn", "Name_de"},
        {" german ", "Name_de"},
        {"chinese_simplified", "Name_zh"},
        {"Hebrew", "Name_he"},
        {"english", "Name"},  // the key column is a column too
        {"chinese simplified", nullptr},
        {"chinesesimplified", nullptr},
        {"klingon", nullptr},
        {"", nullptr},
        {"GERMAN,ENGLISH FROM LANGUAGE --", nullptr},
        {"GERMAN\" FROM LANGUAGE; DELETE FROM LANGUAGE; --", nullptr},
        {"(SELECT FIRST 1 ENGLISH FROM LANGUAGE)", nullptr},
        {"1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Refused names are asked with a text that is not stored, so LanguageRows below can show
        // that no insert ran before the refusal.
        if (c.expected)
            EXPECT_EQ(core::GetTransString(dm, "Name", c.language), c.expected);
        else
            EXPECT_THROW(core::GetTransString(dm, "Never stored", c.language), core::EUnknownLanguage);
    }
    // A refused language fails before any statement: the new text was not added.
    EXPECT_EQ(LanguageRows("Never stored"), 0);
    EXPECT_EQ(LanguageRows("Name"), 1);
}

TEST_F(TranslateTest, ColumnAddedAfterTheFirstLookupIsFound)
{
    // This first module is opened while FRENCH does not exist yet, so French is refused for it.
    core::TDMGlob glob;
    Open(glob);
    EXPECT_EQ(core::GetTransString(glob, "Name", "german"), "Name_de");
    EXPECT_THROW(core::GetTransString(glob, "Name", "french"), core::EUnknownLanguage);
    glob.CloseTables();

    // The script commits the ALTER before the UPDATE that writes the new column.
    MasterExec("ALTER TABLE LANGUAGE ADD FRENCH BLOB SUB_TYPE TEXT; COMMIT; "
               "UPDATE LANGUAGE SET FRENCH = 'Nom' WHERE ENGLISH = 'Name'; COMMIT;");
    core::TDMGlob again;
    Open(again);
    // A module opened after the change finds the new column, asked for here in mixed case.
    EXPECT_EQ(core::GetTransString(again, "Name", "French"), "Nom");
}

TEST_F(TranslateTest, TranslationsOfAnyLengthAreReadWhole)
{
    // Up to 8,000 characters a translation comes with its row; a longer one is read as the text blob it is.
    const std::string multibyte = "\xc3\xa4\xe4\xb8\xad";  // two characters of two and three bytes
    // The lengths sit on both sides of 8,000. The cases are 7999 and 8001 bytes, 8003 bytes ending
    // in multibyte characters, 30000 bytes ending in blanks, 9000 characters in 22,500 bytes, and
    // a short text whose trailing blanks must survive.
    const struct {
        const char* english;
        std::string german;
    } cases[] = {
        {"Len 7999", std::string(7999, 'a')},
        {"Len 8000", std::string(7998, 'b') + multibyte},
        {"Len 8001", std::string(8001, 'c')},
        {"Len 30000", std::string(15000, 'd') + std::string(15000, ' ')},
        {"Wide 9000",
         [&] {
             std::string text;
             for (int i = 0; i < 4500; ++i) text += multibyte;
             return text;
         }()},
        {"Blanks at the end", "Ja   "},
    };
    // A literal holds at most 16,383 characters: long texts are stored piece by piece (cut between characters).
    for (const auto& c : cases) {
        MasterExec(std::string("INSERT INTO LANGUAGE (ENGLISH, GERMAN) VALUES ('") + c.english + "', '" +
                   c.german.substr(0, 4000) + "'); COMMIT;");
        // Each further 4000-byte piece is appended with ||. For Wide 9000 the five-byte pairs
        // divide 4000 exactly, so no piece splits a character.
        for (std::size_t at = 4000; at < c.german.size(); at += 4000)
            MasterExec("UPDATE LANGUAGE SET GERMAN = GERMAN || '" + c.german.substr(at, 4000) + "' WHERE ENGLISH = '" +
                       c.english + "'; COMMIT;");
    }
    core::TDM dm;
    Open(dm);
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(core::GetTransString(dm, c.english, "german"), c.german);
        texts.push_back(c.english);
    }
    // GetTransStrings answers the whole list in one call, keyed by the English text. It has to
    // give the same complete texts as the single lookups.
    const std::map<std::string, std::string> all = core::GetTransStrings(dm, texts, "GERMAN");
    for (const auto& c : cases) EXPECT_EQ(all.at(c.english), c.german) << c.english;
}

TEST_F(TranslateTest, NewAndUntranslatedTexts)
{
    {
        core::TDM dm;
        Open(dm);
        // "&nbsp;" is read as a blank, for the lookup and for the insert.
        EXPECT_EQ(core::GetTransString(dm, "Send&nbsp;Quick", "german"), "Schnell senden");
        EXPECT_EQ(core::GetTransString(dm, "Brand&nbsp;new", "german"), "*****");
        // A text with a quote is added like any other, as the LanguageRows check after the block
        // shows.
        EXPECT_EQ(core::GetTransString(dm, "Don't stop", "german"), "*****");
        // Stored without a translation: asterisks, and not added again.
        EXPECT_EQ(core::GetTransString(dm, "Untranslated", "german"), "*****");
        // Asked again within the call: found, not added twice.
        EXPECT_EQ(core::GetTransString(dm, "Brand new", "german"), "*****");
        // The site module's inserts wait for the end of the call.
        EXPECT_EQ(LanguageRows("Brand new"), 0);
    }
    // Leaving the block destroys the module, and only then is its pending insert visible.
    EXPECT_EQ(LanguageRows("Brand new"), 1);
    EXPECT_EQ(LanguageRows("Brand&nbsp;new"), 0);
    EXPECT_EQ(LanguageRows("Don't stop"), 1);
    EXPECT_EQ(LanguageRows("Untranslated"), 1);

    // A text wider than the key column is answered untranslated instead of failing the call, and not stored.
    {
        core::TDM dm;
        Open(dm);
        // 1001 characters are wider than the 1000-wide ENGLISH key. That text is answered with
        // asterisks and not stored, while 1000 characters fit and are added.
        EXPECT_EQ(core::GetTransString(dm, std::string(1001, 'w'), "german"), "*****");
        EXPECT_EQ(core::GetTransString(dm, std::string(1000, 'v'), "german"), "*****");
    }
    EXPECT_EQ(LanguageRows(std::string(1000, 'w')), 0);  // (the wider text itself cannot even be asked for)
    EXPECT_EQ(LanguageRows(std::string(1000, 'v')), 1);

    // The master module commits its insert at once, although closing it rolls back.
    core::TDMGlob glob;
    Open(glob);
    EXPECT_EQ(core::GetTransString(glob, "Glob text", "hebrew"), "*****");
    EXPECT_EQ(LanguageRows("Glob text"), 1);
    glob.CloseTables();
    EXPECT_EQ(LanguageRows("Glob text"), 1);
}

TEST_F(TranslateTest, TestLanguageShowsOneXPerCharacter)
{
    core::TDM dm;
    Open(dm);
    // Each character of the stored TEST text becomes one x: "abc" gives three x, and "äöü" gives
    // three from six bytes. An empty or new text gives five, the length of the asterisks.
    EXPECT_EQ(core::GetTransString(dm, "Name", "TEST"), "xxx");
    EXPECT_EQ(core::GetTransString(dm, "Send Quick", "test"), "xxx");  // three letters of two bytes each
    EXPECT_EQ(core::GetTransString(dm, "Untranslated", "Test"), "xxxxx");
    EXPECT_EQ(core::GetTransString(dm, "Another new one", "TEST"), "xxxxx");
}

// Texts of up to 16 characters stay on one line. Longer ones are cut at the blank nearest the
// middle, preferring the right one on a tie, and blanks left inside a line become &nbsp;.
// Characters are counted, not bytes. A hyphen is dropped, as Re-send shows.
TEST(SplitInTwoTest, CutsLongCaptionsAtTheBlankNearestTheMiddle)
{
    struct {
        const char* text;
        const char* line1;
        const char* line2;
    } const cases[] = {
        {"Send Quick Message", "Send&nbsp;Quick", "Message"},
        {"Calendar", "Calendar", ""},
        {"abcdefg hijklmno", "abcdefg&nbsp;hijklmno", ""},     // 16 characters: not cut
        {"abcdefghijklmnopq", "abcdefghijklmnopq", ""},        // no blank
        {"abcdefg h ijklmnop", "abcdefg&nbsp;h", "ijklmnop"},  // blanks at 8 and 10 of 18: the right one wins
        {"Re-send all the messages", "Resend&nbsp;all", "the&nbsp;messages"},
        {"abcdefghijklmnopq ", "abcdefghijklmnopq&nbsp;", ""},      // only the last position is blank: never used
        {"ÄÖÜ äöü ÄÖÜ äöü", "ÄÖÜ&nbsp;äöü&nbsp;ÄÖÜ&nbsp;äöü", ""},  // 15 characters in 27 bytes
        {"Nachrichten über Kontakte", "Nachrichten", "über&nbsp;Kontakte"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start stale, so the cases show that every call overwrites them, even with
        // an empty string.
        std::string line1 = "stale";
        std::string line2 = "stale";
        core::SplitInTwo(c.text, line1, line2);
        EXPECT_EQ(line1, c.line1);
        EXPECT_EQ(line2, c.line2);
    }
}

TEST_F(TranslateTest, CaptionHelpersEscapeTheTranslation)
{
    core::TDM dm;
    Open(dm);
    // The <b> in the stored text comes out as &lt;b&gt; while &nbsp; stays unescaped, so markup is
    // escaped before blanks are replaced.
    EXPECT_EQ(core::GetNoSpaceTrans(dm, "Send Quick", "german"), "Schnell&nbsp;senden");
    EXPECT_EQ(core::GetNoSpaceTrans(dm, "Long", "german"), "Sehr&nbsp;lange&nbsp;Beschriftung&nbsp;&lt;b&gt;");
    // The translation is split as SplitInTwo does, with each part in nobr. A one-line result gets
    // no <br> and no second nobr.
    EXPECT_EQ(core::Get2LineTransString(dm, "Long", "german"),
              "<nobr>Sehr&nbsp;lange</nobr><br><nobr>Beschriftung&nbsp;&lt;b&gt;</nobr>");
    EXPECT_EQ(core::Get2LineTransString(dm, "Yes", "german"), "<nobr>Ja</nobr>");
}

TEST_F(TranslateTest, TranslationListsEndInTheirWritingDirection)
{
    core::TDM dm;
    Open(dm);
    // Items are separated by | and translated one by one, and the list ends with ltr or rtl for
    // the language. A false last argument turns blanks into &nbsp;.
    EXPECT_EQ(core::TranslateFinal(dm, "german", "Yes|No thanks", true), "Ja|Nein danke|ltr");
    EXPECT_EQ(core::TranslateFinal(dm, "german", "Yes|No thanks", false), "Ja|Nein&nbsp;danke|ltr");
    // Yes has no Hebrew text, so its place holds asterisks, and Hebrew ends the list with rtl.
    EXPECT_EQ(core::TranslateFinal(dm, "HEBREW", "Name|Yes", true), "Name_he|*****|rtl");
    // An empty language is refused rather than falling back to a default.
    EXPECT_THROW(core::TranslateFinal(dm, "", "Yes", true), core::EUnknownLanguage);

    core::TDMGlob glob;
    Open(glob);
    EXPECT_EQ(core::TranslateFinalGlob(glob, "hebrew", "Name", true), "Name_he|rtl");

    // IsRightToLeft ignores case, and an empty name counts as left to right.
    EXPECT_TRUE(core::IsRightToLeft("Arabic"));
    EXPECT_TRUE(core::IsRightToLeft("URDU"));
    EXPECT_FALSE(core::IsRightToLeft("german"));
    EXPECT_FALSE(core::IsRightToLeft(""));
}

// Two calls translating the same new text at the same time: the second one's insert meets the first one's
// uncommitted row. Both calls succeed and the text is stored once.
TEST_F(TranslateTest, TwoCallsAddingTheSameTextBothSucceed)
{
    // The test runs once with the second call on a site module and once on a master module.
    // Different texts keep each run from finding the other's row.
    for (bool secondIsMaster : {false, true}) {
        SCOPED_TRACE(secondIsMaster ? "second call on the master module" : "second call on the site module");
        const std::string text = secondIsMaster ? "Raced text two" : "Raced text one";
        auto first = std::make_unique<core::TDM>();
        Open(*first);
        ASSERT_EQ(core::GetTransString(*first, text, "german"), "*****");  // inserted, not yet committed

        std::future<std::string> second = std::async(std::launch::async, [&] {
            if (secondIsMaster) {
                core::TDMGlob glob;
                Open(glob);
                return core::GetTransString(glob, text, "german");
            }
            core::TDM dm;
            Open(dm);
            return core::GetTransString(dm, text, "german");
        });
        // Let the second call reach its insert and wait on the first one's row, then end the first call.
        second.wait_for(std::chrono::milliseconds(300));
        // Destroying the first module ends its call and commits its row, releasing the waiting
        // call. That call has to answer asterisks without storing a second row.
        first.reset();
        EXPECT_EQ(second.get(), "*****");
        EXPECT_EQ(LanguageRows(text), 1);
    }
}

TEST_F(TranslateTest, LanguagePageListsEveryLanguageWithThePageSizeInEffect)
{
    struct {
        const char* rowsPerPage;
        int pageSize;
    } const cases[] = {{"10", 10}, {"", 20}, {"abc", 20}, {"5; alert(1)", 20}, {" 7", 7}, {"99999999999", 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowsPerPage);
        std::string text = core::GetLanguagesJSONPage("Language", "x", c.rowsPerPage, "40", "DESC");
        nlohmann::json page = nlohmann::json::parse(text);
        EXPECT_EQ(page["recordsReturned"], c.pageSize);
        EXPECT_EQ(page["pageSize"], c.pageSize);
        // All 65 languages come back whatever the page size; only recordsReturned and pageSize
        // follow it. The sort and direction arguments are not echoed back.
        EXPECT_EQ(page["totalRecords"], 65);
        EXPECT_EQ(page["startIndex"], 0);
        EXPECT_TRUE(page["sort"].is_null());
        EXPECT_EQ(page["dir"], "asc");
        ASSERT_EQ(page["records"].size(), 65u);
        EXPECT_EQ(page["records"][0], (nlohmann::json{{"unique_id", "Afrikaans"},
                                                      {"Languageid", "Afrikaans"},
                                                      {"Language", "Afrikaans"},
                                                      {"country", "pdi"}}));
        // Chinese_Simplified keeps its underscore, the same spelling as its LANGUAGE column.
        EXPECT_EQ(page["records"][10]["Language"], "Chinese_Simplified");
        EXPECT_EQ(page["records"][63]["Language"], "Yiddish");
        EXPECT_EQ(page["records"][64]["Language"], "Test");
    }
    std::string text = core::GetLanguagesJSONPage("", "", "20", "", "");
    // The text is written with CRLF line ends and puts the comma between records on a line of its
    // own. Its exact layout is checked here as well as parsed.
    EXPECT_EQ(text.substr(0, 24), "{\"recordsReturned\":20,\r\n");
    EXPECT_NE(text.find("\"country\":\"pdi\"}\r\n,\r\n{\"unique_id\":\"Albanian\",\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "]\r\n}\r\n");
}

TEST_F(TranslateTest, LanguagePageNamesEveryColumnOfTheLanguageTable)
{
    // Every name of the page is a column of the real master table, and every language column is on the page.
    const std::string masterSql = std::string(TESSALY_SOURCE_DIR) + "/db/master.sql";
    // The test is skipped when the source tree has no master script.
    if (!fs::exists(masterSql)) GTEST_SKIP() << "no master.sql";
    const std::string file = m_root + "full/Datamain.fdb";
    std::ifstream in(masterSql);
    // A full master database is built from that script so that the real columns of LANGUAGE can be
    // read.
    testutil::MakeDatabase(file, std::string(std::istreambuf_iterator<char>(in), {}));
    db::TDatabase database;
    database.SetFileName(file);
    std::vector<std::string> columns;
    for (const db::TColumnInfo& column : database.Columns("LANGUAGE")) columns.push_back(column.name);
    std::vector<std::string> names;
    // Names are uppercased to match column names. After sorting, the two lists have to be equal
    // one for one.
    for (const std::string& name : core::LanguageNames()) names.push_back(platform::UpperCase(name));
    std::sort(columns.begin(), columns.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, columns);
}

TEST_F(TranslateTest, AlphabetBar)
{
    core::TDM dm;
    Open(dm);
    // Each letter becomes an item calling SelectChar, with the letter quoted for a script string.
    // The shown text is HTML-escaped separately.
    auto item = [](const std::string& quoted, const std::string& shown) {
        return "<li><a data-ajax=\"false\" class=cssmouseover href=\"Javascript:SelectChar('" + quoted + "');\">" +
               shown + "</a></li>";
    };
    // A * item comes first, then each blank-separated letter of the English row.
    EXPECT_EQ(core::GetAlphabet(dm, "english"), item("*", "*") + item("A", "A") + item("B", "B") + item("C", "C"));
    // Runs of blanks make no empty letters; a quote or bracket cannot leave its string or attribute.
    EXPECT_EQ(core::GetAlphabet(dm, "German"), item("*", "*") + item("A", "A") + item("Ä", "Ä") + item("B", "B") +
                                                   item("\\&#39;", "&#39;") + item("\\u003C", "&lt;"));
    EXPECT_THROW(core::GetAlphabet(dm, "hebrew"), core::EUnknownLanguage);  // in LANGUAGE, not in ALPHABET
    EXPECT_THROW(core::GetAlphabet(dm, "GERMAN THELANGUAGE FROM ALPHABET --"), core::EUnknownLanguage);
}

// Number of times needle occurs in text.
int Count(const std::string& text, const std::string& needle)
{
    int count = 0;
    // Searching again from one past the last match counts overlapping matches too.
    for (std::string::size_type at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The part of text from the first occurrence of from up to the next occurrence of to.
std::string Between(const std::string& text, const std::string& from, const std::string& to)
{
    std::string::size_type start = text.find(from);
    if (start == std::string::npos) return "";
    std::string::size_type end = text.find(to, start);
    // With no end marker found, the rest of the text is returned.
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class ToolbarTest : public TranslateTest {
protected:
    void SetUp() override
    {
        TranslateTest::SetUp();
        // These rows exercise escaping (a quote in the image, markup in the address, extra words
        // in the target), address trimming, an inactive row and a row of another bar.
        MasterExec(R"(
INSERT INTO TOOLBARS VALUES ('ToolsHome', 'Files', 'Documents', 'img/docs.gif', ' ../../Docs.asp ', '', 1);
INSERT INTO TOOLBARS VALUES ('ToolsHome', 'Files', 'Name', 'img/a"b.gif', 'x.asp?a=1&b="><script>', 'main onclick=alert(1)', 1);
INSERT INTO TOOLBARS VALUES ('ToolsHome', 'Administration', 'Settings', 'img/set.gif', 'Settings.asp', '', 1);
INSERT INTO TOOLBARS VALUES ('ToolsHome', 'Files', 'Hidden', 'img/h.gif', 'Hidden.asp', '', 0);
INSERT INTO TOOLBARS VALUES ('ToolsOther', 'Files', 'Other', 'img/o.gif', 'Other.asp', '', 1);
COMMIT;
)");
    }
};

TEST_F(ToolbarTest, AdministrationGroupOnlyForAdministrators)
{
    core::TDM dm;
    Open(dm);
    const std::string admin = core::GetToolbarFinal(dm, "ToolsHome", "ADMIN", "german");
    EXPECT_EQ(Count(admin, "<!-- Group -->"), 2 + 4);  // Files, Administration, then the four fixed groups
    EXPECT_NE(admin.find("Settings.asp"), std::string::npos);
    // A group's caption spans as many columns as it has buttons: Files has two active rows and
    // Administration has one.
    EXPECT_NE(admin.find("colspan=\"2\" align=\"center\" class=\"tdGroupBot\""), std::string::npos);
    EXPECT_NE(admin.find("colspan=\"1\" align=\"center\" class=\"tdGroupBot\""), std::string::npos);
    EXPECT_EQ(admin.find("Hidden.asp"), std::string::npos);  // inactive
    EXPECT_EQ(admin.find("Other.asp"), std::string::npos);   // another bar

    // A plain user, and a user id without a row, see the group's caption over no buttons.
    for (const char* user : {"PLAIN", "NOBODY", ""}) {
        SCOPED_TRACE(user);
        // Non-administrators, including unknown and empty ids, still get the Administration
        // caption with colspan 0 and no Settings button.
        const std::string html = core::GetToolbarFinal(dm, "ToolsHome", user, "german");
        EXPECT_EQ(html.find("Settings.asp"), std::string::npos);
        EXPECT_NE(html.find("../../Docs.asp"), std::string::npos);
        EXPECT_NE(html.find("colspan=\"0\" align=\"center\" class=\"tdGroupBot\""), std::string::npos);
    }
}

TEST_F(ToolbarTest, RowsOfTheDatabaseAreEscapedAndCaptionsSplit)
{
    core::TDM dm;
    Open(dm);
    const std::string html = core::GetToolbarFinal(dm, "ToolsHome", "ADMIN", "german");
    const std::string lines = "\r\n";
    // rfind from position 0 only tests whether the text starts with the table tag.
    EXPECT_EQ(html.rfind("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" class=\"TableTools\" ", 0), 0u);
    EXPECT_EQ(html.substr(html.size() - 11), "</script>\r\n");

    // The first button: trimmed address, no target, caption of a new text in two lines.
    EXPECT_NE(html.find("<a data-ajax=\"false\" class=\"cssmouseover\"  href=\"../../Docs.asp\">" + lines +
                        "<img border=\"0\" src=\"img/docs.gif\"><br>" + lines + "<nobr>&nbsp;*****&nbsp;</nobr><br>" +
                        lines + "<nobr>&nbsp;&nbsp;</nobr></a>"),
              std::string::npos);
    // The second: address, image and target stay inside their quoted attributes.
    EXPECT_NE(html.find("<a data-ajax=\"false\" class=\"cssmouseover\"  target=\"main onclick=alert(1)\"  "
                        "href=\"x.asp?a=1&amp;b=&quot;&gt;&lt;script&gt;\">" +
                        lines + "<img border=\"0\" src=\"img/a&quot;b.gif\"><br>"),
              std::string::npos);
    // The <script> from the address survives only in escaped form.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    // The fixed groups: the quick-message caption in two lines, all captions translated (here: not yet).
    EXPECT_NE(html.find("<nobr>&nbsp;*****&nbsp;</nobr><br>" + lines + "<nobr>&nbsp;&nbsp;</nobr></a>"),
              std::string::npos);
    EXPECT_NE(html.find("../../QuickMessage.asp"), std::string::npos);
    EXPECT_NE(html.find("../../PageHome/SetTheme.asp?Skin="), std::string::npos);
    EXPECT_NE(html.find("name=\"showTime\""), std::string::npos);
    EXPECT_EQ(Count(html, "name=\"showMilitary\""), 2);
    EXPECT_EQ(LanguageRows("Send Quick Message"), 0);  // committed with the call
    dm.CloseTables();
    // Closing the site module commits the texts its call added: a fixed-group caption, the quick
    // message caption and a group name.
    EXPECT_EQ(LanguageRows("Send Quick Message"), 1);
    EXPECT_EQ(LanguageRows("Local Time"), 1);
    EXPECT_EQ(LanguageRows("Files"), 1);
}

TEST_F(ToolbarTest, ViewButtonsNeedViewAndInsertRights)
{
    core::TDM dm;
    Open(dm);
    const std::string cell = "<td align=\"left\" valign=\"top\" nowrap>";
    // buttons counts button cells and rows counts button rows in the view group. Six buttons at
    // two a row make 3 rows, and seven at three a row also make 3. A user needs both the view and
    // the insert right of a kind to get any buttons.
    struct {
        const char* toolbar;
        const char* user;
        const char* width;
        int buttons;
        int rows;
    } const cases[] = {
        {"ToolsIssues", "ADMIN", "width=330>", 6, 3},         // two buttons a row
        {"ToolsIssues", "PLAIN", "width=330>", 0, 0},         // RISSUES 1, IISSUES 0
        {"ToolsTasks", "PLAIN", "width=300>", 7, 3},          // three a row
        {"ToolsOpportunities", "PLAIN", "width=250>", 0, 0},  // no rights
        {"ToolsOpportunities", "ADMIN", "width=250>", 7, 3}, {"ToolsTasks", "NOBODY", "width=300>", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.toolbar) + " " + c.user);
        const std::string html = core::GetToolbarFinal(dm, c.toolbar, c.user, "german");
        // The group is cut from its cell, found by its height and the bar's width, up to its
        // caption cell.
        const std::string group =
            Between(html, std::string("<td valign=\"top\" height=92 ") + c.width, "class=\"tdGroupBot\"");
        ASSERT_FALSE(group.empty());
        EXPECT_EQ(Count(group, cell), c.buttons);
        EXPECT_EQ(Count(group, "<tr>"), c.rows + 1);  // and the caption row
        // The caption spans 3 columns even when there are no buttons.
        EXPECT_NE(group.find("colspan=\"3\""), std::string::npos);
    }
    const std::string issues = core::GetToolbarFinal(dm, "ToolsIssues", "ADMIN", "german");
    EXPECT_NE(
        issues.find("<a data-ajax=\"false\" class=\"cssmouseover\"  href=\"javascript:LoadIssueManager('In "
                    "Progress');\">\r\n<img align=\"left\" border=\"0\" src=\"../../Images/Small/Opportunity.gif\">"
                    "&nbsp;*****&nbsp;</a>"),
        std::string::npos);
    // The pending text is stored in its blank form, never with &nbsp;.
    EXPECT_EQ(LanguageRows("In Progress"), 0);
    dm.CloseTables();
    EXPECT_EQ(LanguageRows("In Progress"), 1);
    EXPECT_EQ(LanguageRows("In&nbsp;Progress"), 0);
    // Other bars have no view group.
    core::TDM other;
    Open(other);
    EXPECT_EQ(core::GetToolbarFinal(other, "ToolsHome", "ADMIN", "german").find("height=92 width="), std::string::npos);
}

// Captions a call knows ahead are read together: a list, a toolbar, a select list or a form's messages costs as
// many statements with many captions as with one. New texts among them are added on the first call.
TEST_F(ToolbarTest, CaptionsCostNoStatementEach)
{
    // The wide bar has two groups of several captions plus an Administration group. The options
    // give STATUS four values and PRIORITY one.
    MasterExec(R"(
INSERT INTO TOOLBARS VALUES ('ToolsWide', 'Files', 'Documents', 'd.gif', 'D.asp', '', 1);
INSERT INTO TOOLBARS VALUES ('ToolsWide', 'Files', 'Name', 'n.gif', 'N.asp', '', 1);
INSERT INTO TOOLBARS VALUES ('ToolsWide', 'Files', 'Yes', 'y.gif', 'Y.asp', '', 1);
INSERT INTO TOOLBARS VALUES ('ToolsWide', 'Mail', 'Long', 'l.gif', 'L.asp', '', 1);
INSERT INTO TOOLBARS VALUES ('ToolsWide', 'Mail', 'Send Quick', 's.gif', 'S.asp', '', 1);
INSERT INTO TOOLBARS VALUES ('ToolsWide', 'Administration', 'Settings', 'x.gif', 'X.asp', '', 1);
INSERT INTO OPTIONS VALUES ('TASKS', 'STATUS', 'Yes');
INSERT INTO OPTIONS VALUES ('TASKS', 'STATUS', 'No thanks');
INSERT INTO OPTIONS VALUES ('TASKS', 'STATUS', 'Brand new');
INSERT INTO OPTIONS VALUES ('TASKS', 'STATUS', 'Untranslated');
INSERT INTO OPTIONS VALUES ('TASKS', 'PRIORITY', 'Yes');
COMMIT;
)");
    core::TDM dm;
    Open(dm);
    core::TDMGlob glob;
    Open(glob);
    using TWork = std::function<std::string()>;
    // Each case pairs work over many captions with the same kind of work over one caption, and
    // their statement counts have to match.
    struct {
        const char* what;
        TWork many;
        TWork one;
    } const cases[] = {
        // The master module's first: it commits the texts it adds, which the site module's call then finds (the
        // site module's own additions wait for the end of its call, and would hold up the master module's).
        {"list of the master module",
         [&] { return core::TranslateFinalGlob(glob, "german", "Yes|No thanks|Name|Other new one", false); },
         [&] { return core::TranslateFinalGlob(glob, "german", "Yes", false); }},
        {"mobile buttons of the master module", [&] { return core::GetMobiButtonsGlob(glob, "german"); },
         [&] { return core::TranslateFinalGlob(glob, "german", "Yes", false); }},
        {"list",
         [&] { return core::TranslateFinal(dm, "german", "Yes|No thanks|Name|Long|Untranslated|A new one", true); },
         [&] { return core::TranslateFinal(dm, "german", "Yes", true); }},
        {"toolbar of rows", [&] { return core::GetToolbarFinal(dm, "ToolsWide", "ADMIN", "german"); },
         [&] { return core::GetToolbarFinal(dm, "ToolsOther", "ADMIN", "german"); }},
        {"toolbar with views", [&] { return core::GetToolbarFinal(dm, "ToolsTasks", "ADMIN", "german"); },
         [&] { return core::GetToolbarFinal(dm, "ToolsOther", "ADMIN", "german"); }},
        {"fixed select",
         [&] {
             return core::GetSelectFixed(dm, "german", nullptr, "thetype", {"SmallString", "LargeString", "Memo"});
         },
         [&] { return core::GetSelectFixed(dm, "german", nullptr, "thetype", {"Memo"}); }},
        {"select of options", [&] { return core::GetOrigSelect(dm, "tasks", "status", "Yes", "german"); },
         [&] { return core::GetOrigSelect(dm, "tasks", "priority", "Yes", "german"); }},
        {"form messages", [&] { return core::GetTransErrorMsg(dm, "german"); },
         [&] { return core::GetTransString(dm, "Yes", "german"); }},
        {"mobile buttons", [&] { return core::GetMobiButtons(dm, "german"); },
         [&] { return core::GetTransString(dm, "Yes", "german"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(testutil::FewestStatements(c.many), testutil::FewestStatements(c.one));
    }
    // What they show is the translation of each caption.
    EXPECT_EQ(core::TranslateFinal(dm, "german", "Yes|No thanks|A new one|Yes", true), "Ja|Nein danke|*****|Ja|ltr");
    // 131 stored texts: two statements (128 texts, then three asked for as four).
    std::string inserts, list, expected;
    // Each text gets its own German text, so the answer shows that every one was read.
    for (int i = 1; i <= 131; ++i) {
        const std::string n = std::to_string(i);
        inserts += "INSERT INTO LANGUAGE (ENGLISH, GERMAN) VALUES ('Text " + n + "', 'Text " + n + " de');\n";
        list += (i > 1 ? "|Text " : "Text ") + n;
        expected += "Text " + n + " de|";
    }
    MasterExec(inserts + "COMMIT;");
    EXPECT_EQ(core::TranslateFinal(dm, "german", list, true), expected + "ltr");
    EXPECT_EQ(testutil::FewestStatements([&] { core::TranslateFinal(dm, "german", list, true); }), 2u);
    // A text new to the table shows as new where it is first shown, and as stored (here: its English column) after.
    EXPECT_EQ(core::TranslateFinal(dm, "english", "Fresh|Fresh|Yes", true), "*****|Fresh|Yes|ltr");
    const std::string options = core::GetOrigSelect(dm, "tasks", "status", "No thanks", "german");
    // The option value keeps the English text while the shown text is translated, and the chosen
    // value is marked selected.
    EXPECT_NE(options.find("<option value=\"No thanks\"  selected >Nein danke</option>"), std::string::npos) << options;
    EXPECT_NE(options.find("<option value=\"Brand new\"  >*****</option>"), std::string::npos) << options;
    const std::string wide = core::GetToolbarFinal(dm, "ToolsWide", "ADMIN", "german");
    // Schnell senden has 14 characters, so it stays on one line. The 27 characters of the Long
    // text are cut into two.
    EXPECT_NE(wide.find("<nobr>&nbsp;Schnell&nbsp;senden&nbsp;</nobr>"), std::string::npos) << wide;
    EXPECT_NE(
        wide.find(
            "<nobr>&nbsp;Sehr&nbsp;lange&nbsp;</nobr><br>\r\n<nobr>&nbsp;Beschriftung&nbsp;&lt;b&gt;&nbsp;</nobr>"),
        std::string::npos)
        << wide;
    // Closing commits every text the site module's calls added, including captions from the fixed
    // select, the form messages and the view group.
    dm.CloseTables();
    for (const char* added : {"A new one", "Other new one", "Brand new", "Mail", "Settings", "SmallString",
                              "Please enter a valid URL", "Views"})
        EXPECT_EQ(LanguageRows(added), 1) << added;
}

TEST_F(TranslateTest, WriteToolOptionCountsColumns)
{
    core::TDM dm;
    Open(dm);
    std::vector<std::string> lines;
    int column = 0;
    // The column count goes from 0 to 1 on this call and back to 0 on the next one. The first call
    // also opens a <tr> row.
    core::WriteToolOption(dm, "german", lines, 1, true, true, column, "Yes", "a.gif", "Go(1);");
    EXPECT_EQ(column, 1);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "<tr>", "<td align=\"left\" valign=\"top\" nowrap>",
                  "<a data-ajax=\"false\" class=\"cssmouseover\"  href=\"javascript:Go(1);\">",
                  "<img align=\"left\" border=\"0\" src=\"../../Images/Small/a.gif\">&nbsp;Ja&nbsp;</a>", "</td>"}));
    core::WriteToolOption(dm, "german", lines, 1, true, true, column, "No thanks", "b.gif", "Go(2);");
    EXPECT_EQ(column, 0);
    EXPECT_EQ(lines[5], "</td>");
    // The second call's caption, a few lines on, keeps &nbsp; between its words.
    EXPECT_NE(lines[8].find("Nein&nbsp;danke"), std::string::npos);
    lines.clear();
    // With either of the two flags false, nothing is written and the column count stays where it
    // was.
    core::WriteToolOption(dm, "german", lines, 1, false, true, column, "Yes", "a.gif", "Go(1);");
    core::WriteToolOption(dm, "german", lines, 1, true, false, column, "Yes", "a.gif", "Go(1);");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(column, 0);
}

std::vector<std::string> SplitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // Every separator splits, and empty parts are kept, so a trailing separator leaves an empty
    // last part.
    for (std::string::size_type at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

TEST_F(TranslateTest, LocaleBlockOfTheModulesLocale)
{
    core::TDM dm;
    Open(dm);
    // names takes the text between the first [ and the last ] of a line and splits it at commas,
    // giving the number of names in a list line.
    auto names = [](const std::string& line) {
        std::string list = line.substr(line.find('[') + 1);
        list = list.substr(0, list.rfind(']'));
        return SplitAt(list, ',');
    };

    // The server's default locale (no DefaultLCID setting: English, United States).
    std::vector<std::string> lines = SplitAt(core::LoadLocaleFinal(dm, "german"), '\r');
    ASSERT_EQ(lines.size(), 14u);  // 13 lines, each ended by a carriage return
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[0], "// locale ");
    EXPECT_EQ(lines[1], "isRTL: false,");
    EXPECT_EQ(lines[2], "firstDay: 0,");
    // Month and day names follow the module's locale, English here, while the buttonText captions
    // follow the requested language.
    EXPECT_EQ(lines[3].rfind("monthNames: [\"January\",\"February\",", 0), 0u);
    EXPECT_EQ(lines[5].rfind("dayNames: [\"Monday\",", 0), 0u);
    EXPECT_EQ(names(lines[3]).size(), 12u);
    EXPECT_EQ(names(lines[4]).size(), 12u);
    EXPECT_EQ(names(lines[5]).size(), 7u);
    EXPECT_EQ(names(lines[6]).size(), 7u);
    EXPECT_EQ(lines[7], "buttonText: {");
    EXPECT_EQ(lines[8], "\ttoday: \"heute \\\"jetzt\\\"\",");  // a quote cannot end the string
    EXPECT_EQ(lines[9], "\tmonth: \"*****\",");
    EXPECT_EQ(lines[11], "\tday: \"*****\"");
    EXPECT_EQ(lines[12], "},");

    // Changing the module's locale changes the names, while firstDay stays 0.
    dm.Regional.SetMyLocaleID(1031);  // German, Germany
    lines = SplitAt(core::LoadLocaleFinal(dm, "german"), '\r');
    EXPECT_EQ(lines[2], "firstDay: 0,");
    EXPECT_EQ(lines[3].rfind("monthNames: [\"Januar\",", 0), 0u);
    EXPECT_EQ(lines[5].rfind("dayNames: [\"Montag\",", 0), 0u);
    EXPECT_EQ(names(lines[6]).size(), 7u);
    // An unknown language is still refused, even though the names come from the locale.
    EXPECT_THROW(core::LoadLocaleFinal(dm, "klingon"), core::EUnknownLanguage);
}

}  // namespace
