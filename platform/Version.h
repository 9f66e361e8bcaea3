#pragma once
#include <string>

namespace platform {
// The version of this build, as "major.minor.patch".
std::string Version();

// The four-part version (major.minor.release.build) that the build stores in every program and shared library it
// makes, read from the file at path: the numbers of its version note, most significant first, joined by ".".
// "" when the file cannot be read, is not an ELF file of this machine's byte order, or carries no version note.
std::string FileVersionText(const std::string& path);
}  // namespace platform
