// Saving dialog value lines: field kinds, passwords, the echo, and a failing save undone as a whole.
#include <gtest/gtest.h>

#include "core/Cipher.h"
#include "core/Helpers.h"
#include "core/PostedValues.h"
#include "platform/db/Database.h"
#include "tests/template/TemplateFixture.h"

namespace templatetest {
namespace {

// Separator between posted dialog lines: each line is "name:value", and the tests join their lines
// with it before handing them to SaveDialogValuesFinal.
const std::string kFF = "\xC3\xBF";

class TPostedTest : public TTemplateTest {
protected:
    // Runs a query whose first column is a single count on the module's Query3 and closes it
    // again, so the next Count call can reopen the same query with other SQL.
    std::int64_t Count(const std::string& sql, const core::TSqlParams& params)
    {
        dm->QueryOpen(dm->Query3, sql, params);
        const std::int64_t n = dm->Query3.Field(0).AsInt64();
        dm->Query3.Close();
        return n;
    }
};

TEST_F(TPostedTest, NewContactFromDialogLines)
{
    const std::string name = "Abc" + core::NewUnique_id();
    // Traced: "Customer_Name:" comes back in lower case as "customer_name---" followed by the
    // name, "customer_city:" with nothing after the colon echoes an empty value, and "nocolon"
    // with no colon still echoes as a name with an empty value; the echo lines are joined with
    // "<br>".
    const std::string echo =
        core::SaveDialogValuesFinal(*dm, "Customer_Name:" + name + kFF + "customer_city:" + kFF + "nocolon", "New");
    EXPECT_EQ(echo, "customer_name---" + name + "<br>customer_city---<br>nocolon---");
    // The blank city may be stored as an empty string or as NULL, so the check accepts either.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE NAME = ? AND (CITY = '' OR CITY IS NULL)", {name}), 1);
    // The new contact has its key and its custom-values row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK A JOIN CUSTVALUES C ON C.UNIQUE_ID = A.UNIQUE_ID WHERE A.NAME = ?",
                    {name}),
              1);
}

TEST_F(TPostedTest, EchoIsEscapedAndValuesKeepColons)
{
    // The value is split only at the first colon, so "a:b" stays whole; a field that matches no
    // column is still echoed, with its markup escaped.
    const std::string echo = core::SaveDialogValuesFinal(*dm, "nosuch_x:<b>a:b</b>", "Edit");
    EXPECT_EQ(echo, "nosuch_x---&lt;b&gt;a:b&lt;/b&gt;");
}

TEST_F(TPostedTest, FieldKinds)
{
    const std::string eventId = core::NewUnique_id();
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, ALLDAY, REMPOPUP, REMPOPMIN) VALUES (?, 'x', 0, 0, 5)", {eventId});
    core::QueryOpen(dm->TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = ?", {eventId});
    db::TQuery& events = dm->TableEvents;
    events.Edit();
    struct TCase {
        const char *field, *value;
        bool written;
    };
    // written means UpdateTheField answered an empty string; a non-empty answer is its message,
    // and the field is left as it was.
    const TCase cases[] = {
        {"caption", "A \"quoted\" <caption>", true},
        {"allday", "on", true},      // SMALLINT flag
        {"rempopup", "TRUE", true},  // INTEGER flag
        {"rempopmin", "15", true},
        {"fstart", "2026-02-03 09:30", true},
        {"finish", "2026-02-30", false},  // no such day: skipped, not raised
        {"rempopmin", "ten", false},
        {"nosuchfield", "1", false},
    };
    // Every case runs on the same open row in edit state, so a later case for a field (the second
    // rempopmin) must not overwrite an earlier good value when it is refused.
    for (const TCase& c : cases)
        EXPECT_EQ(core::UpdateTheField(*dm, &events, c.field, c.value).empty(), c.written) << c.field;
    events.Post();
    EXPECT_EQ(events.FieldByName("CAPTION").AsString(), "A \"quoted\" <caption>");
    EXPECT_EQ(events.FieldByName("ALLDAY").AsInteger(), 1);
    EXPECT_EQ(events.FieldByName("REMPOPUP").AsInteger(), 1);
    EXPECT_EQ(events.FieldByName("REMPOPMIN").AsInteger(), 15);
    // A value given to the minute is stored with zero seconds.
    EXPECT_EQ(events.FieldByName("FSTART").AsString(), "2026-02-03 09:30:00");
    EXPECT_TRUE(events.FieldByName("FINISH").IsNull());

    events.Edit();
    // An empty value clears the two kinds differently: the flag becomes 0 while the number becomes
    // NULL.
    EXPECT_EQ(core::UpdateTheField(*dm, &events, "allday", ""), "");
    EXPECT_EQ(core::UpdateTheField(*dm, &events, "rempopmin", ""), "");
    events.Post();
    EXPECT_EQ(events.FieldByName("ALLDAY").AsInteger(), 0);
    EXPECT_TRUE(events.FieldByName("REMPOPMIN").IsNull());
    // With no query to write into, the call answers a message instead of writing anything.
    EXPECT_NE(core::UpdateTheField(*dm, nullptr, "x", "y"), "");
}

