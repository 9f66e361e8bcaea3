#pragma once
// Calendar helpers shared by the event feed, the calendars list and the subscription save: which calendars a
// user subscribed to (USERS.SUBSCRIBED holds calendar ids, each followed by "-"), and whether a stored calendar
// colour may be written into a page.
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The calendar ids of a SUBSCRIBED text, in order, blanks around each dropped, empty ones left out.
std::vector<std::string> SubscribedCalendarIds(std::string_view subscribed);
// True when calid (blanks around it ignored) is one of the ids of subscribed, whole: "AB-" does not hold "A".
bool IsSubscribedCalendar(std::string_view subscribed, std::string_view calid);
// True for a colour a page may carry as it is: "#" and 3 or 6 hexadecimal digits, or a colour name of letters
// alone.
bool IsCalendarColour(std::string_view colour);

}  // namespace core
