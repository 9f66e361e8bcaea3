#include "core/SiteLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include <unicode/unistr.h>

#include "core/DataQuery.h"
#include "core/Helpers.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"

namespace fs = std::filesystem;

namespace core {

namespace {

// The name as the folders compare it (case folded), hashed: one lock file per site, whatever its spelling.
std::string LockName(std::string_view siteName)
{
    std::string folded(siteName);
    if (platform::IsValidUtf8(folded)) {
        folded.clear();
        icu::UnicodeString::fromUTF8(icu::StringPiece(siteName.data(), static_cast<int32_t>(siteName.size())))
            .foldCase()
            .toUTF8String(folded);
    }
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : folded) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[32];
    std::snprintf(text, sizeof text, "site-%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string WithoutSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::atomic<unsigned> g_displaced{0};

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::string LockArea(const std::string& dataRoot, const std::string& area)
{
    if (platform::Trim(dataRoot).empty()) throw std::runtime_error("no data root for the lock area");
    const std::string folder = platform::ResolvePath(dataRoot, ".lock/" + area, true);
    return folder;
}

TSiteLock::TSiteLock(const std::string& dataRoot, std::string_view siteName)
{
    std::string error;
    if (!m_lock.Lock(LockArea(dataRoot, "sites") + "/" + LockName(siteName), 0660, error))
        throw std::runtime_error("the lock of site " + std::string(siteName) + ": " + error);
}

namespace {

// The lock area's sites folder of a data root, found once per root.
std::string SitesLockFolder(const std::string& dataRoot)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> folders;
    const std::lock_guard<std::mutex> guard(mutex);
    auto found = folders.find(dataRoot);
    if (found != folders.end()) return found->second;
    const std::string folder = LockArea(dataRoot, "sites");
    folders.emplace(dataRoot, folder);
    return folder;
}

int OpenLockFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) throw std::runtime_error(platform::ErrnoText("cannot open lock file", path));
    return fd;
}

void FlockOrThrow(int fd, int operation, const std::string& path)
{
    while (::flock(fd, operation) != 0)
        if (errno != EINTR) throw std::runtime_error(platform::ErrnoText("cannot lock", path));
}

}  // namespace

// The lock files of one site as the process holds them open for its calls. They are the files at their paths while
// the lock folder is as watched (no entry made, removed or renamed in it, nothing above it moved): otherwise, or in
// a child after fork, they are opened again, and what calls under way hold stays theirs until they end.
struct TSiteCallsLock::TShared {
    ~TShared()
    {
        if (gate >= 0) ::close(gate);
        if (calls >= 0) ::close(calls);
    }
    std::string gatePath, callsPath;
    int gate = -1, calls = -1;
    unsigned forks = 0;  // the process's forks when they were opened: a child's count is higher
    platform::TFolderWatch watch;
    std::mutex mutex;  // over holders and the calls lock
    int holders = 0;   // calls of the process that hold the calls lock through these files
};

namespace {

using TShared = TSiteCallsLock::TShared;

std::mutex& SharedFilesMutex()
{
    static auto* mutex = new std::mutex();  // used until the process ends, by any thread
    return *mutex;
}

// By data root and site name as the call names them, joined by a line feed.
std::map<std::string, std::shared_ptr<TShared>>& SharedFiles()
{
    static auto* files = new std::map<std::string, std::shared_ptr<TShared>>();
    return *files;
}

std::atomic<unsigned> g_forks{0};

// The process's lock files of the site; throws std::runtime_error when they cannot be opened.
std::shared_ptr<TShared> SharedFilesOf(const std::string& dataRoot, std::string_view siteName)
{
    // Held across a fork, so that no other thread of the parent holds it in the child; a child opens files of its
    // own (the parent's it neither uses nor unlocks).
    static const bool registered = [] {
        ::pthread_atfork([] { SharedFilesMutex().lock(); }, [] { SharedFilesMutex().unlock(); },
                         [] {
                             ++g_forks;
                             SharedFilesMutex().unlock();
                         });
        return true;
    }();
    (void)registered;
    std::string key;
    key.reserve(dataRoot.size() + 1 + siteName.size());
    key.append(dataRoot).append(1, '\n').append(siteName);
    const std::lock_guard<std::mutex> guard(SharedFilesMutex());
    std::shared_ptr<TShared>& kept = SharedFiles()[key];
    if (kept && kept->forks == g_forks && platform::StillAsWatched(kept->watch)) return kept;
    const std::string folder = SitesLockFolder(dataRoot);
    const std::string base = folder + "/" + LockName(siteName);
    auto made = std::make_shared<TShared>();
    made->gatePath = base + ".gate";
    made->callsPath = base + ".calls";
    made->forks = g_forks;
    made->watch = platform::WatchFolder(folder);  // before the files are opened: a change after it shows
    made->gate = OpenLockFile(made->gatePath);
    made->calls = OpenLockFile(made->callsPath);
    kept = made;
    return made;
}

}  // namespace

