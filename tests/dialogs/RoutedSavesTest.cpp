// The dialog types saved by their own routes, through DialogSet on a private copy of the test data root: calendar
// subscriptions, team members and the two translation saves.
#include <gtest/gtest.h>

#include "core/DataQuery.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;
using pageenginetest::SelectText;

using dialogtest::kSep;
using dialogtest::Vars;

// Fixture over a private copy of the test data root, with the admin's user id read once in SetUp
// and sent as UserID by every save that names no other user.
class RoutedSavesTest : public ::testing::Test {
protected:
    void SetUp() override { m_admin = Site("SELECT USERID FROM USERS WHERE USERNAME = 'admin'"); }

    // Runs one query on the site database and trims the text it returns, so comparisons ignore
    // surrounding blanks.
    std::string Site(const std::string& sql, const std::string& param = {})
    {
        return platform::Trim(SelectText(m_root.SiteDatabase(), sql, param));
    }
    // Untrimmed, so a check on this value also shows whether the save itself dropped the blanks
    // around a translation.
    std::string German(const std::string& english)
    {
        return SelectText(m_root.MasterDatabase(), "SELECT GERMAN FROM LANGUAGE WHERE ENGLISH = ?", english);
    }
    // Adds master LANGUAGE rows "Dlg text 1" to "Dlg text N" with only ENGLISH set; AddTexts(2),
    // for example, adds "Dlg text 1" and "Dlg text 2".
    void AddTexts(int count)
    {
        for (int i = 1; i <= count; ++i)
            testutil::ExecWith(m_root.MasterDatabase(), "INSERT INTO LANGUAGE (ENGLISH) VALUES (?)",
                               {"Dlg text " + std::to_string(i)});
    }
    // DialogSet: DataFromPath, HTMLFile, MyVars, Unique_ID, LocalID, TheType, Operation, SessionID, UserID, Language.
    std::string Set(const std::string& file, const std::string& vars, const std::string& uniqueId,
                    const std::string& localId, const std::string& type, const std::string& user = "")
    {
        // Operation is always "Edit" and the session is one that no login opened; an empty user
        // falls back to the admin.
        return RunMember("DialogSet", {"Acme", file, vars, uniqueId, localId, type, "Edit", "a-session-nobody-has",
                                       user.empty() ? m_admin : user, "English"});
    }

    pageenginetest::TSiteRoot m_root;
    std::string m_admin;
};

TEST_F(RoutedSavesTest, CalendarSubscriptions)
{
    // The expected "111-222-" shows that each kept id is followed by "-" and that 333, posted
    // after the "B3=Save" entry, is not kept.
    const std::string reply = Set("SubscribeCalendars.htm", Vars({"111=true", "222=true", "B3=Save", "333=true"}), "",
                                  "", "SubscribeCalendars");
    EXPECT_EQ(Site("SELECT SUBSCRIBED FROM USERS WHERE USERID = ?", m_admin), "111-222-");
    // rfind at position 0 is a prefix test: the reply must begin with this text, and local_id
    // carries the admin's user id.
    EXPECT_EQ(reply.rfind("{\"replyCode\":202,\"replyText\":\"Ok\",\"unique_id\":\"none\",\"ounique_id\":\"none\","
                          "\"local_id\":\"" +
                              m_admin + "\"",
                          0),
              0u)
        << reply;
    // Builds 200 ids, 100000 to 100199; that save is refused with EComError, and the check after
    // it shows the earlier subscription left as it was.
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i) many.push_back(std::to_string(100000 + i) + "=true");
    EXPECT_THROW(Set("SubscribeCalendars.htm", Vars(many), "", "", "SubscribeCalendars"), platform::EComError);
    EXPECT_EQ(Site("SELECT SUBSCRIBED FROM USERS WHERE USERID = ?", m_admin), "111-222-");
}

TEST_F(RoutedSavesTest, TeamMembers)
{
    // Only the three "=ON" entries become members, in the order posted; "OTHER=on" and the posted
    // "teams_users" value are not stored.
    const std::string reply = Set("EditTeam.htm",
                                  Vars({"teams_team=Sales and more", "DEMOANN=ON", "DEMOBOB=ON", m_admin + "=ON",
                                        "OTHER=on", "teams_users=forged"}),
                                  "", "DEMOTEAMSALES", "modifyTeam");
    EXPECT_NE(reply.find("\"replyCode\":202"), std::string::npos) << reply;
    const std::string users =
        SelectText(m_root.SiteDatabase(), "SELECT USERS FROM TEAMS WHERE TEAMID = 'DEMOTEAMSALES'");
    EXPECT_EQ(platform::SplitLines(users), (std::vector<std::string>{"DEMOANN", "DEMOBOB", m_admin}));
    EXPECT_EQ(Site("SELECT TEAM FROM TEAMS WHERE TEAMID = 'DEMOTEAMSALES'"), "Sales and more");
}

