// The calendar pages (uLoadCalender.h): the weekday numberings and names, and the pieces every page shares
// (CalendarPage.h). The pages themselves: the year and month in CalendarMonths.cpp, the week and day in
// CalendarWeeks.cpp.
#include "builders/uLoadCalender.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builders/CalendarPage.h"
#include "core/Calendars.h"
#include "core/DataWeb.h"
#include "core/Regional.h"
#include "core/ViewPerms.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

using platform::TDateTime;

// Shifts platform::DayOfTheWeek (1 = Monday .. 7 = Sunday) so that Sunday comes first. Sunday is 7
// and 7 % 7 = 0, which gives column 1. Monday 1 gives 2, Wednesday 3 gives 4 and Saturday 6 gives
// 7.
int GridColumn(TDateTime date) { return platform::DayOfTheWeek(date) % 7 + 1; }

// Column 1 (Sunday) maps to name 7, and every other column maps to one less: column 2 (Monday)
// gives 1 and column 7 (Saturday) gives 6. There is no range check, so an out-of-range column
// reaches NameAt, which returns "".
int DayNameIndex(int column) { return column == 1 ? 7 : column - 1; }

namespace {

// One-based lookup shared by all four name getters. An index of 0, a negative index or one past
// the list's size gives an empty string instead of reading the vector.
std::string NameAt(const std::vector<std::string>& names, int index)
{
    // The lower bound is tested first, so the cast to size_t never sees a negative index.
    return index >= 1 && static_cast<std::size_t>(index) <= names.size() ? names[index - 1] : std::string();
}

}  // namespace

std::string GetDayName(const core::TgtRegionalSettings& regional, int index)
{
    return NameAt(regional.DayNames(), index);
}

std::string GetDayNameShort(const core::TgtRegionalSettings& regional, int index)
{
    return NameAt(regional.ShortDayNames(), index);
}

std::string GetEnglishMonthName(const core::TgtRegionalSettings& regional, int month)
{
    return NameAt(regional.MonthNames(), month);
}

std::string GetEnglishShortMonthName(const core::TgtRegionalSettings& regional, int month)
{
    return NameAt(regional.ShortMonthNames(), month);
}

std::string GetDMYHeading(const core::TgtRegionalSettings& regional, TDateTime date)
{
    int year = 0, month = 0, day = 0;
    // The day is written unpadded ("5", not "05") and the month in its long regional form.
    platform::DecodeDate(date, year, month, day);
    return std::to_string(day) + " " + GetEnglishMonthName(regional, month) + " " + std::to_string(year);
}

int SlotOfStart(TDateTime start)
{
    int hour = 0, minute = 0, second = 0, msec = 0;
    platform::DecodeTime(start, hour, minute, second, msec);
    // Seconds cannot carry start plus two minutes over a slot boundary, which lies on a whole minute.
    const int slot = (hour * 60 + minute + 2) / 30;
    // At 23:58, (1380 + 58 + 2) / 30 = 48, which is past the last slot, so -1 tells the caller
    // that no slot of this day holds the event.
    return slot < 48 ? slot : -1;
}

