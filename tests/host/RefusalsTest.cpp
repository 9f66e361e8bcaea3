// Refusals as a caller over HTTP meets them (comhost serve on a copy of the test root, site "Acme", logged in): a
// value the call cannot take answers 400 and names its parameter or posted field, a right the session lacks answers
// 403 and says what an administrator sets to allow it, and nothing of a refused save is stored.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Cipher.h"
#include "pageengine/MemberTable.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SelectValue.h"

namespace {

using dialogtest::Vars;
using testutil::THttpAnswer;

// Id the test picks for the administrator's login. SetUp asserts that LoginOver hands back this
// same id, and Call uses it as its default session.
constexpr const char* kAdminSession = "a-session-of-the-administrator";
// Id for bob's login. SetUp gives bob a known password before logging him in, and only the rights
// test sends this session.
constexpr const char* kBobSession = "a-session-of-bob-who-only-views";
// Key the message and invoice rows use for a message or order that must not exist. Those rows
// expect a 400 naming uniq_email or ounique_id, so no row may hold this key.
constexpr const char* kMissingKey = "123456789012345678";

// One call that must be refused: the member, the values that differ from the defaults (every other parameter is
// sent empty, the site, session, language and user filled in), the status, and the name the answer must give.
struct TRefusal {
    // Label handed to SCOPED_TRACE, so a failing row of the table can be told apart from the
    // others.
    const char* what;
    // Looked up in the member table to get the parameter list, and used as the path segment after
    // /Lunetta.DIRUzez/.
    const char* member;
    // Pairs that override Call's defaults. Values may hold the $ placeholders, which are replaced
    // when the call is made.
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    // Prefix the answer body must begin with. It is checked at position 0, not found anywhere in
    // the body.
    std::string names;
};

// Each test gets its own registered data root. SetUp reads keys from it, changes bob's password,
// then starts comhost and logs both users in. The database edits come before the server starts,
// and bob's login depends on the new password.
class Refusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        // regsvr must succeed before serve can reach the Lunetta class. Its output goes into the
        // folder above the root.
        ASSERT_EQ(testutil::RunProgram(COMHOST_PROGRAM, {"regsvr", TESSALY_LUNETTA}, Root() + "../regsvr.txt").rc, 0);
        // Used as the default UserID of every call, and as the text that replaces $ADMIN.
        m_admin = Value("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        // Keys are read from the copied database instead of being written into the table. $EVENT
        // is taken from the administrator's own events.
        m_values = {{"$ADMIN", m_admin},
                    {"$CONTACT", Value("SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'")},
                    {"$ORDER", Value("SELECT FIRST 1 OUNIQUE_ID FROM ORDERS")},
                    {"$EVENT", Value("SELECT FIRST 1 EVENTID FROM EVENTS WHERE USERID = '" + m_admin + "'")}};
        // An empty key would turn a placeholder into an empty field. A refusal could then come
        // from that and not from the value under test, so each key must be found.
        for (const auto& [name, value] : m_values) ASSERT_FALSE(value.empty()) << name;
        // The password is stored through core::DoEncrypt, so the plain "Pass-word9" used at bob's
        // login matches it.
        testutil::ExecWith(Site(), "UPDATE USERS SET PASSWORD = ? WHERE USERID = 'DEMOBOB'",
                           {core::DoEncrypt("Pass-word9")});
        // Held by pointer so the server is built only after the database edits above, and lives
        // until the fixture is destroyed.
        m_server = std::make_unique<testutil::TServer>(COMHOST_PROGRAM, std::vector<std::string>{"--data-root", Root()},
                                                       Root() + "../serve.log");
        // A port of 0 or less means serve did not come up, so its log is printed.
        ASSERT_GT(m_server->Port(), 0) << testutil::ReadText(Root() + "../serve.log");
        testutil::THttpConnection client(m_server->Port(), 30000);
        ASSERT_EQ(testutil::LoginOver(client, "Acme", "admin", testutil::kTestAdminPassword, kAdminSession),
                  kAdminSession);
        ASSERT_EQ(testutil::LoginOver(client, "Acme", "bob", "Pass-word9", kBobSession), kBobSession);
    }

    // Every path in the fixture is formed by appending to this string, for example "Addrbooks/..."
    // or "../serve.log".
    std::string Root() const { return m_root.Root(); }
    // The Acme site database. The test queries and updates it directly, beside the running server.
    std::string Site() const { return Root() + "Addrbooks/Acme/Data.fdb"; }
    // Trims the selected text so that padding never reaches a placeholder or a posted field.
    std::string Value(const std::string& sql) { return platform::Trim(testutil::SelectText(Site(), sql)); }

