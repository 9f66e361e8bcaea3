/*
 * Reads the values a page posts and writes dialog values into the records of the data module's
 * queries. Variable strings are split into name=value items at kVarSeparator, or at "&" when that
 * separator is absent. Posted dates are read in two fixed forms and checked by the platform
 * encoders. SaveDialogValuesFinal reads "table_field:value" lines, appends or locates one record
 * per table, checks the caller's rights on the table, the record and each field, writes each value
 * through UpdateTheField and posts. All of this runs inside a savepoint that is rolled back if
 * anything throws.
 */
#include "core/PostedValues.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/Cipher.h"
#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "core/RecordOwners.h"
#include "core/RecordWriter.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// The items of a text, split at every separator.
std::vector<std::string> SplitAtText(const std::string& text, std::string_view separator)
{
    // Every separator yields an item, so an empty text gives one empty item and a trailing
    // separator gives a trailing empty item.
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            items.push_back(text.substr(start));
            return items;
        }
        items.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
}

void SplitItem(const std::string& item, char separator, std::string& name, std::string& value)
{
    // Cut at the first separator only, so "a=b=c" gives name "a" and value "b=c"; an item without
    // one has an empty name and the whole item as its value.
    const std::size_t at = item.find(separator);
    if (at == std::string::npos) {
        name.clear();
        value = item;
    } else {
        name = item.substr(0, at);
        value = item.substr(at + 1);
    }
}

bool IsTrueFlag(const std::string& value)
{
    // Trimmed and lower-cased first, so " ON " and "True" count, while any other word, "yes"
    // included, does not.
    const std::string word = platform::LowerCase(platform::Trim(value));
    return word == "on" || word == "1" || word == "true";
}

// Compares objects, not table names: only the data module's own TableUsers counts.
bool IsUsersQuery(TDM& dm, const db::TQuery& query) { return &query == &dm.TableUsers; }

// A new row of a dialog's table, with its record key: a contact gets its key and defaults as every new contact
// does; another table whose key is a text gets a new key unless its before-post handler gives one.
void AppendRecord(TDM& dm, db::TQuery& query)
{
    // After Append the row is being inserted; the customer table gets the same after-append step
    // as every new contact and nothing more.
    query.Append();
    if (&query == &dm.TableCustomer) {
        DoTableCustomerAfterAppend(dm);
        return;
    }
    const std::string key = GetIndexFieldName(dm, query);
    // A table without an index field, or whose query lacks that column, keeps whatever Append gave
    // it.
    if (key.empty() || !query.FieldExists(key)) return;
    db::TField& field = query.FieldByName(key);
    // Only a blank text key is filled; a key of another type is left as Append gave it.
    if ((field.DataType() == db::TFieldType::VarChar || field.DataType() == db::TFieldType::Char) &&
        platform::Trim(field.AsString()).empty())
        field.SetAsString(NewUnique_id());
}

}  // namespace

std::vector<std::string> VarItems(const std::string& vars)
{
    // The separator is chosen per string: when kVarSeparator occurs anywhere the whole string is
    // split at it, otherwise at "&", so one string never mixes the two.
    return SplitAtText(vars, vars.find(kVarSeparator) != std::string::npos ? kVarSeparator : std::string_view("&"));
}

void SplitVars(const std::string& MyVars, std::vector<std::string>& ListField, std::vector<std::string>& ListValue)
{
    ListField.clear();
    ListValue.clear();
    // Line breaks are kept inside values as the text "CRLF". "\r\n" and "\n\r" are replaced before
    // a lone "\n", so each pair becomes one marker instead of leaving a stray CR that would then
    // split the item.
    std::string text = platform::ReplaceAll(MyVars, "\r\n", "CRLF");
    text = platform::ReplaceAll(std::move(text), "\n\r", "CRLF");
    text = platform::ReplaceAll(std::move(text), "\n", "CRLF");
    for (const std::string& item : VarItems(text)) {
        // A lone CR ends an item as a line break would.
        for (const std::string& line : SplitAtText(item, "\r")) {
            std::string name, value;
            // ListField and ListValue grow together, one entry per item, so an index into one
            // matches the other; an item without "=" adds an empty name.
            SplitItem(line, '=', name, value);
            ListField.push_back(std::move(name));
            ListValue.push_back(std::move(value));
        }
    }
}

