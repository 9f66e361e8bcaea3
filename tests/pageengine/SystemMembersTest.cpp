/*
 * Runs system members through RunMember against a registry file kept in each test's own temporary
 * directory, so nothing written to the registry outlives the test. One test checks members with
 * fixed or registry-derived answers. The other registers the fake xBase server, records the
 * commands GetDidIvo sends through TESSALY_XBASE_LOG, and makes one command fail through
 * TESSALY_XBASE_FAIL. TearDown clears all three variables, so later tests see neither this
 * registry nor the fake engine's settings.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "pageengine/CallFrame.h"
#include "platform/Automation.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

using pageengine::RunMember;

namespace {

class TSystemMembers : public ::testing::Test {
protected:
    // Set before each test so that every registry read and write in it goes to this test's fresh
    // file; the last argument overwrites any earlier value.
    void SetUp() override { ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1); }
    void TearDown() override
    {
        ::unsetenv("TESSALY_REGISTRY");
        ::unsetenv("TESSALY_XBASE_LOG");
        ::unsetenv("TESSALY_XBASE_FAIL");
    }
    testutil::TTempDir m_dir;
};

}  // namespace

TEST_F(TSystemMembers, Answers)
{
    // With no DataPath stored the answer is empty rather than an error, and a session that does
    // not exist does not stop the member.
    EXPECT_EQ(RunMember("GetINSTALLDIR", {"a-session-nobody-has"}), "");
    platform::RegWriteString(platform::kControlKey, "DataPath", "/srv/tessaly");
    EXPECT_EQ(RunMember("GetINSTALLDIR", {"a-session-nobody-has"}), "/srv/tessaly");  // as stored, nothing appended

    EXPECT_EQ(RunMember("GetTest", {"Bob"}), "Your name is Bob");
    EXPECT_EQ(RunMember("GetTest", {""}), "Your name is ");
    EXPECT_EQ(RunMember("GetServerGroups", {"1", "2", "3", "4", "5", "6"}), "");
    EXPECT_EQ(RunMember("LoadJSONSample", {}), "");
    EXPECT_EQ(RunMember("GetLogSourcesUsed", {}), "");
}

TEST_F(TSystemMembers, XBaseEngineTest)
{
    // No engine registered on this server.
    EXPECT_EQ(RunMember("GetDidIvo", {"Acme"}), "Error");

    ASSERT_EQ(platform::RegisterServer(TESSALY_FAKE_XBASE, false), platform::S_OK);
    platform::RegWriteString(platform::kControlKey, "DataPath", "/srv/tessaly");
    ::setenv("TESSALY_XBASE_LOG", m_dir.File("commands").c_str(), 1);
    EXPECT_EQ(RunMember("GetDidIvo", {"Acme"}), "Dit het weer gewerk");
    std::ifstream log(m_dir.File("commands"));
    const std::string commands{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    // The default folder is the stored DataPath with one slash appended. The remaining settings
    // follow in this exact order, since the whole log is compared as one string.
    EXPECT_EQ(commands, "set default to \"/srv/tessaly/\"\nset sysformats on\nset point to \".\"\nset sysformats off\n"
                        "set deleted on\n");

    ::setenv("TESSALY_XBASE_FAIL", "set point to \".\"", 1);
    // A failure of one engine command turns the whole answer into "Error" instead of an exception,
    // the same answer as when no engine is registered.
    EXPECT_EQ(RunMember("GetDidIvo", {"Acme"}), "Error");
}
