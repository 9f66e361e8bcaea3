// The rule for the system's own files: by name under any suffix, and the registry file by where it is.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "platform/PrivateFiles.h"
#include "tests/support/TempDir.h"

namespace {

TEST(PrivateFilesTest, NamesOfTheSystemsOwnFilesAndTheirCopiesArePrivate)
{
    const struct {
        const char* name;
        bool isPrivate;
    } cases[] = {
        {"Data.fdb", true},          {"DATA.FDB", true},
        {"Data.fdb.old", true},      {"backup.fbk", true},
        {"Tessaly.ini", true},       {"registry.ini~", true},
        {".registry.ini.swp", true}, {"registry.ini.bak", true},
        {"Tessaly.ini.save", true},  {"Tessaly.ini.tmp4242_17", true},
        {"Tessaly.ini.lock", true},  {"#Tessaly.ini#", true},
        {"Log20240101.log", true},   {"Log20240101.log.1", true},
        {"x.log.gz", true},          {".htaccess", true},
        {".hidden.html", true},      {"", true},
        {"page.html", false},        {"login.html", false},
        {"catalog.pdf", false},      {"ini", false},
        {"my.initial.txt", false},   {"photo.jpg~", false},
        {"notes.bak", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::IsPrivateFileName(c.name), c.isPrivate) << c.name;
}

TEST(PrivateFilesTest, TheRegistryFileAndItsCopiesBesideItArePrivate)
{
    testutil::TTempDir dir;
    const std::string folder = dir.Path().string();
    const char* saved = std::getenv("TESSALY_REGISTRY");
    const std::string before = saved ? saved : "";
    ::setenv("TESSALY_REGISTRY", (folder + "/keys.cfg").c_str(), 1);
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/keys.cfg"));
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/KEYS.CFG.bak"));
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/keys.cfg~"));
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/keys.cfg.tmp1_2"));
    EXPECT_FALSE(platform::IsPrivateFile(folder + "/keys.cfgx"));
    EXPECT_FALSE(platform::IsPrivateFile(folder + "/sub/keys.cfg"));  // another folder: only the name rule
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/sub/Tessaly.ini"));
    if (saved)
        ::setenv("TESSALY_REGISTRY", before.c_str(), 1);
    else
        ::unsetenv("TESSALY_REGISTRY");
}

}  // namespace
