#pragma once
#include <string>

namespace platform {
// The version of this build, as "major.minor.patch".
std::string Version();
}
