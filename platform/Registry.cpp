#include "platform/Registry.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Environment.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

namespace platform {

namespace {

const char* const kDefaultRegistryFile = "/etc/tessaly/registry.ini";

std::string StoredName(const std::string& valueName) { return valueName.empty() ? "@" : valueName; }
std::string ShownName(const std::string& storedName) { return storedName == "@" ? "" : storedName; }

// Key paths compare without regard to case and without blanks or separators at either end.
std::string NormalKey(const std::string& key)
{
    std::string k = Trim(key);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return k;
}

struct TSnapshot {
    TSnapshot() = default;
    TSnapshot(const TSnapshot&) = delete;  // byKey points into sections
    TSnapshot& operator=(const TSnapshot&) = delete;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long long mtimeNs = -1;
    std::vector<TIniSection> sections;
    // Each key (upper case, as NormalKey gives it) to the first section of that name.
    std::unordered_map<std::string, const TIniSection*> byKey;
    // The section of kControlKey, which nearly every read names: found once, not again for each read.
    const TIniSection* control = nullptr;
};

std::mutex g_cacheMutex;
std::shared_ptr<const TSnapshot> g_cache;
// The file's folder, watched from before the look that g_cache rests on: while nothing changed in it, the file is as
// looked at without another look.
std::shared_ptr<const TFolderWatch> g_cacheWatch;

// The settings a thread's open TSettingsScope holds to; empty until its first read or after a write.
struct TPinned {
    int depth = 0;
    std::shared_ptr<const TSnapshot> snapshot;
};
thread_local TPinned t_pinned;

// The file's content, read again only when its identity, size or time changed.
std::shared_ptr<const TSnapshot> Looked()
{
    const std::string path = RegistryFilePath();
    std::shared_ptr<const TSnapshot> cached;
    std::shared_ptr<const TFolderWatch> cachedWatch;
    {
        std::lock_guard<std::mutex> guard(g_cacheMutex);
        cached = g_cache;
        cachedWatch = g_cacheWatch;
    }
    if (cached && cachedWatch && cached->path == path && StillAsWatched(*cachedWatch)) return cached;
    auto snap = std::make_shared<TSnapshot>();
    snap->path = path;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    auto watch =
        std::make_shared<const TFolderWatch>(slash == std::string::npos ? TFolderWatch() : WatchFolder(folder, true));
    struct stat st {};
    if (::stat(snap->path.c_str(), &st) == 0) {
        snap->dev = st.st_dev;
        snap->ino = st.st_ino;
        snap->size = st.st_size;
        snap->mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    std::lock_guard<std::mutex> guard(g_cacheMutex);
    if (g_cache && g_cache->path == snap->path && g_cache->dev == snap->dev && g_cache->ino == snap->ino &&
        g_cache->size == snap->size && g_cache->mtimeNs == snap->mtimeNs) {
        g_cacheWatch = std::move(watch);
        return g_cache;
    }
    if (snap->size >= 0) snap->sections = TIniFile(snap->path).ReadAll();
    for (const TIniSection& section : snap->sections) snap->byKey.emplace(UpperCase(NormalKey(section.name)), &section);
    if (const auto control = snap->byKey.find(UpperCase(kControlKey)); control != snap->byKey.end())
        snap->control = control->second;
    g_cache = snap;
    g_cacheWatch = std::move(watch);
    return snap;
}

// The settings as the calling thread is to see them: within a scope, as they were at its first read.
std::shared_ptr<const TSnapshot> Current()
{
    if (t_pinned.depth == 0) return Looked();
    if (!t_pinned.snapshot) t_pinned.snapshot = Looked();
    return t_pinned.snapshot;
}

// As Current, for one read: within a scope the pinned settings are read in place, and hold stays empty; outside
// one, hold keeps them for the read.
const TSnapshot& CurrentForRead(std::shared_ptr<const TSnapshot>& hold)
{
    if (t_pinned.depth > 0 && t_pinned.snapshot) return *t_pinned.snapshot;
    hold = Current();
    return *hold;
}

// After a write: every reader, this thread's scope among them, looks at the file again.
void Forget()
{
    t_pinned.snapshot.reset();
    std::lock_guard<std::mutex> guard(g_cacheMutex);
    g_cache.reset();
    g_cacheWatch.reset();
}

const TIniSection* FindKey(const TSnapshot& snap, std::string_view key)
{
    if (key == kControlKey) return snap.control;
    const auto found = snap.byKey.find(UpperCase(NormalKey(std::string(key))));
    return found == snap.byKey.end() ? nullptr : found->second;
}

const std::string* FindValue(const TSnapshot& snap, std::string_view key, std::string_view valueName)
{
    const TIniSection* section = FindKey(snap, key);
    if (!section) return nullptr;
    const std::string_view name = valueName.empty() ? std::string_view("@") : valueName;
    for (const auto& v : section->values)
        if (SameText(v.first, name)) return &v.second;
    return nullptr;
}

}  // namespace

TSettingsScope::TSettingsScope() { ++t_pinned.depth; }

TSettingsScope::~TSettingsScope()
{
    if (--t_pinned.depth == 0) t_pinned.snapshot.reset();
}

std::string RegistryFilePath()
{
    std::string path = GetEnvOr("TESSALY_REGISTRY");
    return path.empty() ? std::string(kDefaultRegistryFile) : path;
}

std::string RegReadString(const std::string& key, const std::string& valueName)
{
    std::shared_ptr<const TSnapshot> hold;
    const std::string* value = FindValue(CurrentForRead(hold), key, valueName);
    return value ? *value : std::string();
}

bool RegValueExists(const std::string& key, const std::string& valueName)
{
    const auto snap = Current();
    return FindValue(*snap, key, valueName) != nullptr;
}

bool RegKeyExists(const std::string& key)
{
    const auto snap = Current();
    const std::string prefix = NormalKey(key) + "\\";
    for (const auto& s : snap->sections)
        if (SameText(NormalKey(s.name), NormalKey(key)) || StartsText(prefix, NormalKey(s.name))) return true;
    return false;
}

void RegWriteString(const std::string& key, const std::string& valueName, const std::string& value)
{
    TIniFile(RegistryFilePath()).WriteString(NormalKey(key), StoredName(valueName), value);
    Forget();
}

void RegDeleteValue(const std::string& key, const std::string& valueName)
{
    const auto snap = Current();
    if (const TIniSection* section = FindKey(*snap, key))
        TIniFile(RegistryFilePath()).DeleteKey(section->name, StoredName(valueName));
    Forget();
}

void RegDeleteKey(const std::string& key)
{
    const std::string k = NormalKey(key);
    if (k.empty()) return;
    TIniFile file(RegistryFilePath());
    for (const auto& name : file.ReadSections()) {
        const std::string n = NormalKey(name);
        if (SameText(n, k) || StartsText(k + "\\", n)) file.EraseSection(name);
    }
    Forget();
}

std::vector<std::string> RegEnumKeys(const std::string& key)
{
    std::vector<std::string> result;
    const auto snap = Current();
    const std::string prefix = NormalKey(key) + "\\";
    for (const auto& s : snap->sections) {
        const std::string n = NormalKey(s.name);
        if (!StartsText(prefix, n)) continue;
        std::string child = n.substr(prefix.size());
        child = child.substr(0, child.find('\\'));
        if (child.empty()) continue;
        bool seen = false;
        for (const auto& r : result) seen = seen || SameText(r, child);
        if (!seen) result.push_back(child);
    }
    return result;
}

std::vector<std::string> RegEnumValues(const std::string& key)
{
    std::vector<std::string> result;
    const auto snap = Current();
    if (const TIniSection* section = FindKey(*snap, key))
        for (const auto& v : section->values) result.push_back(ShownName(v.first));
    return result;
}

std::string ReadSetting(const std::string& valueName, const std::string& defaultValue)
{
    std::shared_ptr<const TSnapshot> hold;
    const std::string* value = FindValue(CurrentForRead(hold), kControlKey, valueName);
    return value ? *value : defaultValue;
}

namespace {

bool ParseCount(std::string_view text, std::size_t maxValue, std::size_t& count)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    std::from_chars(text.data(), text.data() + text.size(), count);  // nine digits at most: it fits
    return count >= 1 && count <= maxValue;
}

}  // namespace

std::size_t ReadCountSetting(const std::string& valueName, std::size_t defaultValue, std::size_t maxValue)
{
    std::shared_ptr<const TSnapshot> hold;
    const std::string* value = FindValue(CurrentForRead(hold), kControlKey, valueName);
    std::size_t count = 0;
    return value && ParseCount(TrimmedView(*value), maxValue, count) ? count : defaultValue;
}

std::size_t HostWorkers()
{
    constexpr std::size_t kMaxWorkers = 4096;
    std::size_t count = 0;
    if (const std::optional<std::string> env = GetEnv("TESSALY_HOST_WORKERS");
        env && ParseCount(*env, kMaxWorkers, count))
        return count;
    return ReadCountSetting("HostWorkers", kDefaultHostWorkers, kMaxWorkers);
}

}  // namespace platform
