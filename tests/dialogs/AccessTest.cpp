// Who may call what, through the call frame on a private copy of the test data root (site "Acme": the
// administrator "admin", Ann (a user with contacts, mail, calendar and tasks) and Bob (contacts: view only), the
// team "Sales" of admin and Ann): sessions recorded at login and checked on every call, the rights of the session's
// user on saves, deletes and imports, the rows a save writes, and unique login names. The process does not trust its
// own callers here: every call acts for the session it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/Cipher.h"
#include "core/DataQuery.h"
#include "core/Reminders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Sessions.h"
#include "platform/Automation.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/dialogs/Refusal.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"

namespace {

using dialogtest::Refusal;
using dialogtest::Vars;
using pageengine::RunMember;

class AccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pageengine::TrustInProcessCallers(false);
        m_admin = Text("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        m_contact = Text("SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'");
        ASSERT_FALSE(m_admin.empty());
        ASSERT_FALSE(m_contact.empty());
        for (const char* user : {"DEMOANN", "DEMOBOB"})
            Exec("UPDATE USERS SET PASSWORD = ? WHERE USERID = ?", {core::DoEncrypt("Pass-word9"), user});
    }
    void TearDown() override
    {
        pageengine::TrustInProcessCallers(true);
        platform::ResetNow();
    }

    std::string Text(const std::string& sql, const std::string& param = {})
    {
        return platform::Trim(pageenginetest::SelectText(m_root.SiteDatabase(), sql, param));
    }
    int Int(const std::string& sql, const std::string& param = {})
    {
        return pageenginetest::SelectInt(m_root.SiteDatabase(), sql, param);
    }
    void Exec(const std::string& sql, const core::TSqlParams& params = {})
    {
        pageenginetest::ExecOn(m_root.SiteDatabase(), sql, params);
    }

    // Logs in and answers the session id.
    std::string Login(const std::string& user, const std::string& session)
    {
        const std::string password = user == "admin" ? testutil::kTestAdminPassword : "Pass-word9";
        const std::string rights =
            RunMember("IsValidPassword", {"Acme", user, password, "10.0.0.1", session, "English"});
        EXPECT_TRUE(rights.rfind("Glance", 0) == 0) << user << ": " << rights;
        return session;
    }
    // DialogSet: DataFromPath, HTMLFile, MyVars, Unique_ID, LocalID, TheType, Operation, SessionID, UserID, Language.
    std::string Set(const std::string& session, const std::string& userId, const std::string& file,
                    const std::string& vars, const std::string& uniqueId, const std::string& localId,
                    const std::string& type, const std::string& operation)
    {
        return RunMember("DialogSet",
                         {"Acme", file, vars, uniqueId, localId, type, operation, session, userId, "English"});
    }
    std::string SaveValues(const std::string& session, const std::string& values, const std::string& action)
    {
        return RunMember("SaveDialogValues", {"Acme", values, action, session, "English"});
    }
    std::string Grid(const std::string& session, const std::string& word)
    {
        return RunMember("LoadJSONPage",
                         {"Acme", "", "", "", "0", "20", "", session, "", "", word, "", "", "", "", "", "English"});
    }

    pageenginetest::TSiteRoot m_root;
    std::string m_admin;
    std::string m_contact;
};

