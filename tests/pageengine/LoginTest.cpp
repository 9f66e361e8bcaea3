// Login, rights string, keep-alive, session check, password recovery and the user lists, through the call frame
// on a private copy of the test data root (site "Acme": the administrator "admin", the demo users ann (reports to
// admin) and bob (reports to ann), the team "Sales" of admin and ann, and the demo contacts).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "core/Cipher.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/RecordOwners.h"
#include "core/Reminders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Login.h"
#include "pageengine/UserLists.h"
#include "platform/ComError.h"
#include "platform/Automation.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/RowHolder.h"

namespace {

using pageengine::RunMember;
using pageenginetest::SelectText;
using platform::EncodeDateTime;

const std::string kAllRights = "GlanceooooAddrbookxxxxEmailxxxxCalendarxxxxTasksxxxxNotesxxxxCallsxxxxOpporxxxx"
                               "QuotesxxxxOrdersxxxxInvoicesxxxxReceiptsxxxxCredNotesxxxxIssuesxxxxCampaignsxxxx"
                               "Productsxxxx";
const platform::TDateTime kNow = EncodeDateTime(2030, 3, 4, 13, 5, 0, 0);
const std::string kNotOwnSession = "Not logged out: the session belongs to another user";
const double kSecond = 1.0 / 86400.0;

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetNowForTests([] { return kNow; });
        m_admin = Value("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        ASSERT_FALSE(m_admin.empty());
    }
    void TearDown() override { platform::ResetNow(); }

    std::string Value(const std::string& sql, const std::string& param = {})
    {
        return SelectText(m_root.SiteDatabase(), sql, param);
    }
    void Exec(const std::string& sql, const core::TSqlParams& params = {})
    {
        pageenginetest::ExecOn(m_root.SiteDatabase(), sql, params);
    }

    // Without a session id, each name logs in with one of its own: a login never takes another's live session.
    std::string Login(const std::string& user, const std::string& password, const std::string& ip = "10.0.0.1",
                      const std::string& session = kOwnSession, const std::string& site = "Acme")
    {
        return RunMember("IsValidPassword", {site, user, password, ip,
                                             session == kOwnSession ? "a-session-of-" + user : session, "English"});
    }
    static constexpr const char* kOwnSession = "(own)";

    pageenginetest::TSiteRoot m_root;
    std::string m_admin;
};

TEST_F(LoginTest, LoginCases)
{
    const std::string password = testutil::kTestAdminPassword;
    struct TCase {
        const char* name;
        const char* user;
        std::string password;
        double keptAliveSecondsAgo;  // < 0: never
        const char* keptAliveFrom;
        std::string expected;
    };
    const TCase cases[] = {
        {"wrong password", "admin", "wrong", -1, "", "False"},
        {"password in other letter case", "admin", "admin-pass1", -1, "", "False"},
        {"name in other letter case", "Admin", password, -1, "", "False"},
        {"name with a blank", "admin ", password, -1, "", "False"},
        {"unknown user", "nobody", password, -1, "", "False"},
        {"name wider than the column", "a-name-of-thirty-characters-xx", password, -1, "", "False"},
        {"characters no password holds", "admin", "\xe3\x83\x91\xe3\x82\xb9", -1, "", "False"},
        {"never kept alive", "admin", password, -1, "", kAllRights},
        {"alive 30 s ago elsewhere", "admin", password, 30, "10.0.0.9", "LoggedIn"},
        {"alive 30 s ago from here", "admin", password, 30, "10.0.0.1", kAllRights},
        {"alive 30 s ago, no address", "admin", password, 30, "  ", kAllRights},
        {"alive 61 s ago elsewhere", "admin", password, 61, "10.0.0.9", kAllRights},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM LOGINFAILS");  // each case without the failures before it: the brake has tests of its own
        if (c.keptAliveSecondsAgo < 0)
            Exec("UPDATE USERS SET LOGGEDIN = NULL, LOGGEDIP = NULL");
        else
            Exec("UPDATE USERS SET LOGGEDIN = ?, LOGGEDIP = ?",
                 {core::TSqlParam::DateTime(kNow - c.keptAliveSecondsAgo * kSecond), c.keptAliveFrom});
        EXPECT_EQ(Login(c.user, c.password, "10.0.0.1"), c.expected);
    }
    // A site that is not there is said so, as every other member says it, not taken for a wrong password.
    for (const char* site : {"NoSuchSite", "../Acme"}) {
        try {
            Login("admin", password, "10.0.0.1", "session-id-of-S1", site);
            ADD_FAILURE() << site << ": no error";
        } catch (const platform::EComError& e) {
            EXPECT_NE(e.Description().find("the site does not exist"), std::string::npos) << e.Description();
        }
    }
    // A session id wider than its column is refused, not cut; an empty one opens no session.
    EXPECT_THROW(Login("admin", password, "10.0.0.1", std::string(65, 's')), platform::EComError);
    EXPECT_THROW(Login("admin", password, "10.0.0.1", ""), platform::EComError);
    EXPECT_EQ(Login("admin", password, "10.0.0.1", std::string(64, 's')), kAllRights);
}

