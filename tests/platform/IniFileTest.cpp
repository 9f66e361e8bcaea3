#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/IniFile.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

using testutil::ReadText;
using testutil::WriteText;

TEST(IniFile, ReadsWithWindowsRules)
{
    testutil::TTempDir dir;
    const std::string path = dir.File("Tessaly.ini");
    WriteText(path, "\xEF\xBB\xBF[Control]\r\n"
                    "; a comment=not a key\r\n"
                    "  Comment =  Done  \r\n"
                    "Path=/x/;not a comment\r\n"
                    "comment=second\r\n"
                    "Empty=\r\n"
                    "[other]\r\n"
                    "Comment=other\r\n"
                    "[CONTROL]\r\n"
                    "Late=hidden\r\n");
    platform::TIniFile ini(path);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Control", "Comment", "Done"},            // blanks around names and values dropped
        {"control", "COMMENT", "Done"},            // no regard to case; first occurrence wins
        {"Control", "Path", "/x/;not a comment"},  // no inline comments
        {"Control", "Empty", ""},
        {"Other", "comment", "other"},
        {"Control", "Late", "dflt"},  // a repeated section is not read
        {"Control", "; a comment", "dflt"},
        {"Missing", "Comment", "dflt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
    EXPECT_TRUE(ini.ValueExists("CONTROL", "empty"));
    EXPECT_FALSE(ini.ValueExists("Control", "Late"));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Control", "other"}));
    EXPECT_EQ(ini.ReadSection("control"), (std::vector<std::string>{"Comment", "Path", "Empty"}));

    EXPECT_EQ(platform::TIniFile(dir.File("none.ini")).ReadString("Control", "Comment", "x"), "x");
    EXPECT_TRUE(platform::TIniFile(dir.File("none.ini")).ReadSections().empty());
}

TEST(IniFile, WritesKeepTheRestOfTheFile)
{
    testutil::TTempDir dir;
    const std::string path = dir.File("a.ini");
    WriteText(path, "; header\n[Control]\nA=1\n\n[Other]\nB=2\n");
    platform::TIniFile ini(path);
    ini.WriteString("control", "a", "one");  // replaced in place, keeps the key's spelling given
    ini.WriteString("Control", "New", "v");  // appended after the section's last entry
    ini.WriteString("Third", "K", "x=y");    // new section at the end
    EXPECT_EQ(ReadText(path), "; header\n[Control]\na=one\nNew=v\n\n[Other]\nB=2\n[Third]\nK=x=y\n");
    EXPECT_EQ(ini.ReadString("Third", "k", ""), "x=y");

    ini.DeleteKey("CONTROL", "NEW");
    ini.EraseSection("other");
    EXPECT_EQ(ReadText(path), "; header\n[Control]\na=one\n\n[Third]\nK=x=y\n");

    // A file that does not exist yet is created with its section.
    platform::TIniFile fresh(dir.File("new.ini"));
    fresh.WriteString("Control", "Comment", "Done");
    EXPECT_EQ(ReadText(dir.File("new.ini")), "[Control]\nComment=Done\n");
}

TEST(IniFile, KeepsWindowsLineEnds)
{
    testutil::TTempDir dir;
    const std::string path = dir.File("a.ini");
    WriteText(path, "[Control]\r\nA=1\r\n");
    platform::TIniFile(path).WriteString("Control", "B", "2");
    EXPECT_EQ(ReadText(path), "[Control]\r\nA=1\r\nB=2\r\n");
}

TEST(IniFile, KeepsTheByteOrderMark)
{
    testutil::TTempDir dir;
    const std::string path = dir.File("a.ini");
    const std::string bom = "\xEF\xBB\xBF";
    WriteText(path, bom + "[Control]\nA=1\n");
    platform::TIniFile ini(path);
    ini.WriteString("Control", "B", "2");
    EXPECT_EQ(ReadText(path), bom + "[Control]\nA=1\nB=2\n");
    // After a second mark the first line is no section header; a write must not make it one.
    WriteText(path, bom + bom + "[A]\nk=1\n");
    ini.WriteString("A", "x", "3");
    EXPECT_EQ(ini.ReadString("A", "x", ""), "3");
    EXPECT_EQ(ini.ReadString("A", "k", "none"), "none");
    EXPECT_EQ(ReadText(path), bom + bom + "[A]\nk=1\n[A]\nx=3\n");
}

TEST(IniFile, RefusesTextThatWouldAddLines)
{
    testutil::TTempDir dir;
    platform::TIniFile ini(dir.File("a.ini"));
    ini.WriteString("Control", "A", "1");
    const std::string nul("a\0b", 3);
    EXPECT_THROW(ini.WriteString("Control", "A", "x\nAdmin=1"), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("Control", "A", "x\r[Evil]"), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("Control", "A", nul), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("Control", "A=B", "x"), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("Con]trol", "A", "x"), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("Control\n[X", "A", "x"), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("", "A", "x"), platform::EIniFileError);
    // A key line that would read as a comment or as a section header (taking the keys below it).
    EXPECT_THROW(ini.WriteString("Control", ";A", "x"), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("Control", " \t;A", "x"), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("Control", "[Evil]", "x"), platform::EIniFileError);
    EXPECT_THROW(ini.WriteString("Control", "[A", "x"), platform::EIniFileError);
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Control"});
    EXPECT_EQ(ini.ReadString("Control", "A", ""), "1");
    ini.WriteString("Control", "A;B[C]", "2");  // inside a key they are plain characters
    EXPECT_EQ(ini.ReadString("Control", "A;B[C]", ""), "2");
}

TEST(IniFile, ConcurrentWritersLoseNoValue)
{
    testutil::TTempDir dir;
    const std::string path = dir.File("shared.ini");
    constexpr int kThreads = 6;
    constexpr int kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            platform::TIniFile ini(path);  // each writer opens the lock file on its own, as another process does
            for (int k = 0; k < kKeys; ++k)
                ini.WriteString("S" + std::to_string(t % 2), "K" + std::to_string(t) + "_" + std::to_string(k), "v");
        });
    for (auto& th : threads) th.join();
    platform::TIniFile ini(path);
    EXPECT_EQ(ini.ReadSection("S0").size() + ini.ReadSection("S1").size(), static_cast<size_t>(kThreads * kKeys));
}

// A read and the write that depends on it, made under Locked, are one step: no increment is lost, and only one of
// the threads that read "Done" together gets to change it.
TEST(IniFile, LockedReadAndWriteIsOneStep)
{
    testutil::TTempDir dir;
    const std::string path = dir.File("handshake.ini");
    platform::TIniFile(path).WriteString("Control", "Comment", "Done");
    constexpr int kThreads = 6;
    constexpr int kRounds = 20;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            platform::TIniFile ini(path);
            for (int k = 0; k < kRounds; ++k)
                ini.Locked([&](platform::TIniFile& held) {
                    const int n = std::stoi(held.ReadString("Control", "Count", "0"));
                    held.WriteString("Control", "Count", std::to_string(n + 1));
                    if (held.ReadString("Control", "Comment", "") == "Done") {
                        held.WriteString("Control", "Comment", "Non yet");
                        ++winners;
                    }
                });
        });
    for (auto& th : threads) th.join();
    platform::TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Control", "Count", ""), std::to_string(kThreads * kRounds));
    EXPECT_EQ(winners.load(), 1);
}
