/*
 * Turns field placeholders into text for the template engine and builds the HTML lists and tables
 * that pages embed. FieldValueFromTable splits the token and finds the query of its table word
 * through the data module. It then checks view rights and stored passwords, and finally chooses
 * between a new record's default from kDefaults, a check box or true/false select for flag
 * columns, an OPTIONS select, a formatted date and the stored text. The other functions read
 * OPTIONS, CUSTVALUES and USERS through the data module's shared query objects, which replaces
 * whatever those queries held before.
 */
#include "core/FieldValues.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "core/Caller.h"
#include "core/DataWeb.h"
#include "core/RecordWriter.h"
#include "core/SelectLists.h"
#include "core/TemplateEngine.h"
#include "core/Translate.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool IsDateTimeKind(db::TFieldType kind)
{
    return kind == db::TFieldType::Date || kind == db::TFieldType::Time || kind == db::TFieldType::TimeStamp;
}

bool IsFlagKind(db::TFieldType kind) { return kind == db::TFieldType::Boolean || kind == db::TFieldType::SmallInt; }

// Gives the current date written as year-month-day, the same layout every date default here uses.
std::string Today() { return platform::FormatDateTime("yyyy-mm-dd", platform::Now()); }

// The preset event start or end of the data module, or today when none is set.
std::string PresetDate(TDM& dm, bool end)
{
    // Without preset event times, both the start and the end default fall back to today's date.
    if (!dm.EventTimesSet) return Today();
    return platform::FormatDateTime("yyyy-mm-dd", end ? dm.EventFinish : dm.EventStart);
}

// One default rule: a table word, the field names it covers, and either a date marker or the
// literal text to insert.
struct TDefaultDef {
    std::string_view table;
    std::string_view fields;  // blank-separated, lower case
    std::string_view value;   // "@today", "@start", "@end" or the text
};

// GetDefaultValue scans these rows in order and stops at the first row whose table word and field
// both match. For example, the table word "calls" with field "ftimestamp" matches the fourth row,
// whose "@start" marker becomes the preset event start.
constexpr TDefaultDef kDefaults[] = {
    {"notes", "ftimestamp modified", "@today"},
    {"calls", "rempopup rememail", "1 checked "},
    {"calls", "rempopmin rememlmin", "10"},
    {"calls", "ftimestamp", "@start"},
    {"calls", "modified", "@today"},
    {"accounts", "leavecopy getmail", "True"},
    {"accounts", "securein secureout", "False"},
    {"accounts", "popport", "110"},
    {"accounts", "smtpport", "25"},
    {"events", "timestamp modified", "@today"},
    {"events", "rempopup rememail", "1 checked "},
    {"events", "rempopmin rememlmin", "10"},
    {"events", "fstart", "@start"},
    {"events", "finish", "@end"},
    {"issues", "submitted", "@today"},
    {"issues", "status", "New"},
    {"issues", "priority", "3"},
    {"campaigns", "startdate", "@today"},
    {"campaigns", "budget cost", "0.00"},
    {"oppor", "createdate esclsedate", "@today"},
    {"oppor", "status", "New"},
    {"oppor", "forecast actual", "0.00"},
    {"tasks", "timestamp duedate modified", "@today"},
    {"tasks", "priority", "3"},
    {"tasks", "status", "New"},
};

// The match is exact and case-sensitive, so callers must pass the field in lower case to match the
// lower-case lists.
bool InWordList(std::string_view list, std::string_view word)
{
    const std::vector<std::string> words = platform::SplitText(list, ' ');
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The contact fields a web-to-lead form or a workflow can show, with their captions.
constexpr std::pair<std::string_view, std::string_view> kOfferedFields[] = {
    {"mr_ms", "Mr/Ms"}, {"company", "Company"}, {"name", "Name"}, {"surname", "Surname"},
    {"email", "Email"}, {"phone", "Phone"},     {"fax", "Fax"},   {"mobilphone", "mobile phone"},
};

}  // namespace