    // The member called with every one of its parameters: the given values ("$ADMIN", "$CONTACT", "$ORDER" and
    // "$EVENT" replaced), else the defaults; a member without a session parameter names it in X-Session-ID.
    THttpAnswer Call(const std::string& member, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::string& session = kAdminSession)
    {
        // The member's declared parameters decide what is sent: exactly those names, in their
        // declared order.
        const pageengine::TMemberInfo* info = pageengine::FindMember(member);
        EXPECT_NE(info, nullptr) << member;
        // Returns an empty answer, so the caller's status check fails as well as the EXPECT above.
        if (!info) return {};
        // Both session spellings are filled because members declare one or the other. Only the
        // names the member declares are actually posted.
        std::map<std::string, std::string> values = {
            {"DataFromPath", "Acme"}, {"SessionID", session}, {"Session_ID", session}, {"Language", "English"},
            {"UserID", m_admin},      {"PageStart", "0"},     {"RowsPerPage", "20"}};
        // The pair is taken by value, so replacing placeholders never changes the caller's table.
        for (auto [name, value] : fields) {
            // Replaces each placeholder wherever it occurs, even inside a MyVars string. For
            // example, "items_ounique_id=$ORDER" gets the order key selected in SetUp.
            for (const auto& [placeholder, text] : m_values) value = platform::ReplaceAll(value, placeholder, text);
            // A given field replaces the default of the same name. A field the member does not
            // declare is never posted.
            values[name] = value;
        }
        std::string body;
        bool namesSession = false;
        for (const std::string& param : info->params) {
            namesSession = namesSession || param == "SessionID" || param == "Session_ID";
            // values[param] adds an empty entry for any name without a value. So a member
            // declaring DataFromPath and TheName gets the body "DataFromPath=Acme&TheName=".
            body += (body.empty() ? "" : "&") + param + "=" + platform::UrlComponent(values[param]);
        }
        testutil::THttpConnection client(m_server->Port(), 60000);
        // The X-Session-ID header is added only when neither session spelling is among the
        // parameters, so the session travels exactly once.
        return client.PostForm("/Lunetta.DIRUzez/" + member, body,
                               namesSession ? std::string() : "X-Session-ID: " + session + "\r\n");
    }
    // Fields of a DialogSet save with Operation New. The contact key stays empty unless a row
    // passes one, as the ModifyEvent rows do with $CONTACT.
    static std::vector<std::pair<std::string, std::string>> Save(const std::string& file, const std::string& type,
                                                                 const std::vector<std::string>& vars,
                                                                 const std::string& contact = "")
    {
        // MyVars carries the dialog's own fields, joined by Vars into the form the server parses.
        return {{"HTMLFile", file},
                {"TheType", type},
                {"Operation", "New"},
                {"MyVars", Vars(vars)},
                {"Unique_ID", contact}};
    }

    testutil::TRegisteredDataRoot m_root;  // its registry file is TESSALY_REGISTRY, which comhost inherits
    std::string m_admin;
    std::vector<std::pair<std::string, std::string>> m_values;
    // Destroyed along with the fixture, which ends the server after each test.
    std::unique_ptr<testutil::TServer> m_server;
};

