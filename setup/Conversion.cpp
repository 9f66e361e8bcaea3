/*
 * Converts an old folder of xBase tables to a new table layout. The folder is set aside under
 * another name, and the template's empty tables are copied into a work folder beside it. A
 * TFindFile search then finds each old table, and the table is appended into its new counterpart
 * by the engine commands that TableCommands builds for its kind. The converted files then
 * overwrite the old ones in the set-aside folder, old table files with no new counterpart are
 * deleted, and the folder is renamed back. The helpers compare lower-cased names, so table
 * matching ignores case.
 */
#include "setup/Conversion.h"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <set>

#include "core/DataQuery.h"
#include "core/SiteUpgrade.h"
#include "platform/Automation.h"
#include "platform/Files.h"
#include "platform/Strings.h"
#include "platform/xbase/Client.h"
#include "setup/FindFile.h"

namespace fs = std::filesystem;

namespace setup {

namespace {

// Space-separated lower-case names that IsLookupTable searches as one text, so a match anywhere in
// it counts, even inside a longer name.
const char* const kLookupNames =
    "department campstatus confidence camptype category division fob idstatus mr_ms userfields category paystatus "
    "countries cities states regarding salutation shipstatus shipvia terms title taskprog taskcat";

std::string BaseName(const std::string& fileName)
{
    // Drops the last four characters, taken to be a dot and a three-letter extension:
    // "Category.DBF" gives "category"; a name of four characters or fewer gives an empty string.
    const std::string lower = platform::LowerCase(fileName);
    return lower.size() > 4 ? lower.substr(0, lower.size() - 4) : std::string();
}

// A table file of the xBase engine: the table, its memo file or its index file.
bool IsTableFile(const fs::path& path)
{
    const std::string ext = platform::LowerCase(path.extension().string());
    return ext == ".dbf" || ext == ".fpt" || ext == ".dbt" || ext == ".cdx";
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the rename fail when the target already exists, so an existing folder
    // is never overwritten; 0 means success.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::string Stem(const fs::path& path) { return platform::LowerCase(path.stem().string()); }

// The table files directly in a folder.
std::vector<fs::path> TableFiles(const std::string& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && IsTableFile(it->path())) files.push_back(it->path());
    return files;
}

bool HasFileNoCase(const std::string& folder, const std::string& name)
{
    // Compares whole names with SameText, so a file "EMAIL.DBF" answers a search for "email.dbf";
    // an entry of any type counts.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (platform::SameText(it->path().filename().string(), name)) return true;
    return false;
}

// Removes the table files of one table (any case) from a folder.
void RemoveTable(const std::string& folder, const std::string& stem)
{
    for (const fs::path& file : TableFiles(folder)) {
        if (Stem(file) != stem) continue;
        std::error_code error;
        fs::remove(file, error);
        if (error) core::LogIgnoredError("address-book conversion", "cannot remove " + file.string());
    }
}

std::string DistinctCopy(const std::string& base)
{
    // By default the copy is ordered by the base name itself. The branches below replace that
    // order for tables whose key column has another name and are tried in this order, so "cities"
    // gives "SELECT * from cities DISTINCT ORDER BY CITY INTO TABLE Temp".
    std::string order = " DISTINCT ORDER BY " + base + " INTO TABLE Temp";
    if (base.find("countries") != std::string::npos)
        order = " DISTINCT ORDER BY COUNTRY INTO TABLE Temp";
    else if (base.find("cities") != std::string::npos)
        order = " DISTINCT ORDER BY CITY INTO TABLE Temp";
    else if (base.find("category") != std::string::npos)
        order = " DISTINCT ORDER BY category INTO TABLE Temp";
    else if (base.find("states") != std::string::npos)
        order = " DISTINCT ORDER BY STATE INTO TABLE Temp";
    else if (base.find("userfields") != std::string::npos)
        order = " DISTINCT ORDER BY FIELD_ID INTO TABLE Temp";
    return "SELECT * from " + base + order;
}

}  // namespace

bool IsLookupTable(const std::string& fileName)
{
    // kLookupNames is all lower case, and BaseName lower-cases the file name before the search, so
    // the match ignores case.
    return std::string(kLookupNames).find(BaseName(fileName)) != std::string::npos;
}

TTableKind KindOfTable(const std::string& fileName)
{
    // This test comes before the lookup test, so a name containing "resource.dbf" is Resource even
    // when it also matches a lookup name.
    if (platform::LowerCase(fileName).find("resource.dbf") != std::string::npos) return TTableKind::Resource;
    return IsLookupTable(fileName) ? TTableKind::Lookup : TTableKind::Other;
}

std::vector<std::string> TableCommands(TTableKind kind, const std::string& N, const std::string& P)
{
    // N is opened exclusively in the engine's default folder, and the rows of P that are not
    // marked deleted are appended to it.
    const std::string use = "use " + N + " excl";
    const std::string append = "appe from " + P + " FOR .not. DELETED()";
    switch (kind) {
    // After the append and "recall all", rows are deleted in two passes that start from fixed
    // record positions; only the first pass is packed.
    case TTableKind::Resource:
        return {"use",
                use,
                "set safety off ",
                append,
                "recall all ",
                "go top ",
                "skip 16 ",
                "Delete next 10000 ",
                "Pack ",
                "Go top ",
                "skip 1 ",
                "Delete next 10000 ",
                "use",
                "Close databases"};
    case TTableKind::Lookup:
        // Empties the new table and takes in the old rows, then replaces them with a distinct,
        // ordered copy made through the Temp table, so duplicate rows drop out.
        return {"use",
                use,
                "set safety off ",
                "zap ",
                append,
                "Close databases ",
                DistinctCopy(BaseName(N)),
                "Close databases ",
                use,
                "zap ",
                "appe from temp ",
                "Close databases "};
    case TTableKind::Email:
        // The rows are gathered in the work folder's email.dbf and copied back over the old file
        // at P, which then gets the uniq_email index tag; the work copy is emptied again.
        return {"use",
                use,
                "set safety off ",
                "zap ",
                append,
                "copy to " + P,
                "zap ",
                "close tables ",
                "use " + P,
                "index on uniq_email tag uniq_email",
                "use ",
                "close tables ",
                "Close databases"};
    case TTableKind::Other: break;
    }
    // Other tables are packed and emptied before the append, so only the old rows that are not
    // deleted remain.
    return {"use", use, "set safety off ", "pack ", "zap ", append, "Close databases"};
}

bool Upgraded(const std::string& Folder, const std::string& TemplateFolder, const TConversionOptions& options,
              int* converted)
{
    auto status = [&](const std::string& text) {
        if (options.status) options.status(text);
    };
    auto busy = [&](bool on) {
        if (options.busyCursor) options.busyCursor(on);
    };
    std::string folder = Folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A conversion killed while it had the folder set aside: the folder is put back first, its work folder goes.
    std::error_code leftError;
    // Runs only when Folder is missing and Folder plus "xox" is a directory that can be renamed
    // back without replacing anything. The work folder of that earlier run, Folder plus "xoxx", is
    // then removed.
    if (!fs::exists(folder, leftError) && fs::is_directory(folder + "xox", leftError) &&
        RenameNoReplace(folder + "xox", folder)) {
        fs::remove_all(folder + "xoxx", leftError);
        core::LogNote("address-book conversion", folder + ": set aside by an interrupted conversion, put back");
    }

    // 1. Set aside: nobody reaches the tables under the folder's own name while they are converted.
    std::string setAside;
    // RenameSrcDir moves the folder and puts its new path into setAside. A failure means the
    // folder is in use, and nothing has been changed yet.
    if (!core::RenameSrcDir(folder, setAside)) {
        if (options.errorBox) options.errorBox(kFolderBusy);
        return false;
    }
    // The work folder lies beside the set-aside one. On the error paths giveBack deletes it and
    // restores the original name, leaving the old tables untouched.
    const std::string work = setAside + "x";
    auto giveBack = [&] {
        std::error_code error;
        fs::remove_all(work, error);
        if (RenameNoReplace(setAside, folder)) return true;
        core::LogIgnoredError("address-book conversion", "cannot rename " + setAside + " back");
        return false;
    };

    // 2. The work folder with the new empty tables.
    busy(true);
    status("Preparing for upgrade...");
    std::error_code error;
    fs::create_directories(work, error);
    // Only the top-level table files of the template are copied; once one copy fails, error stays
    // set and the remaining copies are skipped.
    for (const fs::path& file : TableFiles(TemplateFolder))
        if (!error) fs::copy_file(file, fs::path(work) / file.filename(), fs::copy_options::overwrite_existing, error);
    if (error) {
        giveBack();
        busy(false);
        if (options.errorBox) options.errorBox("The new tables could not be prepared: " + error.message());
        return false;
    }

    // 3. The old tables.
    std::vector<std::string> tables;
    TFindFile find;
    find.SetFileMask("*.dbf");
    // RecurseDirectories keeps its default, so tables in sub-folders, such as mail data under
    // email/data, are found too.
    find.RootDirectory = setAside;
    find.OnFileFound = [&](const std::string& path, const TFileData&) { tables.push_back(path); };
    find.OnBetweenEntries = options.betweenEntries;
    find.Execute();

    // 4. The engine.
    status("Upgrade started...");
    platform::TComObject engine;
    // With no old tables no engine is created; engine stays unassigned and step 6 skips it.
    if (!tables.empty()) {
        std::string description;
        if (platform::Failed(platform::TryCreateObject(options.engineClass, engine, &description))) {
            giveBack();
            busy(false);
            if (options.errorBox) options.errorBox("The xBase engine could not be created: " + description);
            return false;
        }
        // With the default folder set to work, the commands can name the new tables by file name
        // alone; a setting that fails is logged and the run goes on.
        for (const std::string& command : {"set default to \"" + work + "\"", std::string("set sysformats on"),
                                           std::string("set point to \".\""), std::string("set sysformats off")}) {
            try {
                xbase::RunCommand(engine, command);
            } catch (const std::exception& failure) {
                core::LogIgnoredError("address-book conversion, " + command, failure.what());
            }
        }
    }

    // 5. Each old table into its new one.
    int count = 0;
    std::set<std::string> keptOld;  // tables whose commands failed: their old files stay
    bool first = true;
    for (const std::string& table : tables) {
        const std::string name = fs::path(table).filename().string();
        if (first) status("Upgrading..." + name);
        first = false;
        // Mail tables are recognised by their lower-cased path and are converted through
        // email.dbf, whatever their own name is.
        const bool mail = platform::LowerCase(table).find("/email/data/") != std::string::npos;
        std::vector<std::string> commands;
        if (!mail) {
            // An old table with no same-named file in the work folder is neither converted nor
            // counted, and step 7 deletes it when it lies in the top folder.
            if (!HasFileNoCase(work, name)) continue;  // no counterpart in the new layout
            status("Upgrading..." + name + " " + name);
            commands = TableCommands(KindOfTable(name), name, "\"" + setAside + "/" + name + "\"");
        } else {
            status("Upgrading... " + name);
            commands = TableCommands(TTableKind::Email, "email.dbf", "\"" + table + "\"");
        }
        try {
            // A command that throws stops this table's list, so count grows only when every
            // command has run.
            for (const std::string& command : commands) xbase::RunCommand(engine, command);
            ++count;
        } catch (const std::exception& failure) {
            core::LogIgnoredError("address-book conversion of " + table, failure.what());
            // The stem also covers the table's memo and index files, so step 7 neither replaces
            // nor deletes any of them; closing the databases lets the next table start with
            // nothing open.
            if (!mail) keptOld.insert(Stem(name));
            try {
                xbase::RunCommand(engine, "Close databases");
            } catch (const std::exception&) {  // nothing open
            }
        }
        // The DISTINCT copy leaves Temp files in the work folder; without this removal, step 7
        // would copy them into the address book.
        if (!mail && KindOfTable(name) == TTableKind::Lookup) RemoveTable(work, "temp");
    }

    // 6. Close the engine.
    if (engine.Assigned()) {
        for (const char* command : {"Close databases", "clear memory", "close databases", "close all"}) {
            try {
                xbase::RunCommand(engine, command);
            } catch (const std::exception& failure) {
                core::LogIgnoredError("address-book conversion, " + std::string(command), failure.what());
            }
        }
        // An empty object replaces the engine after the closing commands and before the work files
        // are copied.
        engine = platform::TComObject();
    }

    // 7. The converted tables in place of the old ones; every other file stays.
    // Each converted table replaces its old file in one step (the old one stays whole until then); only then do the
    // old tables the conversion has no new file for go.
    std::set<std::string> replaced;
    for (const fs::path& file : TableFiles(work)) {
        if (keptOld.count(Stem(file))) continue;
        std::string copyError;
        // Converted files of failed tables are skipped, and each successful copy is recorded by
        // file name so that the next loop keeps it.
        if (platform::CopyFileSafely(file.string(), (fs::path(setAside) / file.filename()).string(), false, copyError))
            replaced.insert(file.filename().string());
        else
            core::LogIgnoredError("address-book conversion", copyError);
    }
    for (const fs::path& file : TableFiles(setAside)) {
        if (keptOld.count(Stem(file)) || replaced.count(file.filename().string())) continue;
        // Owner write permission is added first so that read-only old files can be removed; only
        // files directly in the set-aside folder are considered, and sub-folders stay as they are.
        fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, error);
        fs::remove(file, error);
        if (error) core::LogIgnoredError("address-book conversion", "cannot remove " + file.string());
    }
    // The rename runs even when some tables failed, and the call's result is this rename, not the
    // table count.
    const bool renamedBack = RenameNoReplace(setAside, folder);
    if (!renamedBack) core::LogIgnoredError("address-book conversion", "cannot rename " + setAside + " back");
    fs::remove_all(work, error);

    // 8. Done.
    if (converted) *converted = count;
    busy(false);
    status("Upgrade completed");
    // The count is reported even when the rename back has failed.
    if (options.infoBox) options.infoBox("The Database has been upgraded (" + std::to_string(count) + ") Files");
    return renamedBack;
}

}  // namespace setup