TFieldValue FieldValueFromTable(TDM& DM, const std::string& Language, const std::string& strOrig,
                                const std::string& Operation, const std::string& Unique_id,
                                const std::string& MainTableName, const std::string& UserID,
                                const std::string& ReadOnly, platform::TDateTime zStart, platform::TDateTime zEnd)
{
    // A token with fewer than three parts, such as "events_fstart", is returned unchanged as plain
    // text.
    std::vector<std::string> parts = platform::SplitText(strOrig, '_');
    if (parts.size() < 3) return {strOrig};

    // The vector keeps all four parts even after merging, so the size test below still sees four.
    if (parts.size() == 4) {
        if ((parts[2] == "date" || parts[2] == "time") && parts[3] == "select")
            return {GetSelect(DM, Language, parts, "", UserID, ReadOnly, zStart, zEnd), true};
        // A field name holding one underscore may be written as two parts.
        if (parts[1] != "view" && parts[1] != "insert" && parts[1] != "modify" && parts[1] != "delete") {
            // For example, "tasks_due_date_val" becomes the field "due_date" with the suffix
            // "val".
            parts[1] += "_" + parts[2];
            parts[2] = parts[3];
        }
    }
    const std::string& suffix = parts[2];
    // A three-part token goes on whatever its suffix, so "tf" and "list" suffixes reach the column
    // code. A four-part token whose (possibly merged) suffix is not one of the listed ones becomes
    // a select.
    if (suffix != "val" && suffix != "timeval" && suffix != "orig" && suffix != "dateval" && suffix != "select" &&
        parts.size() != 3)
        return {GetSelect(DM, Language, parts, "", UserID, ReadOnly, zStart, zEnd), true};

    db::TQuery* query = DM.GetTheTable(parts[0]);
    // For example, the part "due-date" becomes the column name "DUE_DATE".
    const std::string fieldName = platform::ReplaceAll(platform::UpperCase(parts[1]), "-", "_");

    // The field-list columns of the web-to-lead and workflow tables are checked before the null
    // test; the null test is part of this condition. SHOWFIELDS is read only when the table has
    // that column, otherwise the list starts empty.
    if (query && (query == &DM.TableWebToLead || query == &DM.TableWorkflow) &&
        (fieldName == "AVAILABLEITEMS" || fieldName == "SHOWFIELDS")) {
        const std::string table = query == &DM.TableWebToLead ? "WEBTOLEAD" : "WORKFLOW";
        const std::string shown =
            query->FieldExists("SHOWFIELDS") ? query->FieldByName("SHOWFIELDS").AsString() : std::string();
        return {GetListAvailable(table, shown, fieldName == "AVAILABLEITEMS" ? "available" : "selected"), true};
    }
    // The text names the unknown table word as written in the token.
    if (!query) return {"Error! Table:" + parts[0]};
    // A page shows nothing of a table whose module the caller may not view.
    if (!MayViewQuery(DM, *query)) return {""};

    db::TField& field = query->FieldByName(fieldName);  // an unknown column ends the fill
    // A stored password is never shown. The column's name is looked at first (the mail accounts' password columns
    // include every other table's), so that the other fields cost no look-up of their table.
    std::string table, key;
    // The second check runs only when GetTableAndKey succeeds; a match returns an empty, unmarked
    // value.
    if (IsStoredPassword("ACCOUNTS", fieldName) && GetTableAndKey(DM, *query, table, key) &&
        IsStoredPassword(table, fieldName))
        return {};
    const db::TFieldType kind = field.DataType();

    // No kDefaults row lists unique_id, so a new record's UNIQUE_ID is empty when the main table
    // is CUSTOMER. Any other main table gets the Unique_id passed in.
    if (Operation == "New") {
        std::string value;
        if (fieldName == "UNIQUE_ID")
            value = MainTableName == "CUSTOMER" ? GetDefaultValue(DM, parts[0], fieldName) : Unique_id;
        else
            value = GetDefaultValue(DM, parts[0], fieldName);
        // This one token shows the current row's value even for a new record.
        if (strOrig == "addrbook_email_val") value = field.AsString();
        // A nonzero zStart overrides the FSTART default with the date of zStart.
        if (fieldName == "FSTART" && zStart != 0) value = platform::FormatDateTime("yyyy-mm-dd", zStart);
        if (Contains(strOrig, "_select"))
            return {GetSelect(DM, Language, parts, value, UserID, ReadOnly, zStart, zEnd), true};
        if (Contains(strOrig, "_tf")) return {GetSelectTF(query, parts, value, ReadOnly), true};
        // This text is not markup, so the engine escapes it; the third member flags date and time
        // columns.
        return {value, false, IsDateTimeKind(kind)};
    }

    // A null flag is off, and a SmallInt counts as on only when it equals 1, so a stored 2 shows
    // unchecked.
    if (IsFlagKind(kind) || suffix == "tf") {
        bool on = false;
        try {
            on = !field.IsNull() && (kind == db::TFieldType::Boolean ? field.AsBoolean() : field.AsInt64() == 1);
        } catch (const std::exception&) {
            on = false;  // a text that is no number is no set flag
        }
        if (Contains(strOrig, "_tf")) return {GetSelectTF(query, parts, on ? "True" : "False", ReadOnly), true};
        // The text is the attribute of a check box, "checked" or nothing.
        return {on ? "checked" : "", true};
    }
    try {
        if (Contains(strOrig, "_select"))
            return {GetSelect(DM, Language, parts, field.AsString(), UserID, ReadOnly, zStart, zEnd), true};
        if (IsDateTimeKind(kind)) {
            // Only the "timeval" suffix gives the hour and minute with AM/PM; every other suffix
            // on a date or time column, "val" included, gives year-month-day.
            const char* format = suffix == "timeval" ? "hh:nn AM/PM" : "yyyy-mm-dd";
            return {platform::FormatDateTime(format, field.AsDateTime()), false, true};
        }
        std::string text = field.AsString();
        // The field part is passed as written in the token, before upper-casing and the dash
        // replacement.
        if (suffix == "orig") return {GetOrigSelect(DM, parts[0], parts[1], text, Language), true};
        return {std::move(text)};
    } catch (const std::exception&) {
        // Only conversion errors raised inside this block are caught; the column look-up above
        // raises its own error outside it.
        return {"Error! Field " + fieldName};
    }
}