TEST_F(RoutedSavesTest, TranslationsOneByOne)
{
    AddTexts(2);
    // Unique_ID names the language column; the expected values show that a translation keeps only
    // the text before a comma and loses its surrounding blanks.
    const std::string reply = Set("EditLanguage.htm", Vars({"Dlg text 1=Erster, und mehr", "Dlg text 2= Zweiter "}),
                                  "german", "", "ModifyLanguage");
    EXPECT_NE(reply.find("\"replyCode\":202"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"operation\":\"Edit\""), std::string::npos) << reply;
    EXPECT_EQ(German("Dlg text 1"), "Erster");
    EXPECT_EQ(German("Dlg text 2"), "Zweiter");

    // A column that is not a language column, text that adds a second assignment, and an empty
    // name are each refused, and so is a save by DEMOANN below.
    for (const std::string& column : {std::string("ENGLISH"), std::string("GERMAN = 'x', FRENCH"), std::string("")})
        EXPECT_THROW(Set("EditLanguage.htm", Vars({"Dlg text 1=Falsch"}), column, "", "ModifyLanguage"),
                     platform::EComError)
            << column;
    EXPECT_THROW(Set("EditLanguage.htm", Vars({"Dlg text 1=Falsch"}), "GERMAN", "", "ModifyLanguage", "DEMOANN"),
                 platform::EComError);
    EXPECT_EQ(German("Dlg text 1"), "Erster");
}

TEST_F(RoutedSavesTest, PastedTranslations)
{
    AddTexts(10);
    // Builds the pasted form, with the English lines under GoogleEnglish and the translations
    // under GoogleOther, split by kSep; with 10 texts, 5 translations store nothing while 8 fill
    // texts 1 to 8 and leave 9 empty.
    auto paste = [](int english, int translated) {
        std::string text = "GoogleEnglish=";
        for (int i = 1; i <= english; ++i) text += "Dlg text " + std::to_string(i) + "\n";
        text += kSep + "GoogleOther=";
        for (int i = 1; i <= translated; ++i) text += "Text " + std::to_string(i) + "\n";
        return text;
    };
    EXPECT_NE(Set("EditLanguage.htm", paste(10, 5), "German", "", "LoadFromGoogle").find("\"replyCode\":202"),
              std::string::npos);
    EXPECT_EQ(German("Dlg text 1"), "");
    Set("EditLanguage.htm", paste(10, 8), "German", "", "LoadFromGoogle");
    EXPECT_EQ(German("Dlg text 1"), "Text 1");
    EXPECT_EQ(German("Dlg text 8"), "Text 8");
    EXPECT_EQ(German("Dlg text 9"), "");
}

}  // namespace

TEST_F(RoutedSavesTest, QuickMessage)
{
    const std::string reply =
        Set("SendMessage.htm", Vars({"DEMOANN=ON", "msg=See you at ten", "sbj=Meeting"}), "", "", "SendQuickMessage");
    // Here the reply code is the string "201", and unique_id and local_id are "000".
    EXPECT_EQ(reply.rfind("{\"replyCode\":\"201\",\"replyText\":\"Ok\",\"unique_id\":\"000\",\"local_id\":\"000\",", 0),
              0u)
        << reply;
    const std::string messages =
        SelectText(m_root.SiteDatabase(), "SELECT MESSAGES FROM USERS WHERE USERID = 'DEMOANN'");
    EXPECT_NE(messages.find("See you at ten"), std::string::npos) << messages;
    EXPECT_NE(messages.find("usr:" + m_admin), std::string::npos) << messages;

    // A sender that is no user sends it all the same, with an empty sender.
    Set("SendMessage.htm", Vars({"DEMOANN=ON", "msg=From nobody", "sbj=Anon"}), "", "", "SendQuickMessage",
        "NOSUCHUSER");
    const std::string after = SelectText(m_root.SiteDatabase(), "SELECT MESSAGES FROM USERS WHERE USERID = 'DEMOANN'");
    // The empty sender shows as "usr:" directly followed by the message field.
    EXPECT_NE(after.find(" usr: msg:From nobody"), std::string::npos) << after;
}
