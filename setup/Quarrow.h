#pragma once
// quarrow, the database upgrade program: the master database and every site database are brought to the layout of
// the templates in the data root (Datamainnew/Datamain.fdb and Data/Data.fdb). For each database a fresh copy of its
// template is filled with the old rows, table by table, and then takes the old file's place.
//
// A database another connection uses is left alone: the old file is shut down to single-user mode for the run,
// which the engine refuses while any other attachment exists. The new file, committed and synced, is renamed over
// the old one in one step, so the name always holds a whole database. Any failure puts the old file back online
// under its own name and removes the new one. A run starts by repairing what a killed run left: a half-made new
// file is removed, a lone <name>.bak of an earlier version is put back under its name (each logged).
#include <functional>
#include <string>
#include <vector>

namespace quarrow {

// The outcome of one database.
enum class TOutcome { Upgraded, NoFolder, NoDatabase, InUse, Failed };

// What the window (or the console) shows; every member may stay empty.
struct TUpgradeView {
    std::function<void(const std::string& text)> status;               // the status line
    std::function<void(const std::vector<std::string>& sites)> sites;  // the site check list, filled once
    std::function<void(int index)> tick;                               // a site of the list is done
    std::function<void(const std::string& line)> progress;             // the progress list (tables, report lines)
    std::function<void(const std::string& text)> errorBox;             // a failure of the master database
};

class TfrmUpgrade {
public:
    static constexpr const char* kCaption = "Upgrade databases";
    static constexpr const char* kWaiting = "Upgrading databases...Please wait";
    static constexpr const char* kUpdating = "Updating databases...";
    static constexpr const char* kCompleted = "Completed";
    static constexpr const char* kCouldNotDelete = "Could not delete ";
    static constexpr const char* kAnotherRun = "Another upgrade run is going on this data root";

    // dataRoot: the data root; empty: the registry's DataPath.
    explicit TfrmUpgrade(TUpgradeView view, std::string dataRoot = "");

    // The whole run (the master, then every site of SSITE in order). Answers the exit status: 0 when the master and
    // every site that has a folder were upgraded, else 1.
    int Run();

    // Fills NewFile (a fresh copy of its template) with the rows of OldFile and puts it in OldFile's place.
    // Throws db::EDatabaseInUse (nothing changed) when another connection uses OldFile, and any other failure
    // after OldFile has been put back as it was and NewFile removed.
    void UpgradeFile(const std::string& OldFile, const std::string& TemplateFile, const std::string& NewFile);

    // The report line of a database ("Acme: upgraded", "Beta: in use", ...).
    static std::string ReportLine(const std::string& name, TOutcome outcome, const std::string& message = "");

private:
    void Repair();
    void RepairFile(const std::string& oldFile, const std::string& newFile);
    bool UpgradeMaster();
    bool UpgradeSites();
    void Show(const std::string& line) const;

    TUpgradeView m_view;
    std::string m_root;  // ends with "/"
};

}  // namespace quarrow
