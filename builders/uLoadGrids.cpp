/*
 * Builds the JSON for a grid page, or the single record of a New or Edit reply, from the data
 * module's table queries. The registered LoadJSONPage builder fills a TGridRequest and calls
 * LoadJSONPage. LoadJSONPage picks the table query and checks record visibility. WorkingSql, or
 * BaseSql for administration tables, then turns the request into a parameterised WHERE and ORDER
 * BY held in a TGridSql. WriteRows opens only the wanted rows with a ROWS clause and writes each
 * one through the table's key list from GridKeyLists, where each key names an output field, a
 * TKeyFormat and a source column. A TDetailContext lives for one request and caches user names,
 * relative dates, the first contact key, the currency format and the page's contacts, so later
 * rows reuse them instead of querying again.
 */
#include "builders/uLoadGrids.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "builders/KeptPages.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/Money.h"
#include "core/RecordOwners.h"
#include "core/Regional.h"
#include "core/RecordWriter.h"
#include "core/ViewPerms.h"
#include "pageengine/Builders.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

using F = TKeyFormat;

// The record key lists of the grid tables, by the data module's query.
// A table of rows, laid out by hand.
// clang-format off
const std::vector<TKeyList>& GridKeyLists()
{
    // Each entry pairs a query name with the keys written for its rows, in output order; a key is
    // the JSON field name, how its value is made, and the source column. Fixed keys write their
    // source text as it stands, and Contact keys need no column because they read the row's
    // contact from TableCustomer. Tables not listed here are written as empty records.
    static const std::vector<TKeyList> lists = {
        {"TableTasks",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"completed", F::CompletedFlag, "COMPLETED"},
          {"task_id", F::Text, "TASK_ID"}, {"subject", F::Text, "SUBJECT"}, {"duedate", F::Date, "DUEDATE"},
          {"duedateGroup", F::Relative, "DUEDATE"}, {"compdate", F::Date, "COMPDATE"}, {"status", F::Text, "STATUS"},
          {"category", F::Text, "CATEGORY"}, {"company", F::ContactField, "COMPANY"},
          {"priority", F::Text, "PRIORITY"}, {"contact", F::Contact, ""}, {"desc", F::Fixed, "tst"},
          {"age", F::Fixed, "5512"}, {"title", F::Fixed, "mr"}, {"username", F::UserName, "USERID"},
          {"userid", F::Text, "USERID"}, {"stopper", F::Fixed, "tst"}}},
        {"TableCustomer",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"name", F::Text, "NAME"}, {"surname", F::Text, "SURNAME"},
          {"company", F::Text, "COMPANY"}, {"date", F::Date, "CTIME"}, {"phone", F::Text, "PHONE"},
          {"home_phone", F::Text, "HOME_PHONE"}, {"mobilphone", F::Text, "MOBILPHONE"},
          {"idstatus", F::Text, "IDSTATUS"}, {"city", F::Text, "CITY"}, {"state", F::Text, "STATE"},
          {"department", F::Text, "DEPARTMENT"}, {"division", F::Text, "DIVISION"},
          {"country", F::Text, "COUNTRY"}, {"email", F::Text, "EMAIL"}, {"email2", F::Text, "EMAIL2"},
          {"email3", F::Text, "EMAIL3"}, {"userid", F::Text, "USERID"}, {"username", F::UserName, "USERID"},
          {"title", F::Text, "TITLE"}}},
        {"TableOppor",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"oppor_id", F::Text, "OPPOR_ID"},
          {"salespers", F::Text, "SALESPERS"}, {"opporname", F::Text, "OPPORNAME"},
          {"duedate", F::Date, "CREATEDATE"}, {"Esclsedate", F::Date, "ESCLSEDATE"}, {"status", F::Text, "STATUS"},
          {"objective", F::Text, "OBJECTIVE"}, {"forecast", F::Text, "FORECAST"},
          {"company", F::Text, "UNIQUE_ID"}, {"team", F::Text, "TEAM"}, {"contact", F::Contact, ""},
          {"username", F::UserName, "USERID"}, {"userid", F::Text, "USERID"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableOrders",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"ounique_id", F::Text, "OUNIQUE_ID"},
          {"invoice_id", F::Text, "INVOICE_ID"}, {"order_id", F::Text, "ORDER_ID"},
          {"trans_type", F::Text, "TRANS_TYPE"}, {"invdate", F::Date, "INV_DATE"},
          {"orderdate", F::Date, "ORDERDATE"}, {"contact", F::Contact, ""}, {"username", F::UserName, "USERID"},
          {"userid", F::Text, "USERID"}, {"finalamt", F::Amount, "FINALAMT"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableItems",
         {{"ounique_id", F::Text, "OUNIQUE_ID"}, {"taxable", F::Text, "TAXABLE"}, {"prodid", F::Text, "PRODID"},
          {"uniqitemid", F::Text, "UNIQITEMID"}, {"sortorder", F::Text, "SORTORDER"},
          {"prodname", F::Text, "PRODNAME"}, {"proddesc", F::Text, "PRODDESC"}, {"order_id", F::Text, "ORDER_ID"},
          {"quantity", F::Text, "QUANTITY"}, {"unitprice", F::Amount, "UNITPRICE"},
          {"discperc", F::Text, "DISCPERC"}, {"amount", F::Amount, "AMOUNT"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableCampaigns",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"camp_id", F::Text, "CAMP_ID"}, {"campaign", F::Text, "CAMPAIGN"},
          {"startdate", F::Date, "STARTDATE"}, {"enddate", F::Date, "ENDDATE"},
          {"campstatus", F::Text, "CAMPSTATUS"}, {"camptype", F::Text, "CAMPTYPE"}, {"budget", F::Amount, "BUDGET"},
          {"cost", F::Amount, "COST"}, {"username", F::UserName, "USERID"}, {"userid", F::Text, "USERID"},
          {"stopper", F::Fixed, "pdi"}}},
        {"TableNotes",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"note_id", F::Text, "NOTE_ID"}, {"subject", F::Text, "SUBJECT"},
          {"thetype", F::Text, "THETYPE"}, {"date", F::Date, "FTIMESTAMP"}, {"compdate", F::Date, "CALLSTART"},
          {"status", F::Text, "SUBJECT"}, {"category", F::Text, "SUBJECT"}, {"company", F::Text, "SUBJECT"},
          {"priority", F::Text, "SUBJECT"}, {"contact", F::Contact, ""}, {"title", F::Fixed, "mr"},
          {"username", F::UserName, "USERID"}, {"userid", F::Text, "USERID"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableIssues",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"issue_id", F::Text, "ISSUE_ID"},
          {"issuename", F::Text, "ISSUENAME"}, {"duedate", F::Date, "MODIFIED"},
          {"submitted", F::Date, "SUBMITTED"}, {"status", F::Text, "STATUS"}, {"category", F::Text, "STATUS"},
          {"priority", F::Text, "PRIORITY"}, {"surname", F::Contact, ""}, {"contact", F::Contact, ""},
          {"username", F::UserName, "USERID"}, {"userid", F::Text, "USERID"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableCalls",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"call_id", F::Text, "CALL_ID"}, {"subject", F::Text, "SUBJECT"},
          {"thetype", F::Text, "THETYPE"}, {"date", F::DateTimeLower, "FTIMESTAMP"},
          {"compdate", F::Date, "CALLSTART"}, {"calldur", F::Minutes, "CALLDUR"}, {"status", F::Text, "SUBJECT"},
          {"outcome", F::Text, "OUTCOME"}, {"category", F::Text, "SUBJECT"}, {"contact", F::Contact, ""},
          {"priority", F::Text, "SUBJECT"}, {"userid", F::Text, "USERID"}, {"username", F::UserName, "USERID"},
          {"stopper", F::Fixed, "pdi"}}},
        {"TableProducts",
         {{"catid", F::Text, "CATID"}, {"category", F::Text, "CATEGORY"}, {"prodid", F::Text, "PRODID"},
          {"prodname", F::Text, "PRODNAME"}, {"proddesc", F::Text, "PRODDESC"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableEvents",
         {{"unique_id", F::Text, "UNIQUE_ID"}, {"eventid", F::Text, "EVENTID"}, {"subject", F::Text, "CAPTION"},
          {"start", F::DateTime, "FSTART"}, {"finish", F::DateTime, "FINISH"}, {"datestart", F::DateTime, "FSTART"},
          {"datestartGroup", F::Relative, "FSTART"}, {"status", F::Text, "CAPTION"},
          {"category", F::Text, "CAPTION"}, {"contact", F::Contact, ""}, {"priority", F::Text, "CAPTION"},
          {"userid", F::Text, "USERID"}, {"username", F::UserName, "USERID"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableTeams",
         {{"unique_id", F::FirstContactKey, ""}, {"teamid", F::Text, "TEAMID"}, {"team", F::Text, "TEAM"},
          {"users", F::TeamList, "USERS"}, {"descript", F::Text, "DESCRIPT"}, {"private", F::Text, "PRIVATE"},
          {"stopper", F::Fixed, "pdi"}}},
        {"TableRoles",
         {{"unique_id", F::FirstContactKey, ""}, {"roleid", F::Text, "ROLEID"}, {"rolename", F::Text, "ROLENAME"},
          {"stopper", F::Fixed, "pdi"}}},
        {"TableWebToLead",
         {{"unique_id", F::FirstContactKey, ""}, {"webid", F::Text, "WEBID"}, {"formname", F::Text, "FORMNAME"},
          {"returnurl", F::Text, "RETURNURL"}, {"template", F::Text, "TEMPLATE"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableWorkflow",
         {{"unique_id", F::FirstContactKey, ""}, {"flowid", F::Text, "FLOWID"}, {"rulename", F::Text, "RULENAME"},
          {"module", F::Text, "MODULE"}, {"executeon", F::Text, "EXECUTEON"}, {"stopper", F::Fixed, "pdi"}}},
        // The password is never written.
        {"TableUsers",
         {{"unique_id", F::FirstContactKey, ""}, {"userid", F::Text, "USERID"}, {"username", F::Text, "USERNAME"},
          {"usertype", F::Text, "USERTYPE"}, {"fname", F::Text, "FNAME"}, {"lname", F::Text, "LNAME"},
          {"email", F::Text, "EMAIL"}, {"stopper", F::Fixed, "pdi"}}},
        {"TableAccounts",
         {{"unique_id", F::FirstContactKey, ""}, {"accountid", F::Text, "ACCOUNTID"}, {"name", F::Text, "NAME"},
          {"email", F::Text, "EMAIL"}, {"mailtype", F::Text, "MAILTYPE"}, {"username", F::UserName, "USERID"},
          {"stopper", F::Fixed, "pdi"}}},
        {"TableCustFields",
         {{"unique_id", F::FirstContactKey, ""}, {"fieldid", F::Text, "FIELDID"}, {"longname", F::Text, "LONGNAME"},
          {"thetype", F::Text, "THETYPE"}, {"group", F::Text, "MYGROUP"}, {"stopper", F::Fixed, "pdi"}}},
    };
    return lists;
}
// clang-format on

const std::vector<TKey>* KeysOf(core::TDM& DM, const db::TQuery& query)
{
    // The match is on the data module's name for the query, compared exactly; the first list with
    // that name wins, and nullptr means no key list, which the callers turn into empty records.
    const std::string name = DM.QueryName(query);
    for (const TKeyList& list : GridKeyLists())
        if (list.query == name) return &list.keys;
    return nullptr;
}

// The administration tables, by the table word exactly as received.
bool IsAdminWord(const std::string& word)
{
    // Compared exactly, without trimming or case folding, so "Users" is not an administration
    // word; LoadJSONPage passes the table word as received apart from its task mapping.
    static constexpr std::string_view kWords[] = {"users",     "roles",    "teams",     "accounts",
                                                  "webtolead", "workflow", "custfields"};
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// The reply line of an Operation, "" for a grid page (the comparison is exact).
std::string ReplyLine(const std::string& operation)
{
    // The reply line leaves the data object open; WriteRows adds the record and the closing brace
    // after it.
    if (operation == "New") return "{\"replyCode\":201,\"replyText\":\"Ok\",\"data\":";
    if (operation == "Edit") return "{\"replyCode\":202,\"replyText\":\"Ok\",\"data\":";
    return {};
}

// The table and key of a query: the record writer's list, else the table its standing statement reads.
TGridSql BaseSql(core::TDM& DM, db::TQuery& query)
{
    TGridSql sql;
    // The record writer's table and key column come first; only when it has none is the table
    // taken from the standing statement, and then keyColumn stays empty.
    if (!core::GetTableAndKey(DM, query, sql.table, sql.keyColumn)) {
        const std::string standing = DM.StandingSQL(query);
        const std::string upper = platform::UpperCase(standing);
        // Example: for "select * from ADDRBOOK where X = 1" the upper-cased search finds " FROM ",
        // the text after it trims to "ADDRBOOK where X = 1", and the table is the text up to the
        // first blank, ADDRBOOK.
        const std::size_t from = upper.find(" FROM ");
        // A statement without " FROM " (a blank on each side) names no table, so the request fails
        // instead of selecting from an empty name.
        if (from == std::string::npos) throw std::invalid_argument("no table behind the query " + DM.QueryName(query));
        std::string rest = platform::Trim(standing.substr(from + 6));
        sql.table = rest.substr(0, rest.find(' '));
    }
    // The key column gives ROWS paging a defined order; WorkingSql replaces this order for most
    // working grids.
    if (!sql.keyColumn.empty()) sql.order = " ORDER BY " + sql.keyColumn;
    return sql;
}

// Each condition text starts with a blank and is joined with WHERE the first time and AND after
// that. Its values are appended in the same order as its ? marks, so the conditions must be added
// in statement order.
void AddCondition(TGridSql& sql, const std::string& text, const core::TSqlParams& values = {})
{
    sql.where += sql.where.empty() ? " WHERE" : " AND";
    sql.where += text;
    sql.params.insert(sql.params.end(), values.begin(), values.end());
}

// The users filter comes from GetSelectIn. Once any condition is known to match nothing,
// matchesNothing stays set, and WriteGridRows then writes an empty page without querying.
void AddUsers(TGridSql& sql, const std::string& users)
{
    core::TSqlCondition condition = core::GetSelectIn(users);
    AddCondition(sql, condition.text, condition.values);
    sql.matchesNothing = sql.matchesNothing || condition.matchesNothing;
}

}  // namespace

// ---- Values and records

std::string SortDirectionOf(const std::string& direction)
{
    // Example: " desc " trims and upper-cases to "DESC", while a blank direction gives "", which
    // leaves the default order. Anything else is rejected, so only these words reach the ORDER BY
    // text.
    const std::string upper = platform::UpperCase(platform::Trim(direction));
    if (upper.empty() || upper == "ASC" || upper == "DESC") return upper;
    throw platform::EComError(platform::E_INVALIDARG, "SortDirection: '" + direction + "' is not ASC, DESC or empty");
}

std::string ColumnOf(core::TDM& DM, const std::string& table, const std::string& name, const std::string& what,
                     const std::string& param)
{
    // The site database keeps its tables' columns: finding one runs no statement (a whole-table query opened to
    // describe it was a round trip, and a batch of its rows, through a server).
    const std::string wanted = platform::Trim(name);
    // The name is checked against the table's described columns. The column's own name from that
    // description, not the caller's text, is what reaches statement text such as ORDER BY and
    // UPPER(...).
    const db::TTableColumns columns(DM.IBDatabase1, table);
    const db::TColumnInfo* column = columns.Find(wanted);
    // Blob columns are refused along with unknown names, so a returned column can be sorted and
    // compared by prefix.
    if (column && column->type != db::TFieldType::TextBlob && column->type != db::TFieldType::BinaryBlob)
        return column->name;
    throw platform::EComError(platform::E_INVALIDARG, param + ": '" + wanted + "' is not a column of " + what);
}

std::string SortColumnOf(core::TDM& DM, const std::string& sortOn)
{
    // SortOn is resolved only against ADDRBOOK, the table that the contact statements here read.
    return ColumnOf(DM, "ADDRBOOK", sortOn, "the address book", "SortOn");
}

// Per-request caches, each filled on first use; the flags tell whether a lookup ran even when it
// found nothing.
struct TDetailContext::TState {
    bool usersRead = false;
    std::unordered_map<std::string, std::string> users;
    bool contactReady = false;
    bool contactsRead = false;                          // TableCustomer holds the contacts of the page's rows
    std::optional<core::TRelativeDates> relativeDates;  // of the page's rows
    bool firstRead = false;
    std::string firstKey;
    std::optional<core::TCurrencyFormat> currency;
};

// m_state is allocated here and deleted by the destructor; DM is held by reference and must
// outlive the context.
TDetailContext::TDetailContext(core::TDM& DM, std::string Language)
    : m_dm(DM), m_language(std::move(Language)), m_state(new TState)
{}

TDetailContext::~TDetailContext() { delete m_state; }

const std::string& TDetailContext::UserName(const std::string& userId)
{
    // Returned for unknown ids, so callers get an empty name by reference without a new string.
    static const std::string kNone;
    // The whole USERS table is read once per context, on the first lookup; later lookups are map
    // searches.
    if (!m_state->usersRead) {
        core::ReadyConnection(m_dm.IBDatabase1, m_dm.IBTransaction1);
        db::TQuery users(m_dm.IBDatabase1, m_dm.IBTransaction1);
        users.SetSQL("SELECT USERID, USERNAME FROM USERS");
        users.Open();
        for (; !users.Eof(); users.Next())
            m_state->users.emplace(platform::Trim(users.Field(0).AsString()), users.Field(1).AsString());
        m_state->usersRead = true;
    }
    auto it = m_state->users.find(platform::Trim(userId));
    return it == m_state->users.end() ? kNone : it->second;
}

std::string TDetailContext::UserNameOfRow(db::TQuery& row, const std::string& column)
{
    // The name comes last in its statement: one look per row, not a search of the row's columns.
    if (column == "USERID" && row.FieldCount() > 0) {
        // RowsSelect puts the subquery's name after every table column, so when it was requested
        // it is the row's last field.
        const db::TField& name = row.Field(row.FieldCount() - 1);
        // Null: no USERS row has the id as it stands; the names read whole match it without blanks around it.
        if (platform::SameText(name.Name(), kRowUserName) && !name.IsNull()) return name.AsString();
    }
    // Fallback for statements without the subquery, for other columns, and for ids whose USERS
    // match needs trimming.
    return UserName(row.FieldByName(column).AsString());
}

namespace {

// The contacts of a page read in one statement, at most this many; a page of more reads each row's own.
constexpr std::size_t kContactsAtOnce = 256;

bool ReadsContact(const std::vector<TKey>& keys)
{
    // True when any key needs the row's contact in TableCustomer: whole contact details or one of
    // its fields.
    return std::any_of(keys.begin(), keys.end(), [](const TKey& k) {
        return k.format == TKeyFormat::Contact || k.format == TKeyFormat::ContactField;
    });
}

// Off its rows: no current row, the rows read kept.
void LeaveNoRow(db::TQuery& query)
{
    // Last then Next steps past the final row, so Eof is set and there is no current row. Contact
    // fields then read as empty instead of repeating the previously located contact. An empty
    // query has no row already.
    if (query.IsEmpty()) return;
    query.Last();
    query.Next();
}

}  // namespace

void TDetailContext::ReadAhead(db::TQuery& rows, const std::vector<TKey>& keys, bool moveContact)
{
    // The fields are found once: each serves every row.
    std::vector<db::TField*> dateFields;
    // Relative-date fields are found first so their dates can be converted in one batch for the
    // whole page.
    for (const TKey& key : keys)
        if (key.format == TKeyFormat::Relative) dateFields.push_back(&rows.FieldByName(std::string(key.source)));
    // Contacts are batched only when the caller moves contacts, a key reads one, and the rows
    // carry UNIQUE_ID.
    db::TField* contactField =
        moveContact && ReadsContact(keys) && rows.FieldExists("UNIQUE_ID") ? &rows.FieldByName("UNIQUE_ID") : nullptr;
    // Nothing to gather: the query stays where it is and no pass over the rows is made.
    if (dateFields.empty() && !contactField) return;
    std::vector<platform::TDateTime> dates;
    std::set<std::string> contactKeys;
    // One pass over the page collects every relative date and each distinct non-blank contact key;
    // the set also sorts the keys.
    for (; !rows.Eof(); rows.Next()) {
        for (db::TField* field : dateFields) dates.push_back(field->AsDateTime());
        if (contactField) {
            std::string key = platform::Trim(contactField->AsString());
            if (!key.empty()) contactKeys.insert(std::move(key));
        }
    }
    // Rewinds so the writers start on the first row again, because this pass left the query at its
    // end.
    rows.First();
    if (!dates.empty()) {
        // A fresh TRelativeDates replaces any earlier one, so it holds this page's dates.
        m_state->relativeDates.emplace(m_dm, m_language);
        m_state->relativeDates->Read(dates);
    }
    // With no key, or more than kContactsAtOnce keys, contactsRead stays false and MoveToContact
    // reads each row's contact on its own.
    if (contactKeys.empty() || contactKeys.size() > kContactsAtOnce) return;
    // Padded (with the last key again) to a power of two: a few statement texts serve every page.
    core::TSqlParams values;
    for (const std::string& key : contactKeys) values.emplace_back(key);
    // Example: 5 distinct keys give a count of 8, so the last key is appended three times and the
    // statement carries 8 marks; IN ignores the repeats.
    std::size_t count = 1;
    while (count < values.size()) count *= 2;
    const std::string last = *contactKeys.rbegin();
    while (values.size() < count) values.emplace_back(last);
    std::string marks;
    // Builds "?,?,..." with count marks, the first one without a comma.
    for (std::size_t i = 0; i < count; ++i) marks += i ? ",?" : "?";
    db::TQuery& customer = m_dm.TableCustomer;
    // TableCustomer now holds every contact of the page, and MoveToContact locates within it
    // instead of querying.
    core::QueryOpen(customer, "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID IN (" + marks + ")", values);
    m_state->contactsRead = true;
}

std::string TDetailContext::RelativeDate(platform::TDateTime date)
{
    // Created on demand when ReadAhead made none for this page.
    if (!m_state->relativeDates) m_state->relativeDates.emplace(m_dm, m_language);
    return m_state->relativeDates->Of(date);
}

void TDetailContext::MoveToContact(const std::string& uniqueId)
{
    db::TQuery& customer = m_dm.TableCustomer;
    // After ReadAhead the page's contacts are already open, so the row is found with Locate; a
    // blank or absent key leaves the query on no row.
    if (m_state->contactsRead) {
        const std::string key = platform::Trim(uniqueId);
        if (key.empty() || !customer.Locate("UNIQUE_ID", key)) LeaveNoRow(customer);
        return;
    }
    // The single-row statement is prepared once per context and reopened with each key.
    if (!m_state->contactReady) {
        customer.SetSQL("SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?");
        core::ReadyConnection(customer.Database(), customer.Transaction());
        customer.Prepare();
        m_state->contactReady = true;
    }
    // Closed before the key check, so a row without a contact does not keep the previous row's
    // contact.
    customer.Close();
    const std::string key = platform::Trim(uniqueId);
    if (key.empty()) return;  // no contact: no row
    customer.Param(0).SetAsString(key);
    customer.Open();
}

const std::string& TDetailContext::FirstContactKey()
{
    // Read once; an empty ADDRBOOK leaves the key empty for every later call.
    if (!m_state->firstRead) {
        core::ReadyConnection(m_dm.IBDatabase1, m_dm.IBTransaction1);
        db::TQuery first(m_dm.IBDatabase1, m_dm.IBTransaction1);
        // FIRST 1 takes a single row, in whatever order the database returns it, since there is no
        // ORDER BY.
        first.SetSQL("SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK");
        first.Open();
        if (!first.Eof()) m_state->firstKey = first.Field(0).AsString();
        m_state->firstRead = true;
    }
    return m_state->firstKey;
}

const core::TCurrencyFormat& TDetailContext::Currency()
{
    // Built on first use from the system default locale, not from the request's Language.
    if (!m_state->currency)
        m_state->currency = core::TCurrencyFormat::ForLocale(core::TgtRegionalSettings::SystemDefaultLocaleID());
    return *m_state->currency;
}

namespace {

// A date column in the given form; a row without a date shows none (never day 0, 1899-12-30).
std::string DateText(db::TQuery& row, const std::string& column, const char* format)
{
    const db::TField& field = row.FieldByName(column);
    // Null is tested before conversion, so an empty date never reaches FormatDateTime.
    return field.IsNull() ? std::string() : platform::FormatDateTime(format, field.AsDateTime());
}

}  // namespace

std::string KeyValue(TDetailContext& context, db::TQuery& row, const TKey& key)
{
    core::TDM& DM = context.DM();
    const std::string source(key.source);
    // Each TKeyFormat has a case; the final return only covers values outside the enumeration.
    switch (key.format) {
    case TKeyFormat::Text: return row.FieldByName(source).AsString();
    case TKeyFormat::Date: return DateText(row, source, "yyyy-mm-dd");
    case TKeyFormat::DateTime: return DateText(row, source, "yyyy-mm-dd hh:nn AM/PM");
    case TKeyFormat::DateTimeLower: return DateText(row, source, "yyyy-mm-dd hh:nn am/pm");
    case TKeyFormat::Amount:
        return core::FormatMe(context.Currency(), core::TMoney::FromField(row.FieldByName(source)));
    case TKeyFormat::Relative: return context.RelativeDate(row.FieldByName(source).AsDateTime());
    case TKeyFormat::UserName: return context.UserNameOfRow(row, source);
    // Contact keys ignore the source and describe TableCustomer's current row, so MoveToContact
    // must have placed it first.
    case TKeyFormat::Contact: return core::GetCustomerDetails(DM);
    case TKeyFormat::ContactField:
        // A contact that could not be found gives an empty field instead of a read from a query
        // with no row.
        return core::HasCurrentRow(DM.TableCustomer) ? DM.TableCustomer.FieldByName(source).AsString() : "";
    case TKeyFormat::FirstContactKey: return context.FirstContactKey();
    // The source is the output itself, so these keys need no field lookup.
    case TKeyFormat::Fixed: return source;
    // Only exactly 1 gives "T"; 0, 2 or any other integer gives "F".
    case TKeyFormat::CompletedFlag: return row.FieldByName(source).AsInteger() == 1 ? "T" : "F";
    case TKeyFormat::Minutes: return core::MinToHrMin(row.FieldByName(source).AsInt64());
    case TKeyFormat::TeamList: return GetTeamList(context, row.FieldByName(source).AsString());
    }
    return {};
}

void WriteRecord(TDetailContext& context, std::vector<std::string>& MyList, db::TQuery& row,
                 const std::vector<TKey>& keys)
{
    // A table with no keys still writes a parsable empty object.
    if (keys.empty()) {
        MyList.push_back("{}");
        return;
    }
    // Each key becomes its own line: the first opens the object and the last closes it. Example:
    // keys a and b with values x and y give the lines {"a":"x", and "b":"y"}, which the callers
    // later join.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string line = i == 0 ? "{\"" : "\"";
        line += keys[i].key;
        line += "\":\"";
        // Each value passes through JsonValue before it is placed between the quotes.
        line += JsonValue(KeyValue(context, row, keys[i]));
        line += i + 1 == keys.size() ? "\"}" : "\",";
        MyList.push_back(std::move(line));
    }
}

// ---- Small helpers

void AddSQL(db::TQuery& query, const std::string& clause) { query.SetSQL(query.SQL() + " " + clause); }

std::string StripCRNL(const std::string& text)
{
    // Statement text is made single-line by turning each CR and each LF into a blank; the length
    // and all other characters stay as they are.
    std::string out = text;
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

std::string GetTeamList(TDetailContext& context, const std::string& list)
{
    std::string text;
    // Each line of list is one user id, and each name is followed by <br>, so an id without a user
    // still adds a bare <br>.
    for (const std::string& id : platform::SplitLines(list)) text += context.UserName(id) + "<br>";
    return text;
}

// ---- Paging in SQL

namespace {

// True when a key of the record shows the name of the row's USERID.
bool NamesUsers(const std::vector<TKey>& keys)
{
    // Only user-name keys on USERID count, since the subquery of RowsSelect reads USERS by that
    // column alone.
    return std::any_of(keys.begin(), keys.end(),
                       [](const TKey& k) { return k.format == TKeyFormat::UserName && k.source == "USERID"; });
}

}  // namespace

long long WriteGridRows(TDetailContext& context, db::TQuery& query, const TGridSql& sql, const TPaging& paging,
                        const std::vector<TKey>& keys, bool moveContact, std::vector<std::string>& lines)
{
    long long rows = 0;
    // A filter known to match nothing writes just the closing lines, opens no statement, and
    // reports 0 rows.
    if (sql.matchesNothing) {
        lines.push_back("]");
        lines.push_back("}");
        return 0;
    }
    // TGridPage opens the page's rows on query; the last argument asks for the user-name subquery
    // when a key shows USERID names.
    TGridPage page(query, sql, paging, NamesUsers(keys));
    if (page.Open()) {
        moveContact = moveContact && ReadsContact(keys);
        // Read-ahead runs before writing and leaves the query on its first row.
        context.ReadAhead(query, keys, moveContact);
        auto writeOne = [&] {
            // Records after the first are separated by a "," line.
            if (rows > 0) lines.push_back(",");
            if (moveContact)
                context.MoveToContact(query.FieldExists("UNIQUE_ID") ? query.FieldByName("UNIQUE_ID").AsString() : "");
            WriteRecord(context, lines, query, keys);
            ++rows;
        };
        // A reversed page is walked from its last row back, and that row's RecNo gives the number
        // to write. Example: a RecNo of 20 writes twenty records, from that row back.
        if (page.Reversed()) {  // read last first: written from the last row read back
            query.Last();
            const int count = query.RecNo();
            for (int i = 0; i < count; ++i, query.Prior()) writeOne();
        } else {
            for (; !query.Eof(); query.Next()) writeOne();
        }
    }
    // The rows array and the whole object are closed whether or not any row was opened.
    lines.push_back("]");
    lines.push_back("}");
    // The grid total comes from page.Total, given the number of records written.
    return page.Total(rows);
}

std::string RowsSelect(const std::string& table, bool withUserName)
{
    // The user's name in the same statement: through a server, a round trip less than reading USERS after it.
    return withUserName ? "SELECT " + table +
                              ".*, (SELECT ROW$USERS.USERNAME FROM USERS ROW$USERS WHERE "
                              "ROW$USERS.USERID = " +
                              table + ".USERID) AS " + kRowUserName + " FROM " + table
                        : "SELECT * FROM " + table;
}

long long CountRows(db::TQuery& like, const std::string& table, const std::string& where,
                    const core::TSqlParams& params)
{
    // The count runs on its own query sharing the database and transaction of like, so the page
    // query is not disturbed; where and params must match the page's for the totals to agree.
    core::ReadyConnection(like.Database(), like.Transaction());
    db::TQuery count(like.Database(), like.Transaction());
    core::QueryOpen(count, "SELECT COUNT(*) FROM " + table + where, params);
    return count.Eof() ? 0 : count.Field(0).AsInt64();
}

bool OpenRows(db::TQuery& query, const std::string& table, const std::string& where, const core::TSqlParams& params,
              const std::string& order, long long first, long long last, bool withUserName)
{
    // first and last go after the filter values because ROWS ? TO ? follows every ? of the where
    // and order text.
    core::TSqlParams values = params;
    values.emplace_back(first);
    values.emplace_back(last);
    core::ReadyConnection(query.Database(), query.Transaction());
    // The statement is flattened to one line before the ROWS clause is appended.
    core::QueryPrep(query, StripCRNL(RowsSelect(table, withUserName) + where + order));
    AddSQL(query, "ROWS ? TO ?");
    core::BindParams(query, values);
    query.Open();
    // True only when at least one row falls in the range.
    return !query.Eof();
}

namespace {

// Opens the record of a New or Edit reply on query: the row whose key is Local_id within the grid's rows, else the
// first row of the page (for "New" without Local_id the last row of the result). False when there is none.
bool OpenReplyRecord(db::TQuery& query, const TGridSql& sql, const std::string& operation, const std::string& localId,
                     const TPaging& paging, bool withUserName)
{
    // With a Local_id and a known key column, the grid's own filter is kept and narrowed to that
    // key, so the record must also belong to the grid's rows; ROWS 1 TO 1 takes it.
    if (!(operation == "New" && localId.empty()) && !sql.keyColumn.empty() && !localId.empty()) {
        core::TSqlParams params = sql.params;
        params.emplace_back(localId);
        const std::string where = sql.where + (sql.where.empty() ? " WHERE " : " AND ") + sql.keyColumn + " = ?";
        if (OpenRows(query, sql.table, where, params, sql.order, 1, 1, withUserName)) return true;
    }
    // A New without Local_id answers with the last row under the grid's order, whose position the
    // count gives. Example: 37 matching rows open ROWS 37 TO 37; with 0 rows nothing is opened.
    if (operation == "New" && localId.empty()) {
        const long long total = CountRows(query, sql.table, sql.where, sql.params);
        return total > 0 && OpenRows(query, sql.table, sql.where, sql.params, sql.order, total, total, withUserName);
    }
    // Otherwise the reply takes the first row of the requested page; ROWS counts from 1, so a
    // paging.start of 40 opens row 41.
    return OpenRows(query, sql.table, sql.where, sql.params, sql.order, paging.start + 1LL, paging.start + 1LL,
                    withUserName);
}

// The records of a grid page or the one record of a reply, on query; moveContact puts TableCustomer on each row's
// contact first. Returns the count of the grid's rows (0 for a reply).
long long WriteRows(TDetailContext& context, db::TQuery& query, const TGridSql& sql, const TGridRequest& request,
                    const std::string& localId, const std::vector<TKey>& keys, bool moveContact,
                    std::vector<std::string>& lines)
{
    const TPaging paging = PagingOf(request.RowsPerPage, request.PageStart);
    // This single-record writer checks ReadsContact itself, because it does not pass through
    // WriteGridRows.
    auto writeOne = [&]() {
        if (moveContact && ReadsContact(keys))
            context.MoveToContact(query.FieldExists("UNIQUE_ID") ? query.FieldByName("UNIQUE_ID").AsString() : "");
        WriteRecord(context, lines, query, keys);
    };
    const std::string reply = ReplyLine(request.Operation);
    // A reply writes one record inside its data object and returns 0, so no grid header is built
    // for it.
    if (!reply.empty()) {
        lines.push_back(reply);
        if (OpenReplyRecord(query, sql, request.Operation, localId, paging, NamesUsers(keys)))
            writeOne();
        else
            lines.push_back("{}");  // no record: the reply still parses
        // Closes the object that the reply line opened.
        lines.push_back("}");
        return 0;
    }
    // A grid page: records, closing lines and the total come from WriteGridRows.
    return WriteGridRows(context, query, sql, paging, keys, moveContact, lines);
}

}  // namespace

namespace {

// The statement of a working grid.
TGridSql WorkingSql(core::TDM& DM, db::TQuery& TableSub, const TGridRequest& request, std::string& localId)
{
    TGridSql sql = BaseSql(DM, TableSub);
    const std::string name = DM.QueryName(TableSub);
    const std::string& S = request.Status;
    // "All" adds no filter, an empty Status hides Completed rows, and any other value must equal
    // STATUS exactly.
    auto threeWayStatus = [&]() {
        if (S == "All") return;
        if (S.empty())
            AddCondition(sql, " STATUS <> ?", {"Completed"});
        else
            AddCondition(sql, " STATUS = ?", {S});
    };
    // Without SortOn, the customer grid is one contact, the record of Unique_ID. localId is set to
    // it so a New or Edit reply opens that record by key.
    if (name == "TableCustomer") {
        if (request.SortOn.empty()) {
            // A direction without a column is refused instead of being ignored.
            if (!platform::Trim(request.SortDirection).empty())
                throw platform::EComError(platform::E_INVALIDARG, "SortDirection: '" + request.SortDirection +
                                                                      "' sorts nothing without SortOn");
            AddCondition(sql, " UNIQUE_ID = ?", {request.Unique_ID});
            localId = request.Unique_ID;
            return sql;
        }
        // Both are checked before any of their text is placed in the statement.
        const std::string column = SortColumnOf(DM, request.SortOn);
        const std::string direction = SortDirectionOf(request.SortDirection);
        // ContactType picks one IDSTATUS value; any other ContactType keeps the not-equal
        // condition below.
        if (request.ContactType == "Leads")
            AddCondition(sql, " IDSTATUS = ?", {"Lead"});
        else if (request.ContactType == "Customers")
            AddCondition(sql, " IDSTATUS = ?", {"Customer"});
        else if (request.ContactType == "Contacts")
            AddCondition(sql, " IDSTATUS = ?", {"Contact"});
        else
            AddCondition(sql, " IDSTATUS <> ?", {"zzzzzz"});
        AddUsers(sql, request.Users);
        // An empty SortValue or "*" means no prefix filter. Otherwise rows are kept whose column
        // starts with SortValue, with both sides upper-cased. Example: "sm" keeps Smith and SMALL.
        if (!request.SortValue.empty() && request.SortValue != "*")
            AddCondition(sql, " UPPER(" + column + ") STARTING WITH UPPER(?)", {request.SortValue});
        const std::string dir = direction.empty() ? "" : " " + direction;
        // UNIQUE_ID breaks ties in the same direction, so rows with equal sort values keep one
        // order from page to page.
        sql.order = " ORDER BY " + column + dir + ", UNIQUE_ID" + dir;
    } else if (name == "TableTasks") {
        AddUsers(sql, request.Users);
        threeWayStatus();
        // The id after the date gives equal dates a fixed order, as in the other working grids.
        sql.order = " ORDER BY DUEDATE DESC, TASK_ID DESC";
    } else if (name == "TableIssues") {
        AddUsers(sql, request.Users);
        threeWayStatus();
        sql.order = " ORDER BY SUBMITTED DESC, ISSUE_ID DESC";
    } else if (name == "TableOppor") {
        AddUsers(sql, request.Users);
        // "Open" stands for three statuses. Empty and "All" both add no filter here, unlike
        // threeWayStatus.
        if (S == "Open")
            AddCondition(sql, " (STATUS = ? OR STATUS = ? OR STATUS = ?)", {"Open", "In Progress", "Suspended"});
        else if (!S.empty() && S != "All")
            AddCondition(sql, " STATUS = ?", {S});
        sql.order = " ORDER BY CREATEDATE DESC, OPPOR_ID DESC";
    } else if (name == "TableOrders") {
        AddUsers(sql, request.Users);
        const std::string direction = SortDirectionOf(request.SortDirection);
        const std::string dir = direction.empty() ? "" : " " + direction;
        // Orders follow the requested direction on both columns; a blank direction leaves the
        // default.
        sql.order = " ORDER BY INVOICE_ID" + dir + ", OUNIQUE_ID" + dir;
    } else if (name == "TableCampaigns") {
        AddUsers(sql, request.Users);
        sql.order = " ORDER BY STARTDATE DESC, CAMP_ID DESC";
    } else if (name == "TableEvents") {
        AddUsers(sql, request.Users);
        sql.order = " ORDER BY FSTART DESC, EVENTID DESC";
    } else if (name == "TableCalls") {
        AddUsers(sql, request.Users);
        sql.order = " ORDER BY FTIMESTAMP DESC, CALL_ID DESC";
    } else if (name == "TableNotes") {
        AddUsers(sql, request.Users);
        sql.order = " ORDER BY FTIMESTAMP DESC, NOTE_ID DESC";
    } else if (name == "TableItems") {
        // Local_id narrows to one item; otherwise every item of the order in ounique_id is listed,
        // which LoadJSONPage cut at its first comma.
        if (!request.Local_id.empty())
            AddCondition(sql, " UNIQITEMID = ?", {request.Local_id});
        else
            AddCondition(sql, " OUNIQUE_ID = ?", {request.ounique_id});
        sql.order = " ORDER BY SORTORDER, UNIQITEMID";
    } else if (name == "TableProducts") {
        // Without Local_id, products are not filtered and keep the key-column order from BaseSql.
        if (!request.Local_id.empty()) AddCondition(sql, " UNIQPRODID = ?", {request.Local_id});
    }
    return sql;
}

}  // namespace

// ---- The engine

std::string GetJSONPage(core::TDM& DM, const TGridRequest& request, db::TQuery& TableSub)
{
    // localId starts as the request's Local_id; WorkingSql replaces it for the single-contact
    // customer grid.
    std::string localId = request.Local_id;
    const TGridSql sql = WorkingSql(DM, TableSub, request, localId);
    TDetailContext context(DM, request.Language);
    const std::string name = DM.QueryName(TableSub);
    // Grids of other tables show a contact per row; the customer, item and product grids read only
    // their own table.
    const bool moveContact = name != "TableCustomer" && name != "TableItems" && name != "TableProducts";
    // Closed before writing so TableCustomer starts without a row from an earlier use.
    if (moveContact) DM.TableCustomer.Close();

    // Without a key list, every record is written as {}.
    const std::vector<TKey>* keys = KeysOf(DM, TableSub);
    static const std::vector<TKey> kNoKeys;
    std::vector<std::string> records;
    const long long total =
        WriteRows(context, TableSub, sql, request, localId, keys ? *keys : kNoKeys, moveContact, records);
    std::vector<std::string> lines;
    // Only a grid page gets the header; a reply's lines already open their own object.
    if (ReplyLine(request.Operation).empty()) {
        const TPaging paging = PagingOf(request.RowsPerPage, request.PageStart);
        lines = GridHeader(paging.pageSize, total, 0, paging.pageSize);
    }
    lines.insert(lines.end(), records.begin(), records.end());
    return core::JoinLines(lines, true);
}

std::string GetJSONPageAdmin(core::TDM& DM, const TGridRequest& request, db::TQuery& TableSub)
{
    // Administration tables take only BaseSql's statement: no user, status or sort filter, and no
    // contact moves.
    const TGridSql sql = BaseSql(DM, TableSub);
    TDetailContext context(DM, request.Language);
    const std::vector<TKey>* keys = KeysOf(DM, TableSub);
    static const std::vector<TKey> kNoKeys;
    std::vector<std::string> records;
    const long long total =
        WriteRows(context, TableSub, sql, request, request.Local_id, keys ? *keys : kNoKeys, false, records);
    std::vector<std::string> header;
    if (ReplyLine(request.Operation).empty()) {
        const TPaging paging = PagingOf(request.RowsPerPage, request.PageStart);
        header = GridHeader(paging.pageSize, total, 0, paging.pageSize);
    }
    // The header and records are put together by JoinTrimmed here, not by JoinLines as in
    // GetJSONPage.
    return JoinTrimmed(header, records);
}

std::string LoadJSONPage(core::TDM& DM, const std::string& LocalTablename, TGridRequest request)
{
    std::string word = LocalTablename;
    // "task" in any case, with blanks around it, maps to "taskpad"; other words stay as received
    // for the lookup and for IsAdminWord.
    if (platform::LowerCase(platform::Trim(word)) == "task") word = "taskpad";
    // Only the part before the first comma is kept. Example: " 12, 13" gives "12"; with no comma,
    // find returns npos and substr keeps the whole string before trimming.
    request.ounique_id = platform::Trim(request.ounique_id.substr(0, request.ounique_id.find(',')));
    db::TQuery* query = DM.FindTheTable(word);
    if (!query)
        throw platform::EComError(platform::E_INVALIDARG,
                                  "LocalTablename: '" + LocalTablename + "' names no table of the site");
    if (IsAdminWord(word)) {
        // The administration grids ignore Unique_ID.
        request.Unique_ID.clear();
        return GetJSONPageAdmin(DM, request, *query);
    }
    // The grids that show the records of one key: a contact, an order's items, an item.
    const std::string name = DM.QueryName(*query);
    // Before any row is read, the record these grids are bound to is checked with
    // RequireRecordVisible: the contact, the item, or the order whose items are listed.
    if (name == "TableCustomer" && request.SortOn.empty())
        core::RequireRecordVisible(DM, "ADDRBOOK", request.Unique_ID);
    else if (name == "TableItems" && !request.Local_id.empty())
        core::RequireRecordVisible(DM, "ITEMS", request.Local_id);
    else if (name == "TableItems")
        core::RequireRecordVisible(DM, "ORDERS", request.ounique_id);
    return GetJSONPage(DM, request, *query);
}

namespace {

// Registered at static initialisation under the name LoadJSONPage. Each call copies its named
// arguments into a TGridRequest, while LocalTablename is passed on its own to choose the table.
const pageengine::TBuilderRegistration kLoadJSONPage("LoadJSONPage", [](pageengine::TCall& call) {
    TGridRequest request;
    request.SortOn = call.Arg("SortOn");
    request.SortValue = call.Arg("SortValue");
    request.SortDirection = call.Arg("SortDirection");
    request.PageStart = call.Arg("PageStart");
    request.RowsPerPage = call.Arg("RowsPerPage");
    request.Unique_ID = call.Arg("Unique_ID");
    request.Local_id = call.Arg("Local_id");
    request.Operation = call.Arg("Operation");
    request.Users = call.Arg("Users");
    request.Status = call.Arg("Status");
    request.IdStatus = call.Arg("IdStatus");
    request.TransFilter = call.Arg("TransFilter");
    request.ounique_id = call.Arg("ounique_id");
    request.Language = call.Arg("Language");
    request.ContactType = call.Arg("ContactType");
    return LoadJSONPage(call.DM(), call.Arg("LocalTablename"), std::move(request));
});

}  // namespace

}  // namespace builders
