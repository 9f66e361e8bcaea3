#pragma once
// Paths built from request or stored text. The system writes folder names with "\" and with varying letter case;
// on Linux the separator is "/" and names are case-sensitive. ResolvePath maps the one to the other under a root
// and never leaves it.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// A folder watched for changes through the process's inotify instance: the watch on the folder itself (an entry
// made, removed or renamed in it; with contents, also a file in it written or its attributes changed) and on every
// folder above it (moved or removed, so that the path still names the same folder), each with its count of changes
// when taken. Empty when the folder cannot be watched (a symbolic link on the way, no watch to be had): callers then
// look at the folder itself.
struct TFolderWatch {
    struct TMark {
        const std::atomic<unsigned long long>* changes;  // the watch's count, kept for the process's life
        unsigned long long count;
    };
    std::vector<TMark> marks;
    unsigned long long epoch = 0;
    bool Valid() const { return !marks.empty(); }
};

// Watches path (an absolute path of a folder); empty when it cannot.
TFolderWatch WatchFolder(const std::string& path, bool contents = false);

// True while nothing watch covers changed since it was taken; false for an empty watch. The changes made before
// the call in any process are seen: the kernel queues them as they are made, and this looks at the queue (one
// system call, no lock while the queue is empty).
bool StillAsWatched(const TFolderWatch& watch);

// Within its life on the thread that made it, watches are compared with the queue as it was at the first look made
// in it: the kernel is asked once, however many folders are looked at. A call's frame holds one while it finds its
// site and folders, which it does before anything of its own changes them. Looks may nest; the outermost counts.
class TFolderLook {
public:
    TFolderLook();
    ~TFolderLook();
    TFolderLook(const TFolderLook&) = delete;
    TFolderLook& operator=(const TFolderLook&) = delete;
};

// A folder as it was when looked at: which folder it is, and when an entry was last made, removed or renamed in it.
// Where the folder can be watched, its watch tells of every change from the stamp on, and the stamp is settled at
// once. Otherwise it is settled when its time is over a second old: the file system's clock is coarse, so a change
// made within the same tick as a later one may leave the time as it was; only a settled stamp tells that nothing
// changed since.
struct TFolderStamp {
    std::string path;
    unsigned long long dev = 0, ino = 0;
    long long mtimeNs = -1;
    bool settled = false;
    TFolderWatch watch;
    bool Same(const TFolderStamp& other) const
    {
        return path == other.path && dev == other.dev && ino == other.ino && mtimeNs == other.mtimeNs;
    }
};

// Stamps path (symbolic links followed); false when it is not a folder. Take the stamp before looking at what is in
// the folder: a change made meanwhile then only makes the next caller look again.
bool StampFolder(const std::string& path, TFolderStamp& stamp);

// True when every stamp was settled and each folder is still as stamped (its watch read, or one look at it); the
// watches of the stamps are read in one look.
bool StillAsStamped(const std::vector<TFolderStamp>& stamps);

// Values found by looking at folders (a site's folder, a site found complete), each kept with the stamps of the
// folders it rests on: a value is given back only while each of those folders is as stamped. A value resting on a
// stamp that is not settled is not kept, so the next caller looks again.
class TFolderMemo {
public:
    std::optional<std::string> Find(const std::string& key) const;
    void Remember(const std::string& key, std::string value, std::vector<TFolderStamp> stamps);
    void Forget(const std::string& key);

private:
    struct TEntry {
        std::string value;
        std::vector<TFolderStamp> stamps;
    };
    mutable std::mutex m_lock;  // held to find or replace an entry, not while its folders are looked at
    std::map<std::string, std::shared_ptr<const TEntry>> m_entries;
};

// The folder of the running program, without a trailing "/" (from /proc/self/exe).
std::string ExecutableFolder();

}  // namespace platform
