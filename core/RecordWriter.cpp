// Record writing of the site data module (core/RecordWriter.h). About 800 lines: the fixed tables of keys, dialog
// rules and default values are data that the functions here read, and UpdateField is split into its column writers.
#include "core/RecordWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "core/MailOwners.h"
#include "core/RecordOwners.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// How often a new record is made with a fresh key when its key is taken.
constexpr int kKeyAttempts = 3;

// The tables whose records are addressed by one key column, by the query component that reads them.
struct TKeyDef {
    std::string_view query;      // component name
    std::string_view table;      // the table it reads
    std::string_view column;     // the key column
    std::string_view indexName;  // its key name for dialogs and grids ("" where the pages use none)
    bool deletable;              // DeleteRecord removes its records
};

constexpr TKeyDef kKeys[] = {
    {"TableCustomer", "ADDRBOOK", "UNIQUE_ID", "unique_id", true},
    {"TableNotes", "NOTES", "NOTE_ID", "note_id", true},
    {"TableIssues", "ISSUES", "ISSUE_ID", "issue_id", true},
    {"TableOppor", "OPPOR", "OPPOR_ID", "oppor_id", true},
    {"TableTasks", "TASKPAD", "TASK_ID", "task_id", true},
    {"TableEvents", "EVENTS", "EVENTID", "eventid", true},
    {"TableCalls", "CALLS", "CALL_ID", "call_id", true},
    {"TableCampaigns", "CAMPAIGNS", "CAMP_ID", "camp_id", true},
    {"TableAccounts", "ACCOUNTS", "ACCOUNTID", "accountid", true},
    {"TableRoles", "ROLES", "ROLEID", "roleid", false},
    {"TableTeams", "TEAMS", "TEAMID", "teamid", true},
    {"TableWebToLead", "WEBTOLEAD", "WEBID", "webid", false},
    {"TableWorkflow", "WORKFLOW", "FLOWID", "flowid", false},
    {"TableUsers", "USERS", "USERID", "userid", true},
    {"TableCustFields", "CUSTFIELDS", "FIELDID", "fieldid", true},
    {"TableOrders", "ORDERS", "OUNIQUE_ID", "ounique_id", true},
    {"TableEmail", "EMAIL", "UNIQ_EMAIL", "", true},
    {"TableResource", "RESOURCE", "CALID", "", true},
    {"TableItems", "ITEMS", "UNIQITEMID", "", true},
    // A product is its UNIQPRODID; PRODID is a product code, neither unique nor set for a new product.
    {"TableProducts", "PRODUCTS", "UNIQPRODID", "", true},
};

const TKeyDef* FindKey(TDM& dm, const db::TQuery& query)
{
    const std::string name = dm.QueryName(query);
    for (const TKeyDef& def : kKeys)
        if (def.query == name) return &def;
    return nullptr;
}

db::TQuery& Component(TDM& dm, std::string_view name)
{
    db::TQuery* query = dm.QueryByName(std::string(name));
    if (!query) throw std::logic_error("no query component " + std::string(name));
    return *query;
}

// Opens a query with its standing statement when it is not open (a statement left in it by another caller is
// replaced, as the table word means the table). It opens at its first use: the caller mostly locates one row, which
// a whole table's query then reads alone.
db::TQuery& OpenStanding(TDM& dm, db::TQuery& query)
{
    if (!query.OpenOrPending()) {
        const std::string standing = dm.StandingSQL(query);
        if (!standing.empty() && query.SQL() != standing) query.SetSQL(standing);
    }
    return dm.CheckTableOpen(query);
}

bool Contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// Dialog words tested in order on the lower-cased dialog name; the first that occurs decides.
enum class TRuleKind { Locate, ModifyResource, ModifySettings, Calendar };

struct TDialogRule {
    std::array<std::string_view, 5> words;
    std::string_view tableWord;
    std::string_view query;
    std::string_view column;
    std::string_view keyName;
    TRuleKind kind = TRuleKind::Locate;
};