std::string GetValFromVars(const std::string& MyField, const std::string& MyVars)
{
    // An empty name is refused at once, since items without "=" have an empty name and would
    // otherwise match.
    if (MyField.empty()) return {};
    for (const std::string& item : VarItems(MyVars)) {
        std::string name, value;
        SplitItem(item, '=', name, value);
        // The first item with exactly this name wins; the comparison is case-sensitive, and line
        // breaks are not turned into markers here.
        if (name == MyField) return value;
    }
    return {};
}

void ParseFields(const std::string& TheString, std::string& TheTable, std::string& TheField, std::string& TheValue)
{
    TheTable.clear();
    TheField.clear();
    TheValue.clear();
    // The table is the text before the first "_", and the field runs from there to the first "=":
    // "customer_first_name=x" gives customer, first_name and x.
    const std::size_t underscore = TheString.find('_');
    if (underscore == std::string::npos) return;
    TheTable = TheString.substr(0, underscore);
    const std::string rest = TheString.substr(underscore + 1);
    const std::size_t equals = rest.find('=');
    // Without "=" only the table is set and field and value stay empty; without "_" all three stay
    // empty.
    if (equals == std::string::npos) return;
    TheField = rest.substr(0, equals);
    TheValue = rest.substr(equals + 1);
}

namespace {

// minDigits to maxDigits digits at pos, followed by no further digit, as a number; false when there are none such.
bool ReadNumber(const std::string& text, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits, int& value)
{
    std::size_t at = pos;
    value = 0;
    while (at < text.size() && at - pos < maxDigits && std::isdigit(static_cast<unsigned char>(text[at])))
        value = value * 10 + (text[at++] - '0');
    // At most maxDigits digits are read; fewer than minDigits, or a further digit, fails, so
    // "12345" is not taken as a four-digit year. pos moves only on success.
    if (at - pos < minDigits || (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))) return false;
    pos = at;
    return true;
}

bool ReadChar(const std::string& text, std::size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// "yyyy-mm-dd" or "mm/dd/yyyy".
bool ReadDatePart(const std::string& text, std::size_t& pos, TPostedDate& date)
{
    // at belongs to each attempt, so the second form starts again from pos after the first fails
    // part way.
    std::size_t at = pos;
    int a = 0, b = 0, c = 0;
    // The form opening with a four-digit number is tried first; month and day take one or two
    // digits in both forms, and their ranges are checked later by TryEncodeDate.
    if (ReadNumber(text, at, 4, 4, a) && ReadChar(text, at, '-') && ReadNumber(text, at, 1, 2, b) &&
        ReadChar(text, at, '-') && ReadNumber(text, at, 1, 2, c)) {
        date.year = a, date.month = b, date.day = c;
    } else if (at = pos; ReadNumber(text, at, 1, 2, a) && ReadChar(text, at, '/') && ReadNumber(text, at, 1, 2, b) &&
                         ReadChar(text, at, '/') && ReadNumber(text, at, 4, 4, c)) {
        date.month = a, date.day = b, date.year = c;
    } else {
        return false;
    }
    pos = at;
    return true;
}

bool ReadTimePart(const std::string& text, std::size_t& pos, TPostedDate& date)
{
    std::size_t at = pos;
    int hour = 0, minute = 0, second = 0;
    // The hour takes one or two digits but minutes and seconds exactly two, so "9:5" is refused;
    // seconds are optional and default to 0.
    if (!ReadNumber(text, at, 1, 2, hour) || !ReadChar(text, at, ':') || !ReadNumber(text, at, 2, 2, minute))
        return false;
    if (ReadChar(text, at, ':') && !ReadNumber(text, at, 2, 2, second)) return false;
    std::size_t rest = at;
    while (rest < text.size() && text[rest] == ' ') ++rest;
    const std::string mark = platform::UpperCase(text.substr(rest));
    // A mark counts only when it is all that follows the time, in any case and after any blanks;
    // it then consumes the rest, so the caller's end check passes.
    if (mark == "AM" || mark == "PM") {
        if (hour < 1 || hour > 12) return false;
        // On the 12-hour clock, 12 AM becomes 0, 9 PM becomes 21 and 12 PM stays 12; an hour
        // without a mark is used as read and checked by TryEncodeTime.
        hour = hour % 12 + (mark == "PM" ? 12 : 0);
        at = text.size();
    }
    date.hasTime = true;
    date.hour = hour, date.minute = minute, date.second = second;
    pos = at;
    return true;
}

}  // namespace

