// Whose records a session reaches through the members, on a private copy of the test data root (site "Acme"):
// ann, bob (who reports to ann) and carol hold every module right; carol shares no team with them and is in no one's
// reporting chain; the administrator sees everything. Each of ann and bob owns a contact, an event in his own
// calendar, a task, a note, a call, an order with an item, and a mail account; a contact with five blanks for its
// owner is shared. The process does not trust its own callers here: every call acts for the session it names.
//
// The cases, by caller and the owner of the record named by key (render, save, delete):
//
//   caller  | owner        | expected
//   --------+--------------+-----------------------------------------------------------------
//   carol   | ann, bob     | 403 (E_PRIVILEGE_NOT_HELD), nothing changed
//   ann     | bob          | allowed (bob reports to ann)
//   bob     | ann          | 403 (ann is above bob, not below)
//   carol   | shared       | allowed
//   admin   | anyone       | allowed
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/Cipher.h"
#include "core/DataQuery.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Sessions.h"
#include "platform/Automation.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/dialogs/Refusal.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/DataRoot.h"

namespace {

using dialogtest::Refusal;
using dialogtest::Vars;
using pageengine::RunMember;

constexpr const char* kPassword = "Pass-word9";

class RecordOwnersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pageengine::TrustInProcessCallers(false);
        m_admin = Text("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        ASSERT_FALSE(m_admin.empty());
        Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE, ACTIVE) VALUES ('DEMOCAROL', 'carol', 'User', 1)");
        std::string rights;
        for (const char* module : {"ADDRBOOK", "EMAIL", "CALENDAR", "TASKS", "NOTES", "CALLS", "OPPOR", "CAMPAIGNS",
                                   "ISSUES", "QUOTES", "ORDERS", "INVOICES", "RECEIPTS", "CREDNOTES", "PRODUCTS"})
            for (const char* action : {"R", "I", "M", "D"})
                rights += std::string(rights.empty() ? "" : ", ") + action + module + " = 1";
        Exec("UPDATE USERS SET " + rights + " WHERE USERID IN ('DEMOANN', 'DEMOBOB', 'DEMOCAROL')");
        for (const char* user : {"DEMOANN", "DEMOBOB", "DEMOCAROL"})
            Exec("UPDATE USERS SET PASSWORD = ? WHERE USERID = ?", {core::DoEncrypt(kPassword), user});
        // The records: "-ANN", "-BOB" and, for the shared contact, "-ALL" after the kind's letter.
        for (const auto& [suffix, owner] :
             {std::pair<std::string, std::string>{"-ANN", "DEMOANN"}, {"-BOB", "DEMOBOB"}, {"-ALL", "     "}}) {
            Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, USERID, SURNAME) VALUES (?, ?, 'Orig')", {"C" + suffix, owner});
            Exec("INSERT INTO CUSTVALUES (UNIQUE_ID) VALUES (?)", {"C" + suffix});
            Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, ACTIVE, PUBLIC, ALLOWMODS) VALUES (?, ?, 'Cal', 1, 0, "
                 "0)",
                 {"CAL" + suffix, owner});
            Exec("INSERT INTO EVENTS (EVENTID, USERID, CALID, UNIQUE_ID, CAPTION, FSTART, FINISH) VALUES (?, ?, ?, ?, "
                 "'Orig', '2030-01-02 10:00:00', '2030-01-02 11:00:00')",
                 {"E" + suffix, owner, "CAL" + suffix, "C" + suffix});
            Exec("INSERT INTO TASKPAD (TASK_ID, USERID, UNIQUE_ID, SUBJECT) VALUES (?, ?, ?, 'Orig')",
                 {"T" + suffix, owner, "C" + suffix});
            Exec("INSERT INTO NOTES (NOTE_ID, USERID, UNIQUE_ID, SUBJECT) VALUES (?, ?, ?, 'Orig')",
                 {"N" + suffix, owner, "C" + suffix});
            Exec("INSERT INTO CALLS (CALL_ID, USERID, UNIQUE_ID, SUBJECT) VALUES (?, ?, ?, 'Orig')",
                 {"K" + suffix, owner, "C" + suffix});
            Exec("INSERT INTO ORDERS (OUNIQUE_ID, USERID, UNIQUE_ID, COMMENT, SHIPPING) VALUES (?, ?, ?, 'Orig', 7)",
                 {"O" + suffix, owner, "C" + suffix});
            Exec(
                "INSERT INTO ITEMS (UNIQITEMID, OUNIQUE_ID, PRODNAME, QUANTITY, UNITPRICE, AMOUNT, TAXABLE) VALUES (?, "
                "?, 'Orig', 1, 10, 10, 0)",
                {"I" + suffix, "O" + suffix});
            Exec("INSERT INTO ACCOUNTS (ACCOUNTID, USERID, NAME, POPSERVER, PASSWORD) VALUES (?, ?, 'Orig', "
                 "'pop.orig.test', 'secret')",
                 {"A" + suffix, owner});
        }
        // The dialogs of the kinds that have none in the test root.
        const std::filesystem::path folder = m_root.Root() + "PageOwners";
        std::filesystem::create_directories(folder);
        for (const TKind& kind : Kinds()) {
            const std::string file = m_root.Root() + kind.dialog;
            if (!std::filesystem::exists(file))
                std::ofstream(file) << "<p>{" << kind.word << "_" << kind.field << "_val}</p>\n";
        }
    }

    // A kind of record: the dialog that shows it, its type and table word, the field a save changes, its table
    // and the letter of its keys in the fixture.
    struct TKind {
        std::string dialog, type, word, field, table, keyColumn, letter;
    };
    static const std::vector<TKind>& Kinds()
    {
        static const std::vector<TKind> kinds = {
            {"PageAddressbook/EditContact.htm", "EditContact", "customer", "surname", "ADDRBOOK", "UNIQUE_ID", "C"},
            {"PageCalendar/EditEvent.htm", "EditEvent", "events", "caption", "EVENTS", "EVENTID", "E"},
            {"PageOwners/EditTask.htm", "EditTask", "taskpad", "subject", "TASKPAD", "TASK_ID", "T"},
            {"PageOwners/EditNote.htm", "EditNote", "notes", "subject", "NOTES", "NOTE_ID", "N"},
            {"PageOwners/EditCall.htm", "EditCall", "calls", "subject", "CALLS", "CALL_ID", "K"},
            {"PageOwners/EditOrder.htm", "EditOrder", "orders", "comment", "ORDERS", "OUNIQUE_ID", "O"},
            {"PageOwners/EditAccount.htm", "EditAccount", "accounts", "popserver", "ACCOUNTS", "ACCOUNTID", "A"},
        };
        return kinds;
    }
    // The value of the kind's field in the record with that key.
    std::string Value(const TKind& kind, const std::string& key)
    {
        return Text("SELECT " + platform::UpperCase(kind.field) + " FROM " + kind.table + " WHERE " + kind.keyColumn +
                        " = ?",
                    key);
    }
    bool Exists(const std::string& table, const std::string& column, const std::string& key)
    {
        return Int("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ?", key) > 0;
    }
    void TearDown() override { pageengine::TrustInProcessCallers(true); }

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

    // Logs in and answers the session id (long enough to be a session id of its own).
    std::string Login(const std::string& user)
    {
        const std::string session = user + "-session-of-the-test";
        const std::string password = user == "admin" ? testutil::kTestAdminPassword : kPassword;
        const std::string rights =
            RunMember("IsValidPassword", {"Acme", user, password, "10.0.0.1", session, "English"});
        EXPECT_TRUE(rights.rfind("Glance", 0) == 0) << user << ": " << rights;
        return session;
    }

    pageenginetest::TSiteRoot m_root;
    std::string m_admin;
};

