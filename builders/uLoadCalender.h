#pragma once
// uLoadCalender: the HTML pages of the calendar screen's frames: the year of twelve small months (side by side or in
// one column), the month grid with its events, the week and day grids in half-hour slots, and the template week.
//
// A page reads only its own date range: one bound statement on EVENTS whose FSTART lies in [first day, day after
// the last) (the year page: the start days of that range, grouped), and the calendars (RESOURCE, small) once. The
// rows are put into their day cells and slots in one pass; no cell reads the events again.
//
// Three numberings of weekdays meet here: grid columns run 1 = Sunday to 7 = Saturday; the regional names are
// indexed 1 = Monday to 7 = Sunday; platform::DayOfTheWeek gives 1 = Monday to 7 = Sunday. GridColumn and
// DayNameIndex are the only conversions.
#include <string>

#include "platform/DateTime.h"

namespace core {
class TgtRegionalSettings;
}

namespace builders {

// The grid column of a date: 1 = Sunday .. 7 = Saturday.
int GridColumn(platform::TDateTime date);
// The regional day-name index (1 = Monday .. 7 = Sunday) of a grid column.
int DayNameIndex(int column);

// The regional names: day index 1 = Monday .. 7 = Sunday, month 1 = January .. 12 = December, in the locale of the
// settings. "" for an index out of range.
std::string GetDayName(const core::TgtRegionalSettings& regional, int index);
std::string GetDayNameShort(const core::TgtRegionalSettings& regional, int index);
std::string GetEnglishMonthName(const core::TgtRegionalSettings& regional, int month);
std::string GetEnglishShortMonthName(const core::TgtRegionalSettings& regional, int month);
// Day of the month, a blank, the long month name, a blank, the year ("5 March 2024").
std::string GetDMYHeading(const core::TgtRegionalSettings& regional, platform::TDateTime date);

// The half-hour slot (0 = 00:00 .. 47 = 23:30) of the day of start that an event starting at start is drawn in:
// the slot in which start plus two minutes lies; -1 when that is already the next day (from 23:58).
int SlotOfStart(platform::TDateTime start);

}  // namespace builders
