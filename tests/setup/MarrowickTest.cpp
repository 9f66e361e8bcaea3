// The web-server presence check: its controller against a web server that answers or not on its address, and the
// program ending without a window when the web server is present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/Automation.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Store.h"
#include "setup/Marrowick.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"

namespace {

class MarrowickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_registry = m_dir.File("registry.ini");
        ::setenv("TESSALY_REGISTRY", m_registry.c_str(), 1);
        platform::TIniFile(m_registry).WriteString(platform::kControlKey, "StoreFolder", m_dir.File("stores"));
    }
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }

    // The account library registered and its metabase store written: all that a readable record could show.
    void WriteRecords()
    {
        ASSERT_EQ(platform::RegisterServer(KELLISANT_LIBRARY, false), platform::S_OK);
        platform::WriteStore("metabase.json", {{"W3SVC",
                                                {{"class", "IIsWebService"},
                                                 {"properties", nlohmann::json::object()},
                                                 {"children", nlohmann::json::array()}}}});
    }
    // A web server on a free loopback port, and the setting that names its address.
    void StartServer()
    {
        m_server =
            std::make_unique<testutil::TServer>(COMHOST_PROGRAM, std::vector<std::string>{}, m_dir.File("serve.log"));
        ASSERT_GT(m_server->Port(), 0);
        SetAddress("127.0.0.1:" + std::to_string(m_server->Port()));
    }
    void SetAddress(const std::string& address)
    {
        platform::TIniFile(m_registry).WriteString(platform::kControlKey, "WebServerAddress", address);
    }

    int RunProgram(const std::string& display)
    {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + display +
                                    " TESSALY_REGISTRY='" + m_registry + "' timeout 60 '" MARROWICK_PROGRAM "' >'" +
                                    m_dir.File("out") + "' 2>'" + m_dir.File("err") + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testutil::TTempDir m_dir;
    std::string m_registry;
    std::unique_ptr<testutil::TServer> m_server;
};

TEST_F(MarrowickTest, PresentWhenTheWebServerAnswers)
{
    const setup::TMarrowick controller;
    EXPECT_EQ(setup::WebServerAddress(), "127.0.0.1:8080");
    // The records of a web server, and nothing that answers: absent.
    ASSERT_NO_FATAL_FAILURE(WriteRecords());
    SetAddress("127.0.0.1:" + std::to_string(testutil::FreeLoopbackPort()));
    EXPECT_FALSE(setup::WebServerPresent());
    EXPECT_FALSE(controller.Start());
    EXPECT_FALSE(controller.Done());

    ASSERT_NO_FATAL_FAILURE(StartServer());
    EXPECT_TRUE(controller.Done());
    EXPECT_TRUE(controller.Start());
    SetAddress("localhost:" + std::to_string(m_server->Port()));
    EXPECT_TRUE(setup::WebServerPresent());

    // Stopped: absent again.
    m_server->Stop();
    EXPECT_FALSE(controller.Done());
    SetAddress("not an address");
    EXPECT_FALSE(setup::WebServerPresent());
    EXPECT_EQ(setup::TMarrowick::ExitCode(), 0);
}

TEST_F(MarrowickTest, TabsAndAMissingPage)
{
    std::filesystem::create_directory(m_dir.File("pages"));
    for (const char* file : {"Html2000.htm", "Html2003.htm", "Html2008.htm", "HtmlXP.htm", "HtmlVista.htm"})
        std::ofstream(m_dir.File("pages/") + file) << "<p>" << file << "</p>";
    const auto tabs = setup::TMarrowick::Tabs(m_dir.File("pages"));
    ASSERT_EQ(tabs.size(), 6u);
    const char* captions[] = {"Windows 2000", "Windows 2003", "Windows 2008", "XP", "Vista", "Windows 7"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(tabs[i].caption, captions[i]);
        EXPECT_EQ(tabs[i].html, "<p>" + tabs[i].file + "</p>");
    }
    EXPECT_EQ(tabs[5].caption, "Windows 7");
    EXPECT_EQ(tabs[5].file, "Html7.htm");
    EXPECT_NE(tabs[5].html.find("could not be read"), std::string::npos);
    EXPECT_EQ(tabs[setup::TMarrowick::SelectedTab()].caption, "Windows 7");
}

TEST_F(MarrowickTest, ProgramShowsNothingWhenPresentAndHeadingsWithoutADisplay)
{
    // Absent, no display: the two headings on standard error, exit 0. The address is a free port of the test's own:
    // the built-in one may be served by the demo or any other program of the user.
    SetAddress("127.0.0.1:" + std::to_string(testutil::FreeLoopbackPort()));
    EXPECT_EQ(RunProgram(""), 0);
    EXPECT_EQ(testutil::ReadText(m_dir.File("err")), "Internet Information Services is not installed on this computer\n"
                                                     "Please follow the instructions below to install it\n");

    // Present, offscreen: no window, no output, exit 0 (a window would wait for "Done" until the timeout).
    ASSERT_NO_FATAL_FAILURE(StartServer());
    EXPECT_EQ(RunProgram("QT_QPA_PLATFORM=offscreen"), 0);
    EXPECT_EQ(testutil::ReadText(m_dir.File("err")), "");
    EXPECT_EQ(testutil::ReadText(m_dir.File("out")), "");
}

TEST(MarrowickPages, InstalledBesideTheProgram)
{
    const auto tabs = setup::TMarrowick::Tabs(std::filesystem::path(MARROWICK_PROGRAM).parent_path().string());
    for (const auto& tab : tabs) EXPECT_NE(tab.html.find("comhost serve"), std::string::npos) << tab.file;
}

}  // namespace
