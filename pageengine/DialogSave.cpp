// The general save of a posted dialog (TSaver): the record found or made, each posted value written by its
// column's kind, the lookup tables, follow-ups and custom fields, the rights checked first. The posted values as the
// statements' parameters are in SaveValues.cpp, the dialog types with routes of their own in RoutedSaves.cpp,
// rendering and the members in Dialogs.cpp.
#include "pageengine/DialogSave.h"
#include "pageengine/Dialogs.h"

#include <algorithm>
#include <array>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include "core/Cipher.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/MailOwners.h"
#include "core/PostedValues.h"
#include "core/RecordOwners.h"
#include "core/RecordWriter.h"
#include "core/Reminders.h"
#include "core/TemplateEngine.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/DialogSave.h"
#include "pageengine/Dialogs.h"
#include "pageengine/SaveValues.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

const char* const kCrLf = "\r\n";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string SplitAtFirst(const std::string& text, char separator, std::string* rest)
{
    const std::size_t at = text.find(separator);
    if (rest) *rest = at == std::string::npos ? std::string() : text.substr(at + 1);
    return text.substr(0, at);
}

// The table a dialog's table word names.
std::string TableOfWord(const std::string& word)
{
    const std::string table = platform::UpperCase(word);
    return table == "CUSTOMER" ? std::string("ADDRBOOK") : table;
}

bool IsFlagColumn(db::TFieldType type) { return type == db::TFieldType::SmallInt || type == db::TFieldType::Boolean; }

using core::IsGrantColumn;

using db::FindColumn;

// A custom field's column: "F" and 18 digits.
bool IsCustomFieldId(const std::string& name)
{
    static const std::regex kId("F[0-9]{18}");
    return std::regex_match(name, kId);
}

class TSaver {
public:
    explicit TSaver(TDialogSave& save) : s(save), dm(save.DM) {}

    std::string Run();

private:
    void Prepare();
    bool DecideAppend();
    void SaveGeneral();
    void FieldLoop(const std::vector<db::TColumnInfo>& columns, TSetList& set);
    bool CollectDates(TDateParts& dates) const;
    std::optional<std::pair<std::string, std::string>> RecordKey(const std::vector<db::TColumnInfo>& columns) const;
    std::string Where(const std::vector<db::TColumnInfo>& columns, core::TSqlParams& params) const;
    void FollowUps();
    struct TLookup {
        const char* table;
        const char* column;
        std::string value;
    };
    void UpdateLookupTables(const std::vector<TLookup>& lookups);
    void CustomValues();
    void Exec(const std::string& sql, const core::TSqlParams& params = {}) { dm.QueryExec(dm.Query3, sql, params); }
    // A user saving the settings of their own row.
    bool OwnSettings() const { return s.TheType == "ModifySettings" && m_table == "USERS"; }
    // The USERS row a save writes: the caller's own for its settings, else the row the dialog names (the new row
    // after an append), else the user of the call.
    std::string UsersRowKey() const
    {
        if (OwnSettings()) return s.UserID;
        if (!s.LocalID.empty() && s.LocalID != "undefined") return s.LocalID;
        return s.UserID;
    }
    // The user a new event belongs to: its USERID (posted, or the user of the call), so that it goes into that
    // user's calendar.
    std::string EventOwner() const
    {
        dm.QueryOpen(dm.Query3, "SELECT USERID FROM EVENTS WHERE EVENTID = ?", {s.LocalID});
        const std::string owner = dm.Query3.Eof() ? std::string() : platform::Trim(dm.Query3.Field(0).AsString());
        dm.Query3.Close();
        return owner.empty() ? s.UserID : owner;
    }
    // Refuses, before anything is written, a save the caller holds no right to.
    void CheckAllowed() const;
    // Refuses, before anything is written, a dialog that names no table of the save: a contact is written only by a
    // dialog that names it.
    void CheckDialogKnown() const;
    // Refuses, before anything is written, a login name another user of the site has.
    void CheckLoginName() const;
    // The row the save writes as the reply and the audit line name it: a user's settings are his own row, whatever
    // row the dialog named.
    const std::string& SavedLocalID() const { return OwnSettings() ? s.UserID : s.LocalID; }
    // Who saved, as the audit line names him: the login name of the caller's user (its id when it has none), a
    // contact by its key, or the system's own call.
    std::string AuditCaller() const;
    // Refuses, before anything is written, a save of a record whose owner the caller may not see, or one that names
    // an owner he may not act for.
    void CheckOwners() const;
    // The same for a message, whose owner is its account's.
    void CheckMailOwners() const;
    std::string Reply() const
    {
        return DialogReply(s.Operation == "Edit" ? "202" : "201", false, s.Unique_id, s.OrderKey, true, SavedLocalID(),
                           s.Operation, m_replyTable.empty() ? s.MainTable : m_replyTable);
    }

