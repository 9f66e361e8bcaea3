#pragma once
// The file logger: appends texts to named log files, with optional line decorations, tag filtering, size-based
// rotation into numbered archives, and events around each write. The page engine has one process-wide instance.
//
// Locking: every member takes the logger's one recursive lock. A caller that changes the properties (for example
// to point the logger at a site's daily file) holds Lock() from that change to the end of its WriteToLogFile, so
// that writes and rotations of one logger never interleave and no write goes to another caller's file.
//
// Secrets: every text passes through RedactSecrets before it reaches a file or an event.
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace core {

class ELogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text with the values of password-like keys replaced by "***". A key is a word (letters, digits, "_", "-",
// ".") that holds "password", "passwd", "pwd" or "secret", or is "pass", without regard to case, optionally in
// quotes. Its value is masked when it follows:
//   "=" : up to the next blank, "&", ";" or "," (a quoted value up to its closing quote);
//   ":" : up to the end of the line (a quoted value up to its closing quote);
//   blanks, when the key is written in capitals (a protocol command such as "PASS x"): up to the end of the line.
std::string RedactSecrets(const std::string& text);

// One open log file.
struct TLogFileObj {
    std::string FileName;  // full path
    int Handle = -1;       // opened for appending
};

class TLogToFile {
public:
    using TLogEvent =
        std::function<void(const std::string& text, int spaceBefore, int spaceAfter, const std::string& fullFileName)>;

    TLogToFile();
    virtual ~TLogToFile();  // closes every open file
    TLogToFile(const TLogToFile&) = delete;
    TLogToFile& operator=(const TLogToFile&) = delete;

    // Properties; change them while holding Lock().
    std::string LogFileName = "LogFile.Txt";
    bool OverwriteExistingFile = false;
    bool ClearonCreate = false;
    bool IncDateTime = false;
    bool IncPrefix = false;
    bool IncSeparator = false;
    bool IncSuffix = false;  // kept for stored settings; a suffix is not written
    std::string Prefix;
    std::string Separator;
    std::string Suffix;
    long long MaxSize = 0;  // bytes above which the file is rotated; 0 = never
    int MaxHistory = 0;
    std::string DateTimeFormatStr = "c";
    bool LoggingActive = true;
    std::vector<std::string> LogTags;
    bool ArchiveActive = true;
    TLogEvent OnBeforeWriteToLog;
    TLogEvent OnAfterWriteToLog;

    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

    // Writes the non-blank lines of NewText, each after the line start (Prefix, date-time, Separator as switched
    // on), with SpaceBefore and SpaceAfter empty lines around them, to FileName (empty: LogFileName). A Tag other
    // than "All" is written only when it is in LogTags. Throws ELogError when the file cannot be opened.
    void WriteToLogFile(const std::string& NewText, int SpaceBefore = 0, const std::string& FileName = "",
                        const std::string& Tag = "All", bool KeepOpen = false, int SpaceAfter = 0);
    // Opens a log file (or finds it open) and returns its index among the open files; -1 when it cannot be opened.
    int CreateLogFile(const std::string& FileName);
    void CloseLogFile(const std::string& FileName);
    void ClearLogFileList();
    // Empty: LogFileName; a name that does not start with "/" gets the program's folder in front.
    std::string GetFullPathName(const std::string& FileName) const;
    // Rotation: when the file is larger than MaxSize, archive n becomes n+1 for n = MaxHistory..1 (the one past
    // MaxHistory is deleted first) and the file becomes archive 1 ("Log.Txt" -> "Log1.Txt").
    void ArchiveLogFiles(const std::string& FileName);
    // After loading stored settings: with ClearonCreate the log file is emptied once.
    virtual void Loaded();

    size_t OpenFileCount() const;

private:
    int OpenFile(const std::string& fullName, bool empty);

    mutable std::recursive_mutex m_mutex;
    std::vector<std::unique_ptr<TLogFileObj>> m_files;
};

// The process-wide logger: LogFileName is the program's folder + "/LogLogFile.Txt", MaxSize 5000000,
// MaxHistory 5.
TLogToFile& ProcessLogger();

}  // namespace core