std::string GetDefaultValue(TDM& DM, const std::string& TheTable, const std::string& MyFieldname)
{
    const std::string field = platform::LowerCase(MyFieldname);
    for (const TDefaultDef& def : kDefaults) {
        // The table word is compared exactly as written, while the field was lower-cased above.
        if (def.table != TheTable || !InWordList(def.fields, field)) continue;
        if (def.value == "@today") return Today();
        if (def.value == "@start") return PresetDate(DM, false);
        if (def.value == "@end") return PresetDate(DM, true);
        return std::string(def.value);
    }
    return {};
}

std::string GetOrigSelect(TDM& DM, const std::string& TableName, const std::string& TableField,
                          const std::string& TheEnglishVal, const std::string& Language)
{
    const std::string table = platform::UpperCase(TableName);
    const std::string field = platform::UpperCase(TableField);
    db::TQuery& options = DM.TableOptions;
    // The rows are read into a vector and the query is closed before the translation call, which
    // needs the data module's own queries.
    DM.QueryOpen(options, "SELECT * FROM OPTIONS WHERE THETABLE = ? AND THEFIELD = ?", {table, field});
    std::vector<std::string> values;
    for (; !options.Eof(); options.Next()) values.push_back(options.FieldByName("THEVALUE").AsString());
    options.Close();
    // All values are translated in one call, and the result is keyed by the English value.
    const std::map<std::string, std::string> captions = GetTransStrings(DM, values, platform::UpperCase(Language));
    std::string html = "<select size=\"1\" name=\"" + EscapeTemplateValue(table + "_" + field) + "\">";
    // Each option's value is the English text and its caption is the translation. An option is
    // selected only when its value equals TheEnglishVal exactly.
    for (const std::string& value : values)
        html += "\r\n<option value=\"" + EscapeTemplateValue(value) + "\" " +
                (value == TheEnglishVal ? " selected " : " ") + ">" + EscapeTemplateValue(captions.at(value)) +
                "</option>";
    html += "</select>";
    return html;
}

