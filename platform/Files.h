#pragma once
// Low-level file writing shared by the code that keeps its own files (log files, settings files, stores).
#include <string>
#include <string_view>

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
bool ReplaceFile(const std::string& path, std::string_view content, int newMode, std::string& error,
                 bool flush = true);

// True when the file at path holds exactly content (false when it cannot be read).
bool FileHolds(const std::string& path, std::string_view content);

}  // namespace platform
