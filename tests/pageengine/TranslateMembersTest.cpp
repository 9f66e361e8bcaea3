// The translation, toolbar, language page, alphabet and locale members through the call frame, on a data root
// made from db/.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pageengine/CallFrame.h"
#include "pageengine/Sessions.h"
#include "platform/ComError.h"
#include "platform/db/Database.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;
using pageenginetest::SelectText;
using pageenginetest::TSiteRoot;

// Each test gets its own TSiteRoot, a private copy of the data root, so texts added to the master
// LANGUAGE table in one test cannot change the counts checked in another.
class TranslateMembersTest : public ::testing::Test {
protected:
    std::string MasterFile() const { return m_root.MasterDatabase(); }
    // Counts the master's LANGUAGE rows for one English text; SelectText gives the count as text,
    // so callers compare with "0" or "1".
    std::string LanguageRows(const std::string& english)
    {
        return SelectText(MasterFile(), "select count(*) from LANGUAGE where ENGLISH = ?", english);
    }

    TSiteRoot m_root;
};

TEST_F(TranslateMembersTest, TranslateNeedsNoSiteAndCommitsNewTextsAtOnce)
{
    const std::string result =
        RunMember("Translate", {"", "German", "A text of the member test|Other", "a-session-nobody-has"});
    // The answer has one field per '|'-separated input text, followed by the writing direction of
    // the language.
    EXPECT_EQ(result, "*****|*****|ltr");
    EXPECT_EQ(LanguageRows("A text of the member test"), "1");
    // The same text asked for again, in another language and for a named site, adds no second row;
    // the language name is matched regardless of case, and Hebrew gives rtl.
    EXPECT_EQ(RunMember("Translate", {"Acme", "hebrew", "A text of the member test", ""}), "*****|rtl");
    EXPECT_EQ(LanguageRows("A text of the member test"), "1");

    // An unknown language, one shaped like an SQL fragment and an empty one all throw. The check
    // after the loop shows that none of them stored the text.
    for (const char* language : {"klingon", "GERMAN,ENGLISH FROM LANGUAGE --", ""}) {
        SCOPED_TRACE(language);
        EXPECT_THROW(RunMember("Translate", {"", language, "Refused text", ""}), platform::EComError);
    }
    EXPECT_EQ(LanguageRows("Refused text"), "0");
}

TEST_F(TranslateMembersTest, TranslateNoSplitWritesNoBreakingBlanks)
{
    // The made-up language "test" answers each text with "xxxxx". The new text is stored by this
    // call itself.
    EXPECT_EQ(RunMember("TranslateNoSplit", {"Acme", "test", "Two words here|x", ""}), "xxxxx|xxxxx|ltr");
    EXPECT_EQ(LanguageRows("Two words here"), "1");  // committed with the call
    // A site that does not exist makes TranslateNoSplit throw, while Translate for the same
    // unknown site still answers in the test below.
    EXPECT_THROW(RunMember("TranslateNoSplit", {"Nowhere", "german", "Yes", ""}), platform::EComError);
}

