/*
 * Produces the browser calendar's locale options block as text. The day and month names come from
 * dm's regional settings, each quoted and escaped by NameList. The four button captions come from
 * a single GetTransStrings lookup and are escaped as they are inserted.
 */
#include "core/LocaleJs.h"

#include <map>
#include <vector>

#include "core/DataWeb.h"
#include "core/Translate.h"
#include "platform/Escape.h"

namespace core {

namespace {

// Joins the names as comma-separated, double-quoted JavaScript strings: {"Jan", "Feb"} gives
// "Jan","Feb", and no names give "".
std::string NameList(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty()) list += ',';
        list += "\"" + platform::JsString(name) + "\"";
    }
    return list;
}

}  // namespace

std::string LoadLocaleFinal(TDM& dm, const std::string& language)
{
    // The four captions in one lookup: through a database server each lookup is a round trip.
    const std::map<std::string, std::string> captions =
        GetTransStrings(dm, {"today", "month", "week", "day"}, language);
    // at() throws std::out_of_range when a caption is absent from the returned map.
    auto caption = [&](const char* english) { return platform::JsString(captions.at(english)); };
    const TgtRegionalSettings& regional = dm.Regional;
    const std::vector<std::string> lines = {
        "// locale ",
        "isRTL: false,",
        "firstDay: 0,",
        "monthNames: [" + NameList(regional.MonthNames()) + "],",
        "monthNamesShort: [" + NameList(regional.ShortMonthNames()) + "],",
        "dayNames: [" + NameList(regional.DayNames()) + "],",
        "dayNamesShort: [" + NameList(regional.ShortDayNames()) + "],",
        "buttonText: {",
        "\ttoday: \"" + caption("today") + "\",",
        "\tmonth: \"" + caption("month") + "\",",
        "\tweek: \"" + caption("week") + "\",",
        "\tday: \"" + caption("day") + "\"",
        "},",
    };
    // Every line, the last one included, ends with a lone carriage return, not CR LF as the
    // language page uses.
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\r';
    }
    return text;
}

}  // namespace core