// A site its administrator suspended refuses logins and calls, saying so, until it is resumed.
TEST_F(LoginTest, SuspendedSiteRefusesLoginsAndCalls)
{
    const std::string master = m_root.MasterDatabase();
    pageenginetest::ExecOn(master, "UPDATE OR INSERT INTO SSITE (SITENAME, NUMALLOWED, SUSPEND) VALUES ('Acme', 5, 1) "
                                   "MATCHING (SITENAME)");
    for (const auto& call : {std::vector<std::string>{"IsValidPassword", "acme"}, {"GetUserIDFromUsername", "Acme"}}) {
        try {
            if (call[0] == "IsValidPassword")
                Login("admin", testutil::kTestAdminPassword, "10.0.0.1", "session-id-of-S1", call[1]);
            else
                RunMember("GetUserIDFromUsername", {call[1], "admin", "", "", "", "English"});
            ADD_FAILURE() << call[0] << ": no error";
        } catch (const platform::EComError& e) {
            EXPECT_EQ(e.ErrorCode(), platform::MakeHResult(0x80070005u)) << call[0];
            EXPECT_NE(e.Description().find("is suspended"), std::string::npos) << e.Description();
        }
    }
    pageenginetest::ExecOn(master, "UPDATE SSITE SET SUSPEND = 0 WHERE SITENAME = 'Acme'");
    EXPECT_EQ(Login("admin", testutil::kTestAdminPassword), kAllRights);
}

TEST_F(LoginTest, RightsLettersAndContacts)
{
    Exec("UPDATE USERS SET PASSWORD = ?, RADDRBOOK = 0, IADDRBOOK = 1, MADDRBOOK = NULL, DADDRBOOK = 2,"
         " RPRODUCTS = 1, IPRODUCTS = 0, MPRODUCTS = 0, DPRODUCTS = 0 WHERE USERID = 'DEMOANN'",
         {core::DoEncrypt("pw")});
    const std::string rights = Login("ann", "pw");
    // 1 grants, anything else (0, 2, empty) refuses: the rule of the menus and of the server's checks.
    EXPECT_EQ(rights.substr(0, 22), "GlanceooooAddrbookoxoo");
    EXPECT_EQ(rights.substr(rights.size() - 12), "Productsxooo");

    // A contact logs in by its key with any password, keeps nothing alive and has a user id of its own.
    const std::string contact = Value("SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK");
    ASSERT_FALSE(contact.empty());
    EXPECT_EQ(Login(contact, "anything"), pageengine::kContactRights);
    EXPECT_EQ(RunMember("StayLoggedIn", {"Acme", "session-id-of-S1", contact, "10.0.0.1"}), "");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM USERS WHERE LOGGEDIN IS NOT NULL"), "0");

    auto userId = [](const std::string& name) {
        return RunMember("GetUserIDFromUsername", {"Acme", name, "", "", "", "English"});
    };
    EXPECT_EQ(userId("admin"), m_admin);
    EXPECT_EQ(userId(contact), contact);
    EXPECT_EQ(userId("ADMIN"), "");
    EXPECT_EQ(userId(""), "");
}

TEST_F(LoginTest, SessionCheckFollowsLoginAndLogout)
{
    auto session = [](const std::string& user, const std::string& id) {
        return RunMember("IsValidSession", {"Acme", user, id, "English"});
    };
    EXPECT_EQ(session(m_admin, "session-id-of-S1"), "False");
    EXPECT_EQ(session(m_admin, ""), "False");

    EXPECT_EQ(Login("admin", testutil::kTestAdminPassword, "10.0.0.1", "session-id-of-S1"), kAllRights);
    EXPECT_EQ(session(m_admin, "session-id-of-S1"), "True");
    EXPECT_EQ(session(m_admin, "session-id-of-S2"), "False");
    EXPECT_EQ(session(m_admin, "session-id-of-S1 "), "False");
    EXPECT_EQ(session("DEMOANN", "session-id-of-S1"), "False");
    EXPECT_EQ(session(m_admin, ""), "False");
    EXPECT_EQ(RunMember("IsValidSession", {"NoSuchSite", m_admin, "session-id-of-S1", ""}), "False");
    // A refused login leaves the session as it was.
    EXPECT_EQ(Login("admin", "wrong", "10.0.0.1", "session-id-of-S9"), "False");
    EXPECT_EQ(session(m_admin, "session-id-of-S1"), "True");

    Exec("UPDATE USERS SET LOGGEDIP = '10.0.0.1'");
    // A logout that names another user's session ends nothing, and says so.
    EXPECT_EQ(RunMember("UserLogout", {"Acme", "DEMOANN", "session-id-of-S1", "English"}), kNotOwnSession);
    EXPECT_EQ(session(m_admin, "session-id-of-S1"), "True");
    EXPECT_EQ(RunMember("UserLogout", {"Acme", m_admin, "session-id-of-S1", "English"}), "Done");
    EXPECT_EQ(session(m_admin, "session-id-of-S1"), "False");
    EXPECT_EQ(Value("SELECT LOGGEDOUT FROM USERS WHERE USERID = ?", m_admin), "2030-03-04 13:05:00");
    EXPECT_EQ(Value("SELECT LOGGEDIP FROM USERS WHERE USERID = ?", m_admin), "");
    EXPECT_EQ(Value("SELECT LOGGEDIP FROM USERS WHERE USERID = 'DEMOANN'"), "10.0.0.1");
    // The user id of a logout is found without regard to letter case.
    Exec("UPDATE USERS SET PASSWORD = ? WHERE USERID = 'DEMOANN'", {core::DoEncrypt("pw")});
    EXPECT_NE(Login("ann", "pw", "10.0.0.1", "session-id-of-S3"), "False");
    EXPECT_EQ(RunMember("UserLogout", {"Acme", "demoann", "session-id-of-S3", "English"}), "Done");
    EXPECT_EQ(Value("SELECT LOGGEDIP FROM USERS WHERE USERID = 'DEMOANN'"), "");
    EXPECT_EQ(Value("SELECT LOGGEDIP FROM USERS WHERE USERID = 'DEMOBOB'"), "10.0.0.1");

    EXPECT_EQ(RunMember("UserLogout", {"Acme", "nobody", "session-id-of-S1", "English"}), "Done");
}

