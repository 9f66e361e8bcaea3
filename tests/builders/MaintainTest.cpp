// The lookup-list maintenance page and store, and the home and at-a-glance dialogs, through the call frame on a data
// root made from db/: lists held to the site's lookup lists before any statement, values bound and escaped where
// they land, refusals that keep nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;
using pageenginetest::SelectInt;

// Tests the lookup-list maintenance members and the home and at-a-glance dialogs by calling them
// by name through RunMember, then checking the returned page text and counting rows in the site
// database. One data root is made in SetUpTestSuite and shared by every test, so rows a test
// inserts stay for the tests after it. Page drives GetMaintainDialog and Store drives
// GetUpdateMaintain. Count and Exec read and write the database directly, beside the members under
// test.
class MaintainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held in a static pointer so the root is built once for the suite and freed in
        // TearDownTestSuite.
        s_root = new pageenginetest::TSiteRoot;
        Exec("DELETE FROM CITIES WHERE CITY = 'Paris'");  // seeded: the test adds it
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }

    // An empty action lists the table, as the Page("cities") call after storing Lisbon relies on.
    static std::string Page(const std::string& table, const std::string& action = "", const std::string& value = "")
    {
        return RunMember("GetMaintainDialog", {"Acme", "", table, action, value, "", "English"});
    }
    static std::string Store(const std::string& table, const std::string& action, const std::string& value,
                             const std::string& newValue)
    {
        // On success the answer is "New value = " followed by the new value, which every case in
        // StoresNewAndChangedValues compares against.
        return RunMember("GetUpdateMaintain", {"Acme", "", table, action, value, newValue, "", "English"});
    }
    static int Count(const std::string& sql, const std::string& param = {})
    {
        return SelectInt(s_root->SiteDatabase(), sql, param);
    }
    static void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(s_root->SiteDatabase(), sql, values);
    }

    static pageenginetest::TSiteRoot* s_root;
};

pageenginetest::TSiteRoot* MaintainTest::s_root = nullptr;

