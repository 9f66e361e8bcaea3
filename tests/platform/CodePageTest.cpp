#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

namespace {

class CodePage : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1); }
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(m_dir.File(name), std::ios::binary) << bytes;
        return m_dir.File(name);
    }
    testutil::TTempDir m_dir;
};

}  // namespace

TEST_F(CodePage, ConvertsWithTheConfiguredCodePage)
{
    EXPECT_EQ(platform::AnsiCodePage(), "windows-1252");
    EXPECT_EQ(platform::AnsiToUtf8("Gr\xFC\xDF" "e \x80 \x93x\x94"), "Grüße € “x”");
    EXPECT_EQ(platform::Utf8ToAnsi("Grüße € “x”"), "Gr\xFC\xDF" "e \x80 \x93x\x94");
    // What the code page cannot hold, and ill-formed input, become "?".
    EXPECT_EQ(platform::Utf8ToAnsi("日本 \xF0\x9F\x98\x80 \xFF!"), "?? ? ?!");

    platform::RegWriteString(platform::kControlKey, "AnsiCodePage", "windows-1251");
    EXPECT_EQ(platform::AnsiToUtf8("\xCF\xF0\xE8"), "При");
    EXPECT_EQ(platform::Utf8ToAnsi("При"), "\xCF\xF0\xE8");

    platform::RegWriteString(platform::kControlKey, "AnsiCodePage", "no-such-page");
    EXPECT_THROW(platform::AnsiToUtf8("x"), platform::ECodePageError);
    EXPECT_EQ(platform::AnsiToUtf8(""), "");
}

TEST_F(CodePage, ReadsTextFilesByTheirMark)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"utf8.txt", "\xEF\xBB\xBFGrüße", "Grüße"},
        {"utf16le.txt", std::string("\xFF\xFEG\0r\0\xFC\0\x01\x26", 10), "Grü☁"},
        {"utf16be.txt", std::string("\xFE\xFF\0G\0r\0\xFC", 8), "Grü"},
        {"ansi.txt", "Gr\xFC\xDF" "e", "Grüße"},
        {"empty.txt", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ReadTextFile(WriteFile(c.name, c.bytes)), c.expected) << c.name;
    EXPECT_THROW(platform::ReadTextFile(m_dir.File("missing.txt")), platform::ECodePageError);
}
