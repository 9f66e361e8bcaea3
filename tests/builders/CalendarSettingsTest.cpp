// The calendar screen's small members through the call frame: a user's calendar settings, the quick messages
// (sent, listed, read, deleted) and the calendar dialogs. Users CSU1, CSU2 and CSU3 of the test site.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pageengine/CallFrame.h"
#include "pageengine/QuickMessages.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;
using pageenginetest::SelectText;

class CalendarSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is fixed at 14:05, so every message sent in these tests shows "02:05 PM".
        platform::SetNowForTests([] { return platform::EncodeDateTime(2030, 1, 15, 14, 5, 0, 0); });
        // Each user's name is "name " plus the id, which GetUsers is checked against.
        for (const char* user : {"CSU1", "CSU2", "CSU3"})
            Exec("INSERT INTO USERS (USERID, USERNAME) VALUES (?, ?)", {user, std::string("name ") + user});
    }
    void TearDown() override { platform::ResetNow(); }

    void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(m_root.SiteDatabase(), sql, values);
    }
    std::string Value(const std::string& sql, const std::string& param = {})
    {
        return SelectText(m_root.SiteDatabase(), sql, param);
    }
    // Reads the raw stored message lines of one user.
    std::string Messages(const std::string& user) { return Value("select MESSAGES from USERS where USERID = ?", user); }
    void SetMessages(const std::string& user, const std::string& text)
    {
        Exec("UPDATE USERS SET MESSAGES = ? WHERE USERID = ?", {text, user});
    }
    // The message number goes in the fifth argument and is parsed by the member, so invalid
    // numbers can be passed as text.
    static std::string Message(const std::string& user, const std::string& number)
    {
        return RunMember("GetMessage", {"Acme", "", user, "", number, "English"});
    }
    static std::string List(const std::string& user)
    {
        return RunMember("GetMessages", {"Acme", "", user, "", "English"});
    }
    // The delete member takes the message number in its second argument, the one named msgid.
    static std::string Delete(const std::string& user, const std::string& number)
    {
        return RunMember("DeleteMessageAjax", {"Acme", number, user, ""});
    }

    pageenginetest::TSiteRoot m_root;
};

// Sends through a member frame of its own: the recipients (comma separated) stand in msgid, the sender in UserID,
// the subject and text are fixed.
class TSendFrame {
public:
    // While the frame exists, calls of DeleteMessageAjax run this lambda instead of the member;
    // after it is destroyed, Delete in the settings test again reaches the real member.
    explicit TSendFrame(std::string subject, std::string text = "line 1CRLFline 2")
        : m_builder("DeleteMessageAjax", [subject, text](pageengine::TCall& call) {
              // Each recipient is added as a field named by its user id with the value "True", as
              // the checkboxes listed by GetUsers post it, after the fixed sbj and msg fields.
              std::vector<std::string> names = {"sbj", "msg"}, values = {subject, text};
              for (const std::string& name : platform::SplitText(call.Arg("msgid"), ',')) {
                  names.push_back(name);
                  values.push_back("True");
              }
              // The sender is taken from UserID as given, so unknown or empty senders reach
              // SendQuickMsgs unchanged.
              pageengine::SendQuickMsgs(call.DM(), names, values, call.Arg("UserID"));
              return std::string("sent");
          })
    {}
    static std::string Send(const std::string& recipients, const std::string& sender)
    {
        return RunMember("DeleteMessageAjax", {"Acme", recipients, sender, ""});
    }

private:
    // The override lasts exactly as long as this member.
    pageenginetest::TScopedBuilder m_builder;
};

