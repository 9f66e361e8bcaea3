#pragma once
// The lock of one site, shared by every process and thread of an installation, and the putting back of a site
// folder that an upgrade set aside.
//
// The site upgrade renames the site folder aside while it works (<site>xox). Any routine that makes a site folder
// or copies a database or the template into one would, meanwhile, make a new empty site in its place; so the
// upgrade holds the site's lock from start to end, and every such routine takes it around its work:
//
//   core::TSiteLock lock(dataRoot, site);          // waits for an upgrade of the site to end
//   core::RestoreSiteSetAside(dataRoot, site);     // a folder left aside by an upgrade that died is put back
//   ... make the folder, copy the template ...
//
// The lock is an flock on a file of the data root's lock area (<data root>/.lock/sites/), outside the site folder,
// so it stays while the folder is renamed, and it is released when its holder ends, however it ends.
#include <memory>
#include <string>
#include <string_view>

#include "platform/Files.h"

namespace core {

// The folder <data root>/.lock/<area>, made when missing. Hidden: nothing under it is ever served.
std::string LockArea(const std::string& dataRoot, const std::string& area);

class TSiteLock {
public:
    // Waits for the lock of the site of that name (letter case does not count, as for the folders). Throws
    // std::runtime_error when the lock file cannot be made or locked.
    TSiteLock(const std::string& dataRoot, std::string_view siteName);
    TSiteLock(const TSiteLock&) = delete;
    TSiteLock& operator=(const TSiteLock&) = delete;

private:
    platform::TFileLock m_lock;
};

// The calls of one site against its upgrade, across every process of an installation. Each call that works on a
// site's database holds the site's calls lock shared for its length; the site upgrade holds it exclusive while it
// copies and switches the database, so that calls meanwhile wait for it (briefly) instead of failing or writing to
// a database about to be replaced. A gate lock, taken for a moment by each call and for the whole wait by the
// upgrade, lets the upgrade in even while calls keep coming. Both are flocks in the lock area, released when
// their holder ends, however it ends. The calls of one process share one hold of a site: its lock files stay open
// in the process, and the calls lock is taken when the first of the process's calls of the site starts and let go
// when the last one ends (each call still passes the gate).
class TSiteCallsLock {
public:
    enum class TMode { Call, Upgrade };
    // A name that is no site folder name holds nothing. Throws std::runtime_error when a lock file cannot be made.
    TSiteCallsLock(const std::string& dataRoot, std::string_view siteName, TMode mode);
    ~TSiteCallsLock();
    TSiteCallsLock(const TSiteCallsLock&) = delete;
    TSiteCallsLock& operator=(const TSiteCallsLock&) = delete;

    struct TShared;  // the process's lock files of one site, and its calls that hold them

private:
    int m_fd = -1;                      // an upgrade's own calls lock
    std::shared_ptr<TShared> m_shared;  // a call's share of the process's hold
};

// The file an upgrade writes into a site folder before it sets the folder aside, and removes once the folder is
// back: a folder <site>xox holding it was set aside by an upgrade, not made by anyone under that name.
inline constexpr const char* kSetAsideMark = ".set-aside-for-upgrade";

// Renames from to to, never replacing anything that exists under to; false (errno set) when the rename fails.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Renames the folder from to the name to. When something exists under to (it cannot be the folder from), the two
// change places in one step, so that from is under to at every moment after, and the other is kept beside it as
// "<to>.displaced-<number>" (logged). Throws std::runtime_error when the rename fails.
void PutFolderBack(const std::string& from, const std::string& to);

// The folder in which the site upgrade builds a site's new database: in the data root's lock area (hidden, never
// taken for a site, on the data root's file system), one per site; the lock area is made, the folder not.
std::string UpgradeWorkFolder(const std::string& dataRoot, std::string_view siteName);

// With the site's lock held: a folder <site>xox that an upgrade set aside and never put back (the process died) is
// put back under the site's name (PutFolderBack), its mark removed, and the upgrade's work folder <site>xoxx
// removed; the site's upgrade work folder (UpgradeWorkFolder, or a marked <site>xoxx of an earlier version) that an
// upgrade left is removed. Each is logged.
// Nothing happens for a name that is no site folder name or when there is no such folder.
void RestoreSiteSetAside(const std::string& dataRoot, const std::string& siteName);

}  // namespace core
