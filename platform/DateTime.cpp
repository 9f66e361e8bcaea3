/*
 * Dates and times are held as a day count from 1899-12-30 whose fraction is the time of day. Every
 * decoding path goes through Split, which rejects non-finite or far-out values and rounds the
 * fraction to whole milliseconds, then through CivilFromDays for the calendar date. TFormatter
 * walks a format string run by run, recursing into the settings' date and time formats. Now
 * returns a replacement clock's value when one is set, else the local system time.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

constexpr long long kMSecsPerDay = 86400000LL;
// Days from 0001-01-01 to 1899-12-30.
constexpr long long kDateDelta = 693594;

// Guards only the copy of g_clock; an empty function means the system clock.
std::mutex g_clockMutex;
std::function<TDateTime()> g_clock;

TDateTime SystemNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    ::localtime_r(&ts.tv_sec, &tm);
    // A leap second (tm_sec 60) is clamped to 59 because EncodeTime rejects it.
    return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
           EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// Splits a value into its day number (days since 1899-12-30) and milliseconds since midnight.
void Split(TDateTime dt, long long& days, long long& msecs)
{
    // NaN, infinities and values beyond 3,000,000 days either way throw EConvertError.
    if (!std::isfinite(dt) || std::fabs(dt) > 3.0e6) throw EConvertError("Invalid date-time value");
    days = static_cast<long long>(std::trunc(dt));
    // The fraction's magnitude is the time for either sign: -1.25 gives day -1 and 21,600,000 ms
    // (06:00).
    msecs = std::llround(std::fabs(dt - static_cast<double>(days)) * static_cast<double>(kMSecsPerDay));
    // Rounding can reach a full day: 0.9999999999 becomes 0 ms of day 1, and -0.9999999999 becomes
    // 0 ms of day -1.
    if (msecs >= kMSecsPerDay) {
        msecs -= kMSecsPerDay;
        days += std::signbit(dt) ? -1 : 1;
    }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(long long z, int& year, int& month, int& day)
{
    z += 719468;
    // Counts from 0000-03-01 in 400-year eras of 146,097 days, with years starting in March so a
    // leap day falls last. Example z = 0: era 4, year of era 369, day of year 306, mp 10, giving
    // 1970-01-01.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// value appended with at least width digits, zeros in front, as printf's "%0*d" writes it (a page writes a few
// of these per date, so the common case does without the formatted print).
void AppendPadded(std::string& out, int value, int width)
{
    if (value < 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
        out += buffer;
        return;
    }
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    // Wider values are never cut: 7 at width 2 gives "07", and 2024 at width 2 gives "2024".
    if (count < width) out.append(static_cast<std::size_t>(width - count), '0');
    while (count > 0) out += digits[--count];
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCase(const std::string& text, size_t pos, const char* word)
{
    for (size_t i = 0; word[i]; ++i)
        if (pos + i >= text.size() || Lower(text[pos + i]) != word[i]) return false;
    return true;
}

// m_settings is a reference, so the settings must outlive the formatter.
class TFormatter {
public:
    TFormatter(TDateTime dt, const TFormatSettings& settings) : m_settings(settings)
    {
        long long days = 0;
        long long msecs = 0;
        Split(dt, days, msecs);
        m_days = days;
        m_msecs = msecs;
        // 25569 moves the count from the 1899-12-30 origin to the 1970-01-01 origin that
        // CivilFromDays expects.
        CivilFromDays(days - 25569, m_year, m_month, m_day);
        m_hour = static_cast<int>(msecs / 3600000);
        m_min = static_cast<int>(msecs / 60000 % 60);
        m_sec = static_cast<int>(msecs / 1000 % 60);
        m_msec = static_cast<int>(msecs % 1000);
    }

    void Append(const std::string& format, int depth = 0)
    {
        // A third nested level adds nothing, so settings formats that name "c" or "t" cannot
        // recurse forever.
        if (depth > 2) return;  // a format inside a format inside a format is enough
        // The whole format is searched for an AM/PM marker, so hours print in 12-hour form even
        // when the marker follows them.
        const bool twelveHour = HasAmPm(format);
        bool lastWasHour = false;
        size_t i = 0;
        while (i < format.size()) {
            const char c = format[i];
            const char lc = Lower(c);
            size_t count = 1;
            while (i + count < format.size() && Lower(format[i + count]) == lc) ++count;
            switch (lc) {
            case '\'':
            case '"': {
                // An unclosed quote copies the rest of the format.
                const size_t close = format.find(c, i + 1);
                const size_t end = close == std::string::npos ? format.size() : close;
                m_out += format.substr(i + 1, end - i - 1);
                i = close == std::string::npos ? format.size() : close + 1;
                continue;
            }
            case 'c':
                Append(m_settings.shortDateFormat, depth + 1);
                // The time follows only when there is a nonzero whole second, so midnight prints
                // the date alone.
                if (m_msecs / 1000 != 0) {
                    m_out += ' ';
                    Append(m_settings.longTimeFormat, depth + 1);
                }
                count = 1;
                lastWasHour = false;
                break;
            case 'd':
                // One or two letters print the day number, three and four print the day names
                // indexed with 0 for Sunday, and five or more print the short date format.
                if (count <= 2)
                    AppendPadded(m_out, m_day, count);
                else if (count == 3)
                    m_out += m_settings.shortDayNames[WeekDaySundayFirst()];
                else if (count == 4)
                    m_out += m_settings.longDayNames[WeekDaySundayFirst()];
                else
                    Append(m_settings.shortDateFormat, depth + 1);
                lastWasHour = false;
                break;
            case 'm':
                // After an hour, one or two m letters mean minutes. Separators and literals in
                // between do not clear lastWasHour, so "hh:mm" prints minutes while "mm" alone
                // prints the month.
                if (lastWasHour && count <= 2) {
                    AppendPadded(m_out, m_min, count == 1 ? 1 : 2);
                } else if (count <= 2)
                    AppendPadded(m_out, m_month, count);
                else if (count == 3)
                    m_out += m_settings.shortMonthNames[m_month - 1];
                else
                    m_out += m_settings.longMonthNames[m_month - 1];
                lastWasHour = false;
                break;
            case 'y':
                // Two or fewer y letters print the year mod 100 (2005 gives "05"); three or more
                // print at least four digits.
                AppendPadded(m_out, count <= 2 ? m_year % 100 : m_year, count <= 2 ? 2 : 4);
                lastWasHour = false;
                break;
            case 'h': {
                int hour = m_hour;
                if (twelveHour) {
                    hour %= 12;
                    // In 12-hour mode, 0 and 12 both print as 12, and 13 prints as 1.
                    if (hour == 0) hour = 12;
                }
                AppendPadded(m_out, hour, count == 1 ? 1 : 2);
                lastWasHour = true;
                break;
            }
            case 'n':
                AppendPadded(m_out, m_min, count == 1 ? 1 : 2);
                lastWasHour = false;
                break;
            case 's':
                AppendPadded(m_out, m_sec, count == 1 ? 1 : 2);
                lastWasHour = false;
                break;
            case 'z':
                AppendPadded(m_out, m_msec, count == 1 ? 1 : 3);
                lastWasHour = false;
                break;
            case 't':
                // A single t is hours and minutes, whose colon still becomes the time separator;
                // two or more use the long time format.
                Append(count == 1 ? std::string("hh:nn") : m_settings.longTimeFormat, depth + 1);
                lastWasHour = false;
                break;
            case 'a':
                if (StartsNoCase(format, i, "am/pm")) {
                    // The letters come from the format itself, so "AM/PM" prints "AM" or "PM" and
                    // "am/pm" prints "am" or "pm".
                    m_out += m_hour < 12 ? format.substr(i, 2) : format.substr(i + 3, 2);
                    count = 5;
                } else if (StartsNoCase(format, i, "a/p")) {
                    m_out += m_hour < 12 ? format.substr(i, 1) : format.substr(i + 2, 1);
                    count = 3;
                } else if (StartsNoCase(format, i, "ampm")) {
                    m_out += m_hour < 12 ? "AM" : "PM";
                    count = 4;
                } else {
                    m_out.append(count, c);
                }
                break;
            case '/': m_out.append(count, m_settings.dateSeparator); break;
            case ':': m_out.append(count, m_settings.timeSeparator); break;
            default: m_out.append(format, i, count); break;
            }
            i += count;
        }
    }

    const std::string& Result() const { return m_out; }

private:
    int WeekDaySundayFirst() const
    {
        // 1899-12-30 was a Saturday.
        long long w = (m_days + 6) % 7;
        // % keeps the sign, so a negative remainder is moved into 0..6; day 0, a Saturday, gives
        // 6, which makes 0 Sunday.
        if (w < 0) w += 7;
        return static_cast<int>(w);
    }

    static bool HasAmPm(const std::string& format)
    {
        for (size_t i = 0; i < format.size(); ++i)
            if (StartsNoCase(format, i, "am/pm") || StartsNoCase(format, i, "a/p") || StartsNoCase(format, i, "ampm"))
                return true;
        return false;
    }

    const TFormatSettings& m_settings;
    std::string m_out;
    long long m_days = 0;
    long long m_msecs = 0;
    int m_year = 0, m_month = 0, m_day = 0, m_hour = 0, m_min = 0, m_sec = 0, m_msec = 0;
};

}  // namespace

TDateTime Now()
{
    std::function<TDateTime()> clock;
    {
        std::lock_guard<std::mutex> guard(g_clockMutex);
        // Copied so that it runs outside the lock: a clock that calls SetNowForTests cannot
        // deadlock.
        clock = g_clock;
    }
    return clock ? clock() : SystemNow();
}

void SetNowForTests(std::function<TDateTime()> clock)
{
    std::lock_guard<std::mutex> guard(g_clockMutex);
    g_clock = std::move(clock);
}

// A null function empties g_clock, so Now falls back to the system clock.
void ResetNow() { SetNowForTests(nullptr); }

TDateTime Date() { return DateOf(Now()); }

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    // Only years 1 to 9999 are accepted, and 29 February passes only in leap years.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    long long n = day;
    for (int m = 1; m < month; ++m) n += DaysInMonth(year, m);
    const long long y = year - 1;
    // Adds the days of all earlier Gregorian years. Example 1899-12-30: 30 + 334 + 693,230 =
    // 693,594 = kDateDelta, giving 0; 1900-01-01 gives 2.
    n += y * 365 + y / 4 - y / 100 + y / 400;
    result = static_cast<double>(n - kDateDelta);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
    // Milliseconds since midnight divided by a day's 86,400,000: 12:00:00.000 gives 0.5.
    result = static_cast<double>(((hour * 60LL + min) * 60 + sec) * 1000 + msec) / static_cast<double>(kMSecsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
    return result;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime result = 0;
    if (!TryEncodeTime(hour, min, sec, msec, result)) throw EConvertError("Invalid argument to time encode");
    return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec)
{
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time)
{
    const double day = std::trunc(date);
    const double frac = std::fabs(time - std::trunc(time));
    // Only the time's fraction is added, away from zero for negative dates: -2.0 with 0.25 gives
    // -2.25, which Split decodes as 06:00.
    return day < 0 ? day - frac : day + frac;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day)
{
    long long days = 0;
    long long msecs = 0;
    Split(dt, days, msecs);
    CivilFromDays(days - 25569, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec)
{
    long long days = 0;
    long long msecs = 0;
    Split(dt, days, msecs);
    hour = static_cast<int>(msecs / 3600000);
    min = static_cast<int>(msecs / 60000 % 60);
    sec = static_cast<int>(msecs / 1000 % 60);
    msec = static_cast<int>(msecs % 1000);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec)
{
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, min, sec, msec);
}

int DayOfTheWeek(TDateTime dt)
{
    long long days = 0;
    long long msecs = 0;
    Split(dt, days, msecs);
    // 1899-12-30 was a Saturday (6).
    long long w = (days + 5) % 7;
    // Monday is 1 and Sunday is 7: day 0 (a Saturday) gives 6, and day -6 gives -1, wrapped to 6,
    // plus 1 = 7.
    if (w < 0) w += 7;
    return static_cast<int>(w) + 1;
}

TDateTime DateOf(TDateTime dt)
{
    long long days = 0;
    long long msecs = 0;
    Split(dt, days, msecs);
    // Because Split rounds, a value a hair below midnight returns the next day.
    return static_cast<double>(days);
}

TDateTime TimeOf(TDateTime dt)
{
    long long days = 0;
    long long msecs = 0;
    Split(dt, days, msecs);
    // Always in [0, 1), even for negative values: -1.25 gives 0.25.
    return static_cast<double>(msecs) / static_cast<double>(kMSecsPerDay);
}

std::string FormatDateTime(const std::string& format, TDateTime dt)
{
    static const TFormatSettings defaults;
    return FormatDateTime(format, dt, defaults);
}

std::string FormatDateTime(const std::string& format, TDateTime dt, const TFormatSettings& settings)
{
    TFormatter formatter(dt, settings);
    // An empty format prints as "c".
    formatter.Append(format.empty() ? std::string("c") : format);
    return formatter.Result();
}

// Dashes and the space are literal, but each ":" prints the default settings' time separator.
std::string SqlDateTime(TDateTime dt) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", dt); }

}  // namespace platform