// A logout ends the session it names only for the user it names: naming another's session (or no user at all)
// ends nothing and answers so, instead of "Done" as if the logout had happened.
TEST_F(LoginTest, LogoutOfAnotherUsersSessionSaysSoAndEndsNothing)
{
    const std::string admins = "logout-admin-session-1";
    const std::string anns = "logout-ann-session-01";
    Exec("UPDATE USERS SET PASSWORD = ? WHERE USERID = 'DEMOANN'", {core::DoEncrypt("Ann-pass1")});
    ASSERT_EQ(Login("admin", testutil::kTestAdminPassword, "10.0.0.1", admins), kAllRights);
    ASSERT_NE(Login("ann", "Ann-pass1", "10.0.0.2", anns), "False");
    auto live = [](const std::string& user, const std::string& id) {
        return RunMember("IsValidSession", {"Acme", user, id, "English"});
    };
    for (const std::string& user :
         {std::string("DEMOANN"), std::string("demobob"), std::string(), std::string("NOSUCHUSER")}) {
        EXPECT_EQ(RunMember("UserLogout", {"Acme", user, admins, "English"}), kNotOwnSession) << user;
        EXPECT_EQ(live(m_admin, admins), "True") << user;
    }
    EXPECT_EQ(RunMember("UserLogout", {"Acme", m_admin, anns, "English"}), kNotOwnSession);
    EXPECT_EQ(live("DEMOANN", anns), "True");

    // The caller's own logout ends its session; a second one, or one of a session nobody holds, is done already.
    EXPECT_EQ(RunMember("UserLogout", {"Acme", "demoann", anns, "English"}), "Done");
    EXPECT_EQ(live("DEMOANN", anns), "False");
    EXPECT_EQ(RunMember("UserLogout", {"Acme", "DEMOANN", anns, "English"}), "Done");
    EXPECT_EQ(RunMember("UserLogout", {"Acme", "DEMOANN", "logout-no-such-session", "English"}), "Done");
    EXPECT_EQ(live(m_admin, admins), "True");
}

// A contact's login records its session as a user's does: the check finds it, and a logout ends it alone.
TEST_F(LoginTest, ContactSessionFollowsLoginAndLogout)
{
    auto session = [](const std::string& user, const std::string& id) {
        return RunMember("IsValidSession", {"Acme", user, id, "English"});
    };
    const std::string contact = Value("SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK ORDER BY UNIQUE_ID");
    const std::string other = Value("SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK ORDER BY UNIQUE_ID DESC");
    ASSERT_NE(contact, other);
    EXPECT_EQ(session(contact, "session-id-of-C1"), "False");
    EXPECT_EQ(Login(contact, "anything", "10.0.0.1", "session-id-of-C1"), pageengine::kContactRights);
    EXPECT_EQ(session(contact, "session-id-of-C1"), "True");
    EXPECT_EQ(session(contact, "session-id-of-C2"), "False");
    EXPECT_EQ(session(other, "session-id-of-C1"), "False");
    EXPECT_EQ(Login(contact, "anything", "10.0.0.1", "session-id-of-C2"),
              pageengine::kContactRights);  // a second one beside it
    EXPECT_EQ(session(contact, "session-id-of-C1"), "True");
    EXPECT_EQ(session(contact, "session-id-of-C2"), "True");
    EXPECT_EQ(RunMember("UserLogout", {"Acme", contact, "session-id-of-C2", "English"}), "Done");
    EXPECT_EQ(session(contact, "session-id-of-C2"), "False");
    EXPECT_EQ(session(contact, "session-id-of-C1"), "True");
    EXPECT_THROW(Login(contact, "anything", "10.0.0.1", std::string(65, 's')), platform::EComError);
}