TEST_F(AccessTest, CallsWithoutALiveSessionAreRefusedBeforeTheyRun)
{
    const std::string session = Login("ann", "session-of-ann-1");
    ASSERT_FALSE(Grid(session, "customer").empty());

    const std::string surname = Text("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = ?", m_contact);
    // No session, or none of that id (401); an id no session can have, too short to be hard to guess or too long
    // for its column (400 naming SessionID).
    struct TCase {
        const char* name;
        std::string session;
        platform::HRESULT refusal;
    };
    const TCase cases[] = {{"no session", "", platform::E_ACCESSDENIED},
                           {"unknown session", "a-guessed-session-id", platform::E_ACCESSDENIED},
                           {"one character", "1", platform::E_INVALIDARG},
                           {"a sign", "%", platform::E_INVALIDARG},
                           {"fifteen characters", std::string(15, 's'), platform::E_INVALIDARG},
                           {"a session id too long", std::string(65, 's'), platform::E_INVALIDARG}};
    for (const TCase& c : cases) {
        EXPECT_EQ(Refusal([&] { Grid(c.session, "customer"); }), c.refusal) << c.name;
        EXPECT_EQ(Refusal([&] {
                      Set(c.session, m_admin, "EditContact.htm", Vars({"customer_surname=Changed"}), m_contact,
                          m_contact, "EditContact", "Edit");
                  }),
                  c.refusal)
            << c.name;
        EXPECT_EQ(Refusal([&] { RunMember("GetUserList", {"Acme", c.session, "English"}); }), c.refusal) << c.name;
        // Also where a member answers its other failures in text (the keep-alive), and for a member that takes
        // the session from the host.
        EXPECT_EQ(Refusal([&] {
                      RunMember("StayLoggedIn", {"Acme", c.session, "DEMOANN", "10.0.0.1"});
                  }),
                  c.refusal)
            << c.name;
        const platform::TCallerSessionScope handedOn(c.session);
        EXPECT_EQ(Refusal([&] { RunMember("GetPDFName", {"Acme", "", "", "English"}); }), c.refusal) << c.name;
    }
    EXPECT_EQ(Text("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = ?", m_contact), surname);

    // Members a person calls before logging in need none.
    EXPECT_EQ(RunMember("GetTest", {"x"}).empty(), false);
    EXPECT_NO_THROW(RunMember("GetPassData", {"Acme", "ann", ""}));

    // A session of another site names nobody here.
    EXPECT_EQ(Refusal([&] { Grid(session, "customer"); }), platform::S_OK);
}

TEST_F(AccessTest, SessionsAreManyPerUserEndAtLogoutAndExpire)
{
    platform::SetNowForTests([] { return platform::EncodeDateTime(2030, 3, 4, 9, 0, 0, 0); });
    const std::string first = Login("ann", "session-of-tab-1");
    const std::string second = Login("ann", "session-of-tab-2");
    EXPECT_EQ(RunMember("IsValidSession", {"Acme", "DEMOANN", first, "English"}), "True");
    EXPECT_EQ(RunMember("IsValidSession", {"Acme", "DEMOANN", second, "English"}), "True");
    EXPECT_EQ(RunMember("IsValidSession", {"Acme", "DEMOBOB", first, "English"}), "False");

    // Bob cannot end Ann's session by naming himself, nor Ann's by naming her without it.
    Login("bob", "session-of-bob-1");
    EXPECT_EQ(RunMember("UserLogout", {"Acme", "DEMOBOB", first, "English"}),
              "Not logged out: the session belongs to another user");
    EXPECT_EQ(RunMember("IsValidSession", {"Acme", "DEMOANN", first, "English"}), "True");
    EXPECT_EQ(RunMember("UserLogout", {"Acme", "DEMOANN", first, "English"}), "Done");
    EXPECT_EQ(RunMember("IsValidSession", {"Acme", "DEMOANN", first, "English"}), "False");
    EXPECT_EQ(Refusal([&] { Grid(first, "customer"); }), platform::E_ACCESSDENIED);
    EXPECT_EQ(Refusal([&] { Grid(second, "customer"); }), platform::S_OK);

    // Unused for longer than the setting: ended.
    platform::SetNowForTests([] { return platform::EncodeDateTime(2030, 3, 4, 17, 1, 0, 0); });
    EXPECT_EQ(Refusal([&] { Grid(second, "customer"); }), platform::E_ACCESSDENIED);
}

// A session in constant use lives on, however short SessionIdleMinutes is: its last use is written often enough.
TEST_F(AccessTest, ASessionInConstantUseOutlivesAShortIdleTime)
{
    platform::RegWriteString(platform::kControlKey, "SessionIdleMinutes", "2");
    const platform::TDateTime start = platform::EncodeDateTime(2030, 3, 4, 9, 0, 0, 0);
    const auto at = [start](int seconds) {
        platform::SetNowForTests([start, seconds] { return start + seconds / 86400.0; });
    };
    at(0);
    const std::string session = Login("ann", "session-of-ann-1");
    for (int seconds = 50; seconds <= 600; seconds += 50) {
        at(seconds);
        EXPECT_EQ(Refusal([&] { Grid(session, "customer"); }), platform::S_OK) << seconds << " s";
    }
    at(600 + 150);  // then unused for longer than two minutes: ended
    EXPECT_EQ(Refusal([&] { Grid(session, "customer"); }), platform::E_ACCESSDENIED);
}

