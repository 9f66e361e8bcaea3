/*
 * Splits a subscription text into calendar ids at each '-' and tests calendar ids as whole entries
 * of that list. It also accepts a colour only as "#" with 3 or 6 hex digits, or as letters alone.
 */
#include "core/Calendars.h"

#include <algorithm>
#include <cctype>

#include "platform/Strings.h"

namespace core {

std::vector<std::string> SubscribedCalendarIds(std::string_view subscribed)
{
    std::vector<std::string> ids;
    for (const std::string& item : platform::SplitText(subscribed, '-')) {
        std::string id = platform::Trim(item);
        // Blank pieces, such as one a trailing '-' may leave, are not ids.
        if (!id.empty()) ids.push_back(std::move(id));
    }
    return ids;
}

bool IsSubscribedCalendar(std::string_view subscribed, std::string_view calid)
{
    const std::string wanted = platform::Trim(calid);
    if (wanted.empty()) return false;
    const std::vector<std::string> ids = SubscribedCalendarIds(subscribed);
    return std::find(ids.begin(), ids.end(), wanted) != ids.end();
}

bool IsCalendarColour(std::string_view colour)
{
    auto all = [](std::string_view text, int (*test)(int)) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    if (!colour.empty() && colour[0] == '#') {
        const std::string_view digits = colour.substr(1);
        // "#abc" and "#a0b1c2" pass, "#abcd" does not; "red" passes by the letter test below, and
        // "" fails both.
        return (digits.size() == 3 || digits.size() == 6) && all(digits, std::isxdigit);
    }
    return all(colour, std::isalpha);
}

}  // namespace core
