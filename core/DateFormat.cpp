/*
 * Copies a locale's day and month names into the server's date format settings and formats a date
 * with them. A name that the locale leaves empty, or does not list at all, keeps the value the
 * default settings already hold.
 */
#include "core/DateFormat.h"

namespace core {

platform::TFormatSettings FormatSettingsOf(const TgtRegionalSettings& regional)
{
    platform::TFormatSettings settings;
    const auto& days = regional.DayNames();  // Monday first; the format letters count from Sunday
    const auto& shortDays = regional.ShortDayNames();
    for (int i = 0; i < 7; ++i) {
        // Sunday (i = 0) reads index 6 of the Monday-first list, and Monday (i = 1) reads index 0.
        const std::size_t from = static_cast<std::size_t>((i + 6) % 7);
        if (from < days.size() && !days[from].empty()) settings.longDayNames[i] = days[from];
        if (from < shortDays.size() && !shortDays[from].empty()) settings.shortDayNames[i] = shortDays[from];
    }
    const auto& months = regional.MonthNames();
    const auto& shortMonths = regional.ShortMonthNames();
    for (std::size_t i = 0; i < 12; ++i) {
        if (i < months.size() && !months[i].empty()) settings.longMonthNames[i] = months[i];
        if (i < shortMonths.size() && !shortMonths[i].empty()) settings.shortMonthNames[i] = shortMonths[i];
    }
    return settings;
}

std::string FormatLocalDateTime(const TgtRegionalSettings& regional, const std::string& pattern, platform::TDateTime dt)
{
    return platform::FormatDateTime(pattern, dt, FormatSettingsOf(regional));
}

}  // namespace core