constexpr TDialogRule kDialogRules[] = {
    {{"item"}, "items", "TableItems", "UNIQITEMID", "uniqitemid"},
    {{"note", "journal"}, "notes", "TableNotes", "NOTE_ID", "note_id"},
    {{"call"}, "calls", "TableCalls", "CALL_ID", "call_id"},
    {{"product"}, "products", "TableProducts", "UNIQPRODID", "uniqprodid"},
    {{"editcustom", "modifycustom"}, "custFields", "TableCustFields", "FIELDID", "fieldid"},
    {{"task"}, "taskpad", "TableTasks", "TASK_ID", "task_id"},
    {{"account"}, "accounts", "TableAccounts", "ACCOUNTID", "accountid"},
    {{"event"}, "events", "TableEvents", "EVENTID", "eventid"},
    {{"email"}, "email", "TableEmail", "UNIQ_EMAIL", "uniq_email"},
    {{"team"}, "teams", "TableTeams", "TEAMID", "teamid"},
    {{"web"}, "webtolead", "TableWebToLead", "WEBID", "webid"},
    {{"flow"}, "workflow", "TableWorkflow", "FLOWID", "flowid"},
    {{"modifyresource"}, "resource", "TableResource", "CALID", "calid", TRuleKind::ModifyResource},
    {{"resource", "editcalendar", "deletecalendar"}, "resource", "TableResource", "CALID", "calid"},
    {{"user"}, "users", "TableUsers", "USERID", "userid"},
    {{"role"}, "roles", "TableRoles", "ROLEID", "roleid"},
    {{"modifysettings"}, "users", "TableUsers", "USERID", "userID", TRuleKind::ModifySettings},
    {{"issue"}, "issues", "TableIssues", "ISSUE_ID", "issue_id"},
    {{"oppor"}, "oppor", "TableOppor", "OPPOR_ID", "oppor_id"},
    {{"campaign"}, "campaigns", "TableCampaigns", "CAMP_ID", "camp_id"},
    {{"calendar"}, "resource", "TableResource", "RESID", "resid", TRuleKind::Calendar},
    {{"order", "invoice", "quote", "creditnote", "payment"}, "orders", "TableOrders", "OUNIQUE_ID", "ounique_id"},
};

// The dialog names of the order family, compared exactly.
constexpr std::string_view kOrderDialogs[] = {"Quotes", "Orders", "Invoices", "Credit Notes", "Receipts"};

bool Matches(const TDialogRule& rule, const std::string& lowerName)
{
    for (std::string_view word : rule.words)
        if (!word.empty() && Contains(lowerName, word)) return true;
    return false;
}

std::vector<std::string> SplitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Two date-times are the same when they name the same millisecond.
bool SameMoment(platform::TDateTime a, platform::TDateTime b)
{
    return std::llround(a * 86400000.0) == std::llround(b * 86400000.0);
}

// The current time to the second, as the statements write it.
platform::TDateTime NowToTheSecond()
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    platform::DecodeDateTime(platform::Now(), y, m, d, h, n, s, ms);
    return platform::EncodeDateTime(y, m, d, h, n, s, 0);
}

// Columns whose values are secrets: a change note names them but never shows their values.
bool IsSecretColumn(const std::string& column)
{
    const std::string upper = platform::UpperCase(column);
    return upper == "PASSWORD" || upper == "ANSWER" || upper == "SMTPPASS" || upper == "AUTHPASS";
}

// The columns and values of a new record, per table.
enum class TDefaultKind { Key, Now, User, Text, Number, Global, OrderKey };

struct TDefaultColumn {
    std::string_view column;
    TDefaultKind kind;
    std::string_view text = {};  // Text: the value; Global: the GLOBALS column
    int number = 0;
};

struct TDefaultsDef {
    std::string_view table;
    std::vector<TDefaultColumn> columns;
};

using K = TDefaultKind;