TEST(QuickMessageLineTest, FormatAndParse)
{
    // Noon of 15 January 2030 is the day value 47498.5, which leads the stored line.
    const platform::TDateTime sent = platform::EncodeDateTime(2030, 1, 15, 12, 0, 0, 0);
    // In the subject, CR LF becomes a space and the markers "usr:" and "msg:" lose their colon,
    // while "sbj:" stays. In the text, CR LF and a lone LF both become the literal CRLF.
    const std::string line =
        pageengine::QuickMessageLine(sent, "a\r\nb usr:X msg:Y sbj:Z", "CSU1", "one\r\ntwo\nthree");
    EXPECT_EQ(line, "47498.5 sbj:a b usr X msg Y sbj:Z usr:CSU1 msg:oneCRLFtwoCRLFthree");
    // Splitting the line back gives the subject with its inner "sbj:Z", because the markers it had
    // were defused when the line was made.
    const pageengine::TQuickMessageParts parts = pageengine::SplitQuickMessage(line);
    EXPECT_EQ(parts.time, "47498.5");
    EXPECT_EQ(parts.subject, "a b usr X msg Y sbj:Z");
    EXPECT_EQ(parts.sender, "CSU1");
    EXPECT_EQ(parts.text, "oneCRLFtwoCRLFthree");

    // A time that cannot be read falls back to now, fixed here at 50000.25.
    platform::SetNowForTests([] { return 50000.25; });
    struct TCase {
        const char* text;
        double days;
    };
    // A decimal comma is read like a point and spaces are trimmed. Empty text, words, an
    // overflowing exponent, "nan" and two points all give now.
    const TCase cases[] = {{"47498.5", 47498.5}, {"47498,5", 47498.5}, {" 47498 ", 47498}, {"", 50000.25},
                           {"abc", 50000.25},    {"1e400", 50000.25},  {"nan", 50000.25},  {"47498.5.1", 50000.25}};
    for (const TCase& c : cases) EXPECT_DOUBLE_EQ(pageengine::QuickMessageTime(c.text), c.days) << c.text;
    // The clock is reset before the error cases, which do not depend on it.
    platform::ResetNow();
    // A line that lacks any one of the sbj, usr and msg markers raises EConvertError.
    for (const char* bad : {"47498.5 usr:A msg:B", "47498.5 sbj:A msg:B", "47498.5 sbj:A usr:B", "plain"})
        EXPECT_THROW(pageengine::SplitQuickMessage(bad), platform::EConvertError) << bad;
}

TEST_F(CalendarSettingsTest, MessagesSentReadAndDeleted)
{
    // Stored lines: a time with a decimal comma and one with a point, and a sender that no longer exists.
    SetMessages("CSU1", "47498,5 sbj: comma usr:CSU2 msg:aCRLFb\r\n47498.75 sbj:point usr:GONE msg:c");
    // The reply is date, subject, sender and text joined by '|'. The subject's leading space is
    // trimmed and CRLF becomes CR LF again.
    EXPECT_EQ(Message("CSU1", "0"), "Tue 15 Jan 2030 12:00 PM|comma|CSU2|a\r\nb");
    // The number " 1 " is trimmed. The sender GONE is no user, so its field is empty; 47498.75
    // shows as 06:00 PM.
    EXPECT_EQ(Message("CSU1", " 1 "), "Tue 15 Jan 2030 06:00 PM|point||c");
    // Text, a number past the last line, negatives, decimals and empty text all raise, for reading
    // and deleting alike.
    for (const char* bad : {"x", "2", "-1", "1.0", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Message("CSU1", bad), platform::EComError);
        EXPECT_THROW(Delete("CSU1", bad), platform::EComError);
    }
    EXPECT_THROW(Message("NOSUCH", "0"), platform::EComError);

    // A subject that names another sender does not change the sender; line breaks stay inside the line.
    TSendFrame frame("hi usr:CSU2 msg:fake");
    EXPECT_EQ(TSendFrame::Send("CSU1,NOSUCH,CSU2", "CSU3"), "sent");
    EXPECT_EQ(Message("CSU1", "0"), "Tue 15 Jan 2030 02:05 PM|hi usr CSU2 msg fake|CSU3|line 1\r\nline 2");
    // Both real recipients get the same line.
    EXPECT_EQ(Message("CSU2", "0"), Message("CSU1", "0"));
    EXPECT_EQ(Message("CSU1", "1"), "Tue 15 Jan 2030 12:00 PM|comma|CSU2|a\r\nb");
    EXPECT_EQ(Value("select count(*) from USERS where USERID = ?", "NOSUCH"), "0");

    // An unknown or empty sender sends it with an empty sender.
    for (const char* nobody : {"NOSUCH", ""}) {
        EXPECT_EQ(TSendFrame::Send("CSU1", nobody), "sent") << nobody;
        EXPECT_EQ(Message("CSU1", "0"), "Tue 15 Jan 2030 02:05 PM|hi usr CSU2 msg fake||line 1\r\nline 2") << nobody;
    }

    // The list: subjects escaped, one row per line; a bad line ends the list, the table is closed.
    SetMessages("CSU1", "1 sbj:<b>first</b> usr:CSU2 msg:x\r\nno markers here\r\n2 sbj:third usr:CSU2 msg:y");
    const std::string list = List("CSU1");
    EXPECT_EQ(list.rfind("<table border=\"0\" width=\"100%\" cellpadding=\"0\" style=\"border-collapse: collapse\">"
                         "<tr><td width=100%>&lt;b&gt;first&lt;/b&gt;</td><td width=16><a data-ajax=\"false\" "
                         "class=\"calmouseover\" href=\"JavaScript:EditMessage(0);\"><img border=\"0\" "
                         "src=\"./images/Edit.gif\" title=\"Click here to edit message\" ></a</td>",
                         0),
              0u);
    EXPECT_NE(list.find("JavaScript:DeleteMessage(0);"), std::string::npos);
    // "third" is missing because the unreadable line before it ends the list.
    EXPECT_EQ(list.find("third"), std::string::npos);
    EXPECT_EQ(list.substr(list.size() - 8), "</table>");
    EXPECT_THROW(Message("CSU1", "1"), platform::EComError);
    // An unknown user gives an empty table, not an error.
    EXPECT_EQ(List("NOSUCH"), "<table border=\"0\" width=\"100%\" cellpadding=\"0\" style=\"border-collapse: "
                              "collapse\"></table>");
}