TSiteCallsLock::TSiteCallsLock(const std::string& dataRoot, std::string_view siteName, TMode mode)
{
    if (!IsSiteFolderName(std::string(siteName)) || platform::Trim(dataRoot).empty()) return;
    std::string gatePath, callsPath;
    int gate = -1;
    std::shared_ptr<TShared> shared;
    try {
        if (mode == TMode::Call) {
            shared = SharedFilesOf(dataRoot, siteName);
        } else {
            const std::string base = SitesLockFolder(dataRoot) + "/" + LockName(siteName);
            gatePath = base + ".gate";
            callsPath = base + ".calls";
            gate = OpenLockFile(gatePath);
        }
    } catch (const std::exception& error) {
        if (mode == TMode::Upgrade) throw;
        // A lock area that cannot be written (a read-only root) holds no upgrade either.
        LogIgnoredError("site " + std::string(siteName),
                        std::string("a call runs without the upgrade wait: ") + error.what());
        return;
    }
    if (shared) {
        // A call passes the gate in a moment; the upgrade keeps it shut while it waits for the calls under way.
        FlockOrThrow(shared->gate, LOCK_SH, shared->gatePath);
        try {
            const std::lock_guard<std::mutex> guard(shared->mutex);
            if (shared->holders == 0) FlockOrThrow(shared->calls, LOCK_SH, shared->callsPath);
            ++shared->holders;
        } catch (...) {
            ::flock(shared->gate, LOCK_UN);
            throw;
        }
        ::flock(shared->gate, LOCK_UN);
        m_shared = std::move(shared);
        return;
    }
    try {
        FlockOrThrow(gate, LOCK_EX, gatePath);
        m_fd = OpenLockFile(callsPath);
        FlockOrThrow(m_fd, LOCK_EX, callsPath);
    } catch (...) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        ::close(gate);
        throw;
    }
    ::close(gate);
}

TSiteCallsLock::~TSiteCallsLock()
{
    if (m_fd >= 0) ::close(m_fd);
    if (m_shared && m_shared->forks == g_forks) {
        const std::lock_guard<std::mutex> guard(m_shared->mutex);
        if (--m_shared->holders == 0) ::flock(m_shared->calls, LOCK_UN);
    }
}

void PutFolderBack(const std::string& from, const std::string& to)
{
    if (RenameNoReplace(from, to)) return;
    if (errno != EEXIST && errno != ENOTEMPTY)
        throw std::runtime_error(platform::ErrnoText("cannot rename the folder back from", from));
    // Something was made under the name meanwhile: it changes places with the folder in one step, so the name
    // never stands for anything but the folder from now on, and is kept beside it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
        throw std::runtime_error(platform::ErrnoText("cannot put back the folder", from));
    for (;;) {
        const std::string displaced =
            to + ".displaced-" + std::to_string(::getpid()) + "-" + std::to_string(g_displaced.fetch_add(1));
        if (RenameNoReplace(from, displaced)) {
            LogIgnoredError("putting back " + to, "a folder made under its name meanwhile is kept as " + displaced);
            return;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            LogIgnoredError("putting back " + to, platform::ErrnoText("the folder made under its name stays as", from));
            return;
        }
    }
}

std::string UpgradeWorkFolder(const std::string& dataRoot, std::string_view siteName)
{
    return LockArea(dataRoot, "upgrade") + "/" + LockName(siteName);
}

void RestoreSiteSetAside(const std::string& dataRoot, const std::string& siteName)
{
    if (!IsSiteFolderName(siteName)) return;
    {
        std::error_code ec;
        const std::string work = UpgradeWorkFolder(dataRoot, siteName);
        if (fs::exists(work, ec)) {
            fs::remove_all(work, ec);
            LogNote("site " + siteName, "the work folder " + work + " that an unfinished upgrade left was removed");
        }
    }
    std::string aside;
    try {
        aside = platform::ResolvePath(dataRoot, "Addrbooks/" + siteName + "xox");
    } catch (const platform::EPathError&) {
        return;
    }
    std::error_code ec;
    // The work folder of an upgrade that died while it built the new database beside the site.
    if (fs::exists(fs::path(aside + "x") / kSetAsideMark, ec) && !fs::exists(fs::path(aside) / kSetAsideMark, ec)) {
        fs::remove_all(aside + "x", ec);
        LogNote("site " + siteName, "the work folder " + aside + "x that an unfinished upgrade left was removed");
        return;
    }
    if (!fs::exists(fs::path(aside) / kSetAsideMark, ec)) return;
    const std::string folder = WithoutSlash(aside.substr(0, aside.size() - 3));
    PutFolderBack(aside, folder);
    fs::remove(fs::path(folder) / kSetAsideMark, ec);
    fs::remove_all(aside + "x", ec);
    LogIgnoredError("site " + siteName, "the folder an unfinished upgrade had set aside is back in place");
}

}  // namespace core