// The login page translates without a session, but a text the shared table does not hold yet is added only for a
// live session of the site: an anonymous caller gets the same answer and adds nothing for every site to carry.
TEST_F(TranslateMembersTest, OnlyALiveSessionAddsNewTexts)
{
    // Turns off trust of in-process callers for this test so that session checks apply; the
    // destructor turns it back on even when an ASSERT leaves the test early.
    struct TUntrusted {
        TUntrusted() { pageengine::TrustInProcessCallers(false); }
        ~TUntrusted() { pageengine::TrustInProcessCallers(true); }
    } untrusted;
    const std::string live = "translate-session-0001";
    // Logs in as admin to create the live session; rfind at position 0 tests that the answer
    // starts with "Glance".
    ASSERT_EQ(RunMember("IsValidPassword", {"Acme", "admin", testutil::kTestAdminPassword, "10.0.0.1", live, "English"})
                  .rfind("Glance", 0),
              0u);
    struct TCase {
        const char* member;
        const char* site;
        std::string session;
        const char* added;
    } cases[] = {
        {"Translate", "Acme", "", "0"},
        {"Translate", "Acme", "translate-session-none", "0"},
        {"Translate", "", live, "0"},  // no site: no session of it
        {"Translate", "Nowhere", live, "0"},
        {"TranslateNoSplit", "Acme", "", "0"},
        {"TranslateNoSplit", "Acme", "translate-session-none", "0"},
        {"Translate", "Acme", live, "1"},
        {"TranslateNoSplit", "Acme", live, "1"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        // The counter gives each case a text that no earlier case could have stored, so the row
        // count afterwards reflects only this call.
        const std::string text = "<script>x()</script> new text " + std::to_string(++n);
        SCOPED_TRACE(std::string(c.member) + " " + c.site + " " + c.session);
        // Every caller gets the same answer; only whether the new text is stored depends on site
        // and session.
        EXPECT_EQ(RunMember(c.member, {c.site, "German", text + "|today", c.session}), "*****|Heute|ltr");
        EXPECT_EQ(LanguageRows(text), c.added);
    }
}

TEST_F(TranslateMembersTest, ToolbarOfAnAdministratorAndOfAnUnknownUser)
{
    const std::string site = m_root.SiteDatabase();
    const std::string adminId = SelectText(site, "select USERID from USERS where USERNAME = ?", "admin");
    ASSERT_FALSE(adminId.empty());
    const std::string admin = RunMember("GetToolbar", {"Acme", "ToolsIssues", "", "german", adminId, ""});
    // The same toolbar asked for by an ID that matches no user, to compare what an unknown user
    // gets.
    const std::string other = RunMember("GetToolbar", {"Acme", "ToolsIssues", "", "german", "NOSUCHUSER", ""});
    // The seeded Administration row, and address and target attributes escaped and quoted.
    EXPECT_NE(admin.find("target=\"_self\"  href=\"../../PageMaintain/Dialog.asp?DialogType=frameMaintain&amp;"
                         "Table=STATUS\""),
              std::string::npos);
    EXPECT_NE(admin.find("LoadIssueManager('Resolved');"), std::string::npos);  // view buttons
    EXPECT_EQ(other.find("PageMaintain"), std::string::npos);
    EXPECT_EQ(other.find("LoadIssueManager('Resolved');"), std::string::npos);
    // The unknown user loses the maintenance link and the view buttons but keeps the reports link.
    EXPECT_NE(other.find("../../PageReports/Reports.asp?PlotNum=Issuesbytype"), std::string::npos);
}

TEST_F(TranslateMembersTest, LanguageManagerPage)
{
    const std::string text =
        RunMember("LoadLanguageManagerJSONPage", {"Acme", "Language", "*", "DESC", "60", "15", "", "german"});
    nlohmann::json page = nlohmann::json::parse(text);
    // The page size in the JSON echoes the 15 passed as the sixth argument.
    EXPECT_EQ(page["pageSize"], 15);
    EXPECT_EQ(page["records"].size(), 65u);
}

TEST_F(TranslateMembersTest, AlphabetOfALanguage)
{
    const std::string bar = RunMember("GetAlphabet", {"Acme", "German"});
    // rfind at position 0 checks that the bar begins with the '*' entry followed by 'A'.
    EXPECT_EQ(bar.rfind("<li><a data-ajax=\"false\" class=cssmouseover href=\"Javascript:SelectChar('*');\">*</a></li>"
                        "<li><a data-ajax=\"false\" class=cssmouseover href=\"Javascript:SelectChar('A');\">A</a></li>",
                        0),
              0u);
    // A language name shaped like an SQL fragment is refused with an exception rather than
    // answered.
    EXPECT_THROW(RunMember("GetAlphabet", {"Acme", "GERMAN THELANGUAGE FROM ALPHABET --"}), platform::EComError);
}

TEST_F(TranslateMembersTest, LocaleBlockWithAndWithoutALocaleRow)
{
    // German has a LOCALE row; TEST has none and keeps the server's default locale (English).
    const std::string german = RunMember("LoadLocale", {"Acme", "", "", "german"});
    EXPECT_NE(german.find("dayNames: [\"Montag\","), std::string::npos);
    // Lines of the block are separated by carriage returns; the German LOCALE row makes the week
    // start at day 0.
    EXPECT_NE(german.find("\rfirstDay: 0,\r"), std::string::npos);
    const std::string test = RunMember("LoadLocale", {"Acme", "", "", "TEST"});
    EXPECT_NE(test.find("dayNames: [\"Monday\","), std::string::npos);
    // The day names fall back to English, but the translated texts such as "today" still come from
    // the TEST language.
    EXPECT_NE(test.find("\ttoday: \"xxxxx\","), std::string::npos);
}

}  // namespace
