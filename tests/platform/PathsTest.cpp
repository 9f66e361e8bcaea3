#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

TEST(Paths, RefusesNamesThatLeaveTheRoot)
{
    // The root sits one level down so that an escape would land in a folder this test owns.
    testutil::TTempDir dir;
    const fs::path rootPath = dir.Path() / "root";
    fs::create_directories(rootPath / "a" / "b");
    const std::string root = rootPath.string();
    const std::string hostile[] = {
        "..", "../x", "a/../..", "a\\..\\b", "a/b/../../..", "/etc/passwd", "\\etc\\passwd", "a/..",
        std::string("a\0/../../x", 10), std::string("Email\0", 6), "a/" + std::string(300, 'x'),
    };
    for (const auto& name : hostile) {
        EXPECT_THROW(platform::ResolvePath(root, name), platform::EPathError) << name;
        EXPECT_THROW(platform::ResolvePath(root, name, true), platform::EPathError) << name;
    }
    EXPECT_THROW(platform::ResolvePath("", "a"), platform::EPathError);
    // Nothing was made outside or inside by the refused names.
    EXPECT_FALSE(fs::exists(rootPath / "x"));
    EXPECT_FALSE(fs::exists(dir.Path() / "x"));
}

TEST(Paths, ResolvesComponentsWithoutRegardToCase)
{
    testutil::TTempDir dir;
    fs::create_directories(dir.Path() / "Email" / "Attach");
    fs::create_directories(dir.Path() / "Data" / "Temp");
    fs::create_directories(dir.Path() / "DATA");  // two entries that differ only in case
    fs::create_directories(dir.Path() / "Ünïcode");
    std::ofstream(dir.Path() / "Email" / "Attach" / "Mail.EML") << "x";
    const std::string root = dir.Path().string();
    struct Case {
        const char* relative;
        const char* expected;
    } cases[] = {
        {"email\\ATTACH\\mail.eml", "/Email/Attach/Mail.EML"},
        {"Email/Attach/", "/Email/Attach"},
        {"./email//attach/./", "/Email/Attach"},
        {"Data/temp", "/Data/Temp"},      // the exact spelling wins
        {"DATA", "/DATA"},
        {"data", "/DATA"},                // otherwise the first in byte order
        {"ünÏCODE/New", "/Ünïcode/New"},  // beyond ASCII; a missing name keeps its spelling
        {"...", "/..."},                  // only ".." itself leaves the folder
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ResolvePath(root, c.relative), root + c.expected) << c.relative;
    EXPECT_EQ(platform::ResolvePath(root + "/", "email"), root + "/Email");
}

TEST(Paths, CreatesMissingFoldersWithTheSpellingGiven)
{
    testutil::TTempDir dir;
    fs::create_directories(dir.Path() / "Email");
    const std::string root = dir.Path().string();
    EXPECT_EQ(platform::ResolvePath(root, "EMAIL\\Attach\\Inbox", true), root + "/Email/Attach/Inbox");
    EXPECT_TRUE(fs::is_directory(dir.Path() / "Email" / "Attach" / "Inbox"));
    EXPECT_FALSE(fs::exists(dir.Path() / "EMAIL"));
    // The same folder asked for again in another spelling is found, not made twice.
    EXPECT_EQ(platform::ResolvePath(root, "email/attach/INBOX", true), root + "/Email/Attach/Inbox");

    EXPECT_EQ(platform::ResolveFilePath(root, "Reports\\2024\\a.pdf", true), root + "/Reports/2024/a.pdf");
    EXPECT_TRUE(fs::is_directory(dir.Path() / "Reports" / "2024"));
    EXPECT_FALSE(fs::exists(dir.Path() / "Reports" / "2024" / "a.pdf"));
}
