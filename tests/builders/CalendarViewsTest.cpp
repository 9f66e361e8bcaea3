// The calendar screen's year, month, week and day pages through the call frame, on a fixed clock: three users and
// shared rows, an active calendar (ON1), an inactive one (OFF1) and events of a calendar that does not exist (GONE).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "builders/uLoadCalender.h"
#include "core/Regional.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/PageText.h"

namespace {

using pageengine::RunMember;

int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

void SetClock(int year, int month, int day, int hour = 12)
{
    platform::SetNowForTests([=] { return platform::EncodeDateTime(year, month, day, hour, 0, 0, 0); });
}

class CalendarViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetClock(2030, 1, 15);  // a Tuesday
        for (const char* user : {"CVU1", "CVU2", "CVU3"})
            Exec("INSERT INTO USERS (USERID, USERNAME) VALUES (?, ?)", {user, user});
        Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, RESCOLOR, ACTIVE) VALUES ('ON1', 'CVU1', 'on', "
             "'#00ff99', 1)");
        Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, RESCOLOR, ACTIVE) VALUES ('OFF1', 'CVU1', 'off', "
             "'red}</style><script>', 0)");
        Event("E0927", "ON1", "CVU1", "2030-01-16 09:27:00", "Early");
        Event("E0929", "ON1", "CVU2", "2030-01-16 09:29:00", "Late");
        Event("E0000", "ON1", "CVU3", "2030-01-16 00:00:00", "Midnight");
        Event("E2359", "ON1", "CVU1", "2030-01-17 23:59:00", "Last minute");
        Event("EOFF", "OFF1", "CVU1", "2030-01-18 10:00:00", "Switched off");
        Event("EGONE", "GONE", "CVU1", "2030-01-19 10:00:00", "No calendar");
        Event("ESHARED", "ON1", "     ", "2030-01-20 10:00:00", "Shared");
        Event("EFEB", "ON1", "CVU1", "2030-02-01 10:00:00", "Next month");
    }
    void TearDown() override { platform::ResetNow(); }

    void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(m_root.SiteDatabase(), sql, values);
    }
    void Event(const std::string& id, const std::string& calid, const std::string& user, const std::string& start,
               const std::string& caption)
    {
        Exec("INSERT INTO EVENTS (EVENTID, CALID, USERID, FSTART, FINISH, CAPTION, CONTACT) VALUES "
             "(?, ?, ?, ?, DATEADD(1 HOUR TO CAST(? AS TIMESTAMP)), ?, 'Jo Doe')",
             {id, calid, user, start, start, caption});
    }
    static std::string Year(const std::string& year, const std::string& users, const std::string& skin = "Blue")
    {
        return RunMember("GetYear", {"Acme", year, skin, "English", "", users});
    }
    static std::string Month(const std::string& year, const std::string& month, const std::string& users,
                             const std::string& skin = "Blue")
    {
        return RunMember("GetMonth", {"Acme", year, month, skin, "English", "", users});
    }
    static std::string Week(const std::string& year, const std::string& month, const std::string& day,
                            const char* member = "GetWeek")
    {
        return RunMember(member, {"Acme", year, month, day, "Blue", "English", "", ""});
    }

    pageenginetest::TSiteRoot m_root;
};

// The class of a day's cell: the last cell header before the day's link.
std::string CellClass(const std::string& page, int year, int month, int day)
{
    const std::string link = "CalView=agendaDay&year=" + std::to_string(year) + "&month=" + std::to_string(month) +
                             "&day=" + std::to_string(day) + "\"";
    const std::size_t at = page.find(link);
    if (at == std::string::npos) return "missing";
    const std::size_t cell = page.rfind("<td valign=\"top\" class=\"", at);
    const std::size_t start = cell + std::string("<td valign=\"top\" class=\"").size();
    return page.substr(start, page.find('"', start) - start);
}

// The table of one month within a page.
std::string MonthTable(const std::string& page, int year, int month)
{
    const std::size_t at =
        page.find("CalView=month&year=" + std::to_string(year) + "&month=" + std::to_string(month) + "\"");
    if (at == std::string::npos) return "";
    return page.substr(at, page.find("</table>", at) - at);
}

