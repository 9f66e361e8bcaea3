#pragma once
// uMaintain: the dialogs of the home and at-a-glance pages, and the maintenance of a site's lookup lists (the values
// the drop-down lists of the dialogs offer: countries, states, cities, departments, titles, statuses, ...).
//
// A list is named by the request without regard to case and held to the site's lookup lists: COUNTRIES (column
// COUNTRY), STATES (STATE), CITIES (CITY), and DEPARTMENT, DIVISION, IDSTATUS, MR_MS, TITLE, STAGE, STATUS, REGARDING,
// CAMPSTATUS, CAMPTYPE, LEADSOURCE, CONFIDENCE, REASON, OBJECTIVE, SALESPERS, SHIPSTATUS, PAYSTATUS and TEAM (each its
// own column). Any other word fails with platform::EComError E_INVALIDARG naming TheTable before a statement runs;
// values are bound.
#include <string>

namespace core {
class TDM;
}  // namespace core

namespace builders {

// The templates PageHome/<DialogName>.htm and PageTasks/<DialogName>.htm filled for the event EventID (a new
// record's values when no event has it); platform::EComError E_INVALIDARG naming DialogName for one that is not
// one plain file name.
std::string GetHomeDialogFinal(core::TDM& DM, const std::string& DialogName, const std::string& EventID,
                               const std::string& Skin, const std::string& Language);
std::string GetAtAGlanceDialogFinal(core::TDM& DM, const std::string& DialogName, const std::string& EventID,
                                    const std::string& Skin, const std::string& Language);

// The maintenance page of the list TheTable: after deleting TheValue when TheAction is "Delete" (committed), the
// form to add ("New") or change ("Edit") a value, or else the list with its delete and edit links.
std::string GetMaintainDialogFinal(core::TDM& DM, const std::string& TheTable, const std::string& TheAction,
                                   const std::string& TheValue);
// Adds TheNewValue ("New") or changes TheValue into it (any other action), commits, and answers "New value = " and
// TheNewValue. A refused statement (a duplicate, a value too long) fails and keeps nothing.
std::string GetUpdateMaintainFinal(core::TDM& DM, const std::string& TheTable, const std::string& TheAction,
                                   const std::string& TheValue, const std::string& TheNewValue);

}  // namespace builders