// A session id is long enough that nobody finds one by trying (16 characters at least) and fits its column (64 at
// most); a login never takes over the live session of another user or contact.
TEST_F(LoginTest, SessionIdsAreLongAndNeverTakenOver)
{
    const std::string password = testutil::kTestAdminPassword;
    Exec("UPDATE USERS SET PASSWORD = ? WHERE USERID = 'DEMOANN'", {core::DoEncrypt("pw")});
    const auto refusal = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const platform::EComError& e) {
            return platform::HResultHex(e.ErrorCode()) + " " + e.Description();
        }
        return "no refusal";
    };
    const std::string invalid = platform::HResultHex(platform::E_INVALIDARG) + " SessionID: ";
    for (const std::string& id :
         {std::string("1"), std::string("a"), std::string("%"), std::string(15, 's'), std::string(65, 's')}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(refusal([&] { Login("admin", password, "10.0.0.1", id); }).rfind(invalid, 0), 0u);
        EXPECT_EQ(refusal([&] {
                      RunMember("IsValidSession", {"Acme", m_admin, id, "English"});
                  }).rfind(invalid, 0),
                  0u);
        EXPECT_EQ(refusal([&] { RunMember("UserLogout", {"Acme", m_admin, id, "English"}); }).rfind(invalid, 0), 0u);
        EXPECT_EQ(refusal([&] { RunMember("StayLoggedIn", {"Acme", id, m_admin, "10.0.0.1"}); }).rfind(invalid, 0), 0u);
    }
    EXPECT_EQ(Login("admin", password, "10.0.0.1", std::string(16, 's')), kAllRights);

    const std::string id = "a-session-of-the-admin";
    const std::string contact = Value("SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK");
    const auto live = [&](const std::string& user) {
        return RunMember("IsValidSession", {"Acme", user, id, "English"}) == "True";
    };
    EXPECT_EQ(Login("admin", password, "10.0.0.1", id), kAllRights);
    EXPECT_EQ(refusal([&] { Login("ann", "pw", "10.0.0.2", id); }), invalid + "the session id is in use");
    EXPECT_EQ(refusal([&] { Login(contact, "any", "10.0.0.2", id); }), invalid + "the session id is in use");
    EXPECT_TRUE(live(m_admin));
    EXPECT_FALSE(live("DEMOANN"));
    EXPECT_FALSE(live(contact));
    // Its own user may log in with it again; once it has ended, it is free.
    EXPECT_EQ(Login("admin", password, "10.0.0.1", id), kAllRights);
    EXPECT_TRUE(live(m_admin));
    platform::SetNowForTests([] { return kNow + 481.0 / 1440.0; });  // unused for longer than SessionIdleMinutes
    EXPECT_EQ(Login("ann", "pw", "10.0.0.2", id).rfind("Glance", 0), 0u);
    EXPECT_TRUE(live("DEMOANN"));
    EXPECT_FALSE(live(m_admin));
}

// Failed logins are counted per login name and per address: past a few, the name (or address) is refused without
// a test of the password until LoginBrakeMinutes have passed since its last failure; a success starts the name's
// count over. Each refusal is in the site's audit log, without the password.
TEST_F(LoginTest, GuessingIsBrakedPerNameAndPerAddress)
{
    Exec("UPDATE USERS SET PASSWORD = ? WHERE USERID IN ('DEMOANN', 'DEMOBOB')", {core::DoEncrypt("Right-Pass1")});
    const auto at = [](double minutes) { platform::SetNowForTests([minutes] { return kNow + minutes / 1440.0; }); };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Login("ann", "Guess-Word1", "10.0.0.1"), "False");
    EXPECT_EQ(Login("ann", "Right-Pass1", "10.0.0.1").rfind("Glance", 0), 0u);
    // Five failures of the name, from several addresses and in any letter case, a minute apart.
    for (int i = 0; i < 5; ++i) {
        at(i);
        EXPECT_EQ(Login(i % 2 ? "ANN" : "ann", "Guess-Word1", "10.0.0." + std::to_string(i + 1)), "False");
    }
    at(4 + 14.9);
    EXPECT_EQ(Login("ann", "Right-Pass1", "10.0.0.7"), "False");  // braked: not extended by the refusal
    EXPECT_EQ(Login("bob", "Right-Pass1", "10.0.0.7").rfind("Glance", 0), 0u);
    at(4 + 15);
    EXPECT_EQ(Login("ann", "Right-Pass1", "10.0.0.7").rfind("Glance", 0), 0u);

    // The address: failures for any names (unknown ones too) count together, a success does not clear them.
    platform::RegWriteString(platform::kControlKey, "LoginAddressFailureLimit", "3");
    at(30);
    EXPECT_EQ(Login("nobody", "Guess-Word1", "10.0.0.9"), "False");
    EXPECT_EQ(Login("bob", "Guess-Word1", "10.0.0.9"), "False");
    EXPECT_EQ(Login("ann", "Right-Pass1", "10.0.0.9").rfind("Glance", 0), 0u);
    EXPECT_EQ(Login("somebody", "Guess-Word1", "10.0.0.9"), "False");
    EXPECT_EQ(Login("ann", "Right-Pass1", "10.0.0.9"), "False");
    EXPECT_EQ(Login("ann", "Right-Pass1", "10.0.0.8").rfind("Glance", 0), 0u);
    {
        // The address the host saw wins over the one the caller gives.
        const platform::TCallerSessionScope peer("", "10.0.0.9");
        EXPECT_EQ(Login("bob", "Right-Pass1", "10.0.0.8"), "False");
    }

    std::string audit;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.SiteFolder() + "LogFiles"))
        if (entry.is_regular_file()) audit += testutil::ReadText(entry.path());
    EXPECT_NE(audit.find("Login refused for the name ann from 10.0.0.7: too many failed attempts"), std::string::npos)
        << audit;
    EXPECT_NE(audit.find("from 10.0.0.9: too many failed attempts"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("Right-Pass1"), std::string::npos);
    EXPECT_EQ(audit.find("Guess-Word1"), std::string::npos);
}

