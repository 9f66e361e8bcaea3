// The calendar pages (uLoadCalender.h). Over 800 lines on purpose: the year, month, week and day pages draw from
// one page data (TPageData: calendars, events, start days) with one navigation bar, one event entry and one line
// list, all in this unit's unnamed namespace; a split would put those internals in a header for one caller.
#include "builders/uLoadCalender.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Calendars.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/RecordWriter.h"
#include "core/Regional.h"
#include "core/TemplateEngine.h"
#include "core/ViewPerms.h"
#include "pageengine/Builders.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

using platform::TDateTime;

int GridColumn(TDateTime date) { return platform::DayOfTheWeek(date) % 7 + 1; }

int DayNameIndex(int column) { return column == 1 ? 7 : column - 1; }

namespace {

std::string NameAt(const std::vector<std::string>& names, int index)
{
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
    platform::DecodeDate(date, year, month, day);
    return std::to_string(day) + " " + GetEnglishMonthName(regional, month) + " " + std::to_string(year);
}

int SlotOfStart(TDateTime start)
{
    int hour = 0, minute = 0, second = 0, msec = 0;
    platform::DecodeTime(start, hour, minute, second, msec);
    // Seconds cannot carry start plus two minutes over a slot boundary, which lies on a whole minute.
    const int slot = (hour * 60 + minute + 2) / 30;
    return slot < 48 ? slot : -1;
}

namespace {

// A page's lines, each ended with CRLF as the page is sent, written straight into its text: a week is some
// thousand lines, each of which was a string of its own, copied once more when they were joined. A line's pieces
// are gathered on the stack and the line appended in one go: appended piece by piece, each piece cost a check of the
// room and an end mark, and a text resized ahead was filled with zeros before the lines were copied over them.
class TLines {
public:
    void push_back(std::string_view line) { Add(line); }
    // One line of several pieces, copied in one go: a week grid is thousands of pieces.
    template <typename... TPieces>
    void Add(const TPieces&... pieces)
    {
        const std::string_view views[] = {std::string_view(pieces)...};
        std::size_t length = 2;
        for (const std::string_view view : views) length += view.size();
        Claim(length);
        if (length > kLineRoom) {  // a long line, piece by piece
            for (const std::string_view view : views)
                if (!view.empty()) m_text.append(view.data(), view.size());  // an empty view may have no characters
            m_text.append("\r\n", 2);
            return;
        }
        char line[kLineRoom];
        char* at = line;
        for (const std::string_view view : views) {
            if (view.empty()) continue;
            std::memcpy(at, view.data(), view.size());
            at += view.size();
        }
        at[0] = '\r';
        at[1] = '\n';
        m_text.append(line, length);
    }
    // One line written in place: its pieces go to Open()'s text, and Close() ends it.
    std::string& Open() { return m_text; }
    void Close() { m_text.append("\r\n"); }
    void clear() { m_text.clear(); }
    // Lines written before, as they stand (each ended with CRLF already).
    void AppendWritten(std::string_view lines)
    {
        Claim(lines.size());
        m_text.append(lines.data(), lines.size());
    }
    std::size_t size() const { return m_text.size(); }
    // The lines written, for a part of pages kept to be copied in: unlike Take, the room of pages is not set by it.
    std::string TakePart() { return std::move(m_text); }
    // The lines written, each ended with CRLF; the list is empty after.
    std::string Take()
    {
        t_lastLength = m_text.size();
        return std::move(m_text);
    }

private:
    static constexpr std::size_t kLineRoom = 512;  // the cells of a grid are lines of some 250 characters

    // Room for length more characters after those written. The text starts with the room the last page of the
    // thread took, and at least that of a month: a page is about as long as the last of its kind, and a week of a
    // thousand events, 80 KB, was copied twice as it grew.
    void Claim(std::size_t length)
    {
        const std::size_t used = m_text.size();
        if (m_text.capacity() - used < length)
            m_text.reserve(
                std::max({2 * m_text.capacity(), used + length, t_lastLength + t_lastLength / 16, std::size_t{32768}}));
    }

