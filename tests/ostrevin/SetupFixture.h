#pragma once
// A data root of the setup's tests: registry file with the data root, the store folder and the computer name; the
// stores of the COM+ catalog, the services, the local accounts (svc) and the web server; a version file 3.4.0.0;
// the site administration and account libraries registered (a test may leave one out).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/Automation.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Store.h"
#include "tests/support/ElfNote.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace setuptest {

class TSetupRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1);
        platform::TIniFile registry(m_dir.File("registry.ini"));
        registry.WriteString(platform::kControlKey, "DataPath", Root());
        registry.WriteString(platform::kControlKey, "StoreFolder", m_dir.File("Stores"));
        registry.WriteString(platform::kControlKey, "ComputerName", "HOST");
        registry.WriteString(platform::kControlKey, "ServiceManager", "record");  // whatever runs the test machine
        platform::WriteStore("complus.json", {{"applications",
                                               {{{"name", "System Application"}, {"identity", "Interactive User"}},
                                                {{"name", " DIRUzez "}, {"identity", "Interactive User"}}}}});
        platform::WriteStore("services.json", {{"services",
                                                {{{"name", "TessalyEmail"},
                                                  {"status", 4},
                                                  {"account", "LocalSystem"},
                                                  {"startType", "manual"},
                                                  {"pendingSeconds", 2}},
                                                 {{"name", "TessalyEmail3400"},
                                                  {"status", 1},
                                                  {"account", "LocalSystem"},
                                                  {"startType", "manual"},
                                                  {"pendingSeconds", 2}}}}});
        // The local account the tests run the mail service as.
        platform::WriteStore("accounts.json", {{"users", {{{"name", "svc"}, {"fullName", "Mail service"}}}}});
        platform::WriteStore(
            "metabase.json",
            {{"W3SVC",
              {{"class", "IIsWebService"},
               {"properties", nlohmann::json::object()},
               {"children",
                {{{"name", "1"},
                  {"class", "IIsWebServer"},
                  {"properties", {{"ServerComment", "Default Web Site"}, {"ServerBindings", {"127.0.0.1:8081:"}}}},
                  {"children", nlohmann::json::array()}}}}}}});
        testutil::WriteText(Root() + "Ulvarden3400.exe", testutil::ElfWithVersionNote(3, 4, 0, 0));
        platform::SetNowForTests([] { return platform::EncodeDateTime(2026, 5, 4, 9, 8, 7, 0); });
    }
    void TearDown() override
    {
        platform::ResetNow();
        ::unsetenv("TESSALY_REGISTRY");
    }

    // The libraries; a test that wants one missing registers the others only.
    static void Register(bool webGlob = true, bool auth = true)
    {
        if (webGlob) {
            ASSERT_EQ(platform::RegisterServer(STAVREL_LIBRARY, false), platform::S_OK);
        }
        if (auth) {
            ASSERT_EQ(platform::RegisterServer(KELLISANT_LIBRARY, false), platform::S_OK);
        }
    }
    std::string Root() const { return m_dir.Path().string() + "/"; }
    static std::string ServiceAccount(const std::string& name)
    {
        const nlohmann::json store = platform::LoadStore("services.json");
        for (const auto& service : store["services"])
            if (service["name"] == name) return service["account"];
        return "";
    }

    testutil::TTempDir m_dir;
};

}  // namespace setuptest