TEST(CalendarRoutinesTest, WeekdayNumberingsAndSlots)
{
    // Sunday 13 January 2030 to Saturday 19 January.
    const platform::TDateTime sunday = platform::EncodeDate(2030, 1, 13);
    core::TgtRegionalSettings regional;
    regional.SetMyLocaleID(1033);
    const char* names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(builders::GridColumn(sunday + k), k + 1);
        EXPECT_EQ(builders::GetDayName(regional, builders::DayNameIndex(builders::GridColumn(sunday + k))), names[k]);
    }
    EXPECT_EQ(builders::DayNameIndex(1), 7);
    EXPECT_EQ(builders::DayNameIndex(2), 1);
    EXPECT_EQ(builders::GetDayNameShort(regional, 7), "Sun");
    EXPECT_EQ(builders::GetEnglishMonthName(regional, 3), "March");
    EXPECT_EQ(builders::GetEnglishShortMonthName(regional, 12), "Dec");
    EXPECT_EQ(builders::GetDMYHeading(regional, platform::EncodeDate(2024, 3, 5)), "5 March 2024");
    EXPECT_EQ(builders::GetDayName(regional, 8), "");

    struct TCase {
        int hour, minute, second, slot;
    };
    const TCase cases[] = {{0, 0, 0, 0},   {9, 27, 0, 18},  {9, 27, 59, 18}, {9, 28, 0, 19}, {9, 29, 0, 19},
                           {9, 57, 0, 19}, {23, 57, 0, 47}, {23, 58, 0, -1}, {23, 59, 0, -1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second));
        EXPECT_EQ(builders::SlotOfStart(sunday + platform::EncodeTime(c.hour, c.minute, c.second, 0)), c.slot);
    }
}

