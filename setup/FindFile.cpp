/*
 * Searches one or more folders for files that match a set of name masks, reporting each hit
 * through callbacks with its size, owner write permission and local modification time. Execute
 * splits RootDirectory and hands each existing folder to SearchFolder. SearchFolder lists the
 * folder once, makes one pass per mask over the listing and then recurses into the sub-folders.
 * m_aborted, set through Abort from a callback, is checked between entries and stops every level.
 */
#include "setup/FindFile.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/Helpers.h"

namespace setup {

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

platform::TDateTime LocalDateTime(std::time_t seconds, long nanoseconds)
{
    // A zero time stands for a file without a time and gives 0, not the local date of the epoch.
    if (seconds == 0 && nanoseconds == 0) return 0;
    struct tm tm {};
    if (!::localtime_r(&seconds, &tm)) return 0;
    platform::TDateTime date = 0;
    platform::TDateTime time = 0;
    // A leap second (tm_sec 60) is clamped to 59 so that TryEncodeTime accepts it; the sub-second
    // part is dropped.
    if (!platform::TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date) ||
        !platform::TryEncodeTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), 0, time))
        return 0;
    return platform::ComposeDateTime(date, time);
}

// "*.*" matches every name, as on the systems the masks come from, a name without a dot too.
bool MaskMatches(const std::string& mask, const std::string& lowerName)
{
    // fnmatch gets no flags, so a leading dot or a slash gets no special treatment; case does not
    // matter because mask and name are both lower case.
    return mask == "*.*" || ::fnmatch(mask.c_str(), lowerName.c_str(), 0) == 0;
}

}  // namespace

void FindDelimitedField(std::string& Text, const std::string& Delimiters, std::string& Field)
{
    // Example: Text "a;b,c" with Delimiters ";," gives Field "a" and Text "b,c". A trailing
    // delimiter leaves Text empty, which ends the callers' loops.
    const auto at = Text.find_first_of(Delimiters);
    if (at == std::string::npos) {
        Field = Text;
        Text.clear();
        return;
    }
    Field = Text.substr(0, at);
    Text.erase(0, at + 1);
}

void TFindFile::SetFileMask(const std::string& masks)
{
    std::set<std::string> found;
    std::string rest = masks;
    std::string field;
    while (!rest.empty()) {
        FindDelimitedField(rest, ";,", field);
        field = Lower(Trim(field));
        if (!field.empty()) found.insert(field);
    }
    // The std::set supplies the sorted, duplicate-free order: "*.DBF; *.dbf,*.cdx" becomes "*.cdx"
    // and "*.dbf".
    m_masks.assign(found.begin(), found.end());
    if (m_masks.empty()) m_masks = {"*.*"};
}

std::string TFindFile::FileMask() const
{
    std::string result;
    for (const auto& mask : m_masks) result += (result.empty() ? "" : ";") + mask;
    return result;
}

void TFindFile::Execute()
{
    m_aborted = false;
    m_busy = true;
    std::string rest = RootDirectory;
    std::string folder;
    while (!rest.empty() && !m_aborted) {
        FindDelimitedField(rest, ";", folder);
        folder = Trim(folder);
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        std::error_code ec;
        // A lone "/" is kept by the trimming, and a "/" is appended to each folder before it is
        // searched.
        if (!folder.empty() && std::filesystem::is_directory(folder, ec)) SearchFolder(folder + "/");
    }
    m_busy = false;
}

void TFindFile::SearchFolder(const std::string& folder)
{
    // One listing of the folder, in name order; entries that vanish meanwhile are passed over.
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    // Sorted by the byte order of the file name, so upper-case names come before lower-case ones.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

    auto between = [&] {
        if (OnBetweenEntries) OnBetweenEntries();
        return !m_aborted;
    };

    if (OnFileFound) {
        // Each mask makes its own pass over the listing, with its own before and after events, so
        // a name that two masks match is reported once per mask.
        for (const auto& mask : m_masks) {
            if (m_aborted) break;
            if (OnBeforeDirSearched) OnBeforeDirSearched(folder);
            for (const auto& entry : entries) {
                if (!core::MyFilter(entry)) continue;
                const std::string name = entry.path().filename().string();
                if (!MaskMatches(mask, Lower(name))) continue;
                struct stat st {};
                TFileData data;
                data.name = name;
                // When lstat fails the file is still reported, with size 0 and no time.
                if (::lstat(entry.path().c_str(), &st) == 0) {
                    data.size = static_cast<std::uintmax_t>(st.st_size);
                    data.readOnly = (st.st_mode & S_IWUSR) == 0;
                    data.modified = LocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
                }
                OnFileFound(folder + name, data);
                // The break ends only this mask's pass; the outer loop and the recursion then see
                // m_aborted and stop.
                if (!between()) break;
            }
            if (OnAfterDirSearched) OnAfterDirSearched(folder);
        }
    }
    if (m_aborted || !RecurseDirectories) return;
    for (const auto& entry : entries) {
        std::error_code typeError;
        // is_directory follows links, so the is_symlink test is what keeps links to folders out;
        // MyFilter is not applied to folders.
        if (!entry.is_directory(typeError) || entry.is_symlink(typeError)) continue;
        if (!between()) return;
        SearchFolder(folder + entry.path().filename().string() + "/");
        if (m_aborted) return;
    }
}

}  // namespace setup
