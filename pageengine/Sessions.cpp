#include "pageengine/Sessions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/RecordWriter.h"
#include "core/ViewPerms.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/Automation.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

// SESSIONS.SESSIONID holds at most 64 characters.
constexpr std::size_t kSessionWidth = 64;
// A session's last use is written again when it is older than this, or than half of SessionIdleMinutes when that is
// shorter: a call does not write on every use, and a session in constant use never ends.
constexpr long long kTouchMinutes = 5;
constexpr std::size_t kDefaultIdleMinutes = 480;

std::atomic<bool> g_trustInProcess{false};

// Names in the order of their upper-case forms, compared in place: a lookup is on every call's path.
struct TLessText {
    static unsigned char Upper(char c) { return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }
    bool operator()(const std::string& a, const std::string& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return Upper(x) < Upper(y); });
    }
};

std::size_t Characters(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

long long MinutesSince(platform::TDateTime then) { return std::llround((platform::Now() - then) * 1440.0 - 0.5); }

std::size_t IdleMinutes() { return platform::ReadCountSetting("SessionIdleMinutes", kDefaultIdleMinutes, 525600); }

// Throws EBadSessionId for an id that names something but no session can have; "" and blanks name none.
void RequireSessionIdBounds(const std::string& sessionId)
{
    if (platform::Trim(sessionId).empty()) return;
    const std::size_t length = Characters(sessionId);
    if (length > kSessionWidth)
        throw EBadSessionId("the session id is longer than " + std::to_string(kSessionWidth) + " characters");
    if (length < kMinSessionIdLength)
        throw EBadSessionId("a session id has at least " + std::to_string(kMinSessionIdLength) + " characters");
}

// The right columns of a USERS row that grant: those holding 1, as the menus read them (a page shows a module's
// list and buttons only for these, so the server allows what the pages show).
// The columns of the row from first on are those of USERS. Each is read through its place in the row: a row of
// USERS has some 130 columns, and finding each by its name again went through all the names before it, on every call
// of a session.
std::set<std::string> GrantedColumns(db::TQuery& row, std::size_t first)
{
    std::set<std::string> granted;
    for (std::size_t i = first; i < row.FieldCount(); ++i) {
        db::TField& field = row.Field(i);
        const std::string& name = field.Name();
        if (name.size() < 2 || std::string_view("RIMDrimd").find(name[0]) == std::string_view::npos ||
            !core::IsGrantColumn(name))
            continue;
        if (platform::Trim(field.AsString()) == "1") granted.insert(platform::UpperCase(name));
    }
    return granted;
}

void TouchSession(core::TDM& DM, const std::string& sessionId)
{
    // Its own short transaction that waits for nobody: two calls of one session touching it at once need only one
    // of the writes, and the call's own transaction stays as the member leaves it.
    try {
        core::ExecWithoutWaiting(DM.IBDatabase1, "UPDATE SESSIONS SET LASTSEEN = ? WHERE SESSIONID = ?",
                                 {core::TSqlParam::DateTime(platform::Now()), sessionId});
    } catch (const db::EDatabaseError& error) {
        core::LogIgnoredError("the last use of a session", error.what());
    }
}

// The ids a user may act for besides its own: those who share a team with it.
bool SharesTeam(core::TDM& DM, const std::string& userId, const std::string& other)
{
    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT USERS FROM TEAMS");
    bool shared = false;
    for (; !query.Eof() && !shared; query.Next()) {
        const std::vector<std::string> members = core::TeamMemberIDs(query.FieldByName("USERS").AsString());
        bool hasUser = false, hasOther = false;
        for (const std::string& member : members) {
            hasUser = hasUser || member == userId;
            hasOther = hasOther || member == other;
        }
        shared = hasUser && hasOther;
    }
    query.Close();
    return shared;
}

void RequireActingFor(core::TDM& DM, const core::TCaller& caller, const std::string& parameter,
                      const std::string& value)
{
    for (const std::string& item : platform::SplitText(value, ',')) {
        const std::string id = platform::Trim(item);
        if (id.empty() || id == "undefined" || platform::SameText(id, caller.UserID())) continue;
        if (!caller.IsContact() && (caller.SeesAllUsers() || SharesTeam(DM, caller.UserID(), id))) continue;
        throw core::EAccessDenied(core::EAccessDenied::TKind::NoRight,
                                  "Access denied: " + parameter + " names a user this session may not act for");
    }
}

// The right a member's page or work needs, beyond a session.
struct TMemberRight {
    core::TRight right;
    const char* module;  // "" for the administrator alone
};

const std::map<std::string, TMemberRight, TLessText>& MemberRights()
{
    using R = core::TRight;
    static const std::map<std::string, TMemberRight, TLessText> kRights = {
        // Contacts.
        {"LoadAddressbook", {R::View, "Addrbook"}},
        {"LoadAddressbookPage", {R::View, "Addrbook"}},
        {"LoadAddressbookJSONPage", {R::View, "Addrbook"}},
        {"LoadAddrTopTabs", {R::View, "Addrbook"}},
        {"LoadAddrBotTabs", {R::View, "Addrbook"}},
        {"GetAddrRightBottom", {R::View, "Addrbook"}},
        {"LoadAddrTab", {R::View, "Addrbook"}},
        {"LoadAddrbookTab", {R::View, "Addrbook"}},
        {"GetMapLink", {R::View, "Addrbook"}},
        {"MobGetAddrSearchResults", {R::View, "Addrbook"}},
        {"LoadDraggableContacts", {R::View, "Addrbook"}},
        {"DownloadCSVContact", {R::View, "Addrbook"}},
        {"ImportFiles", {R::Insert, "Addrbook"}},
        // Calendar.
        {"GetYear", {R::View, "Calendar"}},
        {"GetMonth", {R::View, "Calendar"}},
        {"GetWeek", {R::View, "Calendar"}},
        {"GetDay", {R::View, "Calendar"}},
        {"GetYearMonthVertical", {R::View, "Calendar"}},
        {"GetWeekNew", {R::View, "Calendar"}},
        {"GetCalEventToEdit", {R::View, "Calendar"}},
        {"LoadJSONEventsData", {R::View, "Calendar"}},
        {"LoadEventsSources", {R::View, "Calendar"}},
        {"LoadDraggableEvents", {R::View, "Calendar"}},
        {"GetEventsGrid", {R::View, "Calendar"}},
        {"LoadEventsJSONPage", {R::View, "Calendar"}},
        {"LoadEventsJSONPageSmall", {R::View, "Calendar"}},
        {"GetGoogleCalendars", {R::View, "Calendar"}},
        {"GetCalendarItems", {R::View, "Calendar"}},
        {"updateCalendar", {R::Modify, "Calendar"}},
        // Mail.
        {"LoadEmailJSONPage", {R::View, "Email"}},
        {"GetEmailView", {R::View, "Email"}},
        {"GetEmailMsg", {R::View, "Email"}},
        {"GetEmailDetails", {R::View, "Email"}},
        {"GetEmailViewSubj", {R::View, "Email"}},
        {"GetEmailAttach", {R::View, "Email"}},
        {"GetEmailSource", {R::View, "Email"}},
        {"ParseEmail", {R::View, "Email"}},
        {"GetEmailFolders", {R::View, "Email"}},
        {"GetMyEmailFolders", {R::View, "Email"}},
        {"GetMyEmailFoldersIMAP", {R::View, "Email"}},
        {"GetMyEmailFoldersPOP3", {R::View, "Email"}},
        {"GetMessages", {R::View, "Email"}},
        {"GetMessage", {R::View, "Email"}},
        {"GetEmailsGrid", {R::View, "Email"}},
        {"GetMobEmailFromList", {R::View, "Email"}},
        {"ReceiveEmail", {R::View, "Email"}},
        {"SendEmail", {R::Insert, "Email"}},
        {"UpdateEmail", {R::Modify, "Email"}},
        {"DeleteMessageAjax", {R::Delete, "Email"}},
        // Sales, tasks, issues, products.
        {"LoadOrdersJSONPage", {R::View, "Sales"}},
        {"GetOrdersGrid", {R::View, "Sales"}},
        {"GetTransValues", {R::View, "Sales"}},
        {"GetPDFName", {R::View, "Sales"}},
        {"GetPDFPrint", {R::View, "Sales"}},
        {"GetTasksGrid", {R::View, "Tasks"}},
        {"LoadIssueManagerJSONPage", {R::View, "Issues"}},
        {"LoadProductsJSONPage", {R::View, "Products"}},
    };
    return kRights;
}

// The grid of LoadJSONPage follows the rights of the table its word names.
void RequireGridRight(core::TDM& DM, const core::TCaller& caller, const std::string& word)
{
    std::string name = platform::LowerCase(platform::Trim(word));
    if (name == "task") name = "taskpad";
    db::TQuery* query = DM.FindTheTable(name);
    if (!query) return;  // the member refuses an unknown word itself
    std::string table, key;
    if (!core::GetTableAndKey(DM, *query, table, key)) return;
    const std::string module = core::ModuleOfTable(table);
    if (module.empty() || module == "*")
        return;  // lists of the administration pages and lookup lists: read by every user
    caller.Require(core::TRight::View, module);
}

}  // namespace

