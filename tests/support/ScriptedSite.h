#pragma once
// A data root of a test's own, made from SQL scripts the test gives: one site "acme" with its site database and
// the master database, and a registry file in the same temporary folder. Link the test with tessaly_core.
//
//   class MyTest : public testutil::TScriptedSiteTest {
//   protected:
//       MyTest() : TScriptedSiteTest(kSiteScript, kMasterScript) {}
//   };
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/DataGlob.h"
#include "core/DataWeb.h"
#include "platform/db/Database.h"
#include "tests/support/TempDir.h"

namespace testutil {

// Creates the database file (and its folder) and runs script on it.
inline void MakeDatabase(const std::string& file, const std::string& script)
{
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    db::CreateDatabase(file);
    db::TDatabase database;
    database.SetFileName(file);
    db::ExecuteScript(database, script);
}

class TScriptedSiteTest : public ::testing::Test {
protected:
    TScriptedSiteTest(const char* siteScript, const char* masterScript)
        : m_siteScript(siteScript), m_masterScript(masterScript)
    {}

    void SetUp() override
    {
        ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1);
        m_root = m_dir.Path().string() + "/";
        m_siteFolder = m_root + "Addrbooks/acme/";
        MakeDatabase(SiteFile(), m_siteScript);
        MakeDatabase(MasterFile(), m_masterScript);
    }
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }

    std::string SiteFile() const { return core::SiteDatabaseFile(m_siteFolder); }
    std::string MasterFile() const { return core::MasterDatabaseFile(m_root); }

    // As a call builds its module.
    void Open(core::TDM& dm)
    {
        dm.Connect(SiteFile(), MasterFile());
        dm.OpenTables();
    }

    TTempDir m_dir;
    std::string m_root;        // with a trailing "/"
    std::string m_siteFolder;  // the site's folder under m_root, with a trailing "/"

private:
    const char* m_siteScript;
    const char* m_masterScript;
};

}  // namespace testutil