TEST_F(CalendarViewsTest, MonthGrids)
{
    struct TCase {
        int year, month;
        int leadingBlanks, weekRows, yearPadding;
    };
    const TCase cases[] = {
        {2029, 7, 0, 5, 1},  // the 1st is a Sunday: no blank cells
        {2026, 2, 0, 4, 2},  // 28 days from a Sunday: four rows, two empty rows in the year page
        {2026, 8, 6, 6, 0},  // 31 days from a Saturday: six rows
        {2030, 1, 2, 5, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
        const std::string page = Month(std::to_string(c.year), std::to_string(c.month), "CVU1");
        const std::string grid = MonthTable(page, c.year, c.month);
        EXPECT_EQ(Count(grid, "<tr height=70>"), c.weekRows);
        EXPECT_EQ(Count(grid, "title=\"Click here to display week calendar\""), c.weekRows);
        const std::string firstRow = grid.substr(grid.find("<tr height=70>"));
        EXPECT_EQ(Count(firstRow.substr(0, firstRow.find("</tr>")), "align=center>&nbsp;</td>"), c.leadingBlanks);
        EXPECT_EQ(Count(grid, "<td height=20"), 0);  // the month page is not padded

        const std::string yearGrid = MonthTable(Year(std::to_string(c.year), "CVU1"), c.year, c.month);
        EXPECT_EQ(Count(yearGrid, "<td height=20"), c.yearPadding);
        EXPECT_EQ(Count(yearGrid, "title=\"Click here to display week calendar\""), c.weekRows);
    }
    // The trailing row of a month that does not end on a Saturday, as written.
    EXPECT_NE(Month("2030", "1", "CVU1")
                  .find("class=\"CalenderWeekend\"  align=center><a data-ajax=\"false\"  "
                        "class=\"calmouseover\" href=\"./fullcalendar/fullmonth/weektot.asp?"
                        "year=2030&month=1&day=31\""),
              std::string::npos);
}

TEST_F(CalendarViewsTest, MonthCellsAndYearBoldDays)
{
    const std::string month = Month("2030", "1", "CVU1");
    EXPECT_EQ(CellClass(month, 2030, 1, 15), "CalenderToDay");
    EXPECT_EQ(CellClass(month, 2030, 1, 13), "CalenderWeekend");
    EXPECT_EQ(CellClass(month, 2030, 1, 16), "CalenderDay");
    EXPECT_NE(month.find("Early"), std::string::npos);
    EXPECT_NE(month.find("Last minute"), std::string::npos);  // 23:59 is in its day's cell
    EXPECT_NE(month.find("Shared"), std::string::npos);
    EXPECT_EQ(month.find("Late"), std::string::npos);          // another user's
    EXPECT_EQ(month.find("Switched off"), std::string::npos);  // inactive calendar
    EXPECT_EQ(month.find("No calendar"), std::string::npos);   // no such calendar
    EXPECT_EQ(month.find("Next month"), std::string::npos);
    EXPECT_NE(month.find("<a data-ajax=\"false\"  class=\"mouseoverON1\" href=\"javascript:OpenMyDialogCenter("
                         "'../PageCalendar/Dialog.asp?Id=E0927&year=2030&month=1&day=16&hour=9&min=27&type=aType',"
                         "'MyDialogWin',550, 550)\">09:27&nbsp;AM-10:27&nbsp;AM<br>Early<br>Jo Doe</a></div>"),
              std::string::npos);
    EXPECT_NE(month.find("<td class=LargeCalender align=right width=100%><b>January 2030</b></td>"), std::string::npos);

    // The year page marks the selected users' start days, whatever the calendar; today only when not bold.
    const std::string year = Year("2030", "CVU1");
    for (int day : {16, 17, 18, 19, 20}) EXPECT_EQ(CellClass(year, 2030, 1, day), "CalenderDayBold") << day;
    EXPECT_EQ(CellClass(year, 2030, 1, 15), "CalenderToDay");
    EXPECT_EQ(CellClass(year, 2030, 2, 2), "CalenderWeekend");
    EXPECT_EQ(year.find("Early"), std::string::npos);  // no entries in the year page
    Event("ETODAY", "OFF1", "CVU1", "2030-01-15 08:00:00", "Today");
    EXPECT_EQ(CellClass(Year("2030", "CVU1"), 2030, 1, 15), "CalenderDayBold");
    EXPECT_EQ(CellClass(Year("2030", "CVU2"), 2030, 1, 17), "CalenderDay");

    // Side by side: three rows of four months and the navigation bar; vertical: one cell, no bar.
    EXPECT_EQ(Count(year, "<td valign=\"top\"  >"), 12);
    EXPECT_NE(year.find("<select name=\"cal_Year\" size=\"1\">"), std::string::npos);
    EXPECT_EQ(year.find("<select name=\"cal_month\""), std::string::npos);
    const std::string vertical = RunMember("GetYearMonthVertical", {"Acme", "2030", "7", "Blue", "English", "", ""});
    EXPECT_EQ(Count(vertical, "<td valign=\"top\"  >"), 1);
    EXPECT_EQ(vertical.find("<form"), std::string::npos);
    EXPECT_EQ(Count(vertical, "class=\"CalendarMonth\""), 12);
}

TEST_F(CalendarViewsTest, WeekAndDaySlots)
{
    const std::string week = Week("2030", "1", "16");
    // Sunday 13 to Saturday 19 January, every user's events of active calendars.
    EXPECT_NE(week.find("<td align=\"center\" class=\"WeekDayName\" width=14%>Sunday</td>"), std::string::npos);
    EXPECT_NE(week.find("<td align=\"center\" class=\"WeekDayName\" width=100%>19 January 2030</td>"),
              std::string::npos);
    EXPECT_EQ(week.find("jumpto(2030,1,16,9,0,"), std::string::npos);   // 09:27 in the 09:00 slot
    EXPECT_EQ(week.find("jumpto(2030,1,16,9,30,"), std::string::npos);  // 09:29 in the 09:30 slot
    EXPECT_NE(week.find("jumpto(2030,1,16,10,0,'New');"), std::string::npos);
    EXPECT_NE(week.find("Early"), std::string::npos);
    EXPECT_NE(week.find("Late"), std::string::npos);
    EXPECT_EQ(week.find("Last minute"), std::string::npos);  // 23:59 is in no slot
    EXPECT_NE(week.find("jumpto(2030,1,17,23,30,'New');"), std::string::npos);
    EXPECT_EQ(week.find("Switched off"), std::string::npos);
    EXPECT_EQ(week.find("No calendar"), std::string::npos);
    EXPECT_NE(week.find("<td class=\"HourEntryTop\">"), std::string::npos);  // the midnight event
    EXPECT_NE(week.find("<td class=\"HourWEEntry\" onclick=\"jumpto(2030,1,13,9,0,'New');\" onmouseover=\"this.style."
                        "background='#FFCC80';this.style.cursor='pointer'\" onmouseout=\"this.style.background="
                        "'#E2E5EC'\" >\r\n&nbsp;</td>"),
              std::string::npos);
    EXPECT_EQ(Count(week, "<td rowspan=2  class=\"CalHourLarge\" align=right>"), 24);

    // The Wednesday day page: one column, no 00:00 slot, a 00:30 slot.
    const std::string day = Week("2030", "1", "16", "GetDay");
    EXPECT_EQ(Count(day, "class=\"WeekDayName\" width=100%>"), 2);
    EXPECT_EQ(day.find("width=14%"), std::string::npos);
    EXPECT_NE(day.find("width=100%>Wednesday</td>"), std::string::npos);
    EXPECT_EQ(day.find("jumpto(2030,1,15,"), std::string::npos);
    EXPECT_EQ(day.find("Midnight"), std::string::npos);
    EXPECT_NE(day.find("<td class=\"HourRowTop\">am</td>\r\n<td class=\"HourEntryTop\" >&nbsp;</td>"),
              std::string::npos);
    EXPECT_NE(day.find("jumpto(2030,1,16,0,30,'New');"), std::string::npos);
    EXPECT_NE(day.find("Early"), std::string::npos);
    EXPECT_EQ(day.find("Last minute"), std::string::npos);
}

// The grid column (counting the cells a rowspan carries down from the row above) of the first cell holding text,
// or -1.
int ColumnOf(const std::string& page, const std::string& text)
{
    const std::size_t at = page.find(text);
    if (at == std::string::npos) return -1;
    const std::size_t rowStart = page.rfind("<tr>", at);
    int column = 0;
    for (std::size_t cell = page.find("<td", rowStart); cell < at; cell = page.find("<td", cell + 3)) ++column;
    // A row that follows one with an hour label (rowspan=2) starts one column in.
    const std::size_t previous = rowStart == 0 ? std::string::npos : page.rfind("<tr>", rowStart - 1);
    if (previous != std::string::npos &&
        page.substr(previous, rowStart - previous).find("rowspan=2") != std::string::npos)
        ++column;
    return column;
}

// A week's hours without events are written as the hours of that week, whichever week the thread drew before, and an
// event added to such an hour, or removed from it, shows on the next call.
TEST_F(CalendarViewsTest, EmptyHoursOfTheWeekDrawnAndItsEvents)
{
    const std::string first = Week("2030", "1", "16");
    const std::string next = Week("2030", "1", "22");
    EXPECT_NE(next.find("jumpto(2030,1,20,3,0,'New');"), std::string::npos);
    EXPECT_EQ(next.find("jumpto(2030,1,13,"), std::string::npos);
    EXPECT_EQ(Week("2030", "1", "16"), first);
    EXPECT_EQ(Week("2030", "1", "16", "GetDay").find("jumpto(2030,1,13,"), std::string::npos);

    Event("E0300", "ON1", "CVU2", "2030-01-14 03:00:00", "Night shift");
    const std::string added = Week("2030", "1", "16");
    EXPECT_NE(added.find("Night shift"), std::string::npos);
    EXPECT_EQ(added.find("jumpto(2030,1,14,3,0,'New');"), std::string::npos);
    EXPECT_NE(added.find("jumpto(2030,1,14,3,30,'New');"), std::string::npos);
    EXPECT_EQ(Count(added, "<td rowspan=2  class=\"CalHourLarge\" align=right>"), 24);
    Exec("DELETE FROM EVENTS WHERE EVENTID = 'E0300'");
    EXPECT_EQ(Week("2030", "1", "16"), first);
}

// Each weekday, its date and its events stand in one column of the week page.
TEST_F(CalendarViewsTest, WeekDaysDatesAndEventsShareTheirColumns)
{
    Event("EDEC15", "ON1", "CVU1", "2026-12-15 10:00:00", "Meeting15");
    const std::string week = Week("2026", "12", "15");
    const char* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 7; ++i) {
        const std::string date = ">" + std::to_string(13 + i) + " December 2026</td>";
        EXPECT_GT(ColumnOf(week, date), 0) << date;
        EXPECT_EQ(ColumnOf(week, std::string(">") + names[i] + "</td>"), ColumnOf(week, date)) << names[i];
    }
    EXPECT_EQ(ColumnOf(week, "Meeting15"), ColumnOf(week, ">15 December 2026</td>"));
    EXPECT_EQ(ColumnOf(week, "jumpto(2026,12,16,10,30,"), ColumnOf(week, ">16 December 2026</td>"));
    // No row without cells between the heading and the hours.
    EXPECT_EQ(week.find("<tr>\r\n<tr>"), std::string::npos);
    const std::string day = Week("2026", "12", "15", "GetDay");
    EXPECT_EQ(ColumnOf(day, ">Tuesday</td>"), ColumnOf(day, ">15 December 2026</td>"));
    EXPECT_EQ(ColumnOf(day, "Meeting15"), ColumnOf(day, ">15 December 2026</td>"));
}

