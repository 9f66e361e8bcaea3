// The file and folder path members on a private data root (sites "Acme" and "Beta"): the answers of the Part's
// cases, folders made with one spelling, and hostile names refused with nothing touched outside the site.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "pageengine/CallFrame.h"
#include "pageengine/DIRUzez.h"
#include "pageengine/FilePaths.h"
#include "platform/Automation.h"
#include "platform/ComError.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"

namespace {

namespace fs = std::filesystem;
using pageengine::RunMember;

// gtest builds a new fixture for every test, so each test gets its own m_root and the rows SetUp
// adds. Members are reached by name through Call, and expected answers are put together from
// Site() so that they match the exact spelling the members answer.
class FilePathsTest : public ::testing::Test {
protected:
    // The contacts and users whose folders the tests make.
    void SetUp() override
    {
        // Contact keys 123, 77 and 5 are the ones the tests use. Keys 124 and 999 are left out on
        // purpose, so a member asked about them meets a contact the site does not have.
        for (const char* key : {"123", "77", "5"})
            pageenginetest::ExecOn(m_root.SiteDatabase(), "INSERT INTO ADDRBOOK (UNIQUE_ID) VALUES (?)", {key});
        // u1 owns the import and library folders in the cases below, and u9's import folder is
        // blocked by a file. u2 is left out so the hostile-name cases can ask for a user the site
        // does not have.
        for (const char* user : {"u1", "u9"})
            pageenginetest::ExecOn(m_root.SiteDatabase(), "INSERT INTO USERS (USERID) VALUES (?)", {user});
    }
    // Plain concatenation, so an expected answer such as Site() + "/Library/Sub" only matches if
    // the member answers forward slashes and the site folder spelled "Acme".
    std::string Site() const { return m_root.Root() + "Addrbooks/Acme"; }
    // Nothing is caught here: a refusal reaches the test as platform::EComError, which
    // HostileNamesAreRefusedAndTouchNothing relies on.
    std::string Call(const std::string& member, std::vector<std::string> args) { return RunMember(member, args); }
    void WriteFile(const std::string& path, const std::string& text = "x")
    {
        // The parent folders are made first, so a file can be placed deep inside a tree that no
        // member has made yet.
        fs::create_directories(fs::path(path).parent_path());
        testutil::WriteText(path, text);
    }

