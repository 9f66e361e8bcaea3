#pragma once
// The pieces the calendar pages share (uLoadCalender.h): the lines a page is written into, the rows it draws from
// (the calendars, and the events of its range read with one statement), its head with the navigation bar, and an
// event's entry. uLoadCalender.cpp reads the rows and writes the head and the entries; the year and month pages
// (CalendarMonths.cpp) and the week and day pages (CalendarWeeks.cpp) are written from them. For those units only.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DateTime.h"

namespace core {
class TDM;
struct TSqlCondition;
}  // namespace core

namespace builders::calendar {

using platform::TDateTime;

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
    static inline thread_local std::size_t t_lastLength = 0;
};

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

// The day number of a date-time: the whole days since the epoch of TDateTime.
inline long DayNumber(TDateTime dt) { return static_cast<long>(platform::DateOf(dt)); }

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

// The calendars (RESOURCE), in the table's order and by id.
void ReadCalendars(core::TDM& DM, TPageData& data);
// True when the event's calendar exists and is switched on.
bool ResourceActive(const TPageData& data, const std::string& calid);
// The events whose FSTART lies in [from, to), newest first, narrowed by the user condition when one is given.
void ReadEvents(core::TDM& DM, TDateTime from, TDateTime to, const core::TSqlCondition* users, TPageData& data);
// The days of [from, to) on which an event of the selected users starts, whatever its calendar.
void ReadStartDays(core::TDM& DM, TDateTime from, TDateTime to, const core::TSqlCondition& users, TPageData& data);

// The page's head, its styles and scripts, and (unless vertical: the year page in one column) the navigation bar of
// the view for date; the list is emptied first.
void AddHeader(core::TDM& DM, TView view, bool vertical, const std::string& skin, TDateTime date, const TPageData& data,
               TLines& list);
void AddFooter(TLines& list);
// One event's entry: its times, caption and contact, a link to its dialog in its calendar's colour.
void AddEventEntry(const TCalEvent& event, TLines& list);

}  // namespace builders::calendar