// A failure of a name whose first failure another login is counting at the same moment (its row inserted, not yet
// committed) waits for that login and counts on its row: neither failure is lost.
TEST_F(LoginTest, AFailureCountedAtTheSameMomentByAnotherLoginIsNotLost)
{
    testutil::TRowHolder holder(m_root.SiteDatabase());
    holder.Exec("INSERT INTO LOGINFAILS (KIND, SUBJECT, FAILURES, LASTFAILED) VALUES ('N', 'ANN', 1, ?)",
                {"2030-03-04 13:04:59"});
    std::thread other([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Commit();
    });
    const std::string answer = Login("ann", "Guess-Word1", "10.0.0.1");
    other.join();
    EXPECT_EQ(answer, "False");
    EXPECT_EQ(Value("SELECT FAILURES FROM LOGINFAILS WHERE KIND = 'N' AND SUBJECT = 'ANN'"), "2");
}

// Wrong recovery answers count as failed logins of the name (unknown names too, so that the brake tells no names
// apart), and a braked name gets neither a new password nor a login.
TEST_F(LoginTest, RecoveryAnswersAreBrakedAsLogins)
{
    Exec("UPDATE USERS SET QUESTION = 'Pet?', ANSWER = 'Rex', PASSWORD = ? WHERE USERID = 'DEMOANN'",
         {core::DoEncrypt("Right-Pass1")});
    const auto recover = [](const std::string& user, const std::string& answer) {
        return RunMember("GetUserPassword", {user, "Acme", answer});
    };
    const std::string tooMany = "Error: Too many failed attempts - try again later";
    for (const char* user : {"ann", "nobody", "bob"}) {
        SCOPED_TRACE(user);
        for (int i = 0; i < 5; ++i) EXPECT_NE(recover(user, "Wrong"), tooMany);
        EXPECT_EQ(recover(user, user == std::string("ann") ? "Rex" : "Wrong"), tooMany);
    }
    EXPECT_EQ(Login("ann", "Right-Pass1"), "False");
    EXPECT_EQ(Value("SELECT PASSWORD FROM USERS WHERE USERID = 'DEMOANN'"), core::DoEncrypt("Right-Pass1"));

    platform::SetNowForTests([] { return kNow + 15.0 / 1440.0; });
    EXPECT_EQ(recover("ann", "Rex").rfind("Password = ", 0), 0u);
    // The success started the count over.
    for (int i = 0; i < 4; ++i) EXPECT_NE(recover("ann", "Wrong"), tooMany);
    EXPECT_EQ(recover("ann", "Rex").rfind("Password = ", 0), 0u);
}