    std::string m_text;
    static thread_local std::size_t t_lastLength;
};

thread_local std::size_t TLines::t_lastLength = 0;

constexpr std::string_view kBlankWeekend = "<td valign=\"top\" class=\"CalenderWeekend\" align=center>&nbsp;</td>";
constexpr std::string_view kBlankDay = "<td valign=\"top\" class=\"CalenderDay\" align=center>&nbsp;</td>";
constexpr std::string_view kNavCell = "<td align=left\" valign=\"top\">";
constexpr std::string_view kDayNameBlank = "<td align=\"center\" class=\"WeekDayName\" width=20>&nbsp;</td>";

// One event of a page's range, as read.
struct TCalEvent {
    std::string id, calid, caption, contact;
    TDateTime start = 0, finish = 0;
};

struct TCalendar {
    std::string calid, colour;
    bool active = false;
};

// What one page draws from: the calendars (in the table's order, and by id) and the events of its range.
struct TPageData {
    std::vector<TCalendar> calendars;
    std::map<std::string, std::size_t> byId;
    std::vector<TCalEvent> events;  // descending FSTART
    std::vector<long> boldDays;     // the year page: start days of the selected users' events, ascending
};

enum class TView { Year, Month, Week, Day };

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
    if (calid.empty()) return false;
    for (char c : calid)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

long DayNumber(TDateTime dt) { return static_cast<long>(platform::DateOf(dt)); }

void ReadCalendars(core::TDM& DM, TPageData& data)
{
    db::TQuery& query = DM.TableResource;
    DM.QueryOpen(query, "SELECT CALID, RESCOLOR, ACTIVE FROM RESOURCE ORDER BY RESID");
    for (; !query.Eof(); query.Next()) {
        TCalendar calendar;
        calendar.calid = platform::Trim(query.Field(0).AsString());
        calendar.colour = platform::Trim(query.Field(1).AsString());
        const db::TField& active = query.Field(2);
        calendar.active = !active.IsNull() && active.AsInteger() == 1;
        data.byId.emplace(calendar.calid, data.calendars.size());
        data.calendars.push_back(std::move(calendar));
    }
    query.Close();
}

// True when the event's calendar exists and is switched on.
bool ResourceActive(const TPageData& data, const std::string& calid)
{
    auto it = data.byId.find(calid);
    return it != data.byId.end() && data.calendars[it->second].active;
}

// The events whose FSTART lies in [from, to), newest first, narrowed by the user condition when one is given.
void ReadEvents(core::TDM& DM, TDateTime from, TDateTime to, const core::TSqlCondition* users, TPageData& data)
{
    core::TSqlParams params = {core::TSqlParam::DateTime(from), core::TSqlParam::DateTime(to)};
    std::string sql = "SELECT EVENTID, CALID, FSTART, FINISH, CAPTION, CONTACT FROM EVENTS "
                      "WHERE FSTART >= ? AND FSTART < ?";
    if (users) {
        sql += " AND (" + users->text + ")";
        params.insert(params.end(), users->values.begin(), users->values.end());
    }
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
    query.SetUniDirectional(false);
}

// The days of [from, to) on which an event of the selected users starts, whatever its calendar.
void ReadStartDays(core::TDM& DM, TDateTime from, TDateTime to, const core::TSqlCondition& users, TPageData& data)
{
    core::TSqlParams params = {core::TSqlParam::DateTime(from), core::TSqlParam::DateTime(to)};
    params.insert(params.end(), users.values.begin(), users.values.end());
    db::TQuery& query = DM.TableEvents;
    DM.QueryOpen(query,
                 "SELECT CAST(FSTART AS DATE) FROM EVENTS WHERE FSTART >= ? AND FSTART < ? AND (" + users.text +
                     ") GROUP BY 1",
                 params);
    for (; !query.Eof(); query.Next()) data.boldDays.push_back(DayNumber(query.Field(0).AsDateTime()));
    query.Close();
    // A sorted list, not a set: a year of a busy calendar holds hundreds of start days, each a node of its own.
    std::sort(data.boldDays.begin(), data.boldDays.end());
    data.boldDays.erase(std::unique(data.boldDays.begin(), data.boldDays.end()), data.boldDays.end());
}

// The date months later (earlier when negative), the day clamped to the last day of the target month.
TDateTime IncMonth(TDateTime date, int months)
{
    int y = 0, m = 0, d = 0;
    platform::DecodeDate(date, y, m, d);
    const int index = y * 12 + (m - 1) + months;
    y = index / 12;
    m = index % 12 + 1;
    return platform::EncodeDate(y, m, std::min(d, platform::DaysInMonth(y, m)));
}

// A number as text, as a piece of a line.
class TNumberText {
public:
    explicit TNumberText(int number)
        : m_length(static_cast<std::size_t>(std::to_chars(m_digits, m_digits + sizeof m_digits, number).ptr - m_digits))
    {}
    operator std::string_view() const { return {m_digits, m_length}; }

private:
    char m_digits[12];
    std::size_t m_length;
};

// ---- Head and navigation bar

void AddEventStyles(const TPageData& data, const std::string& skin, TLines& list)
{
    list.push_back("<style>");
    for (const TCalendar& calendar : data.calendars) {
        if (!IsPlainCalendarId(calendar.calid)) continue;  // no colour class for such an id
        const std::string& id = calendar.calid;
        const std::string_view colour =
            core::IsCalendarColour(calendar.colour) ? std::string_view(calendar.colour) : std::string_view();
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
    switch (view) {
    case TView::Year: return "year";
    case TView::Month: return "month";
    case TView::Week: return "week";
    case TView::Day: return "day";
    }
    return "";
}

// A date's query as the calendar's links write it: "year=2027&month=6&day=16".
class TDateQuery {
public:
    explicit TDateQuery(TDateTime date)
    {
        int y = 0, m = 0, d = 0;
        platform::DecodeDate(date, y, m, d);
        Write(y, m, d);
    }
    TDateQuery(int year, int month, int day) { Write(year, month, day); }
    operator std::string_view() const { return {m_text, m_length}; }

private:
    void Write(int year, int month, int day)
    {
        const std::pair<std::string_view, int> parts[] = {{"year=", year}, {"&month=", month}, {"&day=", day}};
        for (const auto& [name, number] : parts) {
            std::memcpy(m_text + m_length, name.data(), name.size());
            m_length += name.size();
            m_length =
                static_cast<std::size_t>(std::to_chars(m_text + m_length, m_text + sizeof m_text, number).ptr - m_text);
        }
    }

    char m_text[64];  // the names and three numbers of up to 11 characters each
    std::size_t m_length = 0;
};

void WriteAnchor(TView view, TDateTime date, TLines& list)
{
    const TDateQuery query(date);
    list.Add("<a data-ajax=\"false\" href=\"javascript:SubmitNow(this,'", ViewPage(view), ".asp?", query,
             "','frameYearCalendar.asp?", query, "');\">");
}

void WriteImageLine(const std::string& skin, const char* image, const char* tail, TLines& list)
{
    list.Add("<img border=\"0\" src=\"../Skins/", skin, "/", image, "\" width=\"21\" height=\"21\"></a>", tail);
}

void AddNavigationBar(core::TDM& DM, TView view, const std::string& skin, TDateTime date, TLines& list)
{
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(date, year, month, day);
    {
        const TDateQuery query(IncMonth(date, -1));
        list.Add("<form data-ajax=\"false\" name=FormSubmit ID=FormSubmit action=\"", ViewWord(view),
                 ".asp\"  onsubmit=\"return SubmitFinal(this,'", ViewPage(view), ".asp?", query,
                 "','frameYearCalendar.asp?", query, "' );\">");
    }
    list.push_back("<table width=\"100%\"><tr>");
    list.push_back(kNavCell);
    WriteAnchor(view, IncMonth(date, -12), list);
    WriteImageLine(skin, "Back.gif", "</td>", list);
    if (view != TView::Year) {
        list.push_back(kNavCell);
        WriteAnchor(view, IncMonth(date, -1), list);
        WriteImageLine(skin, "Prev.gif", "</td>", list);
        list.push_back(kNavCell);
        list.push_back("<select name=\"cal_month\" size=\"1\">");
        const std::vector<std::string>& names = DM.Regional.ShortMonthNames();
        for (int m = 1; m <= 12; ++m)
            list.Add(m == month ? "<option selected value=\"" : "<option value=\"", TNumberText(m), "\">", names[m - 1],
                     "</option>");
        list.push_back("</select></td>");
    }
    list.push_back(kNavCell);
    list.push_back("<select name=\"cal_Year\" size=\"1\">");
    int thisYear = 0, thisMonth = 0, thisDay = 0;
    platform::DecodeDate(platform::Now(), thisYear, thisMonth, thisDay);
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
    list.Add("<td class=LargeCalender align=right width=100%><b>", platform::HtmlText(heading), "</b></td>");
    list.push_back("</tr></table></form>");
}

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

void AddHeader(core::TDM& DM, TView view, bool vertical, const std::string& skin, TDateTime date, const TPageData& data,
               TLines& list)
{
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
    AddEventStyles(data, skin, list);
    list.push_back("</head>");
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
    list.push_back("</body>");
    list.push_back("</html>");
}

// ---- Event entries

// A time of day as "hh:nn AM/PM" writes it, its blank as "&nbsp;".
void AppendClock(std::string& out, TDateTime time)
{
    int hour = 0, minute = 0, second = 0, msec = 0;
    platform::DecodeTime(time, hour, minute, second, msec);
    const bool pm = hour >= 12;
    hour %= 12;
    if (hour == 0) hour = 12;
    const char digits[] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), ':',
                           static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10)};
    out.append(digits, sizeof digits).append(pm ? "&nbsp;PM" : "&nbsp;AM");
}

