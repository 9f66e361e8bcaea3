#pragma once
// The dialog engine: an edit dialog of one record rendered from its template (GetDialogFinal), and a posted dialog
// saved back (SetDialogFinal) with the reply JSON the pages read. The members DialogGet, GetHTML, DialogSet,
// DialogSetGet and SaveDialogValues run them inside the call frame.
//
// Posted values (MyVars) are items "table_field=value" separated by U+00FF (core/PostedValues.h). Every value of a
// save reaches SQL as a bound parameter of its column's kind; column names are those of the record's table.
//
//   std::string page = pageengine::GetDialogFinal(site, dm, "PageAddressbook/EditContact.htm", "", key, "", ...);
//   std::string reply = pageengine::SetDialogFinal(site, dm, "EditTask.htm", myVars, key, taskKey, "EditTask",
//                                                  "Edit", userId);
//   // {"replyCode":202,"replyText":"Ok","unique_id":"...","ounique_id":"","local_id":"...",...}
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace core {
class TDM;
}

namespace pageengine {

// The filled dialog template HTMLFile (a path under the data root) for the record the dialog names, its lines
// each ended by CR LF. Throws core::ETemplateError for a template that is missing or outside the data root.
std::string GetDialogFinal(const std::string& site, core::TDM& DM, const std::string& HTMLFile,
                           const std::string& MyVars, std::string Unique_id, const std::string& LocalID,
                           const std::string& TheAction, const std::string& TheType, const std::string& Operation,
                           const std::string& SelectedTab, const std::string& Skin, const std::string& Language,
                           const std::string& UserID, const std::string& readonly, const std::string& Issue_id);

// The template HTMLFile names (core::TemplateFile) for the members that render one: a name that is none is refused
// before anything is read, with platform::EComError E_INVALIDARG naming HTMLFile.
std::string RequireTemplateFile(const std::string& siteFolder, const std::string& HTMLFile);

// Presets the data module's event times from the browser's date texts "fstart" and "end" of the posted values,
// unless they hold "start=undefined".
void ExtractStartEndTime(core::TDM& DM, const std::string& MyVars);
// The date and time of the browser's date text posted under name ("Thu Jan 05 2009 10:30:00 GMT+0100": month,
// day, year, hours and minutes; seconds dropped); the current time when the name is not posted. Throws
// platform::EConvertError when a part is not a number.
platform::TDateTime ExtractMyDateTime(const std::string& name, const std::string& MyVars);
// 1 to 12 for an English three-letter month name in any case ("jan" ... "dec"); 1 for anything else.
int GetMonthFromName(const std::string& name);

// Saves a posted dialog and answers the reply JSON (codes 201 for a new record, 202 for a saved one). The save
// runs in one transaction: when any step of it fails nothing of it stays and the error is raised.
std::string SetDialogFinal(const std::string& site, core::TDM& DM, const std::string& HTMLFile,
                           const std::string& MyVars, const std::string& Unique_id, const std::string& LocalID,
                           const std::string& TheType, const std::string& Operation, const std::string& UserID);

// The value of the first name that equals name exactly; "" when none does.
std::string GetVarsVal(const std::vector<std::string>& names, const std::vector<std::string>& values,
                       const std::string& name);
// The value of the first posted item named name; "" when none is.
std::string GetVarValue(const std::string& MyVars, const std::string& name);
// The value of the key name in a reply JSON: the text after name and three characters up to the next double
// quote; "" when name does not occur.
std::string GetVarResult(const std::string& name, const std::string& reply);
// A posted text decoded (the bytes arrive as UTF-8 already), as lines each ended by CR LF.
std::string WideToUTF8(const std::string& text);
// A posted value decoded and trimmed.
std::string DecodePostedValue(const std::string& value);

// The reply JSON of the dialog family: replyCode bare when quotedCode is false, the values as JSON strings; the
// key ounique_id is left out when includeOrderKey is false.
std::string DialogReply(const std::string& code, bool quotedCode, const std::string& uniqueId,
                        const std::string& orderKey, bool includeOrderKey, const std::string& localId,
                        const std::string& operation, const std::string& table);

}  // namespace pageengine
