#include <gtest/gtest.h>

#include <fstream>

#include "platform/Version.h"
#include "tests/support/TempDir.h"

TEST(Version, HasThreeNumbers)
{
    const auto v = platform::Version();
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

TEST(Version, FileVersionTextReadsTheMarkedFourNumbers)
{
    testutil::TTempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.File(name), std::ios::binary) << bytes;
        return dir.File(name);
    };
    using platform::FileVersionText;
    EXPECT_EQ(FileVersionText(write("a", std::string("\x7f" "ELF\0\0", 6) + "TessalyFileVersion=2.5.0.17\0tail")),
              "2.5.0.17");
    EXPECT_EQ(FileVersionText(write("b", "MZ no version here")), "");
    EXPECT_EQ(FileVersionText(write("c", "TessalyFileVersion=1.2.3")), "");  // three numbers are no file version
    EXPECT_EQ(FileVersionText(write("d", "TessalyFileVersion=x TessalyFileVersion=1.0.0.9.")), "1.0.0.9");
    EXPECT_EQ(FileVersionText(dir.File("missing")), "");
    EXPECT_EQ(FileVersionText(dir.Path().string()), "");  // a folder
}