// Built in one string: a month page of a busy calendar holds thousands of these.
void AddEventEntry(const TCalEvent& event, TLines& list)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    platform::DecodeDateTime(event.start, y, m, d, h, n, s, ms);
    const std::string_view colourClass = IsPlainCalendarId(event.calid) ? std::string_view(event.calid) : "";
    list.push_back("<div style=\"text-align: left;\">");
    std::string& entry = list.Open();
    entry.append("<a data-ajax=\"false\"  class=\"mouseover").append(colourClass);
    entry.append("\" href=\"javascript:OpenMyDialogCenter('../PageCalendar/Dialog.asp?Id=");
    platform::AppendHtmlAttr(entry, platform::JsString(event.id));
    entry += '&';
    entry.append(TDateQuery(y, m, d));
    entry.append("&hour=");
    entry.append(TNumberText(h));
    entry.append("&min=");
    entry.append(TNumberText(n));
    entry.append("&type=aType','MyDialogWin',550, 550)\">");
    AppendClock(entry, event.start);
    entry += '-';
    AppendClock(entry, event.finish);
    entry.append("<br>");
    platform::AppendHtmlText(entry, event.caption);
    entry.append("<br>");
    platform::AppendHtmlText(entry, event.contact);
    entry.append("</a></div>");
    list.Close();
}