TEST_F(Refusals, EveryRefusedValueAnswers400NamingItsParameterOrField)
{
    // Gives each EditItem row an existing order, so the field named in the row is what the save
    // refuses.
    const std::string item = "items_ounique_id=$ORDER";
    // clang-format off
    const TRefusal refusals[] = {
        // Posted fields of a dialog save: no number, a decimal comma, no date, longer than the column.
        {"a quantity in words", "DialogSet",
         Save("EditItem.htm", "EditItem", {item, "items_prodname=Consulting", "items_quantity=three"}), 400,
         "items_quantity"},
        {"a decimal comma", "DialogSet",
         Save("EditItem.htm", "EditItem", {item, "items_quantity=3", "items_unitprice=80,50"}), 400, "items_unitprice"},
        {"a date that is none", "DialogSet",
         Save("EditOrder.htm", "EditOrder", {"orders_trans_type=Invoice", "orders_inv_date=the first of May"}), 400,
         "orders_inv_date"},
        {"a product name past its column", "DialogSet",
         Save("EditItem.htm", "EditItem", {item, "items_prodname=" + std::string(101, 'n')}), 400, "items_prodname"},
        {"a company past its column", "DialogSet",
         Save("EditContact.htm", "EditContact", {"customer_name=Long", "customer_company=" + std::string(61, 'c')}),
         400, "customer_company"},
        // The dialog a save names, and the order of an event's times.
        {"a dialog type nobody knows", "DialogSet", Save("", "EditNothing", {"customer_company=Not a dialog"}), 400,
         "TheType"},
        {"a template nobody knows, closing the window", "DialogSet",
         Save("closeifok", "Nonsense", {"events_caption=Lost"}), 400, "TheType"},
        {"an event that ends before it starts", "DialogSet",
         Save("EditEvent.htm", "ModifyEvent",
              {"events_caption=Backwards", "events_fstart=2026-12-22 14:30", "events_finish=2026-12-22 13:30"},
              "$CONTACT"),
         400, "events_finish"},
        {"an event whose end hour comes before its start", "DialogSet",
         Save("EditEvent.htm", "ModifyEvent",
              {"events_caption=Backwards", "events_fstart=2026-12-22 14:30", "events_finish_hrs=9",
               "events_finish_minutes=0"},
              "$CONTACT"),
         400, "events_finish_hrs"},
        {"a resize to before its start", "updateCalendar",
         {{"id", "$EVENT"}, {"title", "Shrunk"}, {"dayDelta", "0"}, {"minuteDelta", "-100000"}, {"Action", "Resized"}},
         400, "minuteDelta"},
        // Template names that leave the folders of templates.
        {"a template above the data root", "DialogGet", {{"HTMLFile", "../../../etc/passwd"}}, 400, "HTMLFile"},
        {"a database as a template", "DialogGet", {{"HTMLFile", "../Datamain/Datamain.fdb"}}, 400, "HTMLFile"},
        {"an absolute template path", "GetHTML", {{"HTMLFile", "/etc/passwd"}}, 400, "HTMLFile"},
        {"a mobile dialog outside its folder", "MobGetDialog", {{"HTMLFile", "../PageCalendar/Week.htm"}}, 400,
         "HTMLFile"},
        {"an event dialog that is no file name", "GetAddressDialog", {{"DialogName", "../EditEvent"}}, 400,
         "DialogName"},
        // Words of the grids.
        {"a sort column of no table", "LoadJSONPage", {{"LocalTablename", "addrbook"}, {"SortOn", "nosuch"}}, 400,
         "SortOn"},
        {"a sort direction", "LoadJSONPage",
         {{"LocalTablename", "addrbook"}, {"SortOn", "surname"}, {"SortDirection", "sideways"}}, 400, "SortDirection"},
        {"a table word", "LoadJSONPage", {{"LocalTablename", "nosuch"}}, 400, "LocalTablename"},
        {"a sort column of the contact grid", "LoadAddressbookJSONPage",
         {{"SortOn", "surname;--"}, {"Users", "$ADMIN"}}, 400, "SortOn"},
        {"a sort column of the order grid", "LoadOrdersJSONPage", {{"SortOn", "nosuch"}, {"SortValue", "x"}}, 400,
         "SortOn"},
        {"a sort column of the mail list", "LoadEmailJSONPage",
         {{"SortOn", "nosuch"}, {"SortValue", "x"}, {"AccountID", "900000000000000001"}, {"TheFolder", "1"}}, 400,
         "SortOn"},
        {"a kind of contact tab", "LoadAddrTab", {{"Unique_ID", "$CONTACT"}, {"TheType", "nosuch"}}, 400, "TheType"},
        {"a kind of address-book tab", "LoadAddrbookTab", {{"Unique_ID", "$CONTACT"}, {"TheType", "nosuch"}}, 400,
         "TheType"},
        {"a lookup list", "GetMaintainDialog", {{"TheTable", "nosuch"}}, 400, "TheTable"},
        {"a lookup list to change", "GetUpdateMaintain",
         {{"TheTable", "nosuch"}, {"TheAction", "Add"}, {"TheNewValue", "x"}}, 400, "TheTable"},
        {"a table to delete from", "DeleteRecord", {{"TheTable", "nosuch"}, {"LocalID", "1"}}, 400, "TheTable"},
        // Messages, mail accounts and orders by key.
        {"a message key that is no name", "GetEmailViewSubj", {{"uniq_email", "../x"}}, 400, "uniq_email"},
        {"a message source key that is no name", "GetEmailSource", {{"uniq_email", "../x"}}, 400, "uniq_email"},
        {"a message nobody has", "GetEmailViewSubj", {{"uniq_email", kMissingKey}}, 400, "uniq_email"},
        {"the text of a message nobody has", "GetEmailMsg", {{"uniq_email", kMissingKey}}, 400, "uniq_email"},
        {"a mail action", "UpdateEmail", {{"MyAction", "shred"}, {"MyData", kMissingKey}}, 400, "MyAction"},
        {"a sender that is none of the user's accounts", "SendEmail",
         {{"FromField", "nobody@example.com"}, {"ToField", "someone@example.com"}, {"Subject", "Hi"}}, 400,
         "FromField"},
        {"a sender's user id that is no name", "SendEmail",
         {{"UserID", "../x"}, {"FromField", "nobody@example.com"}, {"ToField", "someone@example.com"}}, 400, "UserID"},
        {"the invoice page of an order nobody has", "GetPDFName", {{"ounique_id", kMissingKey}}, 400, "ounique_id"},
        {"the invoice page of a key that is no name", "GetPDFName", {{"ounique_id", "../x"}}, 400, "ounique_id"},
        {"the invoice of a key that is no name", "GetPDFPrint", {{"ounique_id", "../x"}}, 400, "ounique_id"},
        // Other members that read a language, a dialog, a line or a user from their parameters.
        {"a language the site has not", "Translate", {{"LangString", "Yes|No"}, {"Language", "Klingon"}}, 400,
         "Language"},
        {"a calendar dialog nobody has", "GetCalendarDialog", {{"DialogName", "NoSuchDialog"}}, 400, "DialogName"},
        {"a calendar dialog that is no name", "GetCalendarDialog", {{"DialogName", "../Week"}}, 400, "DialogName"},
        {"a quick message nobody has", "GetMessage", {{"MsgNum", "7"}}, 400, "MsgNum"},
        {"a quick message to delete", "DeleteMessageAjax", {{"msgid", "7"}}, 400, "msgid"},
        {"a send folder of no user", "DeleteSendAttach", {{"UserID", "../x"}}, 400, "UserID"},
        {"an import for nobody", "ImportFiles", {{"UserID", "NOUSER"}, {"LastFileName", "contacts.csv"}}, 400,
         "UserID"},
    };
    // clang-format on
    for (const TRefusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // Every row runs with the administrator's session, so these refusals concern values, not
        // rights.
        const THttpAnswer answer = Call(refusal.member, refusal.fields);
        EXPECT_EQ(answer.status, refusal.status) << answer.body;
        // Passes only when the body begins with the name. A body of "items_quantity: ..." passes,
        // while one that mentions the name further in fails.
        EXPECT_EQ(answer.body.rfind(refusal.names, 0), 0u) << answer.body;
    }
    // Nothing of a refused save was stored.
    for (const char* sql : {"SELECT COUNT(*) FROM ITEMS WHERE PRODNAME = 'Consulting'",
                            "SELECT COUNT(*) FROM ADDRBOOK WHERE COMPANY = 'Not a dialog' OR NAME = 'Long'",
                            "SELECT COUNT(*) FROM EVENTS WHERE CAPTION IN ('Backwards', 'Lost', 'Shrunk')"})
        EXPECT_EQ(testutil::SelectInt(Site(), sql), 0) << sql;
    // The sender is named as it was given.
    EXPECT_NE(Call("SendEmail", {{"FromField", "nobody@example.com"}, {"ToField", "someone@example.com"}})
                  .body.find("'nobody@example.com'"),
              std::string::npos);
}

