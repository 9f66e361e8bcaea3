// Every member of the page engine walked through the call frame as the callers its gates must stop: a contact
// logged in by its key (the contact portal alone), and a user whose row grants no right. Each call names the
// records of another user. What a member may answer is written down here, apart from the member table: a member
// missing from the lists below must refuse both callers (401 or 403), and the walk changes nothing in the site's
// database or folder. The administration classes know no sessions: each of their rows is guarded by the token.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accountadmin/AuthCRMMembers.h"
#include "core/Caller.h"
#include "core/Cipher.h"
#include "pageengine/CallFrame.h"
#include "pageengine/MemberTable.h"
#include "pageengine/Sessions.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "siteadmin/WebGlobTable.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/DataRoot.h"

namespace {

namespace fs = std::filesystem;
using pageengine::RunMember;

// Members anyone may call: the login page, password recovery, the public lead form, fixed texts.
const std::set<std::string> kPublic = {"IsValidPassword",  "IsValidProfAdmin", "GetServerGroups", "UserLogout",
                                       "Translate",        "TranslateNoSplit", "IsValidSession",  "GetTest",
                                       "LoadJSONSample",   "GenerateLeadForm", "PostLeadForm",    "GetLogSourcesUsed",
                                       "LoadLocale",       "GetPassData",      "GetUserPassword", "GetAlphabet",
                                       "GetVersionNumber", "GetINSTALLDIR"};
// Members any user's session passes (what they show or write is then held to the tables the user may see or
// write): the user's own lists, menus, quick messages and settings, and the dialog engine.
const std::set<std::string> kAnyUser = {"GetUserList",
                                        "GetMyUsers",
                                        "GetUsersUsed",
                                        "FrameSetGet",
                                        "GetToolbar",
                                        "GetUsers",
                                        "GetMessages",
                                        "GetMessage",
                                        "DeleteMessageAjax",
                                        "GetUserIDFromUsername",
                                        "MobGetFooterButtons",
                                        "GetVisible",
                                        "DialogGet",
                                        "GetHTML",
                                        "DialogSetGet",
                                        "MobGetDialog",
                                        "DialogSet",
                                        "SaveDialogValues",
                                        "MobGetTableSearchResults",
                                        "StayLoggedIn"};
// Members a contact's session passes.
const std::set<std::string> kContactPortal = {"StayLoggedIn"};

// Each test logs in one caller with its own session id. It then walks or calls members with
// arguments taken from Arguments, which point at the records of the user whose contact is Smith's.
class GateWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In-process callers are not trusted during these tests, so RunMember calls must pass the
        // members' gates. TearDown sets the trust back to true.
        pageengine::TrustInProcessCallers(false);
        // The "other user's records" of the walk are Smith's contact, the first event and the
        // first order. Only the contact is required. A missing event or order leaves that argument
        // empty.
        m_ownersContact = Text("SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'");
        m_ownersEvent = Text("SELECT FIRST 1 EVENTID FROM EVENTS");
        m_ownersOrder = Text("SELECT FIRST 1 ORDER_ID FROM ORDERS");
        // A fatal failure in SetUp makes gtest skip the test body.
        ASSERT_FALSE(m_ownersContact.empty());
        // Bob, stripped of every right his row grants.
        std::string sets;
        for (const std::string& column : Columns("USERS")) {
            // The columns picked are those longer than one letter that start with R, I, M or D and
            // that core::IsGrantColumn accepts. For example, RADDRBOOK adds "RADDRBOOK = 0" to the
            // list.
            if (column.size() > 1 && std::string_view("RIMD").find(column[0]) != std::string_view::npos &&
                core::IsGrantColumn(column))
                sets += (sets.empty() ? "" : ", ") + column + " = 0";
        }
        // Besides the grant columns, Bob loses ALLUSERACC and becomes a plain 'User'. His password
        // is stored through core::DoEncrypt, so the tests can log in as "bob" with "Pass-word9".
        pageenginetest::ExecOn(m_root.SiteDatabase(),
                               "UPDATE USERS SET " + sets +
                                   ", ALLUSERACC = 0, USERTYPE = 'User', PASSWORD = ? "
                                   "WHERE USERID = 'DEMOBOB'",
                               {core::DoEncrypt("Pass-word9")});
    }
    void TearDown() override { pageengine::TrustInProcessCallers(true); }

    std::string Text(const std::string& sql)
    {
        // Trimmed so that blank-padded values compare equal to plain strings, as the "0" check on
        // RCALENDAR needs.
        return platform::Trim(pageenginetest::SelectText(m_root.SiteDatabase(), sql, ""));
    }
    std::vector<std::string> Columns(const std::string& table)
    {
        std::vector<std::string> columns;
        // LIST joins the table's column names into one comma-separated text, which is then split
        // and trimmed. The table name is pasted into the SQL, and only the fixed "USERS" is passed
        // here.
        const std::string list = Text("SELECT LIST(TRIM(RDB$FIELD_NAME), ',') FROM RDB$RELATION_FIELDS "
                                      "WHERE RDB$RELATION_NAME = '" +
                                      table + "'");
        for (const std::string& column : platform::SplitText(list, ',')) columns.push_back(platform::Trim(column));
        return columns;
    }
    // What the walk must not change: the rows of every table of the site, by count, and the site's files.
    std::map<std::string, std::string> Snapshot()
    {
        std::map<std::string, std::string> state;
        // Tables with RDB$SYSTEM_FLAG = 0 and no view BLR are the site's own tables, so views and
        // Firebird's system tables are not counted.
        const std::string tables = Text("SELECT LIST(TRIM(RDB$RELATION_NAME), ',') FROM RDB$RELATIONS "
                                        "WHERE RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_BLR IS NULL");
        for (const std::string& table : platform::SplitText(tables, ',')) {
            const std::string name = platform::Trim(table);
            if (name == "SESSIONS" || name == "LOGINFAILS") continue;  // the walk's own logins
            state["table " + name] = Text("SELECT COUNT(*) FROM " + name);
        }
        // Each file in the site folder is recorded by path and size. Data.fdb is left out, since
        // its contents are already followed through the table counts.
        for (const auto& entry : fs::recursive_directory_iterator(m_root.SiteFolder())) {
            if (entry.is_regular_file() && entry.path().filename() != "Data.fdb")
                state["file " + entry.path().string()] = std::to_string(entry.file_size());
        }
        return state;
    }

    // The member's arguments: the caller's own session and id, the other user's records by key.
    std::vector<std::string> Arguments(const pageengine::TMemberInfo& member, const std::string& session,
                                       const std::string& self)
    {
        // The lookup key is the parameter name in lower case, so "UserID" and "userid" both get
        // the caller's own id, and "Unique_ID" gets Smith's contact. Action "Delete" and the
        // surname edit in myvars make each member attempt a change that Snapshot would catch.
        const std::map<std::string, std::string, std::less<>> byName = {{"datafrompath", "Acme"},
                                                                        {"profile", "Acme"},
                                                                        {"sessionid", session},
                                                                        {"session_id", session},
                                                                        {"userid", self},
                                                                        {"user", self},
                                                                        {"users", self},
                                                                        {"loggedin", self},
                                                                        {"username", self},
                                                                        {"language", "English"},
                                                                        {"unique_id", m_ownersContact},
                                                                        {"uniqueid", m_ownersContact},
                                                                        {"eventid", m_ownersEvent},
                                                                        {"id", m_ownersEvent},
                                                                        {"ounique_id", m_ownersOrder},
                                                                        {"localtablename", "customer"},
                                                                        {"thetable", "customer"},
                                                                        {"thetype", "customer"},
                                                                        {"localid", m_ownersContact},
                                                                        {"local_id", m_ownersContact},
                                                                        {"pagestart", "0"},
                                                                        {"rowsperpage", "20"},
                                                                        {"year", "2026"},
                                                                        {"month", "12"},
                                                                        {"day", "17"},
                                                                        {"action", "Delete"},
                                                                        {"myaction", "Delete"},
                                                                        {"operation", "Edit"},
                                                                        {"htmlfile", "EditContact.htm"},
                                                                        {"dialogname", "EditContact.htm"},
                                                                        {"thevalue", "x"},
                                                                        {"thenewvalue", "y"},
                                                                        {"filename", "a.txt"},
                                                                        {"myfile", "a.txt"},
                                                                        {"foldername", "walk"},
                                                                        {"myvars", "customer_surname=Walked"},
                                                                        {"myvar", "customer_surname=Walked"}};
        std::vector<std::string> args;
        for (const std::string& param : member.params) {
            const auto it = byName.find(platform::LowerCase(param));
            // A parameter name not in the map gets an empty argument.
            args.push_back(it == byName.end() ? std::string() : it->second);
        }
        return args;
    }

    // The HRESULT of the call; S_OK when it answers.
    platform::HRESULT Call(const pageengine::TMemberInfo& member, const std::string& session, const std::string& self)
    {
        // Only platform::EComError is turned into a code. Any other exception escapes and fails
        // the test that is walking.
        try {
            RunMember(member, Arguments(member, session, self));
        } catch (const platform::EComError& e) {
            return e.ErrorCode();
        }
        return platform::S_OK;
    }

    // Walks every member the caller's gates must stop; answers the members that did not refuse.
    std::vector<std::string> Walk(const std::string& session, const std::string& self,
                                  const std::set<std::string>& passes)
    {
        std::vector<std::string> open;
        // Members in kPublic or in the caller's passes list are not called. Each other member
        // counts as closed only if it answers access denied or privilege not held.
        for (const pageengine::TMemberInfo& member : pageengine::MemberTable()) {
            if (kPublic.count(member.name) || passes.count(member.name)) continue;
            const platform::HRESULT result = Call(member, session, self);
            // Any other outcome means the gate let the caller through: S_OK, and E_INVALIDARG too.
            // The member is listed by name with the code as a signed long, and the tests expect
            // the list to be empty.
            if (result != platform::E_ACCESSDENIED && result != platform::E_PRIVILEGE_NOT_HELD)
                open.push_back(member.name + " (" + std::to_string(static_cast<long>(result)) + ")");
        }
        return open;
    }

    pageenginetest::TSiteRoot m_root;
    std::string m_ownersContact, m_ownersEvent, m_ownersOrder;
};