    TDialogSave& s;
    core::TDM& dm;
    db::TQuery* m_query = nullptr;
    std::string m_table;  // upper case, CUSTOMER read as ADDRBOOK
    std::string m_replyTable;
    std::string m_indexField;
    std::pair<std::string, std::string> m_dialog;  // the parameter that named the dialog, and the name
    std::string m_audit;
    std::string m_auditCaller;
    bool m_appended = false;
    std::vector<std::pair<std::string, std::string>> m_custom;
};

void TSaver::Prepare()
{
    s.Decoded = WideToUTF8(s.MyVars);
    if (s.TheType == "ModifyUser") s.UserID = s.LocalID;
    dm.QueryOpen(dm.TableUsers, "SELECT * FROM USERS WHERE USERID = ?", {s.UserID});
    if (s.TheType == "ModifyResource" && s.LocalID.empty() && s.Operation != "New") s.LocalID = s.UserID;
    s.WorkLocalID = s.LocalID;

    const std::string requested = s.Operation;
    s.Requested = requested;
    if (s.Operation == "undefined") s.Operation = Contains(platform::LowerCase(s.TheType), "modify") ? "Edit" : "New";
    if (s.TheType == "LoadFromGoogle") s.Operation = "Edit";
    if (s.TheType == "ModifyResource") s.Operation = requested;
    if (s.Unique_id.empty() && (s.LocalID.empty() || s.LocalID == "undefined")) s.Operation = "New";

    if (s.TheType == "LoadFromGoogle") {
        s.Lines = platform::SplitText(platform::ReplaceAll(s.Decoded, core::kVarSeparator, "\r"), '\r');
        core::SplitVars(s.Decoded, s.Names, s.Values);
    } else {
        std::string text = platform::ReplaceAll(s.MyVars, "\r\n", "CRLF");
        text = platform::ReplaceAll(std::move(text), "\n", "CRLF");
        s.Lines = platform::SplitText(platform::ReplaceAll(std::move(text), core::kVarSeparator, "\r"), '\r');
        core::SplitVars(s.MyVars, s.Names, s.Values);
        for (std::string& value : s.Values) value = DecodePostedValue(value);
    }

    s.OrderKey = GetVarsVal(s.Names, s.Values, "items_ounique_id");
    s.ItemKey = GetVarsVal(s.Names, s.Values, "items_uniqitemid");
    s.ProductKey = GetVarsVal(s.Names, s.Values, "uniqprodid");
    if (!s.ProductKey.empty() && s.ProductKey != "undefined") s.LocalID = s.ProductKey;
    s.NewContactKey = GetVarsVal(s.Names, s.Values, "newunique_id");
    if (!s.NewContactKey.empty()) s.Unique_id = s.NewContactKey;

    if (s.WorkLocalID == "vars_uniqitemid" || !s.ItemKey.empty()) {
        s.WorkLocalID = s.ItemKey;
        if (s.Unique_id.empty()) {
            dm.QueryOpen(dm.Query3, "SELECT UNIQUE_ID FROM ORDERS WHERE OUNIQUE_ID = ?", {s.OrderKey});
            if (core::HasCurrentRow(dm.Query3))
                s.Unique_id = platform::Trim(dm.Query3.FieldByName("UNIQUE_ID").AsString());
            dm.Query3.Close();
        }
    }

    // The dialog is named by its template; a save posted without one, or with a word that only asks for the
    // window to close after it, is named by its type (the close word names no table: read as a dialog it made the
    // save write a new contact, whatever the dialog was).
    const std::string lowerFile = platform::LowerCase(s.HTMLFile);
    const bool closeWord = lowerFile == "closeifok" || lowerFile == "scloseifok" || lowerFile == "closeparentifok";
    const bool byType = s.HTMLFile.empty() || closeWord;
    const std::string dialog = byType ? s.TheType : s.HTMLFile;
    m_dialog = {byType ? "TheType" : "HTMLFile", dialog};
    const core::TTableToUpdate target =
        core::GetTableToUpdate(dm, dialog, s.Unique_id, s.UserID, s.Operation, s.WorkLocalID);
    s.MainTable = target.TableWord;
    s.KeyName = target.KeyName;
    m_query = target.Query;
    m_table = TableOfWord(s.MainTable);

    if (s.TheType == "ModifySettings") {
        s.WorkLocalID = s.UserID;
        s.Operation = "Edit";
    }
    if (s.WorkLocalID == "{}") s.WorkLocalID.clear();
    s.KeyValue = s.WorkLocalID == "undefined" ? s.Unique_id : s.WorkLocalID;
    if (m_table != "ADDRBOOK" && requested == "undefined" && s.WorkLocalID.empty()) s.Operation = "New";
    if (s.TheType == "ModifyLanguage" || s.TheType == "LoadFromGoogle" || s.TheType == "ModifyGlobals")
        s.Operation = "Edit";
    if (m_table == "CUSTFIELDS") m_indexField = "fieldid";
}

