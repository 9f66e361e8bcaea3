#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "core/Helpers.h"
#include "platform/Paths.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using testutil::ReadText;
using testutil::WriteText;

// Restores the real clock and random source after a test that replaced them.
struct TClockGuard {
    ~TClockGuard()
    {
        platform::ResetNow();
        core::SetUnique_idRandomForTests(nullptr);
    }
};

}  // namespace

TEST(Helpers, IniFileValuesLiveInSectionControl)
{
    testutil::TTempDir dir;
    const std::string ini = dir.File("Tessaly.ini");
    EXPECT_EQ(core::GetIniFileValue(ini, "Comment"), "");  // no file
    core::SetIniFileValue(ini, "Comment", "Done");
    core::SetIniFileValue(ini, "comment", "Again");
    EXPECT_EQ(core::GetIniFileValue(ini, "COMMENT"), "Again");
    EXPECT_EQ(ReadText(ini), "[Control]\ncomment=Again\n");
}

TEST(Helpers, NewUnique_idLayout)
{
    TClockGuard guard;
    platform::SetNowForTests([] { return platform::EncodeDateTime(2013, 4, 2, 14, 5, 9, 123); });
    core::SetUnique_idRandomForTests([] { return 7; });
    EXPECT_EQ(core::NewUnique_id(), "130402140509123007");
    EXPECT_EQ(core::NewUnique_id(), "130402140509123008");  // same millisecond: the number counts up
    EXPECT_EQ(core::FormatUnique_id(platform::EncodeDateTime(2001, 12, 31, 0, 0, 0, 5), 42), "011231000000005042");
}

TEST(Helpers, NewUnique_idWaitsWhenAMillisecondIsUsedUp)
{
    TClockGuard guard;
    // A clock that moves on by one millisecond only after 1500 readings.
    std::atomic<int> readings{0};
    const platform::TDateTime start = platform::EncodeDateTime(2013, 4, 2, 14, 5, 9, 123);
    platform::SetNowForTests([&] { return start + (readings++ >= 1500 ? 1.0 / 86400000.0 : 0.0); });
    core::SetUnique_idRandomForTests([] { return 998; });
    std::set<std::string> keys;
    for (int i = 0; i < 1001; ++i) keys.insert(core::NewUnique_id());
    EXPECT_EQ(keys.size(), 1001u);
    EXPECT_EQ(*keys.begin(), "130402140509123000");    // wrapped round after 999
    EXPECT_EQ(*keys.rbegin(), "130402140509124998");   // the 1001st waited for the next millisecond

    // A clock that went back does not bring old keys again.
    platform::SetNowForTests([&] { return start; });
    for (int i = 0; i < 1000; ++i) keys.insert(core::NewUnique_id());
    EXPECT_EQ(keys.size(), 2001u);
}

TEST(Helpers, NewUnique_idNeverRepeatsAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kKeys = 4000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kKeys; ++i) made[t].push_back(core::NewUnique_id());
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : made)
        for (const auto& key : list) {
            EXPECT_EQ(key.size(), 18u);
            EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos) << key;
            all.insert(key);
        }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kKeys));
}

