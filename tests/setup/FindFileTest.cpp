// The recursive file search and its field cutter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "setup/FindFile.h"
#include "tests/support/TempDir.h"

namespace {

// FindDelimitedField finds the first position in the text that holds any one of the delimiter
// characters. It puts the text before that position into the field and keeps only the text after
// the delimiter. For "a,b;c" with ";," the comma comes first, so the field is "a" and the text
// left is "b;c". With no delimiter, the whole text goes to the field and the text becomes empty.
TEST(FindDelimitedFieldTest, CutsAtTheEarliestDelimiter)
{
    struct TCase {
        std::string text, delimiters, field, rest;
    } cases[] = {
        {"a;b,c", ";,", "a", "b,c"}, {"a,b;c", ";,", "a", "b;c"}, {"abc", ";", "abc", ""},
        {";x", ";", "", "x"},        {"", ";", "", ""},           {"a;", ";", "a", ""},
    };
    // Each case is taken by value, so the call cuts a copy and the rest can be checked against
    // c.rest on that same copy.
    for (auto c : cases) {
        // A field that starts as "old" shows that it is replaced and not appended to: ";x" must
        // leave it empty.
        std::string field = "old";
        setup::FindDelimitedField(c.text, c.delimiters, field);
        EXPECT_EQ(field, c.field) << c.text;
        EXPECT_EQ(c.text, c.rest);
    }
}

// Both ";" and "," split the mask; each part is trimmed and lowered, and empty parts are dropped.
// The rest are sorted, duplicates removed and joined with ";". Traced: " *.Txt ; *.DBF,,*.txt"
// gives "*.txt", "*.dbf", "" and "*.txt", which become "*.dbf;*.txt". When nothing is left, the
// mask goes back to "*.*".
TEST(FindFileTest, FileMaskIsTrimmedLoweredSortedAndUnique)
{
    setup::TFindFile find;
    EXPECT_EQ(find.FileMask(), "*.*");
    find.SetFileMask("*.DBF,*.dbf");
    EXPECT_EQ(find.FileMask(), "*.dbf");
    find.SetFileMask(" *.Txt ; *.DBF,,*.txt");
    EXPECT_EQ(find.FileMask(), "*.dbf;*.txt");
    find.SetFileMask(" ; ");
    EXPECT_EQ(find.FileMask(), "*.*");
}

class FindFileTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each file holds the five bytes "12345", which is the size that Found checks for every
        // hit. The parent folders are created first so that nested names such as
        // "sub/deeper/d.dbf" can be written.
        for (const char* file :
             {"A.DBF", "b.dbf", "notes.txt", "README", "sub/c.Dbf", "sub/deeper/d.dbf", "sub/e.fpt", "zz/f.dbf"}) {
            const auto path = m_dir.Path() / file;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << "12345";
        }
        std::filesystem::create_directory(m_dir.Path() / "folder.dbf");  // a folder is never found as a file
    }

    // Found runs one search to its end, with no other thread involved, and gives back the matches
    // in the order reported. The temp-dir prefix is cut off, so a root-level file shows as
    // "/A.DBF".
    std::vector<std::string> Found(setup::TFindFile& find)
    {
        std::vector<std::string> found;
        find.OnFileFound = [&](const std::string& path, const setup::TFileData& data) {
            found.push_back(path.substr(m_dir.Path().string().size()));
            EXPECT_EQ(data.size, 5u);
            EXPECT_GT(data.modified, 40000.0);  // a local date-time of this century
        };
        find.Execute();
        EXPECT_FALSE(find.Busy());
        return found;
    }

    testutil::TTempDir m_dir;
};

TEST_F(FindFileTree, DepthFirstWithoutRegardToCase)
{
    setup::TFindFile find;
    find.SetFileMask("*.dbf");
    // The root list splits on ";" and trims blanks. The missing folder yields no callback at all,
    // and the trailing "/" on the real root is not doubled in the paths reported.
    find.RootDirectory = " /nonexistent-folder ; " + m_dir.Path().string() + "/ ";
    std::vector<std::string> before, after;
    find.OnBeforeDirSearched = [&](const std::string& f) { before.push_back(f); };
    find.OnAfterDirSearched = [&](const std::string& f) { after.push_back(f); };
    EXPECT_EQ(Found(find),
              (std::vector<std::string>{"/A.DBF", "/b.dbf", "/sub/c.Dbf", "/sub/deeper/d.dbf", "/zz/f.dbf"}));
    const std::string root = m_dir.Path().string();
    // Every folder is visited, including "folder.dbf", which matches the mask but is only
    // searched, never reported. Each folder comes before its subfolders, and siblings come in name
    // order.
    EXPECT_EQ(before, (std::vector<std::string>{root + "/", root + "/folder.dbf/", root + "/sub/",
                                                root + "/sub/deeper/", root + "/zz/"}));
    // The after-callbacks report the same folders in the same order as the before-callbacks.
    EXPECT_EQ(after, before);

    // Without recursion, only the root's own files are matched.
    find.RecurseDirectories = false;
    EXPECT_EQ(Found(find), (std::vector<std::string>{"/A.DBF", "/b.dbf"}));
}

// The default mask "*.*" also matches "README", which has no dot. The names come in byte order, so
// the upper-case "README" sorts before "b.dbf".
TEST_F(FindFileTree, StarDotStarFindsNamesWithoutADot)
{
    setup::TFindFile find;
    find.RootDirectory = m_dir.File("sub");
    find.RecurseDirectories = false;
    EXPECT_EQ(Found(find), (std::vector<std::string>{"/sub/c.Dbf", "/sub/e.fpt"}));
    find.RootDirectory = m_dir.Path().string();
    EXPECT_EQ(Found(find), (std::vector<std::string>{"/A.DBF", "/README", "/b.dbf", "/notes.txt"}));
}

// OnBetweenEntries runs while Busy() is true. Calling Abort on its second call leaves exactly the
// two root files found. The next Execute resets the flag and finds all five matches.
TEST_F(FindFileTree, AbortStopsTheSearchAndIsClearedByTheNext)
{
    setup::TFindFile find;
    find.SetFileMask("*.dbf");
    find.RootDirectory = m_dir.Path().string();
    int calls = 0;
    find.OnBetweenEntries = [&] {
        EXPECT_TRUE(find.Busy());
        if (++calls == 2) find.Abort();
    };
    EXPECT_EQ(Found(find), (std::vector<std::string>{"/A.DBF", "/b.dbf"}));
    EXPECT_TRUE(find.Aborted());
    find.OnBetweenEntries = nullptr;
    EXPECT_EQ(Found(find).size(), 5u);
    EXPECT_FALSE(find.Aborted());
}

// The link "sub/loop" points back at the root. Following it would revisit the tree without end, so
// the count of five shows that linked folders are skipped.
TEST_F(FindFileTree, LinkedFoldersAreNotFollowed)
{
    std::filesystem::create_directory_symlink(m_dir.Path(), m_dir.Path() / "sub" / "loop");
    setup::TFindFile find;
    find.SetFileMask("*.dbf");
    find.RootDirectory = m_dir.Path().string();
    EXPECT_EQ(Found(find).size(), 5u);
}

}  // namespace