bool TSaver::DecideAppend()
{
    if (!s.KeyValue.empty()) s.Operation = "Edit";
    if (s.Operation == "New") {
        m_indexField = core::GetIndexFieldName(dm, *m_query);
        return true;
    }
    if (m_table == "ADDRBOOK") {
        if (s.KeyValue.empty()) s.KeyValue = s.Unique_id;
        if (s.Unique_id.empty()) s.Unique_id = s.KeyValue;
    }
    if (m_table == "GLOBALS" || m_table == "LANGUAGE" || s.TheType == "ModifyLanguage" || s.TheType == "LoadFromGoogle")
        return false;
    std::string column = platform::UpperCase(s.KeyName);
    std::string key = s.KeyValue;
    if (m_table == "ITEMS") {
        column = "UNIQITEMID";
        key = s.ItemKey;
    } else if (m_table == "PRODUCTS") {
        column = "UNIQPRODID";
        key = s.ProductKey;
    }
    db::TTableColumns columns(dm.IBDatabase1, m_table);
    const db::TColumnInfo* keyColumn = columns.FindFresh(column);
    if (!keyColumn) throw std::runtime_error("The table " + m_table + " has no key column " + column);
    if (keyColumn->type == db::TFieldType::Integer || keyColumn->type == db::TFieldType::SmallInt ||
        keyColumn->type == db::TFieldType::BigInt) {
        try {
            core::StrToInt(key);
        } catch (const platform::EConvertError&) {
            return true;  // no number names no row
        }
    }
    dm.QueryOpen(dm.Query3, "SELECT COUNT(*) FROM " + m_table + " WHERE " + keyColumn->name + " = ?", {key});
    const bool found = dm.Query3.Field(0).AsInt64() > 0;
    dm.Query3.Close();
    // A save that names a record to change writes that record or nothing: a key that names no row (deleted by
    // someone else, or mistyped) is refused instead of becoming a new record answered as an edit.
    if (!found && s.Requested != "New")
        throw platform::EComError(platform::E_INVALIDARG,
                                  "LocalID: no record of " + m_table + " has the key '" + key + "': nothing was saved");
    return !found;
}

// The key column and value of the record a save writes; none for GLOBALS, its one row.
std::optional<std::pair<std::string, std::string>> TSaver::RecordKey(const std::vector<db::TColumnInfo>& columns) const
{
    if (m_table == "GLOBALS") return std::nullopt;
    std::pair<std::string, std::string> key;
    if (m_table == "RESOURCE")
        key = {"CALID", s.LocalID};
    else if (m_table == "PRODUCTS")
        key = {"UNIQPRODID", s.ProductKey};
    else if (m_table == "ITEMS")
        key = {"UNIQITEMID", s.ItemKey};
    else if (m_table == "USERS" && !UsersRowKey().empty())
        key = {platform::UpperCase(s.KeyName), UsersRowKey()};
    else if (OwnSettings())
        throw std::runtime_error("The settings save names no user");
    else if (m_table == "ADDRBOOK")
        key = {platform::UpperCase(s.KeyName), s.Unique_id};
    else
        key = {platform::UpperCase(s.KeyName), s.LocalID};
    const db::TColumnInfo* column = FindColumn(columns, key.first);
    if (!column) throw std::runtime_error("The table " + m_table + " has no key column " + key.first);
    key.first = column->name;
    return key;
}

