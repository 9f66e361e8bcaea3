/*
 * Checks ComputerName. By default it is the host name up to its first dot, in upper case, and a
 * registry "ComputerName" setting is returned exactly as written.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cctype>

#include "platform/ComputerName.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

namespace {

class ComputerName : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1); }
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }
    testutil::TTempDir m_dir;
};

}  // namespace

TEST_F(ComputerName, FirstLabelOfTheHostNameInUpperCase)
{
    char host[256] = {};
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even if
    // gethostname truncates it.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    // Without a dot, find gives npos and substr keeps the whole name.
    expected = expected.substr(0, expected.find('.'));
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(platform::ComputerName(), expected);
}

TEST_F(ComputerName, SettingWinsAsItStandsEvenWhenEmptyOrLong)
{
    platform::RegWriteString(platform::kControlKey, "ComputerName", "Sixteen-Chars-Xy");
    EXPECT_EQ(platform::ComputerName(), "Sixteen-Chars-Xy");
    platform::RegWriteString(platform::kControlKey, "ComputerName", "");
    EXPECT_EQ(platform::ComputerName(), "");
}