bool IsPublicMember(std::string_view member)
{
    // Looked through in place on every call: a set keyed without regard to case made two upper-case copies a step.
    static constexpr std::string_view kPublic[] = {
        // Login, logout and the checks a login page makes.
        "IsValidPassword", "IsValidProfAdmin", "IsValidSession", "UserLogout", "GetVersionNumber",
        // Password recovery.
        "GetPassData", "GetUserPassword",
        // The locale and captions of the login page.
        "Translate", "TranslateNoSplit", "LoadLocale", "GetAlphabet",
        // The web-to-lead form a visitor fills in.
        "GenerateLeadForm", "PostLeadForm",
        // System members that answer fixed texts or the installation's own setting (GetINSTALLDIR: the data
        // root, which names no site whose session could be checked).
        "GetTest", "LoadJSONSample", "GetLogSourcesUsed", "GetServerGroups", "GetTransCurrency", "GetINSTALLDIR"};
    return std::any_of(std::begin(kPublic), std::end(kPublic),
                       [member](std::string_view name) { return platform::SameText(name, member); });
}

EBadSessionId::EBadSessionId(const std::string& problem)
    : platform::EComError(platform::E_INVALIDARG, "SessionID: " + problem, kProgId, kInterfaceId)
{}

void RequireNewSessionId(const std::string& sessionId)
{
    if (platform::Trim(sessionId).empty()) throw EBadSessionId("a login needs the id of the session it opens");
    RequireSessionIdBounds(sessionId);
}