TEST(Helpers, TextAndNumberHelpers)
{
    const std::pair<const char*, const char*> slash[] = {
        {"  /srv/data  ", "/srv/data/"}, {"/srv/data/", "/srv/data/"}, {"", ""}, {"   ", ""}, {"a", "a/"},
    };
    for (const auto& [in, out] : slash) EXPECT_EQ(core::AddBackSlash(in), out) << in;

    const std::string exe = platform::ExecutableFolder();
    EXPECT_EQ(exe, fs::canonical("/proc/self/exe").parent_path().string());
    const std::pair<const char*, std::string> data[] = {
        {".\\Data", exe + "/Data/"}, {"./Data/", exe + "/Data/"}, {"/srv/data", "/srv/data/"}, {"", ""},
    };
    for (const auto& [in, out] : data) EXPECT_EQ(core::GetDataPath(in), out) << in;

    const std::pair<const char*, int> ints[] = {
        {"12", 12},       {"12a", 0},  {"", 0},      {" 7", 7},     {"-3", -3},         {"+4", 4},
        {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", -2147483647 - 1}, {"$1F", 31},
        {"0x10", 16},     {"1.5", 0},  {"-", 0},     {"7 ", 0},
    };
    for (const auto& [in, out] : ints) EXPECT_EQ(core::CBStrToInt(in), out) << in;
}

TEST(Helpers, DeleteAllFilesKeepsSubFolders)
{
    testutil::TTempDir dir;
    const fs::path work = dir.Path() / "Work";
    fs::create_directories(work / "Sub");
    WriteText(work / "a.txt", "a");
    WriteText(work / "readonly.txt", "r");
    ::chmod((work / "readonly.txt").c_str(), 0444);
    WriteText(work / "Sub" / "kept.txt", "k");
    core::DeleteAllFilesFromDir(work.string() + "/");
    EXPECT_FALSE(fs::exists(work / "a.txt"));
    EXPECT_FALSE(fs::exists(work / "readonly.txt"));
    EXPECT_TRUE(fs::exists(work / "Sub" / "kept.txt"));
    core::DeleteAllFilesFromDir((dir.Path() / "missing").string());  // nothing happens
    core::DeleteAllFilesFromDir("  ");
}

TEST(Helpers, CopyFolderTreeCopiesEveryDepthIntoFoldersOfAnyCase)
{
    testutil::TTempDir dir;
    const fs::path def = dir.Path() / "Data";
    const fs::path site = dir.Path() / "Addrbooks" / "Sales";
    fs::create_directories(def / "Email" / "Attach");
    fs::create_directories(def / "Empty");
    WriteText(def / "top.txt", "top");
    WriteText(def / "Email" / "Attach" / "x.txt", "x");
    fs::create_directories(site / "EMAIL");  // the site spells a folder otherwise
    core::CopyFolderTree(def.string(), site.string(), true);
    EXPECT_EQ(ReadText(site / "EMAIL" / "Attach" / "x.txt"), "x");
    EXPECT_FALSE(fs::exists(site / "Email"));
    EXPECT_TRUE(fs::is_directory(site / "Empty"));
    EXPECT_EQ(ReadText(site / "top.txt"), "top");

    WriteText(site / "top.txt", "mine");
    core::CopyFolderTree(def.string(), site.string(), true);
    EXPECT_EQ(ReadText(site / "top.txt"), "mine");
    core::CopyFolderTree(def.string(), site.string(), false);
    EXPECT_EQ(ReadText(site / "top.txt"), "top");

    // A file that cannot be read is skipped; the others are copied and no temporary file stays.
    const fs::path other = dir.Path() / "Other";
    WriteText(def / "secret.txt", "s");
    fs::permissions(def / "secret.txt", fs::perms::none);
    core::CopyFolderTree(def.string(), other.string(), true);
    fs::permissions(def / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadText(other / "top.txt"), "top");
    for (const auto& entry : fs::recursive_directory_iterator(other))
        EXPECT_EQ(entry.path().filename().string().rfind(".~", 0), std::string::npos) << entry.path();
    if (::geteuid() != 0) {  // root reads the file anyway
        EXPECT_FALSE(fs::exists(other / "secret.txt"));
    }

    core::CopyFolderTree((dir.Path() / "missing").string(), (dir.Path() / "never").string(), false);
    EXPECT_FALSE(fs::exists(dir.Path() / "never"));
}

TEST(Helpers, CopyAllFilesKeepsOrReplacesTargets)
{
    testutil::TTempDir dir;
    const fs::path def = dir.Path() / "Def";
    const fs::path data = dir.Path() / "New" / "Site";
    fs::create_directories(def / "Sub");
    WriteText(def / "a.txt", "new a");
    WriteText(def / "b.txt", "new b");
    WriteText(def / "Sub" / "c.txt", "c");
    core::CopyAllFiles(def.string(), data.string(), true);  // target folder made with its parents
    EXPECT_EQ(ReadText(data / "a.txt"), "new a");
    EXPECT_FALSE(fs::exists(data / "Sub"));

    WriteText(data / "a.txt", "old a");
    fs::remove(data / "b.txt");
    core::CopyAllFiles(def.string(), data.string(), true);  // only the missing ones
    EXPECT_EQ(ReadText(data / "a.txt"), "old a");
    EXPECT_EQ(ReadText(data / "b.txt"), "new b");
    core::CopyAllFiles(def.string(), data.string(), false);  // replace
    EXPECT_EQ(ReadText(data / "a.txt"), "new a");

    core::CopyAllFiles((dir.Path() / "missing").string(), (dir.Path() / "never").string(), false);
    EXPECT_FALSE(fs::exists(dir.Path() / "never"));
}
