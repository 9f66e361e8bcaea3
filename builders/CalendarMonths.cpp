// The year and month pages of the calendar (uLoadCalender.h): twelve small month grids, or one large one with its
// events in their day cells.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "builders/CalendarPage.h"
#include "builders/uLoadCalender.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Regional.h"
#include "core/ViewPerms.h"
#include "pageengine/Builders.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Strings.h"

namespace builders {

namespace {

using namespace calendar;

// The blank cells that pad a month grid before its 1st and after its last day; columns 1 and 7
// take the weekend class.
constexpr std::string_view kBlankWeekend = "<td valign=\"top\" class=\"CalenderWeekend\" align=center>&nbsp;</td>";
constexpr std::string_view kBlankDay = "<td valign=\"top\" class=\"CalenderDay\" align=center>&nbsp;</td>";

// The settings shared by every cell of one month grid, built once per page: yearPage selects
// centred cells, bold start days and no events or add links.
struct TMonthStyle {
    bool yearPage = false;
    std::string alignment;  // " align=center" in the year page, " " in the month page
    // Compared with each cell's day number; in the year page a bold start day wins over today.
    long today = 0;         // the day number of the day the page is drawn on
};

// The eighth cell of a week row, linking to the week view of date; the last, unfinished row of a
// month passes trailing.
void WriteWeekLinkCell(const TMonthStyle& style, const std::string& skin, const TDateQuery& date, bool trailing,
                       TLines& list)
{
    list.Add("<td valign=\"top\" class=\"CalenderWeekend\"", style.alignment, trailing ? " align=center" : "",
             "><a data-ajax=\"false\"  class=\"calmouseover\" href=\"./fullcalendar/fullmonth/weektot.asp?", date,
             "\" title=\"Click here to display week calendar\"><img border=\"0\" src=\"../Skins/", skin,
             "/icon-week.gif\" ></a></td>");
}

// A day's cell of a month grid (the day d of the month, its day number and its column). A year page is 370 of these.
void ColorMonthDay(const TMonthStyle& style, const TPageData& data, const std::vector<const TCalEvent*>& dayEvents,
                   const TDateQuery& query, int d, long dayNumber, int column, TLines& list)
{
    // binary_search needs boldDays ascending, as ReadStartDays keeps it; the month page never
    // looks at boldDays.
    const char* cellClass = column == 1 || column == 7 ? "CalenderWeekend" : "CalenderDay";
    if (style.yearPage && std::binary_search(data.boldDays.begin(), data.boldDays.end(), dayNumber))
        cellClass = "CalenderDayBold";
    else if (dayNumber == style.today)
        cellClass = "CalenderToDay";
    list.Add("<td valign=\"top\" class=\"", cellClass, "\" ", style.yearPage ? " align=center" : "", ">");
    const TNumberText day(d);
    // Only the month page gets the floating add-event link, which opens the dialog for this day at
    // 0:00.
    if (!style.yearPage)
        list.Add("<div style=\"float:right;\"><a data-ajax=\"false\"  class=\"calmouseover\" "
                 "href=\"javascript:OpenMyDialogCenter('../PageCalendar/Dialog.asp?",
                 query,
                 "&hour=0&min=0&type=New','MyDialogWin',550, 550)\" title=\"Click here to add an event\">"
                 "<img border=\"0\" src=\"../Images/EventAdd.gif\"></a></div>");
    list.Add("<a data-ajax=\"false\"  class=\"calmouseover\" href=\"./fullcalendar/fullmonth/weektot.asp?"
             "CalView=agendaDay&",
             query, "\"   title=\"Click here to show calendar for this day\">", day, "</a>");
    // In the year page dayEvents is the one shared empty list; in the month page the events keep
    // data.events' order, newest first, each after a break.
    for (const TCalEvent* event : dayEvents) {
        list.push_back("<br>");
        AddEventEntry(*event, list);
    }
    list.push_back("</td>");
}

// A blank week row of eight cells (weekend, five days, weekend, and the week-link column), so the
// year page can pad a short month to six rows.
void AddEmptyRow(TLines& list)
{
    list.push_back("<tr>");
    list.push_back("<td height=20 valign=\"top\" class=\"CalenderWeekend\">&nbsp;</td>");
    for (int i = 0; i < 5; ++i) list.push_back(kBlankDay);
    list.push_back("<td valign=\"top\" class=\"CalenderWeekend\">&nbsp;</td>");
    list.push_back("<td valign=\"top\" class=\"CalenderWeekend\">&nbsp;</td>");
    list.push_back("</tr>");
}

// The grid of the month of first (its 1st). In the month page the events of active calendars stand in their day
// cells; the year page marks the start days bold and pads the grid to six week rows.
void DrawMonth(core::TDM& DM, const TMonthStyle& style, const std::string& skin, TDateTime first, const TPageData& data,
               TLines& list)
{
    // The day part is always 1 here and is discarded.
    int year = 0, month = 0, unused = 0;
    platform::DecodeDate(first, year, month, unused);
    const int days = platform::DaysInMonth(year, month);

    // The year page draws no events: its days share one empty list.
    std::vector<std::vector<const TCalEvent*>> byDay(style.yearPage ? 1 : days + 1);
    // Events are bucketed by their offset from the 1st, shifted by one so byDay[day] holds that
    // day's events: an event on the 16th has offset 15 and lands in byDay[16]. Events outside the
    // month or in an inactive calendar are dropped.
    if (!style.yearPage)
        for (const TCalEvent& event : data.events) {
            const long offset = DayNumber(event.start) - DayNumber(first);
            if (offset >= 0 && offset < days && ResourceActive(data, event.calid)) byDay[offset + 1].push_back(&event);
        }

    list.push_back("<table cellpadding=\"0\" class=\"CalendarMonth\" cellspacing=\"0\" width=100%>");
    list.push_back("<tr>");
    const TNumberText yearText(year);
    list.Add("<td colspan=8 align=\"center\" class=\"WeekDayName\"  ><a data-ajax=\"false\" "
             "href=\"./fullcalendar/fullmonth/weektot.asp?CalView=month&year=",
             yearText, "&month=", TNumberText(month), "\" class=\"calmouseover\">",
             GetEnglishMonthName(DM.Regional, month), " ", yearText, "</a></td>");
    list.push_back("</tr>");
    list.push_back("<tr>");
    const std::string_view headCell = style.yearPage ? "<td width=40 align=\"center\" class=\"WeekDayName\">"
                                                     : "<td width=12% align=\"center\" class=\"WeekDayName\">";
    for (int column = 1; column <= 7; ++column) {
        const int index = DayNameIndex(column);
        list.Add(headCell, style.yearPage ? GetDayNameShort(DM.Regional, index) : GetDayName(DM.Regional, index),
                 "</td>");
    }
    // The head of the week-link column, which has no day name.
    list.Add(headCell, "&nbsp</td>");
    list.push_back("</tr>");

    // rows counts the week rows opened, for the year page's padding below.
    const std::string rowOpen = style.yearPage ? "<tr>" : "<tr height=70>";
    int rows = 1;
    list.push_back(rowOpen);
    // GridColumn gives the 1st's column from 1 to 7; the columns before it are filled with blanks.
    const int firstColumn = GridColumn(first);
    const long firstDay = DayNumber(first);
    for (int column = 1; column < firstColumn; ++column) list.push_back(column == 1 ? kBlankWeekend : kBlankDay);
    for (int day = 1; day <= days; ++day) {
        // With the 1st in column 4, day 1 gives (4+1-2)%7+1 = 4, day 4 gives 7 and ends the row,
        // and day 5 wraps to column 1.
        const int column = (firstColumn + day - 2) % 7 + 1;  // the days follow each other through the columns
        const TDateQuery date(year, month, day);
        // firstDay + day - 1 is the day's day number, matched against today and the bold days.
        ColorMonthDay(style, data, byDay[style.yearPage ? 0 : day], date, day, firstDay + day - 1, column, list);
        if (column == 7) {
            WriteWeekLinkCell(style, skin, date, false, list);
            list.push_back("</tr>");
            // A new row is opened only if days follow, so a month ending in column 7 leaves no
            // empty row.
            if (day < days) {
                list.push_back(rowOpen);
                ++rows;
            }
        }
    }
    // A 30-day month starting in column 4 ends in (4+30-2)%7+1 = 5, so columns 6 and 7 get blanks
    // before the week link; a month ending in column 7 has its row closed already.
    const int lastColumn = (firstColumn + days - 2) % 7 + 1;
    if (lastColumn != 7) {
        for (int column = lastColumn + 1; column <= 7; ++column)
            list.push_back(column == 7 ? kBlankWeekend : kBlankDay);
        WriteWeekLinkCell(style, skin, TDateQuery(year, month, days), true, list);
        list.push_back("</tr>");
    }
    // A month spans at most six week rows, so padding to six gives every grid of the year page the
    // same height.
    if (style.yearPage)
        for (; rows < 6; ++rows) AddEmptyRow(list);
    list.push_back("</table>");
}

// ---- Pages


// The twelve months of the year: three rows of four, or one column.
void GetTheYearMonth(core::TDM& DM, int year, bool vertical, const std::string& skin, const TPageData& data,
                     TLines& list)
{
    // Today is read once, so every month of the page marks the same day.
    const TMonthStyle style{true, " align=center", DayNumber(platform::Now())};
    list.push_back("<table ><tr>");
    if (vertical) list.push_back("<td valign=\"top\"  >");
    for (int month = 1; month <= 12; ++month) {
        if (!vertical) list.push_back("<td valign=\"top\"  >");
        DrawMonth(DM, style, skin, platform::EncodeDate(year, month, 1), data, list);
        if (!vertical) {
            list.push_back("</td>");
            // Closing the row after April and August gives three rows of four months.
            if (month == 4 || month == 8) {
                list.push_back("</tr>");
                list.push_back("<tr>");
            }
        }
    }
    if (vertical) list.push_back("</td>");
    list.push_back("</tr>");
    list.push_back("</table>");
}

// The year page reads only the start days of the year [1 January, next 1 January), narrowed by
// Users, into boldDays; it reads no events, so its grids show none.
std::string GetYearFinal(core::TDM& DM, int year, int month, bool vertical, const std::string& Skin,
                         const std::string& Users)
{
    (void)month;  // accepted, not used
    const TDateTime first = platform::EncodeDate(year, 1, 1);
    const TDateTime next = platform::EncodeDate(year + 1, 1, 1);
    const std::string skin = platform::UrlComponent(Skin);
    TPageData data;
    ReadCalendars(DM, data);
    ReadStartDays(DM, first, next, core::AddUsersFilter(DM, Users), data);
    TLines list;
    AddHeader(DM, TView::Year, vertical, skin, first, data, list);
    GetTheYearMonth(DM, year, vertical, skin, data, list);
    AddFooter(list);
    return list.Take();
}

std::string GetMonthFinal(core::TDM& DM, int year, int month, const std::string& Skin, const std::string& Users,
                          TLines& MyList)
{
    const TDateTime first = platform::EncodeDate(year, month, 1);
    // The range [first, next) covers the month exactly; the month page reads its events, narrowed
    // by Users, with no start days.
    const TDateTime next = first + platform::DaysInMonth(year, month);
    const std::string skin = platform::UrlComponent(Skin);
    TPageData data;
    ReadCalendars(DM, data);
    const core::TSqlCondition users = core::AddUsersFilter(DM, Users);
    ReadEvents(DM, first, next, &users, data);
    AddHeader(DM, TView::Month, false, skin, first, data, MyList);
    DrawMonth(DM, TMonthStyle{false, " ", DayNumber(platform::Now())}, skin, first, data, MyList);
    AddFooter(MyList);
    return MyList.Take();
}
const pageengine::TBuilderRegistration kGetYear("GetYear", [](pageengine::TCall& call) {
    // The year page in rows; the month argument 1 is ignored by GetYearFinal.
    return GetYearFinal(call.DM(), core::StrToYear(call.Arg("Year")), 1, false, call.Arg("Skin"), call.Arg("Users"));
});

const pageengine::TBuilderRegistration kGetYearMonthVertical("GetYearMonthVertical", [](pageengine::TCall& call) {
    const int year = core::StrToYear(call.Arg("Year"));
    const int month = core::StrToMonth(call.Arg("Month"));
    // The vertical year page; Month is still converted, so a bad value still fails there, but it
    // does not change the page.
    return GetYearFinal(call.DM(), year, month, true, call.Arg("Skin"), call.Arg("Users"));
});

const pageengine::TBuilderRegistration kGetMonth("GetMonth", [](pageengine::TCall& call) {
    int year = 0, month = 0;
    // If either part is blank, both are converted from an empty string, so a blank Month also
    // discards a given Year.
    if (platform::Trim(call.Arg("Year")).empty() || platform::Trim(call.Arg("Month")).empty()) {
        year = core::StrToYear("");
        month = core::StrToMonth("");
    } else {
        year = core::StrToYear(call.Arg("Year"));
        month = core::StrToMonth(call.Arg("Month"));
    }
    // The lines are filled by GetMonthFinal, which takes their text as the page.
    TLines lines;
    return GetMonthFinal(call.DM(), year, month, call.Arg("Skin"), call.Arg("Users"), lines);
});

// The week and the day show every user's events: Users is accepted and not used.

}  // namespace

}  // namespace builders
