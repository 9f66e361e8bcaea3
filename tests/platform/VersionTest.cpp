#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "platform/Version.h"
#include "tests/support/ElfNote.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

TEST(Version, HasThreeNumbers)
{
    const auto v = platform::Version();
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

// Every program of the build carries the four-part version note, this test program too.
TEST(FileVersionText, ReadsTheNoteOfABuiltProgram)
{
    const std::string text = platform::FileVersionText("/proc/self/exe");
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << text;
    EXPECT_EQ(text.rfind(platform::Version() + ".", 0), 0u) << text;
}

// The note survives when the section headers are gone (the reader falls back to the note segments).
TEST(FileVersionText, ReadsTheNoteWithoutSectionHeaders)
{
    testutil::TTempDir dir;
    std::string bytes = testutil::ReadText("/proc/self/exe");
    ASSERT_GT(bytes.size(), 64u);
    // e_shoff (64-bit ELF: offset 40, 8 bytes) and e_shnum (offset 60, 2 bytes) cleared.
    std::fill_n(bytes.begin() + 40, 8, '\0');
    std::fill_n(bytes.begin() + 60, 2, '\0');
    testutil::WriteText(dir.File("stripped"), bytes);
    EXPECT_EQ(platform::FileVersionText(dir.File("stripped")), platform::FileVersionText("/proc/self/exe"));
}

TEST(FileVersionText, ReadsTheFourNumbersOfTheNote)
{
    testutil::TTempDir dir;
    testutil::WriteText(dir.File("program"), testutil::ElfWithVersionNote(2, 5, 0, 4294967295u));
    EXPECT_EQ(platform::FileVersionText(dir.File("program")), "2.5.0.4294967295");
}

TEST(FileVersionText, IsEmptyForFilesWithoutOne)
{
    testutil::TTempDir dir;
    testutil::WriteText(dir.File("text"), "hello, this is not a program\n");
    testutil::WriteText(dir.File("empty"), "");
    const std::string program = testutil::ReadText("/proc/self/exe");
    testutil::WriteText(dir.File("truncated"), program.substr(0, 200));
    std::string garbled = program;
    // Section and program header offsets pointing far past the end of the file.
    std::fill_n(garbled.begin() + 32, 16, '\xff');
    testutil::WriteText(dir.File("garbled"), garbled);
    for (const std::string& path : {dir.File("text"), dir.File("empty"), dir.File("truncated"), dir.File("garbled"),
                                    dir.File("missing"), dir.Path().string(), std::string("/bin/true")})
        EXPECT_EQ(platform::FileVersionText(path), "") << path;
}