TEST_F(LoginTest, KeepAliveFiresTheRemindersDueWithinTheMinute)
{
    auto event = [&](const char* id, const char* caption) {
        Exec("INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH, REMACCOUNT) VALUES (?, ?, ?, ?, ?)",
             {id, caption, core::TSqlParam::DateTime(EncodeDateTime(2030, 3, 4, 13, 30, 0, 0)),
              core::TSqlParam::DateTime(EncodeDateTime(2030, 3, 4, 14, 0, 0, 0)), "me@example.com"});
    };
    auto reminder = [&](const char* id, const char* type, double secondsFromNow, const std::string& user) {
        Exec("INSERT INTO REMINDERS (LOCALID, TRANSTYPE, REMTYPE, USERID, REMDATE) VALUES (?, 'event', ?, ?, ?)",
             {id, type, user, core::TSqlParam::DateTime(kNow + secondsFromNow * kSecond)});
    };
    event("E1", "Call 'Bob' </script>");
    event("E2", "   ");
    event("E3", "Later");
    event("E4", "Missed");
    event("E5", "By mail");
    reminder("E1", "popup", 30, m_admin);
    reminder("E5", "email", 20, m_admin);
    reminder("E2", "popup", 0, m_admin);
    reminder("E3", "popup", 60, m_admin);
    reminder("E4", "popup", -60, m_admin);
    reminder("E6", "popup", 10, m_admin);  // its event is gone
    reminder("E1", "email", 10, "DEMOANN");

    const std::string popups = RunMember("StayLoggedIn", {"Acme", "session-id-of-S1", m_admin, "10.9.9.9"});
    EXPECT_EQ(popups,
              "Reminder: (Call \\'Bob\\' \\u003C/script\\u003E) From:4 Mar 2030 01:30 PM - 4 Mar 2030 02:00 PM \\n"
              "Reminder: (No caption) From:4 Mar 2030 01:30 PM - 4 Mar 2030 02:00 PM \\n");
    EXPECT_EQ(Value("SELECT LOGGEDIN || ' ' || LOGGEDIP FROM USERS WHERE USERID = ?", m_admin),
              "2030-03-04 13:05:00.0000 10.9.9.9");

    std::set<std::string> left;
    db::TDatabase database;
    database.SetFileName(m_root.SiteDatabase());
    db::TTransaction transaction(database);
    transaction.StartTransaction();
    db::TQuery query(database, transaction);
    core::QueryOpen(query, "SELECT LOCALID, REMTYPE FROM REMINDERS");
    for (; !query.Eof(); query.Next()) left.insert(query.Field(0).AsString() + " " + query.Field(1).AsString());
    transaction.Commit();
    // Fired: E1 (every row of the event, the other user's too), E2, E6. Waiting: E3 (exactly a minute away), E4
    // (missed), and E5, whose address is no account of the user: its mail did not go out.
    EXPECT_EQ(left, (std::set<std::string>{"E3 popup", "E4 popup", "E5 email"}));

    // The months are named in the data module's locale.
    core::TgtRegionalSettings german;
    german.SetMyLocaleID(1031);
    EXPECT_EQ(pageengine::ReminderPopupLine(german, "Jahrestag", EncodeDateTime(2030, 3, 4, 13, 30, 0, 0),
                                            EncodeDateTime(2030, 3, 4, 14, 0, 0, 0)),
              "Reminder: (Jahrestag) From:4 " + german.ShortMonthNames()[2] + " 2030 01:30 PM - 4 " +
                  german.ShortMonthNames()[2] + " 2030 02:00 PM \\n");
    EXPECT_NE(german.ShortMonthNames()[2], "Mar");

    EXPECT_EQ(RunMember("StayLoggedIn", {"NoSuchSite", "session-id-of-S1", m_admin, "10.9.9.9"}), "");
    // An address wider than its column fails the keep-alive quietly.
    EXPECT_EQ(RunMember("StayLoggedIn", {"Acme", "session-id-of-S1", m_admin, std::string(60, '1')}), "");
}

TEST(ReminderSteps, FireWithinTheMinuteRetryAFailedMailForADay)
{
    using pageengine::TReminderStep;
    struct TCase {
        bool mailFailed;
        double dueSecondsFromNow;
        TReminderStep step;
    };
    const TCase cases[] = {
        {false, 0, TReminderStep::Fire},          {false, 59, TReminderStep::Fire},
        {false, 60, TReminderStep::Wait},         {false, -1, TReminderStep::Wait},
        {false, -86400 * 2, TReminderStep::Wait}, {true, 30, TReminderStep::Fire},
        {true, -60, TReminderStep::Retry},        {true, -86399, TReminderStep::Retry},
        {true, -86400, TReminderStep::GiveUp},    {true, 120, TReminderStep::Wait},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(pageengine::ReminderStep(c.mailFailed, kNow + c.dueSecondsFromNow * kSecond, kNow), c.step)
            << c.mailFailed << " " << c.dueSecondsFromNow;
}

// A reminder whose mail failed is kept and marked, tried again at the next keep-alives, and removed with an audit
// line a day after its time.
TEST_F(LoginTest, FailedReminderMailIsTriedAgainAndGivenUpAfterADay)
{
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH, REMACCOUNT) VALUES ('EM1', 'Mailed', ?, ?, "
         "'nobody@example.com')",
         {core::TSqlParam::DateTime(kNow), core::TSqlParam::DateTime(kNow + 3600 * kSecond)});
    Exec("INSERT INTO REMINDERS (LOCALID, TRANSTYPE, REMTYPE, USERID, REMDATE) VALUES ('EM1', 'event', 'email', ?, ?)",
         {m_admin, core::TSqlParam::DateTime(kNow + 20 * kSecond)});
    auto keepAlive = [&](double secondsLater) {
        platform::SetNowForTests([secondsLater] { return kNow + secondsLater * kSecond; });
        RunMember("StayLoggedIn", {"Acme", "session-id-of-S1", m_admin, "10.9.9.9"});
    };
    const std::string marked = "SELECT COUNT(*) FROM REMINDERS WHERE LOCALID = 'EM1' AND MAILFAILED IS NOT NULL";
    keepAlive(0);
    EXPECT_EQ(Value(marked), "1");
    keepAlive(300);  // past its minute: tried again, still kept
    EXPECT_EQ(Value(marked), "1");
    keepAlive(86400 + 19);
    EXPECT_EQ(Value(marked), "1");
    keepAlive(86400 + 20);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM REMINDERS WHERE LOCALID = 'EM1'"), "0");
    std::string audit;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.SiteFolder() + "LogFiles"))
        if (entry.is_regular_file()) audit += testutil::ReadText(entry.path());
    EXPECT_NE(audit.find("Reminder mail of event EM1"), std::string::npos) << audit;

    // A new time for the event's reminder starts over, unmarked.
    Exec("INSERT INTO REMINDERS (LOCALID, TRANSTYPE, REMTYPE, USERID, REMDATE, MAILFAILED) VALUES ('EM2', 'event', "
         "'email', ?, ?, ?)",
         {m_admin, core::TSqlParam::DateTime(kNow - 600 * kSecond), core::TSqlParam::DateTime(kNow)});
    core::TDM dm;
    dm.Connect(m_root.SiteDatabase(), core::MasterDatabaseFile(m_root.Root()));
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH) VALUES ('EM2', 'x', ?, ?)",
         {core::TSqlParam::DateTime(kNow + 86400 * kSecond), core::TSqlParam::DateTime(kNow + 90000 * kSecond)});
    dm.QueryOpen(dm.TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = 'EM2'");
    core::ModifyReminder(dm, dm.TableEvents, "EVENTID", m_admin, 15, true, "email", "event");
    dm.IBTransaction1.Commit();
    EXPECT_EQ(Value("SELECT COUNT(*) FROM REMINDERS WHERE LOCALID = 'EM2' AND MAILFAILED IS NULL"), "1");
}