TEST_F(CalendarSettingsTest, ThirtyNewestFirstAndDeleteByNumber)
{
    std::string stored;
    for (int i = 1; i <= 30; ++i)
        stored += (i > 1 ? "\r\n" : "") + std::to_string(i) + " sbj:s" + std::to_string(i) + " usr:CSU2 msg:m";
    SetMessages("CSU1", stored);
    SetMessages("CSU2", "1 sbj:other usr:CSU1 msg:m");
    {
        TSendFrame frame("newest");
        TSendFrame::Send("CSU1", "CSU2");
    }
    // After one more message the count stays at 30: the new line is put first and the last stored
    // line, "30 ...", is dropped.
    std::vector<std::string> lines = pageengine::QuickMessageLines(Messages("CSU1"));
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_NE(lines[0].find(" sbj:newest usr:CSU2 msg:"), std::string::npos);
    EXPECT_EQ(lines[29], "29 sbj:s29 usr:CSU2 msg:m");  // the oldest dropped

    // local_id echoes the deleted number.
    EXPECT_EQ(
        Delete("CSU1", "0"),
        "{\"replyCode\":202,\"replyText\":\"Ok\",\"local_id\":\"0\",\"operation\":\"Delete\",\"TheTable\":\"Users\"}");
    lines = pageengine::QuickMessageLines(Messages("CSU1"));
    ASSERT_EQ(lines.size(), 29u);
    // Deleting number 0 removes the newest line, so "1 sbj:s1" moves to the front.
    EXPECT_EQ(lines[0], "1 sbj:s1 usr:CSU2 msg:m");
    EXPECT_EQ(Messages("CSU2"), "1 sbj:other usr:CSU1 msg:m");
    // With 29 lines left, numbers run 0 to 28, so 29 is out of range.
    EXPECT_THROW(Delete("CSU1", "29"), platform::EComError);
    EXPECT_THROW(Delete("NOSUCH", "0"), platform::EComError);
    EXPECT_EQ(pageengine::QuickMessageLines(Messages("CSU1")).size(), 29u);
}

// Two threads each send 8 messages at the same time; all 16 must be stored, none lost by two
// senders overwriting each other's lines. 16 stays under the 30-line limit, so none are dropped.
TEST_F(CalendarSettingsTest, MessagesSentAtOnceAllArrive)
{
    TSendFrame frame("at once");
    constexpr int kEach = 8;
    auto sender = [](const char* from) {
        for (int i = 0; i < kEach; ++i) TSendFrame::Send("CSU1", from);
    };
    std::thread one(sender, "CSU2");
    std::thread two(sender, "CSU3");
    one.join();
    two.join();
    const std::vector<std::string> lines = pageengine::QuickMessageLines(Messages("CSU1"));
    EXPECT_EQ(lines.size(), 2u * kEach);
    int fromTwo = 0;
    // Counts the lines whose sender is CSU2, which must be exactly that thread's 8.
    for (const std::string& line : lines) fromTwo += line.find(" usr:CSU2 msg:") != std::string::npos;
    EXPECT_EQ(fromTwo, kEach);
}

