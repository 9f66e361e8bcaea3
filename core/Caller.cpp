/*
 * Decides what a caller may do. TCaller is made as the system, as a user with a set of granted
 * right columns, or as a contact, and Has tests a right against that set. Require and
 * RequireAdministrator turn a missing right into EAccessDenied, whose message names the right and
 * the columns that grant it. ModuleOfTable maps a table to its guarding module, and MayViewTable,
 * MayViewQuery and RequireTableRight apply the caller's rights through that map.
 */
#include "core/Caller.h"

#include <iterator>
#include <map>
#include <string_view>

#include "core/DataWeb.h"
#include "core/RecordWriter.h"
#include "platform/ComError.h"
#include "platform/db/Database.h"
#include "platform/Strings.h"

namespace core {

namespace {

// Gives the first letter of a grant column: Insert on "Addrbook" looks for "IADDRBOOK". A value
// outside the four rights falls to 'R' after the switch.
char Letter(TRight right)
{
    switch (right) {
    case TRight::View: return 'R';
    case TRight::Insert: return 'I';
    case TRight::Modify: return 'M';
    case TRight::Delete: return 'D';
    }
    return 'R';
}

}  // namespace

TCaller TCaller::System()
{
    TCaller caller;
    caller.m_system = true;
    return caller;
}

TCaller TCaller::User(std::string sessionId, std::string userId, bool administrator, std::set<std::string> granted,
                      bool allUsers)
{
    TCaller caller;
    caller.m_sessionId = std::move(sessionId);
    caller.m_userId = std::move(userId);
    caller.m_administrator = administrator;
    caller.m_granted = std::move(granted);
    caller.m_allUsers = allUsers;
    return caller;
}

TCaller TCaller::Contact(std::string sessionId, std::string uniqueId)
{
    TCaller caller;
    caller.m_contact = true;
    caller.m_sessionId = std::move(sessionId);
    caller.m_userId = std::move(uniqueId);
    return caller;
}

bool TCaller::Has(TRight right, const std::string& module) const
{
    // A system caller counts as an administrator, so it passes before the contact test; a contact
    // holds no module right at all.
    if (IsAdministrator()) return true;
    if (m_contact) return false;
    // Sales holds when any one of the five sales modules grants the right, each tested by this
    // same method.
    if (module == kSales) {
        for (const char* sales : kSalesModules) {
            if (Has(right, sales)) return true;
        }
        return false;
    }
    // Delete on "quotes" needs "DQUOTES" in the set; the module is upper-cased, so its case in the
    // call does not matter.
    return m_granted.count(std::string(1, Letter(right)) + platform::UpperCase(module)) > 0;
}

std::string RightText(TRight right, const std::string& module)
{
    const char* word = "view";
    switch (right) {
    case TRight::View: word = "view"; break;
    case TRight::Insert: word = "insert"; break;
    case TRight::Modify: word = "modify"; break;
    case TRight::Delete: word = "delete"; break;
    }
    const std::string name = module == kSales ? "Quotes, Orders, Invoices, Receipts or CredNotes" : module;
    return std::string(word) + " rights for " + name;
}

namespace {

// The USERS columns that grant a right, as an administrator sets them: "IADDRBOOK"; for the sales modules, which
// share their rows, "IQUOTES, IORDERS, IINVOICES, IRECEIPTS or ICREDNOTES".
std::string RightColumns(TRight right, const std::string& module)
{
    const std::string letter(1, Letter(right));
    if (module != kSales) return letter + platform::UpperCase(module);
    std::string columns;
    for (std::size_t i = 0; i < std::size(kSalesModules); ++i) {
        // Puts ", " between names and " or " before the last: with five modules, i of 1 to 3 adds
        // ", " and i of 4 adds " or ".
        if (i > 0) columns += i + 1 < std::size(kSalesModules) ? ", " : " or ";
        columns += letter + platform::UpperCase(kSalesModules[i]);
    }
    return columns;
}

}  // namespace

void TCaller::Require(TRight right, const std::string& module) const
{
    if (!Has(right, module))
        throw EAccessDenied(EAccessDenied::TKind::NoRight, "Access denied: this needs " + RightText(right, module) +
                                                               " (an administrator grants them: the right column " +
                                                               RightColumns(right, module) + " of the user set to 1)");
}

void TCaller::RequireAdministrator(const std::string& what) const
{
    if (!IsAdministrator())
        throw EAccessDenied(EAccessDenied::TKind::NoRight, "Access denied: only an administrator may " + what);
}

bool IsGrantColumn(const std::string& column)
{
    // Compared in place, without regard to case: a session's call looks at every column of its user's row.
    static constexpr std::string_view kWhole[] = {"USERTYPE", "ACTIVE", "VALLTASKS", "ALLUSERACC", "ALLUSERSEL"};
    static constexpr std::string_view kModules[] = {
        "ATAGLANCE", "ADDRBOOK",  "EMAIL",    "CALENDAR", "TASKS",     "ORDDESK",  "JOURNAL", "ISSUES",
        "REPORTS",   "NEWSFEEDS", "COMPLIB",  "MEETPLAN", "NOTES",     "CALLS",    "OPPOR",   "CAMPAIGNS",
        "QUOTES",    "ORDERS",    "INVOICES", "RECEIPTS", "CREDNOTES", "PRODUCTS", "DOCS"};
    for (const std::string_view whole : kWhole)
        if (platform::SameText(column, whole)) return true;
    // A module column needs a first letter R, I, M or D in either case and at least one more
    // character: "rAddrbook" is a grant column, while "R" and "XADDRBOOK" are not.
    if (column.size() < 2 || std::string_view("RIMDrimd").find(column[0]) == std::string_view::npos) return false;
    const std::string_view module = std::string_view(column).substr(1);
    for (const std::string_view known : kModules)
        if (platform::SameText(module, known)) return true;
    return false;
}

void RequireFreeLoginName(TDM& dm, const std::string& name, const std::string& exceptUserId)
{
    const std::string trimmed = platform::Trim(name);
    if (trimmed.empty()) return;
    // Query3 is reopened on this SQL and closed again before the check ends, the throw included.
    db::TQuery& query = dm.Query3;
    dm.QueryOpen(query, "SELECT USERID FROM USERS WHERE UPPER(TRIM(USERNAME)) = UPPER(CAST(? AS VARCHAR(100)))",
                 {trimmed});
    bool taken = false;
    // Stops at the first row whose trimmed USERID differs, without regard to case, from
    // exceptUserId; rows of that user itself never count.
    for (; !query.Eof() && !taken; query.Next())
        taken =
            !platform::SameText(platform::Trim(query.FieldByName("USERID").AsString()), platform::Trim(exceptUserId));
    query.Close();
    if (taken)
        throw platform::EComError(platform::E_INVALIDARG, "users_username: the login name '" + trimmed +
                                                              "' belongs to another user of this site");
}

std::string ModuleOfTable(const std::string& table)
{
    static const std::map<std::string, std::string> kModules = {
        {"ADDRBOOK", "Addrbook"},  {"CUSTOMER", "Addrbook"},  {"CUSTVALUES", "Addrbook"}, {"EMAIL", "Email"},
        {"EMAILFOLDERS", "Email"}, {"ACCOUNTS", "Email"},     {"INBOX", "Email"},         {"EVENTS", "Calendar"},
        {"RESOURCE", "Calendar"},  {"REMINDERS", "Calendar"}, {"TASKPAD", "Tasks"},       {"NOTES", "Notes"},
        {"CALLS", "Calls"},        {"OPPOR", "Oppor"},        {"ISSUES", "Issues"},       {"CAMPAIGNS", "Campaigns"},
        {"PRODUCTS", "Products"},  {"ORDERS", kSales},        {"ITEMS", kSales},
    };
    static const std::set<std::string> kAdministrators = {"USERS",    "TEAMS",   "ROLES",     "CUSTFIELDS",
                                                          "LANGUAGE", "GLOBALS", "WEBTOLEAD", "WORKFLOW"};
    // Looks up the trimmed upper-cased name: " orders " gives "Sales", "users" gives "", and a
    // table in neither list gives "*".
    const std::string name = platform::UpperCase(platform::Trim(table));
    if (const auto it = kModules.find(name); it != kModules.end()) return it->second;
    if (kAdministrators.count(name)) return {};
    return "*";
}

bool MayViewTable(const TCaller& caller, const std::string& table)
{
    if (caller.IsSystem()) return true;
    const std::string module = ModuleOfTable(table);
    // Administrator tables ("") and the rest ("*") are readable by any caller but a contact; a
    // listed module needs its view right.
    if (module.empty() || module == "*") return !caller.IsContact();
    return caller.Has(TRight::View, module);
}

bool MayViewQuery(TDM& dm, const db::TQuery& query)
{
    if (dm.Caller.IsSystem()) return true;
    std::string table, key;
    // A query that GetTableAndKey cannot tie to a table is allowed.
    return !GetTableAndKey(dm, query, table, key) || MayViewTable(dm.Caller, table);
}

void RequireTableRight(const TCaller& caller, TRight right, const std::string& table)
{
    const std::string module = ModuleOfTable(table);
    // For "*" only contacts are refused, whatever right is asked.
    if (module == "*") {
        if (caller.IsContact())
            throw EAccessDenied(EAccessDenied::TKind::NoRight,
                                "Access denied: a contact may not change " + platform::UpperCase(table));
        return;
    }
    // The system caller passes here too, since IsAdministrator counts it.
    if (module.empty()) return caller.RequireAdministrator("change " + platform::UpperCase(table));
    caller.Require(right, module);
}

}  // namespace core
