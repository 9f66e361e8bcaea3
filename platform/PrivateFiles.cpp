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

// The owner a path inside a site's folder names (parts below the site folder; at least one).
TSiteFile OwnerInsideSite(const std::vector<std::string>& parts, std::size_t first)
{
    TSiteFile file;
    const auto is = [&](std::size_t i, std::string_view name) {
        return first + i < parts.size() && SameText(parts[first + i], name);
    };
    const std::size_t count = parts.size() - first;
    const auto own = [&](TFileOwner owner, std::size_t keyAt) {
        file.owner = owner;
        file.key = parts[first + keyAt];
    };
    if (is(0, "Email")) {
        if ((is(1, "Attach") || is(1, "AttachSend")) && count >= 4) {
            own(TFileOwner::User, 2);
        } else if (is(1, "Accounts") && count >= 4) {
            own(TFileOwner::MailAccount, 2);
        } else if (is(1, "Temp") && count >= 5) {
            own(TFileOwner::User, 3);  // an IMAP account's work folder for one user
        } else if (is(1, "Temp") && count == 4) {
            own(TFileOwner::MailAccount, 2);
        } else if (is(1, "Templates")) {
            file.owner = TFileOwner::SiteUsers;
        }
    } else if ((is(0, "Import") || is(0, "LibraryUser")) && count >= 3) {
        own(TFileOwner::User, 1);
    } else if (is(0, "Communications") && count >= 3) {
        own(TFileOwner::Contact, 1);
    } else if (is(0, "Temp") && count == 2) {
        own(TFileOwner::Order, 1);
        file.key = file.key.substr(0, file.key.rfind('.'));  // the invoice is <order key>.pdf
    } else if (is(0, "Library")) {
        file.owner = TFileOwner::Library;
    } else if (is(0, "Templates") || is(0, "ImagesGlobal")) {
        file.owner = TFileOwner::SiteUsers;
    }
    return file;
}

}  // namespace

std::optional<TSiteFile> SiteFileOf(const std::vector<std::string>& parts)
{
    const auto is = [&](std::size_t i, std::string_view name) { return i < parts.size() && SameText(parts[i], name); };
    if (is(0, "Addrbooks") && parts.size() >= 3) {
        TSiteFile file = OwnerInsideSite(parts, 2);
        file.site = parts[1];
        return file;
    }
    // A user's mail folder tree, PageEmail/XTree/temp/<site>/<user id>.js: the scripts beside the site folders are
    // the page's own.
    if (is(0, "PageEmail") && is(1, "XTree") && is(2, "temp") && parts.size() >= 5) {
        TSiteFile file;
        file.site = parts[3];
        if (parts.size() == 5) {
            file.owner = TFileOwner::User;
            file.key = parts[4].substr(0, parts[4].rfind('.'));
        }
        return file;
    }
    return std::nullopt;
}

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
