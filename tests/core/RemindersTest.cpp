/*
 * Tests reminder rows, the default calendar, the per-day audit log, user lookups and tab marks on
 * the acme site copy from the records fixture. RemindersTest adds three users before each test.
 * SaveEvent writes one event row the way a dialog save leaves it and then calls UpdateReminder;
 * Due reads back the due time of one reminder kind. The log tests pin the clock with
 * SetNowForTests, and the fixture's TearDown resets it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/Reminders.h"
#include "platform/DateTime.h"
#include "tests/core/RecordsFixture.h"
#include "tests/support/FileText.h"

namespace {

using platform::EncodeDateTime;
using recordstest::TRecordsTest;
using testutil::ReadText;

class RemindersTest : public TRecordsTest {
protected:
    void SetUp() override
    {
        TRecordsTest::SetUp();
        // U1 and U2 differ only in the case of USERTYPE, which UserLookups relies on. The third
        // row puts quotes in both the id and the name.
        Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE) VALUES ('U1', 'bob', 'Administrator')");
        Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE) VALUES ('U2', 'eve', 'administrator')");
        Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE) VALUES ('o''neil', 'Ó''Neil', 'User')");
        dm->OpenTables();  // the standing queries were opened on the empty tables
    }

    // The event "E'1" as the dialog engine leaves it after a save, and its reminder rows brought in line.
    void SaveEvent(const char* start, int popup, int popupMinutes, int email, int emailMinutes)
    {
        // UPDATE OR INSERT matching on EVENTID keeps a single event row across repeated saves, so
        // each call changes the same event.
        Exec("UPDATE OR INSERT INTO EVENTS (EVENTID, FSTART, REMPOPUP, REMPOPMIN, REMEMAIL, REMEMLMIN)"
             " VALUES (?, ?, ?, ?, ?, ?) MATCHING (EVENTID)",
             {"E'1", start, popup, popupMinutes, email, emailMinutes});
        // UpdateReminder works from the current row of the query it is given, so TableEvents is
        // opened on the event first.
        dm->QueryOpen(dm->TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = ?", {"E'1"});
        core::UpdateReminder(*dm, dm->TableEvents, "U1");
    }
    std::string Due(const char* kind)
    {
        // Value gives "<no row>" when this kind has no reminder row, which is how a switched-off
        // reminder shows.
        return Value("SELECT REMDATE FROM REMINDERS WHERE LOCALID = ? AND TRANSTYPE = 'event' AND REMTYPE = ?",
                     {"E'1", kind});
    }
};

TEST(ReminderDueTest, MinutesBeforeTheStartToTheSecond)
{
    struct TCase {
        double start;
        int minutes;
        const char* due;
    };
    // Due is the start minus the minutes, with milliseconds dropped. 00:10 minus 15 crosses into
    // the day before. 1440 minutes before 1 March 2024 lands on 29 February of that leap year. 600
    // ms with 0 minutes gives 10:00:00. A negative count puts the due time after the start.
    const TCase cases[] = {
        {EncodeDateTime(2024, 5, 1, 10, 0, 0, 0), 15, "2024-05-01 09:45:00"},
        {EncodeDateTime(2024, 5, 1, 10, 0, 30, 0), 1, "2024-05-01 09:59:30"},
        {EncodeDateTime(2024, 5, 1, 0, 10, 0, 0), 15, "2024-04-30 23:55:00"},
        {EncodeDateTime(2024, 3, 1, 8, 0, 0, 0), 1440, "2024-02-29 08:00:00"},
        {EncodeDateTime(2024, 5, 1, 10, 0, 0, 600), 0, "2024-05-01 10:00:00"},
        {EncodeDateTime(2024, 5, 1, 10, 0, 0, 0), -30, "2024-05-01 10:30:00"},
    };
    for (const TCase& c : cases) {
        const double due = core::ReminderDue(c.start, c.minutes);
        EXPECT_EQ(platform::SqlDateTime(due), c.due);
        // Milliseconds are checked separately because the SQL text shows only whole seconds and
        // would hide a leftover fraction.
        int h = 0, n = 0, s = 0, ms = 0;
        platform::DecodeTime(due, h, n, s, ms);
        EXPECT_EQ(ms, 0);
    }
}

TEST_F(RemindersTest, ReminderRowsFollowTheEvent)
{
    // With the popup on at 15 minutes and email off, only a popup row exists: 10:00 minus 15 gives
    // 09:45. It belongs to the user passed to UpdateReminder.
    SaveEvent("2024-05-01 10:00:00", 1, 15, 0, 30);
    EXPECT_EQ(Due("popup"), "2024-05-01 09:45:00");
    EXPECT_EQ(Due("email"), "<no row>");
    EXPECT_EQ(Value("SELECT USERID FROM REMINDERS WHERE LOCALID = ?", {"E'1"}), "U1");

    // A second save updates the row instead of adding one.
    SaveEvent("2024-05-01 11:00:00", 1, 15, 1, 60);
    EXPECT_EQ(Due("popup"), "2024-05-01 10:45:00");
    EXPECT_EQ(Due("email"), "2024-05-01 10:00:00");
    // Two rows after two saves with both kinds on shows that rows are matched by event and kind
    // rather than appended.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM REMINDERS"), 2);

    // Switched off, the row goes.
    SaveEvent("2024-05-01 11:00:00", 0, 15, 1, 60);
    EXPECT_EQ(Due("popup"), "<no row>");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM REMINDERS"), 1);
}

TEST_F(RemindersTest, UpdateReminderNeedsAnEventRow)
{
    db::TQuery& users = dm->CheckTableOpen(dm->TableUsers);
    // The users query has no event columns, so UpdateReminder raises a database error instead of
    // writing a row.
    EXPECT_THROW(core::UpdateReminder(*dm, users, "U1"), db::EDatabaseError);
}

TEST_F(RemindersTest, DefaultCalendarIsAddedOnce)
{
    // The call returns true only when it created a calendar. The second call finds the row and
    // adds nothing.
    EXPECT_TRUE(core::AddCalendarIfNotExists(*dm, "o'neil"));
    EXPECT_FALSE(core::AddCalendarIfNotExists(*dm, "o'neil"));
    db::TQuery row(dm->IBDatabase1, dm->IBTransaction1);
    core::QueryOpen(row, "SELECT * FROM RESOURCE WHERE USERID = ?", {"o'neil"});
    ASSERT_FALSE(row.IsEmpty());
    EXPECT_EQ(row.FieldByName("RESNAME").AsString(), "My Calendar");
    EXPECT_EQ(row.FieldByName("RESCOLOR").AsString(), "#00ff99");
    EXPECT_EQ(row.FieldByName("ACTIVE").AsInteger(), 1);
    EXPECT_EQ(row.FieldByName("PUBLIC").AsInteger(), 0);
    // Only the length of the generated CALID is fixed; its value is not checked.
    EXPECT_EQ(row.FieldByName("CALID").AsString().size(), 18u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RESOURCE WHERE USERID = ?", {"o'neil"}), 1);

    // A user who owns any calendar gets none; the call's standing queries stay open.
    Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME) VALUES ('CAL2', 'U2', 'Work')");
    EXPECT_FALSE(core::AddCalendarIfNotExists(*dm, "U2"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RESOURCE WHERE USERID = 'U2'"), 1);
    EXPECT_TRUE(core::AddCalendarIfNotExists(*dm, "U1"));
    EXPECT_TRUE(dm->TableUsers.Active());
}

TEST_F(RemindersTest, AuditLogHasOneFilePerDay)
{
    // The clock lambda captures now by reference, so assigning to it between calls changes the
    // time the logging code reads.
    double now = EncodeDateTime(2013, 4, 2, 14, 5, 9, 0);
    platform::SetNowForTests([&now] { return now; });
    core::WriteStringToLog(*dm, "first");
    now = EncodeDateTime(2013, 4, 2, 14, 6, 9, 0);
    core::WriteStringToLog(*dm, "second\nline two");
    now = EncodeDateTime(2013, 4, 3, 0, 0, 1, 0);
    core::WriteStringToLog(*dm, "after midnight");

    const std::string folder = SiteFolder("acme") + "LogFiles/";
    // Each entry is two blanks, a 12-hour time, two blanks, the text, then a blank line. Every
    // further line of a multi-line text also starts with two blanks. The file name carries the
    // date, so the entry after midnight goes to a second file.
    EXPECT_EQ(ReadText(folder + "Log20130402.log"), "  02:05:09 PM  first\n\n  02:06:09 PM  second\n  line two\n\n");
    EXPECT_EQ(ReadText(folder + "Log20130403.log"), "  12:00:01 AM  after midnight\n\n");
}

TEST(AuditLogEntryTest, TwelveHourClock)
{
    struct TCase {
        int h, n, s;
        const char* text;
    };
    const TCase cases[] = {
        {0, 5, 0, "12:05:00 AM  x"},   {9, 7, 3, "09:07:03 AM  x"},    {12, 0, 0, "12:00:00 PM  x"},
        {13, 30, 0, "01:30:00 PM  x"}, {23, 59, 59, "11:59:59 PM  x"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(core::AuditLogEntry(EncodeDateTime(2013, 4, 2, c.h, c.n, c.s, 0), "x"), c.text);
}

TEST_F(RemindersTest, TwoSitesLoggingAtOnceKeepTheirOwnFiles)
{
    // A fixed time puts every entry of both sites into one file per site, named for that single
    // day.
    platform::SetNowForTests([] { return EncodeDateTime(2013, 4, 2, 9, 0, 0, 0); });
    std::unique_ptr<core::TDM> beta = OpenSite("beta");
    constexpr int kEntries = 200;
    // Each thread writes through its own site's module. The checks below fail if an entry lands in
    // the other site's file or if two entries mix within a line.
    auto writer = [](core::TDM* module, const std::string& site) {
        for (int i = 0; i < kEntries; ++i) core::WriteStringToLog(*module, site + " " + std::to_string(i));
    };
    std::thread first(writer, dm.get(), std::string("acme"));
    std::thread second(writer, beta.get(), std::string("beta"));
    first.join();
    second.join();

    for (const std::string site : {"acme", "beta"}) {
        SCOPED_TRACE(site);
        std::istringstream lines(ReadText(SiteFolder(site) + "LogFiles/Log20130402.log"));
        std::string line;
        int entries = 0;
        int next = 0;
        while (std::getline(lines, line)) {
            // The blank separator lines are skipped. next counts up, so each entry has to follow
            // the one before it in order.
            if (line.empty()) continue;
            EXPECT_EQ(line, "  09:00:00 AM  " + site + " " + std::to_string(next++));
            ++entries;
        }
        EXPECT_EQ(entries, kEntries);
    }
}

TEST_F(RemindersTest, UserLookups)
{
    struct TCase {
        const char* userID;
        bool administrator;
        const char* name;
    };
    // Ids are trimmed before the lookup, so " U1 " finds bob. The type has to be 'Administrator'
    // in exactly that case. An unknown or empty id gives no name and no rights.
    const TCase cases[] = {
        {"U1", true, "bob"},
        {" U1 ", true, "bob"},
        {"U2", false, "eve"},  // "administrator" in lower case is no administrator
        {"o'neil", false, "Ó'Neil"},
        {"nobody", false, ""},
        {"", false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.userID);
        db::TQuery& users = dm->TableUsers;
        // The cursor is put on U2 before each lookup to show that both lookups leave TableUsers
        // where they found it.
        ASSERT_TRUE(users.Locate("USERID", "U2"));
        EXPECT_EQ(core::GetUsernameFromUserID(*dm, c.userID), c.name);
        EXPECT_EQ(users.FieldByName("USERID").AsString(), "U2");  // back where it was
        EXPECT_EQ(core::IsAdministrator(*dm, c.userID), c.administrator);
    }
}

TEST_F(RemindersTest, TabMarks)
{
    const std::string mark = "class=\"selected\"";
    struct TCase {
        const char* tab;
        std::string one, two, three;
    };
    // Tab names match case-sensitively: only "default", "addresses" and "custom" select a mark.
    // "Custom" and the empty name clear all three.
    const TCase cases[] = {
        {"default", mark, "", ""}, {"addresses", "", mark, ""}, {"custom", "", "", mark}, {"Custom", "", "", ""},
        {"", "", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.tab);
        // All three marks start as "old", which shows that SetActiveTab clears the marks it does
        // not select.
        dm->TabMark1 = dm->TabMark2 = dm->TabMark3 = "old";
        core::SetActiveTab(*dm, c.tab);
        EXPECT_EQ(dm->TabMark1, c.one);
        EXPECT_EQ(dm->TabMark2, c.two);
        EXPECT_EQ(dm->TabMark3, c.three);
    }
}

}  // namespace