const std::vector<TDefaultsDef>& DefaultsDefs()
{
    static const std::vector<TDefaultsDef> defs = {
        {"ADDRBOOK",
         {{"UNIQUE_ID", K::Key},
          {"CTIME", K::Now},
          {"ETIME", K::Now},
          {"USERID", K::User},
          {"RECTYPE", K::Text, "Individual"},
          {"CREATOR", K::Text, "Public"},
          {"OWNER", K::Text, "Public"},
          {"APPLYTAX1", K::Number, {}, 0},
          {"APPLYTAX2", K::Number, {}, 0},
          {"APPLYTAX3", K::Number, {}, 0},
          {"COUNTRY", K::Global, "DEFCOUNTRY"},
          {"STATE", K::Global, "DEFSTATE"},
          {"CITY", K::Global, "DEFCITY"},
          {"IDSTATUS", K::Global, "DEFSTATUS"},
          {"ZIP", K::Global, "DEFZIP"},
          {"DIRTY", K::Number, {}, 1},
          {"DEL", K::Number, {}, 0},
          {"PUB_STATUS", K::Number, {}, 1}}},
        {"TASKPAD", {{"TASK_ID", K::Key}, {"DUEDATE", K::Now}, {"USERID", K::User}}},
        {"ACCOUNTS", {{"ACCOUNTID", K::Key}, {"MAILTYPE", K::Text, "POP3"}, {"USERID", K::User}}},
        {"TEAMS", {{"TEAMID", K::Key}}},
        {"USERS", {{"USERID", K::Key}}},
        {"CALLS", {{"CALL_ID", K::Key}, {"FTIMESTAMP", K::Now}, {"USERID", K::User}}},
        {"OPPOR", {{"OPPOR_ID", K::Key}, {"CREATEDATE", K::Now}, {"ESCLSEDATE", K::Now}, {"USERID", K::User}}},
        {"EVENTS", {{"EVENTID", K::Key}, {"FSTART", K::Now}, {"FINISH", K::Now}, {"USERID", K::User}}},
        {"ISSUES",
         {{"ISSUE_ID", K::Key},
          {"SUBMITTED", K::Now},
          {"PRIORITY", K::Text, "3"},
          {"STATUS", K::Text, "New"},
          {"USERID", K::User}}},
        {"NOTES", {{"NOTE_ID", K::Key}, {"FTIMESTAMP", K::Now}, {"USERID", K::User}}},
        {"PRODUCTS", {{"UNIQPRODID", K::Key}}},
        {"CUSTFIELDS", {{"FIELDID", K::Key}}},
        {"RESOURCE", {{"CALID", K::Key}, {"USERID", K::User}}},
        {"ORDERS", {{"OUNIQUE_ID", K::Key}}},
        {"ITEMS", {{"OUNIQUE_ID", K::OrderKey}, {"UNIQITEMID", K::Key}}},
        {"CAMPAIGNS",
         {{"CAMP_ID", K::Key},
          {"CREATEDATE", K::Now},
          {"STARTDATE", K::Now},
          {"ENDDATE", K::Now},
          {"CURRENCY", K::Text, "$"},
          {"USERID", K::User}}},
        {"WEBTOLEAD",
         {{"WEBID", K::Key},
          {"CREATEDATE", K::Now},
          {"STARTDATE", K::Now},
          {"ENDDATE", K::Now},
          {"CURRENCY", K::Text, "$"}}},
        {"WORKFLOW", {{"FLOWID", K::Key}}},
    };
    return defs;
}

// The defaults of a table name as the callers give it.
const TDefaultsDef* FindDefaults(const std::string& tableName)
{
    std::string table = tableName;
    if (table == "CUSTOMER") table = "ADDRBOOK";
    for (const TDefaultsDef& def : DefaultsDefs())
        if (def.table == table) return &def;
    return nullptr;
}

// The owner of a new record: the user with that key, or nobody.
std::string ExistingUser(TDM& dm, const std::string& userID)
{
    const std::string id = platform::Trim(userID);
    if (id.empty()) return {};
    db::TQuery query(dm.IBDatabase1, dm.IBTransaction1);
    QueryOpen(query, "SELECT USERID FROM USERS WHERE USERID = ?", {id});
    const bool exists = !query.IsEmpty();
    query.Close();
    return exists ? id : std::string();
}

std::string GlobalValue(TDM& dm, std::string_view column)
{
    db::TQuery& globals = OpenStanding(dm, dm.TableGlobals);
    if (!HasCurrentRow(globals)) return {};
    return globals.FieldByName(std::string(column)).AsString();
}

// Every column of a new record must be a column of its table; the names are written as the table has them.
void HoldToColumns(TDM& dm, const std::string& table, TColsVals& colsVals)
{
    db::TTableColumns columns(dm.IBDatabase1, table);
    for (std::string& column : colsVals.Columns) {
        const db::TColumnInfo* info = columns.FindFresh(column);
        if (!info)
            throw db::EDatabaseError(columns.All().empty() ? "Table unknown: " + table
                                                           : "Column unknown: " + table + "." + column);
        column = info->name;
    }
    if (columns.All().empty()) throw db::EDatabaseError("Table unknown: " + table);
}

}  // namespace

