#include "core/Helpers.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/DataQuery.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

namespace core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kControlSection = "Control";

std::mutex g_keyMutex;
long long g_keyMillisecond = -1;  // the millisecond of the last key
int g_keyStart = 0;               // its random start
int g_keyCount = 0;               // keys made in it
std::function<int()> g_keyRandom;

int RandomStart()
{
    if (g_keyRandom) return ((g_keyRandom() % 1000) + 1000) % 1000;
    unsigned short value = 0;
    while (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    }
    return value % 1000;
}

long long Milliseconds(platform::TDateTime time) { return std::llround(time * 86400000.0); }

platform::TDateTime FromMilliseconds(long long ms) { return static_cast<double>(ms) / 86400000.0; }

}  // namespace

std::string GetIniFileValue(const std::string& IniFileName, const std::string& KeyName)
{
    return platform::TIniFile(IniFileName).ReadString(kControlSection, KeyName, "");
}

void SetIniFileValue(const std::string& IniFileName, const std::string& KeyName, const std::string& MyValue)
{
    platform::TIniFile(IniFileName).WriteString(kControlSection, KeyName, MyValue);
}

std::string FormatUnique_id(platform::TDateTime time, int number)
{
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", ((number % 1000) + 1000) % 1000);
    return platform::FormatDateTime("yymmddhhnnsszzz", time) + digits;
}

std::string NewUnique_id()
{
    std::unique_lock<std::mutex> lock(g_keyMutex);
    for (;;) {
        const long long now = Milliseconds(platform::Now());
        if (now > g_keyMillisecond) {
            g_keyMillisecond = now;
            g_keyStart = RandomStart();
            g_keyCount = 0;
        } else if (g_keyCount >= 1000) {
            if (now < g_keyMillisecond) {
                // The clock went back: carry on in the next millisecond after the last one used.
                ++g_keyMillisecond;
                g_keyStart = RandomStart();
                g_keyCount = 0;
            } else {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                lock.lock();
                continue;
            }
        }
        const int number = (g_keyStart + g_keyCount) % 1000;
        ++g_keyCount;
        return FormatUnique_id(FromMilliseconds(g_keyMillisecond), number);
    }
}

void SetUnique_idRandomForTests(std::function<int()> random)
{
    std::lock_guard<std::mutex> guard(g_keyMutex);
    g_keyRandom = std::move(random);
    g_keyMillisecond = -1;
    g_keyCount = 0;
}

std::string AddBackSlash(const std::string& Path)
{
    std::string result = platform::Trim(Path);
    if (!result.empty() && result.back() != '/') result += '/';
    return result;
}

std::string GetDataPath(const std::string& m)
{
    std::string path = m;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path[0] == '.') path = AddBackSlash(platform::ExecutableFolder()) + path.substr(std::min<size_t>(2, path.size()));
    return AddBackSlash(path);
}

int WholeNumberOr(const std::string& text, int fallback)
{
    try {
        return StrToInt(text);
    } catch (const platform::EConvertError&) {
        return fallback;
    }
}