namespace calendar {

namespace {

constexpr std::string_view kNavCell = "<td align=left\" valign=\"top\">";

// The capitalised word names the form's action page. The empty string after the switch covers a
// value outside the four enumerators.
const char* ViewWord(TView view)
{
    switch (view) {
    case TView::Year: return "Year";
    case TView::Month: return "Month";
    case TView::Week: return "Week";
    case TView::Day: return "Day";
    }
    return "";
}

// A calendar id as it may stand in class names and style selectors: letters and digits only.
bool IsPlainCalendarId(const std::string& calid)
{
    // An empty id would add nothing to a class name, so it gets no style rule of its own.
    if (calid.empty()) return false;
    for (char c : calid)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// The date months later (earlier when negative), the day clamped to the last day of the target month.
TDateTime IncMonth(TDateTime date, int months)
{
    int y = 0, m = 0, d = 0;
    platform::DecodeDate(date, y, m, d);
    // Counts in whole months so that any offset, positive or negative, carries into the year. For
    // example, 31 January 2024 plus 1 gives index 2024*12 + 0 + 1, so year 2024, month 2, and the
    // day is clamped to 29.
    const int index = y * 12 + (m - 1) + months;
    y = index / 12;
    m = index % 12 + 1;
    return platform::EncodeDate(y, m, std::min(d, platform::DaysInMonth(y, m)));
}

// ---- Head and navigation bar

void AddEventStyles(const TPageData& data, const std::string& skin, TLines& list)
{
    list.push_back("<style>");
    // One style block holds a pair of rules for each calendar: the normal link look in the
    // calendar's colour, and the hover look with the skin's highlight image.
    for (const TCalendar& calendar : data.calendars) {
        if (!IsPlainCalendarId(calendar.calid)) continue;  // no colour class for such an id
        const std::string& id = calendar.calid;
        // A colour that IsCalendarColour does not accept is left blank, so the rule is still
        // written but with an empty color value.
        const std::string_view colour =
            core::IsCalendarColour(calendar.colour) ? std::string_view(calendar.colour) : std::string_view();
        // The selectors join the class "mouseover" with the id, which matches the class
        // AddEventEntry puts on each entry's link.
        list.Add("a:link.mouseover", id, ", a:visited.mouseover", id, ", a:active.mouseover", id, " {");
        list.push_back("\tborder:1px solid #FFFFFF; display:block;text-decoration:none; font-family:Microsoft Sans "
                       "Serif; font-size:11px;");
        list.Add("\tcolor:", colour, ";");
        list.push_back("}");
        list.Add("a:hover.mouseover", id, " {");
        list.Add("\tborder:1px solid #FFC706; background-image:url('../Skins/", skin,
                 "/ImagesTools/IconHover.jpg'); display:block;");
        list.push_back("\tcolor:#000000; background-position: 0px 0px; font-family:Microsoft Sans Serif; "
                       "font-size:11px");
        list.push_back("}");
    }
    list.push_back("</style>");
}

// The lower-case page word of a view, as its links name the page: "month".
const char* ViewPage(TView view)
{
    // Lower-case counterpart of ViewWord. The links use this page name, while ViewWord names the
    // form action.
    switch (view) {
    case TView::Year: return "year";
    case TView::Month: return "month";
    case TView::Week: return "week";
    case TView::Day: return "day";
    }
    return "";
}

void WriteAnchor(TView view, TDateTime date, TLines& list)
{
    // Both frames get the same date query: the details frame loads the view's page, and the year
    // frame reloads frameYearCalendar.asp on that date.
    const TDateQuery query(date);
    list.Add("<a data-ajax=\"false\" href=\"javascript:SubmitNow(this,'", ViewPage(view), ".asp?", query,
             "','frameYearCalendar.asp?", query, "');\">");
}

void WriteImageLine(const std::string& skin, const char* image, const char* tail, TLines& list)
{
    // Writes the closing </a> as well, so it must follow a WriteAnchor. tail is whatever comes
    // after the link in the same cell.
    list.Add("<img border=\"0\" src=\"../Skins/", skin, "/", image, "\" width=\"21\" height=\"21\"></a>", tail);
}

void AddNavigationBar(core::TDM& DM, TView view, const std::string& skin, TDateTime date, TLines& list)
{
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(date, year, month, day);
    {
        // The previous month's query is built once and used for both frame URLs in the onsubmit
        // call.
        const TDateQuery query(IncMonth(date, -1));
        list.Add("<form data-ajax=\"false\" name=FormSubmit ID=FormSubmit action=\"", ViewWord(view),
                 ".asp\"  onsubmit=\"return SubmitFinal(this,'", ViewPage(view), ".asp?", query,
                 "','frameYearCalendar.asp?", query, "' );\">");
    }
    list.push_back("<table width=\"100%\"><tr>");
    list.push_back(kNavCell);
    // Back and Forward step a whole year (12 months) and appear on every view. The month select
    // and the Prev and Next links appear only off the year page.
    WriteAnchor(view, IncMonth(date, -12), list);
    WriteImageLine(skin, "Back.gif", "</td>", list);
    if (view != TView::Year) {
        list.push_back(kNavCell);
        WriteAnchor(view, IncMonth(date, -1), list);
        WriteImageLine(skin, "Prev.gif", "</td>", list);
        list.push_back(kNavCell);
        list.push_back("<select name=\"cal_month\" size=\"1\">");
        const std::vector<std::string>& names = DM.Regional.ShortMonthNames();
        // Assumes the settings hold twelve short month names. The option values run 1 to 12, and
        // the date's month is preselected.
        for (int m = 1; m <= 12; ++m)
            list.Add(m == month ? "<option selected value=\"" : "<option value=\"", TNumberText(m), "\">", names[m - 1],
                     "</option>");
        list.push_back("</select></td>");
    }
    list.push_back(kNavCell);
    list.push_back("<select name=\"cal_Year\" size=\"1\">");
    int thisYear = 0, thisMonth = 0, thisDay = 0;
    platform::DecodeDate(platform::Now(), thisYear, thisMonth, thisDay);
    // The years offered run from 2000 to thirty years past the current year by the clock. A date
    // whose year lies outside that span leaves no year option preselected.
    for (int y = 2000; y <= thisYear + 30; ++y) {
        const TNumberText number(y);
        list.Add(y == year ? "<option selected value=\"" : "<option value=\"", number, "\">", number, "</option>");
    }
    list.push_back("</td>");
    list.push_back(kNavCell);
    list.Add("</select><input type=\"image\" border=\"0\" value=\"Submit\" src=\"../Skins/", skin,
             "/ButtonGo.gif\"></td>");
    if (view != TView::Year) {
        list.push_back(kNavCell);
        WriteAnchor(view, IncMonth(date, 1), list);
        WriteImageLine(skin, "Next.gif", "", list);
        list.push_back("</td>");
    }
    list.push_back(kNavCell);
    WriteAnchor(view, IncMonth(date, 12), list);
    WriteImageLine(skin, "Forward.gif", "&nbsp;", list);
    list.push_back("</td>");
    // The title is the month's name and year in the language's own words (its locale's), the year alone on the year
    // page: it needs no caption that a language may not have translated yet.
    const std::string heading = view == TView::Year
                                    ? std::to_string(year)
                                    : GetEnglishMonthName(DM.Regional, month) + " " + std::to_string(year);
    // The heading is HTML-escaped because the month names come from the regional settings.
    list.Add("<td class=LargeCalender align=right width=100%><b>", platform::HtmlText(heading), "</b></td>");
    list.push_back("</tr></table></form>");
}

// AddHeader copies these script lines unchanged into the page head. WriteAnchor's links call
// SubmitNow, and the navigation form's onsubmit calls SubmitFinal.
constexpr std::string_view kHeadScript[] = {
    "<script Language=JavaScript>",
    "function SubmitNow(f,str,strYear) {",
    "parent.frameYearCalendar.window.location = strYear;",
    "parent.frameCalendarDetails.window.location = str;",
    "return false;",
    "}",
    "",
    "function SubmitFinal(f,str,strYear) {",
    "parent.frameCalendarDetails.window.location = \"./fullcalendar/fullmonth/weektot.asp?year=\" + "
    "FormSubmit.cal_Year.value + \"&month=\" + (FormSubmit.cal_month.selectedIndex);",
    "parent.frameYearCalendar.window.location = \"frameYearCalendar.asp?year=\" + FormSubmit.cal_Year.value + "
    "\"&month=\" + (FormSubmit.cal_month.selectedIndex);",
    "return false;",
    "}",
    "",
    "function jumpto(aYear, aMonth, aDay, aHour, aMin, aType) {",
    "OpenMyDialogCenter(\"../PageCalendar/Dialog.asp?year=aYear&month=aMonth&day=aDay&hour=aHour&min=aMin&"
    "type=aType\",\"MyDialogWin\",600, 550)",
    "}",
    "function toggle_visibility(id) {",
    "var e = document.getElementById(id);",
    "if (e.style.display == \"none\") ",
    "e.style.display = \"\"; ",
    "else ",
    "e.style.display = \"none\"; ",
    "}",
    "</script>",
};

// A time of day as "hh:nn AM/PM" writes it, its blank as "&nbsp;".
void AppendClock(std::string& out, TDateTime time)
{
    int hour = 0, minute = 0, second = 0, msec = 0;
    platform::DecodeTime(time, hour, minute, second, msec);
    // Converts to a 12-hour clock: 00:xx becomes 12 AM, 12:xx stays 12 PM, and 13:05 becomes
    // "01:05&nbsp;PM".
    const bool pm = hour >= 12;
    hour %= 12;
    if (hour == 0) hour = 12;
    // Hours and minutes are always written as two digits, hence the separate tens and units
    // characters.
    const char digits[] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), ':',
                           static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10)};
    out.append(digits, sizeof digits).append(pm ? "&nbsp;PM" : "&nbsp;AM");
}

}  // namespace