TTableToUpdate GetTableToUpdate(TDM& dm, const std::string& dialogName, const std::string& uniqueID,
                                const std::string& userID, const std::string& operation, const std::string& keyValue)
{
    TTableToUpdate result;
    result.TableWord = "customer";
    result.Query = &OpenStanding(dm, dm.TableCustomer);
    result.KeyName = "Unique_id";
    result.ContactFound = result.Query->Locate("UNIQUE_ID", uniqueID);
    result.RecordFound = result.ContactFound;

    auto choose = [&](std::string_view tableWord, std::string_view queryName) -> db::TQuery& {
        result.TableWord = std::string(tableWord);
        result.Query = &OpenStanding(dm, Component(dm, queryName));
        return *result.Query;
    };

    for (std::string_view orderDialog : kOrderDialogs) {
        if (dialogName == orderDialog) {
            result.RecordFound = choose("orders", "TableOrders").Locate("OUNIQUE_ID", keyValue);
            result.KeyName = "ounique_id";
            return result;
        }
    }

    const std::string lowerName = platform::LowerCase(dialogName);
    if (Contains(lowerName, "modifylanguage") || Contains(lowerName, "editlanguage") ||
        Contains(lowerName, "loadfromgoogle")) {
        choose("language", "TableLanguage");
        result.KeyName = uniqueID;
        result.RecordFound = false;  // the language dialogs name no row
        return result;
    }
    if (dialogName == "ModifyGlobals" || Contains(lowerName, "options")) {
        db::TQuery& globals = choose("globals", "TableGlobals");
        result.RecordFound = !globals.IsEmpty();
        if (result.RecordFound) globals.First();
        return result;
    }

    for (const TDialogRule& rule : kDialogRules) {
        if (!Matches(rule, lowerName)) continue;
        db::TQuery& query = choose(rule.tableWord, rule.query);
        result.KeyName = std::string(rule.keyName);
        switch (rule.kind) {
        case TRuleKind::Locate: result.RecordFound = query.Locate(std::string(rule.column), keyValue); break;
        case TRuleKind::ModifyResource:
            if (!userID.empty() && operation == "New") {
                result.KeyName = "userID";
                result.RecordFound = OpenStanding(dm, dm.TableUsers).Locate("USERID", userID);
            } else {
                result.RecordFound = query.Locate(std::string(rule.column), keyValue);
            }
            break;
        case TRuleKind::ModifySettings: result.RecordFound = query.Locate(std::string(rule.column), userID); break;
        case TRuleKind::Calendar:
            // RESID is a number: a key that is not one names no calendar.
            result.RecordFound = false;
            if (!platform::Trim(keyValue).empty()) {
                try {
                    result.RecordFound = query.Locate("RESID", std::to_string(StrToInt(keyValue)));
                } catch (const platform::EConvertError&) {}
            }
            break;
        }
        return result;
    }
    return result;  // the contact of step one
}

bool GetTableAndKey(TDM& dm, const db::TQuery& query, std::string& table, std::string& keyColumn)
{
    const TKeyDef* def = FindKey(dm, query);
    table = def ? std::string(def->table) : std::string();
    keyColumn = def ? std::string(def->column) : std::string();
    return def != nullptr;
}

std::string KeyColumnOfTable(const std::string& table)
{
    for (const TKeyDef& def : kKeys)
        if (def.table == table) return std::string(def.column);
    return {};
}

std::string GetIndexFieldName(TDM& dm, const db::TQuery& query)
{
    const TKeyDef* def = FindKey(dm, query);
    return def ? std::string(def->indexName) : std::string();
}

db::TQuery* GetTableDetails(TDM& dm, const std::string& word, std::string& keyName)
{
    struct TDetail {
        std::string_view word, query, keyName;
    };
    static constexpr TDetail kDetails[] = {
        {"taskpad", "TableTasks", "task_id"},  {"events", "TableEvents", "eventid"},
        {"notes", "TableNotes", "note_id"},    {"issues", "TableIssues", "issue_id"},
        {"oppor", "TableOppor", ""},           {"campaigns", "TableCampaigns", "camp_id"},
        {"orders", "TableOrders", "order_id"}, {"items", "TableItems", "order_id"},
        {"calls", "TableCalls", "call_id"},
    };
    const std::string lower = platform::LowerCase(word);
    for (const TDetail& detail : kDetails) {
        if (detail.word == lower) {
            keyName = std::string(detail.keyName);
            return &Component(dm, detail.query);
        }
    }
    keyName.clear();
    return nullptr;
}