std::string GetListAvailable(const std::string& TheTable, const std::string& ShowFields, const std::string& Option)
{
    std::vector<std::string> shown;
    // The entries are trimmed, so "name, email" matches the offered fields "name" and "email".
    for (const std::string& item : platform::SplitText(ShowFields, ',')) shown.push_back(platform::Trim(item));
    std::vector<std::string> fields, captions;
    // Both vectors are filled in step, so index i of fields and of captions describes the same
    // field.
    for (const auto& [field, caption] : kOfferedFields)
        PrepList(std::string(field), std::string(caption), fields, captions);

    const bool available = platform::SameText(Option, "available");
    // The escaped name serves both as the select's name and as its id.
    const std::string name = EscapeTemplateValue(TheTable) + (available ? "_availableItems" : "_showfields");
    std::string html =
        "<select size=\"10\" multiple name=\"" + name + "\" id=\"" + name + "\" style=\"width:120px;\">\r\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool isShown = std::find(shown.begin(), shown.end(), fields[i]) != shown.end();
        // In "available" mode only the fields missing from ShowFields are listed, and otherwise
        // only those present. For example, ShowFields "name,email" in available mode lists mr_ms,
        // company, surname, phone, fax and mobilphone.
        if (isShown != available) html += "<option value=\"" + fields[i] + "\">" + captions[i] + "</option>\r\n";
    }
    return html + "</select>\r\n";
}

void PrepList(const std::string& fld1, const std::string& fld2, std::vector<std::string>& MyList1,
              std::vector<std::string>& MyList2)
{
    MyList1.push_back(fld1);
    MyList2.push_back(fld2);
}

