#pragma once
// The in-place upgrade of a site whose database is older than the page engine: the site folder is set aside, a
// fresh database is made from the data root's template folder "Data", every table both databases have is copied
// into it row by row, and the new database takes the old one's place. The site's Tessaly.ini records the version
// the site was brought up to.
//
// The site stays under its own name throughout: the new database is made in the site's work folder in the data root's
// lock area (UpgradeWorkFolder), and, complete and synced, renamed over the old one in one step. The caller holds the
// site's lock (core/SiteLock.h); the upgrade also holds the site's calls lock exclusive, so that the site's calls wait
// for the short copy and switch instead of failing or writing to the old database. The upgrade refuses a database that
// a connection of another process uses, before it touches anything; any failure removes the work folder and leaves the
// old database in place. A work folder a killed upgrade left is removed by the next holder of the site's lock.
#include <functional>
#include <string>

#include "platform/db/Database.h"

namespace core {

// How CopyTables treats the rows a new database already holds and the NULLs of the old rows.
struct TTableCopyRules {
    // true: a table whose old copy has no rows keeps the new database's own (template) rows; false: the new
    // database's rows of every copied table are deleted.
    bool keepTemplateRowsOfEmptyTables = true;
    // true: a NULL old value is left out of its row's INSERT, so the new column's default applies; false: NULL is
    // copied as NULL.
    bool nullTakesDefault = false;
    // Called with each table's name before its rows are copied.
    std::function<void(const std::string& table)> onTable;
};

// Copies the data of oldDb into newDb in one transaction of newDb: the user tables both have (names without regard
// to case), in the new database's order, columns matched by name without regard to case; columns only one side has
// and columns the engine computes are left out. Every kind of value is bound as it is (texts, integers of every
// width, floats, NUMERIC, dates, times, time stamps with their fractions, booleans, text and binary blobs).
// Custom-field columns of CUSTVALUES that only the old database has are added to the new one first, and each
// sequence both have is set to at least its old value. A failure rolls the copy back and throws.
void CopyTables(db::TDatabase& oldDb, db::TDatabase& newDb, const TTableCopyRules& rules);

// The mark of a running database upgrade program: an exclusive lock on Datamain/Upgrade.lock in the data root,
// held for the whole run and dropped with the object (also when the program is killed).
class TUpgradeRunLock {
public:
    explicit TUpgradeRunLock(const std::string& dataRoot);
    ~TUpgradeRunLock();
    TUpgradeRunLock(const TUpgradeRunLock&) = delete;
    TUpgradeRunLock& operator=(const TUpgradeRunLock&) = delete;
    // False when another run holds it (or the file cannot be opened).
    bool Held() const { return m_fd >= 0; }
    // True when an upgrade run holds the lock of that data root, or when that cannot be told.
    static bool RunGoing(const std::string& dataRoot);

private:
    int m_fd = -1;
};

// A database that an upgrade killed in mid-run left shut down is put back online first, and that is logged (the
// process log, and report when given). A database shut down while an upgrade run is going (dataRoot given and its
// run lock held) is that run's: EDatabaseInUse. The upgrade program, holding the lock itself, gives no dataRoot.
void BringOnlineIfLeftShutDown(const std::string& file, const std::string& dataRoot = "",
                               const std::function<void(const std::string&)>& report = {});

// The site version file: Tessaly.ini of the site folder, section "Address Book Version", key "Version".
inline constexpr const char* kSiteVersionSection = "Address Book Version";
inline constexpr const char* kSiteVersionKey = "Version";
inline constexpr const char* kSiteVersionDefault = "0.0";

// The four-part version of a program or library file ("" when it carries none).
std::string FileVersionGet(const std::string& FileName);

// Compares two version texts number by number (a missing or non-numeric part counts as 0): negative when a is
// older than b, 0 when the same, positive when newer.
int CompareVersions(const std::string& a, const std::string& b);

// Renames the folder (a trailing "/" is dropped) to its name followed by "xox"; NewName is the new path. False
// (NewName empty) when the rename fails.
bool RenameSrcDir(const std::string& Folder, std::string& NewName);

// Adds the files of the template folder's "Templates" folders that are missing in the site folder Folder (the
// ten folders of mail, fax, letter, SMS and message templates; existing files are kept).
void CopyTemplateFiles(const std::string& Folder, const std::string& TemplateFolder);

class TfrmUpgrade {
public:
    // dataRoot: the data root (with or without "/"); its folder "Data" is the template.
    explicit TfrmUpgrade(std::string dataRoot);
    ~TfrmUpgrade();
    TfrmUpgrade(const TfrmUpgrade&) = delete;
    TfrmUpgrade& operator=(const TfrmUpgrade&) = delete;

    // The whole upgrade of one site folder. Result: "Ok", or "Error: Directory <folder name> is in use - cannot
    // upgrade" when another connection uses the site database (nothing is touched then). Any other failure
    // throws, with the old database in place and the work folder removed.
    void Upgraded(const std::string& Folder, std::string& Result);

    // Copies the data of the old database (OldFolder's Data.fdb) into the new one (NewFolder's), in one
    // transaction of the new database: the tables both have, in the new database's order; a table's template rows
    // are deleted first when the old table has rows; columns matched by name. Custom-field columns of CUSTVALUES
    // that only the old database has are added to the new one first, and each sequence of the new database is
    // set to at least its old value.
    void Upgrade(const std::string& OldFolder, const std::string& NewFolder);

    db::TDatabase IBDatabase1;  // the old database
    db::TDatabase IBDatabase2;  // the new database

private:
    void CloseConnections() noexcept;
    std::string m_dataRoot;
};

}  // namespace core
