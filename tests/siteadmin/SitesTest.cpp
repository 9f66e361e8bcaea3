// Sites (profiles): saving with the template tree, refusing names and counts, suspending, deleting, the suspended
// test and the selection list.
#include <algorithm>
#include <chrono>
#include <regex>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "core/Cipher.h"
#include "core/Helpers.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "tests/siteadmin/WebGlobFixture.h"
#include "tests/support/FileText.h"
#include "tests/support/RowHolder.h"

namespace fs = std::filesystem;
using testutil::ReadText;
using testutil::WriteText;

namespace {

// Fixture that adds a template tree under Root() + "Data" to the base fixture's copied data root.
// gtest builds a new fixture for each test, so the folders and rows one test makes never reach the
// next.
class Sites : public siteadmintest::TWebGlobTest {
protected:
    // SetUp runs after the base members are built, so Root() already names this test's root;
    // SaveSite and GetDataBasesSelect later compare site folders against the tree made here.
    void SetUp() override
    {
        // A template tree with folders at several depths beside the template database.
        fs::create_directories(Root() + "Data/Email/Attach");
        // Two nested levels plus a file directly in Data tell a whole recursive copy from a
        // shallow one: top.txt checks the first level, readme.txt and a.txt the deepest.
        fs::create_directories(Root() + "Data/Library/Documents");
        WriteText(Root() + "Data/Email/Attach/readme.txt", "attach");
        WriteText(Root() + "Data/Library/Documents/a.txt", "a");
        WriteText(Root() + "Data/top.txt", "top");
    }

