#pragma once
// Low-level file writing shared by the code that keeps its own files (log files, settings files, stores).
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes all of data to the open file fd, going on after short writes and interrupts. False, with errno set by
// the failing write, when the data cannot be written; the caller reports it with its own error type.
bool WriteAll(int fd, std::string_view data);

// "<what> <path>: <system text of errno>", the message of a failed file operation.
std::string ErrnoText(std::string_view what, std::string_view path);

// An exclusive flock on "<path>.lock" (made with lockMode when missing), held until the object goes. Several
// processes that change one file take it around their read-modify-write.
class TFileLock {
public:
    TFileLock() = default;
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // False, with the message in error, when the lock file cannot be opened or locked.
    bool Lock(const std::string& path, int lockMode, std::string& error);

private:
    int m_fd = -1;
};

// Writes content to a temporary file beside path, flushes it (unless flush is false) and renames it into place, so
// that a reader sees the old or the new file whole. Without the flush, a crash of the machine may leave the file
// empty: for files that are written again from their source at each use. The new file keeps the mode of the file
// it replaces, else gets newMode. False, with the message in error, when any step fails (the temporary file is then
// removed).
bool ReplaceFile(const std::string& path, std::string_view content, int newMode, std::string& error, bool flush = true);

// Crash-safe replacement, shared by every writer that replaces a file or a folder. The rule: the old content stays
// reachable under its own name until the new content is complete and synced; then one atomic step (a rename over
// the old name, a rename exchange, or a link first) switches; and at start a program repairs what a killed run
// left (RepairInterruptedReplace) before it does anything else.

// fsync of the file at path (false, errno set, when it cannot be opened or synced).
bool SyncFile(const std::string& path);

// fsync of the folder that holds path, so that a rename or a link into it survives a crash of the machine.
bool SyncFolderOf(const std::string& path);

// Puts the complete file made in place of target in one step: made is synced, renamed over target (which need not
// exist), and the folder synced. Both must lie in one file system. False, with the message in error, when a step
// fails (made then stays as it is).
bool InstallFile(const std::string& made, const std::string& target, std::string& error);

// Like InstallFile, but never replaces: made is linked to target (refused when target exists, error names it) and
// then removed. For a first copy that must not overwrite one made meanwhile.
bool InstallNewFile(const std::string& made, const std::string& target, std::string& error);

// Copies from to target through a synced temporary file beside target and one atomic step (replacing target, or,
// with keepExisting, never replacing it). False, with the message in error, when a step fails.
bool CopyFileSafely(const std::string& from, const std::string& target, bool keepExisting, std::string& error);

// What a killed replacement of target may have left, repaired: a lone "<target>.bak" (target missing) is renamed
// back to target; a ".bak" beside an existing target is kept and named; each file of halfMade that exists (a copy
// that was still being made) is removed. Answers one line per thing found or done, for the caller's log; empty
// when nothing was left.
std::vector<std::string> RepairInterruptedReplace(const std::string& target, const std::vector<std::string>& halfMade);

// True when the file at path holds exactly content (false when it cannot be read).
bool FileHolds(const std::string& path, std::string_view content);

}  // namespace platform