// A user acts for those whose records he may see: ann is offered bob by GetMyUsers, so she may name him.
TEST_F(RecordOwnersTest, AUserActsForThoseWhoReportToHim)
{
    const std::string ann = Login("ann");
    const std::string bob = Login("bob");
    const std::string carol = Login("carol");
    ASSERT_NE(RunMember("GetMyUsers", {"Acme", "", "English", ann, "DEMOANN", ""}).find("DEMOBOB"), std::string::npos);

    auto calendars = [&](const std::string& session, const std::string& users) {
        return Refusal([&] { RunMember("GetCalendars", {"Acme", "", "English", session, users, "DEMOANN"}); });
    };
    auto grid = [&](const std::string& session, const std::string& users) {
        return Refusal([&] {
            RunMember("LoadJSONPage", {"Acme", "", "", "", "0", "20", "", session, "", "", "taskpad", users, "", "", "",
                                       "", "English", ""});
        });
    };
    EXPECT_EQ(calendars(ann, "DEMOANN,DEMOBOB"), platform::S_OK);
    EXPECT_EQ(grid(ann, "DEMOANN,DEMOBOB"), platform::S_OK);
    // Not upwards, and not for one outside the chain and the teams.
    EXPECT_EQ(grid(bob, "DEMOBOB,DEMOANN"), platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(grid(carol, "DEMOCAROL,DEMOBOB"), platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(calendars(carol, "DEMOANN"), platform::E_PRIVILEGE_NOT_HELD);
}

// The dialog engine renders, saves and deletes a record only for a session that may see its owner.
TEST_F(RecordOwnersTest, DialogsRenderSaveAndDeleteOnlyTheRecordsOfVisibleOwners)
{
    struct TCase {
        const char* caller;
        const char* suffix;
        bool allowed;
    };
    // Refusals first: an allowed delete removes the record.
    const TCase cases[] = {{"carol", "-ANN", false},
                           {"carol", "-BOB", false},
                           {"bob", "-ANN", false},
                           {"ann", "-BOB", true},
                           {"carol", "-ALL", true}};
    for (const TCase& c : cases) {
        const std::string session = Login(c.caller);
        const std::string userId = Text("SELECT USERID FROM USERS WHERE USERNAME = ?", c.caller);
        for (const TKind& kind : Kinds()) {
            const std::string key = kind.letter + c.suffix;
            if (c.suffix == std::string("-ALL") && kind.letter != "C") continue;  // only the contact is shared
            const std::string contact = "C" + std::string(c.suffix);
            const std::string what = std::string(c.caller) + " " + key + " ";
            const std::string original = kind.field == "popserver" ? "pop.orig.test" : "Orig";
            std::string page;
            const platform::HRESULT render = Refusal([&] {
                page = RunMember("DialogGet", {"Acme", kind.dialog, "", contact, key, "", kind.type, "Edit", "", "",
                                               "English", session, userId, "", ""});
            });
            const platform::HRESULT save = Refusal([&] {
                RunMember("DialogSet", {"Acme", kind.dialog, Vars({kind.word + "_" + kind.field + "=Changed"}), contact,
                                        key, kind.type, "Edit", session, userId, "English"});
            });
            const std::string saved = Value(kind, key);
            const platform::HRESULT removal = Refusal([&] {
                RunMember("DeleteRecordAjax", {"Acme", kind.word, "", contact, key, session});
            });
            if (c.allowed) {
                EXPECT_EQ(render, platform::S_OK) << what << "render";
                EXPECT_NE(page.find(original), std::string::npos) << what << page;
                EXPECT_EQ(save, platform::S_OK) << what << "save";
                EXPECT_EQ(saved, "Changed") << what;
                EXPECT_EQ(removal, platform::S_OK) << what << "delete";
                EXPECT_FALSE(Exists(kind.table, kind.keyColumn, key)) << what;
            } else {
                EXPECT_EQ(render, platform::E_PRIVILEGE_NOT_HELD) << what << "render";
                EXPECT_EQ(page.find(original), std::string::npos) << what << page;
                EXPECT_EQ(save, platform::E_PRIVILEGE_NOT_HELD) << what << "save";
                EXPECT_EQ(saved, original) << what;
                EXPECT_EQ(removal, platform::E_PRIVILEGE_NOT_HELD) << what << "delete";
                EXPECT_TRUE(Exists(kind.table, kind.keyColumn, key)) << what;
            }
        }
    }
}

// The other members that name a record by key: refused for carol on ann's and bob's records, with nothing changed;
// answered for ann on bob's.
TEST_F(RecordOwnersTest, MembersNamingARecordByKeyAskWhoseItIs)
{
    const std::string carol = Login("carol");
    const std::string ann = Login("ann");
    std::filesystem::create_directories(m_root.Root() + "Mobi");
    std::ofstream(m_root.Root() + "Mobi/noteDetails.htm") << "<p>{notes_subject_val}</p>\n";
    struct TMember {
        const char* name;
        std::function<std::vector<std::string>(const std::string& session, const std::string& user,
                                               const std::string& suffix)>
            args;
        bool headerSession = false;  // the member has no SessionID: the session comes as the host hands it on
    };
    const TMember members[] = {
        {"GetCalEventToEdit",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "E" + x, "", "English", s};
         }},
        {"GetAddressDialog",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "EditEvent", "E" + x, "", "English", s};
         }},
        {"GetTransValues",
         [](auto&, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, "O" + x, "", "English"};
         },
         true},
        {"GetPDFName",
         [](auto&, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "O" + x, "", "English"};
         },
         true},
        {"LoadAddrTopTabs",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, s, "English"};
         }},
        {"LoadAddrBotTabs",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, s, "English"};
         }},
        {"GetAddrRightBottom",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, s, "English"};
         }},
        {"LoadAddrTab",
         [](auto& s, auto& u, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, "events", s, u, "English", "Empty"};
         }},
        {"LoadAddrbookTab",
         [](auto& s, auto& u, auto& x) { return std::vector<std::string>{"Acme", "C" + x, "notes", s, u, "English"}; }},
        {"GetMapLink",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, s, "English"};
         }},
        {"DownloadCSVContact",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "expbasic,exptasks", "C" + x, s, "English"};
         }},
        {"LoadJSONPage",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "",         "", "", "0", "20", "C" + x, s,         "",
                                             "",     "customer", "", "", "",  "",   "",      "English", ""};
         }},
        {"LoadJSONPage",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "",      "", "", "0", "20", "",      s,         "",
                                             "",     "items", "", "", "",  "",   "O" + x, "English", ""};
         }},
        {"MobGetDialog",
         [](auto& s, auto& u, auto& x) {
             return std::vector<std::string>{"Acme", "noteDetails.htm", "", "C" + x, "N" + x, "Edit",
                                             "",     "English",         s,  u};
         }},
        {"MobGetTableSearchResults",
         [](auto& s, auto& u, auto& x) {
             return std::vector<std::string>{"Acme", "Notes", "C" + x, s, "English", "", u, "", ""};
         }},
        {"GetFilesPath",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, s};
         }},
        {"GetImgPath",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, s};
         }},
        {"GetPhotoPath",
         [](auto& s, auto&, auto& x) {
             return std::vector<std::string>{"Acme", "C" + x, s};
         }},
    };
    for (const TMember& member : members) {
        for (const char* suffix : {"-ANN", "-BOB"}) {
            const std::vector<std::string> args = member.args(carol, "DEMOCAROL", suffix);
            const platform::TCallerSessionScope scope(member.headerSession ? carol : std::string());
            EXPECT_EQ(Refusal([&] { RunMember(member.name, args); }), platform::E_PRIVILEGE_NOT_HELD)
                << member.name << " " << suffix;
        }
        const std::vector<std::string> args = member.args(ann, "DEMOANN", "-BOB");
        const platform::TCallerSessionScope scope(member.headerSession ? ann : std::string());
        EXPECT_EQ(Refusal([&] { RunMember(member.name, args); }), platform::S_OK) << member.name << " ann";
    }
    // Nothing of the contact folders was made for carol.
    EXPECT_FALSE(std::filesystem::exists(m_root.SiteFolder() + "Communications/C-ANN"));

    // Writes: the phone's contact save, the values save, a contact's file, the calendar's drag and drop.
    const std::string file = m_root.SiteFolder() + "Communications/C-ANN/Files/keep.txt";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << "kept";
    const std::string sep = dialogtest::kSep;
    const std::vector<std::pair<const char*, std::vector<std::string>>> writes = {
        {"MobSetDialog", {"Acme", "x.htm", Vars({"customer_surname=Changed"}), "C-ANN", carol, "English"}},
        {"SaveDialogValues",
         {"Acme", "taskpad_task_id:T-ANN" + sep + "taskpad_subject:Changed", "Edit", carol, "English"}},
        {"DeleteAddrItem", {"Acme", "DEMOCAROL", carol, "files", "keep.txt", "C-ANN", "English"}},
        {"DeleteAddrItem", {"Acme", "DEMOCAROL", carol, "notes", "N-ANN", "C-ANN", "English"}},
    };
    for (const auto& [name, args] : writes)
        EXPECT_EQ(Refusal([&] { RunMember(name, args); }), platform::E_PRIVILEGE_NOT_HELD) << name;
    EXPECT_EQ(Text("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = 'C-ANN'"), "Orig");
    EXPECT_EQ(Text("SELECT SUBJECT FROM TASKPAD WHERE TASK_ID = 'T-ANN'"), "Orig");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(Exists("NOTES", "NOTE_ID", "N-ANN"));
    // A drag of ann's event by carol: her calendar allows no changes by others.
    EXPECT_EQ(RunMember("updateCalendar", {"Acme", "E-ANN", "Moved", "1", "0", carol, "Moved", "DEMOCAROL", "English"}),
              "Error");
    EXPECT_EQ(Text("SELECT CAPTION FROM EVENTS WHERE EVENTID = 'E-ANN'"), "Orig");
    // The phone's save of a key that names no contact makes none.
    EXPECT_EQ(Refusal([&] {
                  RunMember("MobSetDialog",
                            {"Acme", "x.htm", Vars({"customer_surname=New"}), "NO-SUCH-CONTACT", ann, "English"});
              }),
              platform::E_INVALIDARG);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ADDRBOOK WHERE SURNAME = 'New'"), 0);
}