// ---- Rows

void ReadCalendars(core::TDM& DM, TPageData& data)
{
    db::TQuery& query = DM.TableResource;
    // Rows come in RESID order, so calendars keeps that order, and the style block follows it.
    DM.QueryOpen(query, "SELECT CALID, RESCOLOR, ACTIVE FROM RESOURCE ORDER BY RESID");
    for (; !query.Eof(); query.Next()) {
        TCalendar calendar;
        calendar.calid = platform::Trim(query.Field(0).AsString());
        calendar.colour = platform::Trim(query.Field(1).AsString());
        const db::TField& active = query.Field(2);
        // A null ACTIVE, or any value other than 1, counts as inactive.
        calendar.active = !active.IsNull() && active.AsInteger() == 1;
        // byId maps a calendar id to its position in calendars. emplace keeps the first entry, so
        // with a repeated CALID the earliest RESID wins lookups, while both rows stay in
        // calendars.
        data.byId.emplace(calendar.calid, data.calendars.size());
        data.calendars.push_back(std::move(calendar));
    }
    query.Close();
}

bool ResourceActive(const TPageData& data, const std::string& calid)
{
    auto it = data.byId.find(calid);
    // An id with no calendar row counts as inactive.
    return it != data.byId.end() && data.calendars[it->second].active;
}