TPostedDate ReadPostedDate(const std::string& text)
{
    const std::string value = platform::Trim(text);
    TPostedDate date;
    std::size_t pos = 0;
    // A text that holds only a date leaves hasTime false and the time at 0.
    bool read = ReadDatePart(value, pos, date);
    if (read && pos < value.size()) {
        std::size_t at = pos;
        // The time follows either a "T" with nothing between, or one or more blanks; a date
        // followed directly by anything else fails.
        if (value[at] == 'T' || value[at] == 't') {
            ++at;
        } else {
            while (at < value.size() && value[at] == ' ') ++at;
            read = at > pos;
        }
        // Any text the time part does not consume makes the whole text fail.
        read = read && ReadTimePart(value, at, date) && at == value.size();
    }
    platform::TDateTime ignored = 0;
    // The encoders serve only as range checks, so month 13 or minute 61 makes the text fail; the
    // encoded value is discarded.
    if (!read || !platform::TryEncodeDate(date.year, date.month, date.day, ignored) ||
        !platform::TryEncodeTime(date.hour, date.minute, date.second, 0, ignored))
        throw platform::EConvertError("'" + text + "' is not a date of the form " + kPostedDateForms);
    return date;
}

platform::TDateTime ParsePostedDateTime(const std::string& text)
{
    const TPostedDate date = ReadPostedDate(text);
    // Before 1899-12-30 the day counts below zero while the time of day still counts forwards.
    return platform::ComposeDateTime(platform::EncodeDate(date.year, date.month, date.day),
                                     platform::EncodeTime(date.hour, date.minute, date.second, 0));
}