std::string GetCustomAddrFields(TDM& DM, const std::string& unique_id, bool bEmpty)
{
    // The definitions are rewound, so each call lists them from the first row.
    db::TQuery& fields = DM.CheckTableOpen(DM.TableCustFields);
    fields.First();
    db::TQuery& values = DM.TableCustValues;
    bool haveValues = false;
    // A blank key skips CUSTVALUES entirely, and haveValues stays false, so every input is empty.
    if (!platform::Trim(unique_id).empty()) {
        DM.QueryOpen(values, "SELECT * FROM CUSTVALUES WHERE UNIQUE_ID = ?", {unique_id});
        // The inserted row holds only the key, so its values stay empty and haveValues stays
        // false.
        if (values.IsEmpty()) {
            values.Close();
            DM.QueryExec(values, "INSERT INTO CUSTVALUES (UNIQUE_ID) VALUES (?)", {unique_id});
            DM.IBTransaction1.CommitRetaining();
            DM.QueryPrep(values, "");
        } else {
            haveValues = true;
        }
    }

    std::string html = "<b>Custom Fields</b><br><table cellspacing=\"1\" cellpadding=\"1\">";
    std::string group;
    bool first = true;
    for (; !fields.Eof(); fields.Next()) {
        // For example, groups "", "Work", "Work", "" give no heading for the first row, a spacer
        // and a "Work" heading for the second, nothing for the third, and a spacer alone for the
        // fourth.
        const std::string rowGroup = platform::Trim(fields.FieldByName("MYGROUP").AsString());
        // A new group opens with a spacer and its heading; fields without a group get no (empty) heading.
        if (first ? !rowGroup.empty() : rowGroup != group)
            html += rowGroup.empty() ? std::string("<tr><td colspan=2>&nbsp;</td></tr>\r\n")
                                     : "<tr><td colspan=2>&nbsp;</td></tr><tr><td colspan=2><b>" +
                                           EscapeTemplateValue(rowGroup) + "</b></td></tr>\r\n";
        first = false;
        group = rowGroup;
        const std::string fieldId = platform::Trim(fields.FieldByName("FIELDID").AsString());
        std::string value;
        // bEmpty blanks the inputs even when stored values exist.
        if (!bEmpty && haveValues) {
            try {
                // The value column of CUSTVALUES is named by the definition's FIELDID.
                value = platform::Trim(values.FieldByName(fieldId).AsString());
            } catch (const std::exception&) {
                value.clear();  // a definition without its column shows an empty input
            }
        }
        // Each input is named "custvalues_" followed by the field id, so a post can be matched
        // back to its column.
        html += "<tr><td width=20>&nbsp;</td><td>" +
                EscapeTemplateValue(platform::Trim(fields.FieldByName("LONGNAME").AsString())) +
                "</td><td><input name=\"custvalues_" + EscapeTemplateValue(fieldId) +
                "\" size=\"50\" maxlength=\"79\" value=\"" + EscapeTemplateValue(value) + "\"></td></tr>\r\n";
    }
    return html + "</table>";
}

std::string GetTabValue(const std::string& TabFields, const std::string& OrigStr, const std::string& SelectedTab)
{
    const std::string mark = TabFields == SelectedTab ? " class=\"selected\" " : "";
    return platform::ReplaceAll(OrigStr, "{" + TabFields + "}", mark);
}

std::string GetLanguage(TDM& DM, const std::string& Language, const std::string& str)
{
    return LanguageValue(GetTransString(DM, LanguagePlaceholderText(str), platform::UpperCase(Language)));
}

std::string LanguagePlaceholderText(const std::string& str)
{
    // Every "{" is removed wherever it appears, not only the first, so "{Save_lan}" gives "Save".
    return platform::Trim(platform::ReplaceAll(platform::ReplaceAll(str, "{", ""), "_lan}", ""));
}

std::string LanguageValue(const std::string& translation)
{
    return translation.empty() ? "<font color=#FF0000></font>" : EscapeTemplateValue(translation);
}

std::string GetMainTable(const std::string& DialogName)
{
    // The entries are tested in order and the first substring found wins. For example,
    // "UserAccount.htm" contains "account" before "user" is tested, so it maps to "accounts".
    static constexpr std::pair<std::string_view, std::string_view> kTests[] = {
        {"note", "notes"},   {"journal", "notes"}, {"call", "calls"},   {"task", "tasks"}, {"account", "accounts"},
        {"event", "events"}, {"email", "email"},   {"team", "teams"},   {"user", "users"}, {"options", "global"},
        {"issue", "issues"}, {"oppor", "oppor"},   {"order", "orders"},
    };
    const std::string name = platform::LowerCase(DialogName);
    for (const auto& [text, table] : kTests)
        if (Contains(name, text)) return std::string(table);
    return "customer";
}

std::string GetUserNameFromID(TDM& DM, db::TQuery& Table)
{
    const std::string userId = Table.FieldByName("USERID").AsString();
    // The shared Query1 is closed afterwards, so whatever it held before this call is gone.
    DM.QueryOpen(DM.Query1, "SELECT USERNAME FROM USERS WHERE USERID = ?", {userId});
    const std::string name = DM.Query1.Eof() ? std::string() : DM.Query1.FieldByName("USERNAME").AsString();
    DM.Query1.Close();
    return name;
}

}  // namespace core