void RecordSession(core::TDM& DM, const std::string& userId, bool contact, const std::string& sessionId,
                   const std::string& ip)
{
    RequireNewSessionId(sessionId);
    const platform::TDateTime now = platform::Now();
    const core::TSqlParam at = core::TSqlParam::DateTime(now);
    const int isContact = contact ? 1 : 0;
    // Renewed by its own user, or taken when it has ended; the row of a live session of anyone else stays as it is,
    // and the insert then meets it (a login at the same moment too).
    DM.QueryExec(DM.Query1,
                 "UPDATE SESSIONS SET USERID = ?, ISCONTACT = ?, IP = ?, STARTED = ?, LASTSEEN = ? WHERE SESSIONID = ? "
                 "AND ((USERID = ? AND ISCONTACT = ?) OR LASTSEEN IS NULL OR LASTSEEN <= ?)",
                 {userId, isContact, ip.substr(0, 45), at, at, sessionId, userId, isContact,
                  core::TSqlParam::DateTime(now - static_cast<double>(IdleMinutes()) / 1440.0)});
    if (DM.Query1.RowsAffected() > 0) return;
    try {
        DM.QueryExec(DM.Query1,
                     "INSERT INTO SESSIONS (SESSIONID, USERID, ISCONTACT, IP, STARTED, LASTSEEN) "
                     "VALUES (?, ?, ?, ?, ?, ?)",
                     {sessionId, userId, isContact, ip.substr(0, 45), at, at});
    } catch (const db::EUniqueViolation&) {
        throw EBadSessionId("the session id is in use");
    }
}

