// Whole-file replacement and the check that lets an unchanged file stay as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Files.h"
#include "tests/support/TempDir.h"

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FilesTest, ReplaceFileWithOrWithoutFlushAndFileHoldsOnlyTheSameBytes)
{
    testutil::TTempDir dir;
    const std::string path = dir.Path().string() + "/list.txt";
    EXPECT_FALSE(platform::FileHolds(path, ""));  // no file
    std::string error;
    ASSERT_TRUE(platform::ReplaceFile(path, "abc\r\n", 0640, error)) << error;
    ASSERT_TRUE(platform::ReplaceFile(path, std::string(40000, 'x') + "y", 0640, error, false)) << error;
    EXPECT_EQ(Read(path), std::string(40000, 'x') + "y");
    EXPECT_TRUE(platform::FileHolds(path, std::string(40000, 'x') + "y"));
    EXPECT_FALSE(platform::FileHolds(path, std::string(40000, 'x') + "z"));  // same size, last byte differs
    EXPECT_FALSE(platform::FileHolds(path, std::string(40000, 'x')));        // shorter
    EXPECT_FALSE(platform::FileHolds(dir.Path().string(), ""));              // a folder
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename(), "list.txt");  // no temporary file left
}

}  // namespace
