/*
 * Masks password-like values in log text and writes it to log files that are kept as open
 * descriptors in m_files, keyed by full path. WriteToLogFile checks LoggingActive and the tag,
 * opens or reuses the file through CreateLogFile, redacts the text, prefixes each non-blank line
 * and appends it. It then closes the file unless KeepOpen is set, and hands it to ArchiveLogFiles
 * for size-based rotation. Every public member takes the same recursive mutex, so members can call
 * one another while a caller already holds Lock(). ProcessLogger builds one shared, preconfigured
 * instance on first use.
 */
#include "core/LogToFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

namespace core {

namespace fs = std::filesystem;

namespace {

// "." and "-" count as word characters, so "db.password" or "smtp-pwd" is taken as one key.
bool IsWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Substring match after lowercasing: "userPassword", "PWD" and "client_secret" are keys. "pass"
// must be the whole word, so "passage" is not a key.
bool IsSecretKey(const std::string& word)
{
    const std::string lower = platform::LowerCase(word);
    return lower == "pass" || lower.find("password") != std::string::npos ||
           lower.find("passwd") != std::string::npos || lower.find("pwd") != std::string::npos ||
           lower.find("secret") != std::string::npos;
}

// True only with at least one capital and no lowercase letter: "PASS" and "PASS_1" pass, while
// "Pass" and "123" do not.
bool IsCapitals(const std::string& word)
{
    bool letter = false;
    for (const char c : word) {
        if (c >= 'a' && c <= 'z') return false;
        letter = letter || (c >= 'A' && c <= 'Z');
    }
    return letter;
}

// Masks the value that starts at pos; stopAt are the characters that end an unquoted value ("" = end of line).
// Returns the position after the masked part.
size_t MaskValue(std::string& line, size_t pos, const char* stopAt)
{
    // A quoted value is scanned to its matching quote, and a backslash skips the next character.
    // Example: `"a\"b"` becomes `"***"` and the result points just past the closing quote (pos+5).
    // Two adjacent quotes are left as they are.
    if (pos >= line.size()) return pos;
    const char first = line[pos];
    if (first == '"' || first == '\'') {
        size_t close = pos + 1;
        while (close < line.size() && line[close] != first) close += line[close] == '\\' ? 2 : 1;
        // A backslash as the last character steps close past the end, so it is clamped before
        // replace.
        if (close > line.size()) close = line.size();
        if (close == pos + 1) return close + 1;  // empty value
        line.replace(pos + 1, close - pos - 1, "***");
        return pos + 5;
    }
    // Unquoted example: "pwd=abc&x=1" with stopAt " \t&;," becomes "pwd=***&x=1", and the result
    // points at the "&" so scanning continues with "x=1".
    size_t end = *stopAt ? line.find_first_of(stopAt, pos) : std::string::npos;
    if (end == std::string::npos) end = line.size();
    if (end == pos) return pos;
    line.replace(pos, end - pos, "***");
    return pos + 3;
}

// Walks the line word by word. After each key it masks the value, then resumes from the position
// MaskValue returns, so several keys on one line are all masked.
std::string RedactLine(std::string line)
{
    size_t i = 0;
    while (i < line.size()) {
        if (!IsWordChar(line[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && IsWordChar(line[end])) ++end;
        const std::string word = line.substr(i, end - i);
        if (!IsSecretKey(word)) {
            i = end;
            continue;
        }
        size_t j = end;
        // A key in quotes, as in `"password": "x"`, has its closing quote skipped so the ":" is
        // still found; the result is `"password": "***"`.
        if (i > 0 && (line[i - 1] == '"' || line[i - 1] == '\'') && j < line.size() && line[j] == line[i - 1]) ++j;
        size_t k = j;
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
        if (k < line.size() && (line[k] == '=' || line[k] == ':')) {
            const bool equals = line[k] == '=';
            ++k;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            // After "=" the value stops at a blank or one of "&;,". After ":" it runs to the end
            // of the line, so "Password: a b c" becomes "Password: ***".
            i = MaskValue(line, k, equals ? " \t&;," : "");
        } else if (k > end && k < line.size() && IsCapitals(word)) {
            i = MaskValue(line, k, "");
        } else {
            i = end;
        }
    }
    return line;
}

// Archive n of a log file: the name up to its first ".", the number, and the extension.
std::string ArchiveName(const fs::path& file, int n)
{
    // Example: "/logs/Log.Txt" with n 3 gives "/logs/Log3.Txt". For "a.b.txt" the base stops at
    // the first dot and only the last extension is kept, giving "a3.txt".
    const std::string name = file.filename().string();
    const size_t dot = name.find('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = file.extension().string();
    return (file.parent_path() / (base + std::to_string(n) + ext)).string();
}

}  // namespace

std::string RedactSecrets(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    size_t pos = 0;
    // Splits at each single CR or LF and copies the break character back, so line breaks survive
    // unchanged. "\r\n" yields an empty piece between the two, and an empty text yields one empty
    // piece.
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        result += RedactLine(text.substr(pos, end - pos));
        if (end == text.size()) break;
        result += text[end];
        pos = end + 1;
    }
    return result;
}

TLogToFile::TLogToFile() = default;

TLogToFile::~TLogToFile() { ClearLogFileList(); }

std::string TLogToFile::GetFullPathName(const std::string& FileName) const
{
    auto lock = std::lock_guard<std::recursive_mutex>(m_mutex);
    const std::string name = FileName.empty() ? LogFileName : FileName;
    // Example: "x.log" becomes ExecutableFolder() + "/x.log"; "/var/x.log" is returned as it is.
    if (!name.empty() && name[0] == '/') return name;
    return platform::ExecutableFolder() + "/" + name;
}

int TLogToFile::OpenFile(const std::string& fullName, bool empty)
{
    // Takes no lock itself; its callers hold it. A path already open returns its existing index
    // without reopening, so empty (truncation) has no effect on it.
    for (size_t k = 0; k < m_files.size(); ++k)
        if (m_files[k]->FileName == fullName) return static_cast<int>(k);
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (empty) flags |= O_TRUNC;
    const int fd = ::open(fullName.c_str(), flags, 0644);
    if (fd < 0) return -1;
    auto obj = std::make_unique<TLogFileObj>();
    obj->FileName = fullName;
    obj->Handle = fd;
    m_files.push_back(std::move(obj));
    // The index is a position in m_files and shifts when CloseLogFile erases an earlier entry, so
    // it is only meaningful while the lock is held.
    return static_cast<int>(m_files.size() - 1);
}

int TLogToFile::CreateLogFile(const std::string& FileName)
{
    auto lock = Lock();
    const std::string fullName = GetFullPathName(FileName);
    struct stat st {};
    const bool exists = ::stat(fullName.c_str(), &st) == 0;
    // With OverwriteExistingFile, a file that is not already open is truncated. Each write without
    // KeepOpen closes the file, so the next write starts it afresh.
    return OpenFile(fullName, !exists || OverwriteExistingFile);
}

void TLogToFile::CloseLogFile(const std::string& FileName)
{
    auto lock = Lock();
    const std::string fullName = GetFullPathName(FileName);
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        // Names that are not open are ignored.
        if ((*it)->FileName != fullName) continue;
        ::close((*it)->Handle);
        m_files.erase(it);
        return;
    }
}

void TLogToFile::ClearLogFileList()
{
    auto lock = Lock();
    for (const auto& file : m_files) ::close(file->Handle);
    m_files.clear();
}

size_t TLogToFile::OpenFileCount() const
{
    auto lock = std::lock_guard<std::recursive_mutex>(m_mutex);
    return m_files.size();
}

void TLogToFile::WriteToLogFile(const std::string& NewText, int SpaceBefore, const std::string& FileName,
                                const std::string& Tag, bool KeepOpen, int SpaceAfter)
{
    auto lock = Lock();
    if (!LoggingActive) return;
    const std::string fullName = GetFullPathName(FileName);
    // Tag "ALL" (compared with SameText) writes regardless of LogTags. With an empty LogTags no
    // other tag is written.
    if (!platform::SameText(Tag, "ALL")) {
        bool wanted = false;
        for (const auto& t : LogTags) wanted = wanted || platform::SameText(t, Tag);
        if (!wanted) return;
    }
    const int index = CreateLogFile(fullName);
    if (index < 0) throw ELogError(platform::ErrnoText("cannot open log file", fullName));
    // The reference stays valid until CloseLogFile, since nothing else changes m_files under the
    // lock.
    const TLogFileObj& file = *m_files[static_cast<size_t>(index)];
    const std::string text = RedactSecrets(NewText);
    // The before-event receives the redacted text and runs while the lock is held.
    if (OnBeforeWriteToLog) OnBeforeWriteToLog(text, SpaceBefore, SpaceAfter, fullName);

    std::string lineStart;
    // The line start is built once, so every line of one call carries the same timestamp.
    if (IncPrefix) lineStart += Prefix;
    if (IncDateTime)
        lineStart += platform::FormatDateTime(DateTimeFormatStr.empty() ? "c" : DateTimeFormatStr, platform::Now());
    if (IncSeparator) lineStart += Separator;

    std::string out;
    for (int k = 0; k < SpaceBefore; ++k) out += '\n';
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (!platform::Trim(line).empty()) out += lineStart + line + '\n';
        if (end == text.size()) break;
        // CRLF counts as one break, and a lone CR or LF as one each. Example: "a\r\n\r\nb" with
        // SpaceBefore 1 gives "\n", then start+"a\n", then start+"b\n"; the blank line is dropped.
        pos = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? end + 2 : end + 1;
    }
    for (int k = 0; k < SpaceAfter; ++k) out += '\n';
    try {
        if (!platform::WriteAll(file.Handle, out))
            throw ELogError(platform::ErrnoText("cannot write log file", fullName));
    } catch (...) {
        // On a failed write the file is still closed unless KeepOpen, and the error propagates;
        // rotation and the after-event are skipped.
        if (!KeepOpen) CloseLogFile(fullName);
        throw;
    }
    if (!KeepOpen) CloseLogFile(fullName);
    // Rotation runs after the close, and FileName resolves to the same full path again.
    ArchiveLogFiles(FileName);
    if (OnAfterWriteToLog) OnAfterWriteToLog(text, SpaceBefore, SpaceAfter, fullName);
}

void TLogToFile::ArchiveLogFiles(const std::string& FileName)
{
    auto lock = Lock();
    if (!ArchiveActive || MaxSize <= 0) return;
    const std::string fullName = GetFullPathName(FileName);
    std::error_code ec;
    if (!fs::is_regular_file(fullName, ec)) return;
    const auto size = fs::file_size(fullName, ec);
    if (ec || static_cast<long long>(size) <= MaxSize) return;
    if (MaxHistory < 1) return;
    // A file kept open would go on being written under its archive name.
    CloseLogFile(fullName);
    // With MaxHistory 5: Log6 is removed and renamed from Log5, Log4 becomes Log5, and so on down
    // to Log1 becoming Log2. Log itself then becomes Log1. Filesystem errors are collected in ec
    // and ignored.
    for (int n = MaxHistory; n >= 1; --n) {
        const std::string older = ArchiveName(fullName, n + 1);
        if (fs::exists(older, ec)) fs::remove(older, ec);
        const std::string archive = ArchiveName(fullName, n);
        if (fs::exists(archive, ec)) fs::rename(archive, older, ec);
    }
    fs::rename(fullName, ArchiveName(fullName, 1), ec);
}

void TLogToFile::Loaded()
{
    auto lock = Lock();
    if (!ClearonCreate) return;
    const std::string fullName = GetFullPathName("");
    // Opens with truncation and closes again. A file already in m_files is reused without
    // truncation by OpenFile, and it is closed here.
    if (OpenFile(fullName, true) < 0) throw ELogError(platform::ErrnoText("cannot open log file", fullName));
    CloseLogFile(fullName);
}

TLogToFile& ProcessLogger()
{
    // Created once, on first call; C++ makes this initialization thread-safe. It is never deleted.
    // MaxSize 5000000 is in bytes.
    static TLogToFile* logger = [] {
        auto* created = new TLogToFile();
        created->LogFileName = platform::ExecutableFolder() + "/LogLogFile.Txt";
        created->OverwriteExistingFile = false;
        created->LoggingActive = true;
        created->MaxSize = 5000000;
        created->MaxHistory = 5;
        return created;
    }();
    return *logger;
}

}  // namespace core