// A record's owner is one the caller may act for, a new record's as much as a changed one's; an event made for
// another user goes into that user's calendar.
TEST_F(RecordOwnersTest, ANewOrMovedRecordBelongsToOneTheCallerMayActFor)
{
    const std::string carol = Login("carol");
    const std::string ann = Login("ann");
    const std::string bob = Login("bob");
    auto set = [&](const std::string& session, const std::string& userId, const std::string& file,
                   const std::vector<std::string>& vars, const std::string& localId, const std::string& type,
                   const std::string& operation) {
        return Refusal([&] {
            RunMember("DialogSet",
                      {"Acme", file, Vars(vars), "", localId, type, operation, session, userId, "English"});
        });
    };
    const int tasks = Int("SELECT COUNT(*) FROM TASKPAD");
    EXPECT_EQ(set(carol, "DEMOCAROL", "PageOwners/EditTask.htm", {"taskpad_subject=Gift", "taskpad_userid=DEMOANN"}, "",
                  "EditTask", "New"),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM TASKPAD"), tasks);
    // Bob may not hand his own account to ann, above him; ann may take bob's.
    EXPECT_EQ(
        set(bob, "DEMOBOB", "PageOwners/EditAccount.htm", {"accounts_userid=DEMOANN"}, "A-BOB", "EditAccount", "Edit"),
        platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Text("SELECT USERID FROM ACCOUNTS WHERE ACCOUNTID = 'A-BOB'"), "DEMOBOB");
    EXPECT_EQ(
        set(ann, "DEMOANN", "PageOwners/EditAccount.htm", {"accounts_userid=DEMOANN"}, "A-BOB", "EditAccount", "Edit"),
        platform::S_OK);
    EXPECT_EQ(Text("SELECT USERID FROM ACCOUNTS WHERE ACCOUNTID = 'A-BOB'"), "DEMOANN");
    // The values save too.
    EXPECT_EQ(Refusal([&] {
                  RunMember("SaveDialogValues",
                            {"Acme", "taskpad_subject:Gift" + dialogtest::kSep + "taskpad_userid:DEMOANN", "New", carol,
                             "English"});
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM TASKPAD"), tasks);

    // Ann makes an event for bob: it is his, in his calendar, so his feed shows it.
    EXPECT_EQ(set(ann, "DEMOANN", "PageCalendar/EditEvent.htm", {"events_caption=For Bob", "events_userid=DEMOBOB"}, "",
                  "EditEvent", "New"),
              platform::S_OK);
    const std::string ownerAndCalendar =
        "SELECT E.USERID || '|' || R.USERID FROM EVENTS E JOIN RESOURCE R ON R.CALID = E.CALID WHERE E.CAPTION = ?";
    EXPECT_EQ(Text(ownerAndCalendar, "For Bob"), "DEMOBOB|DEMOBOB");
    EXPECT_EQ(
        set(ann, "DEMOBOB", "PageCalendar/EditEvent.htm", {"events_caption=Also for Bob"}, "", "EditEvent", "New"),
        platform::S_OK);
    EXPECT_EQ(Text(ownerAndCalendar, "Also for Bob"), "DEMOBOB|DEMOBOB");

    // A new order without a posted owner is its maker's, not everyone's; and it names only a contact its maker may
    // see (the contact link is a posted column like any other).
    EXPECT_EQ(set(carol, "DEMOCAROL", "PageOwners/EditOrder.htm", {"orders_comment=Mine"}, "", "EditOrder", "New"),
              platform::S_OK);
    EXPECT_EQ(Text("SELECT USERID FROM ORDERS WHERE COMMENT = ?", "Mine"), "DEMOCAROL");
    const int orders = Int("SELECT COUNT(*) FROM ORDERS");
    EXPECT_EQ(set(carol, "DEMOCAROL", "PageOwners/EditOrder.htm", {"orders_comment=Theirs", "orders_unique_id=C-ANN"},
                  "", "EditOrder", "New"),
              platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ORDERS"), orders);
    EXPECT_EQ(set(ann, "DEMOANN", "PageOwners/EditTask.htm", {"taskpad_subject=Linked", "taskpad_unique_id=C-BOB"}, "",
                  "EditTask", "New"),
              platform::S_OK);
}

}  // namespace