int CBStrToInt(const std::string& str)
{
    size_t i = 0;
    while (i < str.size() && (str[i] == ' ' || str[i] == '\t')) ++i;
    bool negative = false;
    if (i < str.size() && (str[i] == '+' || str[i] == '-')) negative = str[i++] == '-';
    int base = 10;
    if (i < str.size() && str[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < str.size() && str[i] == '0' && (str[i + 1] == 'x' || str[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= str.size()) return 0;
    long long value = 0;
    for (; i < str.size(); ++i) {
        const char c = str[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return 0;
        value = value * base + digit;
        if (value > static_cast<long long>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

int StrToInt(const std::string& text)
{
    const std::string trimmed = platform::Trim(text);
    int value = 0;
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    if (first != last && *first == '+' && !(last - first > 1 && first[1] == '-'))
        ++first;  // "+5", but not "+-5"
    auto [end, error] = std::from_chars(first, last, value);
    if (trimmed.empty() || error != std::errc() || end != last)
        throw platform::EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

bool MyFilter(const fs::directory_entry& entry)
{
    std::error_code ec;
    return !entry.is_directory(ec) || entry.is_symlink(ec);
}

void DeleteAllFilesFromDir(const std::string& Dir)
{
    std::string dir = Dir;
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (platform::Trim(dir).empty()) return;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!MyFilter(*it)) continue;
        std::error_code ignored;
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove(it->path(), ignored);
    }
}

void CopyAllFiles(const std::string& PathDef, const std::string& PathData, bool bFailIfExists)
{
    std::error_code ec;
    if (!fs::exists(PathDef, ec)) return;
    fs::create_directories(PathData, ec);
    std::vector<fs::path> files;
    for (fs::directory_iterator it(PathDef, ec), end; !ec && it != end; it.increment(ec))
        if (MyFilter(*it)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    // Each file through a synced temporary copy and one atomic step: a file is never seen, or left, half copied.
    for (const fs::path& file : files) {
        const fs::path target = fs::path(PathData) / file.filename();
        std::string error;
        if (!platform::CopyFileSafely(file.string(), target.string(), bFailIfExists, error))
            LogIgnoredError("CopyAllFiles", error);
    }
}

namespace {

std::atomic<unsigned> g_copyCount{0};

// Copies one file to target through a temporary file beside it; with keep an existing target stays.
void CopyOneFile(const fs::path& source, const fs::path& target, bool keep)
{
    std::error_code ec;
    if (keep && fs::exists(fs::symlink_status(target, ec)))
        return;
    const fs::path temp = target.parent_path() / (".~copy." + std::to_string(::getpid()) + "." +
                                                  std::to_string(g_copyCount.fetch_add(1)) + ".tmp");
    std::string failure;
    if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec)) {
        failure = ec.message();
    } else if (!platform::SyncFile(temp.string())) {
        failure = std::strerror(errno);
    } else if (keep) {
        // link() refuses an existing target: a copy made meanwhile by someone else stays as it is.
        if (::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST)
            failure = std::strerror(errno);
    } else {
        fs::rename(temp, target, ec);
        if (ec)
            failure = ec.message();
    }
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!failure.empty())
        LogIgnoredError("CopyFolderTree", "cannot copy " + source.string() + " to " + target.string() + ": " + failure);
}

}  // namespace

void CopyFolderTree(const std::string& Source, const std::string& Dest, bool bKeepExisting)
{
    std::error_code ec;
    if (!fs::is_directory(Source, ec))
        return;
    const std::string dest = Dest;
    fs::create_directories(dest, ec);
    if (ec) {
        LogIgnoredError("CopyFolderTree", "cannot make " + dest + ": " + ec.message());
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (fs::recursive_directory_iterator it(Source, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec)
        LogIgnoredError("CopyFolderTree", "cannot list " + Source + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        const std::string relative = entry.path().lexically_relative(Source).string();
        try {
            if (entry.is_directory(ec)) {
                platform::ResolvePath(dest, relative, true);
            } else if (entry.is_regular_file(ec)) {
                CopyOneFile(entry.path(), platform::ResolveFilePath(dest, relative, true), bKeepExisting);
            }
        } catch (const std::exception& error) {
            LogIgnoredError("CopyFolderTree", "cannot copy " + entry.path().string() + ": " + error.what());
        }
    }
}

bool IsSiteFolderName(std::string_view name)
{
    if (platform::Trim(name).empty())
        return false;
    if (name == "." || name == "..")  // separators are refused below: ".." can only be the whole name
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool IsSafeSiteName(std::string_view name) { return SafeSiteNameError(name).empty(); }

std::string SafeSiteNameError(std::string_view name)
{
    if (name.empty())
        return "A site name must not be blank";
    if (name.size() > kMaxSiteNameLength)
        return "A site name holds at most " + std::to_string(kMaxSiteNameLength) + " characters";
    const bool alphabet = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
    if (!alphabet || name.front() == '.' || name.find("..") != std::string_view::npos)
        return "A site name may hold only letters (A-Z, a-z), digits, \"-\", \"_\" and \".\" (not first, not two in a row)";
    return {};
}

namespace {

std::mutex g_textSizesLock;
std::map<std::string, std::size_t> g_textSizes;

}  // namespace

std::size_t TextSizeHint(const std::string& kind)
{
    std::lock_guard guard(g_textSizesLock);
    const auto found = g_textSizes.find(kind);
    return found == g_textSizes.end() ? 0 : found->second;
}

void RememberTextSize(const std::string& kind, std::size_t size)
{
    std::lock_guard guard(g_textSizesLock);
    g_textSizes[kind] = size + size / 8;
}

}  // namespace core
