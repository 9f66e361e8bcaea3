#pragma once
// Posted values of a request and the saving of dialog value lines.
//
// Posted values (MyVars) are items "name=value" separated by U+00FF, or by "&" in a text that holds no U+00FF (so an
// "&" inside a value survives where the caller separates with U+00FF). An item is cut at its first "="; an item
// without one has an empty name and the whole item as value.
//
//   std::vector<std::string> names, values;
//   core::SplitVars(myVars, names, values);
//   std::string order = core::GetValFromVars("ounique_id", myVars);
//
// Dialog value lines (TheValues of SaveDialogValues) are items "table_field:value" separated by U+00FF.
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace db {
class TQuery;
}

namespace core {

class TDM;

// The item separator of posted values and dialog value lines, U+00FF as UTF-8.
inline constexpr std::string_view kVarSeparator = "\xC3\xBF";

// The items of posted values, as they stand: split at U+00FF when the text holds one, else at "&".
std::vector<std::string> VarItems(const std::string& vars);

// Clears both lists and fills them with the names and values of the items, in order. Line breaks in the text (CR
// LF, LF CR, LF) are carried as the four letters "CRLF"; a lone CR ends an item.
void SplitVars(const std::string& MyVars, std::vector<std::string>& ListField, std::vector<std::string>& ListValue);

// The value of the first item whose name is exactly MyField; "" when there is none.
std::string GetValFromVars(const std::string& MyField, const std::string& MyVars);

// Splits "table_field=value": the table word before the first "_", the field up to the first "=" after it, the
// value after that. All three stay empty without "_"; field and value stay empty without "=".
void ParseFields(const std::string& TheString, std::string& TheTable, std::string& TheField, std::string& TheValue);

// A posted date, and its time of day when the text carries one.
struct TPostedDate {
    int year = 0, month = 0, day = 0;
    bool hasTime = false;
    int hour = 0, minute = 0, second = 0;
};
// What ReadPostedDate takes, for the messages that refuse a value.
inline constexpr const char* kPostedDateForms = "yyyy-mm-dd or mm/dd/yyyy, optionally with a time hh:nn or h:nn AM/PM";
// Reads "yyyy-mm-dd" or "mm/dd/yyyy" (the form the server prints), optionally followed by a time: " hh:nn",
// " hh:nn:ss" (or "T" in place of the blank), or " h:nn AM" / " h:nn PM" (blanks around it allowed). Throws
// platform::EConvertError naming the text and these forms for anything else, a day or time that does not exist
// among them.
TPostedDate ReadPostedDate(const std::string& text);

// The text of a posted value for a date, time or timestamp column, as ReadPostedDate reads it; midnight when it
// carries no time. Throws platform::EConvertError for anything else.
platform::TDateTime ParsePostedDateTime(const std::string& text);

// Writes one field of the row query holds in edit or insert state, by the column's kind: texts as given, numbers
// and dates parsed (an empty text empties them), flags from "on", "1" or "true" (without regard to case; anything
// else clears the flag). The users' PASSWORD column stores the password enciphered, and an empty password leaves
// the stored one as it is. Returns "" when the field was written, else why it was skipped (unknown field, value of
// the wrong kind); nothing is raised for a skipped value.
std::string UpdateTheField(TDM& DM, db::TQuery* TheTable, const std::string& Fieldname, const std::string& TheVal);

// Writes the dialog value lines into the queries of their table words: the first line of a table puts its query
// into insert mode (TheAction "New") or edit mode, every query is posted at the end in the order of the table
// words. An edit changes the record each table's key line names ("users_userid:...", "customer_unique_id:...")
// and raises, writing nothing, when a table's lines name no existing record. Skipped values are logged. A failing post undoes every write of the save and is raised. Returns the echo
// text: "name---value" per line (name lower-cased, both escaped as HTML text), joined by "<br>".
std::string SaveDialogValuesFinal(TDM& DM, const std::string& TheValues, const std::string& TheAction);

}  // namespace core
