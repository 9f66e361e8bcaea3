#pragma once
#include <string>

namespace platform {
// The version of this build, as "major.minor.patch".
std::string Version();

// The marker before the four-part file version ("1.2.3.4") that our build writes into a program or library.
inline constexpr const char* kFileVersionMarker = "TessalyFileVersion=";
// The file version written into the program or library at path: the four numbers after kFileVersionMarker,
// "" when the file cannot be read or holds no such version.
std::string FileVersionText(const std::string& path);
}