TEST_F(CalendarSettingsTest, SettingsAndUsers)
{
    Exec("UPDATE USERS SET CALMINHRS = NULL WHERE USERID = 'CSU1'");
    // CSU2's start minutes are NULL, giving "07:", and its slot 'x' is not a number.
    Exec("UPDATE USERS SET CALMINHRS = '07', CALMINMIN = NULL, CALMAXHRS = '18', CALMAXMIN = '30', CALSLOTMIN = "
         "'x', CALDAYONE = 1 WHERE USERID = 'CSU2'");
    auto settings = [](const std::string& user) {
        return RunMember("LoadCalendarSettings", {"Acme", "", user, "English"});
    };
    EXPECT_EQ(settings("CSU1"), "minTime:     \"08:00\", maxTime:     \"17:00\", slotMinutes: 30, firstDay:    0, "
                                "weekends:    true, ");
    EXPECT_EQ(Value("select CALMINHRS || CALMAXHRS || CALMINMIN || CALMAXMIN || CALSLOTMIN || CALDAYONE from USERS "
                    "where USERID = ?",
                    "CSU1"),
              "08170000300");
    // A slot that is no number gets the default: the options are script, where an empty value is an error.
    EXPECT_EQ(settings("CSU2"), "minTime:     \"07:\", maxTime:     \"18:30\", slotMinutes: 30, firstDay:    1, "
                                "weekends:    true, ");
    // Loading CSU2's settings leaves its stored values as they were.
    EXPECT_EQ(Value("select CALMAXHRS from USERS where USERID = ?", "CSU2"), "18");
    // CSU3 is still untouched, since only CSU1's settings were written back.
    EXPECT_EQ(Value("select count(*) from USERS where CALMINHRS IS NULL and USERID = ?", "CSU3"), "1");
    const std::string users = Value("select count(*) from USERS");
    // An unknown user gets empty hour fields and the defaults, and no user row is created, as the
    // unchanged count shows.
    EXPECT_EQ(settings("NOSUCH"), "minTime:     \":\", maxTime:     \":\", slotMinutes: 30, firstDay:    0, "
                                  "weekends:    true, ");
    EXPECT_EQ(Value("select count(*) from USERS"), users);
    // A user whose hours are set and whose first day is not (a new user) starts the week on the default day.
    Exec("UPDATE USERS SET CALMINHRS = '09', CALMINMIN = '00', CALMAXHRS = '16', CALMAXMIN = '00', CALSLOTMIN = "
         "'15', CALDAYONE = NULL WHERE USERID = 'CSU3'");
    // A set slot of 15 is used; the NULL first day gives 0.
    EXPECT_EQ(settings("CSU3"), "minTime:     \"09:00\", maxTime:     \"16:00\", slotMinutes: 15, firstDay:    0, "
                                "weekends:    true, ");

    Exec("UPDATE USERS SET USERNAME = '<i>x</i>' WHERE USERID = 'CSU3'");
    // The list leaves out the asking user, gives each other user a checkbox named by its id, and
    // escapes the user name.
    const std::string list = RunMember("GetUsers", {"Acme", "", "CSU1", "", "English"});
    EXPECT_EQ(list.find("name CSU1"), std::string::npos);
    EXPECT_NE(list.find("<tr><td>name CSU2</td><td><input type=\"checkbox\" name=\"CSU2\" value=\"True\"></td></tr>"),
              std::string::npos);
    EXPECT_NE(list.find("<tr><td>&lt;i&gt;x&lt;/i&gt;</td>"), std::string::npos);
    Exec("DELETE FROM USERS WHERE USERID <> 'CSU1'");
    // With only the asking user left, the table is empty.
    EXPECT_EQ(RunMember("GetUsers", {"Acme", "", "CSU1", "", "English"}), "<table></table>");
}

TEST_F(CalendarSettingsTest, CalendarDialogs)
{
    Exec("INSERT INTO EVENTS (EVENTID, CALID, USERID, FSTART, FINISH, CAPTION, CONTACT) VALUES ('EV1', 'C', 'CSU1', "
         "'2030-01-16 09:30:00', '2030-01-16 10:00:00', 'Review <plan>', 'Jo')");
    // After the dialog name and EventID come skin and language, then the year, month, day, hour
    // and minute.
    auto dialog = [](const std::string& name, const std::string& id) {
        return RunMember("GetCalendarDialog",
                         {"Acme", name, id, "Blue", "English", "", "", "", "2030", "1", "16", "9", "30"});
    };
    const std::string known = dialog("EditEvent", "EV1");
    EXPECT_EQ(known.rfind("<html>", 0), 0u);
    // The caption is escaped in the input value, and the date is shown as year-month-day.
    EXPECT_NE(known.find("value=\"Review &lt;plan&gt;\""), std::string::npos);
    EXPECT_NE(known.find("value=\"2030-01-16\""), std::string::npos);
    // GetCalEventToEdit gives the same page as the EditEvent dialog.
    EXPECT_EQ(RunMember("GetCalEventToEdit", {"Acme", "EV1", "Blue", "English", ""}), known);
    // An EventID that names no event shows a new record's values.
    for (const char* id : {"", "NOSUCH", "x' or '1'='1"}) {
        SCOPED_TRACE(id);
        // The dialog name is matched without regard to case.
        const std::string empty = dialog("editevent", id);
        EXPECT_NE(empty.find("name=\"events_caption\" value=\"\""), std::string::npos);
        EXPECT_EQ(empty.find("Review"), std::string::npos);
    }
    // Names with path parts, empty names and unknown names all raise.
    for (const char* name : {"../Datamain/x", "..", "", "a/EditEvent", "NoSuchDialog", "..\\EditEvent"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(dialog(name, "EV1"), platform::EComError);
    }
}

}  // namespace
