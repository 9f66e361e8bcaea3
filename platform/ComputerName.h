#pragma once
// The name of this computer as the system's programs show and store it (a NetBIOS-style name).
#include <string>

namespace platform {

// The setting ComputerName under kControlKey when it is present (even when empty), else the first label of the
// host name (up to the first "."), upper-cased; "" when the host name cannot be read. The length is not capped:
// callers that need the 15 characters of a NetBIOS name check it themselves.
std::string ComputerName();

}  // namespace platform