TEST_F(LoginTest, FixedAdministratorWordsAreSettings)
{
    auto admin = [](const std::string& site, const std::string& user, const std::string& password) {
        return RunMember("IsValidProfAdmin", {site, user, password, "", ""});
    };
    EXPECT_EQ(admin("WUBZ", "Qyx", "qYX"), "True");
    EXPECT_EQ(admin("wubz", "qyx", "qyxx"), "False");
    EXPECT_EQ(admin("Acme", "qyx", "qyx"), "False");
    platform::RegWriteString(platform::kControlKey, "ProfAdminPassword", "Better-Word");
    EXPECT_EQ(admin("wubz", "qyx", "qyx"), "False");
    EXPECT_EQ(admin("wubz", "qyx", "better-word"), "True");
}

TEST_F(LoginTest, PasswordRecovery)
{
    Exec("UPDATE USERS SET QUESTION = 'Pet?', ANSWER = 'Rex' WHERE USERID = 'DEMOANN'");
    Exec("UPDATE USERS SET QUESTION = 'Town?', ANSWER = '' WHERE USERID = ?", {m_admin});
    auto recover = [](const std::string& user, const std::string& answer, const std::string& site = "Acme") {
        return RunMember("GetUserPassword", {user, site, answer});
    };
    const std::string adminPassword = Value("SELECT PASSWORD FROM USERS WHERE USERID = ?", m_admin);

    EXPECT_EQ(RunMember("GetPassData", {"Acme", "ann", ""}), "|Pet?|");
    EXPECT_EQ(RunMember("GetPassData", {"Acme", "nobody", ""}), "||");

    EXPECT_EQ(recover("nobody", "Rex"), "Error: User not found - Caps lock might be on?");
    // A user without a question answers as an unknown one: the answer tells no names apart.
    EXPECT_EQ(recover("bob", "anything"), "Error: User not found - Caps lock might be on?");
    EXPECT_EQ(recover("ann", "Rexx"), "Error: Answer is not correct (or) ");
    // A stored answer that is empty lets nobody in, also with an empty answer.
    EXPECT_EQ(recover("admin", ""), "Error: Answer is not correct (or) ");
    EXPECT_EQ(Value("SELECT PASSWORD FROM USERS WHERE USERID = ?", m_admin), adminPassword);
    const std::string log = testutil::ReadText(core::AuditLogFileName(m_root.SiteFolder(), kNow));
    EXPECT_NE(log.find("Password recovery refused for the user ann: wrong answer"), std::string::npos);
    EXPECT_NE(log.find("Password recovery refused for the user admin: wrong answer"), std::string::npos);
    EXPECT_EQ(log.find("Rexx"), std::string::npos);

    const std::string answer = recover("ann", "rEX");
    ASSERT_EQ(answer.rfind("Password = ", 0), 0u) << answer;
    const std::string password = answer.substr(11);
    EXPECT_EQ(password.size(), 10u);
    for (char c : password) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << password;
    EXPECT_EQ(Login("ann", password).rfind("GlanceooooAddrbook", 0), 0u);
    EXPECT_EQ(Login("ann", "wrong"), "False");
}

TEST(RandomPasswordTest, LettersFromTheCryptographicSource)
{
    std::set<std::string> seen;
    std::set<char> letters;
    for (int i = 0; i < 50; ++i) {
        const std::string password = pageengine::RandomPassword(10);
        ASSERT_EQ(password.size(), 10u);
        for (char c : password) {
            ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(c)));
            letters.insert(c);
        }
        seen.insert(password);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_GT(letters.size(), 40u);  // 500 draws reach nearly all 52 letters
    EXPECT_EQ(pageengine::RandomPassword(0), "");
}