TEST_F(CalendarViewsTest, DateDefaultsAndErrors)
{
    EXPECT_NE(Year("", "CVU1").find("CalView=month&year=2030&month=12\""), std::string::npos);
    EXPECT_NE(Month("2031", " ", "CVU1").find("CalView=month&year=2030&month=1\""), std::string::npos);
    // An empty day is today's day of the month, clamped to the month asked for.
    SetClock(2030, 3, 31);
    EXPECT_NE(Week("2030", "2", "").find("28 February 2030"), std::string::npos);
    EXPECT_NE(Week("", "", "").find("31 March 2030"), std::string::npos);
    EXPECT_NE(Week("2030", "2", "", "GetDay").find("width=100%>28 February 2030</td>"), std::string::npos);
    const std::string before = testutil::SelectText(m_root.SiteDatabase(), "select count(*) from EVENTS");
    for (const auto& [member, y, m, d] :
         std::vector<std::tuple<const char*, const char*, const char*, const char*>>{{"GetWeek", "2030", "4", "31"},
                                                                                     {"GetDay", "abc", "1", "1"},
                                                                                     {"GetWeek", "2030", "13", ""},
                                                                                     {"GetWeekNew", "2030", "x", ""}}) {
        SCOPED_TRACE(std::string(member) + " " + y + "-" + m + "-" + d);
        EXPECT_THROW(Week(y, m, d, member), platform::EComError);
    }
    EXPECT_THROW(Year("abc", "CVU1"), platform::EComError);
    EXPECT_THROW(Month("2030", "x", "CVU1"), platform::EComError);
    EXPECT_EQ(testutil::SelectText(m_root.SiteDatabase(), "select count(*) from EVENTS"), before);

    // The template week page is the filled template, trimmed.
    const std::string weekNew = RunMember("GetWeekNew", {"Acme", "", "", "", "Blue", "English", ""});
    EXPECT_EQ(weekNew.rfind("<html>", 0), 0u);
    EXPECT_NE(weekNew.find("<b>Week Events</b>"), std::string::npos);
    EXPECT_NE(weekNew.find("../Skins/Blue/Calendarstyle.css"), std::string::npos);
}

