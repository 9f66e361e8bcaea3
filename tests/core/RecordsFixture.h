#pragma once
// A site data module on a fresh copy of a site database with every table, for the record-writing tests. The data
// root (master database and the sites "acme" and "beta") is made once per test binary; each test gets its own
// copies of the site databases, so tests never see each other's rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "platform/DateTime.h"
#include "platform/db/Database.h"
#include "tests/support/DataRoot.h"
#include "tests/support/TempDir.h"
#include "tools/DataRoot.h"

namespace recordstest {

namespace fs = std::filesystem;

struct TTemplateRoot {
    testutil::TTempDir dir;
    tools::DataRootResult root;

    TTemplateRoot()
    {
        tools::DataRootOptions options;
        options.sites = {"acme", "beta"};
        root = testutil::MakeTestDataRoot(options, dir.Path() / "root");
        db::DropPooledAttachments();
    }
    std::string SiteFile(const std::string& site) const { return root.root + "Addrbooks/" + site + "/Data.fdb"; }
};

inline const TTemplateRoot& TemplateRoot()
{
    static TTemplateRoot root;
    return root;
}

class TRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TESSALY_REGISTRY", TemplateRoot().root.registryFile.c_str(), 1);
        dm = OpenSite("acme");
    }

    void TearDown() override
    {
        dm.reset();
        platform::ResetNow();
    }

    // A data module on this test's own copy of a site.
    std::unique_ptr<core::TDM> OpenSite(const std::string& site)
    {
        const std::string folder = m_dir.Path().string() + "/Addrbooks/" + site + "/";
        const std::string file = core::SiteDatabaseFile(folder);
        if (!fs::exists(file)) {
            fs::create_directories(folder);
            fs::copy_file(TemplateRoot().SiteFile(site), file);
        }
        auto module = std::make_unique<core::TDM>();
        module->Connect(file, core::MasterDatabaseFile(TemplateRoot().root.root));
        module->OpenTables();
        return module;
    }

    std::string SiteFolder(const std::string& site) const { return m_dir.Path().string() + "/Addrbooks/" + site + "/"; }

    // Runs a statement on the module's site transaction and commits it.
    void Exec(const std::string& sql, const core::TSqlParams& params = {}) { Exec(*dm, sql, params); }
    static void Exec(core::TDM& module, const std::string& sql, const core::TSqlParams& params = {})
    {
        module.QueryExec(module.Query1, sql, params);
        module.IBTransaction1.CommitRetaining();
    }

    // The first column of the first row of a query on the module's site transaction ("" when there is no row).
    std::string Value(const std::string& sql, const core::TSqlParams& params = {})
    {
        db::TQuery query(dm->IBDatabase1, dm->IBTransaction1);
        core::QueryOpen(query, sql, params);
        return query.IsEmpty() ? std::string("<no row>") : query.Field(0).AsString();
    }
    int Count(const std::string& sql, const core::TSqlParams& params = {}) { return std::stoi(Value(sql, params)); }

    testutil::TTempDir m_dir;
    std::unique_ptr<core::TDM> dm;
};

}  // namespace recordstest