    // Counts every SSITE row whatever its SUSPEND value; tests take it before and after refused
    // calls to show that no row was added.
    int Rows() { return Count("SELECT COUNT(*) FROM SSITE"); }
    // With "Default", no fixture site (Acme, Beta) is marked selected, so callers only look at
    // which names are listed.
    std::string Select(const std::string& profile = "Default") { return Call("GetDataBasesSelect", {profile}); }
};

// Answers are whole HTML pages whose start varies (a new site's administrator line comes first),
// so tests check only the tail. The size test runs first so that text.size() - end.size() cannot
// wrap below zero: for "ab" against "xab" it returns false at once.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST_F(Sites, SaveMakesTheRowAndTheWholeTreeThenUpdatesOnlyTheCount)
{
    // Sales is not a fixture site, so this call takes the new-site path: a row, a folder copied
    // from Data and an administrator.
    const std::string first = Call("SaveSite", {"MyProfiles", "Sales", "10", "x"});
    // The new site's administrator comes first, its password shown this once (NewSiteGetsItsAdministrator...).
    EXPECT_NE(first.find(R"(<table border="0" >The site's administrator is )"), std::string::npos) << first;
    EXPECT_TRUE(EndsWith(first, "<br>Sales updated")) << first;
    // rfind from position 0 matches only at index 0, so this checks that the answer starts with
    // the page head.
    EXPECT_EQ(first.rfind("<html><head>", 0), 0u);
    EXPECT_EQ(Count("SELECT NUMALLOWED FROM SSITE WHERE SITENAME = ?", "Sales"), 10);
    EXPECT_EQ(Count("SELECT SUSPEND FROM SSITE WHERE SITENAME = ?", "Sales"), 0);
    // CREATED is kept here and compared after the second save, which shows that an update leaves
    // the creation stamp alone.
    const std::string created = Text("SELECT CREATED FROM SSITE WHERE SITENAME = ?", "Sales");
    EXPECT_FALSE(created.empty());
    const std::string site = Root() + "Addrbooks/Sales";
    // The site folder is Addrbooks/<name>, and its whole tree must equal the template's.
    EXPECT_EQ(testutil::FolderTree(site), testutil::FolderTree(Root() + "Data"));
    EXPECT_EQ(ReadText(site + "/Email/Attach/readme.txt"), "attach");

    // Changing one copied file and removing another before the next save separates the copy's two
    // rules: existing files stay as they are, missing ones are filled in.
    WriteText(site + "/Email/Attach/readme.txt", "marked");
    fs::remove(site + "/top.txt");
    const std::string again = Call("SaveSite", {"MyProfiles", "Sales", "12", "x"});
    EXPECT_TRUE(EndsWith(again, "Sales updated"));
    // UPPER on both sides counts every spelling of the name, so a second row stored in another
    // letter case would also fail here.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SSITE WHERE UPPER(SITENAME) = 'SALES'"), 1);
    EXPECT_EQ(Count("SELECT NUMALLOWED FROM SSITE WHERE SITENAME = ?", "Sales"), 12);
    EXPECT_EQ(Text("SELECT CREATED FROM SSITE WHERE SITENAME = ?", "Sales"), created);
    EXPECT_EQ(ReadText(site + "/Email/Attach/readme.txt"), "marked");  // kept
    EXPECT_EQ(ReadText(site + "/top.txt"), "top");                     // a missing file is added
}

TEST_F(Sites, SaveFindsTheSiteWithoutRegardToCase)
{
    // Acme is a fixture site. Saving it as "aCME" finds that row; the answer echoes the name as
    // asked, while the stored row keeps "Acme", as the NUMALLOWED check shows.
    EXPECT_TRUE(EndsWith(Call("SaveSite", {"G", "aCME", "9", ""}), "aCME updated"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SSITE WHERE UPPER(SITENAME) = 'ACME'"), 1);
    EXPECT_EQ(Count("SELECT NUMALLOWED FROM SSITE WHERE SITENAME = 'Acme'"), 9);
    EXPECT_FALSE(fs::exists(Root() + "Addrbooks/aCME"));  // the existing folder is used
    EXPECT_TRUE(fs::exists(Root() + "Addrbooks/Acme/Email/Attach/readme.txt"));
}

TEST_F(Sites, HostileNamesAreRefusedBeforeAnythingIsTouched)
{
    // The whole root tree and the row count are taken first, and every case below must leave both
    // unchanged.
    const std::set<std::string> before = testutil::RootTree(Root());
    const int rows = Rows();
    // Expected answers come from core::SafeSiteNameError itself, so the test follows its wording.
    // The assert makes sure the two answers differ; otherwise a reserved name answered as a bad
    // alphabet would pass.
    const std::string alphabet = "Error: " + core::SafeSiteNameError("<");
    const std::string reserved = "Error: " + core::SafeSiteNameError("CON");
    ASSERT_NE(alphabet, reserved);
    const struct {
        std::string name;
        std::string answer;
    } cases[] = {
        {"", "Error: Blank Profile name"},
        {" ", "Error: Blank Profile name"},
        {".", alphabet},
        {"..", alphabet},
        {"a/b", alphabet},
        {"a\\b", alphabet},
        {"../../etc", alphabet},
        {std::string("a\x01") + "b", alphabet},
        {"a\tb", alphabet},
        {"a\nb", alphabet},
        {".a", alphabet},
        {"a.", alphabet},
        {" a", alphabet},
        {"a ", alphabet},
        {"-rf", alphabet},
        {"@home", alphabet},
        {"<b>", alphabet},
        {"O'Brien", alphabet},
        {"%s%n", alphabet},
        {"a:b", alphabet},
        {"a\u00A0b", alphabet},  // a blank that is not one
        {"a\u200Bb", alphabet},  // an invisible character
        {"\u0308a", alphabet},   // a mark with no letter before it
        {"\xff\xfe", "Error: A site name must be UTF-8 text"},
        {"CON", reserved},
        {"con", reserved},
        {"Lpt1.txt", reserved},
        {"COM9", reserved},
        {"NUL.x.y", reserved},
        {std::string(101, 'x'), "Error: A site name holds at most 100 characters"},
        {[] {
             // 101 copies of a two-byte letter make 202 bytes. Read together with the accepted 98
             // 'y' plus two é (100 characters, 102 bytes) below, this shows that the limit counts
             // characters, not bytes.
             std::string letters;
             for (int i = 0; i < 101; ++i) letters += "\u00E9";
             return letters;
         }(),
         "Error: A site name holds at most 100 characters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call("SaveSite", {"G", c.name, "5", ""}), c.answer) << c.name;
        // The count is checked after the name: a bad name with a bad count still gets the name's answer.
        EXPECT_EQ(Call("SaveSite", {"G", c.name, "abc", ""}), c.answer) << c.name;
    }
    EXPECT_EQ(testutil::RootTree(Root()), before);
    EXPECT_EQ(Rows(), rows);
}

// What a folder name holds safely on every system makes a site: letters of any script, digits, and blanks and
// marks inside. Each is saved, found again and saved again.
TEST_F(Sites, NamesOfEveryScriptMakeSites)
{
    // The names sit near the edges: dots inside ("a..b"), names that resemble device names without
    // being one ("COM10", "Console"), and exactly 100 characters at the end.
    const std::vector<std::string> names = {"Sales Team",
                                            "a.b@c",
                                            "\u00DCn\u00EFcode",
                                            "U\u0308ni\u0308code",
                                            "\u03A0\u03C9\u03BB\u03AE\u03C3\u03B5\u03B9\u03C2",
                                            "\u6771\u4EAC 2",
                                            "\u0645\u0628\u064A\u0639\u0627\u062A",
                                            "x-1_2.3",
                                            "a..b",
                                            "COM10",
                                            "Console",
                                            std::string(98, 'y') + "\u00E9\u00E9"};
    for (const std::string& name : names) {
        // The answer echoes the name through HtmlText, so it is matched in its escaped form; the
        // folder is looked for under the raw name.
        EXPECT_TRUE(EndsWith(Call("SaveSite", {"G", name, "3", ""}), platform::HtmlText(name) + " updated")) << name;
        EXPECT_TRUE(fs::is_directory(Root() + "Addrbooks/" + name)) << name;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM SSITE WHERE SITENAME = ?", name), 1) << name;
        // The second save, with count 4, takes the existing-site path, and the NUMALLOWED check
        // confirms it.
        EXPECT_TRUE(EndsWith(Call("SaveSite", {"G", name, "4", ""}), " updated")) << name;  // an existing one
        EXPECT_EQ(Count("SELECT NUMALLOWED FROM SSITE WHERE SITENAME = ?", name), 4) << name;
    }
}

// A new site gets its administrator, so that somebody can log in: the server administrator's name and a drawn
// password, answered once. Saving the site again makes no second one and shows no password.
TEST_F(Sites, NewSiteGetsItsAdministratorWithAPasswordShownOnce)
{
    const std::string answer = Call("SaveSite", {"G", "Staffed", "5", ""});
    std::smatch match;
    // The $ anchor requires the administrator sentence to come directly before "Staffed updated"
    // at the very end; the capture takes exactly 16 letters or digits.
    ASSERT_TRUE(std::regex_search(answer, match,
                                  std::regex("The site's administrator is admin, password ([A-Za-z0-9]{16}) \\(shown "
                                             "this once: log in and change it\\)<br>Staffed updated$")))
        << answer;
    const std::string password = match[1];
    const std::string site = Root() + "Addrbooks/Staffed/Data.fdb";
    EXPECT_EQ(testutil::SelectText(site, "SELECT USERTYPE FROM USERS WHERE USERNAME = 'admin'"), "Administrator");
    // The site's own database holds DoEncrypt of the shown password, not the password itself.
    EXPECT_EQ(testutil::SelectText(site, "SELECT PASSWORD FROM USERS WHERE USERNAME = 'admin'"),
              core::DoEncrypt(password));
    EXPECT_EQ(testutil::SelectInt(site, "SELECT RADDRBOOK + IADDRBOOK + MADDRBOOK + DADDRBOOK FROM USERS"), 4);
    // Reading the database file as raw bytes and not finding the password shows that the plain
    // text is nowhere in it.
    EXPECT_EQ(ReadText(Root() + "Addrbooks/Staffed/Data.fdb").find(password), std::string::npos);

    const std::string again = Call("SaveSite", {"G", "Staffed", "6", ""});
    // Saving an existing site mentions no administrator at all, and USERS still holds one row.
    EXPECT_EQ(again.find("administrator"), std::string::npos) << again;
    EXPECT_EQ(testutil::SelectInt(site, "SELECT COUNT(*) FROM USERS"), 1);

    // Another new site draws another password.
    const std::string other = Call("SaveSite", {"G", "Staffed2", "5", ""});
    // A second new site must not repeat the first password, so the password is drawn afresh for
    // each site.
    EXPECT_EQ(other.find(password), std::string::npos);
    EXPECT_NE(other.find("The site's administrator is admin"), std::string::npos);
}

TEST_F(Sites, NumAllowedMustBeAWholeNumber)
{
    const int rows = Rows();
    // Each value either is not a whole number, carries text around or inside it, or is 2147483648,
    // one past the largest 32-bit int. Every one must throw E_INVALIDARG instead of answering with
    // text.
    for (const std::string bad : {"5); delete from SSITE; --", "abc", "", " ", "1.5", "2147483648", "-", "7 7"}) {
        try {
            Call("SaveSite", {"G", "Counted", bad, ""});
            ADD_FAILURE() << "accepted " << bad;
        } catch (const platform::EComError& error) {
            EXPECT_EQ(error.ErrorCode(), platform::E_INVALIDARG) << bad;
        }
    }
    // No row and no folder after the refusals, so the count is checked before anything is made.
    EXPECT_EQ(Rows(), rows);
    EXPECT_FALSE(fs::exists(Root() + "Addrbooks/Counted"));

    // " 7 " is accepted as 7 while "7 7" above is refused: blanks around the number are allowed,
    // blanks inside are not.
    Call("SaveSite", {"G", "Counted", " 7 ", ""});
    EXPECT_EQ(Count("SELECT NUMALLOWED FROM SSITE WHERE SITENAME = 'Counted'"), 7);
    // The smallest 32-bit int is accepted. The expected value is written as -2147483647 - 1
    // because 2147483648 alone does not fit in an int.
    Call("SaveSite", {"G", "Counted", "-2147483648", ""});
    EXPECT_EQ(Count("SELECT NUMALLOWED FROM SSITE WHERE SITENAME = 'Counted'"), -2147483647 - 1);
}

// SuspendSite toggles and says "suspended" both ways; SiteSuspended answers whether the site is active: True while
// it is, False once it is suspended, whatever the letter case of the name asked.
TEST_F(Sites, SuspendTogglesAndSiteSuspendedCannotBeDodgedByCase)
{
    // Acme starts active, so this call sets SUSPEND to 1; the answer also says "suspended" when
    // the same call lifts it at the next toggle.
    EXPECT_TRUE(
        EndsWith(Call("SuspendSite", {"MyProfiles", "Acme"}), "<TR><TD>Existing profile (Acme) suspended</TD><TR>"));
    EXPECT_EQ(Count("SELECT SUSPEND FROM SSITE WHERE SITENAME = 'Acme'"), 1);
    // Every letter case of a suspended site's name gets "False", so a caller cannot reach it as
    // active by changing case.
    for (const std::string name : {"Acme", "acme", "ACME"}) EXPECT_EQ(Call("SiteSuspended", {name}), "False") << name;
    EXPECT_EQ(Call("SiteSuspended", {"Beta"}), "True");
    // A suspended site drops out of the selection list.
    EXPECT_EQ(Select().find("Acme"), std::string::npos);

    // Asked as "acme", the call toggles the same row back to 0 and echoes the name as given.
    EXPECT_TRUE(
        EndsWith(Call("SuspendSite", {"MyProfiles", "acme"}), "<TR><TD>Existing profile (acme) suspended</TD><TR>"));
    EXPECT_EQ(Count("SELECT SUSPEND FROM SSITE WHERE SITENAME = 'Acme'"), 0);
    EXPECT_EQ(Call("SiteSuspended", {"Acme"}), "True");
}

TEST_F(Sites, SiteSuspendedAnswers)
{
    // The quote travels as a parameter, so the name is stored exactly as written.
    Exec("INSERT INTO SSITE (SITENAME, NUMALLOWED, SUSPEND) VALUES (?, 5, 1)", {"O'Brien"});
    EXPECT_EQ(Call("SiteSuspended", {"O'Brien"}), "False");
    EXPECT_EQ(Call("SiteSuspended", {"o'brien"}), "False");
    // A name shaped like a condition is looked up as plain text, matches no row, and gets "True"
    // like any unknown site.
    EXPECT_EQ(Call("SiteSuspended", {"' OR '1'='1"}), "True");
    EXPECT_EQ(Call("SiteSuspended", {"NoSuchSite"}), "True");
    // A blank name gets error text, not "True" or "False".
    EXPECT_EQ(Call("SiteSuspended", {""}), "Error: Blank Profile name");
}

TEST_F(Sites, MissingSitesAndBlankNamesAreNotReportedAsDone)
{
    // Ghost has no row; both calls answer with an error inside the page instead of reporting done,
    // and suspend does not create the row.
    EXPECT_TRUE(EndsWith(Call("DeleteSite", {"G", "Ghost"}),
                         "<TR><TD>Error: Could not delete profile (Ghost)</TD><TR></table></font></p></body></html>"));
    EXPECT_TRUE(
        EndsWith(Call("SuspendSite", {"G", "Ghost"}), "<TR><TD>Error: Could not suspend profile (Ghost)</TD><TR>"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SSITE WHERE SITENAME = 'Ghost'"), 0);
    for (const std::string member : {"DeleteSite", "SuspendSite"}) {
        // "New Profile" is refused with the same message as a blank name.
        EXPECT_EQ(Call(member, {"G", ""}), "Error: SiteName not filled in properly");
        EXPECT_EQ(Call(member, {"G", "New Profile"}), "Error: SiteName not filled in properly");
    }
}

TEST_F(Sites, DeleteRemovesTheRowAndKeepsTheFolder)
{
    // "beta" deletes the row stored as "Beta"; the folder and its database stay on disk.
    const std::string answer = Call("DeleteSite", {"MyProfiles", "beta"});
    EXPECT_TRUE(EndsWith(answer, "<TR><TD>Existing profile (beta) deleted</TD><TR></table></font></p></body></html>"))
        << answer;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SSITE WHERE SITENAME = 'Beta'"), 0);
    EXPECT_TRUE(fs::exists(Root() + "Addrbooks/Beta/Data.fdb"));
    EXPECT_EQ(Select().find("Beta"), std::string::npos);
}

TEST_F(Sites, SelectListsActiveSitesAndCompletesTheirFolders)
{
    // "acme" marks Acme selected whatever its case, and only active sites are listed. An
    // unselected option has two spaces where the selected word would stand.
    EXPECT_EQ(Select("acme"), "<select name=\"profile\" id=\"profile\" size=\"1\" data-mini=\"true\"> "
                              "<option selected value=\"Acme\">Acme</option> "
                              "<option  value=\"Beta\">Beta</option> </select> ");
    // A site without its Email folder gets the template tree (existing files kept).
    EXPECT_TRUE(fs::exists(Root() + "Addrbooks/Acme/Email/Attach/readme.txt"));
    EXPECT_TRUE(fs::exists(Root() + "Addrbooks/Beta/Library/Documents/a.txt"));
    // With "", no option is marked selected.
    EXPECT_EQ(Select("").find("<option selected"), std::string::npos);  // "" means Default, not listed here

    // A stored name that is not one folder name is listed, escaped, and nothing is copied for it.
    const std::set<std::string> before = testutil::RootTree(Root());
    // Inserted directly because SaveSite would refuse it. The name holds both a parent step and
    // markup.
    Exec("INSERT INTO SSITE (SITENAME, NUMALLOWED, SUSPEND) VALUES (?, 5, 0)", {"../<x>"});
    // The odd name is listed with < and > escaped, and the tree check after it shows that no
    // folder was made for it.
    EXPECT_NE(Select().find("<option  value=\"../&lt;x&gt;\">../&lt;x&gt;</option> "), std::string::npos);
    EXPECT_EQ(testutil::RootTree(Root()), before);
}

TEST_F(Sites, TwoSavesOfOneNewSiteAtOnceGiveOneRowAndOneWholeFolder)
{
    // Three rounds, each with a fresh name, repeat the race.
    for (int round = 0; round < 3; ++round) {
        const std::string name = "Twin" + std::to_string(round);
        std::string answers[2];
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            // Each thread makes its own object, so the two saves share no instance; their counts 3
            // and 4 differ.
            threads[i] = std::thread([&, i] {
                platform::TComObject object = siteadmin::WebGlobClass().CreateObject();
                try {
                    answers[i] = object.Invoke("SaveSite", {"G", name, std::to_string(3 + i), ""}).AsText();
                } catch (const std::exception& error) {
                    answers[i] = error.what();
                }
            });
        }
        // Both threads are joined before their answers are read.
        for (auto& thread : threads) thread.join();
        // Both answers must report done: the save that loses the race updates the row instead of
        // failing.
        for (const auto& answer : answers) EXPECT_TRUE(EndsWith(answer, name + " updated")) << answer;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM SSITE WHERE SITENAME = ?", name), 1);
        const std::string site = Root() + "Addrbooks/" + name;
        EXPECT_EQ(testutil::FolderTree(site), testutil::FolderTree(Root() + "Data"));
        // An equal Data.fdb size shows that the database copy finished and is not a partial file.
        EXPECT_EQ(fs::file_size(site + "/Data.fdb"), fs::file_size(Root() + "Data/Data.fdb"));
    }
}

// A save of a new site whose row another call has made and not yet committed waits for that call: once it commits,
// the save finds its row and updates it; once it rolls back, the save makes the row itself.
TEST_F(Sites, ASaveOfANewSiteWaitsForTheCallMakingItsRow)
{
    // One round ends the other transaction with a commit, the other with a rollback; either way
    // exactly one row with count 4 must remain.
    for (const bool commits : {true, false}) {
        const std::string name = commits ? "Committed" : "RolledBack";
        // The holder's insert stays uncommitted until the other thread ends it.
        testutil::TRowHolder holder(Master());
        holder.Exec("INSERT INTO SSITE (SITENAME, NUMALLOWED, SUSPEND) VALUES (?, 3, 0)", {name});
        std::thread other([&holder, commits] {
            // The 300 ms delay lets SaveSite start while the row is still open, so the save must
            // wait rather than finish first.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            commits ? holder.Commit() : holder.Rollback();
        });
        std::string answer;
        // Any exception's text becomes the answer, so a failed save shows up in the EndsWith check
        // with its message.
        try {
            answer = Call("SaveSite", {"G", name, "4", ""});
        } catch (const std::exception& error) {
            answer = error.what();
        }
        other.join();
        EXPECT_TRUE(EndsWith(answer, name + " updated")) << answer;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM SSITE WHERE SITENAME = ?", name), 1) << name;
        EXPECT_EQ(Count("SELECT NUMALLOWED FROM SSITE WHERE SITENAME = ?", name), 4) << name;
    }
}
