#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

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
        "..",
        "../x",
        "a/../..",
        "a\\..\\b",
        "a/b/../../..",
        "/etc/passwd",
        "\\etc\\passwd",
        "a/..",
        std::string("a\0/../../x", 10),
        std::string("Email\0", 6),
        "a/" + std::string(300, 'x'),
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
        {"Data/temp", "/Data/Temp"},  // the exact spelling wins
        {"DATA", "/DATA"},
        {"data", "/DATA"},                // otherwise the first in byte order
        {"ünÏCODE/New", "/Ünïcode/New"},  // beyond ASCII; a missing name keeps its spelling
        {"...", "/..."},                  // only ".." itself leaves the folder
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ResolvePath(root, c.relative), root + c.expected) << c.relative;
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

// A folder's stamp tells of a change made at once, even within the clock's tick: entries made, removed or renamed
// in the folder, and the folder or one above it moved or removed. Where a symbolic link is on the way, the stamp
// looks at the folder again and is settled only once its time is a second old.
TEST(Paths, AStampTellsOfEveryChangeToItsFolderAtOnce)
{
    testutil::TTempDir dir;
    const fs::path site = dir.Path() / "Addrbooks" / "Alpha";
    fs::create_directories(site / "Library");
    const auto stamped = [](const fs::path& folder) {
        platform::TFolderStamp stamp;
        EXPECT_TRUE(platform::StampFolder(folder.string(), stamp));
        EXPECT_TRUE(stamp.settled);  // just made, yet settled
        EXPECT_TRUE(platform::StillAsStamped({stamp}));
        return stamp;
    };
    const fs::path addrbooks = dir.Path() / "Addrbooks";
    const auto nothing = [] {};
    struct TChange {
        const char* what;
        std::function<void()> make, undo;
    };
    const std::vector<TChange> changes = {
        {"entry made", [&] { fs::create_directory(site / "Temp"); }, nothing},
        {"entry renamed", [&] { fs::rename(site / "Temp", site / "Temp2"); }, nothing},
        {"entry removed", [&] { fs::remove(site / "Temp2"); }, nothing},
        {"file made", [&] { std::ofstream(site / "a.txt") << "a"; }, nothing},
        {"folder renamed", [&] { fs::rename(site, addrbooks / "Beta"); },
         [&] { fs::rename(addrbooks / "Beta", site); }},
        {"folder above renamed", [&] { fs::rename(addrbooks, dir.Path() / "Old"); },
         [&] { fs::rename(dir.Path() / "Old", addrbooks); }},
        {"another process", [&] { ASSERT_EQ(std::system(("mkdir '" + (site / "Made").string() + "'").c_str()), 0); },
         nothing},
    };
    for (const TChange& change : changes) {
        const platform::TFolderStamp stamp = stamped(site);
        change.make();
        EXPECT_FALSE(platform::StillAsStamped({stamp})) << change.what;
        change.undo();
        EXPECT_FALSE(platform::StillAsStamped({stamp})) << change.what;
    }
    // Within one look, a change made before it is seen; one made after its first look shows once it has ended.
    {
        const platform::TFolderStamp stamp = stamped(site);
        fs::create_directory(site / "Before");
        const platform::TFolderLook look;
        EXPECT_FALSE(platform::StillAsStamped({stamp}));
        const platform::TFolderStamp again = stamped(site);
        fs::create_directory(site / "During");
        EXPECT_TRUE(platform::StillAsStamped({again}));
    }
    {
        const platform::TFolderStamp stamp = stamped(site);
        fs::create_directory(site / "After");
        EXPECT_FALSE(platform::StillAsStamped({stamp}));
    }
    // What happens in a folder inside it, or a file written in it, is not a change of its entries.
    const platform::TFolderStamp stamp = stamped(site);
    fs::create_directory(site / "Library" / "Documents");
    std::ofstream(site / "a.txt") << "more";
    EXPECT_TRUE(platform::StillAsStamped({stamp}));
    // Removed and made again: another folder.
    const platform::TFolderStamp library = stamped(site / "Library");
    fs::remove_all(site / "Library");
    fs::create_directory(site / "Library");
    EXPECT_FALSE(platform::StillAsStamped({library}));

    fs::create_directory_symlink(site, dir.Path() / "link");
    platform::TFolderStamp linked;
    ASSERT_TRUE(platform::StampFolder((dir.Path() / "link").string(), linked));
    EXPECT_FALSE(linked.watch.Valid());
    EXPECT_FALSE(linked.settled);
}

// A child process made by fork would read the parent's queue of changes: it starts its own, and the parent's
// stamps still tell of the changes made.
TEST(Paths, AForkedChildKeepsItsOwnWatches)
{
    testutil::TTempDir dir;
    platform::TFolderStamp stamp;
    ASSERT_TRUE(platform::StampFolder(dir.Path().string(), stamp));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::TFolderStamp own;
        const bool ok = !platform::StillAsStamped({stamp}) && platform::StampFolder(dir.Path().string(), own) &&
                        own.watch.Valid() && platform::StillAsStamped({own});
        std::ofstream(dir.Path() / "child") << "made";
        ::_exit(ok && !platform::StillAsStamped({own}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(platform::StillAsStamped({stamp}));
}
