#pragma once
// Whether a site serves calls: a site its administrator suspended (SSITE.SUSPEND, set by SuspendSite) refuses
// logins and every call until it is resumed. And the first user of a new site, its administrator.
#include <string>

#include "platform/ComError.h"

namespace db {
class TDatabase;
}

namespace core {

class TDM;

// Adds the site administrator userName to the site database: user type "Administrator", every right and flag of
// the USERS layout on, the calendar hours a new user gets, the password enciphered as every user's is. Committed
// on a transaction of its own; answers the new USERID.
std::string AddSiteAdministrator(db::TDatabase& database, const std::string& userName, const std::string& password);
// Letters and digits a drawn password is made of (no 0/O, 1/l/I to mistake).
inline constexpr const char* kDrawnPasswordLetters = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The failure of a call to a suspended site (access denied).
inline constexpr platform::HRESULT kSiteSuspendedError = platform::MakeHResult(0x80070005u);

// Throws platform::EComError kSiteSuspendedError, saying so, when the master's row of the site (its name without
// regard to case) is suspended; a site without a row serves. A suspension reaches a process's calls within seconds
// (an active site's state is kept that long), a resumption at once.
void RefuseSuspendedSite(TDM& dm, const std::string& site);

}  // namespace core
