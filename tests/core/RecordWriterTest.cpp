/*
 * Exercises the record writer through the records fixture's database: how a dialog name chooses
 * the table, standing query and key column to edit, how UpdateField writes one posted value into
 * the row a query holds in edit state, and how records are inserted with defaults, deleted, and
 * saved again after a lock conflict. The fixture puts one row in each table and reopens the
 * standing queries, which the later lookups go through. Most tests put a row in edit state, call
 * the writer, check the row, the changed flag and the change note, then cancel so the next case
 * starts from the same values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <limits>

#include "core/Helpers.h"
#include "core/RecordWriter.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "tests/core/RecordsFixture.h"

namespace {

using recordstest::TRecordsTest;

// One row of each table the dialogs below work on.
class RecordWriterTest : public TRecordsTest {
protected:
    void SetUp() override
    {
        TRecordsTest::SetUp();
        // Two EMAIL rows share the number 5 under accounts A1 and A2, for the delete test's
        // account check; M3 already sits in folder 3, where the delete test expects deleted
        // messages to go. E1's start carries 37 seconds so the update tests can see the seconds
        // dropped.
        for (const char* sql : {
                 "INSERT INTO USERS (USERID, USERNAME, USERTYPE, PASSWORD, ANSWER) VALUES ('U1', 'bob', "
                 "'Administrator', 'old', 'rex')",
                 "INSERT INTO ADDRBOOK (UNIQUE_ID, NAME) VALUES ('C1', 'Ann')",
                 "INSERT INTO ORDERS (OUNIQUE_ID) VALUES ('O1')",
                 "INSERT INTO ITEMS (UNIQITEMID, OUNIQUE_ID) VALUES ('I1', 'O1')",
                 "INSERT INTO NOTES (NOTE_ID) VALUES ('N1')",
                 "INSERT INTO PRODUCTS (UNIQPRODID, PRODID) VALUES ('P1', 'CODE')",
                 "INSERT INTO TASKPAD (TASK_ID, SUBJECT) VALUES ('T1', 'first')",
                 "INSERT INTO TASKPAD (TASK_ID, SUBJECT) VALUES ('T2', 'second')",
                 "INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH, REMPOPMIN, ALLDAY) VALUES ('E1', 'Kick-off', "
                 "'2024-05-01 10:00:37', '2024-05-01 11:00:00', 5, 0)",
                 "INSERT INTO RESOURCE (CALID, RESID, RESNAME) VALUES ('CAL1', 7, 'Work')",
                 "INSERT INTO ACCOUNTS (ACCOUNTID, NAME, SMTPPASS) VALUES ('A1', 'Mail', 'old')",
                 "INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID) VALUES ('M1', 'A1', '1')",
                 "INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID) VALUES ('M3', 'A1', '3')",
                 "INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID) VALUES ('5', 'A1', '1')",
                 "INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID) VALUES ('5', 'A2', '1')",
             })
            Exec(sql);
        dm->OpenTables();  // the standing queries were opened on the empty tables
    }

    // Positions the standing query for a request word on the row whose column equals key and puts
    // it in edit state; a failed Locate is only reported, and the query is then edited on whatever
    // row it held.
    db::TQuery& EditRow(const std::string& word, const std::string& column, const std::string& key)
    {
        db::TQuery& query = *dm->GetTheTable(word);
        EXPECT_TRUE(query.Locate(column, key));
        query.Edit();
        return query;
    }
};

TEST_F(RecordWriterTest, DialogNamesChooseTableQueryAndKey)
{
    struct TCase {
        const char* dialog;
        const char* key;
        const char* userID;
        const char* operation;
        const char* tableWord;
        const char* query;
        const char* keyName;
        bool found;
        const char* current;  // when found: the current row's key column and value
    };
    // Each case gives the dialog name, key, user id and operation, then the expected table word,
    // query name, key column, whether the record was found, and the current row's key.
    const TCase cases[] = {
        // "item" is tested before "note".
        {"editnoteitem", "I1", "", "Edit", "items", "TableItems", "uniqitemid", true, "UNIQITEMID=I1"},
        {"EditNote.htm", "N1", "", "Edit", "notes", "TableNotes", "note_id", true, "NOTE_ID=N1"},
        {"journal", "N1", "", "Edit", "notes", "TableNotes", "note_id", true, "NOTE_ID=N1"},
        // A product is found by its UNIQPRODID, never by its product code.
        {"EditProduct", "P1", "", "Edit", "products", "TableProducts", "uniqprodid", true, "UNIQPRODID=P1"},
        {"EditProduct", "CODE", "", "Edit", "products", "TableProducts", "uniqprodid", false, ""},
        {"deletecalendar", "CAL1", "", "Edit", "resource", "TableResource", "calid", true, "CALID=CAL1"},
        {"xcalendar", "7", "", "Edit", "resource", "TableResource", "resid", true, "CALID=CAL1"},
        {"xcalendar", "", "", "Edit", "resource", "TableResource", "resid", false, ""},
        {"xcalendar", "abc", "", "Edit", "resource", "TableResource", "resid", false, ""},
        {"ModifyResource", "", "U1", "New", "resource", "TableResource", "userID", true, ""},
        {"ModifyResource", "CAL1", "U1", "Edit", "resource", "TableResource", "calid", true, "CALID=CAL1"},
        // The order family by its exact names; "orders" reaches ORDERS through "order".
        {"Orders", "O1", "", "Edit", "orders", "TableOrders", "ounique_id", true, "OUNIQUE_ID=O1"},
        {"orders", "O1", "", "Edit", "orders", "TableOrders", "ounique_id", true, "OUNIQUE_ID=O1"},
        {"Credit Notes", "O1", "", "Edit", "orders", "TableOrders", "ounique_id", true, "OUNIQUE_ID=O1"},
        {"EditTask", "T2", "", "Edit", "taskpad", "TableTasks", "task_id", true, "TASK_ID=T2"},
        {"EditTask", "   ", "", "New", "taskpad", "TableTasks", "task_id", false, ""},
        // "account" comes before "email".
        {"EmailAccount", "A1", "", "Edit", "accounts", "TableAccounts", "accountid", true, "ACCOUNTID=A1"},
        {"ModifyUser", "U1", "", "Edit", "users", "TableUsers", "userid", true, "USERID=U1"},
        {"modifysettings", "", "U1", "Edit", "users", "TableUsers", "userID", true, "USERID=U1"},
        {"ModifyGlobals", "", "", "Edit", "globals", "TableGlobals", "Unique_id", true, ""},
        // The exact test of "ModifyGlobals" counts letter case; nothing else matches it then.
        {"modifyglobals", "", "", "Edit", "customer", "TableCustomer", "Unique_id", true, "UNIQUE_ID=C1"},
        {"ModifyLanguage", "", "", "Edit", "language", "TableLanguage", "C1", false, ""},
        {"EditContact.htm", "", "", "Edit", "customer", "TableCustomer", "Unique_id", true, "UNIQUE_ID=C1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.dialog) + " / " + c.key);
        // The contact id C1 is passed for every case; dialogs without a key of their own, such as
        // EditContact.htm and the lower-case modifyglobals, find the contact by it, and
        // ModifyLanguage even reports it as its key name.
        core::TTableToUpdate target = core::GetTableToUpdate(*dm, c.dialog, "C1", c.userID, c.operation, c.key);
        EXPECT_EQ(target.TableWord, c.tableWord);
        ASSERT_NE(target.Query, nullptr);
        EXPECT_EQ(dm->QueryName(*target.Query), c.query);
        // Whatever the dialog, the returned query must be open and the contact must have been
        // found.
        EXPECT_TRUE(target.Query->Active());
        EXPECT_EQ(target.KeyName, c.keyName);
        EXPECT_EQ(target.RecordFound, c.found);
        EXPECT_TRUE(target.ContactFound);
        // Splits the expected text at '=': "UNIQITEMID=I1" checks that column UNIQITEMID of the
        // current row holds I1.
        if (*c.current) {
            const std::string current = c.current;
            const std::size_t equals = current.find('=');
            EXPECT_EQ(target.Query->FieldByName(current.substr(0, equals)).AsString(), current.substr(equals + 1));
        }
    }
    // An unknown contact id leaves the contact dialog without a record.
    EXPECT_FALSE(core::GetTableToUpdate(*dm, "EditContact.htm", "nobody", "", "Edit", "").RecordFound);
    // A new calendar of a user positions the user.
    core::GetTableToUpdate(*dm, "ModifyResource", "C1", "U1", "New", "");
    // Afterwards the users query must stand on U1, the user id given for the new calendar.
    EXPECT_EQ(dm->TableUsers.FieldByName("USERID").AsString(), "U1");
}

TEST_F(RecordWriterTest, AStaleKeyNeverWritesTheCurrentRow)
{
    // First position the task query on T1, so the later miss leaves it standing there.
    ASSERT_TRUE(core::GetTableToUpdate(*dm, "EditTask", "", "", "Edit", "T1").RecordFound);
    core::TTableToUpdate target = core::GetTableToUpdate(*dm, "EditTask", "", "", "Edit", "T9");
    EXPECT_FALSE(target.RecordFound);
    ASSERT_EQ(target.Query->FieldByName("TASK_ID").AsString(), "T1");  // the query stayed on another record

    bool changed = false;
    std::string note;
    target.Query->Edit();
    // The query is in edit state on T1 but the key says T9, so UpdateField throws ERecordNotFound
    // instead of writing T1's subject; the request word tasks names TASKPAD.
    EXPECT_THROW(core::UpdateField(*dm, "tasks", "subject", "overwritten", " => ", changed, note, "T9"),
                 core::ERecordNotFound);
    target.Query->Cancel();
    // A query that nobody put in edit state is not written either.
    EXPECT_THROW(core::UpdateField(*dm, "tasks", "subject", "overwritten", " => ", changed, note),
                 core::ERecordNotFound);
    // Neither refused call sets changed, and T1's stored subject is still the original.
    EXPECT_FALSE(changed);
    EXPECT_EQ(Value("SELECT SUBJECT FROM TASKPAD WHERE TASK_ID = 'T1'"), "first");

    // The right key writes.
    target.Query->Edit();
    // With edit state and the matching key the value is written to the row, and reaches the table
    // once the query posts.
    core::UpdateField(*dm, "tasks", "subject", "renamed", " => ", changed, note, "T1");
    target.Query->Post();
    EXPECT_TRUE(changed);
    EXPECT_EQ(Value("SELECT SUBJECT FROM TASKPAD WHERE TASK_ID = 'T1'"), "renamed");
}

TEST_F(RecordWriterTest, UpdateFieldByColumnKind)
{
    // Suffixes _hrs (or -hrs), _minutes and _day change one part of a datetime column; e.g.
    // fstart_minutes=30 on 10:00:37 gives 10:30:00, keeping hours and date and clearing the
    // seconds. Only the caption and allday cases expect a note line, "  field: old => new" with
    // blanks around the separator; the datetime and REMPOPMIN changes leave the note empty.
    struct TCase {
        const char* field;
        const char* value;
        const char* column;
        const char* expected;  // the column's text after the write
        bool changed;
        const char* note;
    };
    // E1 starts 2024-05-01 10:00:37 and finishes 11:00:00; REMPOPMIN is 5, ALLDAY 0.
    const TCase table[] = {
        // Hours only; the seconds are cleared.
        {"fstart_hrs", "9", "FSTART", "2024-05-01 09:00:00", true, ""},
        {"fstart-hrs", "9", "FSTART", "2024-05-01 09:00:00", true, ""},
        {"fstart_minutes", "30", "FSTART", "2024-05-01 10:30:00", true, ""},
        {"fstart_day", "12", "FSTART", "2024-05-12 10:00:00", true, ""},
        {"fstart", "2024-06-02", "FSTART", "2024-06-02 00:00:00", true, ""},
        // The day of FINISH follows the start: a posted day is ignored.
        {"finish_day", "12", "FINISH", "2024-05-01 11:00:00", false, ""},
        {"finish_hrs", "13", "FINISH", "2024-05-01 13:00:00", true, ""},
        {"rempopmin", "15", "REMPOPMIN", "15", true, ""},
        {"rempopmin", "5", "REMPOPMIN", "5", false, ""},
        {"rempopmin", "", "REMPOPMIN", "5", false, ""},
        {"caption", "Kick-off", "CAPTION", "Kick-off", false, ""},
        {"caption", "O'Neil's \"plan\"", "CAPTION", "O'Neil's \"plan\"", true,
         "  caption: Kick-off => O'Neil's \"plan\"\n"},
        {"allday", "1", "ALLDAY", "1", true, "  allday: 0 => 1\n"},
        {"allday", "", "ALLDAY", "", true, "  allday: 0 => \n"},
        {"nosuchcolumn", "1", "CAPTION", "Kick-off", false, ""},
    };
    // Each case edits E1 afresh and cancels at the end, so no value carries over; note starts as
    // "stale" and must end as only this call's line or empty, so UpdateField replaces it.
    for (const TCase& c : table) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        db::TQuery& events = EditRow("events", "EVENTID", "E1");
        bool changed = false;
        std::string note = "stale";
        // An empty value leaves REMPOPMIN at 5 and unchanged, but clears ALLDAY and counts as a
        // change; an unknown field name changes nothing.
        core::UpdateField(*dm, "events", c.field, c.value, "=>", changed, note, "E1");
        EXPECT_EQ(events.FieldByName(c.column).AsString(), c.expected);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(note, c.note);
        events.Cancel();
    }
}

TEST_F(RecordWriterTest, UpdateFieldRejectsNumbersThatAreNot)
{
    // Each value fails to parse as a whole: letters or a fraction for the integer REMPOPMIN,
    // trailing letters in an hour, a month name in a date.
    for (const auto& [field, value] :
         {std::pair{"rempopmin", "abc"}, {"rempopmin", "1.5"}, {"fstart_hrs", "9x"}, {"fstart", "2024-May-02"}}) {
        SCOPED_TRACE(std::string(field) + "=" + value);
        db::TQuery& events = EditRow("events", "EVENTID", "E1");
        bool changed = false;
        std::string note;
        // Each throws EConvertError and nothing is written: changed stays false and both columns
        // keep their starting values.
        EXPECT_THROW(core::UpdateField(*dm, "events", field, value, "=>", changed, note), platform::EConvertError);
        EXPECT_FALSE(changed);
        EXPECT_EQ(events.FieldByName("REMPOPMIN").AsString(), "5");
        EXPECT_EQ(events.FieldByName("FSTART").AsString(), "2024-05-01 10:00:37");
        events.Cancel();
    }
}

TEST_F(RecordWriterTest, ChangeNotesNeverHoldSecrets)
{
    struct TCase {
        const char* word;
        const char* keyColumn;
        const char* key;
        const char* field;
        const char* note;
    };
    // password, answer and smtppass are noted only as "(changed)", while username shows old and
    // new values around the separator; in every case the value itself is still written.
    const TCase cases[] = {
        {"users", "USERID", "U1", "password", "  password: (changed)\n"},
        {"users", "USERID", "U1", "answer", "  answer: (changed)\n"},
        {"accounts", "ACCOUNTID", "A1", "smtppass", "  smtppass: (changed)\n"},
        {"users", "USERID", "U1", "username", "  username: bob :: s3cret\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.field);
        db::TQuery& query = EditRow(c.word, c.keyColumn, c.key);
        bool changed = false;
        std::string note;
        core::UpdateField(*dm, c.word, c.field, "s3cret", "::", changed, note, c.key);
        EXPECT_TRUE(changed);
        EXPECT_EQ(note, c.note);
        EXPECT_EQ(query.FieldByName(c.field).AsString(), "s3cret");
        query.Cancel();
    }
}

TEST_F(RecordWriterTest, InsertRecordMakesARowForEveryTableWithDefaults)
{
    struct TCase {
        const char* name;
        const char* table;
        const char* keyColumn;
    };
    const TCase cases[] = {
        {"customer", "ADDRBOOK", "UNIQUE_ID"},
        {"ADDRBOOK", "ADDRBOOK", "UNIQUE_ID"},
        {"TASKPAD", "TASKPAD", "TASK_ID"},
        {"ACCOUNTS", "ACCOUNTS", "ACCOUNTID"},
        {"TEAMS", "TEAMS", "TEAMID"},
        {"USERS", "USERS", "USERID"},
        {"CALLS", "CALLS", "CALL_ID"},
        {"OPPOR", "OPPOR", "OPPOR_ID"},
        {"EVENTS", "EVENTS", "EVENTID"},
        {"ISSUES", "ISSUES", "ISSUE_ID"},
        {"NOTES", "NOTES", "NOTE_ID"},
        {"PRODUCTS", "PRODUCTS", "UNIQPRODID"},
        {"CUSTFIELDS", "CUSTFIELDS", "FIELDID"},
        {"RESOURCE", "RESOURCE", "CALID"},
        {"ORDERS", "ORDERS", "OUNIQUE_ID"},
        {"ITEMS", "ITEMS", "UNIQITEMID"},
        {"CAMPAIGNS", "CAMPAIGNS", "CAMP_ID"},
        {"WEBTOLEAD", "WEBTOLEAD", "WEBID"},
        {"WORKFLOW", "WORKFLOW", "FLOWID"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // InsertRecord takes a table name, or the word customer for ADDRBOOK, the order id O1 and
        // the user U1, and returns the new key; each table must then hold exactly one row under
        // that key.
        const std::string key = core::InsertRecord(*dm, dm->Query1, c.name, "O1", "U1");
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE " + c.keyColumn + " = ?", {key}), 1);
    }
    // A custom field's key is "F" and a record key; an order line belongs to its order.
    const std::string fieldKey = core::InsertRecord(*dm, dm->Query1, "CUSTFIELDS", "", "U1");
    // 19 characters: the 'F' plus 18, the length that the generated USERID, CALID and OUNIQUE_ID
    // keys have further down.
    EXPECT_EQ(fieldKey.size(), 19u);
    EXPECT_EQ(fieldKey[0], 'F');
    const std::string itemKey = core::InsertRecord(*dm, dm->Query1, "ITEMS", "O1", "U1");
    // The order id passed in becomes the new item's OUNIQUE_ID.
    EXPECT_EQ(Value("SELECT OUNIQUE_ID FROM ITEMS WHERE UNIQITEMID = ?", {itemKey}), "O1");
}

// A new record whose key another process made already (here: the same slot and clock give the same key again) is
// made with a fresh key; the row that held the key stays as it was, and the new one is stored once.
TEST_F(RecordWriterTest, InsertRecordMeetingATakenKeyRetriesWithAFreshOne)
{
    // Fixing the clock and the key slot makes NewUnique_id give the same key twice; the first copy
    // is stored by hand, so InsertRecord's first key is already taken.
    const platform::TDateTime moment = platform::EncodeDateTime(2026, 3, 4, 5, 6, 7, 890);
    platform::SetNowForTests([moment] { return moment; });
    core::SetUnique_idSlotForTests(17);
    const std::string taken = core::NewUnique_id();
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME) VALUES (?, ?)", {taken, "Elsewhere"});
    core::SetUnique_idSlotForTests(17);  // the next key is the taken one again
    const std::string key = core::InsertRecord(*dm, dm->Query1, "customer", "", "U1");
    core::SetUnique_idSlotForTests(-1);
    EXPECT_NE(key, taken);
    // The retried key keeps the first 15 characters of the taken one and differs only after them.
    EXPECT_EQ(key.substr(0, 15), taken.substr(0, 15));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ADDRBOOK WHERE UNIQUE_ID = ?", {key}), 1);
    EXPECT_EQ(Value("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = ?", {taken}), "Elsewhere");
}

// A save meets the contact another call is changing. When that call commits while the save waits, the save goes
// through on top of it; when it commits only after the save's wait timed out, the save runs once more (nothing
// lost, nothing twice). When it holds the row past the lock time-out both times, the save ends with an update
// conflict and nothing of it is stored. A save that committed a part before the conflict is not run again.
TEST_F(RecordWriterTest, RunSaveRunsAgainOnceAfterAConflictAndOtherwiseStoresNothing)
{
    // A short lock time-out in the site's settings, so that in the cases below a hold of 300 ms
    // ends within the save's wait and one of 1600 ms outlasts it.
    platform::TIniFile(recordstest::TemplateRoot().root.registryFile)
        .WriteString(platform::kControlKey, "DatabaseLockTimeout", "1");
    // The contact is committed first so the second connection can see and update it.
    const std::string contact = core::InsertRecord(*dm, dm->Query1, "customer", "", "U1");
    dm->IBTransaction1.CommitRetaining();
    // A second connection to the same site; its uncommitted updates below hold the contact's row
    // against this one.
    std::unique_ptr<core::TDM> other = OpenSite("acme");
    std::atomic<int> runs{0};
    // Builds a save that adds a note, then updates the contact's company and commits; runs counts
    // the calls. The note comes first so a run that timed out and left its note would show up as a
    // second note.
    const auto save = [&](const std::string& company) {
        return [&, company] {
            ++runs;
            dm->QueryExec(dm->Query1, "INSERT INTO NOTES (NOTE_ID, UNIQUE_ID, SUBJECT) VALUES (?, ?, ?)",
                          {core::NewUnique_id(), contact, company});
            dm->QueryExec(dm->Query1, "UPDATE ADDRBOOK SET COMPANY = ? WHERE UNIQUE_ID = ?", {company, contact});
            dm->IBTransaction1.CommitRetaining();
            return std::string("saved");
        };
    };

    // The other call commits while the save's statement waits for the row: the save goes through at once. It
    // commits after the statement's wait timed out: the save runs once more, and goes through then.
    for (const int expectedRuns : {1, 2}) {
        SCOPED_TRACE(expectedRuns);
        // after only tags the surname and company with the hold length; the actual waits are in
        // the thread below.
        const int after = expectedRuns == 1 ? 300 : 1600;
        other->QueryExec(other->Query1, "UPDATE ADDRBOOK SET SURNAME = ? WHERE UNIQUE_ID = ?",
                         {"Other " + std::to_string(after), contact});
        runs = 0;
        // Waits until the save has started its expectedRuns-th run, then commits: 300 ms into the
        // first run, or 200 ms into the second, by which time the first run's wait has timed out.
        std::thread commitLater([&, after, expectedRuns] {
            // A commit awaited by a second run: the first one has timed out.
            while (runs < expectedRuns) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(expectedRuns == 1 ? 300 : 200));
            other->IBTransaction1.CommitRetaining();
        });
        const std::string company = "First " + std::to_string(after);
        EXPECT_EQ(core::RunSave(*dm, save(company)), "saved");
        commitLater.join();
        EXPECT_EQ(runs, expectedRuns);
        // Both writes stay: the other call's surname and this save's company.
        EXPECT_EQ(Value("SELECT SURNAME || '/' || COMPANY FROM ADDRBOOK WHERE UNIQUE_ID = ?", {contact}),
                  "Other " + std::to_string(after) + "/" + company);
        // One note per company, so a timed-out first run left nothing behind.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM NOTES WHERE SUBJECT = ?", {company}), 1);
    }

    // The other call holds the row past the lock time-out, twice: nothing of the save stays.
    other->QueryExec(other->Query1, "UPDATE ADDRBOOK SET SURNAME = ? WHERE UNIQUE_ID = ?", {"Held", contact});
    runs = 0;
    // The row stays held through both runs, so RunSave stops after the second and throws
    // EUpdateConflict.
    EXPECT_THROW(core::RunSave(*dm, save("Second")), db::EUpdateConflict);
    EXPECT_EQ(runs, 2);
    other->IBTransaction1.CommitRetaining();
    // The company is still the one of the 1600 round: nothing of the failed save was stored.
    EXPECT_EQ(Value("SELECT SURNAME || '/' || COMPANY FROM ADDRBOOK WHERE UNIQUE_ID = ?", {contact}),
              "Held/First 1600");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM NOTES WHERE SUBJECT = 'Second'"), 0);

    // A save that committed a part before its conflict is not run again: that part would be stored twice.
    other->QueryExec(other->Query1, "UPDATE ADDRBOOK SET SURNAME = ? WHERE UNIQUE_ID = ?", {"Again", contact});
    runs = 0;
    // Commits its note before the update that meets the lock; RunSave must then rethrow rather
    // than run it a second time.
    const auto commitFirst = [&] {
        ++runs;
        dm->QueryExec(dm->Query1, "INSERT INTO NOTES (NOTE_ID, UNIQUE_ID, SUBJECT) VALUES (?, ?, ?)",
                      {core::NewUnique_id(), contact, "Third"});
        dm->IBTransaction1.CommitRetaining();
        dm->QueryExec(dm->Query1, "UPDATE ADDRBOOK SET COMPANY = ? WHERE UNIQUE_ID = ?", {"Third", contact});
        return std::string("saved");
    };
    EXPECT_THROW(core::RunSave(*dm, commitFirst), db::EUpdateConflict);
    other->IBTransaction1.CommitRetaining();
    EXPECT_EQ(runs, 1);
    // The committed note stays, exactly once.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM NOTES WHERE SUBJECT = 'Third'"), 1);
}

TEST_F(RecordWriterTest, NewContactTakesItsDefaultsAndQuotesArriveIntact)
{
    // A default city with both quote kinds, a semicolon and a comment marker; closing TableGlobals
    // lets the insert read the new value.
    Exec("UPDATE GLOBALS SET DEFCITY = ?", {"O'Hara \"Town\"; --"});
    dm->TableGlobals.Close();
    const std::string key = core::InsertRecord(*dm, dm->Query1, "customer", "", "U1");
    db::TQuery row(dm->IBDatabase1, dm->IBTransaction1);
    core::QueryOpen(row, "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {key});
    ASSERT_FALSE(row.IsEmpty());
    // The city arrives unchanged, and the other columns hold the caller's user id, a creation time
    // and the new contact's fixed defaults.
    EXPECT_EQ(row.FieldByName("CITY").AsString(), "O'Hara \"Town\"; --");
    EXPECT_EQ(row.FieldByName("USERID").AsString(), "U1");
    EXPECT_EQ(row.FieldByName("RECTYPE").AsString(), "Individual");
    EXPECT_EQ(row.FieldByName("OWNER").AsString(), "Public");
    EXPECT_EQ(row.FieldByName("COUNTRY").AsString(), "United States");
    EXPECT_EQ(row.FieldByName("IDSTATUS").AsString(), "Lead");
    EXPECT_EQ(row.FieldByName("DIRTY").AsInteger(), 1);
    EXPECT_EQ(row.FieldByName("PUB_STATUS").AsFloat(), 1.0);
    EXPECT_FALSE(row.FieldByName("CTIME").IsNull());
}

TEST_F(RecordWriterTest, AnUnknownUserOwnsNothing)
{
    // An unknown, an empty and a quote-carrying user id each give a task whose USERID is empty.
    for (const char* user : {"nobody", "", "U1' OR '1'='1"}) {
        SCOPED_TRACE(user);
        const std::string key = core::InsertRecord(*dm, dm->Query1, "TASKPAD", "", user);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM TASKPAD WHERE TASK_ID = ? AND USERID = ''", {key}), 1);
    }
}

TEST_F(RecordWriterTest, InsertRecordRefusesTablesWithoutDefaults)
{
    // ROLES and EMAIL have no defaults, and the third name carries extra statement text; each
    // throws EDatabaseError, and USERS still holds only U1 afterwards.
    for (const char* table : {"ROLES", "EMAIL", "USERS (USERID) VALUES ('x'); --"}) {
        SCOPED_TRACE(table);
        EXPECT_THROW(core::InsertRecord(*dm, dm->Query1, table, "", "U1"), db::EDatabaseError);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM USERS"), 1);
    // GetDefaultValues reports no columns for such a table.
    EXPECT_TRUE(core::GetDefaultValues(*dm, "ROLES", "", "U1").ColumnsAndValues.Empty());
}

TEST_F(RecordWriterTest, DeleteRecordReportsWhatItDid)
{
    struct TCase {
        const char* query;
        const char* key;
        const char* tableName;
        const char* accountID;
        bool result;
        const char* check;  // a count after the delete
        int count;
    };
    // The cases share one set of rows and run in order: after M1 moves to folder 3 and M3 is
    // removed, the M% count is 1; after T1 is deleted only T2 remains, so the quoted key leaves
    // that count at 1. Deleting number 5 for A2 moves only A2's copy to folder 3, and A9 matches
    // nothing, leaving A1's copy in folder 1.
    const TCase cases[] = {
        // The table follows the query: the request word "tasks" names TASKPAD.
        {"TableTasks", "T1", "TASKS", "", true, "SELECT COUNT(*) FROM TASKPAD WHERE TASK_ID = 'T1'", 0},
        {"TableTasks", "T9", "TASKPAD", "", false, "SELECT COUNT(*) FROM TASKPAD", 1},
        {"TableTasks", "it's", "TASKPAD", "", false, "SELECT COUNT(*) FROM TASKPAD", 1},
        // A product goes by its UNIQPRODID, not by its code.
        {"TableProducts", "CODE", "PRODUCTS", "", false, "SELECT COUNT(*) FROM PRODUCTS", 1},
        {"TableProducts", "P1", "PRODUCTS", "", true, "SELECT COUNT(*) FROM PRODUCTS", 0},
        // A message moves to the deleted items first, and goes from there.
        {"TableEmail", "M1", "EMAIL", "", true, "SELECT COUNT(*) FROM EMAIL WHERE UNIQ_EMAIL = 'M1' AND FOLDERID = '3'",
         1},
        {"TableEmail", "M3", "EMAIL", "", true, "SELECT COUNT(*) FROM EMAIL WHERE UNIQ_EMAIL = 'M3'", 0},
        {"TableEmail", "M9", "EMAIL", "", false, "SELECT COUNT(*) FROM EMAIL WHERE UNIQ_EMAIL LIKE 'M%'", 1},
        // A message number of one account leaves the same number of another account alone.
        {"TableEmail", "5", "EMAIL", "A2", true, "SELECT COUNT(*) FROM EMAIL WHERE FOLDERID = '3' AND ACCOUNTID = 'A2'",
         1},
        {"TableEmail", "5", "EMAIL", "A9", false,
         "SELECT COUNT(*) FROM EMAIL WHERE UNIQ_EMAIL = '5' AND FOLDERID = '1'", 1},
        {"TableCustomer", "C1", "CUSTOMER", "", true, "SELECT COUNT(*) FROM ADDRBOOK", 0},
        // Queries without a key column delete nothing.
        {"TableGlobals", "", "GLOBALS", "", false, "SELECT COUNT(*) FROM GLOBALS", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.key);
        // The result says whether a row was removed or moved; the count then checks the table.
        EXPECT_EQ(core::DeleteRecord(*dm, *dm->QueryByName(c.query), c.key, c.tableName, c.accountID), c.result);
        EXPECT_EQ(Count(c.check), c.count);
    }
}

// A user appended without USERID gets an 18-character key and the calendar defaults 08, 17 and 30
// when it posts.
TEST_F(RecordWriterTest, BeforePostHandlersGiveNewRowsTheirKeys)
{
    db::TQuery& users = dm->CheckTableOpen(dm->TableUsers);
    users.Append();
    users.FieldByName("USERNAME").SetAsString("new");
    users.Post();
    db::TQuery row(dm->IBDatabase1, dm->IBTransaction1);
    core::QueryOpen(row, "SELECT * FROM USERS WHERE USERNAME = 'new'");
    EXPECT_EQ(row.FieldByName("USERID").AsString().size(), 18u);
    EXPECT_EQ(row.FieldByName("CALMINHRS").AsString(), "08");
    EXPECT_EQ(row.FieldByName("CALMAXHRS").AsString(), "17");
    EXPECT_EQ(row.FieldByName("CALSLOTMIN").AsString(), "30");

    // A user posted with a key keeps the calendar values it has.
    users.Append();
    // Given a USERID, the calendar columns are left alone: CALMINHRS keeps 06 and CALMAXHRS stays
    // empty.
    users.FieldByName("USERID").SetAsString("U9");
    users.FieldByName("CALMINHRS").SetAsString("06");
    users.Post();
    EXPECT_EQ(Value("SELECT CALMINHRS FROM USERS WHERE USERID = 'U9'"), "06");
    EXPECT_EQ(Value("SELECT CALMAXHRS FROM USERS WHERE USERID = 'U9'"), "");

    // A new calendar belongs to the current user.
    ASSERT_TRUE(users.Locate("USERID", "U1"));
    db::TQuery& resource = dm->CheckTableOpen(dm->TableResource);
    resource.Append();
    resource.FieldByName("RESNAME").SetAsString("Team");
    resource.Post();
    EXPECT_EQ(Value("SELECT USERID FROM RESOURCE WHERE RESNAME = 'Team'"), "U1");
    // The calendar is also made active and keyed with 18 characters.
    EXPECT_EQ(Value("SELECT ACTIVE FROM RESOURCE WHERE RESNAME = 'Team'"), "1");
    EXPECT_EQ(Value("SELECT CHAR_LENGTH(CALID) FROM RESOURCE WHERE RESNAME = 'Team'"), "18");

    db::TQuery& orders = dm->CheckTableOpen(dm->TableOrders);
    orders.Append();
    orders.FieldByName("COMMENT").SetAsString("rush");
    orders.Post();
    // A new order likewise gets an 18-character key.
    EXPECT_EQ(Value("SELECT CHAR_LENGTH(OUNIQUE_ID) FROM ORDERS WHERE COMMENT = 'rush'"), "18");

    // An order line is numbered by its place in the query.
    db::TQuery& items = dm->TableItems;
    dm->QueryOpen(items, "select * from ITEMS where OUNIQUE_ID = ?", {"O1"});
    // Appends after the last of O1's lines; with I1 the only one, I2 gets SORTORDER 2 and a
    // MODIFIED time.
    items.Last();
    items.Append();
    items.FieldByName("UNIQITEMID").SetAsString("I2");
    items.FieldByName("OUNIQUE_ID").SetAsString("O1");
    items.Post();
    EXPECT_EQ(Value("SELECT SORTORDER FROM ITEMS WHERE UNIQITEMID = 'I2'"), "2");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ITEMS WHERE UNIQITEMID = 'I2' AND MODIFIED IS NOT NULL"), 1);
}

TEST_F(RecordWriterTest, AppendedContactGetsItsDefaultsAndCustomValuesRow)
{
    // Called before any Append, the handler throws ERecordNotFound and adds no CUSTVALUES row.
    EXPECT_THROW(core::DoTableCustomerAfterAppend(*dm), core::ERecordNotFound);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CUSTVALUES"), 0);

    db::TQuery& contact = dm->TableCustomer;
    contact.Append();
    // Called right after Append, it fills the new contact's defaults; once posted, the contact has
    // an 18-character key and a matching CUSTVALUES row.
    core::DoTableCustomerAfterAppend(*dm);
    contact.FieldByName("NAME").SetAsString("Lead");
    contact.Post();
    db::TQuery row(dm->IBDatabase1, dm->IBTransaction1);
    core::QueryOpen(row, "SELECT * FROM ADDRBOOK WHERE NAME = 'Lead'");
    ASSERT_FALSE(row.IsEmpty());
    const std::string key = row.FieldByName("UNIQUE_ID").AsString();
    EXPECT_EQ(key.size(), 18u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CUSTVALUES WHERE UNIQUE_ID = ?", {key}), 1);
    EXPECT_EQ(row.FieldByName("MYID").AsInteger(), 2);  // one contact was there
    EXPECT_EQ(row.FieldByName("COUNTRY").AsString(), "United States");
    EXPECT_EQ(row.FieldByName("CREATOR").AsString(), "Public");
    EXPECT_EQ(row.FieldByName("PUB_STATUS").AsFloat(), 1.0);
}

TEST(GetDateTest, WritesSecondsAndFallsBackToNow)
{
    // Fixes the clock, so the fallback cases have a known result.
    platform::SetNowForTests([] { return platform::EncodeDateTime(2020, 1, 2, 3, 4, 5, 0); });
    struct TCase {
        double value;
        const char* text;
    };
    // Milliseconds are dropped, year 1 is written with four digits, and NaN, infinity and a date
    // past year 9999 all fall back to the fixed clock.
    const TCase cases[] = {
        {platform::EncodeDateTime(2013, 4, 2, 14, 5, 9, 123), "2013-04-02 14:05:09"},
        {platform::EncodeDateTime(1, 1, 1, 0, 0, 0, 0), "0001-01-01 00:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "2020-01-02 03:04:05"},
        {std::numeric_limits<double>::infinity(), "2020-01-02 03:04:05"},
        {2958466.0, "2020-01-02 03:04:05"},  // 10000-01-01
    };
    for (const TCase& c : cases) EXPECT_EQ(core::GetDate(c.value), c.text);
    // Restores the real clock so later tests do not see the fixed time.
    platform::ResetNow();
}

}  // namespace
