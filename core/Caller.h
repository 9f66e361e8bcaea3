#pragma once
// Who a call acts for, and what that one may do. The call frame sets it on the call's data module from the live
// session the call names (a login recorded it), before the member reads or writes anything; the save engine, the
// record actions and the builders ask it before each write. A call made by the system itself in-process (tools,
// benchmarks) acts with every right.
//
//     core::TCaller& caller = dm.Caller;
//     caller.Require(core::TRight::Insert, "Addrbook");   // throws core::EAccessDenied naming the right
//     if (caller.IsAdministrator()) ...

#include <set>
#include <stdexcept>
#include <string>

namespace db {
class TQuery;
}

namespace core {

class TDM;

// The refusal of a call for who it is: no live session (a login is needed), or a right the caller lacks.
class EAccessDenied : public std::runtime_error {
public:
    enum class TKind { NoSession, NoRight };
    EAccessDenied(TKind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    TKind Kind() const { return m_kind; }

private:
    TKind m_kind;
};

enum class TRight { View, Insert, Modify, Delete };

// Quotes, orders, invoices, receipts and credit notes share the ORDERS and ITEMS tables: the right of the module
// "Sales" is the right of any of their modules.
inline constexpr const char* kSales = "Sales";
inline constexpr const char* kSalesModules[] = {"Quotes", "Orders", "Invoices", "Receipts", "CredNotes"};

class TCaller {
public:
    // The system's own in-process call: every right, no session.
    static TCaller System();
    // A logged-in user: whether its USERTYPE is "Administrator", and the names of the right columns its USERS row
    // grants (upper case, "IADDRBOOK"), a column holding 1 granting as the menus read it.
    static TCaller User(std::string sessionId, std::string userId, bool administrator, std::set<std::string> granted,
                        bool allUsers);
    // A contact of the site logged in by its key: no right in any module.
    static TCaller Contact(std::string sessionId, std::string uniqueId);

    bool IsSystem() const { return m_system; }
    bool IsContact() const { return m_contact; }
    bool IsAdministrator() const { return m_system || m_administrator; }
    // May see and choose every user's records (USERS.ALLUSERACC).
    bool SeesAllUsers() const { return IsAdministrator() || m_allUsers; }
    const std::string& UserID() const { return m_userId; }
    const std::string& SessionID() const { return m_sessionId; }

    // The right of a module of the rights string ("Addrbook", "Calendar", ... "Products"; also "Docs", "Reports").
    bool Has(TRight right, const std::string& module) const;
    // Throws EAccessDenied naming the right when the caller does not hold it.
    void Require(TRight right, const std::string& module) const;
    // Throws EAccessDenied unless the caller is an administrator; what names the work refused.
    void RequireAdministrator(const std::string& what) const;

private:
    bool m_system = false;
    bool m_contact = false;
    bool m_administrator = false;
    bool m_allUsers = false;
    std::string m_sessionId;
    std::string m_userId;
    std::set<std::string> m_granted;
};

// The module whose rights guard the rows of a table ("ADDRBOOK" -> "Addrbook"); "" for a table that only an
// administrator writes (USERS, TEAMS, ROLES, CUSTFIELDS, LANGUAGE, GLOBALS, WEBTOLEAD, WORKFLOW), and "*" for the
// lookup lists and other tables any logged-in user may write.
std::string ModuleOfTable(const std::string& table);
// Whether the caller may read rows of the table: its module's view right; the administration pages' tables and the
// lookup lists are read by every user (a page shows the user's own row and the site's settings), never by a contact.
bool MayViewTable(const TCaller& caller, const std::string& table);
// The same for the table a query of the data module stands for; true for a query that stands for no table.
bool MayViewQuery(TDM& dm, const db::TQuery& query);
// Throws EAccessDenied when the caller may not do that to rows of the table.
void RequireTableRight(const TCaller& caller, TRight right, const std::string& table);
// The USERS columns that say what a user may do (USERTYPE, ACTIVE, the whole-site flags and the R/I/M/D columns
// of every module): the administrator gives them in the user dialog; a user's own settings neither clear nor set
// them.
bool IsGrantColumn(const std::string& column);
// Throws platform::EComError E_INVALIDARG naming users_username when another user of the site than exceptUserId
// has this login name (compared without regard to case and surrounding blanks). An empty name is no login name.
void RequireFreeLoginName(TDM& dm, const std::string& name, const std::string& exceptUserId);
// The words of a right for a message: "insert (create) rights for Addrbook".
std::string RightText(TRight right, const std::string& module);

}  // namespace core