void ReadEvents(core::TDM& DM, TDateTime from, TDateTime to, const core::TSqlCondition* users, TPageData& data)
{
    // Half-open range [from, to): an event starting exactly at to falls into the next range.
    core::TSqlParams params = {core::TSqlParam::DateTime(from), core::TSqlParam::DateTime(to)};
    std::string sql = "SELECT EVENTID, CALID, FSTART, FINISH, CAPTION, CONTACT FROM EVENTS "
                      "WHERE FSTART >= ? AND FSTART < ?";
    if (users) {
        sql += " AND (" + users->text + ")";
        // The condition's own values follow the two dates, matching the order of their
        // placeholders in the statement.
        params.insert(params.end(), users->values.begin(), users->values.end());
    }
    // Newest first, with ties broken by id, so the rows come in the same order on every load.
    sql += " ORDER BY FSTART DESC, EVENTID DESC";
    db::TQuery& query = DM.TableEvents;
    query.SetUniDirectional(true);  // read once, front to back: the rows read need not be kept
    DM.QueryOpen(query, sql, params);
    for (; !query.Eof(); query.Next()) {
        TCalEvent event;
        event.id = query.Field(0).AsString();
        event.calid = platform::Trim(query.Field(1).AsString());
        event.start = query.Field(2).AsDateTime();
        event.finish = query.Field(3).AsDateTime();
        event.caption = platform::Trim(query.Field(4).AsString());
        event.contact = platform::Trim(query.Field(5).AsString());
        data.events.push_back(std::move(event));
    }
    query.Close();
    // Restores the default mode because TableEvents is the same query object that ReadStartDays
    // also opens.
    query.SetUniDirectional(false);
}

void ReadStartDays(core::TDM& DM, TDateTime from, TDateTime to, const core::TSqlCondition& users, TPageData& data)
{
    core::TSqlParams params = {core::TSqlParam::DateTime(from), core::TSqlParam::DateTime(to)};
    // Unlike in ReadEvents, the user condition is required here, and its values always follow the
    // two dates.
    params.insert(params.end(), users.values.begin(), users.values.end());
    db::TQuery& query = DM.TableEvents;
    DM.QueryOpen(query,
                 "SELECT CAST(FSTART AS DATE) FROM EVENTS WHERE FSTART >= ? AND FSTART < ? AND (" + users.text +
                     ") GROUP BY 1",
                 params);
    // GROUP BY 1 returns each start date once, and DayNumber turns it into the value kept in
    // boldDays.
    for (; !query.Eof(); query.Next()) data.boldDays.push_back(DayNumber(query.Field(0).AsDateTime()));
    query.Close();
    // A sorted list, not a set: a year of a busy calendar holds hundreds of start days, each a node of its own.
    std::sort(data.boldDays.begin(), data.boldDays.end());
    // unique is still needed because boldDays may already hold days before this call. After sort
    // and unique, the list is ordered and has no repeats.
    data.boldDays.erase(std::unique(data.boldDays.begin(), data.boldDays.end()), data.boldDays.end());
}