TEST_F(TPostedTest, PasswordIsStoredEncipheredAndEmptyKeepsIt)
{
    const std::string userId = core::NewUnique_id();
    // The check below compares PASSWORD with a fresh DoEncrypt of the clear text, so it relies on
    // the same text always giving the same stored form.
    const std::string stored = core::DoEncrypt("Old-Secret1");
    Exec("INSERT INTO USERS (USERID, USERNAME, PASSWORD) VALUES (?, ?, ?)", {userId, "u" + userId.substr(8), stored});
    // The key line may follow or precede the values; an empty password line must leave the stored
    // value as it was while the name is still written.
    core::SaveDialogValuesFinal(*dm, "users_userid:" + userId + kFF + "users_password:" + kFF + "users_fname:Ann",
                                "Edit");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM USERS WHERE USERID = ? AND PASSWORD = ? AND FNAME = 'Ann'", {userId, stored}),
              1);
    core::SaveDialogValuesFinal(*dm, "users_password:New-Secret2" + kFF + "users_userid:" + userId, "Edit");
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM USERS WHERE USERID = ? AND PASSWORD = ?", {userId, core::DoEncrypt("New-Secret2")}),
        1);
}

// An edit writes the record its posted key names, wherever the table's query stands, and nothing else; a post
// that names no existing record is refused before anything is written.
TEST_F(TPostedTest, EditWritesOnlyTheRecordItsKeyNames)
{
    const std::string userId = core::NewUnique_id();
    Exec("INSERT INTO USERS (USERID, USERNAME, FNAME) VALUES (?, ?, 'Before')", {userId, "e" + userId.substr(8)});
    const std::string contactId = core::NewUnique_id();
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, NAME, COMPANY) VALUES (?, 'Edited', 'Before')", {contactId});
    struct TCase {
        std::string lines;
        bool refused;
    };
    // Refused cases cover a missing key, a key naming no row, and a key for one table with values
    // for another.
    const TCase cases[] = {
        {"users_fname:After" + kFF + "users_userid:" + userId, false},
        {"customer_unique_id:" + contactId + kFF + "customer_company:After", false},
        {"users_fname:After", true},                                                 // no key: not the first user
        {"users_userid:" + core::NewUnique_id() + kFF + "users_fname:After", true},  // no such user
        {"customer_company:After", true},                                            // not the first contact
        {"customer_unique_id:" + contactId + kFF + "users_fname:After", true},       // the user is not named
    };
    for (const TCase& c : cases) {
        // Both rows are set back to 'Before' and committed before each case, so each case is
        // judged from the same start.
        Exec("UPDATE USERS SET FNAME = 'Before' WHERE USERID = ?", {userId});
        Exec("UPDATE ADDRBOOK SET COMPANY = 'Before' WHERE UNIQUE_ID = ?", {contactId});
        dm->IBTransaction1.CommitRetaining();
        if (c.refused)
            EXPECT_THROW(core::SaveDialogValuesFinal(*dm, c.lines, "Edit"), std::runtime_error) << c.lines;
        else
            EXPECT_NO_THROW(core::SaveDialogValuesFinal(*dm, c.lines, "Edit")) << c.lines;
        dm->IBTransaction1.CommitRetaining();
        // A row is expected to change only when the case names its own key and is not refused.
        const bool userChanged = c.lines.find("users_userid:" + userId) != std::string::npos && !c.refused;
        const bool contactChanged = c.lines.find("customer_unique_id:") != std::string::npos && !c.refused;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM USERS WHERE USERID = ? AND FNAME = 'After'", {userId}), userChanged)
            << c.lines;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE UNIQUE_ID = ? AND COMPANY = 'After'", {contactId}),
                  contactChanged)
            << c.lines;
        // No other row of either table may have taken the value, whichever record the table's
        // query stood on.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM USERS WHERE FNAME = 'After' AND USERID <> ?", {userId}), 0) << c.lines;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE COMPANY = 'After' AND UNIQUE_ID <> ?", {contactId}), 0)
            << c.lines;
    }
}

TEST_F(TPostedTest, FailingSaveKeepsNothing)
{
    const std::string name = "Zed" + core::NewUnique_id();
    // The contact is posted first (table words in order), then the form name is too long for its column.
    const std::string lines = "customer_name:" + name + kFF + "webtolead_formname:" + std::string(300, 'x');
    EXPECT_THROW(core::SaveDialogValuesFinal(*dm, lines, "New"), db::EDatabaseError);
    // Committing here makes the count below see only what the failed save left behind; the contact
    // posted first must be gone too.
    dm->IBTransaction1.CommitRetaining();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE NAME = ?", {name}), 0);
    // The module is usable afterwards.
    EXPECT_EQ(core::SaveDialogValuesFinal(*dm, "customer_name:" + name, "New"), "customer_name---" + name);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE NAME = ?", {name}), 1);
}

}  // namespace
}  // namespace templatetest