std::string UpdateTheField(TDM& DM, db::TQuery* TheTable, const std::string& Fieldname, const std::string& TheVal)
{
    // Returns an empty text on success and otherwise the reason the value was not written;
    // conversion errors inside the try become that text too.
    if (!TheTable) return "no table";
    // Columns are matched in upper case, so a lower-case posted name finds its column.
    const std::string column = platform::UpperCase(Fieldname);
    if (!TheTable->FieldExists(column)) return "no field " + column;
    db::TField& field = TheTable->FieldByName(column);
    try {
        // A stored password is never shown in a dialog, so an empty one means "unchanged".
        std::string table, key;
        // The kept-password case is checked before the USERS password below, so an empty password
        // from a dialog is never encrypted and stored.
        if (TheVal.empty() && GetTableAndKey(DM, *TheTable, table, key) && IsStoredPassword(table, column))
            return "empty password: the stored one is kept";
        if (column == "PASSWORD" && IsUsersQuery(DM, *TheTable)) {
            // A USERS password is stored through DoEncrypt, never as posted.
            field.SetAsString(DoEncrypt(TheVal));
            return {};
        }
        switch (field.DataType()) {
        case db::TFieldType::Char:
        case db::TFieldType::VarChar: field.SetAsString(TheVal); break;
        case db::TFieldType::TextBlob:
        case db::TFieldType::BinaryBlob: field.SetAsBlob(TheVal); break;
        case db::TFieldType::Boolean: field.SetAsBoolean(IsTrueFlag(TheVal)); break;
        case db::TFieldType::SmallInt:
        case db::TFieldType::Integer:
        case db::TFieldType::BigInt: {
            // Whole-number columns hold the flags of the site tables: "on", "1" or "true" set one.
            const std::string word = platform::LowerCase(platform::Trim(TheVal));
            // A flag word sets 1, and "off" or "false" sets 0. An empty value sets 0 for SMALLINT
            // and NULL for the wider kinds; any other text goes through StrToInt.
            if (IsTrueFlag(word))
                field.SetAsInteger(1);
            else if (word == "off" || word == "false" || (word.empty() && field.DataType() == db::TFieldType::SmallInt))
                field.SetAsInteger(0);
            else if (word.empty())
                field.Clear();
            else
                field.SetAsInt64(StrToInt(word));
            break;
        }
        case db::TFieldType::Float:
        case db::TFieldType::Double:
        case db::TFieldType::Numeric:
            // A blank value clears the column to NULL instead of failing the conversion.
            if (platform::Trim(TheVal).empty())
                field.Clear();
            else
                field.SetAsFloat(platform::StrToFloat(TheVal));
            break;
        case db::TFieldType::Date:
        case db::TFieldType::Time:
        case db::TFieldType::TimeStamp:
            if (platform::Trim(TheVal).empty())
                field.Clear();
            else
                field.SetAsDateTime(ParsePostedDateTime(TheVal));
            break;
        // A column of any other kind is left unchanged and reported.
        default: return "field " + column + " of an unknown kind";
        }
    } catch (const std::exception& error) {
        // Thrown conversion errors become the returned text, so one bad value does not stop the
        // other values of a save.
        return "field " + column + ": " + error.what();
    }
    return {};
}