// ---- Head and entries

void AddHeader(core::TDM& DM, TView view, bool vertical, const std::string& skin, TDateTime date, const TPageData& data,
               TLines& list)
{
    // Clears the list, so AddHeader must be called first when a page is built; every later part is
    // appended after it.
    list.clear();
    const std::string buttons = "<link href=\"../Skins/" + skin +
                                "/ButtonStyle.css\" type=\"text/css\" "
                                "rel=\"stylesheet\">";
    list.push_back("<html>");
    list.push_back("<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    list.push_back("<base target=\"frameCalendarDetails\">");
    list.push_back("<link href=\"../Skins/" + skin + "/Calendarstyle.css\" type=\"text/css\" rel=\"stylesheet\">");
    list.push_back("<!--[if lte IE 6]>");
    list.push_back("<link href=\"../Skins/" + skin + "/CalendarstyleIE6.css\" type=\"text/css\" rel=\"stylesheet\">");
    list.push_back("<![endif]-->");
    list.push_back(buttons);
    list.push_back("<script type=\"text/javascript\" language=\"JavaScript\" "
                   "src=\"../CSSMenus/DropList/MenuFuncs.js\"></script>");
    list.push_back(buttons);
    for (const auto& line : kHeadScript) list.push_back(line);
    // The event styles go inside the head after the script, so they must be written before
    // </head>.
    AddEventStyles(data, skin, list);
    list.push_back("</head>");
    // The vertical layout gets a marginless body and no navigation bar, and the caller continues
    // the page from there.
    if (vertical) {
        list.push_back("<body topmargin=\"0\" leftmargin=\"0\" rightmargin=\"0\" bottommargin=\"0\" "
                       "bgcolor=\"#F3F5F7\">");
        return;
    }
    list.push_back("<body>");
    AddNavigationBar(DM, view, skin, date, list);
}

void AddFooter(TLines& list)
{
    // Closes the body and html that AddHeader opened, so it is called last.
    list.push_back("</body>");
    list.push_back("</html>");
}

// Built in one string: a month page of a busy calendar holds thousands of these.
void AddEventEntry(const TCalEvent& event, TLines& list)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    platform::DecodeDateTime(event.start, y, m, d, h, n, s, ms);
    // An id that fails IsPlainCalendarId leaves the link with the plain "mouseover" class and no
    // calendar colour.
    const std::string_view colourClass = IsPlainCalendarId(event.calid) ? std::string_view(event.calid) : "";
    list.push_back("<div style=\"text-align: left;\">");
    // The entry line is written in place through the reference from list.Open() and ended with
    // list.Close() once it is complete.
    std::string& entry = list.Open();
    entry.append("<a data-ajax=\"false\"  class=\"mouseover").append(colourClass);
    entry.append("\" href=\"javascript:OpenMyDialogCenter('../PageCalendar/Dialog.asp?Id=");
    // The id sits inside a JavaScript string that is itself inside an HTML attribute, so it is
    // escaped for JavaScript first and then for the attribute.
    platform::AppendHtmlAttr(entry, platform::JsString(event.id));
    entry += '&';
    entry.append(TDateQuery(y, m, d));
    entry.append("&hour=");
    // The hour and minute come from the start time, so the dialog opens on the event's start.
    entry.append(TNumberText(h));
    entry.append("&min=");
    entry.append(TNumberText(n));
    entry.append("&type=aType','MyDialogWin',550, 550)\">");
    // Start and finish read, for example, "09:30&nbsp;AM-10:15&nbsp;AM".
    AppendClock(entry, event.start);
    entry += '-';
    AppendClock(entry, event.finish);
    entry.append("<br>");
    // Caption and contact are escaped as HTML text, each on its own line below the times.
    platform::AppendHtmlText(entry, event.caption);
    entry.append("<br>");
    platform::AppendHtmlText(entry, event.contact);
    entry.append("</a></div>");
    list.Close();
}

}  // namespace calendar

}  // namespace builders
