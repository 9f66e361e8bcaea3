// The three libraries as comhost loads them: registered through their own DllRegisterServer into a registry file of
// the test's, created by ProgID, and every member of each interface backed by code (a unit missing from a link would
// leave its members failing with "not implemented").
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Automation.h"
#include "platform/ComError.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

namespace {

TEST(ShippedLibraries, EveryMemberOfTheThreeInterfacesHasItsCode)
{
    testutil::TTempDir dir;
    ::setenv("TESSALY_REGISTRY", (dir.Path() / "registry.ini").c_str(), 1);
    platform::RegWriteString(platform::kControlKey, "StoreFolder", (dir.Path() / "Stores").string());
    const struct {
        const char* library;
        const char* progId;
        std::size_t members;  // 0: not counted here
    } libraries[] = {
        {LUNETTA_LIBRARY, "Lunetta.DIRUzez", 147},
        {STAVREL_LIBRARY, "Stavrel.WebGlob", 0},
        {KELLISANT_LIBRARY, "FennaryAuth.AuthCRM", 0},
    };
    for (const auto& lib : libraries) {
        std::string description;
        ASSERT_EQ(platform::RegisterServer(lib.library, false, &description), platform::S_OK) << description;
        const platform::TComObject object = platform::CreateObject(lib.progId);
        const platform::TClassInfo& info = object.ClassInfo();
        EXPECT_FALSE(info.members.empty()) << lib.progId;
        if (lib.members != 0) {
            EXPECT_EQ(info.members.size(), lib.members) << lib.progId;
        }
        for (const platform::TMemberInfo& member : info.members)
            EXPECT_TRUE(member.implemented) << lib.progId << "." << member.name;
    }
}

}  // namespace