std::string TSaver::Where(const std::vector<db::TColumnInfo>& columns, core::TSqlParams& params) const
{
    const auto key = RecordKey(columns);
    if (!key) return {};
    params.push_back(key->second);
    return " WHERE " + key->first + " = ?";
}

// The fields of an event's or call's date and times.
bool IsDateField(const std::string& table, const std::string& field)
{
    return (platform::LowerCase(table) == "events" &&
            (field.rfind("fstart", 0) == 0 || field.rfind("finish", 0) == 0)) ||
           (table == "calls" && field.rfind("ftimestamp", 0) == 0);
}

// The date parts of the posted lines, in their order; true when any was posted.
bool TSaver::CollectDates(TDateParts& dates) const
{
    bool posted = false;
    for (const std::string& line : s.Lines) {
        std::string table, field, value;
        core::ParseFields(line, table, field, value);
        if (!IsDateField(table, field)) continue;
        posted = true;
        value = DecodePostedValue(value);
        const std::string name = table + "_" + field;
        if (field == "fstart" || field == "fstart_day") dates.Clear();
        if (field == "ftimestamp") {
            dates.ClearTimes();
            dates.SetDate(name, value);
        } else if (field == "fstart") {
            dates.SetDate(name, value);
        } else if (field == "finish") {
            dates.SetFinish(name, value);
            dates.NoteFinish(name, value);
        } else if (field == "fstart_day") {
            TDateParts::SetNumber(dates.day, name, value, 1, 31, "a day of the month");
        } else if (field == "fstart_month") {
            TDateParts::SetNumber(dates.month, name, value, 1, 12, "a month");
        } else if (field == "fstart_year") {
            TDateParts::SetNumber(dates.year, name, value, 1, 9999, "a year");
        } else if (field == "fstart_hrs" || field == "ftimestamp_hrs") {
            TDateParts::SetNumber(dates.startHour, name, value, 0, 23, "an hour");
        } else if (field == "fstart_minutes" || field == "ftimestamp_minutes") {
            TDateParts::SetNumber(dates.startMinute, name, value, 0, 59, "a minute");
        } else if (field == "finish_hrs") {
            TDateParts::SetNumber(dates.finishHour, name, value, 0, 23, "an hour");
            dates.NoteFinish(name, value);
        } else if (field == "finish_minutes") {
            TDateParts::SetNumber(dates.finishMinute, name, value, 0, 59, "a minute");
            dates.NoteFinish(name, value);
        }
    }
    return posted;
}

void TSaver::FieldLoop(const std::vector<db::TColumnInfo>& columns, TSetList& set)
{
    std::string previousTable;
    bool auditStarted = false;
    for (std::string line : s.Lines) {
        // Items are passed over by their name, never by what their value says.
        const std::string name = SplitAtFirst(line, '=', nullptr);
        if (Contains(name, "contact") && name.rfind("events_mess", 0) != 0) continue;
        if (Contains(name, "uniqitemid")) continue;
        if (line.rfind("unique_id", 0) == 0) line = previousTable + "_" + line;
        std::string table, field, value;
        core::ParseFields(line, table, field, value);
        previousTable = table;
        value = DecodePostedValue(value);
        if (table.empty() || field == "id") continue;
        static const std::set<std::string> kContactTables = {"calls", "events", "issues", "notes", "oppor", "tasks"};
        if (kContactTables.count(table) && field == "unique_id" && !s.NewContactKey.empty()) value = s.NewContactKey;
        if (!auditStarted) {
            auditStarted = true;
            m_audit = m_auditCaller + " Table:" + table + "(" + s.Operation + ") ";
            if (!s.Unique_id.empty() && s.Unique_id != "undefined") m_audit += " Unique_id:" + s.Unique_id + " ";
            if (!SavedLocalID().empty() && SavedLocalID() != "undefined") m_audit += " LocalID:" + SavedLocalID() + " ";
            m_audit += "\n";
        }
        if (!m_indexField.empty() && platform::SameText(field, m_indexField)) continue;
        value = platform::ReplaceAll(std::move(value), "CRLF", kCrLf);
        m_audit += "\r";

        if (table == "custvalues" && m_table == "ADDRBOOK") {
            m_custom.emplace_back(field, value);
            continue;
        }
        // No stored password is shown in a dialog: one left empty keeps the stored one.
        if (value.empty() && core::IsStoredPassword(table, field)) continue;
        if (table == "users" && field == "password") value = core::DoEncrypt(value);
        if (IsDateField(table, field)) continue;  // collected, before the save wrote anything, by CollectDates
        const db::TColumnInfo* column = FindColumn(columns, field);
        if (!column || set.Holds(column->name) || (OwnSettings() && IsGrantColumn(column->name))) continue;
        const std::string posted = table + "_" + field;
        set.Add(column->name, PostedColumnValue(*column, posted, value), posted);
    }
}

