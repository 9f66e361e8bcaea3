#pragma once
// Paths built from request or stored text. The system writes folder names with "\" and with varying letter case;
// on Linux the separator is "/" and names are case-sensitive. ResolvePath maps the one to the other under a root
// and never leaves it.
#include <stdexcept>
#include <string>

namespace platform {

class EPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// root + "/" + relative, where relative has "\" read as "/", empty and "." components dropped, and each component
// spelt as the entry that already exists under the folder so far with the same name without regard to case (an
// entry spelt exactly as given first; among several others the first in byte order). A missing component keeps the
// spelling given; with create, every missing component is made as a folder. Throws EPathError for a relative path
// that is absolute or holds "..", NUL or a component longer than a file name may be, and when create fails.
// An empty relative path gives root. The result has no trailing "/".
std::string ResolvePath(const std::string& root, const std::string& relative, bool create = false);

// As ResolvePath for a file: with createFolders, the folders above the last component are made; the last is not.
std::string ResolveFilePath(const std::string& root, const std::string& relative, bool createFolders = false);

// The folder of the running program, without a trailing "/" (from /proc/self/exe).
std::string ExecutableFolder();

}  // namespace platform