TEST_F(CalendarViewsTest, UsersAndEscaping)
{
    const std::string two = Month("2030", "1", "CVU1,CVU2");
    EXPECT_NE(two.find("Early"), std::string::npos);
    EXPECT_NE(two.find("Late"), std::string::npos);
    EXPECT_EQ(two.find("Shared"), std::string::npos);  // several users: only theirs
    // One id: that user's rows and the shared ones; a hostile text is one id that matches no user.
    EXPECT_EQ(Count(Month("2030", "1", "CVU3"), "class=\"mouseover"), 2);
    const std::string hostile = Month("2030", "1", "x') or ('1'='1");
    EXPECT_EQ(Count(hostile, "class=\"mouseover"), 1);
    EXPECT_NE(hostile.find("Shared"), std::string::npos);
    EXPECT_EQ(Count(Month("2030", "1", "x') or ('1'='1,y"), "class=\"mouseover"), 0);
    EXPECT_EQ(CellClass(Year("2030", "x') or ('1'='1"), 2030, 1, 16), "CalenderDay");

    Event("EBAD", "ON1", "CVU1", "2030-01-22 10:00:00", "<script>alert(1)</script>");
    Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, RESCOLOR, ACTIVE) VALUES ('a b{', 'CVU1', 'x', '#abc', 1)");
    Event("ESPACE", "a b{", "CVU1", "2030-01-23 10:00:00", "Odd calendar");
    const std::string page = Month("2030", "1", "CVU1", "x\"><script>");
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.find("x\"><script>"), std::string::npos);
    EXPECT_NE(page.find("../Skins/x%22%3E%3Cscript%3E/Calendarstyle.css"), std::string::npos);
    EXPECT_NE(page.find("url('../Skins/x%22%3E%3Cscript%3E/ImagesTools/IconHover.jpg')"), std::string::npos);
    EXPECT_EQ(page.find("</style><script>"), std::string::npos);
    EXPECT_NE(page.find("a:link.mouseoverOFF1, a:visited.mouseoverOFF1, a:active.mouseoverOFF1 {\r\n\tborder:1px "
                        "solid #FFFFFF; display:block;text-decoration:none; font-family:Microsoft Sans Serif; "
                        "font-size:11px;\r\n\tcolor:;"),
              std::string::npos);
    EXPECT_NE(page.find("\tcolor:#00ff99;"), std::string::npos);
    EXPECT_EQ(page.find("mouseovera b"), std::string::npos);  // an id that is not letters and digits: no class
    EXPECT_NE(page.find("class=\"mouseover\" href=\"javascript:OpenMyDialogCenter('../PageCalendar/Dialog.asp?Id="
                        "ESPACE&"),
              std::string::npos);
}