namespace {

// One dialog value line: the lower-cased name, cut at its first "_" into table word and field (both trimmed).
struct TDialogLine {
    // name keeps the whole lower-cased name; table and field are set only when the name has a "_",
    // and value keeps its case and blanks.
    std::string name, table, field, value;
};

std::vector<TDialogLine> ReadDialogLines(const std::string& TheValues)
{
    std::vector<TDialogLine> lines;
    // Lines are split at kVarSeparator only, never at "&", and each at its first ":", so a line
    // without ":" has an empty value. "Customer_City:x" gives name customer_city, table customer,
    // field city and value x.
    for (const std::string& text : SplitAtText(TheValues, kVarSeparator)) {
        TDialogLine line;
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos) {
            line.name = platform::LowerCase(text);
        } else {
            line.name = platform::LowerCase(text.substr(0, colon));
            line.value = text.substr(colon + 1);
        }
        const std::size_t underscore = line.name.find('_');
        if (underscore != std::string::npos) {
            line.table = platform::Trim(line.name.substr(0, underscore));
            line.field = platform::Trim(line.name.substr(underscore + 1));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// An edit changes the record the lines name by the table's key, never the row a query happens to stand on: the
// query is moved onto that record, and lines that name none (or one that does not exist) are refused.
void LocateEditedRecord(TDM& DM, db::TQuery& query, const std::string& word, const std::vector<TDialogLine>& lines,
                        std::string& keyField)
{
    std::string table;
    // keyField is an out value: the caller keeps it per table, lower-cased, to skip the key line
    // later.
    if (!GetTableAndKey(DM, query, table, keyField))
        throw std::runtime_error("SaveDialogValues: the records of \"" + word + "\" cannot be edited by key");
    keyField = platform::LowerCase(keyField);
    // The key line is looked up among all lines, so it may come after the fields of the record it
    // names.
    const auto key = std::find_if(lines.begin(), lines.end(), [&](const TDialogLine& line) {
        return line.table == word && line.field == keyField;
    });
    if (key == lines.end() || platform::Trim(key->value).empty())
        throw std::runtime_error("SaveDialogValues: the edit names no record of \"" + word + "\" (" + word + "_" +
                                 keyField + " is missing)");
    // Locate gets the key column in upper case and the trimmed value; on success the query stands
    // on that row before Edit.
    if (!query.Locate(platform::UpperCase(keyField), platform::Trim(key->value)))
        throw std::runtime_error("SaveDialogValues: \"" + word + "\" has no record " + platform::Trim(key->value));
    query.Edit();
}

// The table of a query, upper case ("" when the query reads none).
std::string TableOfQuery(TDM& DM, db::TQuery& query)
{
    std::string table, key;
    GetTableAndKey(DM, query, table, key);
    return platform::UpperCase(table);
}

// The caller's right to add to, or change, the rows of the query's table; a user's own row of USERS may be
// changed by that user (its settings and password; CheckUserField keeps the rights out).
void CheckSaveOfTable(TDM& DM, db::TQuery& query, bool adding)
{
    const TCaller& caller = DM.Caller;
    const std::string table = TableOfQuery(DM, query);
    // Administrators pass, and so does an edit of USERS by a caller who is not a contact, whose
    // row CheckEditedUser then checks. Everything else needs the insert or modify right on the
    // table.
    if (caller.IsAdministrator() || (table == "USERS" && !adding && !caller.IsContact())) return;
    RequireTableRight(caller, adding ? TRight::Insert : TRight::Modify, table);
}

void CheckEditedUser(TDM& DM, db::TQuery& query, bool adding)
{
    const TCaller& caller = DM.Caller;
    // Runs after the record has been located, so USERID is that of the row the edit names.
    if (adding || caller.IsAdministrator() || TableOfQuery(DM, query) != "USERS") return;
    // The USERID of that row must equal the caller's, ignoring case and surrounding blanks.
    if (!platform::SameText(platform::Trim(query.FieldByName("USERID").AsString()), caller.UserID()))
        throw EAccessDenied(EAccessDenied::TKind::NoRight, "Access denied: a user may change only his own settings");
}

// An edited record of an owned table is one whose owner the caller may see.
void CheckEditedOwner(TDM& DM, db::TQuery& query, bool adding)
{
    std::string table, key;
    // Only edits of tables with an owner are checked here; the owner given to any record is
    // checked per field in CheckUserField.
    if (adding || !GetTableAndKey(DM, query, table, key) || !TableHasOwner(table)) return;
    // The visibility check gets the located record's key value and asks for write use.
    RequireRecordVisible(DM, table, query.FieldByName(key).AsString(), TRecordUse::Write);
}

void CheckUserField(TDM& DM, db::TQuery& query, const std::string& field, const std::string& value, bool adding)
{
    // The owner a record is given is one the caller may act for.
    if (field == "userid" && TableHasOwner(TableOfQuery(DM, query)))
        RequireOwnerVisible(DM, value, "the user the record is given to");
    // Field names arrive lower-cased from ReadDialogLines. For USERS, only an administrator may
    // change a grant column, and a login name must be free; when editing, the edited user's own id
    // is excepted, so that user may keep the same name.
    if (TableOfQuery(DM, query) != "USERS") return;
    if (!DM.Caller.IsAdministrator() && IsGrantColumn(field))
        throw EAccessDenied(EAccessDenied::TKind::NoRight,
                            "Access denied: only an administrator may change users_" + field);
    if (field == "username")
        RequireFreeLoginName(DM, value,
                             adding ? std::string() : platform::Trim(query.FieldByName("USERID").AsString()));
}

}  // namespace

std::string SaveDialogValuesFinal(TDM& DM, const std::string& TheValues, const std::string& TheAction)
{
    std::string echo;
    std::map<std::string, db::TQuery*> inEdit;     // sorted by table word, each once
    std::map<std::string, std::string> keyFields;  // of the tables in edit, lower-cased
    // All lines are read before any write, so LocateEditedRecord can find a table's key line
    // wherever it stands.
    const std::vector<TDialogLine> lines = ReadDialogLines(TheValues);

    // Everything the save writes can be undone as one piece.
    ReadyConnection(DM.IBDatabase1, DM.IBTransaction1);
    // The savepoint query uses the same database and transaction as the queries the save writes
    // through, so rolling back to it undoes only this save.
    db::TQuery savepoint(DM.IBDatabase1, DM.IBTransaction1);
    savepoint.SetSQL("SAVEPOINT DIALOG_SAVE");
    savepoint.ExecSQL();

    try {
        for (const TDialogLine& line : lines) {
            // Every line is echoed, even one naming no table or a table the module does not have;
            // names and values are HTML-escaped and lines joined by "<br>".
            if (!echo.empty()) echo += "<br>";
            // A password is a secret: the answer names it without showing it.
            echo += platform::HtmlText(line.name) + "---" +
                    (line.field == "password" ? std::string("********") : platform::HtmlText(line.value));

            const std::string& table = line.table;
            const std::string& fieldName = line.field;
            // A line without both a table word and a field, or whose table GetTheTable does not
            // know, changes nothing.
            if (table.empty() || fieldName.empty()) continue;
            db::TQuery* query = DM.GetTheTable(table);
            if (!query) continue;
            // A table is set up on its first line only: rights are checked before a row is
            // appended or located, then the user and owner checks run on the row now current.
            if (inEdit.emplace(table, query).second) {
                CheckSaveOfTable(DM, *query, TheAction == "New");
                // Only the exact action "New" appends; any other action edits.
                if (TheAction == "New")
                    AppendRecord(DM, *query);
                else
                    LocateEditedRecord(DM, *query, table, lines, keyFields[table]);
                CheckEditedUser(DM, *query, TheAction == "New");
                CheckEditedOwner(DM, *query, TheAction == "New");
            }
            // keyFields is filled only for edited tables; for "New" the key column may be written
            // like any other field.
            if (TheAction != "New" && fieldName == keyFields[table])
                continue;  // the key names the record; it is not changed
            // A refused field throws and undoes the whole save, while a value UpdateTheField
            // cannot write is only logged.
            CheckUserField(DM, *query, fieldName, line.value, TheAction == "New");
            const std::string skipped = UpdateTheField(DM, query, fieldName, line.value);
            if (!skipped.empty()) LogIgnoredError("SaveDialogValues " + table + "_" + fieldName, skipped);
        }
        // Posting waits until every line is written and runs in the map's order of table words.
        for (auto& [table, query] : inEdit)
            if (query->State() == db::TDataSetState::Edit || query->State() == db::TDataSetState::Insert) query->Post();
    } catch (...) {
        // A failure first cancels every pending edit or insert; a failing cancel is logged so that
        // the others and the rollback still run.
        for (auto& [table, query] : inEdit) {
            try {
                if (query->State() == db::TDataSetState::Edit || query->State() == db::TDataSetState::Insert)
                    query->Cancel();
            } catch (const std::exception& error) {
                LogIgnoredError("SaveDialogValues cancel of " + table, error.what());
            }
        }
        try {
            savepoint.SetSQL("ROLLBACK TO SAVEPOINT DIALOG_SAVE");
            savepoint.ExecSQL();
        } catch (const std::exception& error) {
            LogIgnoredError("SaveDialogValues undo", error.what());
            // When the savepoint cannot be restored, the transaction's work is rolled back while
            // the transaction stays open.
            DM.IBTransaction1.RollbackRetaining();  // the save must not stay half done
        }
        // The original exception is rethrown after the undo.
        throw;
    }
    // On success the savepoint is released, and the writes stay in the open transaction.
    savepoint.SetSQL("RELEASE SAVEPOINT DIALOG_SAVE");
    savepoint.ExecSQL();
    return echo;
}

}  // namespace core
