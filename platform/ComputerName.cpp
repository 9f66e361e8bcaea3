/*
 * Finds the computer's name: a stored setting overrides the system host name.
 */
#include "platform/ComputerName.h"

#include <unistd.h>

#include <climits>

#include "platform/Registry.h"
#include "platform/Strings.h"

namespace platform {

std::string ComputerName()
{
    if (RegValueExists(kControlKey, "ComputerName")) return RegReadString(kControlKey, "ComputerName");
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating NUL even when gethostname
    // truncates.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    std::string name(buffer);
    if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    return UpperCase(name);
}

}  // namespace platform