// The column of the first cell holding text in a grid without row spans (a month), or -1.
int CellColumnOf(const std::string& page, const std::string& text)
{
    const std::size_t at = page.find(text);
    if (at == std::string::npos) return -1;
    int column = 0;
    for (std::size_t cell = page.find("<td", page.rfind("<tr", at)); cell < at; cell = page.find("<td", cell + 3))
        ++column;
    return column;
}

// Each day of a month page stands in the column of its weekday's heading, whatever weekday the month starts on.
TEST_F(CalendarViewsTest, MonthDaysStandUnderTheirWeekdays)
{
    const char* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (const auto& [year, month] : {std::pair{2029, 7}, {2026, 2}, {2026, 8}, {2030, 1}, {2030, 12}}) {
        const std::string page = Month(std::to_string(year), std::to_string(month), "CVU1");
        const int days = platform::DaysInMonth(year, month);
        for (int day = 1; day <= days; ++day) {
            const int column = builders::GridColumn(platform::EncodeDate(year, month, day));
            const std::string link = "CalView=agendaDay&year=" + std::to_string(year) +
                                     "&month=" + std::to_string(month) + "&day=" + std::to_string(day) + "\"";
            EXPECT_EQ(CellColumnOf(page, link), CellColumnOf(page, std::string(">") + names[column - 1] + "</td>"))
                << year << "-" << month << "-" << day;
        }
    }
}