// Each value goes into its lookup table where that has no row of it yet (an empty value too). One statement looks
// all of them up, one round trip through a server instead of one for each; a value two fields share is added once.
void TSaver::UpdateLookupTables(const std::vector<TLookup>& lookups)
{
    std::string sql;
    core::TSqlParams params;
    for (const TLookup& lookup : lookups) {
        sql += std::string(sql.empty() ? "SELECT " : ", ") + "(SELECT COUNT(*) FROM " + lookup.table + " WHERE " +
               lookup.column + " = ?)";
        params.emplace_back(lookup.value);
    }
    if (sql.empty()) return;
    dm.QueryOpen(dm.Query3, sql + " FROM RDB$DATABASE", params);
    std::vector<bool> found;
    for (std::size_t i = 0; i < lookups.size(); ++i) found.push_back(dm.Query3.Field(i).AsInt64() > 0);
    dm.Query3.Close();
    std::set<std::pair<std::string_view, std::string_view>> added;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        const TLookup& lookup = lookups[i];
        if (found[i] || !added.emplace(lookup.table, lookup.value).second) continue;
        // Another save (of this host or another) may be adding the same value right now: its row serves this save
        // as well as ours would, and the save goes on (a failed statement leaves the transaction as it was).
        const std::string table = lookup.table;
        try {
            Exec("INSERT INTO " + table + " (" + lookup.column + ") VALUES (?)", {lookup.value});
        } catch (const db::EUniqueViolation& error) {
            core::LogIgnoredError("lookup value " + table + " added by another save", error.what());
        } catch (const db::EUpdateConflict& error) {
            core::LogIgnoredError("lookup value " + table + " being added by another save", error.what());
        }
    }
}