// ---- Month grids

struct TMonthStyle {
    bool yearPage = false;
    std::string alignment;  // " align=center" in the year page, " " in the month page
    long today = 0;         // the day number of the day the page is drawn on
};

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
    const char* cellClass = column == 1 || column == 7 ? "CalenderWeekend" : "CalenderDay";
    if (style.yearPage && std::binary_search(data.boldDays.begin(), data.boldDays.end(), dayNumber))
        cellClass = "CalenderDayBold";
    else if (dayNumber == style.today)
        cellClass = "CalenderToDay";
    list.Add("<td valign=\"top\" class=\"", cellClass, "\" ", style.yearPage ? " align=center" : "", ">");
    const TNumberText day(d);
    if (!style.yearPage)
        list.Add("<div style=\"float:right;\"><a data-ajax=\"false\"  class=\"calmouseover\" "
                 "href=\"javascript:OpenMyDialogCenter('../PageCalendar/Dialog.asp?",
                 query,
                 "&hour=0&min=0&type=New','MyDialogWin',550, 550)\" title=\"Click here to add an event\">"
                 "<img border=\"0\" src=\"../Images/EventAdd.gif\"></a></div>");
    list.Add("<a data-ajax=\"false\"  class=\"calmouseover\" href=\"./fullcalendar/fullmonth/weektot.asp?"
             "CalView=agendaDay&",
             query, "\"   title=\"Click here to show calendar for this day\">", day, "</a>");
    for (const TCalEvent* event : dayEvents) {
        list.push_back("<br>");
        AddEventEntry(*event, list);
    }
    list.push_back("</td>");
}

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
    int year = 0, month = 0, unused = 0;
    platform::DecodeDate(first, year, month, unused);
    const int days = platform::DaysInMonth(year, month);

    // The year page draws no events: its days share one empty list.
    std::vector<std::vector<const TCalEvent*>> byDay(style.yearPage ? 1 : days + 1);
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
    list.Add(headCell, "&nbsp</td>");
    list.push_back("</tr>");

    const std::string rowOpen = style.yearPage ? "<tr>" : "<tr height=70>";
    int rows = 1;
    list.push_back(rowOpen);
    const int firstColumn = GridColumn(first);
    const long firstDay = DayNumber(first);
    for (int column = 1; column < firstColumn; ++column) list.push_back(column == 1 ? kBlankWeekend : kBlankDay);
    for (int day = 1; day <= days; ++day) {
        const int column = (firstColumn + day - 2) % 7 + 1;  // the days follow each other through the columns
        const TDateQuery date(year, month, day);
        ColorMonthDay(style, data, byDay[style.yearPage ? 0 : day], date, day, firstDay + day - 1, column, list);
        if (column == 7) {
            WriteWeekLinkCell(style, skin, date, false, list);
            list.push_back("</tr>");
            if (day < days) {
                list.push_back(rowOpen);
                ++rows;
            }
        }
    }
    const int lastColumn = (firstColumn + days - 2) % 7 + 1;
    if (lastColumn != 7) {
        for (int column = lastColumn + 1; column <= 7; ++column)
            list.push_back(column == 7 ? kBlankWeekend : kBlankDay);
        WriteWeekLinkCell(style, skin, TDateQuery(year, month, days), true, list);
        list.push_back("</tr>");
    }
    if (style.yearPage)
        for (; rows < 6; ++rows) AddEmptyRow(list);
    list.push_back("</table>");
}