std::string GetDate(platform::TDateTime dateTime)
{
    try {
        int y = 0, m = 0, d = 0;
        platform::DecodeDate(dateTime, y, m, d);
        if (y >= 1 && y <= 9999) return platform::SqlDateTime(dateTime);
    } catch (const platform::EConvertError&) {}
    return platform::SqlDateTime(platform::Now());
}

std::string TColsVals::Text() const
{
    std::string columns;
    std::string values;
    for (const std::string& column : Columns) {
        if (!columns.empty()) {
            columns += ", ";
            values += ", ";
        }
        columns += column;
        values += '?';
    }
    return "(" + columns + ") VALUES (" + values + ")";
}

void AddColsVals(TColsVals& colsVals, const std::string& column, TSqlParam value)
{
    colsVals.Columns.push_back(column);
    colsVals.Values.push_back(std::move(value));
}

TDefaults GetDefaultValues(TDM& dm, const std::string& tableName, const std::string& orderKey,
                           const std::string& userID)
{
    TDefaults result;
    const TDefaultsDef* def = FindDefaults(tableName);
    if (!def) return result;

    const std::string key = NewUnique_id();
    result.Key = def->table == "CUSTFIELDS" ? "F" + key : key;
    const platform::TDateTime now = NowToTheSecond();
    bool userKnown = false;
    std::string user;
    for (const TDefaultColumn& column : def->columns) {
        const std::string name(column.column);
        switch (column.kind) {
        case K::Key: AddColsVals(result.ColumnsAndValues, name, result.Key); break;
        case K::Now: AddColsVals(result.ColumnsAndValues, name, TSqlParam::DateTime(now)); break;
        case K::User:
            if (!userKnown) {
                user = ExistingUser(dm, userID);
                userKnown = true;
            }
            AddColsVals(result.ColumnsAndValues, name, user);
            break;
        case K::Text: AddColsVals(result.ColumnsAndValues, name, std::string(column.text)); break;
        case K::Number: AddColsVals(result.ColumnsAndValues, name, column.number); break;
        case K::Global: AddColsVals(result.ColumnsAndValues, name, GlobalValue(dm, column.text)); break;
        case K::OrderKey: AddColsVals(result.ColumnsAndValues, name, orderKey); break;
        }
    }
    return result;
}

std::string InsertRecord(TDM& dm, db::TQuery& query, const std::string& tableName, const std::string& orderKey,
                         const std::string& userID)
{
    std::string table = platform::UpperCase(tableName);
    if (table == "CUSTOMER") table = "ADDRBOOK";
    query.Close();
    if (query.Prepared()) query.Unprepare();
    // A key another process made in the same moment (one whose store lent it no slot of its own, or a row that
    // came in from elsewhere) is met as a key violation: the failed statement changed nothing, and the record is
    // made again with a fresh key.
    for (int attempt = 1;; ++attempt) {
        TDefaults defaults = GetDefaultValues(dm, table, orderKey, userID);
        if (defaults.ColumnsAndValues.Empty())
            throw db::EDatabaseError("No new record can be made for the table " + table);
        // The name is now one of the fixed table names above.
        HoldToColumns(dm, table, defaults.ColumnsAndValues);
        try {
            dm.QueryExec(query, "INSERT INTO " + table + " " + defaults.ColumnsAndValues.Text(),
                         defaults.ColumnsAndValues.Values);
            return defaults.Key;
        } catch (const db::EUniqueViolation& error) {
            if (attempt >= kKeyAttempts) throw;
            LogIgnoredError("new " + table + " record: key " + defaults.Key + " taken, made again", error.what());
        }
    }
}

