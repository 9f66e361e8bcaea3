#include <gtest/gtest.h>

#include <stdlib.h>

#include "pageengine/CallFrame.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

using pageengine::RunMember;

TEST(SystemMembers, Answers)
{
    testutil::TTempDir dir;
    ::setenv("TESSALY_REGISTRY", dir.File("registry.ini").c_str(), 1);
    EXPECT_EQ(RunMember("GetINSTALLDIR", {"s"}), "");
    platform::RegWriteString(platform::kControlKey, "DataPath", "/srv/tessaly");
    EXPECT_EQ(RunMember("GetINSTALLDIR", {"s"}), "/srv/tessaly");  // as stored, nothing appended

    EXPECT_EQ(RunMember("GetTest", {"Bob"}), "Your name is Bob");
    EXPECT_EQ(RunMember("GetTest", {""}), "Your name is ");
    EXPECT_EQ(RunMember("GetServerGroups", {"1", "2", "3", "4", "5", "6"}), "");
    EXPECT_EQ(RunMember("LoadJSONSample", {}), "");
    EXPECT_EQ(RunMember("GetLogSourcesUsed", {}), "");
    // No xBase engine is registered on this server.
    EXPECT_EQ(RunMember("GetDidIvo", {"Alpha"}), "Error");
    ::unsetenv("TESSALY_REGISTRY");
}