// A right the session's user lacks is refused with 403 naming what an administrator sets to allow it.
TEST_F(Refusals, ARefusedRightSaysWhatAnAdministratorCanGive)
{
    // A plain contact save with a name, sent with bob's session.
    auto bobSaves = Save("EditContact.htm", "EditContact", {"customer_name=Bob's"});
    // Overrides the default administrator UserID, so bob saves as himself and only his lack of an
    // insert right is at stake.
    bobSaves.emplace_back("UserID", "DEMOBOB");
    const THttpAnswer insert = Call("DialogSet", bobSaves, kBobSession);
    EXPECT_EQ(insert.status, 403);
    // The whole body is compared: the table, the right column IADDRBOOK and the value 1 an
    // administrator sets.
    EXPECT_EQ(insert.body, "Access denied: this needs insert rights for Addrbook (an administrator grants them: the "
                           "right column IADDRBOOK of the user set to 1)\n");

    // Bob reports to Ann, who reports to the administrator: he may not act for either.
    const THttpAnswer others = Call("LoadAddressbookJSONPage",
                                    {{"SortOn", "surname"}, {"Users", "$ADMIN"}, {"UserID", "DEMOBOB"}}, kBobSession);
    // The Users field names the administrator, whom bob may not act for.
    EXPECT_EQ(others.status, 403);
    EXPECT_EQ(others.body.rfind("Access denied: Users names a user this session may not act for", 0), 0u)
        << others.body;
    // Each word must appear in the body as a way an administrator can allow such access.
    for (const char* wayOut : {"ALLUSERACC", "team", "reporting chain"})
        EXPECT_NE(others.body.find(wayOut), std::string::npos) << wayOut << " in " << others.body;
}

}  // namespace