namespace {

// The column a posted field name names: "-" reads as "_", and "fstart_..." and "finish_..." (the parts of an
// event's start and end) name FSTART and FINISH.
std::string PostedColumn(const std::string& name)
{
    if (name.rfind("fstart_", 0) == 0) return "fstart";
    if (name.rfind("finish_", 0) == 0) return "finish";
    return name;
}

// Only the record the caller put in edit or insert state is written, and only when it is the one it meant.
void CheckEditedRecord(TDM& dm, db::TQuery& query, const std::string& tableWord, const std::string& keyValue)
{
    const db::TDataSetState state = query.State();
    if (state != db::TDataSetState::Edit && state != db::TDataSetState::Insert)
        throw ERecordNotFound("No record of " + tableWord + " is being edited");
    if (state == db::TDataSetState::Edit && !platform::Trim(keyValue).empty()) {
        const TKeyDef* key = FindKey(dm, query);
        if (key && platform::TrimRight(query.FieldByName(std::string(key->column)).AsString()) !=
                       platform::TrimRight(keyValue))
            throw ERecordNotFound("The record " + keyValue + " of " + tableWord + " is not there");
    }
}

// The writers of one posted value by the column's kind: true when the field changed.

// An integer or floating column; an empty value leaves it as it is.
bool WriteNumber(db::TField& field, const std::string& value)
{
    if (value.empty()) return false;
    if (field.DataType() == db::TFieldType::Integer) {
        const int number = StrToInt(value);
        if (number == field.AsInteger()) return false;
        field.SetAsInteger(number);
        return true;
    }
    const double number = platform::StrToFloat(value);
    if (number == field.AsFloat()) return false;
    field.SetAsFloat(number);
    return true;
}

// A date column from "yyyy-mm-dd"; anything else leaves it as it is.
bool WriteDate(db::TField& field, const std::string& value)
{
    const std::vector<std::string> parts = SplitAt(value, '-');
    if (parts.size() != 3) return false;
    const platform::TDateTime date = platform::EncodeDate(StrToInt(parts[0]), StrToInt(parts[1]), StrToInt(parts[2]));
    if (SameMoment(date, platform::DateOf(field.AsDateTime()))) return false;
    field.SetAsDateTime(date);
    return true;
}

// A time-stamp column from "yyyy-mm-dd", or from one part of it that the posted name says (name holding "_day",
// "_month", "_year", "_hrs" or "_minutes"), the other parts kept.
bool WriteTimeStamp(db::TField& field, const std::string& column, const std::string& name, const std::string& value)
{
    const platform::TDateTime current = field.AsDateTime();
    const std::vector<std::string> parts = SplitAt(value, '-');
    platform::TDateTime next = 0;
    if (parts.size() == 3) {
        next = platform::EncodeDate(StrToInt(parts[0]), StrToInt(parts[1]), StrToInt(parts[2]));
    } else {
        int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
        platform::DecodeDateTime(current, y, m, d, h, n, s, ms);
        // Only the time of the end of an event is posted on its own; its day follows the start.
        if (!platform::SameText(column, "finish")) {
            if (Contains(name, "_day")) d = StrToInt(value);
            if (Contains(name, "_month")) m = StrToInt(value);
            if (Contains(name, "_year")) y = StrToInt(value);
        }
        if (Contains(name, "_hrs")) h = StrToInt(value);
        if (Contains(name, "_minutes")) n = StrToInt(value);
        next = platform::EncodeDateTime(y, m, d, h, n, 0, 0);
    }
    if (SameMoment(next, current)) return false;
    field.SetAsDateTime(next);
    return true;
}

// A boolean, blob or text column (and any other kind, as text); oldText gets the value it had, for the change note.
bool WriteText(db::TField& field, const std::string& value, std::string& oldText)
{
    switch (field.DataType()) {
    case db::TFieldType::Boolean: {
        oldText = platform::Trim(field.AsString());
        const char was = oldText.empty() ? '\0' : oldText[0];
        const char now = value.empty() ? '\0' : value[0];
        if (was == now) return false;
        field.SetAsString(value);
        return true;
    }
    case db::TFieldType::TextBlob:
    case db::TFieldType::BinaryBlob:
        oldText = platform::Trim(field.AsBlob());
        if (oldText == value) return false;
        field.SetAsBlob(value);
        return true;
    default: {
        oldText = platform::Trim(field.AsString());
        if (oldText == value) return false;
        // An empty text empties a number or time column, as it does a field of the classic data sets.
        const db::TFieldType kind = field.DataType();
        if (value.empty() && kind != db::TFieldType::Char && kind != db::TFieldType::VarChar)
            field.Clear();
        else
            field.SetAsString(value);
        return true;
    }
    }
}

}  // namespace

