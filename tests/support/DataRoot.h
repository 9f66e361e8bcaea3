#pragma once
// Data roots for tests: one made per test binary by tools::MakeDataRoot from db/ (sites "Acme" and "Beta", each with
// the administrator "admin" whose password is kTestAdminPassword, and the demo rows), and private copies of it for
// tests that write. Link the test with tessaly_dataroot. A test root keeps its registry file (and its stores) inside
// it, so that a copy of the folder is a whole root; an installation's root keeps them beside it.
//
//   const tools::DataRootResult& shared = testutil::SharedDataRoot();   // read only
//   testutil::TTempDir dir;
//   std::string root = testutil::CopyDataRoot(dir.Path() / "root");     // yours; its registry.ini names it
//   ::setenv("TESSALY_REGISTRY", (root + "registry.ini").c_str(), 1);
// or, for the life of one object, testutil::TRegisteredDataRoot.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/Environment.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/TempDir.h"
#include "tools/DataRoot.h"

namespace testutil {

inline constexpr const char* kTestAdminPassword = "Admin-Pass1";

namespace detail {

// FNV-1a over the bytes.
inline void HashBytes(std::uint64_t& hash, std::string_view bytes)
{
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
}

// What the made root depends on: the SQL files, seeds, demo rows and shipped files it is made from, and the test
// binary itself (the code that makes it).
inline std::string DataRootKey(const std::string& sqlDir)
{
    namespace fs = std::filesystem;
    std::uint64_t hash = 14695981039346656037ull;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sqlDir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        HashBytes(hash, file.string());
        HashBytes(hash, bytes);
    }
    struct stat self {};
    if (::stat("/proc/self/exe", &self) == 0) {
        HashBytes(hash, std::to_string(self.st_size) + ":" + std::to_string(self.st_mtim.tv_sec) + "." +
                            std::to_string(self.st_mtim.tv_nsec));
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// The result of a root made at from, moved to the folder to (both with a trailing "/").
inline tools::DataRootResult MovedResult(tools::DataRootResult result, const std::string& from, const std::string& to)
{
    auto move = [&](std::string& path) {
        if (path.rfind(from, 0) == 0) path = to + path.substr(from.size());
    };
    move(result.root);
    move(result.masterFile);
    move(result.templateFile);
    move(result.registryFile);
    for (tools::DataRootSite& site : result.sites) move(site.folder);
    return result;
}

// The registry file of a copied root names the copy: its data path and, when it has one, its own stores.
inline void NameCopyInRegistry(const std::string& registryFile, const std::string& root)
{
    platform::TIniFile registry(registryFile);
    registry.WriteString(platform::kControlKey, "DataPath", root);
    if (registry.ValueExists(platform::kControlKey, "StoreFolder"))
        registry.WriteString(platform::kControlKey, "StoreFolder", root + "Stores");
}

}  // namespace detail

// A data root made with options at target (which must not exist). Making a root costs many seconds (each database
// file is created and filled) and every test of a binary runs in a process of its own: so a root is made once per
// build of the binary, its SQL files and its options, kept under the build tree, and each call takes a copy of it.
inline tools::DataRootResult MakeTestDataRoot(tools::DataRootOptions options, const std::filesystem::path& target)
{
    namespace fs = std::filesystem;
#ifdef TESSALY_BINARY_DIR
    const fs::path cache = fs::path(TESSALY_BINARY_DIR) / "test-roots";
    fs::create_directories(cache);
    std::uint64_t optionsHash = 14695981039346656037ull;
    for (const std::string& site : options.sites) detail::HashBytes(optionsHash, site + "/");
    detail::HashBytes(optionsHash, options.adminPassword.value_or("-") + (options.demo ? "+demo" : "-demo"));
    const std::string family =
        fs::read_symlink("/proc/self/exe").filename().string() + "-" + std::to_string(optionsHash % 1000000007);
    const fs::path made = cache / (family + "-" + detail::DataRootKey(tools::DefaultSqlDir()));
    tools::DataRootResult result;
    {
        const int lock = ::open((cache / (family + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock >= 0)
            while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {}
        if (!fs::exists(made / "ready")) {
            // Roots made for an earlier build of this binary are of no more use.
            for (const fs::directory_entry& entry : fs::directory_iterator(cache))
                if (entry.is_directory() && entry.path().filename().string().rfind(family + "-", 0) == 0)
                    fs::remove_all(entry.path());
            options.root = (made / "root").string();
            options.registryFile = options.root + "/registry.ini";  // copied with the root
            result = tools::MakeDataRoot(options);
            db::DropPooledAttachments();  // no attachment of the kept files stays open
            std::ofstream(made / "ready") << result.root << "\n";
        } else {
            std::ifstream in(made / "ready");
            std::getline(in, result.root);
            result.masterFile = result.root + "Datamain/Datamain.fdb";
            result.templateFile = result.root + "Data/Data.fdb";
            result.registryFile = result.root + "registry.ini";
            result.masterCreated = result.templateCreated = true;
            for (const std::string& site : options.sites)
                result.sites.push_back({site, result.root + "Addrbooks/" + site, true});
        }
        if (lock >= 0) ::close(lock);
    }
    const std::string madeRoot = result.root;
    fs::copy(madeRoot, target, fs::copy_options::recursive);
    result = detail::MovedResult(std::move(result), madeRoot, fs::absolute(target).lexically_normal().string() + "/");
    detail::NameCopyInRegistry(result.registryFile, result.root);
    return result;
#else
    options.root = target.string();
    options.registryFile = options.root + "/registry.ini";
    return tools::MakeDataRoot(options);
#endif
}

// Made on first use in a temporary folder that is removed when the binary ends.
inline const tools::DataRootResult& SharedDataRoot()
{
    struct THolder {
        TTempDir dir;
        tools::DataRootResult result;
        THolder()
        {
            tools::DataRootOptions options;
            options.sites = {"Acme", "Beta"};
            options.adminPassword = kTestAdminPassword;
            options.demo = true;
            result = MakeTestDataRoot(options, dir.Path() / "root");
        }
    };
    static THolder holder;
    return holder.result;
}

// A copy of the shared root at target (which must not exist), with its registry.ini naming the copy. Returns the
// copy's folder with a trailing "/".
inline std::string CopyDataRoot(const std::filesystem::path& target)
{
    const tools::DataRootResult& shared = SharedDataRoot();
    db::DropPooledAttachments();  // no cached pages of the files being copied
    std::filesystem::copy(shared.root, target, std::filesystem::copy_options::recursive);
    std::string root = std::filesystem::absolute(target).lexically_normal().string();
    if (root.back() != '/') root += '/';
    detail::NameCopyInRegistry(root + "registry.ini", root);
    return root;
}

// Every entry below a folder as a path relative to it (a folder's ends with "/"), but for the database engine's
// lock folder where it lies inside: the engine makes and grows its lock and monitor files there as attachments come
// and go, whatever the code under test does. The folder is the one the engine's environment names (FIREBIRD_LOCK,
// set once the engine is prepared); with none named yet, the data root's own, named for the engine now (where a
// data root keeps it when no memory file system is at hand: <root>/.lock/firebird).
inline std::set<std::string> FolderTree(const std::string& folder)
{
    namespace fs = std::filesystem;
    const std::string lockFolder = platform::GetEnvOr("FIREBIRD_LOCK");
    std::error_code ec;
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (!lockFolder.empty() && it->is_directory() && fs::equivalent(it->path(), lockFolder, ec)) {
            it.disable_recursion_pending();
            continue;
        }
        entries.insert(fs::relative(it->path(), folder).string() + (it->is_directory() ? "/" : ""));
    }
    return entries;
}

// FolderTree of a data root: the engine, when it has not been prepared yet, is given the root's lock folder first,
// so that the tree is the same before and after its first attachment.
inline std::set<std::string> RootTree(const std::string& root)
{
    db::UseDataRootLocks(root);
    return FolderTree(root);
}

// A private copy of the shared root, the registry's data root while the object lives: the copy is removed and the
// registry setting cleared afterwards.
class TRegisteredDataRoot {
public:
    TRegisteredDataRoot() : m_root(CopyDataRoot(m_dir.Path() / "root"))
    {
        ::setenv("TESSALY_REGISTRY", (m_root + "registry.ini").c_str(), 1);
    }
    ~TRegisteredDataRoot()
    {
        db::DropPooledAttachments();
        ::unsetenv("TESSALY_REGISTRY");
    }
    TRegisteredDataRoot(const TRegisteredDataRoot&) = delete;
    TRegisteredDataRoot& operator=(const TRegisteredDataRoot&) = delete;

    const std::string& Root() const { return m_root; }  // ends with "/"
    std::string MasterDatabase() const { return m_root + "Datamain/Datamain.fdb"; }

private:
    TTempDir m_dir;
    std::string m_root;
};

}  // namespace testutil