TEST(ReportingChainTest, DepthFirstWholeIdsAndCycles)
{
    using V = std::vector<std::string>;
    // C reports to B, B to A, AB (which contains A) to nobody, D to A; E and F report to each other.
    const V ids = {"A", "C", "B", "AB", "D", "E", "F"};
    const V superiors = {"", "B", "A", "", "A", "F", "E"};
    auto reports = [&](const std::string& id) {
        V result{id};
        core::AddUsersThatReportsTo(id, ids, superiors, result);
        return result;
    };
    EXPECT_EQ(reports("A"), (V{"A", "B", "C", "D"}));
    EXPECT_EQ(reports("C"), (V{"C"}));
    EXPECT_EQ(reports("E"), (V{"E", "F"}));
    EXPECT_EQ(reports(""), (V{"", "A", "B", "C", "D", "AB"}));
}

TEST_F(LoginTest, UserLists)
{
    auto myUsers = [](const std::string& loggedIn, const std::string& users) {
        return RunMember("GetMyUsers", {"Acme", "", "English", "", loggedIn, users});
    };
    auto row = [](const std::string& name, const std::string& id, bool checked) {
        return "<tr><td>" + name + "</td><td width=16><input type=\"checkbox\" name=\"users\" value=\"" + id + "\"" +
               (checked ? " checked" : "") + "></td></tr>\r\n";
    };
    const std::string head = "<div align=center>\r\n<p><b>Logged in user:&nbsp;</b>";
    const std::string mid = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<br>\r\n<b>Selected users:</b></p>\r\n"
                            "<table cellpadding=0 cellspacing=5 align=center>\r\n";
    const std::string tail =
        "</table><input type=\"button\" name=\"CheckAll\" value=\"Check all\" onClick=\"checkAll("
        "document.myform.users)\"><input type=\"button\" name=\"UnCheckAll\" value=\"Uncheck all\" onClick=\""
        "uncheckAll(document.myform.users)\"></div>";

    // admin: the chain admin, ann, bob; the team (admin, ann) adds nobody new.
    EXPECT_EQ(myUsers(m_admin, "DEMOBOB"), head + "admin" + mid + row("admin", m_admin, true) +
                                               row("ann", "DEMOANN", false) + row("bob", "DEMOBOB", true) + tail);
    // ann: ann and bob, then the team member admin; "DEMOBO" is no id of the list.
    EXPECT_EQ(myUsers("DEMOANN", "DEMOBO, " + m_admin), head + "ann" + mid + row("ann", "DEMOANN", true) +
                                                            row("bob", "DEMOBOB", false) + row("admin", m_admin, true) +
                                                            tail);
    EXPECT_EQ(myUsers("DEMOBOB", ""), head + "bob" + mid + row("bob", "DEMOBOB", true) + tail);

    // A cycle (admin reports to bob) ends; a user whose id holds a member's id is no member of the team.
    Exec("UPDATE USERS SET REPORTSTO = 'DEMOBOB' WHERE USERID = ?", {m_admin});
    Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('DEMOAN', 'an <i>')");
    EXPECT_EQ(myUsers("DEMOANN", ""), head + "ann" + mid + row("ann", "DEMOANN", true) + row("bob", "DEMOBOB", false) +
                                          row("admin", m_admin, false) + tail);
    EXPECT_EQ(myUsers("DEMOAN", ""), head + "an &lt;i&gt;" + mid + row("an &lt;i&gt;", "DEMOAN", true) + tail);

    EXPECT_EQ(RunMember("GetUsersUsed", {"Acme", "", ""}), "4");
    EXPECT_EQ(RunMember("GetUserList", {"Acme", "", ""}),
              "<b>Logged in user:</b>xxxxx&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<br>\r\n<b>Selected users:</b>\r\n" + m_admin +
                  ",DEMOANN,DEMOBOB,DEMOAN");

    EXPECT_EQ(RunMember("GetFileMenu", {"Acme", "", "", "", ""}), "");
    Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('ANON1', 'anonymous')");
    EXPECT_EQ(RunMember("GetFileMenu", {"Acme", "", "", "", ""}), "ANON1");
}

TEST_F(LoginTest, VisibleViews)
{
    Exec("UPDATE USERS SET REMAIL = 1, RPRODUCTS = 0, RCALLS = NULL WHERE USERID = 'DEMOANN'");
    auto visible = [](const std::string& user, const std::string& views) {
        return RunMember("GetVisible", {"Acme", views, "", user});
    };
    const std::string shown = "style=\"visibility:none\"";
    const std::string hidden = "style=\"visibility:hidden\"";
    EXPECT_EQ(visible("DEMOANN", "View_Email|View_Products"), shown + "|" + hidden);
    EXPECT_EQ(visible("demoann", "View_Calls|View_Calendar|View_Events|view_email|Other|"),
              hidden + "|" + shown + "|" + shown + "|" + hidden + "|" + hidden + "|" + hidden);
    EXPECT_EQ(visible("nobody", "View_Email"), std::string(48, '|'));
    EXPECT_EQ(visible("", "View_Email"), std::string(48, '|'));
}

}  // namespace
