#pragma once
// The stand-in for the Windows registry: every key is one section of one INI-style file, named by its full path
// ("[HKLM\Software\TessalyWeb\Control]" then "DataPath=/x/"). Key paths and value names compare without regard to
// case. The default value of a key (the empty value name) is written "@". Reads are cached and re-read when the
// file changes; writes go through TIniFile (atomic replacement under a lock).
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kControlKey = "HKLM\\Software\\TessalyWeb\\Control";

// While one lives, the thread reads the settings as they were at its first read (a write of its own excepted),
// without looking at the file again: one member call sees one set of settings and pays for one look at the file.
// Scopes nest; the outermost one ends the pin.
class TSettingsScope {
public:
    TSettingsScope();
    ~TSettingsScope();
    TSettingsScope(const TSettingsScope&) = delete;
    TSettingsScope& operator=(const TSettingsScope&) = delete;
};

// $TESSALY_REGISTRY when set and not empty, else /etc/tessaly/registry.ini.
std::string RegistryFilePath();

// "" when the key or value is missing.
std::string RegReadString(const std::string& key, const std::string& valueName);
bool RegValueExists(const std::string& key, const std::string& valueName);
bool RegKeyExists(const std::string& key);  // the key itself or any sub-key
void RegWriteString(const std::string& key, const std::string& valueName, const std::string& value);
void RegDeleteValue(const std::string& key, const std::string& valueName);
// The key and all its sub-keys.
void RegDeleteKey(const std::string& key);
// Names of the direct sub-keys, each once, in file order.
std::vector<std::string> RegEnumKeys(const std::string& key);
// Value names of the key, in file order ("" for the default value).
std::vector<std::string> RegEnumValues(const std::string& key);

// A setting under kControlKey: its value when present (even when empty), else defaultValue.
std::string ReadSetting(const std::string& valueName, const std::string& defaultValue);

// A count setting under kControlKey: a whole number from 1 to maxValue, else defaultValue.
std::size_t ReadCountSetting(const std::string& valueName, std::size_t defaultValue, std::size_t maxValue = 100000);

// How many member calls the host runs at once: the environment variable TESSALY_HOST_WORKERS (which `comhost serve
// --threads N` sets for its own process) when it holds a count, else the setting HostWorkers, else 64. The database
// pool keeps as many idle attachments per database file, so that a busy host does not attach per call.
inline constexpr std::size_t kDefaultHostWorkers = 64;
std::size_t HostWorkers();

}  // namespace platform