// ---- Week and day grids

// The events of a week's half-hour slots (column 0 to 6, slot 0 to 47), each slot's in the order they were read.
class TSlots {
public:
    static constexpr int kSlots = 7 * 48;
    void Place(const std::vector<std::pair<int, const TCalEvent*>>& placed)
    {
        for (const auto& [at, event] : placed) ++m_start[at + 1];
        for (int at = 0; at < kSlots; ++at) m_start[at + 1] += m_start[at];
        m_events.resize(placed.size());
        std::array<std::uint32_t, kSlots> next;
        std::copy_n(m_start.begin(), kSlots, next.begin());
        for (const auto& [at, event] : placed) m_events[next[at]++] = event;
    }
    std::span<const TCalEvent* const> At(int column, int slot) const
    {
        const int at = column * 48 + slot;
        return {m_events.data() + m_start[at], m_events.data() + m_start[at + 1]};
    }

private:
    std::vector<const TCalEvent*> m_events;
    std::array<std::uint32_t, kSlots + 1> m_start{};
};

// The three kinds of a week grid's rows: the top row (midnight), an hour's row and a half hour's row.
enum TRowKind { kTopRow, kHourRow, kHalfRow };

const char* CellClass(TRowKind kind, bool weekend)
{
    static constexpr const char* kClasses[3][2] = {
        {"HourEntryTop", "HourWEEntryTop"}, {"HourEntry", "HourWEEntry"}, {"HourHalfEntry", "HourWEHalfEntry"}};
    return kClasses[kind][weekend ? 1 : 0];
}

// An empty cell of a week grid is an opening of its column and row kind, its slot's time and a closing of its
// colour, in two lines. A week is 336 of these cells: the openings, which hold the column's date as the cell's
// jumpto() call names it ("year,month,day,"), are written once per page.
// An opening is at most 11 + 15 + 18 characters and a date of 5 + 3 + 3: it is kept in place, not on the heap.
class TCellOpening {
public:
    void Write(std::initializer_list<std::string_view> pieces)
    {
        for (const std::string_view piece : pieces) {
            const std::size_t room = sizeof m_text - m_length;
            const std::size_t length = std::min(piece.size(), room);
            std::memcpy(m_text + m_length, piece.data(), length);
            m_length += length;
        }
    }
    operator std::string_view() const { return {m_text, m_length}; }

private:
    char m_text[64];
    std::size_t m_length = 0;
};

using TCellOpenings = std::array<std::array<TCellOpening, 3>, 7>;

TCellOpenings CellOpenings(TDateTime weekStart)
{
    TCellOpenings openings;
    for (int column = 0; column < 7; ++column) {
        int y = 0, m = 0, d = 0;
        platform::DecodeDate(weekStart + column, y, m, d);
        const bool weekend = column == 0 || column == 6;
        for (const TRowKind kind : {kTopRow, kHourRow, kHalfRow})
            openings[column][kind].Write({"<td class=\"", CellClass(kind, weekend), "\" onclick=\"jumpto(",
                                          TNumberText(y), ",", TNumberText(m), ",", TNumberText(d), ","});
    }
    return openings;
}

// [coloured as a weekend]
constexpr std::string_view kCellClosings[2] = {
    ",'New');\" onmouseover=\"this.style.background='#FFCC80';this.style.cursor='pointer'\" "
    "onmouseout=\"this.style.background='white'\" >\r\n&nbsp;</td>",
    ",'New');\" onmouseover=\"this.style.background='#FFCC80';this.style.cursor='pointer'\" "
    "onmouseout=\"this.style.background='#E2E5EC'\" >\r\n&nbsp;</td>"};

