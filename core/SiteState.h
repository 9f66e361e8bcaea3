#pragma once
// Whether a site serves calls: a site its administrator suspended (SSITE.SUSPEND, set by SuspendSite) refuses
// logins and every call until it is resumed.
#include <string>

#include "platform/ComError.h"

namespace core {

class TDM;

// The failure of a call to a suspended site (access denied).
inline constexpr platform::HRESULT kSiteSuspendedError = platform::MakeHResult(0x80070005u);

// Throws platform::EComError kSiteSuspendedError, saying so, when the master's row of the site (its name without
// regard to case) is suspended; a site without a row serves.
void RefuseSuspendedSite(TDM& dm, const std::string& site);

}  // namespace core
