// The week and day pages of the calendar (uLoadCalender.h): every user's events in half-hour slots, and the template
// week page.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builders/CalendarPage.h"
#include "builders/uLoadCalender.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/RecordWriter.h"
#include "core/Regional.h"
#include "core/TemplateEngine.h"
#include "pageengine/Builders.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Strings.h"

namespace builders {

namespace {

using namespace calendar;

constexpr std::string_view kDayNameBlank = "<td align=\"center\" class=\"WeekDayName\" width=20>&nbsp;</td>";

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
    // The weekday names, then the dates in a row of their own under the same two blank cells, so each stands under
    // its weekday and over its events.
    const auto headingRow = [&](const auto& textOf) {
        list.push_back("<tr>");
        list.push_back(kDayNameBlank);
        list.push_back(kDayNameBlank);
        for (int column = 1; column <= 7; ++column) {
            if (dayPage && column != onlyColumn) continue;
            list.Add("<td align=\"center\" class=\"WeekDayName\" ", widthOf(column), ">", textOf(column), "</td>");
        }
        list.push_back("</tr>");
    };
    headingRow([&](int column) { return GetDayName(DM.Regional, DayNameIndex(column)); });
    headingRow([&](int column) { return GetDMYHeading(DM.Regional, weekStart + (column - 1)); });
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

// ---- Pages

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
    return MyList.Take();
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
