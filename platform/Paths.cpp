#include "platform/Paths.h"

#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>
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

namespace {

// The process's one inotify instance and the count of changes of each folder it watches. A watch's count is kept
// after the kernel dropped the watch (its folder removed), so a stamp resting on it stays changed.
//
// Looking costs no lock while nothing changed: a caller asks the kernel how much is queued and reads the counts. A
// caller that finds events queued, or another caller taking some in, takes them in itself under the lock (waiting
// for the other), so that every change queued before it looked is counted before it reads the counts.
class TWatches {
public:
    TFolderWatch Watch(const std::string& path, bool contents)
    {
        TFolderWatch watch;
        if (path.empty() || path[0] != '/') return watch;
        // Every folder on the way, from the root down; a symbolic link could be pointed elsewhere unseen.
        std::vector<std::string> chain{"/"};
        for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            const std::string prefix = path.substr(0, slash);
            if (prefix.size() > chain.back().size() && prefix.back() != '/') chain.push_back(prefix);
            if (slash == std::string::npos) break;
        }
        for (const std::string& folder : chain) {
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return watch;
        }
        std::lock_guard guard(m_lock);
        if (!Open()) return watch;
        Drain();
        constexpr uint32_t kSelf = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
        constexpr uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            uint32_t mask = kSelf;
            if (i + 1 == chain.size()) mask |= kEntries | (contents ? IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB : 0);
            const int wd = ::inotify_add_watch(m_fd.load(), chain[i].c_str(), mask);
            if (wd < 0) {
                watch.marks.clear();
                return watch;
            }
            const std::atomic<unsigned long long>& changes = Changes(wd);
            watch.marks.push_back({&changes, changes.load()});
        }
        watch.epoch = m_epoch.load();
        return watch;
    }

    bool Unchanged(const TFolderWatch& watch)
    {
        if (!watch.Valid()) return false;
        if (t_look.depth == 0 || !t_look.looked) {
            if (!TakeIn()) return false;
            t_look.looked = t_look.depth > 0;
        }
        if (watch.epoch != m_epoch.load()) return false;
        for (const TFolderWatch::TMark& mark : watch.marks)
            if (mark.changes->load() != mark.count) return false;
        return true;
    }

    // A child after fork would share the parent's queue: it lets go of it and starts anew at its next watch. The
    // lock is held across the fork, so that no other thread of the parent holds it in the child.
    void BeforeFork() { m_lock.lock(); }
    void AfterForkInParent() { m_lock.unlock(); }
    void AfterForkInChild()
    {
        if (m_fd.load() >= 0) ::close(m_fd.load());
        m_fd.store(-1);
        m_takingIn.store(0);
        ++m_epoch;
        m_lock.unlock();
    }

    static TWatches& Instance()
    {
        static TWatches* watches = new TWatches;  // used until the process ends, by any thread
        return *watches;
    }

    // The look of the current thread (TFolderLook).
    struct TLook {
        int depth = 0;
        bool looked = false;
    };
    static thread_local TLook t_look;

private:
    // Counts every change queued so far: asks the kernel how much is queued, and takes it in when anything is (or
    // when another thread is taking it in, waiting for it). False without a queue.
    bool TakeIn()
    {
        const int fd = m_fd.load();
        if (fd < 0) return false;
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0 || queued > 0 || m_takingIn.load() > 0) {
            std::lock_guard guard(m_lock);
            if (m_fd.load() < 0) return false;
            Drain();
        }
        return true;
    }

    bool Open()
    {
        if (m_fd.load() >= 0) return true;
        if (m_failed) return false;
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            m_failed = true;
            return false;
        }
        ++m_epoch;
        m_fd.store(fd);
        static const bool registered = [] {
            ::pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().AfterForkInParent(); },
                             [] { Instance().AfterForkInChild(); });
            return true;
        }();
        (void)registered;
        return true;
    }

    // The count of a watch, made at its first use and kept (callers hold pointers to it). Under m_lock.
    std::atomic<unsigned long long>& Changes(int wd)
    {
        std::unique_ptr<std::atomic<unsigned long long>>& changes = m_changes[wd];
        if (!changes) changes = std::make_unique<std::atomic<unsigned long long>>(0);
        return *changes;
    }

    // Takes in every queued event, under m_lock: each counts as a change of its watch, a lost queue as a change of
    // every watch. m_takingIn tells lock-free callers that events may be taken but not yet counted.
    void Drain()
    {
        ++m_takingIn;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd.load(), buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno != EAGAIN) ++m_epoch;
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW)
                    ++m_epoch;
                else if (event->wd >= 0)
                    ++Changes(event->wd);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        --m_takingIn;
    }

    std::mutex m_lock;
    std::atomic<int> m_fd{-1};
    bool m_failed = false;
    std::atomic<int> m_takingIn{0};
    std::atomic<unsigned long long> m_epoch{0};
    std::unordered_map<int, std::unique_ptr<std::atomic<unsigned long long>>> m_changes;
};

}  // namespace

TFolderWatch WatchFolder(const std::string& path, bool contents) { return TWatches::Instance().Watch(path, contents); }

thread_local TWatches::TLook TWatches::t_look;

bool StillAsWatched(const TFolderWatch& watch) { return TWatches::Instance().Unchanged(watch); }

TFolderLook::TFolderLook()
{
    if (TWatches::t_look.depth++ == 0) TWatches::t_look.looked = false;
}

TFolderLook::~TFolderLook() { --TWatches::t_look.depth; }

bool StampFolder(const std::string& path, TFolderStamp& stamp)
{
    // Watched before the look: a change made after it shows in the watch.
    TFolderWatch watch = WatchFolder(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    stamp.path = path;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.watch = std::move(watch);
    if (stamp.watch.Valid()) {
        stamp.settled = true;
        return true;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long nowNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    stamp.settled = nowNs - stamp.mtimeNs > 1000000000LL;
    return true;
}

bool StillAsStamped(const std::vector<TFolderStamp>& stamps)
{
    const TFolderLook look;
    for (const TFolderStamp& stamp : stamps) {
        if (!stamp.settled) return false;
        if (stamp.watch.Valid()) {
            if (!StillAsWatched(stamp.watch)) return false;
            continue;
        }
        struct stat st {};
        if (::stat(stamp.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != stamp.dev ||
            st.st_ino != stamp.ino ||
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec != stamp.mtimeNs)
            return false;
    }
    return true;
}

std::optional<std::string> TFolderMemo::Find(const std::string& key) const
{
    std::shared_ptr<const TEntry> entry;
    {
        std::lock_guard guard(m_lock);
        const auto found = m_entries.find(key);
        if (found == m_entries.end()) return std::nullopt;
        entry = found->second;
    }
    if (!StillAsStamped(entry->stamps)) return std::nullopt;
    return entry->value;
}

void TFolderMemo::Remember(const std::string& key, std::string value, std::vector<TFolderStamp> stamps)
{
    const bool settled = std::all_of(stamps.begin(), stamps.end(), [](const TFolderStamp& s) { return s.settled; });
    std::lock_guard guard(m_lock);
    if (settled)
        m_entries[key] = std::make_shared<const TEntry>(TEntry{std::move(value), std::move(stamps)});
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
