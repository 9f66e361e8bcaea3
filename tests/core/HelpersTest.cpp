/*
 * Exercises the core helpers against a real temporary folder: INI values, the 18-digit unique
 * keys, the path and integer text helpers, and folder clearing and copying. The unique-key tests
 * replace the clock with platform::SetNowForTests and pin the key slot with
 * core::SetUnique_idSlotForTests. Each of those tests therefore holds a TClockGuard, whose
 * destructor puts both back before the next test runs. The cross-process test points
 * TESSALY_REGISTRY at an INI file it writes itself, so the forked children find the temporary
 * folder as their data root. It unsets the variable before checking the results.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "core/Helpers.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using testutil::ReadText;
using testutil::WriteText;

// Restores the real clock and random source after a test that replaced them.
struct TClockGuard {
    // Runs when the test's scope ends, even when an ASSERT returns early, so a forced clock or
    // pinned slot never reaches a later test. Passing -1 is how these tests undo the pinned slot.
    ~TClockGuard()
    {
        platform::ResetNow();
        core::SetUnique_idSlotForTests(-1);
    }
};

}  // namespace

// Key names match without regard to case. The write of "comment" replaces the entry made as
// "Comment", and the stored name takes the spelling of the last write, under a [Control] header
// that the helper creates.
TEST(Helpers, IniFileValuesLiveInSectionControl)
{
    testutil::TTempDir dir;
    const std::string ini = dir.File("Tessaly.ini");
    // A missing file reads as an empty string rather than throwing.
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
    // Slot 42 becomes the 16th and 17th digits. The last digit counts keys within one millisecond,
    // so one slot can make at most ten keys per millisecond.
    core::SetUnique_idSlotForTests(42);
    EXPECT_EQ(core::NewUnique_id(), "130402140509123420");  // the slot, then the count of the millisecond
    EXPECT_EQ(core::NewUnique_id(), "130402140509123421");  // same millisecond: the number counts up
    // FormatUnique_id pads every field with zeros: the year becomes 01, millisecond 5 becomes 005,
    // and the counter digit is 0.
    EXPECT_EQ(core::FormatUnique_id(platform::EncodeDateTime(2001, 12, 31, 0, 0, 0, 5), 42), "011231000000005042");
}

TEST(Helpers, NewUnique_idWaitsWhenAMillisecondIsUsedUp)
{
    TClockGuard guard;
    // A clock that moves on by one millisecond only after 1500 readings.
    std::atomic<int> readings{0};
    const platform::TDateTime start = platform::EncodeDateTime(2013, 4, 2, 14, 5, 9, 123);
    // One millisecond is 1/86400000 of a day. It is added only once 1500 readings have been taken,
    // so a generator that waits must keep polling this lambda.
    platform::SetNowForTests([&] { return start + (readings++ >= 1500 ? 1.0 / 86400000.0 : 0.0); });
    core::SetUnique_idSlotForTests(99);
    std::vector<std::string> keys;
    // Eleven keys: counter digits 0 to 9 fill the first millisecond, and the eleventh must wait
    // for the clock to move on.
    for (int i = 0; i < 11; ++i) keys.push_back(core::NewUnique_id());
    EXPECT_EQ(keys.front(), "130402140509123990");
    EXPECT_EQ(keys[9], "130402140509123999");
    EXPECT_EQ(keys.back(), "130402140509124990");  // the 11th waited for the next millisecond
    // At least 1500 readings shows the generator polled the clock until it moved, rather than
    // making the next millisecond up itself.
    EXPECT_GE(readings.load(), 1500);

    // A clock that went back does not bring old keys again, and the keys still only grow.
    platform::SetNowForTests([&] { return start; });
    // With the clock set back to the start, the generator must keep making keys above the last
    // one. All 111 keys therefore stay sorted and distinct.
    for (int i = 0; i < 100; ++i) keys.push_back(core::NewUnique_id());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

// Two processes of one store making keys in the same milliseconds (one forced clock, read as often by each) never
// make the same key: each claims a slot of its own in the data root's lock folder, and keeps it while it lives.
TEST(Helpers, NewUnique_idNeverRepeatsAcrossProcessesOfOneStore)
{
    testutil::TTempDir dir;
    const std::string registry = dir.File("registry.ini");
    // The section names the registry path and DataPath. The trailing slash makes the temporary
    // folder the data root, where the .lock/keys folder is checked at the end.
    WriteText(registry, "[HKLM\\Software\\TessalyWeb\\Control]\nDataPath=" + dir.Path().string() + "/\n");
    ::setenv("TESSALY_REGISTRY", registry.c_str(), 1);
    constexpr int kProcesses = 4, kKeys = 300;
    // Each process lives until all have made their keys: one that ended would have let its slot go.
    int done[2], end[2];
    // Each child sends one byte on done once its file is written. The parent never writes to end,
    // so a child's read on it blocks until the parent closes the write side, which keeps every
    // child and its slot alive until all have finished.
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(end), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(done[0]);
            ::close(end[1]);
            // The same clock in every process: a millisecond lasts three readings.
            static int readings = 0;
            const platform::TDateTime start = platform::EncodeDateTime(2026, 1, 2, 3, 4, 5, 600);
            // Integer division by three holds each millisecond for three readings, so all four
            // processes make keys in the same milliseconds and only the slot digits can keep them
            // apart.
            platform::SetNowForTests([start] { return start + (readings++ / 3) / 86400000.0; });
            // The first line of each output file records the slot this process claimed.
            std::string text = std::to_string(core::Unique_idSlot()) + "\n";
            std::string last;
            bool growing = true;
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = core::NewUnique_id();
                // The first comparison is against an empty string, which any key exceeds. Once a
                // key fails to rise, growing stays false.
                growing = growing && key > last;
                last = key;
                text += key + "\n";
            }
            WriteText(dir.File("keys" + std::to_string(p)), text);
            char byte = 1;
            // read returns 0 only at end-of-file, after the parent has closed end[1]; any other
            // outcome exits with 4, and exit 3 marks keys that did not grow. _exit skips the exit
            // handlers and static destructors the child shares with the parent test binary.
            if (::write(done[1], &byte, 1) != 1 || ::read(end[0], &byte, 1) != 0) ::_exit(4);
            ::_exit(growing ? 0 : 3);
        }
        children.push_back(pid);
    }
    ::close(done[1]);
    ::close(end[0]);
    // One byte per child: after this loop every child has written its file while all of them still
    // hold their slots.
    for (int p = 0; p < kProcesses; ++p) {
        char byte = 0;
        ASSERT_EQ(::read(done[0], &byte, 1), 1);
    }
    ::close(done[0]);
    ::close(end[1]);
    // Closing end[1] above released the children, and each must exit with 0.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::unsetenv("TESSALY_REGISTRY");
    std::set<std::string> slots, all;
    std::string firstMillisecond;
    for (int p = 0; p < kProcesses; ++p) {
        const std::vector<std::string> lines = platform::SplitLines(ReadText(dir.File("keys" + std::to_string(p))));
        // kKeys + 1 lines: the slot line, then one line per key.
        ASSERT_GE(lines.size(), static_cast<std::size_t>(kKeys + 1));
        slots.insert(lines[0]);
        for (std::size_t i = 1; i <= kKeys; ++i) all.insert(lines[i]);
        EXPECT_EQ(lines[1].substr(0, 15), "260102030405600");  // all started in the same millisecond
    }
    // Four distinct slots and 1200 distinct keys together show that the slot digits separated
    // processes running in the same milliseconds.
    EXPECT_EQ(slots.size(), static_cast<std::size_t>(kProcesses));
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kProcesses * kKeys));
    EXPECT_TRUE(fs::is_directory(dir.Path() / ".lock" / "keys"));
}

TEST(Helpers, NewUnique_idNeverRepeatsAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kKeys = 4000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            // Each thread pushes only into its own vector, so the vectors need no lock. Any
            // duplicate would have to come from NewUnique_id's shared counter.
            for (int i = 0; i < kKeys; ++i) made[t].push_back(core::NewUnique_id());
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : made)
        for (const auto& key : list) {
            // Every key is exactly 18 decimal digits, whichever thread made it.
            EXPECT_EQ(key.size(), 18u);
            EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos) << key;
            all.insert(key);
        }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kKeys));
}

TEST(Helpers, TextAndNumberHelpers)
{
    // AddBackSlash trims spaces and appends '/' unless one is already last. Blank input stays
    // empty rather than becoming "/".
    const std::pair<const char*, const char*> slash[] = {
        {"  /srv/data  ", "/srv/data/"}, {"/srv/data/", "/srv/data/"}, {"", ""}, {"   ", ""}, {"a", "a/"},
    };
    for (const auto& [in, out] : slash) EXPECT_EQ(core::AddBackSlash(in), out) << in;

    const std::string exe = platform::ExecutableFolder();
    // This folder is the base that GetDataPath uses for relative paths.
    EXPECT_EQ(exe, fs::canonical("/proc/self/exe").parent_path().string());
    // A relative path, with backslashes or slashes and a leading dot, is placed under the
    // executable's folder with a trailing slash. Absolute paths only gain the slash, and empty
    // stays empty.
    const std::pair<const char*, std::string> data[] = {
        {".\\Data", exe + "/Data/"},
        {"./Data/", exe + "/Data/"},
        {"/srv/data", "/srv/data/"},
        {"", ""},
    };
    for (const auto& [in, out] : data) EXPECT_EQ(core::GetDataPath(in), out) << in;

    // CBStrToInt gives 0 for anything it cannot read completely: trailing characters or spaces,
    // decimals, a lone sign, or one past INT_MAX. A leading space is allowed, and both $ and 0x
    // start hexadecimal. INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does
    // not fit an int.
    const std::pair<const char*, int> ints[] = {
        {"12", 12},
        {"12a", 0},
        {"", 0},
        {" 7", 7},
        {"-3", -3},
        {"+4", 4},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", -2147483647 - 1},
        {"$1F", 31},
        {"0x10", 16},
        {"1.5", 0},
        {"-", 0},
        {"7 ", 0},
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
    // The read-only file is removed too; on POSIX, removal depends on the folder's write
    // permission, not the file's. Subfolders and their contents are left alone.
    core::DeleteAllFilesFromDir(work.string() + "/");
    EXPECT_FALSE(fs::exists(work / "a.txt"));
    EXPECT_FALSE(fs::exists(work / "readonly.txt"));
    EXPECT_TRUE(fs::exists(work / "Sub" / "kept.txt"));
    core::DeleteAllFilesFromDir((dir.Path() / "missing").string());  // nothing happens
    // A blank path is also accepted without error.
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
    // CopyFolderTree matches existing target folders without regard to case, so files from Email
    // land in the existing EMAIL folder and no second folder appears.
    fs::create_directories(site / "EMAIL");  // the site spells a folder otherwise
    // true keeps target files that already exist; false overwrites them, as the calls below show.
    core::CopyFolderTree(def.string(), site.string(), true);
    EXPECT_EQ(ReadText(site / "EMAIL" / "Attach" / "x.txt"), "x");
    EXPECT_FALSE(fs::exists(site / "Email"));
    // Empty source folders are created as well.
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
    // With no permissions the file cannot be read by a non-root owner, so its copy fails partway
    // through the tree.
    fs::permissions(def / "secret.txt", fs::perms::none);
    core::CopyFolderTree(def.string(), other.string(), true);
    fs::permissions(def / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadText(other / "top.txt"), "top");
    // Names starting with ".~" are the copier's temporary files, and none may remain after a
    // failed copy.
    for (const auto& entry : fs::recursive_directory_iterator(other))
        EXPECT_EQ(entry.path().filename().string().rfind(".~", 0), std::string::npos) << entry.path();
    if (::geteuid() != 0) {  // root reads the file anyway
        EXPECT_FALSE(fs::exists(other / "secret.txt"));
    }

    // A missing source creates nothing at the target.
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
    // Only top-level files are copied, so Sub is not created in the target.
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