void TSaver::FollowUps()
{
    if (m_table == "ITEMS") {
        // A line posted without a discount has none (its NULL made the amount NULL, so the line counted nothing).
        Exec("UPDATE ITEMS SET DISCOUNT = (QUANTITY * UNITPRICE) * (COALESCE(DISCPERC, 0) / 100.00) "
             "WHERE UNIQITEMID = ?",
             {s.ItemKey});
        Exec("UPDATE ITEMS SET AMOUNT = ((QUANTITY * UNITPRICE) - DISCOUNT) WHERE OUNIQUE_ID = ? AND UNIQITEMID = ?",
             {s.OrderKey, s.ItemKey});
    } else if (m_table == "ISSUES" && Contains(s.Decoded, "btnResolved")) {
        Exec("UPDATE ISSUES SET STATUS = ? WHERE ISSUE_ID = ?", {"Resolved", s.LocalID});
    } else if (m_table == "TASKPAD" && Contains(s.Decoded, "btnSaveAndCompleted")) {
        Exec("UPDATE TASKPAD SET STATUS = ? WHERE TASK_ID = ?", {"Completed", s.LocalID});
    } else if (m_table == "CAMPAIGNS" && Contains(s.Decoded, "btnSaveAndCompleted")) {
        Exec("UPDATE CAMPAIGNS SET CAMPSTATUS = ? WHERE CAMP_ID = ?", {"Completed", s.LocalID});
    } else if (m_table == "ADDRBOOK") {
        static constexpr std::array<std::array<const char*, 3>, 11> kLookups = {{
            {"customer_state", "STATES", "STATE"},
            {"customer_homestate", "STATES", "STATE"},
            {"customer_department", "DEPARTMENT", "DEPARTMENT"},
            {"customer_division", "DIVISION", "DIVISION"},
            {"customer_idstatus", "IDSTATUS", "IDSTATUS"},
            {"customer_mr_ms", "MR_MS", "MR_MS"},
            {"customer_title", "TITLE", "TITLE"},
            {"customer_city", "CITIES", "CITY"},
            {"customer_homecity", "CITIES", "CITY"},
            {"customer_country", "COUNTRIES", "COUNTRY"},
            {"customer_homecountry", "COUNTRIES", "COUNTRY"},
        }};
        std::vector<TLookup> lookups;
        for (const auto& [name, table, column] : kLookups)
            lookups.push_back({table, column, core::GetValFromVars(name, s.MyVars)});
        UpdateLookupTables(lookups);
    } else if (m_table == "ACCOUNTS" && s.Operation == "New") {
        static constexpr std::array<std::array<const char*, 3>, 4> kFolders = {{
            {"Inbox", "Img/Inbox.gif", "1"},
            {"Sent Items", "Img/SentItems.gif", "2"},
            {"Deleted Items", "Img/DeletedItems.gif", "3"},
            {"Drafts", "Img/Drafts.gif", "4"},
        }};
        for (const auto& [folder, image, id] : kFolders)
            Exec("INSERT INTO EMAILFOLDERS (FOLDERNAME,IMG,DEFFOLDER,ACCOUNTID,FOLDERID) VALUES (?,?,1,?,?)",
                 {folder, image, s.LocalID, id});
    }
}

void TSaver::SaveGeneral()
{
    m_table = TableOfWord(s.MainTable);
    m_replyTable = m_table == "ADDRBOOK" ? "ADDRBOOK" : s.MainTable;
    const auto kept = dm.IBDatabase1.KeptColumns(m_table);
    const std::vector<db::TColumnInfo>& columns = *kept;
    if (columns.empty()) throw std::runtime_error("No table " + m_table + " to save into");
    // The posted date and times are read before anything is written: a value that cannot be read is refused whole.
    TDateParts dates;
    std::optional<std::pair<platform::TDateTime, platform::TDateTime>> times;
    if (CollectDates(dates)) times = dates.Times(m_table == "CALLS" ? "calls_ftimestamp" : "events_fstart");

    if (m_appended && m_table != "GLOBALS") {
        const std::string key = core::InsertRecord(dm, dm.Query3, m_table, s.OrderKey, s.UserID);
        s.LocalID = key;
        if (m_table == "ADDRBOOK")
            s.Unique_id = key;
        else if (m_table == "ITEMS")
            s.ItemKey = key;
        else if (m_table == "PRODUCTS")
            s.ProductKey = key;
        else if (m_table == "ORDERS")
            s.OrderKey = key;
    }
    if (m_table == "GLOBALS") {
        dm.QueryOpen(dm.Query3, "SELECT COUNT(*) FROM GLOBALS");
        const bool empty = dm.Query3.Field(0).AsInt64() == 0;
        dm.Query3.Close();
        if (empty) Exec("INSERT INTO GLOBALS (WEBSITE) VALUES (?)", {"http://"});
    }

    // Check boxes post nothing when cleared: every flag of the record is reset, then the posted ones set (a user's
    // own settings leave the rights alone).
    {
        std::string flags;
        for (const db::TColumnInfo& column : columns)
            if (IsFlagColumn(column.type) && !(OwnSettings() && IsGrantColumn(column.name)))
                flags += (flags.empty() ? " " : ", ") + column.name + " = 0";
        if (!flags.empty()) {
            core::TSqlParams params;
            const std::string where = Where(columns, params);
            Exec("UPDATE " + m_table + " SET" + flags + where, params);
        }
    }

    TSetList set;
    FieldLoop(columns, set);

    if (times && !set.columns.empty()) {
        if (m_table == "EVENTS") {
            set.Add("FSTART", core::TSqlParam::DateTime(times->first));
            set.Add("FINISH", core::TSqlParam::DateTime(times->second));
        } else if (FindColumn(columns, "FTIMESTAMP")) {
            set.Add("FTIMESTAMP", core::TSqlParam::DateTime(times->first));
        }
    }
    if (m_table == "TEAMS") set.Put("USERS", s.TeamMembers);
    if ((m_table == "EVENTS" || m_table == "TASKPAD") && !set.Holds("UNIQUE_ID")) set.Add("UNIQUE_ID", s.Unique_id);

    // A dialog that posted nothing of its table changes nothing of it.
    if (!set.columns.empty()) {
        core::TSqlParams params = set.values;
        const std::string where = Where(columns, params);
        try {
            Exec("UPDATE " + m_table + " SET " + set.Text() + where, params);
        } catch (const db::EDatabaseError& error) {
            RefuseUnfitValue(dm, columns, set, error);
            throw;
        }
    }
    FollowUps();
}

