#include "pageengine/Sessions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <set>
#include <stdexcept>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/RecordOwners.h"
#include "core/RecordWriter.h"
#include "core/ViewPerms.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Gates.h"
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

void RequireActingFor(core::TDM& DM, const core::TCaller& caller, const std::string& parameter,
                      const std::string& value)
{
    for (const std::string& item : platform::SplitText(value, ',')) {
        const std::string id = platform::Trim(item);
        if (id.empty() || id == "undefined" || platform::SameText(id, caller.UserID())) continue;
        // A user acts for those whose records he may see: his reports, his teams' members, or everyone.
        if (core::MaySeeOwner(DM, caller, id)) continue;
        throw core::EAccessDenied(core::EAccessDenied::TKind::NoRight,
                                  "Access denied: " + parameter +
                                      " names a user this session may not act for (an administrator can allow it: "
                                      "ALLUSERACC set to 1 on this session's user for all users' records, a team "
                                      "shared with that user, or a place above that user in the reporting chain)");
    }
}

}  // namespace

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
    for (const char* parameter : {"UserID", "User", "Users", "LoggedIn"}) {
        if (call.Member().ParamIndex(parameter) >= 0) RequireActingFor(DM, caller, parameter, call.Arg(parameter));
    }
    if (platform::SameText(member, "StayLoggedIn")) RequireActingFor(DM, caller, "Username", call.Arg("Username"));
    CheckGate(DM, call);
}

void TrustInProcessCallers(bool trusted) { g_trustInProcess = trusted; }

bool InProcessCallersTrusted() { return g_trustInProcess; }

}  // namespace pageengine