TEST_F(GateWalkTest, AContactsSessionReachesOnlyTheContactPortal)
{
    const std::string session = "walk-contact-session-0001";
    // The contact logs in with its key as the user name and "any" as the password. A successful
    // login answers a text starting with "Glance".
    ASSERT_EQ(RunMember("IsValidPassword", {"Acme", m_ownersContact, "any", "10.0.0.9", session, "English"})
                  .rfind("Glance", 0),
              0u);
    // The snapshot is taken after the login, so the login's own changes are not counted against
    // the walk.
    const auto before = Snapshot();
    EXPECT_EQ(Walk(session, m_ownersContact, kContactPortal), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(GateWalkTest, AUserWithoutRightsReachesOnlyWhatEveryUserMay)
{
    const std::string session = "walk-norights-session-01";
    ASSERT_EQ(
        RunMember("IsValidPassword", {"Acme", "bob", "Pass-word9", "10.0.0.9", session, "English"}).rfind("Glance", 0),
        0u);
    const auto before = Snapshot();
    EXPECT_EQ(Walk(session, "DEMOBOB", kAnyUser), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(GateWalkTest, AContactsTabsAndExportShowOnlyModulesTheUserMayView)
{
    // A contact of Bob's with an event and a note; Bob may view contacts and nothing else.
    const std::string contact = Text("SELECT FIRST 1 E.UNIQUE_ID FROM EVENTS E JOIN ADDRBOOK A ON A.UNIQUE_ID = "
                                     "E.UNIQUE_ID WHERE TRIM(E.CAPTION) <> ''");
    ASSERT_FALSE(contact.empty());
    const std::string caption =
        Text("SELECT FIRST 1 TRIM(CAPTION) FROM EVENTS WHERE UNIQUE_ID = '" + contact + "' AND TRIM(CAPTION) <> ''");
    pageenginetest::ExecOn(m_root.SiteDatabase(), "UPDATE USERS SET RADDRBOOK = 1 WHERE USERID = 'DEMOBOB'");
    // The contact is handed to Bob, so his right to view contacts covers it, while its events
    // remain out of reach.
    pageenginetest::ExecOn(m_root.SiteDatabase(), "UPDATE ADDRBOOK SET USERID = 'DEMOBOB' WHERE UNIQUE_ID = ?",
                           {contact});  // his own contact
    // This confirms SetUp cleared RCALENDAR, so Bob may not view events.
    ASSERT_EQ(Text("SELECT RCALENDAR FROM USERS WHERE USERID = 'DEMOBOB'"), "0");
    const std::string session = "walk-viewonly-session-01";
    ASSERT_EQ(
        RunMember("IsValidPassword", {"Acme", "bob", "Pass-word9", "10.0.0.9", session, "English"}).rfind("Glance", 0),
        0u);
    const std::string tabs = RunMember("LoadAddrBotTabs", {"Acme", contact, session, "English"});
    // The events tab itself is still offered, but the event's caption must not appear in it.
    EXPECT_NE(tabs.find("events"), std::string::npos);
    EXPECT_EQ(tabs.find(caption), std::string::npos) << tabs;
    const std::string csv =
        RunMember("DownloadCSVContact", {"Acme", "expbasic expevents expnotes", contact, session, "English"});
    EXPECT_NE(csv.find("FROM ADDRBOOK"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("FROM EVENTS"), std::string::npos) << csv;

    // The administrator sees them.
    const std::string admin = "walk-admin-session-0001";
    ASSERT_EQ(
        RunMember("IsValidPassword", {"Acme", "admin", testutil::kTestAdminPassword, "10.0.0.9", admin, "English"})
            .rfind("Glance", 0),
        0u);
    // Logged in as the administrator, the same contact's tabs do show the caption, so its absence
    // for Bob comes from his rights and not from the data.
    EXPECT_NE(RunMember("LoadAddrBotTabs", {"Acme", contact, admin, "English"}).find(caption), std::string::npos);
}

TEST(MemberGates, EveryRowOfTheThreeLibrariesDeclaresItsGate)
{
    // kContactPortal is not added because its one member, StayLoggedIn, is already in kAnyUser.
    std::set<std::string> listed = kPublic;
    listed.insert(kAnyUser.begin(), kAnyUser.end());
    // Every row must declare a gate. A row whose gate needs no right, that is Public, Session or
    // ContactPortal, must be named in the lists above, and a row named there must have such a
    // gate. Public rows and kPublic must match exactly, in both directions.
    for (const platform::TMemberRow& row : pageengine::MemberRows()) {
        EXPECT_NE(row.gate.kind, platform::TGateKind::Undeclared) << row.name;
        // The lists above and the table agree on who needs no right at all.
        const bool open = row.gate.kind == platform::TGateKind::Public ||
                          row.gate.kind == platform::TGateKind::Session ||
                          row.gate.kind == platform::TGateKind::ContactPortal;
        EXPECT_EQ(open, listed.count(std::string(row.name)) > 0) << row.name;
        EXPECT_EQ(row.gate.kind == platform::TGateKind::Public, kPublic.count(std::string(row.name)) > 0) << row.name;
    }
    // Every row of the two administration tables must be guarded by the admin token.
    for (const platform::TMemberRow& row : siteadmin::kWebGlobMembers)
        EXPECT_EQ(row.gate.kind, platform::TGateKind::AdminToken) << row.name;
    for (const platform::TMemberRow& row : accountadmin::kAuthMembers)
        EXPECT_EQ(row.gate.kind, platform::TGateKind::AdminToken) << row.name;
}

}  // namespace