TEST_F(MaintainTest, StoresNewAndChangedValues)
{
    struct TCase {
        const char *table, *action, *value, *newValue, *check;
    };
    // Table names are passed in mixed case ("cities", "Mr_Ms") while the checks name upper-case
    // tables, so the store is expected to match them regardless of case. The O'Brien check doubles
    // the quote, so the stored value must hold the single quote as given. The countries case edits
    // a value that is not there; its check is 1 - count, so it passes only when no Atlantis row
    // appears.
    const TCase cases[] = {
        {"cities", "New", "", "Paris", "select count(*) from CITIES where CITY = 'Paris'"},
        {"TITLE", "New", "", "Mr", "select count(*) from TITLE where TITLE = 'Mr'"},
        {"TITLE", "Edit", "Mr", "Mister", "select count(*) from TITLE where TITLE = 'Mister'"},
        {"Mr_Ms", "New", "", "O'Brien", "select count(*) from MR_MS where MR_MS = 'O''Brien'"},
        {"countries", "Edit", "Nowhere", "Atlantis", "select 1 - count(*) from COUNTRIES where COUNTRY = 'Atlantis'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "/" + c.action + "/" + c.newValue);
        EXPECT_EQ(Store(c.table, c.action, c.value, c.newValue), std::string("New value = ") + c.newValue);
        EXPECT_EQ(Count(c.check), 1);
    }
    // Mr was added and then edited to Mister, so no Mr row may remain: Edit must replace the row,
    // not add one.
    EXPECT_EQ(Count("select count(*) from TITLE where TITLE = 'Mr'"), 0);

    // Refusals keep nothing: a duplicate key, a value too long for the column.
    const int cities = Count("select count(*) from CITIES");
    EXPECT_THROW(Store("cities", "New", "", "Paris"), platform::EComError);
    // Sixty characters are expected to be too long for the column.
    EXPECT_THROW(Store("cities", "New", "", std::string(60, 'x')), platform::EComError);
    // Berlin is in the seeded list, so renaming Paris to it hits the duplicate key.
    EXPECT_THROW(Store("cities", "Edit", "Paris", "Berlin"), platform::EComError);
    EXPECT_EQ(Count("select count(*) from CITIES"), cities);
    EXPECT_EQ(Count("select count(*) from CITIES where CITY = 'Paris'"), 1);
}

TEST_F(MaintainTest, RefusesEveryOtherTableBeforeAnyStatement)
{
    const int users = Count("select count(*) from USERS");
    const int cities = Count("select count(*) from CITIES");
    // Names outside the lookup lists, a listed name with SQL appended, an empty name, and a column
    // name rather than a table. Each must be refused by both members and every action, and the
    // unchanged counts afterwards show that no row was deleted or added.
    for (const char* table : {"USERS", "cities where 1=1", "", "cities; drop table CITIES", "ADDRBOOK", "CITY"}) {
        SCOPED_TRACE(table);
        EXPECT_THROW(Page(table), platform::EComError);
        EXPECT_THROW(Page(table, "Delete", "admin"), platform::EComError);
        EXPECT_THROW(Store(table, "New", "", "x"), platform::EComError);
        EXPECT_THROW(Store(table, "Edit", "admin", "x"), platform::EComError);
    }
    EXPECT_EQ(Count("select count(*) from USERS"), users);
    EXPECT_EQ(Count("select count(*) from CITIES"), cities);
}

TEST_F(MaintainTest, ListPageEscapesAndDeletes)
{
    Exec("INSERT INTO CITIES (CITY) VALUES ('Oslo')");
    Exec("INSERT INTO CITIES (CITY) VALUES ('<x')");
    Exec("INSERT INTO CITIES (CITY) VALUES ('A<script>b')");

    // Delete removes the row and then returns the list, while the deleted value stays in the
    // hidden MyValue field.
    const std::string page = Page("cities", "Delete", "Oslo");
    EXPECT_EQ(Count("select count(*) from CITIES where CITY = 'Oslo'"), 0);
    EXPECT_EQ(page.find(">Oslo<"), std::string::npos);
    EXPECT_NE(page.find("name=\"MyValue\" value=\"Oslo\""), std::string::npos);
    EXPECT_NE(page.find("Berlin"), std::string::npos);  // the seeded list
    EXPECT_NE(page.find("<a href=\"./Dialog.asp?DialogType=frameMaintain&amp;Table=cities&amp;Value=New%20York&amp;"
                        "Action=Delete\"><img border=\"0\" src=\"./Delete.gif\"></a>"),
              std::string::npos);
    EXPECT_NE(
        page.find("javascript:OpenMyDialogCenterEdit(&#39;./Dialog.asp?DialogType=frameMaintain\\u0026Table=cities"
                  "\\u0026Value=New%20York\\u0026Action=Edit&#39;,&#39;MyDialogWindow3&#39;,400,150);\">New York</a>"),
        std::string::npos);
    EXPECT_EQ(page.find("<x"), std::string::npos);  // not listed
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find(">A&lt;script&gt;b</a>"), std::string::npos);
    EXPECT_NE(page.find("<title>Maintain&nbsp;cities</title>"), std::string::npos);
    EXPECT_NE(page.find("<form data-ajax=\"false\" name=Form1>"), std::string::npos);
    EXPECT_NE(page.find("Table=cities\\u0026Value=\\u0026Action=New"), std::string::npos);
    // Only the edit form carries the submitForm script; the list page must not.
    EXPECT_EQ(page.find("submitForm"), std::string::npos);
    EXPECT_EQ(page.rfind("<html><head>", 0), 0u);
    // 14 is the length of "</body></html>".
    EXPECT_EQ(page.substr(page.size() - 14), "</body></html>");

    // Quotes and angle brackets in the value must come back escaped in both the editable field and
    // the hidden field.
    const std::string edit = Page("cities", "Edit", "Say \"hi\"<b>");
    EXPECT_NE(edit.find("action=\"./UpdateMaintain.asp\""), std::string::npos);
    EXPECT_NE(edit.find("name=\"MyNewValue\" size=\"30\" value=\"Say &quot;hi&quot;&lt;b&gt;\""), std::string::npos);
    EXPECT_NE(edit.find("name=\"MyValue\" value=\"Say &quot;hi&quot;&lt;b&gt;\""), std::string::npos);
    EXPECT_NE(edit.find("value=\"Refresh\""), std::string::npos);
    EXPECT_NE(edit.find("function submitForm()"), std::string::npos);
    EXPECT_EQ(edit.find("Berlin"), std::string::npos);  // the form, not the list

    // The New form starts empty and, unlike Edit, has no Refresh button.
    const std::string fresh = Page("cities", "New", "");
    EXPECT_NE(fresh.find("name=\"MyNewValue\" size=\"30\" value=\"\""), std::string::npos);
    EXPECT_EQ(fresh.find("value=\"Refresh\""), std::string::npos);

    EXPECT_EQ(Store("cities", "New", "", "Lisbon"), "New value = Lisbon");
    EXPECT_NE(Page("cities").find(">Lisbon</a>"), std::string::npos);
}

