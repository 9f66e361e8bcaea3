#pragma once
// Sessions and who may call what. A login (IsValidPassword) records a session in the site's SESSIONS table; every
// other member call names its session (its SessionID or Session_ID argument, or, for a member without one, the
// session the host hands on: the HTTP header X-Session-ID, `comhost call --session ID`), and the call frame
// resolves it to the user or contact it belongs to before the member reads or writes anything:
//
//     IsValidPassword DataFromPath=Default Username=admin MyPassword=... IP=... SessionID=<uuid>  -> rights string
//     LoadJSONPage ... Session_ID=<uuid> ...                                                      -> the page
//     LoadJSONPage ... Session_ID=<another uuid> ...             -> core::EAccessDenied (HTTP 401, E_ACCESSDENIED)
//     LoadJSONPage ... Session_ID=s1 ...                                -> EBadSessionId (HTTP 400, E_INVALIDARG)
//
// A session id has 16 to 64 characters (shorter or longer: HTTP 400 naming SessionID). A session ends at logout
// (UserLogout), or when it has not been used for SessionIdleMinutes (a setting, default 480). The members a person calls before logging in, or that a public page calls, need no session: their rows
// in the member table declare a public gate, with the reason.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Caller.h"
#include "platform/ComError.h"

namespace core {
class TDM;
}

namespace pageengine {

class TCall;
struct TMemberInfo;

// A session id holds at least this many characters, so that nobody finds a live one by trying, and at most 64 (its
// column): the login page makes it (a random UUID). An id outside these bounds names no session and is refused.
inline constexpr std::size_t kMinSessionIdLength = 16;

// The refusal of a session id no session can have (too short, too long, or a login's id that is live for someone
// else): E_INVALIDARG "SessionID: ..." (HTTP 400), also from a member that answers its other failures in text.
class EBadSessionId : public platform::EComError {
public:
    explicit EBadSessionId(const std::string& problem);
};

// Throws EBadSessionId when a login could not open a session of that id: empty, or outside the bounds above.
void RequireNewSessionId(const std::string& sessionId);
// Records a session of a user (contact false) or a contact at login. The id's own user (or contact) may log in with
// it again, renewing it, and the id of a session that has ended is free; the live session of another user or
// contact is never taken over (EBadSessionId "the session id is in use"). Throws EBadSessionId for an id
// RequireNewSessionId refuses.
void RecordSession(core::TDM& DM, const std::string& userId, bool contact, const std::string& sessionId,
                   const std::string& ip);
// The caller a live session names, or nothing (no id, no such session, expired, its user gone or inactive). Throws
// EBadSessionId for an id that is not empty but outside the bounds above.
std::optional<core::TCaller> FindSession(core::TDM& DM, const std::string& sessionId);
// Ends one session; true when it was live. With user not empty, only a session of that user (or contact) ends.
// Throws EBadSessionId as FindSession does.
bool EndSession(core::TDM& DM, const std::string& sessionId, const std::string& user);

// The session a call names: its SessionID or Session_ID argument, else the one the host handed on.
std::string SessionOfCall(const TCall& call);

// Checks, before the member runs, that the caller may make this call: the user ids it is given (UserID, User,
// Users, and StayLoggedIn's Username) are the caller's own or ones it may act for (an administrator: any; a user
// who sees all users, shares a team with them or is above them in the reporting chain: core::MaySeeOwner), and the
// gate the member's row declares (pageengine/Gates.h). Throws core::EAccessDenied.
void CheckCallAllowed(core::TDM& DM, const TCall& call);

// For tools, tests and benchmarks of this process: member calls made in-process without a session act as the
// system itself (every right). The host never turns this on; calls it makes always need a session.
void TrustInProcessCallers(bool trusted);
bool InProcessCallersTrusted();

}  // namespace pageengine
