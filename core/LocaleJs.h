#pragma once
// The locale options block of the browser calendar: the day and month names of the call's locale and the
// translated captions of the calendar's buttons.
#include <string>

namespace core {

class TDM;

// The block, lines separated (and ended) by carriage returns:
//   // locale / isRTL: false, / firstDay: 0, / monthNames: [...], / monthNamesShort: [...], / dayNames: [...], /
//   dayNamesShort: [...], / buttonText: { / <tab>today: "...", ... / },
// The names come from dm.Regional (day names Monday first) and the captions from the LANGUAGE table in language;
// every name and caption is escaped for the JavaScript string it stands in.
std::string LoadLocaleFinal(TDM& dm, const std::string& language);

}  // namespace core