void TSaver::CustomValues()
{
    if (m_table != "ADDRBOOK" || m_custom.empty()) return;
    db::TTableColumns columns(dm.IBDatabase1, "CUSTVALUES");
    dm.QueryOpen(dm.Query3, "SELECT COUNT(*) FROM CUSTVALUES WHERE UNIQUE_ID = ?", {s.Unique_id});
    const bool found = dm.Query3.Field(0).AsInt64() > 0;
    dm.Query3.Close();
    if (!found) Exec("INSERT INTO CUSTVALUES (UNIQUE_ID) VALUES (?)", {s.Unique_id});
    for (const auto& [field, value] : m_custom) {
        const db::TColumnInfo* column = columns.FindFresh(field);
        if (!column || !IsCustomFieldId(column->name)) {
            core::LogIgnoredError("Dialog save", "'" + field + "' is no custom field: its value is not saved");
            continue;
        }
        try {
            Exec("UPDATE CUSTVALUES SET " + column->name + " = ? WHERE UNIQUE_ID = ?", {value, s.Unique_id});
        } catch (const db::EDatabaseError& error) {
            core::LogIgnoredError("Dialog save of custom field " + column->name, error.what());
        }
    }
}

std::string TSaver::AuditCaller() const
{
    const core::TCaller& caller = dm.Caller;
    if (caller.IsContact()) return "Contact:" + caller.UserID();
    if (caller.UserID().empty()) return "User:(system)";
    dm.QueryOpen(dm.Query3, "SELECT USERNAME FROM USERS WHERE USERID = ?", {caller.UserID()});
    const std::string name = core::HasCurrentRow(dm.Query3) ? platform::Trim(dm.Query3.Field(0).AsString()) : "";
    dm.Query3.Close();
    return "User:" + (name.empty() ? caller.UserID() : name);
}

void TSaver::CheckAllowed() const
{
    const core::TCaller& caller = dm.Caller;
    if (caller.IsAdministrator()) return;
    if (s.TheType == "LoadFromGoogle" || s.TheType == "ModifyLanguage")
        return caller.RequireAdministrator("change the translations");
    if (OwnSettings()) {
        if (caller.IsContact() || !platform::SameText(platform::Trim(s.UserID), caller.UserID()))
            throw core::EAccessDenied(core::EAccessDenied::TKind::NoRight,
                                      "Access denied: a user may save only his own settings");
        return;
    }
    core::RequireTableRight(caller, m_appended ? core::TRight::Insert : core::TRight::Modify, m_table);
}

void TSaver::CheckDialogKnown() const
{
    if (s.MainTable != "customer") return;  // a table the dialog's name chose
    const std::string words = platform::LowerCase(s.HTMLFile + " " + s.TheType);
    for (const char* contact : {"contact", "customer", "addr"})
        if (Contains(words, contact)) return;
    throw platform::EComError(platform::E_INVALIDARG,
                              m_dialog.first + ": '" + m_dialog.second + "' names no dialog: nothing was saved",
                              kProgId, kInterfaceId);
}