void WriteCol(const TSlots& slots, const TCellOpenings& openings, int column, int slot, TRowKind kind, TLines& list)
{
    const bool weekend = column == 1 || column == 7;
    const std::span<const TCalEvent* const> events = slots.At(column - 1, slot);
    if (!events.empty()) {
        list.Add("<td class=\"", CellClass(kind, weekend), "\">");
        for (const TCalEvent* event : events) AddEventEntry(*event, list);
        list.push_back("</td>");
        return;
    }
    // The slot's hour and minute: "9,30".
    const int hour = slot / 2;
    char time[5];
    std::size_t length = 0;
    if (hour >= 10) time[length++] = static_cast<char>('0' + hour / 10);
    time[length++] = static_cast<char>('0' + hour % 10);
    time[length++] = ',';
    if (slot % 2 != 0) time[length++] = '3';
    time[length++] = '0';
    // The top row's cells are coloured as weekdays, weekend or not.
    list.Add(openings[column - 1][kind], std::string_view(time, length),
             kCellClosings[weekend && kind != kTopRow ? 1 : 0]);
}

void WriteRow(const TSlots& slots, const TCellOpenings& openings, int hour, int onlyColumn, TLines& list)
{
    const bool dayPage = onlyColumn != 0;
    const std::string label = hour == 0 ? "12" : std::to_string(hour <= 12 ? hour : hour - 12);
    list.push_back("<tr>");
    list.Add("<td rowspan=2  class=\"CalHourLarge\" align=right>", label, "&nbsp;</td>");
    if (dayPage && hour == 0) {
        list.push_back("<td class=\"HourRowTop\">am</td>");
        list.push_back("<td class=\"HourEntryTop\" >&nbsp;</td>");
    } else {
        const std::string_view text = hour == 0 ? "am" : hour == 12 ? "pm" : "00";
        const std::string_view opening = hour == 0 ? "<td class=\"HourWERowTop\">" : "<td class=\"HourWERow\">";
        list.Add(opening, text, "</td>");
        for (int column = 1; column <= 7; ++column) {
            if (dayPage && column != onlyColumn) continue;
            WriteCol(slots, openings, column, hour * 2, hour == 0 ? kTopRow : kHourRow, list);
        }
    }
    list.push_back("</tr>");
    list.push_back("<tr>");
    list.push_back("<td class=\"HourWEHalfRow\" >&nbsp;</td>");
    for (int column = 1; column <= 7; ++column) {
        if (dayPage && column != onlyColumn) continue;
        WriteCol(slots, openings, column, hour * 2 + 1, kHalfRow, list);
    }
    list.push_back("</tr>");
}

// True when one of the hour's two slots holds an event in one of the week's columns.
bool HourHasEvents(const TSlots& slots, int hour)
{
    for (int column = 0; column < 7; ++column)
        if (!slots.At(column, hour * 2).empty() || !slots.At(column, hour * 2 + 1).empty()) return true;
    return false;
}

// The hours of a week grid that hold no event, as WriteRow writes them: two rows of seven cells each, some 3.5 KB
// an hour. They depend on nothing but the week's first day (the date each cell's jumpto() call names), neither on
// stored rows nor on the language or skin, so a thread keeps those of the last week it drew and copies an empty
// hour in one go: a week of a few events is some 20 empty hours, 300 cells that were each written piece by piece.
struct TEmptyHours {
    std::optional<long> weekStart;     // the day number of the week's Sunday; none while nothing is kept
    std::string text;                  // the 24 hours, one after the other
    std::array<std::size_t, 25> at{};  // where each hour starts in text, and its end

    std::string_view Hour(int hour) const
    {
        const auto index = static_cast<std::size_t>(hour);
        return std::string_view(text).substr(at[index], at[index + 1] - at[index]);
    }
};

const TEmptyHours& EmptyHoursOf(long weekStart, const TCellOpenings& openings)
{
    static thread_local TEmptyHours t_kept;
    if (t_kept.weekStart == weekStart) return t_kept;
    t_kept.weekStart.reset();  // kept again only once complete
    const TSlots none;
    TLines hours;
    for (int hour = 0; hour < 24; ++hour) {
        t_kept.at[static_cast<std::size_t>(hour)] = hours.size();
        WriteRow(none, openings, hour, 0, hours);
    }
    t_kept.at[24] = hours.size();
    t_kept.text = hours.TakePart();
    t_kept.weekStart = weekStart;
    return t_kept;
}

