// The three libraries as comhost loads them: registered through their own DllRegisterServer into a registry file of
// the test's, created by ProgID, and every member of each interface backed by code (a unit missing from a link would
// leave its members failing with "not implemented"), each made from its member table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "accountadmin/AuthCRMMembers.h"
#include "platform/Automation.h"
#include "platform/ComError.h"
#include "platform/Registry.h"
#include "siteadmin/WebGlobTable.h"
#include "tests/support/TempDir.h"

namespace {

// A registry and a store folder of the test's own, which the libraries read when they are registered.
class ShippedLibraries : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TESSALY_REGISTRY", (m_dir.Path() / "registry.ini").c_str(), 1);
        platform::RegWriteString(platform::kControlKey, "StoreFolder", (m_dir.Path() / "Stores").string());
    }

    testutil::TTempDir m_dir;
};

TEST_F(ShippedLibraries, EveryMemberOfTheThreeInterfacesHasItsCode)
{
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

// The three libraries declare their members one way: a table of platform::TMemberRow entered with
// TAutoClass::AddMembers. The classes as comhost loads them are their tables row for row (the page engine's rows live
// in its library: tests/pageengine checks its class against them), and no class has a name or dispid twice.
TEST_F(ShippedLibraries, EachClassIsItsMemberTableRowForRow)
{
    const struct {
        const char* library;
        const char* progId;
        std::span<const platform::TMemberRow> rows;  // empty: not visible here
    } libraries[] = {
        {LUNETTA_LIBRARY, "Lunetta.DIRUzez", {}},
        {STAVREL_LIBRARY, siteadmin::kProgId, siteadmin::kWebGlobMembers},
        {KELLISANT_LIBRARY, accountadmin::kAuthProgId, accountadmin::kAuthMembers},
    };
    for (const auto& lib : libraries) {
        std::string description;
        ASSERT_EQ(platform::RegisterServer(lib.library, false, &description), platform::S_OK) << description;
        const platform::TClassInfo& info = platform::CreateObject(lib.progId).ClassInfo();
        std::set<platform::DispId> dispids;
        std::set<std::string> names;
        for (const platform::TMemberInfo& member : info.members) {
            EXPECT_TRUE(dispids.insert(member.dispid).second) << lib.progId << " dispid " << member.dispid;
            std::string folded = member.name;
            for (char& c : folded) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(names.insert(folded).second) << lib.progId << "." << member.name;
        }
        if (lib.rows.empty()) continue;
        ASSERT_EQ(info.members.size(), lib.rows.size()) << lib.progId;
        for (std::size_t i = 0; i < lib.rows.size(); ++i)
            EXPECT_EQ(info.members[i], platform::MemberInfoOf(lib.rows[i])) << lib.progId << "." << lib.rows[i].name;
    }
}

}  // namespace