void TSaver::CheckOwners() const
{
    if (m_table == "EMAIL") CheckMailOwners();
    if (!core::TableHasOwner(m_table)) return;
    if (!m_appended) {
        const auto kept = dm.IBDatabase1.KeptColumns(m_table);
        if (const auto key = RecordKey(*kept))
            core::RequireRecordVisible(dm, m_table, key->second, core::TRecordUse::Write);
    } else if (m_table == "ITEMS") {
        core::RequireRecordVisible(dm, "ORDERS", s.OrderKey, core::TRecordUse::Write);
    }
    if (m_table != "ADDRBOOK" && !s.Unique_id.empty() && s.Unique_id != "undefined")
        core::RequireRecordVisible(dm, "ADDRBOOK", s.Unique_id);
    // Any posted "..._userid" is written into the record's USERID (FieldLoop matches fields to the table's columns).
    for (const std::string& line : s.Lines) {
        std::string table, field, value;
        core::ParseFields(line, table, field, value);
        if (!table.empty() && platform::SameText(field, "userid"))
            core::RequireOwnerVisible(dm, DecodePostedValue(value), "the user the record is given to");
    }
}

void TSaver::CheckMailOwners() const
{
    // A message is its account's: every row of its key (the save names it by the key alone), and the account a
    // posted "email_accountid" puts it in.
    if (!m_appended) {
        const auto kept = dm.IBDatabase1.KeptColumns(m_table);
        if (const auto key = RecordKey(*kept)) core::RequireMessagesVisible(dm, {key->second});
    }
    for (const std::string& line : s.Lines) {
        std::string table, field, value;
        core::ParseFields(line, table, field, value);
        if (table == "email" && platform::SameText(field, "accountid"))
            core::RequireMailAccountVisible(dm, DecodePostedValue(value), core::TRecordUse::Write);
    }
}

void TSaver::CheckLoginName() const
{
    if (m_table != "USERS") return;
    for (std::size_t i = 0; i < s.Names.size() && i < s.Values.size(); ++i) {
        if (platform::LowerCase(s.Names[i]) == "users_username") {
            core::RequireFreeLoginName(dm, s.Values[i], m_appended ? std::string() : UsersRowKey());
            return;  // only the first posted value of a column counts
        }
    }
}

std::string TSaver::Run()
{
    Prepare();
    if (s.TheType == "SubscribeCalendars") return SaveSubscribeCalendars(s);
    if (s.TheType == "SendQuickMessage") return SaveQuickMessage(s);
    CheckDialogKnown();
    if (platform::LowerCase(s.TheType) == "modifyteam") CollectTeamMembers(s);
    m_appended = DecideAppend();
    CheckAllowed();
    CheckOwners();
    CheckLoginName();

    if (s.TheType == "LoadFromGoogle" || s.TheType == "ModifyLanguage") {
        if (s.TheType == "LoadFromGoogle")
            SaveGoogleTranslation(s);
        else
            SaveLanguageTexts(s);
        return Reply();
    }

    m_auditCaller = AuditCaller();
    SaveGeneral();
    if (s.TheType == "ModifyEvent") {
        dm.QueryOpen(dm.TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = ?", {s.LocalID});
        if (core::HasCurrentRow(dm.TableEvents)) core::UpdateReminder(dm, dm.TableEvents, s.UserID);
    }
    if (m_table == "CUSTFIELDS" && m_appended) {
        if (!IsCustomFieldId(s.LocalID)) throw std::runtime_error("'" + s.LocalID + "' is no custom field id");
        Exec("ALTER TABLE CUSTVALUES ADD " + s.LocalID + " VARCHAR(30)");
    }
    CustomValues();
    dm.IBTransaction1.CommitRetaining();

    // Steps that commit their own work follow the save.
    if (m_table == "USERS" && m_appended) core::AddCalendarIfNotExists(dm, s.LocalID);
    if (m_table == "EVENTS" && m_appended) core::GiveEventDefaultCalendar(dm, s.LocalID, EventOwner());
    if (m_table == "ADDRBOOK") dm.CheckTableOpen(dm.TableCustomer).Locate("UNIQUE_ID", s.Unique_id);
    if (!m_audit.empty()) {
        try {
            core::WriteStringToLog(dm, m_audit);
        } catch (const std::exception& error) {
            core::LogIgnoredError("Dialog save audit log", error.what());
        }
    }
    return Reply();
}

}  // namespace

std::string SaveGeneralDialog(TDialogSave& save) { return TSaver(save).Run(); }

}  // namespace pageengine