TEST_F(AccessTest, AUserIdOfTheCallMustBeTheSessionsOrOneItMayActFor)
{
    const std::string bob = Login("bob", "session-of-bob-1");
    const std::string ann = Login("ann", "session-of-ann-1");
    const std::string admin = Login("admin", "session-of-admin-1");
    auto calendars = [&](const std::string& session, const std::string& userId) {
        return Refusal([&] { RunMember("GetCalendars", {"Acme", "", "English", session, userId, userId}); });
    };
    EXPECT_EQ(calendars(bob, "DEMOBOB"), platform::S_OK);
    EXPECT_EQ(calendars(bob, "DEMOANN"), platform::E_PRIVILEGE_NOT_HELD);  // not in a team with Ann
    EXPECT_EQ(calendars(ann, m_admin), platform::S_OK);                    // the team Sales
    EXPECT_EQ(calendars(admin, "DEMOBOB"), platform::S_OK);
    EXPECT_EQ(Refusal([&] {
                  RunMember("StayLoggedIn", {"Acme", bob, "DEMOANN", "10.0.0.1"});
              }),
              platform::E_PRIVILEGE_NOT_HELD);
}

TEST_F(AccessTest, PasswordsTypesAndRightsAreWrittenByAdministratorsAlone)
{
    const std::string adminPassword = Text("SELECT PASSWORD FROM USERS WHERE USERID = ?", m_admin);
    const std::string setAdminPassword = "users_userid:" + m_admin + dialogtest::kSep + "users_password:x";
    EXPECT_EQ(Refusal([&] { SaveValues("", setAdminPassword, "Edit"); }), platform::E_ACCESSDENIED);

    const std::string bob = Login("bob", "session-of-bob-1");
    EXPECT_EQ(Refusal([&] { SaveValues(bob, setAdminPassword, "Edit"); }), platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Refusal([&] {
                  SaveValues(bob, "users_username:boss" + dialogtest::kSep + "users_usertype:Administrator", "New");
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Refusal([&] {
                  SaveValues(bob, "users_userid:DEMOBOB" + dialogtest::kSep + "users_usertype:Administrator", "Edit");
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Refusal([&] {
                  Set(bob, "DEMOBOB", "EditUser.htm", Vars({"users_usertype=Administrator"}), "", "DEMOBOB",
                      "ModifyUser", "Edit");
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Refusal([&] {
                  Set(bob, "DEMOBOB", "EditUser.htm", Vars({"users_username=boss", "users_password=x"}), "", "",
                      "EditUser", "New");
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Text("SELECT PASSWORD FROM USERS WHERE USERID = ?", m_admin), adminPassword);
    EXPECT_EQ(Text("SELECT USERTYPE FROM USERS WHERE USERID = 'DEMOBOB'"), "User");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM USERS"), 3);

    // A user's own password and settings are his to change; the answer does not show the password.
    const std::string saved =
        SaveValues(bob, "users_userid:DEMOBOB" + dialogtest::kSep + "users_password:N3w-pass", "Edit");
    EXPECT_EQ(saved.find("N3w-pass"), std::string::npos) << saved;
    EXPECT_EQ(Text("SELECT PASSWORD FROM USERS WHERE USERID = 'DEMOBOB'"), core::DoEncrypt("N3w-pass"));
    EXPECT_EQ(Refusal([&] {
                  Set(bob, "DEMOBOB", "", Vars({"users_calminhrs=07", "users_raddrbook=1", "users_iaddrbook=1"}), "",
                      "", "ModifySettings", "Edit");
              }),
              platform::S_OK);
    EXPECT_EQ(Text("SELECT CALMINHRS FROM USERS WHERE USERID = 'DEMOBOB'"), "07");
    EXPECT_EQ(Int("SELECT IADDRBOOK FROM USERS WHERE USERID = 'DEMOBOB'"), 0);
    EXPECT_EQ(Refusal([&] { Set(bob, "DEMOANN", "", Vars({"users_calminhrs=07"}), "", "", "ModifySettings", "Edit"); }),
              platform::E_PRIVILEGE_NOT_HELD);
}

// A settings save writes the caller's own row whatever row it names, and its answer names the row it wrote; the
// audit line of a save names the user who saved, not a fixed one.
TEST_F(AccessTest, SavesAnswerAndLogTheRowWrittenAndWhoWroteIt)
{
    const std::string ann = Login("ann", "settings-ann-session-1");
    const std::string bob = Login("bob", "settings-bob-session-1");
    const std::string before = Text("SELECT CALMINHRS FROM USERS WHERE USERID = 'DEMOBOB'");
    const std::string reply =
        Set(ann, "DEMOANN", "", Vars({"users_calminhrs=06"}), "", "DEMOBOB", "ModifySettings", "Edit");
    EXPECT_NE(reply.find("\"local_id\":\"DEMOANN\""), std::string::npos) << reply;
    EXPECT_EQ(reply.find("DEMOBOB"), std::string::npos) << reply;
    EXPECT_EQ(Text("SELECT CALMINHRS FROM USERS WHERE USERID = 'DEMOANN'"), "06");
    EXPECT_EQ(Text("SELECT CALMINHRS FROM USERS WHERE USERID = 'DEMOBOB'"), before);
    Set(bob, "DEMOBOB", "", Vars({"users_calminhrs=07"}), "", "", "ModifySettings", "Edit");

    const std::string log = testutil::ReadText(core::AuditLogFileName(m_root.SiteFolder(), platform::Now()));
    EXPECT_NE(log.find("User:ann Table:users(Edit)  LocalID:DEMOANN \n"), std::string::npos) << log;
    EXPECT_NE(log.find("User:bob Table:users(Edit)  LocalID:DEMOBOB \n"), std::string::npos) << log;
    EXPECT_EQ(log.find("User:admin"), std::string::npos) << log;
}

TEST_F(AccessTest, ANewUserSaveWritesTheNewRowAndLeavesTheAdministratorsAlone)
{
    const std::string admin = Login("admin", "session-of-admin-1");
    const std::string before =
        Text("SELECT USERNAME || '|' || PASSWORD || '|' || USERTYPE FROM USERS WHERE USERID = ?", m_admin);
    const std::string reply =
        Set(admin, m_admin, "EditUser.htm",
            Vars({"users_username=carol", "users_password=Carol-pass1", "users_usertype=User", "users_raddrbook=1"}),
            "", "", "EditUser", "New");
    EXPECT_NE(reply.find("\"replyCode\":201"), std::string::npos) << reply;
    EXPECT_EQ(Text("SELECT USERNAME || '|' || PASSWORD || '|' || USERTYPE FROM USERS WHERE USERID = ?", m_admin),
              before);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'carol' AND USERTYPE = 'User' AND RADDRBOOK = 1"), 1);
    EXPECT_EQ(
        RunMember("IsValidPassword", {"Acme", "carol", "Carol-pass1", "10.0.0.2", "session-of-carol-1", "English"})
            .substr(0, 6),
        "Glance");
    EXPECT_EQ(RunMember("IsValidPassword",
                        {"Acme", "admin", testutil::kTestAdminPassword, "10.0.0.1", "session-of-admin-2", "English"})
                  .substr(0, 6),
              "Glance");

    // An edit of a user the dialog names writes that user, not the caller's row.
    Set(admin, m_admin, "EditUser.htm", Vars({"users_fname=Robert"}), "", "DEMOBOB", "EditUser", "Edit");
    EXPECT_EQ(Text("SELECT FNAME FROM USERS WHERE USERID = 'DEMOBOB'"), "Robert");
    EXPECT_EQ(Text("SELECT USERNAME || '|' || PASSWORD || '|' || USERTYPE FROM USERS WHERE USERID = ?", m_admin),
              before);
}

TEST_F(AccessTest, AViewOnlyUserNeitherEditsCreatesDeletesNorImportsContacts)
{
    const std::string bob = Login("bob", "session-of-bob-1");
    ASSERT_FALSE(Grid(bob, "customer").empty());
    const int contacts = Int("SELECT COUNT(*) FROM ADDRBOOK");
    const std::string surname = Text("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = ?", m_contact);

    EXPECT_EQ(Refusal([&] {
                  Set(bob, "DEMOBOB", "EditContact.htm", Vars({"customer_surname=Changed"}), m_contact, m_contact,
                      "EditContact", "Edit");
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Refusal([&] {
                  Set(bob, "DEMOBOB", "EditContact.htm", Vars({"customer_surname=New"}), "", "", "EditContact", "New");
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Refusal([&] {
                  RunMember("DeleteRecordAjax", {"Acme", "customer", "", m_contact, m_contact, bob});
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Refusal([&] {
                  RunMember("ImportFiles", {"Acme", "DEMOBOB", bob, "", "English", "contacts.csv"});
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    // No right to view the orders: their grid is refused too.
    EXPECT_EQ(Refusal([&] { Grid(bob, "orders"); }), platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ADDRBOOK"), contacts);
    EXPECT_EQ(Text("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = ?", m_contact), surname);

    // Ann holds the right: the same edit goes through.
    const std::string ann = Login("ann", "session-of-ann-1");
    Set(ann, "DEMOANN", "EditContact.htm", Vars({"customer_surname=Changed"}), m_contact, m_contact, "EditContact",
        "Edit");
    EXPECT_EQ(Text("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = ?", m_contact), "Changed");
}

// The phone pages' module lists (which the dashboard's frames show too) follow the view right of their module, as
// the grids do: Bob may view the calendar and tasks, not the mail or the notes.
TEST_F(AccessTest, ModuleListsShowOnlyModulesTheUserMayView)
{
    const std::string bob = Login("bob", "session-of-bob-1");
    const std::string ann = Login("ann", "session-of-ann-1");
    const auto list = [](const std::string& session, const std::string& user, const std::string& type) {
        return RunMember("MobGetTableSearchResults", {"Acme", type, "", session, "English", "", user, "", ""});
    };
    const struct {
        const char* type;
        bool bobMay;
    } cases[] = {{"Events", true},   {"Tasks", true},  {"Accounts", false}, {"Emails", false},
                 {"Folders", false}, {"Notes", false}, {"Calls", false},    {"Oppor", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Refusal([&] { list(bob, "DEMOBOB", c.type); }),
                  c.bobMay ? platform::S_OK : platform::E_PRIVILEGE_NOT_HELD)
            << c.type;
    EXPECT_EQ(Refusal([&] { list(ann, "DEMOANN", "Accounts"); }), platform::S_OK);
    EXPECT_EQ(Refusal([&] { list(ann, "DEMOANN", "NoSuchType"); }), platform::S_OK);  // no list, as before
}

TEST_F(AccessTest, LoginNamesAreUniqueWithoutRegardToCase)
{
    const std::string admin = Login("admin", "session-of-admin-1");
    const std::string ann = Login("ann", "session-of-ann-1");
    struct TCase {
        const char* name;
        std::function<void()> save;
    };
    const TCase cases[] = {
        {"own settings",
         [&] { Set(ann, "DEMOANN", "", Vars({"users_username=BOB"}), "", "", "ModifySettings", "Edit"); }},
        {"user dialog",
         [&] {
             Set(admin, m_admin, "EditUser.htm", Vars({"users_username=bob "}), "", "DEMOANN", "EditUser", "Edit");
         }},
        {"new user",
         [&] { Set(admin, m_admin, "EditUser.htm", Vars({"users_username=Ann"}), "", "", "EditUser", "New"); }},
        {"saved values",
         [&] { SaveValues(ann, "users_userid:DEMOANN" + dialogtest::kSep + "users_username:bob", "Edit"); }},
    };
    for (const TCase& c : cases) {
        try {
            c.save();
            ADD_FAILURE() << c.name << ": the duplicate name was saved";
        } catch (const platform::EComError& e) {
            EXPECT_EQ(e.ErrorCode(), platform::E_INVALIDARG) << c.name;
            EXPECT_NE(e.Description().find("users_username"), std::string::npos) << e.Description();
        }
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM USERS WHERE UPPER(USERNAME) = 'BOB'"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM USERS"), 3);
    // Keeping one's own name is no duplicate; the database itself refuses a duplicate written around the server.
    EXPECT_NO_THROW(Set(ann, "DEMOANN", "", Vars({"users_username=ann"}), "", "", "ModifySettings", "Edit"));
    EXPECT_THROW(Exec("UPDATE USERS SET USERNAME = 'ADMIN' WHERE USERID = 'DEMOBOB'"), db::EUniqueViolation);
}

TEST_F(AccessTest, ASaveNamingAMissingRecordChangesNothing)
{
    const std::string admin = Login("admin", "session-of-admin-1");
    const int tasks = Int("SELECT COUNT(*) FROM TASKPAD");
    EXPECT_EQ(Refusal([&] {
                  Set(admin, m_admin, "EditTask.htm", Vars({"taskpad_subject=Ghost"}), m_contact, "NOSUCHTASK",
                      "EditTask", "Edit");
              }),
              platform::E_INVALIDARG);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM TASKPAD"), tasks);
}

}  // namespace