TEST_F(MaintainTest, HomeAndGlanceDialogs)
{
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH) VALUES ('MNTE1', 'Board <meeting>', "
         "'2011-05-06 09:00:00', '2011-05-06 10:00:00')");
    const std::string root = s_root->Root();
    // The same template goes into both folders, so each member resolves EditEventX from its own
    // folder.
    for (const char* folder : {"PageHome", "PageTasks"}) {
        std::filesystem::create_directories(root + folder);
        std::ofstream(root + folder + "/EditEventX.htm")
            << "<html>\n<p>{events_caption_val}|{events_fstart_dateval}|{operation}|{Subject_lan}</p>\n</html>\n";
    }
    for (const char* member : {"GetHomeDialog", "GetAtaGlanceDialog"}) {
        SCOPED_TRACE(member);
        // Line ends come back as CR LF with no trailing one, the start shows only its date, the
        // operation is empty for an existing event, and Subject_lan becomes the English caption.
        EXPECT_EQ(RunMember(member, {"Acme", "EditEventX", "MNTE1", "Default", "English", ""}),
                  "<html>\r\n<p>Board &lt;meeting&gt;|2011-05-06||Subject</p>\r\n</html>");
        // No such event: a new event's values (its start defaults to today), never another event's.
        const std::string fresh = RunMember(member, {"Acme", "EditEventX", "NOSUCH", "Default", "English", ""});
        EXPECT_EQ(fresh.rfind("<html>\r\n<p>|", 0), 0u) << fresh;
        EXPECT_NE(fresh.find("|New|Subject</p>"), std::string::npos) << fresh;
        // Names that climb out of the folder, point into another dialog folder, are empty or have
        // no file are all refused.
        for (const char* name : {"../Datamain/x", "../PageHome/EditEventX", "", "Missing"})
            EXPECT_THROW(RunMember(member, {"Acme", name, "MNTE1", "Default", "English", ""}), platform::EComError)
                << name;
    }
    // The demo root's own dialogs are filled with their captions.
    const std::string home = RunMember("GetHomeDialog", {"Acme", "EventSummary", "MNTE1", "Default", "English", ""});
    EXPECT_NE(home.find("<h2>Board &lt;meeting&gt;</h2>"), std::string::npos);
    const std::string glance =
        RunMember("GetAtaGlanceDialog", {"Acme", "GlanceEvent", "MNTE1", "Default", "German", ""});
    // The German language fills the same caption with its German text.
    EXPECT_NE(glance.find("<td>Betreff</td>"), std::string::npos);
    EXPECT_EQ((home + glance).find("*****"), std::string::npos);
}

}  // namespace
