#pragma once
// The recursive file search of the setup programs, and the field cutter it splits its folder list with.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace setup {

// Cuts the leading field off Text: Field becomes the part before the earliest character of Delimiters, Text the
// part after it. When none occurs, Field becomes the whole Text and Text becomes empty.
void FindDelimitedField(std::string& Text, const std::string& Delimiters, std::string& Field);

// What the search knows of a file it found.
struct TFileData {
    std::string name;  // the file name alone
    std::uintmax_t size = 0;
    bool readOnly = false;             // no write permission for its owner
    platform::TDateTime modified = 0;  // local date-time; 0 when the file has no time
};

class TFindFile {
public:
    using TFileFound = std::function<void(const std::string& path, const TFileData& data)>;
    using TDirEvent = std::function<void(const std::string& folder)>;

    // Masks separated by ";" or ","; each is trimmed and lower-cased, duplicates are dropped and the list is kept
    // sorted; an empty text gives "*.*". Read back joined by ";". Masks match names without regard to case;
    // "*.*" matches every name, with or without a dot.
    void SetFileMask(const std::string& masks);
    std::string FileMask() const;

    std::string RootDirectory;       // folders separated by ";"
    bool RecurseDirectories = true;  // sub-folders too
    TFileFound OnFileFound;
    TDirEvent OnBeforeDirSearched;
    TDirEvent OnAfterDirSearched;
    // Called between two entries, so a window can keep its events flowing (and set Abort).
    std::function<void()> OnBetweenEntries;

    // Searches every existing folder of RootDirectory (trimmed, without a trailing slash). Folders are searched
    // depth first, entries in name order; a folder given to the events ends in "/". A link to a folder is not
    // followed (a link back up would never end).
    void Execute();
    void Abort() { m_aborted = true; }
    bool Aborted() const { return m_aborted; }
    bool Busy() const { return m_busy; }

private:
    void SearchFolder(const std::string& folder);

    std::vector<std::string> m_masks{"*.*"};
    bool m_aborted = false;
    bool m_busy = false;
};

}  // namespace setup