// The week of date (Sunday to Saturday) in half-hour slots; the day page (dayPage) writes only date's column.
void DrawDay(core::TDM& DM, TDateTime date, bool dayPage, const TPageData& data, TLines& list)
{
    const TDateTime weekStart = platform::DateOf(date) - (GridColumn(date) - 1);
    std::vector<std::pair<int, const TCalEvent*>> placed;
    for (const TCalEvent& event : data.events) {
        const long column = DayNumber(event.start) - DayNumber(weekStart);
        const int slot = SlotOfStart(event.start);
        if (column < 0 || column > 6 || slot < 0 || !ResourceActive(data, event.calid)) continue;
        placed.emplace_back(static_cast<int>(column) * 48 + slot, &event);
    }
    TSlots slots;
    slots.Place(placed);
    const int onlyColumn = dayPage ? GridColumn(date) : 0;
    auto widthOf = [&](int column) { return column == 7 || dayPage ? "width=100%" : "width=14%"; };

    list.push_back("<table cellpadding=\"0\" class=\"CalendarTableDay\" cellspacing=\"0\" width=100%>");
    list.push_back("<tr>");
    list.push_back(kDayNameBlank);
    list.push_back(kDayNameBlank);
    for (int column = 1; column <= 7; ++column) {
        if (dayPage && column != onlyColumn) continue;
        list.Add("<td align=\"center\" class=\"WeekDayName\" ", widthOf(column), ">",
                 GetDayName(DM.Regional, DayNameIndex(column)), "</td>");
    }
    list.push_back("</tr>");
    // The dates in a row of their own under the same two blank cells, so each stands under its weekday and over
    // its events.
    list.push_back("<tr>");
    list.push_back(kDayNameBlank);
    list.push_back(kDayNameBlank);
    for (int column = 1; column <= 7; ++column) {
        if (dayPage && column != onlyColumn) continue;
        list.Add("<td align=\"center\" class=\"WeekDayName\" ", widthOf(column), ">",
                 GetDMYHeading(DM.Regional, weekStart + (column - 1)), "</td>");
    }
    list.push_back("</tr>");
    const TCellOpenings openings = CellOpenings(weekStart);
    if (dayPage) {
        for (int hour = 0; hour < 24; ++hour) WriteRow(slots, openings, hour, onlyColumn, list);
    } else {
        const TEmptyHours& empty = EmptyHoursOf(DayNumber(weekStart), openings);
        for (int hour = 0; hour < 24; ++hour) {
            if (HourHasEvents(slots, hour))
                WriteRow(slots, openings, hour, 0, list);
            else
                list.AppendWritten(empty.Hour(hour));
        }
    }
    list.push_back("</table>");
}

std::string ListText(TLines& list) { return list.Take(); }

// ---- Pages