void UpdateField(TDM& dm, const std::string& tableWord, const std::string& fieldName, const std::string& value,
                 const std::string& separator, bool& changed, std::string& changeNote, const std::string& keyValue)
{
    changeNote.clear();
    std::string name = fieldName;
    for (char& c : name)
        if (c == '-') c = '_';
    db::TQuery* query = dm.GetTheTable(tableWord);
    if (!query) return;
    const std::string column = PostedColumn(name);
    if (!query->FieldExists(column)) return;
    CheckEditedRecord(dm, *query, tableWord, keyValue);

    db::TField& field = query->FieldByName(column);
    std::string oldText;
    bool noted = false;  // the kinds the change note lists
    bool written = false;
    switch (field.DataType()) {
    case db::TFieldType::Integer:
    case db::TFieldType::Float:
    case db::TFieldType::Double: written = WriteNumber(field, value); break;
    case db::TFieldType::Date: written = WriteDate(field, value); break;
    case db::TFieldType::TimeStamp: written = WriteTimeStamp(field, column, name, value); break;
    default:
        written = WriteText(field, value, oldText);
        noted = written;
        break;
    }
    if (!written) return;
    changed = true;
    if (noted)
        changeNote = IsSecretColumn(column) ? "  " + column + ": (changed)\n"
                                            : "  " + column + ": " + oldText + " " + separator + " " + value + "\n";
}

bool DeleteRecord(TDM& dm, db::TQuery& query, const std::string& keyValue, const std::string& tableName,
                  const std::string& accountID)
{
    (void)tableName;  // the table follows the query, so that no other name reaches the statement
    const TKeyDef* key = FindKey(dm, query);
    if (!key || !key->deletable) return false;
    RequireTableRight(dm.Caller, TRight::Delete, std::string(key->table));
    // A record of another user is deleted only by one who may see its owner; an unknown key deletes nothing.
    if (TableHasOwner(std::string(key->table)) && !RequireRecordVisible(dm, std::string(key->table), keyValue))
        return false;

    db::TQuery& work = dm.Query1;
    std::int64_t rows = 0;
    if (key->query == "TableEmail") {
        RequireMessagesVisible(dm, {keyValue}, accountID);
        std::string where = " WHERE UNIQ_EMAIL = ?";
        TSqlParams params = {keyValue};
        if (!accountID.empty()) {
            where += " AND ACCOUNTID = ?";
            params.push_back(accountID);
        }
        dm.QueryOpen(work, "SELECT FOLDERID FROM EMAIL" + where, params);
        if (work.IsEmpty()) {
            work.Close();
            return false;
        }
        const std::string folder = platform::Trim(work.FieldByName("FOLDERID").AsString());
        if (folder != "3") {
            params.insert(params.begin(), "3");
            dm.QueryExec(work, "UPDATE EMAIL SET FOLDERID = ?" + where, params);
        } else {
            dm.QueryExec(work, "DELETE FROM EMAIL" + where, params);
        }
    } else {
        dm.QueryExec(work, "DELETE FROM " + std::string(key->table) + " WHERE " + std::string(key->column) + " = ?",
                     {keyValue});
    }
    rows = work.RowsAffected();
    dm.IBTransaction1.CommitRetaining();
    return rows > 0;
}

std::string RunSave(TDM& dm, const std::function<std::string()>& save)
{
    const auto commits = [&dm] { return dm.IBTransaction1.Commits() + dm.IBTransaction2.Commits(); };
    for (int attempt = 1;; ++attempt) {
        const unsigned before = commits();
        try {
            return save();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            try {
                dm.IBTransaction1.RollbackRetaining();
                dm.IBTransaction2.RollbackRetaining();
            } catch (const std::exception& rollbackError) {
                LogIgnoredError("save rolled back", rollbackError.what());
            }
            try {
                std::rethrow_exception(error);
            } catch (const db::EUpdateConflict& conflict) {
                if (attempt >= 2 || commits() != before || !db::RowWaitTimeLeft()) throw;
                LogIgnoredError("save met a change made at the same time and runs again", conflict.what());
            }
        }
    }
}

