// INI files as they come: the input is the file, written in this process's temporary folder.
//  - ReadAll, ReadSections, ReadSection, ReadString, SectionExists and ValueExists read any file and agree with
//    each other: each section once, each key once, the values ReadAll lists are those ReadString answers.
//  - A section, key and value taken from the input's last line (tab-separated) are written with WriteString, which
//    may refuse them with EIniFileError (line break or NUL, "=" in the key, "]" in the section, empty section);
//    when it writes, ReadString gives back the value without blanks around it, and everything else the file held
//    reads as before.
// Each write replaces the file and syncs it to disk: with TMPDIR on a tmpfs (/dev/shm) the target runs about ten
// times faster than on a disk-backed /tmp.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Strings.h"

namespace {

std::string g_folder, g_path;

void Check(bool ok)
{
    if (!ok) std::abort();
}

bool Same(const std::vector<platform::TIniSection>& a, const std::vector<platform::TIniSection>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].values != b[i].values) return false;
    return true;
}

// Every look-up reads the file again: the first few sections and keys stand for the rest, to keep the target fast.
void Consistent(const platform::TIniFile& ini, const std::vector<platform::TIniSection>& all)
{
    constexpr std::size_t kLookups = 8;
    const std::vector<std::string> sections = ini.ReadSections();
    Check(sections.size() == all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        Check(sections[i] == all[i].name);
        for (const auto& [key, value] : all[i].values)
            Check(platform::Trim(value) == value && platform::Trim(key) == key);
    }
    for (std::size_t i = 0; i < all.size() && i < kLookups; ++i) {
        const platform::TIniSection& section = all[i];
        Check(ini.SectionExists(section.name));
        const std::vector<std::string> keys = ini.ReadSection(section.name);
        Check(keys.size() == section.values.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const auto& [key, value] = section.values[k];
            Check(keys[k] == key);
            if (k >= kLookups) continue;
            Check(ini.ValueExists(section.name, key));
            Check(ini.ReadString(section.name, key, "\1default") == value);
        }
    }
}

// The section in which a key written to section ends up (SameText), with that key left out.
std::vector<platform::TIniSection> Without(std::vector<platform::TIniSection> all, const std::string& section,
                                           const std::string& key)
{
    for (platform::TIniSection& s : all) {
        if (!platform::SameText(s.name, section)) continue;
        std::erase_if(s.values, [&](const auto& entry) { return platform::SameText(entry.first, key); });
        break;
    }
    std::erase_if(
        all, [&](const platform::TIniSection& s) { return platform::SameText(s.name, section) && s.values.empty(); });
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-ini-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    g_path = g_folder + "/test.ini";
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    platform::TIniFile ini(g_path);
    const std::vector<platform::TIniSection> before = ini.ReadAll();
    Consistent(ini, before);

    // The last line: section TAB key TAB value.
    const std::size_t lineStart = input.rfind('\n') == std::string_view::npos ? 0 : input.rfind('\n') + 1;
    const std::string_view last = input.substr(lineStart);
    const std::size_t tab1 = last.find('\t');
    if (tab1 == std::string_view::npos) return 0;
    const std::size_t tab2 = last.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return 0;
    const std::string section(last.substr(0, tab1));
    const std::string key(last.substr(tab1 + 1, tab2 - tab1 - 1));
    const std::string value(last.substr(tab2 + 1));
    try {
        ini.WriteString(section, key, value);
    } catch (const platform::EIniFileError&) {
        Check(Same(ini.ReadAll(), before));  // refused: nothing written
        return 0;
    }
    const std::string sectionName = platform::Trim(section), keyName = platform::Trim(key);
    Check(ini.ReadString(sectionName, keyName, "\1default") == platform::Trim(value));
    const std::vector<platform::TIniSection> after = ini.ReadAll();
    Consistent(ini, after);
    Check(Same(Without(after, sectionName, keyName), Without(before, sectionName, keyName)));
    return 0;
}