    pageenginetest::TSiteRoot m_root;
};

TEST_F(FilePathsTest, AnswersOfTheMembers)
{
    const std::string site = Site();
    // The space in the name and the capital "Sub" matter later. GetAbsPath and GetAbsFilename must
    // split "price list.pdf" off its folder, and the lower-case "sub" case must answer the "Sub"
    // spelling that already exists.
    WriteFile(site + "/Library/Sub/price list.pdf");
    struct TCase {
        const char* member;
        std::vector<std::string> args;
        std::string expected;
    };
    // GetImgPath and GetGlobalImgPath answer a text rather than refusing when there is no photo.
    // GetLibraryPath answers "C:/Web/Addrbooks/Acme/Library/" when the page path is a backslashed
    // path under PageAtGlance, and "Addrbooks/Acme/Library/" for "/web/x.asp".
    const TCase cases[] = {
        {"GetPhotoPath", {"Acme", "123", "a-session-nobody-has"}, site + "/Communications/123"},
        {"GetFilesPath", {"Acme", "123", "a-session-nobody-has"}, site + "/Communications/123/Files"},
        {"GetFilesImportPath", {"Acme", "u1"}, site + "/Import/u1"},
        {"GetGlobalPhotoPath", {"Acme", "", "a-session-nobody-has"}, site + "/ImagesGlobal"},
        {"GetImgPath", {"Acme", "999", "a-session-nobody-has"}, "No profile photo has been uploaded"},
        {"GetGlobalImgPath", {"Acme", "", "a-session-nobody-has"}, "No profile photo has been uploaded"},
        {"GetLibraryPath",
         {"Acme", "a-session-nobody-has", "u1", "C:\\Web\\PageAtGlance\\x.asp"},
         "C:/Web/Addrbooks/Acme/Library/"},
        {"GetLibraryPath", {"Acme", "a-session-nobody-has", "u1", "/web/x.asp"}, "Addrbooks/Acme/Library/"},
        {"GetGlobalLibraryPathRelative", {"Acme", "u1"}, "/Fennary/Addrbooks/Acme/Library/"},
        {"GetUserLibraryPathRelative", {"Acme", "u1"}, "/Fennary/Addrbooks/Acme/LibraryUser/u1/"},
        {"GetGlobalLibraryPath", {"Acme", "u1", "/Fennary/Addrbooks/Acme/Library/Docs/"}, site + "/Library/Docs"},
        {"GetGlobalLibraryPath", {"Acme", "u1", "/Fennary/Addrbooks/acme/Library/sub"}, site + "/Library/Sub"},
        {"GetUserLibraryPath",
         {"Acme", "u1", "/Fennary/Addrbooks/Acme/LibraryUser/u1/Mine"},
         site + "/LibraryUser/u1/Mine"},
        {"CreateFolder",
         {"Acme", "a-session-nobody-has", "English", m_root.Root() + "Addrbooks/Acme/Library/", "New one"},
         site + "/Library/New one"},
        {"GetAbsPath", {"Acme", "/Fennary/Addrbooks/Acme/Library/Sub/price list.pdf"}, site + "/Library/Sub"},
        {"GetAbsFilename", {"Acme", "/Fennary/Addrbooks/Acme/Library/Sub/price list.pdf"}, "price list.pdf"},
    };
    for (const TCase& c : cases) {
        // The last argument is streamed along because GetLibraryPath and GetGlobalLibraryPath each
        // appear twice, and only their last argument tells the two cases apart.
        EXPECT_EQ(Call(c.member, c.args), c.expected) << c.member << " " << c.args.back();
        // rfind(site, 0) == 0 is a prefix test. Every answer that is a folder of the site must
        // exist on disk after the call, so these members make what they name. GetAbsPath is
        // checked by value only.
        if (c.expected.rfind(site, 0) == 0 && std::string(c.member) != "GetAbsPath") {
            EXPECT_TRUE(fs::is_directory(c.expected)) << c.member;
        }
    }
    // Asking for the photo of unknown contact 999 made no folder for it.
    EXPECT_FALSE(fs::exists(site + "/Communications/999"));
}

TEST_F(FilePathsTest, FolderSpelledOnceWhateverTheCase)
{
    // The folder is made in lower case beforehand. GetFilesPath must answer that spelling and not
    // make a second "Communications" tree beside it, which a case-sensitive disk would otherwise
    // allow.
    fs::create_directories(Site() + "/communications/77/files");
    EXPECT_EQ(Call("GetFilesPath", {"Acme", "77", "a-session-nobody-has"}), Site() + "/communications/77/files");
    EXPECT_FALSE(fs::exists(Site() + "/Communications/77"));
}

TEST_F(FilePathsTest, PhotoTagsAddressTheNewestFile)
{
    WriteFile(Site() + "/Communications/42/old.png");
    WriteFile(Site() + "/Communications/42/my \"best\".jpg");
    // old.png is dated an hour back, so the quoted-name file is the newest by write time, whatever
    // order the two writes happen in.
    fs::last_write_time(Site() + "/Communications/42/old.png",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The answer is a relative img tag. The space becomes %20 and each double quote becomes %22,
    // so the name cannot end the src attribute early. A contact's photo carries width="200", and
    // the global image below has no width.
    EXPECT_EQ(Call("GetImgPath", {"Acme", "42", "a-session-nobody-has"}),
              "<img src=\"../Addrbooks/Acme/Communications/42/my%20%22best%22.jpg\"  width=\"200\" >");
    EXPECT_FALSE(fs::exists(Site() + "/Communications/42/old.png"));  // one photo is kept per folder
    WriteFile(Site() + "/ImagesGlobal/logo.gif");
    EXPECT_EQ(Call("GetGlobalImgPath", {"Acme", "", "a-session-nobody-has"}),
              "<img src=\"../Addrbooks/Acme/ImagesGlobal/logo.gif\"  >");
}

TEST_F(FilePathsTest, LibraryFilesAreDeletedOnlyInsideTheLibraries)
{
    // One file in the site library and one in u1's user library, so both libraries' delete paths
    // are exercised.
    WriteFile(Site() + "/Library/a.txt");
    WriteFile(Site() + "/LibraryUser/u1/b.txt");
    EXPECT_EQ(
        Call("DeleteLibraryFile", {"Acme", "a-session-nobody-has", "English", "/Fennary/Addrbooks/Acme/Library/a.txt"}),
        "a.txt");
    // The URL spells "acme" and "libraryuser" in lower case, yet the file under "Acme/LibraryUser"
    // is found. The answer is the bare file name.
    EXPECT_EQ(Call("DeleteLibraryFile",
                   {"Acme", "a-session-nobody-has", "English", "/Fennary/Addrbooks/acme/libraryuser/u1/b.txt"}),
              "b.txt");
    EXPECT_FALSE(fs::exists(Site() + "/Library/a.txt"));
    EXPECT_FALSE(fs::exists(Site() + "/LibraryUser/u1/b.txt"));
    // A file that is already gone is reported as an "Error: " text, not thrown as a refusal.
    EXPECT_EQ(
        Call("DeleteLibraryFile", {"Acme", "a-session-nobody-has", "English", "/Fennary/Addrbooks/Acme/Library/a.txt"}),
        "Error: a.txt does not exist");
    // A folder that cannot be made: CreateFolder says so, the members that answer a path answer it all the same.
    WriteFile(Site() + "/Library/Taken");
    // The name "Taken" is held by a plain file, so the folder cannot be made. Only the "Error: "
    // prefix is checked, because rfind with position 0 matches at the start or not at all.
    EXPECT_EQ(Call("CreateFolder", {"Acme", "a-session-nobody-has", "English", "Addrbooks/Acme/Library/", "Taken"})
                  .rfind("Error: ", 0),
              0u);
    WriteFile(Site() + "/Import/u9");
    EXPECT_EQ(Call("GetFilesImportPath", {"Acme", "u9"}), Site() + "/Import/u9");
}

// CreateFolder answers a folder's path only when it made that folder: one that is there already (in any letter
// case) is said to be, and a blank name, which names the folder it would be made in, is refused.
TEST_F(FilePathsTest, CreateFolderAnswersAPathOnlyForAFolderItMade)
{
    fs::create_directories(Site() + "/Library");
    // Here the base folder is given relative to the data root, while AnswersOfTheMembers passes it
    // with m_root.Root() in front. Both forms lead to the same library.
    auto create = [&](const std::string& name) {
        return Call("CreateFolder", {"Acme", "a-session-nobody-has", "English", "Addrbooks/Acme/Library/", name});
    };
    EXPECT_EQ(create("Reports"), Site() + "/Library/Reports");
    EXPECT_TRUE(fs::is_directory(Site() + "/Library/Reports"));
    // Another letter case and a trailing slash both name the existing folder. The message uses the
    // spelling on disk, "Reports", even when "reports" was asked for.
    for (const std::string name : {"Reports", "reports", "Reports/"})
        EXPECT_EQ(create(name), "Error: Reports exists already") << name;
    // A name with a slash makes a folder inside the existing one and answers its full path.
    EXPECT_EQ(create("Reports/2030"), Site() + "/Library/Reports/2030");
    for (const std::string name : {"", " "}) {
        try {
            // create(name) is evaluated before ADD_FAILURE records anything. So a throw skips the
            // failure, and only a returned answer is reported.
            ADD_FAILURE() << "'" << name << "' answered " << create(name);
        } catch (const platform::EComError& error) {
            EXPECT_EQ(error.ErrorCode(), platform::E_INVALIDARG) << error.Description();
        }
    }
    // The single-space name must not have left a folder named " " behind.
    EXPECT_FALSE(fs::exists(Site() + "/Library/ "));
}

TEST_F(FilePathsTest, HostileNamesAreRefusedAndTouchNothing)
{
    const std::string root = m_root.Root();
    // A file in site Beta's library stands in for another site's data. Every case below must leave
    // it as it is.
    WriteFile(root + "Addrbooks/Beta/Library/theirs.txt");
    // The listing of the whole data root is taken before the calls and compared with a new listing
    // at the end.
    const std::set<std::string> before = testutil::RootTree(root);
    struct TCase {
        const char* member;
        std::vector<std::string> args;
    };
    // Each case must be refused with E_INVALIDARG. The cases are path climbs with "..", an empty
    // or slashed key, an unknown site, contact 124, user u2 and a nineteen-digit key. They also
    // include markup as a key or page path, URLs outside Acme's libraries, and CreateFolder bases
    // outside Acme's library: Beta's library, the Acme folder itself, /tmp/, and a name climbing
    // out with "../".
    const TCase cases[] = {
        {"GetPhotoPath", {"Acme", "..", "a-session-nobody-has"}},
        {"GetPhotoPath", {"Acme", "", "a-session-nobody-has"}},
        {"GetFilesPath", {"Acme", "a/b", "a-session-nobody-has"}},
        {"GetFilesImportPath", {"Acme", "../../x"}},
        {"GetPhotoPath", {"Nope", "123", "a-session-nobody-has"}},
        {"GetGlobalPhotoPath", {"../Acme", "", "a-session-nobody-has"}},
        {"GetImgPath", {"Acme", "../../Datamain", "a-session-nobody-has"}},
        {"GetGlobalLibraryPath", {"Acme", "u1", "foo"}},
        {"GetGlobalLibraryPath", {"Acme", "u1", "/Fennary/Addrbooks/Acme/Library/../../Beta"}},
        {"GetUserLibraryPath", {"Acme", "u1", "/Library/x"}},
        {"GetUserLibraryPathRelative", {"Acme", "../u"}},
        // Contacts and users the site does not have.
        {"GetPhotoPath", {"Acme", "124", "a-session-nobody-has"}},
        {"GetFilesPath", {"Acme", "<b>", "a-session-nobody-has"}},
        {"GetFilesImportPath", {"Acme", "u2"}},
        {"GetUserLibraryPathRelative", {"Acme", "u2"}},
        {"GetUserLibraryPath", {"Acme", "u1", "/Fennary/Addrbooks/Acme/LibraryUser/u2/Mine"}},
        {"GetGlobalLibraryPath", {"Acme", "u1", "/Fennary/Addrbooks/Acme/LibraryUser/u2"}},
        {"CreateFolder", {"Acme", "a-session-nobody-has", "English", "Addrbooks/Acme/Communications/", "124"}},
        {"CreateFolder", {"Acme", "a-session-nobody-has", "English", "Addrbooks/Acme/Import/", "u2"}},
        {"GetFilesPath", {"Acme", std::string(19, '1'), "a-session-nobody-has"}},
        {"GetGlobalLibraryPathRelative", {"Nope", "u1"}},
        {"GetLibraryPath", {"Acme", "a-session-nobody-has", "u1", "<script>PageAt"}},
        {"CreateFolder", {"Acme", "a-session-nobody-has", "English", root + "Addrbooks/Beta/Library/", "x"}},
        {"CreateFolder", {"Acme", "a-session-nobody-has", "English", root + "Addrbooks/Acme", "x"}},
        {"CreateFolder", {"Acme", "a-session-nobody-has", "English", "/tmp/", "x"}},
        {"CreateFolder", {"Acme", "a-session-nobody-has", "English", "Addrbooks/Acme/Library/", "../../../evil"}},
        {"GetAbsFilename", {"Acme", "/Fennary/registry.ini"}},
        {"GetAbsPath", {"Acme", "/Fennary/Addrbooks/Beta/Library/theirs.txt"}},
        {"GetAbsPath", {"Acme", "Addrbooks/Acme/Library/x"}},
        {"DeleteLibraryFile", {"Acme", "a-session-nobody-has", "English", "/Fennary/Addrbooks/Acme/Data.fdb"}},
        {"DeleteLibraryFile",
         {"Acme", "a-session-nobody-has", "English", "/Fennary/Addrbooks/Beta/Library/theirs.txt"}},
        {"DeleteLibraryFile", {"Acme", "a-session-nobody-has", "English", "/Fennary/Addrbooks/Acme/Library"}},
        {"DeleteLibraryFile", {"Acme", "a-session-nobody-has", "English", "/Fennary/registry.ini"}},
    };
    for (const TCase& c : cases) {
        try {
            const std::string answer = Call(c.member, c.args);
            // Any answer at all fails the case. args[1] is shown because it is the argument that
            // changes between most cases of a member.
            ADD_FAILURE() << c.member << " " << c.args[1] << " answered " << answer;
        } catch (const platform::EComError& error) {
            // Another error code fails the case as well, so a refusal must say the arguments are
            // invalid rather than fail in some other way.
            EXPECT_EQ(error.ErrorCode(), platform::E_INVALIDARG) << c.member << ": " << error.Description();
        }
    }
    // Equal listings mean no case made or removed anything anywhere under the data root, Beta's
    // file and Acme's Data.fdb included.
    EXPECT_EQ(testutil::RootTree(root), before);
}

TEST_F(FilePathsTest, MembersThatMakeFoldersCompleteTheirWork)
{
    // Here the member is called through an object made by DIRUzezClass rather than RunMember. That
    // way the context state the object keeps after the call can be read.
    platform::TComObject object = pageengine::DIRUzezClass().CreateObject();
    EXPECT_EQ(object.Invoke("GetPhotoPath", {"Acme", "5", "a-session-nobody-has"}).AsText(),
              Site() + "/Communications/5");
    // GetPhotoPath makes the Communications/5 folder, and after doing so the object must report
    // its context state as Complete.
    EXPECT_EQ(object.LastContextState(), platform::TContextState::Complete);
}

TEST_F(FilePathsTest, SharedRoutines)
{
    // The site name "acme" still leads to the "Acme" folder, and the backslashes become forward
    // slashes: "\\Communications\\9\\Files" gives Site() + "/Communications/9/Files".
    EXPECT_EQ(pageengine::GetDiskPath("acme", "\\Communications\\9\\Files"), Site() + "/Communications/9/Files");
    // The relative path keeps the space as it is. Only the img tags of GetImgPath encode it as
    // %20.
    EXPECT_EQ(pageengine::GetRelativePath("Acme", "\\Library\\a b.pdf"), "../Addrbooks/Acme/Library/a b.pdf");
    // The scheme and host are dropped along with the "/Fennary/Addrbooks/Acme" prefix, and what is
    // left is placed under Site().
    EXPECT_EQ(pageengine::RelativeToAbsolute("Acme", "http://x/Fennary/Addrbooks/Acme/Library/a.pdf"),
              Site() + "/Library/a.pdf");
    // A climb out of the site folder throws.
    EXPECT_THROW(pageengine::GetDiskPath("Acme", "/../Beta"), platform::EComError);
    // A URL that names the site folder itself, with nothing below it, is refused as well.
    EXPECT_THROW(pageengine::RelativeToAbsolute("Acme", "/Fennary/Addrbooks/Acme"), platform::EComError);
}

}  // namespace
