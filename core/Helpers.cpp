#include "core/Helpers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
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
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kControlSection = "Control";

std::mutex g_keyMutex;
long long g_keyMillisecond = -1;  // the millisecond of the last key
int g_keyCount = 0;               // keys made in it
// The process's key slot (0..99), the first two of a key's last three digits; the third counts the keys of one
// millisecond. -1: not chosen yet.
int g_keySlot = -1;
int g_keySlotFd = -1;  // the slot file, locked while the process lives
bool g_keySlotForced = false;
constexpr int kKeySlots = 100;
constexpr int kKeysPerMillisecond = 1000 / kKeySlots;

int RandomSlot()
{
    unsigned short value = 0;
    while (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {}
    return value % kKeySlots;
}

// A process that forks keeps its memory but not its claim: the child chooses a slot of its own at its first key.
void ForgetSlotInChild()
{
    if (g_keySlotForced) return;
    if (g_keySlotFd >= 0) ::close(g_keySlotFd);  // the parent's lock stays the parent's
    g_keySlotFd = -1;
    g_keySlot = -1;
    g_keyMillisecond = -1;
    g_keyCount = 0;
}

// The folder where the processes of one store claim their slots: the data root's own lock folder, which every host
// and tool of the store sees (also over a shared file system: flock reaches the other machines there).
std::string SlotFolder()
{
    std::string root;
    try {
        root = platform::ReadSetting("DataPath", "");
    } catch (const std::exception&) {
        return "";
    }
    root = platform::Trim(root);
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return "";
    const fs::path folder = fs::path(root) / ".lock" / "keys";
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec) ? folder.string() : "";
}

// Claims the first free slot of the store (a slot file locked for the life of the process; a process that ends,
// however it ends, lets its slot go). Without a store, or with every slot taken, a random slot: keys then differ
// from another process's only by chance, and a save that meets a key taken already retries with a fresh one.
void ChooseSlot()
{
    static std::once_flag atFork;
    std::call_once(atFork, [] { ::pthread_atfork(nullptr, nullptr, ForgetSlotInChild); });
    const std::string folder = SlotFolder();
    const int start = RandomSlot();
    for (int i = 0; !folder.empty() && i < kKeySlots; ++i) {
        const int slot = (start + i) % kKeySlots;
        char name[8];
        std::snprintf(name, sizeof name, "%02d", slot);
        const int fd = ::open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
        if (fd < 0) break;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            g_keySlotFd = fd;
            g_keySlot = slot;
            return;
        }
        ::close(fd);
    }
    g_keySlot = start;
    if (!folder.empty())
        std::fprintf(stderr, "Record keys: no free key slot in %s; this process uses slot %02d by chance\n",
                     folder.c_str(), start);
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
    if (g_keySlot < 0) ChooseSlot();
    for (;;) {
        const long long now = Milliseconds(platform::Now());
        if (now > g_keyMillisecond) {
            g_keyMillisecond = now;
            g_keyCount = 0;
        } else if (g_keyCount >= kKeysPerMillisecond) {
            if (now < g_keyMillisecond) {
                // The clock went back: carry on in the next millisecond after the last one used.
                ++g_keyMillisecond;
                g_keyCount = 0;
            } else {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                lock.lock();
                continue;
            }
        }
        const int number = g_keySlot * kKeysPerMillisecond + g_keyCount;
        ++g_keyCount;
        return FormatUnique_id(FromMilliseconds(g_keyMillisecond), number);
    }
}

int Unique_idSlot()
{
    std::lock_guard<std::mutex> guard(g_keyMutex);
    if (g_keySlot < 0) ChooseSlot();
    return g_keySlot;
}

void SetUnique_idSlotForTests(int slot)
{
    std::lock_guard<std::mutex> guard(g_keyMutex);
    if (g_keySlotFd >= 0) ::close(g_keySlotFd);
    g_keySlotFd = -1;
    g_keySlotForced = slot >= 0;
    g_keySlot = slot >= 0 ? slot % kKeySlots : -1;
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
    if (!path.empty() && path[0] == '.')
        path = AddBackSlash(platform::ExecutableFolder()) + path.substr(std::min<size_t>(2, path.size()));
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
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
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
    if (first != last && *first == '+' && !(last - first > 1 && first[1] == '-')) ++first;  // "+5", but not "+-5"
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
    if (keep && fs::exists(fs::symlink_status(target, ec))) return;
    const fs::path temp = target.parent_path() / (".~copy." + std::to_string(::getpid()) + "." +
                                                  std::to_string(g_copyCount.fetch_add(1)) + ".tmp");
    std::string failure;
    if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec)) {
        failure = ec.message();
    } else if (!platform::SyncFile(temp.string())) {
        failure = std::strerror(errno);
    } else if (keep) {
        // link() refuses an existing target: a copy made meanwhile by someone else stays as it is.
        if (::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST) failure = std::strerror(errno);
    } else {
        fs::rename(temp, target, ec);
        if (ec) failure = ec.message();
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
    if (!fs::is_directory(Source, ec)) return;
    const std::string dest = Dest;
    fs::create_directories(dest, ec);
    if (ec) {
        LogIgnoredError("CopyFolderTree", "cannot make " + dest + ": " + ec.message());
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (fs::recursive_directory_iterator it(Source, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) LogIgnoredError("CopyFolderTree", "cannot list " + Source + ": " + ec.message());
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
    if (platform::Trim(name).empty()) return false;
    if (name == "." || name == "..")  // separators are refused below: ".." can only be the whole name
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool IsSafeSiteName(std::string_view name) { return SafeSiteNameError(name).empty(); }

namespace {

enum class TNameChar { Letter, Mark, Digit, Inner, Other };

TNameChar SiteNameChar(UChar32 c)
{
    if (c == ' ' || c == '@' || c == '-' || c == '_' || c == '.') return TNameChar::Inner;
    if (c < 0x80)
        return (c >= '0' && c <= '9')                     ? TNameChar::Digit
               : ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? TNameChar::Letter
                                                          : TNameChar::Other;
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK: return TNameChar::Mark;  // "Ü" written as "U" and its diaeresis
    case U_DECIMAL_DIGIT_NUMBER: return TNameChar::Digit;
    default: return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ? TNameChar::Letter : TNameChar::Other;
    }
}

// The device names that Windows file systems reserve, with or without an extension ("con", "COM1.txt").
bool IsReservedName(std::string_view name)
{
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

std::string SafeSiteNameError(std::string_view name)
{
    if (name.empty()) return "A site name must not be blank";
    std::size_t characters = 0;
    TNameChar first = TNameChar::Other, last = TNameChar::Other;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return "A site name must be UTF-8 text";
        const TNameChar kind = SiteNameChar(c);
        if (kind == TNameChar::Other) return kSiteNameAlphabet;
        if (characters++ == 0) first = kind;
        last = kind;
    }
    if (characters > kMaxSiteNameLength || name.size() > 4 * kMaxSiteNameLength)
        return "A site name holds at most " + std::to_string(kMaxSiteNameLength) + " characters";
    // Marks and blanks inside only: no hidden file, no name that differs from another by a trailing blank or dot
    // (which Windows drops), no name read as an option.
    if ((first != TNameChar::Letter && first != TNameChar::Digit) || last == TNameChar::Inner) return kSiteNameAlphabet;
    if (IsReservedName(name))
        return "A site name must not be a device name that file systems reserve (CON, PRN, AUX, NUL, COM1 to COM9, "
               "LPT1 to LPT9)";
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