void DoTableCustomerAfterAppend(TDM& dm)
{
    db::TQuery& contact = dm.TableCustomer;
    if (contact.State() != db::TDataSetState::Insert) throw ERecordNotFound("No contact row is being appended");

    db::TQuery& globals = OpenStanding(dm, dm.TableGlobals);
    if (!globals.IsEmpty()) globals.First();
    const std::string key = NewUnique_id();

    db::TQuery& custValues = OpenStanding(dm, dm.TableCustValues);
    custValues.Append();
    custValues.FieldByName("UNIQUE_ID").SetAsString(key);
    custValues.Post();

    db::TQuery count(dm.IBDatabase1, dm.IBTransaction1);
    QueryOpen(count, "SELECT COUNT(*) FROM ADDRBOOK");
    const std::int64_t contacts = count.Field(0).AsInt64();
    count.Close();

    const platform::TDateTime now = NowToTheSecond();
    contact.FieldByName("UNIQUE_ID").SetAsString(key);
    contact.FieldByName("CTIME").SetAsDateTime(now);
    contact.FieldByName("ETIME").SetAsDateTime(now);
    contact.FieldByName("RECTYPE").SetAsString("Individual");
    contact.FieldByName("CREATOR").SetAsString("Public");
    contact.FieldByName("OWNER").SetAsString("Public");
    contact.FieldByName("APPLYTAX1").SetAsInteger(0);
    contact.FieldByName("APPLYTAX2").SetAsInteger(0);
    contact.FieldByName("APPLYTAX3").SetAsInteger(0);
    const bool haveGlobals = HasCurrentRow(globals);
    auto global = [&](const char* column) {
        return haveGlobals ? globals.FieldByName(column).AsString() : std::string();
    };
    contact.FieldByName("COUNTRY").SetAsString(global("DEFCOUNTRY"));
    contact.FieldByName("STATE").SetAsString(global("DEFSTATE"));
    contact.FieldByName("CITY").SetAsString(global("DEFCITY"));
    contact.FieldByName("IDSTATUS").SetAsString(global("DEFSTATUS"));
    contact.FieldByName("ZIP").SetAsString(global("DEFZIP"));
    contact.FieldByName("MYID").SetAsInt64(contacts + 1);
    contact.FieldByName("DIRTY").SetAsInteger(1);
    contact.FieldByName("DEL").SetAsInteger(0);
    contact.FieldByName("PUB_STATUS").SetAsInteger(1);
    contact.FieldByName("MODIFIED").SetAsDateTime(now);
}

// Before-post handlers: a new row gets its key (and, for some tables, its defaults) as it is posted.

void TDM::TableUsersBeforePost(db::TQuery& query)
{
    if (!platform::Trim(query.FieldByName("USERID").AsString()).empty()) return;
    query.FieldByName("USERID").SetAsString(NewUnique_id());
    // A new user's calendar shows 08:00 to 17:00 in 30-minute slots.
    static constexpr std::pair<const char*, const char*> kCalendar[] = {
        {"CALMINHRS", "08"}, {"CALMINMIN", "00"}, {"CALMAXHRS", "17"}, {"CALMAXMIN", "00"}, {"CALSLOTMIN", "30"}};
    for (const auto& [column, text] : kCalendar)
        if (query.FieldExists(column)) query.FieldByName(column).SetAsString(text);
}

void TDM::TableOrdersBeforePost(db::TQuery& query)
{
    if (platform::Trim(query.FieldByName("OUNIQUE_ID").AsString()).empty())
        query.FieldByName("OUNIQUE_ID").SetAsString(NewUnique_id());
}

void TDM::TableResourceBeforePost(db::TQuery& query)
{
    if (!platform::Trim(query.FieldByName("CALID").AsString()).empty()) return;
    query.FieldByName("CALID").SetAsString(NewUnique_id());
    query.FieldByName("ACTIVE").SetAsInteger(1);
    // The owner is the user the call works for; without a user row the calendar has no owner.
    if (HasCurrentRow(TableUsers)) query.FieldByName("USERID").SetAsString(TableUsers.FieldByName("USERID").AsString());
}

void TDM::TableItemsBeforePost(db::TQuery& query)
{
    query.FieldByName("MODIFIED").SetAsDateTime(NowToTheSecond());
    query.FieldByName("SORTORDER").SetAsInteger(query.RecNo());
}

bool IsStoredPassword(const std::string& table, const std::string& column)
{
    if (platform::SameText(table, "USERS")) return platform::SameText(column, "PASSWORD");
    if (!platform::SameText(table, "ACCOUNTS")) return false;
    return platform::SameText(column, "PASSWORD") || platform::SameText(column, "SMTPPASS") ||
           platform::SameText(column, "AUTHPASS");
}

}  // namespace core