// The files a page's images name, as a browser asks for them from the page's address on the host
// (/Lunetta.DIRUzez/<member>): "../Skins/..." is the data root's Skins folder, "./Images/..." lies under the class.
std::vector<std::string> ImageFiles(const std::string& page, const std::string& root)
{
    std::vector<std::string> files;
    for (std::size_t at = page.find("<img "); at != std::string::npos; at = page.find("<img ", at + 1)) {
        const std::size_t src = page.find("src=\"", at) + 5;
        std::string address = page.substr(src, page.find('"', src) - src);
        files.push_back(address.rfind("../", 0) == 0 ? root + address.substr(3) : "Lunetta.DIRUzez/" + address);
    }
    for (std::size_t at = page.find("type=\"image\""); at != std::string::npos;
         at = page.find("type=\"image\"", at + 1)) {
        const std::size_t src = page.find("src=\"", at) + 5;
        const std::string address = page.substr(src, page.find('"', src) - src);
        files.push_back(address.rfind("../", 0) == 0 ? root + address.substr(3) : "Lunetta.DIRUzez/" + address);
    }
    return files;
}

// What an operator sees of the month and week pages on a new data root: every image is there, and the title names
// the month in the page's language, needing no caption that the language may not have translated yet.
TEST_F(CalendarViewsTest, PagesShowTheirImagesAndNameTheMonth)
{
    for (const auto& [name, page] : {std::pair{"month", Month("2030", "1", "CVU1")},
                                     {"week", Week("2030", "1", "16")},
                                     {"day", Week("2030", "1", "16", "GetDay")}}) {
        const std::vector<std::string> files = ImageFiles(page, m_root.Root());
        EXPECT_FALSE(files.empty()) << name;
        for (const std::string& file : files)
            EXPECT_TRUE(std::filesystem::is_regular_file(file)) << name << ": " << file;
    }

    const std::string german = RunMember("GetMonth", {"Acme", "2030", "1", "Blue", "German", "", "CVU1"});
    EXPECT_NE(german.find("<b>Januar 2030</b>"), std::string::npos);
    EXPECT_NE(german.find(">Sonntag</td>"), std::string::npos);
    const std::string germanWeek = RunMember("GetWeek", {"Acme", "2030", "2", "3", "Blue", "German", "", ""});
    EXPECT_NE(germanWeek.find("<b>Februar 2030</b>"), std::string::npos);
    EXPECT_NE(RunMember("GetYear", {"Acme", "2030", "Blue", "German", "", ""}).find("<b>2030</b>"), std::string::npos);
    for (const std::string& page : {german, germanWeek}) EXPECT_EQ(page.find("*****"), std::string::npos);
    EXPECT_NE(Month("2030", "1", "CVU1").find("<b>January 2030</b>"), std::string::npos);
}

// Each page, byte for byte as it is written: on a fixed clock, with events in active, inactive and missing
// calendars, of one user, several and all, and a hostile skin, caption and calendar id.
TEST_F(CalendarViewsTest, PagesAsWritten)
{
    Exec("DELETE FROM RESOURCE WHERE CALID NOT IN ('ON1', 'OFF1')");  // the root's own calendar has a made id
    EXPECT_PAGE("month", Month("2030", "1", "CVU1"), 26611, "efd1062c9d7a7b15");
    EXPECT_PAGE("month-two-users", Month("2030", "1", "CVU1,CVU2"), 26607, "fbd9e994669b6666");
    EXPECT_PAGE("week", Week("2030", "1", "16"), 78789, "686d95086fd63dea");
    EXPECT_PAGE("day", Week("2030", "1", "16", "GetDay"), 20540, "1ee943c5efabca6b");
    EXPECT_PAGE("year", Year("2030", "CVU1"), 133705, "34eba0766b3a53ae");
    EXPECT_PAGE("year-vertical", RunMember("GetYearMonthVertical", {"Acme", "2030", "7", "Blue", "English", "", ""}),
                130207, "407adbbd3f044480");
    Event("EBAD", "ON1", "CVU1", "2030-01-22 10:00:00", "<script>alert(1)</script>");
    Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, RESCOLOR, ACTIVE) VALUES ('a b{', 'CVU1', 'x', '#abc', 1)");
    Event("ESPACE", "a b{", "CVU1", "2030-01-23 10:00:00", "Odd calendar");
    EXPECT_PAGE("month-hostile", Month("2030", "1", "CVU1", "x\"><script>"), 27465, "e4d2af172ba5a323");
    EXPECT_PAGE("week-hostile", Week("2030", "1", "22"), 78823, "2075dd6a82997a4f");
}

}  // namespace