std::optional<core::TCaller> FindSession(core::TDM& DM, const std::string& sessionId)
{
    RequireSessionIdBounds(sessionId);
    if (platform::Trim(sessionId).empty()) return std::nullopt;
    // The session and, for a user's, the user's row, in one statement: every call of a session makes it.
    db::TQuery& query = DM.Query1;
    constexpr std::size_t kSessionColumns = 4;  // then the columns of USERS
    DM.QueryOpen(query,
                 "SELECT S.SESSIONID AS SESSION_ID, S.USERID AS SESSION_USERID, S.ISCONTACT AS SESSION_ISCONTACT, "
                 "S.LASTSEEN AS SESSION_LASTSEEN, U.* FROM SESSIONS S LEFT JOIN USERS U ON S.ISCONTACT = 0 AND "
                 "U.USERID = S.USERID WHERE S.SESSIONID = ?",
                 {sessionId});
    if (query.IsEmpty() || query.Field(0).AsString() != sessionId) {
        query.Close();
        return std::nullopt;
    }
    const std::string userId = query.Field(1).AsString();
    const bool contact = query.Field(2).AsInteger() != 0;
    const platform::TDateTime lastSeen = query.Field(3).IsNull() ? 0 : query.Field(3).AsDateTime();

    const long long idle = MinutesSince(lastSeen);
    const long long idleMinutes = static_cast<long long>(IdleMinutes());
    if (idle >= idleMinutes) {
        query.Close();
        return std::nullopt;
    }

    std::optional<core::TCaller> caller;
    if (contact) {
        DM.QueryOpen(query, "SELECT UNIQUE_ID FROM ADDRBOOK WHERE UNIQUE_ID = ?", {userId});
        if (!query.IsEmpty()) caller = core::TCaller::Contact(sessionId, userId);
    } else if (const db::TField& user = query.FieldByName("USERID"); !user.IsNull() && user.AsString() == userId) {
        // A row of USERS, and the session's very user.
        const bool administrator = platform::Trim(query.FieldByName("USERTYPE").AsString()) == "Administrator";
        const bool allUsers = query.FieldByName("ALLUSERACC").AsString() == "1";
        caller =
            core::TCaller::User(sessionId, userId, administrator, GrantedColumns(query, kSessionColumns), allUsers);
    }
    query.Close();
    if (caller && idle >= std::min(kTouchMinutes, idleMinutes / 2)) TouchSession(DM, sessionId);
    return caller;
}

bool EndSession(core::TDM& DM, const std::string& sessionId, const std::string& user)
{
    RequireSessionIdBounds(sessionId);
    if (platform::Trim(sessionId).empty()) return false;
    std::string sql = "DELETE FROM SESSIONS WHERE SESSIONID = ?";
    core::TSqlParams params = {sessionId};
    if (!user.empty()) {
        sql += " AND UPPER(USERID) = UPPER(?)";
        params.push_back(user);
    }
    DM.QueryExec(DM.Query1, sql, params);
    return DM.Query1.RowsAffected() > 0;
}

std::string SessionOfCall(const TCall& call)
{
    for (const char* name : {"SessionID", "Session_ID"}) {
        if (call.Member().ParamIndex(name) >= 0 && !call.Arg(name).empty()) return call.Arg(name);
    }
    return platform::CallerSession();
}

void CheckCallAllowed(core::TDM& DM, const TCall& call)
{
    const core::TCaller& caller = DM.Caller;
    if (caller.IsSystem()) return;
    const std::string& member = call.Member().name;
    for (const char* parameter : {"UserID", "User", "Users"}) {
        if (call.Member().ParamIndex(parameter) >= 0) RequireActingFor(DM, caller, parameter, call.Arg(parameter));
    }
    if (platform::SameText(member, "StayLoggedIn")) RequireActingFor(DM, caller, "Username", call.Arg("Username"));

    const auto& rights = MemberRights();
    if (const auto it = rights.find(member); it != rights.end()) {
        if (*it->second.module == '\0')
            caller.RequireAdministrator("call " + member);
        else
            caller.Require(it->second.right, it->second.module);
    }
    if (platform::SameText(member, "LoadJSONPage")) RequireGridRight(DM, caller, call.Arg("LocalTablename"));
}

void TrustInProcessCallers(bool trusted) { g_trustInProcess = trusted; }

bool InProcessCallersTrusted() { return g_trustInProcess; }

}  // namespace pageengine
