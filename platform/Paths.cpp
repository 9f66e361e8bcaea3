#include "platform/Paths.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/Strings.h"
#include "platform/Utf8.h"

namespace platform {

namespace {

std::vector<std::string> Components(const std::string& relative)
{
    if (relative.find('\0') != std::string::npos) throw EPathError("path holds a NUL character");
    std::string text = relative;
    std::replace(text.begin(), text.end(), '\\', '/');
    if (!text.empty() && text[0] == '/') throw EPathError("path is absolute: " + relative);
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") throw EPathError("path leaves its folder: " + relative);
        if (part.size() > NAME_MAX) throw EPathError("path component too long");
        parts.push_back(std::move(part));
    }
    return parts;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (SameText(a, b)) return true;
    if (!IsValidUtf8(a) || !IsValidUtf8(b)) return false;
    const icu::UnicodeString ua = icu::UnicodeString::fromUTF8(a);
    const icu::UnicodeString ub = icu::UnicodeString::fromUTF8(b);
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The spelling of name as it exists in folder, or name itself when nothing matches; found tells which.
std::string ExistingSpelling(const std::string& folder, const std::string& name, bool& found)
{
    found = true;
    if (Exists(folder + "/" + name)) return name;
    struct TDirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    found = false;
    std::unique_ptr<DIR, TDirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return name;
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        if (SameName(entryName, name)) matches.push_back(entryName);
    }
    if (matches.empty()) return name;
    found = true;
    return *std::min_element(matches.begin(), matches.end());
}

std::string Resolve(const std::string& root, const std::string& relative, size_t createCount)
{
    const std::vector<std::string> parts = Components(relative);
    if (root.empty()) throw EPathError("path has no root folder");
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (size_t i = 0; i < parts.size(); ++i) {
        bool found = false;
        const std::string spelled = ExistingSpelling(path, parts[i], found);
        path = (path == "/" ? std::string() : path) + "/" + spelled;
        if (i < createCount && !found) {
            if (::mkdir(path.c_str(), 0775) != 0 && errno != EEXIST)
                throw EPathError("cannot create folder " + path + ": " + std::strerror(errno));
        }
    }
    return path;
}

}  // namespace

std::string ResolvePath(const std::string& root, const std::string& relative, bool create)
{
    return Resolve(root, relative, create ? SIZE_MAX : 0);
}

bool StampFolder(const std::string& path, TFolderStamp& stamp)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    stamp.path = path;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long nowNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    stamp.settled = nowNs - stamp.mtimeNs > 1000000000LL;
    return true;
}

bool StillAsStamped(const std::vector<TFolderStamp>& stamps)
{
    for (const TFolderStamp& stamp : stamps) {
        TFolderStamp now;
        if (!stamp.settled || !StampFolder(stamp.path, now) || !now.Same(stamp))
            return false;
    }
    return true;
}

std::optional<std::string> TFolderMemo::Find(const std::string& key) const
{
    std::pair<std::string, std::vector<TFolderStamp>> entry;
    {
        std::lock_guard guard(m_lock);
        const auto found = m_entries.find(key);
        if (found == m_entries.end())
            return std::nullopt;
        entry = found->second;
    }
    if (!StillAsStamped(entry.second))
        return std::nullopt;
    return std::move(entry.first);
}

void TFolderMemo::Remember(const std::string& key, std::string value, std::vector<TFolderStamp> stamps)
{
    const bool settled = std::all_of(stamps.begin(), stamps.end(), [](const TFolderStamp& s) { return s.settled; });
    std::lock_guard guard(m_lock);
    if (settled)
        m_entries[key] = {std::move(value), std::move(stamps)};
    else
        m_entries.erase(key);
}

void TFolderMemo::Forget(const std::string& key)
{
    std::lock_guard guard(m_lock);
    m_entries.erase(key);
}

std::string ExecutableFolder()
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    std::string exe(buffer.data(), static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string ResolveFilePath(const std::string& root, const std::string& relative, bool createFolders)
{
    const size_t count = Components(relative).size();
    return Resolve(root, relative, createFolders && count > 0 ? count - 1 : 0);
}

}  // namespace platform
