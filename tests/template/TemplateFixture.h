#pragma once
// A site data module on a private copy of the demo data root (made once per test binary), and templates written
// into that root. Tests add the rows they read under keys of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/TemplateEngine.h"
#include "platform/db/Database.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"

namespace templatetest {

// One site "Acme" with the demo rows, registered as the data root for the life of the test process.
class TTemplateRoot {
public:
    TTemplateRoot()
    {
        tools::DataRootOptions options;
        options.sites = {"Acme"};
        options.adminPassword = testutil::kTestAdminPassword;
        options.demo = true;
        m_root = testutil::MakeTestDataRoot(options, m_dir.Path() / "root").root;
        ::setenv("TESSALY_REGISTRY", (m_root + "registry.ini").c_str(), 1);
    }
    const std::string& Root() const { return m_root; }  // ends with "/"

private:
    testutil::TTempDir m_dir;
    std::string m_root;
};

inline TTemplateRoot& Root()
{
    static TTemplateRoot root;
    return root;
}

class TTemplateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string root = Root().Root();
        dm = std::make_unique<core::TDM>();
        dm->Connect(core::SiteDatabaseFile(root + "Addrbooks/Acme/"), core::MasterDatabaseFile(root));
        dm->OpenTables();
        dm->QueryOpen(dm->Query3, "SELECT USERID FROM USERS WHERE USERTYPE = 'Administrator'");
        adminId = dm->Query3.FieldByName("USERID").AsString();
        dm->Query3.Close();
    }
    void TearDown() override { dm.reset(); }

    // Writes a file under the data root (relative name with "/").
    std::string WriteFile(const std::string& relative, const std::string& bytes)
    {
        const std::filesystem::path path = Root().Root() + relative;
        std::filesystem::create_directories(path.parent_path());
        testutil::WriteText(path, bytes);
        return path.string();
    }

    // Fills a template text (written as UTF-8 with its byte-order mark) and joins the lines with "\n".
    std::string Render(const std::string& text, core::TParseArgs args = {})
    {
        if (args.Language.empty()) args.Language = "ENGLISH";
        if (args.userID.empty()) args.userID = adminId;
        const std::string file = WriteFile("PageTests/" + Name() + ".htm", "\xEF\xBB\xBF" + text);
        std::vector<std::string> lines{"left over"};
        core::ParseFile(*dm, file, lines, args);
        std::string page;
        for (std::size_t i = 0; i < lines.size(); ++i) page += (i ? "\n" : "") + lines[i];
        return page;
    }

    void Exec(const std::string& sql, const core::TSqlParams& params = {})
    {
        dm->QueryExec(dm->Query3, sql, params);
        dm->IBTransaction1.CommitRetaining();
    }

    static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    std::unique_ptr<core::TDM> dm;
    std::string adminId;
};

}  // namespace templatetest