// The twelve months of the year: three rows of four, or one column.
void GetTheYearMonth(core::TDM& DM, int year, bool vertical, const std::string& skin, const TPageData& data,
                     TLines& list)
{
    const TMonthStyle style{true, " align=center", DayNumber(platform::Now())};
    list.push_back("<table ><tr>");
    if (vertical) list.push_back("<td valign=\"top\"  >");
    for (int month = 1; month <= 12; ++month) {
        if (!vertical) list.push_back("<td valign=\"top\"  >");
        DrawMonth(DM, style, skin, platform::EncodeDate(year, month, 1), data, list);
        if (!vertical) {
            list.push_back("</td>");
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
    return ListText(list);
}

std::string GetMonthFinal(core::TDM& DM, int year, int month, const std::string& Skin, const std::string& Users,
                          TLines& MyList)
{
    const TDateTime first = platform::EncodeDate(year, month, 1);
    const TDateTime next = first + platform::DaysInMonth(year, month);
    const std::string skin = platform::UrlComponent(Skin);
    TPageData data;
    ReadCalendars(DM, data);
    const core::TSqlCondition users = core::AddUsersFilter(DM, Users);
    ReadEvents(DM, first, next, &users, data);
    AddHeader(DM, TView::Month, false, skin, first, data, MyList);
    DrawMonth(DM, TMonthStyle{false, " ", DayNumber(platform::Now())}, skin, first, data, MyList);
    AddFooter(MyList);
    return ListText(MyList);
}

std::string GetWeekOrDay(core::TDM& DM, TView view, TDateTime date, const std::string& Skin, TLines& MyList)
{
    const std::string skin = platform::UrlComponent(Skin);
    const bool dayPage = view == TView::Day;
    const TDateTime from = dayPage ? date : date - (GridColumn(date) - 1);
    TPageData data;
    ReadCalendars(DM, data);
    ReadEvents(DM, from, from + (dayPage ? 1 : 7), nullptr, data);  // every user's events
    AddHeader(DM, view, false, skin, date, data, MyList);
    DrawDay(DM, date, dayPage, data, MyList);
    AddFooter(MyList);
    return ListText(MyList);
}


std::string GetWeekFinalNew(core::TDM& DM, const std::string& Skin, const std::string& Language,
                            const std::string& MyVars)
{
    const std::string path = core::AddBackSlash(core::GetInstalledDir()) + "PageCalendar/Week.htm";
    const core::TTableToUpdate target = core::GetTableToUpdate(DM, path, "", "", "", "");
    core::TParseArgs args;
    args.MainTableName = target.TableWord;
    args.Skin = Skin;
    args.Language = Language;
    args.MyVars = MyVars;
    std::vector<std::string> list;
    core::ParseFile(DM, path, list, args);
    return platform::Trim(core::StripCRLF(list));
}

// The date of the week and day members: each empty part is today's; an empty day is today's day of the month,
// clamped to the last day of the requested month.
TDateTime WeekDate(const std::string& Year, const std::string& Month, const std::string& Day)
{
    const int year = core::StrToYear(Year);
    const int month = core::StrToMonth(Month);
    int day = core::StrToDay(Day);
    if (platform::Trim(Day).empty()) day = std::min(day, platform::DaysInMonth(year, month));
    TDateTime date = 0;
    if (!platform::TryEncodeDate(year, month, day, date))
        throw platform::EComError(platform::E_INVALIDARG, "Day takes a day of the month, and " + std::to_string(year) +
                                                              "-" + std::to_string(month) + " has " +
                                                              std::to_string(platform::DaysInMonth(year, month)) +
                                                              ", not " + std::to_string(day));
    return date;
}

const pageengine::TBuilderRegistration kGetYear("GetYear", [](pageengine::TCall& call) {
    return GetYearFinal(call.DM(), core::StrToYear(call.Arg("Year")), 1, false, call.Arg("Skin"), call.Arg("Users"));
});

const pageengine::TBuilderRegistration kGetYearMonthVertical("GetYearMonthVertical", [](pageengine::TCall& call) {
    const int year = core::StrToYear(call.Arg("Year"));
    const int month = core::StrToMonth(call.Arg("Month"));
    return GetYearFinal(call.DM(), year, month, true, call.Arg("Skin"), call.Arg("Users"));
});

const pageengine::TBuilderRegistration kGetMonth("GetMonth", [](pageengine::TCall& call) {
    int year = 0, month = 0;
    if (platform::Trim(call.Arg("Year")).empty() || platform::Trim(call.Arg("Month")).empty()) {
        year = core::StrToYear("");
        month = core::StrToMonth("");
    } else {
        year = core::StrToYear(call.Arg("Year"));
        month = core::StrToMonth(call.Arg("Month"));
    }
    TLines lines;
    return GetMonthFinal(call.DM(), year, month, call.Arg("Skin"), call.Arg("Users"), lines);
});

// The week and the day show every user's events: Users is accepted and not used.
const pageengine::TBuilderRegistration kGetWeek("GetWeek", [](pageengine::TCall& call) {
    const TDateTime date = WeekDate(call.Arg("Year"), call.Arg("Month"), call.Arg("Day"));
    TLines lines;
    return GetWeekOrDay(call.DM(), TView::Week, date, call.Arg("Skin"), lines);
});

const pageengine::TBuilderRegistration kGetDay("GetDay", [](pageengine::TCall& call) {
    const TDateTime date = WeekDate(call.Arg("Year"), call.Arg("Month"), call.Arg("Day"));
    TLines lines;
    return GetWeekOrDay(call.DM(), TView::Day, date, call.Arg("Skin"), lines);
});

const pageengine::TBuilderRegistration kGetWeekNew("GetWeekNew", [](pageengine::TCall& call) {
    // The parts are converted (a part that is no integer fails) and not used.
    core::StrToYear(call.Arg("Year"));
    core::StrToMonth(call.Arg("Month"));
    core::StrToDay(call.Arg("Day"));
    return GetWeekFinalNew(call.DM(), call.Arg("Skin"), call.Arg("Language"), "");
});

}  // namespace

}  // namespace builders
