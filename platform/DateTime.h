#pragma once
// Date and time as the system keeps them: a TDateTime is the number of days since 1899-12-30 00:00, its integral
// part the day and its fraction the time of day, in local time. Before that day the value is negative and the
// fraction still counts forwards from midnight (-1.25 is 1899-12-29 06:00).
#include <functional>
#include <stdexcept>
#include <string>

namespace platform {

using TDateTime = double;

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The clock of the whole code. Tests replace it; ResetNow returns to the system clock.
TDateTime Now();
void SetNowForTests(std::function<TDateTime()> clock);
void ResetNow();
TDateTime Date();  // Now() without its time of day

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Throw EConvertError for values out of range (year 1..9999, month 1..12, day of the month, 0..23, 0..59, 0..999).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
// A date and a time of day into one value (right for dates before 1899-12-30 too).
TDateTime ComposeDateTime(TDateTime date, TDateTime time);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
int DayOfTheWeek(TDateTime dt);  // 1 = Monday .. 7 = Sunday
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// Formatting conventions of the server; the defaults hold unless a caller passes others.
struct TFormatSettings {
    std::string shortDateFormat = "dd/mm/yyyy";
    std::string longTimeFormat = "hh:nn:ss";
    char dateSeparator = '/';
    char timeSeparator = ':';
    std::string shortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string longMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
    // Sunday first, as the classic format letters count them.
    std::string shortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string longDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
};

// The classic format letters: c (short date, then long time when the time is not midnight), d dd ddd dddd
// ddddd (short date) dddddd, m mm mmm mmmm (minutes right after h/hh), yy yyyy, h hh, n nn, s ss, z zzz, t (short
// time hh:nn) tt (long time), am/pm a/p ampm, "/" and ":" for the separators, text in '...' or "..." as it stands.
std::string FormatDateTime(const std::string& format, TDateTime dt);
std::string FormatDateTime(const std::string& format, TDateTime dt, const TFormatSettings& settings);
// "YYYY-MM-DD HH:MM:SS".
std::string SqlDateTime(TDateTime dt);

}  // namespace platform
