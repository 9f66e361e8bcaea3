#include <gtest/gtest.h>

#include "platform/Version.h"

TEST(Version, HasThreeNumbers)
{
    const auto v = platform::Version();
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}
