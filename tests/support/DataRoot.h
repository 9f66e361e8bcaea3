#pragma once
// Data roots for tests: one made per test binary by tools::MakeDataRoot from db/ (sites "Acme" and "Beta", each with
// the administrator "admin" whose password is kTestAdminPassword, and the demo rows), and private copies of it for
// tests that write. Link the test with tessaly_dataroot.
//
//   const tools::DataRootResult& shared = testutil::SharedDataRoot();   // read only
//   testutil::TTempDir dir;
//   std::string root = testutil::CopyDataRoot(dir.Path() / "root");     // yours; its registry.ini names it
//   ::setenv("TESSALY_REGISTRY", (root + "registry.ini").c_str(), 1);
// or, for the life of one object, testutil::TRegisteredDataRoot.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/TempDir.h"
#include "tools/DataRoot.h"

namespace testutil {

inline constexpr const char* kTestAdminPassword = "Admin-Pass1";

// Made on first use in a temporary folder that is removed when the binary ends.
inline const tools::DataRootResult& SharedDataRoot()
{
    struct THolder {
        TTempDir dir;
        tools::DataRootResult result;
        THolder()
        {
            tools::DataRootOptions options;
            options.root = (dir.Path() / "root").string();
            options.sites = {"Acme", "Beta"};
            options.adminPassword = kTestAdminPassword;
            options.demo = true;
            result = tools::MakeDataRoot(options);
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
    platform::TIniFile(root + "registry.ini").WriteString(platform::kControlKey, "DataPath", root);
    return root;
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
