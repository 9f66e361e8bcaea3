#include "platform/PrivateFiles.h"

#include <array>
#include <filesystem>

#include "platform/Registry.h"
#include "platform/Store.h"
#include "platform/Strings.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Editors and backup tools mark their copies with these around the original name.
std::string_view TrimCopyMarks(std::string_view name)
{
    while (!name.empty() && name.front() == '#') name.remove_prefix(1);
    while (!name.empty() && (name.back() == '~' || name.back() == '#')) name.remove_suffix(1);
    return name;
}

// Whether name is original or a copy of it: the same name, or it followed by a suffix of its own.
bool NamesCopyOf(std::string_view name, std::string_view original)
{
    name = TrimCopyMarks(name);
    if (original.empty() || name.size() < original.size() || !SameText(name.substr(0, original.size()), original))
        return false;
    return name.size() == original.size() || name[original.size()] == '.' || name[original.size()] == '_' ||
           name[original.size()] == '-';
}

}  // namespace

bool IsPrivateFileName(std::string_view name)
{
    static constexpr std::array<std::string_view, 8> kPrivateExtensions = {"fdb", "gdb", "fbk",  "gbk",
                                                                           "ini", "log", "lock", "lck"};
    if (name.empty() || name.front() == '.') return true;
    name = TrimCopyMarks(name);
    for (auto dot = name.find('.'); dot != std::string_view::npos;) {
        const auto next = name.find('.', dot + 1);
        const std::string_view part =
            TrimCopyMarks(name.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1));
        for (std::string_view extension : kPrivateExtensions) {
            if (SameText(part, extension)) return true;
        }
        dot = next;
    }
    return false;
}

bool IsPrivateFile(const std::string& path)
{
    const fs::path file(path);
    if (IsPrivateFileName(file.filename().string())) return true;
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(file.parent_path(), ec);
    if (ec) return true;  // cannot tell where it is: keep it private
    const fs::path registry(RegistryFilePath());
    if (NamesCopyOf(file.filename().string(), registry.filename().string())) {
        const fs::path registryFolder = fs::weakly_canonical(registry.parent_path(), ec);
        if (ec || folder == registryFolder) return true;
    }
    // Anything in the folder of the account, directory, metabase and services stores (password hashes among them).
    fs::path stores;
    try {
        stores = fs::weakly_canonical(StoreFolder(), ec);
    } catch (const std::exception&) {
        return true;  // settings that cannot be read serve nothing that might be private
    }
    if (ec || stores.empty()) return false;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        if (p == stores) return true;
        if (p == p.root_path()) break;
    }
    return false;
}

}  // namespace platform
