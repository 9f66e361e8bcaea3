/*
 * Brings the master database and each site database in the data root to the layout of their
 * templates. Run holds a per-root run lock and repairs what an interrupted run left. It then
 * upgrades the master, and finally reads the site names from the master's SSITE table and upgrades
 * each site while holding that site's locks. UpgradeFile does the per-file work: it shuts the old
 * file down to single-user mode, copies its tables into a fresh template copy, and installs that
 * copy in place, undoing its own steps on failure. Progress goes to the optional TUpgradeView
 * callbacks; only failures of the run, root or master reach the error box.
 */
#include "setup/Quarrow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/DataQuery.h"
#include "core/Helpers.h"
#include "core/SiteLock.h"
#include "core/SiteUpgrade.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace fs = std::filesystem;

namespace quarrow {

namespace {

// Any filesystem error yields false, so a path that cannot be examined counts as no file.
bool IsFile(const std::string& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Failure is only logged; the callers use this on cleanup paths where an exception is already on
// its way out.
void RemoveQuietly(const std::string& path)
{
    std::error_code error;
    fs::remove(path, error);
    if (error) core::LogIgnoredError("database upgrade", "cannot remove " + path + ": " + error.message());
}

// A fresh copy of the template (a stale one is replaced), with the owner and mode of the file it will replace.
void CopyTemplate(const std::string& templateFile, const std::string& newFile, const std::string& oldFile)
{
    // Pooled attachments to newFile are dropped before the file is overwritten.
    db::DropPooledAttachments(newFile);
    std::string copyError;
    if (!platform::CopyFileSafely(templateFile, newFile, false, copyError)) throw std::runtime_error(copyError);
    struct stat st {};
    // With no old file (a first install), or an old file stat cannot read, the copy keeps the
    // owner and mode it was created with.
    if (oldFile.empty() || ::stat(oldFile.c_str(), &st) != 0) return;
    // "& 07777" keeps the permission, setuid, setgid and sticky bits and drops the file-type bits:
    // 0100640 becomes 0640.
    if (::chmod(newFile.c_str(), st.st_mode & 07777) != 0)
        core::LogIgnoredError("database upgrade", platform::ErrnoText("cannot set the mode of", newFile));
    struct stat made {};
    // chown is called only when the owner or group differs. Any failure is logged and does not
    // stop the upgrade.
    if (::stat(newFile.c_str(), &made) == 0 && (made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
        ::chown(newFile.c_str(), st.st_uid, st.st_gid) != 0)
        core::LogIgnoredError("database upgrade", platform::ErrnoText("cannot set the owner of", newFile));
}

}  // namespace

TfrmUpgrade::TfrmUpgrade(TUpgradeView view, std::string dataRoot) : m_view(std::move(view))
{
    // An empty dataRoot falls back to the registry's DataPath. Run refuses to start if m_root ends
    // up empty.
    if (dataRoot.empty()) dataRoot = platform::RegReadString(platform::kControlKey, "DataPath");
    m_root = core::AddBackSlash(platform::Trim(dataRoot));
}

// Failed, or any value the switch does not return for, gives the message form: ("Beta", Failed,
// "disk full") gives "Beta: failed: disk full".
std::string TfrmUpgrade::ReportLine(const std::string& name, TOutcome outcome, const std::string& message)
{
    switch (outcome) {
    case TOutcome::Upgraded: return name + ": upgraded";
    case TOutcome::NoFolder: return name + ": no folder";
    case TOutcome::NoDatabase: return name + ": no Data.fdb";
    case TOutcome::InUse: return name + ": in use";
    case TOutcome::Failed: break;
    }
    return name + ": failed: " + message;
}

void TfrmUpgrade::Show(const std::string& line) const
{
    if (m_view.progress) m_view.progress(line);
}

// Order of a run: status text, root check, run lock, Repair, master, sites. A master failure
// returns 1 before any site is touched and without the Completed status. A finished run returns 1
// if any site failed, for example when one site was in use.
int TfrmUpgrade::Run()
{
    if (m_view.status) m_view.status(kUpdating);
    if (m_root.empty()) {
        if (m_view.errorBox) m_view.errorBox("The data root is not set (DataPath)");
        return 1;
    }
    // One run at a time: a database another run shut down is that run's, not one a killed run left behind.
    const core::TUpgradeRunLock runLock(m_root);
    if (!runLock.Held()) {
        if (m_view.errorBox) m_view.errorBox(kAnotherRun);
        return 1;
    }
    // What a killed run left is put right before anything else.
    Repair();
    if (!UpgradeMaster()) return 1;
    const bool sitesDone = UpgradeSites();
    if (m_view.status) m_view.status(kCompleted);
    return sitesDone ? 0 : 1;
}

void TfrmUpgrade::UpgradeFile(const std::string& OldFile, const std::string& TemplateFile, const std::string& NewFile)
{
    core::BringOnlineIfLeftShutDown(OldFile, "", [this](const std::string& line) { Show(line); });
    // From here on nobody else attaches, and nobody is attached: the rows read are the rows there are.
    db::ShutdownSingleUser(OldFile);
    // newMade becomes true only after CopyTemplate has succeeded, so the cleanup removes NewFile
    // only when this call made it.
    bool newMade = false;
    try {
        CopyTemplate(TemplateFile, NewFile, OldFile);
        newMade = true;
        {
            db::TDatabase oldDb;
            db::TDatabase newDb;
            oldDb.SetFileName(OldFile);
            newDb.SetFileName(NewFile);
            core::TTableCopyRules rules;
            rules.keepTemplateRowsOfEmptyTables = false;
            rules.nullTakesDefault = true;
            // Each copied table is shown in the progress list, indented by three spaces.
            rules.onTable = [this](const std::string& table) { Show("   " + table); };
            core::CopyTables(oldDb, newDb, rules);
        }
        db::DropPooledAttachments(OldFile);
        db::DropPooledAttachments(NewFile);
        // The old file keeps its name until the new one, complete and synced, is renamed over it in one step: at
        // every moment the name holds one whole database.
        std::string installError;
        if (!platform::InstallFile(NewFile, OldFile, installError))
            throw std::runtime_error(kCouldNotDelete + OldFile + ": " + installError);
    } catch (...) {
        // Cleanup order: drop NewFile's attachments, remove NewFile if it was made, then bring
        // OldFile back online. A failure in that last step is only logged, so the original
        // exception is the one rethrown.
        db::DropPooledAttachments(NewFile);
        if (newMade) RemoveQuietly(NewFile);
        try {
            db::BringOnline(OldFile);
        } catch (const std::exception& error) {
            core::LogIgnoredError("database upgrade, bringing " + OldFile + " online", error.what());
        }
        throw;
    }
}

void TfrmUpgrade::RepairFile(const std::string& oldFile, const std::string& newFile)
{
    for (const std::string& line : platform::RepairInterruptedReplace(oldFile, {newFile})) {
        core::LogNote("database upgrade", line);
        Show(line);
    }
}

// The master's file pair is repaired first, then each subfolder of Addrbooks; entries that are not
// directories are skipped. Any exception ends the repair and is logged and shown, but Run carries
// on.
void TfrmUpgrade::Repair()
{
    try {
        const std::string folder = platform::ResolvePath(m_root, "Datamain", true);
        RepairFile(platform::ResolveFilePath(folder, "Datamain.fdb"),
                   platform::ResolveFilePath(folder, "Datamainnew.fdb"));
        std::error_code error;
        const std::string addrbooks = platform::ResolvePath(m_root, "Addrbooks");
        if (!fs::is_directory(addrbooks, error)) return;
        for (const fs::directory_entry& entry : fs::directory_iterator(addrbooks, error)) {
            std::error_code kind;
            if (!entry.is_directory(kind)) continue;
            const std::string site = entry.path().string();
            RepairFile(platform::ResolveFilePath(site, "Data.fdb"), platform::ResolveFilePath(site, "Datanew.fdb"));
        }
    } catch (const std::exception& error) {
        core::LogIgnoredError("database upgrade, repairing what an interrupted run left", error.what());
        Show(std::string("Repair: ") + error.what());
    }
}

bool TfrmUpgrade::UpgradeMaster()
{
    const std::string name = "Master database";
    try {
        const std::string folder = platform::ResolvePath(m_root, "Datamain", true);
        const std::string templateFile = platform::ResolveFilePath(m_root, "Datamainnew/Datamain.fdb");
        // With no master template the master counts as done, and no report line is shown.
        if (!IsFile(templateFile)) return true;  // nothing to upgrade to
        const std::string oldFile = platform::ResolveFilePath(folder, "Datamain.fdb");
        const std::string newFile = platform::ResolveFilePath(folder, "Datamainnew.fdb");
        if (IsFile(oldFile)) {
            UpgradeFile(oldFile, templateFile, newFile);
        } else {
            // A first install: never over a database that appeared meanwhile.
            CopyTemplate(templateFile, newFile, "");
            std::string installError;
            // If InstallNewFile fails, the copy is removed and the failure goes to the generic
            // handler below, which reports Failed.
            if (!platform::InstallNewFile(newFile, oldFile, installError)) {
                RemoveQuietly(newFile);
                throw std::runtime_error(installError);
            }
        }
        Show(ReportLine(name, TOutcome::Upgraded));
        return true;
    } catch (const db::EDatabaseInUse& error) {
        Show(ReportLine(name, TOutcome::InUse));
        if (m_view.errorBox) m_view.errorBox(error.what());
    } catch (const std::exception& error) {
        Show(ReportLine(name, TOutcome::Failed, error.what()));
        if (m_view.errorBox) m_view.errorBox(error.what());
    }
    return false;
}

bool TfrmUpgrade::UpgradeSites()
{
    std::vector<std::string> sites;
    try {
        // The site names are read after UpgradeMaster, so they come from the upgraded master. The
        // database is closed and its pooled attachments dropped before any site file is touched.
        const std::string master = platform::ResolveFilePath(m_root, "Datamain/Datamain.fdb");
        {
            db::TDatabase database;
            database.SetFileName(master);
            db::TTransaction transaction(database);
            db::TQuery query(database, transaction);
            query.SetSQL("SELECT SITENAME FROM SSITE");
            for (query.Open(); !query.Eof(); query.Next()) sites.push_back(platform::Trim(query.Field(0).AsString()));
            transaction.Commit();
        }
        db::DropPooledAttachments(master);
    } catch (const std::exception& error) {
        // If the list cannot be read, the run reports "Sites: failed: ..." and the view's sites
        // callback is never called.
        Show(ReportLine("Sites", TOutcome::Failed, error.what()));
        return false;
    }
    if (m_view.sites) m_view.sites(sites);

    bool allDone = true;
    const std::string templateFile = platform::ResolveFilePath(m_root, "Data/Data.fdb");
    // The index i matches the list given to m_view.sites, and tick reports it only for a site that
    // was upgraded.
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const std::string& site = sites[i];
        std::string folder;
        std::error_code error;
        // The site's lock for its whole turn: no page-engine upgrade of the site runs meanwhile.
        std::optional<core::TSiteLock> siteLock;
        // And the site's calls wait for its turn to end instead of failing on the database shut down for it.
        std::optional<core::TSiteCallsLock> callsHeld;
        // A name IsSiteFolderName rejects leaves folder empty, so the site is reported as having
        // no folder, without taking locks. NoFolder does not clear allDone.
        if (core::IsSiteFolderName(site)) {
            siteLock.emplace(m_root, site);
            callsHeld.emplace(m_root, site, core::TSiteCallsLock::TMode::Upgrade);
            core::RestoreSiteSetAside(m_root, site);
            folder = platform::ResolvePath(m_root, "Addrbooks/" + site);
        }
        if (folder.empty() || !fs::is_directory(folder, error)) {
            Show(ReportLine(site, TOutcome::NoFolder));
            continue;
        }
        const std::string oldFile = platform::ResolveFilePath(folder, "Data.fdb");
        // A site folder without Data.fdb counts as a failure of the run.
        if (!IsFile(oldFile)) {
            Show(ReportLine(site, TOutcome::NoDatabase));
            allDone = false;
            continue;
        }
        try {
            UpgradeFile(oldFile, templateFile, platform::ResolveFilePath(folder, "Datanew.fdb"));
            Show(ReportLine(site, TOutcome::Upgraded));
            if (m_view.tick) m_view.tick(static_cast<int>(i));
        } catch (const db::EDatabaseInUse&) {
            Show(ReportLine(site, TOutcome::InUse));
            allDone = false;
        } catch (const std::exception& failure) {
            Show(ReportLine(site, TOutcome::Failed, failure.what()));
            allDone = false;
        }
    }
    return allDone;
}

}  // namespace quarrow
