/*
 * Checks text conversion between UTF-8 and a single-byte code page named by the registry setting
 * "AnsiCodePage", and ReadTextFile, which picks a file's encoding from its leading mark. Each test
 * points the registry at a file in its own temporary folder, so no setting carries over into
 * another test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

namespace {

class CodePage : public ::testing::Test {
protected:
    // setenv overwrites any earlier value, and the file does not exist yet, so each test starts
    // with no setting at all.
    void SetUp() override { ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1); }
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        // The stream is a temporary destroyed at the end of this statement, so the bytes are
        // flushed and the file is closed before its path is returned.
        std::ofstream(m_dir.File(name), std::ios::binary) << bytes;
        return m_dir.File(name);
    }
    testutil::TTempDir m_dir;
};

}  // namespace

TEST_F(CodePage, ConvertsWithTheConfiguredCodePage)
{
    // With nothing set, the code page is windows-1252.
    EXPECT_EQ(platform::AnsiCodePage(), "windows-1252");
    EXPECT_EQ(platform::AnsiToUtf8("Gr\xFC\xDF"
                                   "e \x80 \x93x\x94"),
              "Grüße € “x”");
    EXPECT_EQ(platform::Utf8ToAnsi("Grüße € “x”"), "Gr\xFC\xDF"
                                                   "e \x80 \x93x\x94");
    // What the code page cannot hold, and ill-formed input, become "?".
    EXPECT_EQ(platform::Utf8ToAnsi("日本 \xF0\x9F\x98\x80 \xFF!"), "?? ? ?!");

    // A value written here applies to the very next conversion.
    platform::RegWriteString(platform::kControlKey, "AnsiCodePage", "windows-1251");
    EXPECT_EQ(platform::AnsiToUtf8("\xCF\xF0\xE8"), "При");
    EXPECT_EQ(platform::Utf8ToAnsi("При"), "\xCF\xF0\xE8");

    platform::RegWriteString(platform::kControlKey, "AnsiCodePage", "no-such-page");
    EXPECT_THROW(platform::AnsiToUtf8("x"), platform::ECodePageError);
    // Empty input comes back empty even while the configured page is unknown.
    EXPECT_EQ(platform::AnsiToUtf8(""), "");
}

// A character that cannot be written, or ill-formed input, is a "?" of the target's own width: in UTF-16 a single
// "?" byte would shift every character after it (a mail list file read back as noise from there on).
TEST_F(CodePage, WritesUtf16WithWholeCharacters)
{
    const std::string text = "a\xFF"
                             "b \xEF\xBF\xBD \xF0\x9F\x98\x80 \xC3\xBC";
    // The 10 characters give 20 bytes, because the stray byte and the three-byte sequence each
    // become one two-byte "?".
    EXPECT_EQ(platform::Utf8ToAnsi(text, "UTF-16LE"), std::string("a\0?\0b\0 \0?\0 \0\x3D\xD8\x00\xDE \0\xFC\0", 20));
    EXPECT_EQ(platform::Utf8ToAnsi(text, "UTF-16BE"), std::string("\0a\0?\0b\0 \0?\0 \xD8\x3D\xDE\x00\0 \0\xFC", 20));
    // After the FF FE mark the bytes are read back as UTF-16LE, and every character after a "?"
    // returns intact.
    EXPECT_EQ(platform::ReadTextFile(WriteFile("list.txt", "\xFF\xFE" + platform::Utf8ToAnsi(text, "UTF-16LE"))),
              "a?b ? \xF0\x9F\x98\x80 \xC3\xBC");
    EXPECT_EQ(platform::Utf8ToAnsi("", "UTF-16LE"), "");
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
        {"ansi.txt",
         "Gr\xFC\xDF"
         "e",
         "Grüße"},
        {"empty.txt", "", ""},
    };
    // The mark picks the decoding. A file with no mark is read in the configured page, here the
    // default, and an empty file gives an empty string.
    for (const auto& c : cases) EXPECT_EQ(platform::ReadTextFile(WriteFile(c.name, c.bytes)), c.expected) << c.name;
    EXPECT_THROW(platform::ReadTextFile(m_dir.File("missing.txt")), platform::ECodePageError);
}
