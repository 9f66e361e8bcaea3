// The address book through the call frame on a data root made from db/: the list page, the data blocks and tab
// tables of one contact (its own rows only, 30 at most, newest first), the New buttons by the user's rights, the
// contact's files, the detail form and panes, the event dialog and the grid templates, with hostile names and keys.
// The rows of the tests have keys beginning with ABK, so the demo rows of the root do not count.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/PageText.h"
#include "tests/support/StatementCount.h"

namespace {

using nlohmann::json;
using pageengine::RunMember;

// Holds a double quote, a backslash, CR LF, a closing script tag and an HTML tag, so each escaping
// path in page and script output is exercised.
constexpr const char* kHostileName = "Ann \"Q\" \\ x\r\n</script><b>";

// One site root is shared by the whole suite. Tests see each other's writes, so their rows use
// keys beginning with ABK.
class AddressbookTest : public ::testing::Test {
protected:
    // Builds the shared root, then seeds it with two ordinary contacts and one hostile contact.
    // ABKC gets 45 events and 40 notes so the 30-row limit shows. ABKO gets one row in several
    // tables to show that another contact's rows stay out.
    static void SetUpTestSuite()
    {
        s_root = new pageenginetest::TSiteRoot;
        const char* contacts[][3] = {{"ABKC", "Smith", "Acme"}, {"ABKO", "Other", "Globex"}};
        for (auto& c : contacts)
            Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, MR_MS, NAME, SURNAME, COMPANY, IDSTATUS, CITY, EMAIL) "
                 "VALUES (?, 'Mr', 'John', ?, ?, 'Lead', 'Paris', 'j@example.com')",
                 {c[0], c[1], c[2]});
        Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, NAME, SURNAME, COMPANY) VALUES ('ABKH', ?, ?, ?)",
             {kHostileName, kHostileName, kHostileName});
        // 44 events early in 2009 and the newest on 15 March 2010; one of them belongs to the issue ABKI1.
        for (int i = 0; i < 44; ++i) {
            // Day for event i: i from 0 to 30 gives 2009-01-01 to 31, and i from 31 to 43 gives
            // 2009-02-01 to 13. For example, i=31 gives 31-30=1, so 2009-02-01.
            const std::string day = (i < 31 ? "2009-01-" : "2009-02-") + Two(i < 31 ? i + 1 : i - 30);
            // Only ABKE00 (i == 0) gets the issue ABKI1, and every other event gets an empty
            // ISSUE_ID.
            Exec("INSERT INTO EVENTS (EVENTID, UNIQUE_ID, CAPTION, FSTART, FINISH, MESS, ISSUE_ID) "
                 "VALUES (?, 'ABKC', ?, ?, ?, ?, ?)",
                 {"ABKE" + Two(i), "Event " + Two(i), day + " 09:00:00", day + " 10:00:00", "line1\r\nline2",
                  i == 0 ? "ABKI1" : ""});
        }
        Exec("INSERT INTO EVENTS (EVENTID, UNIQUE_ID, CAPTION, FSTART, FINISH, MESS) VALUES ('ABKE99', 'ABKC', "
             "'Ides', '2010-03-15 14:00:00', '2010-03-15 15:00:00', 'say \"hi\"')");
        Exec("INSERT INTO EVENTS (EVENTID, UNIQUE_ID, CAPTION, FSTART, FINISH) VALUES ('ABKEO', 'ABKO', "
             "'Not mine', '2012-01-01 09:00:00', '2012-01-01 10:00:00')");
        // Note dates cycle through days 1 to 28 of March 2009. For example, i=28 gives 28%28+1 =
        // 1.
        for (int i = 0; i < 40; ++i)
            Exec("INSERT INTO NOTES (NOTE_ID, UNIQUE_ID, SUBJECT, THETYPE, FTIMESTAMP) VALUES (?, 'ABKC', ?, 'Note', "
                 "?)",
                 {"ABKN" + Two(i), "Note " + Two(i), "2009-03-" + Two(i % 28 + 1) + " 08:00:00"});
        Exec("INSERT INTO NOTES (NOTE_ID, UNIQUE_ID, SUBJECT, FTIMESTAMP) VALUES ('ABKNO', 'ABKO', 'Not mine', "
             "'2012-01-01 09:00:00')");
        Exec("INSERT INTO CALLS (CALL_ID, UNIQUE_ID, SUBJECT, THETYPE, FTIMESTAMP, CALLSTART, CALLDUR) VALUES "
             "('ABKCALL', 'ABKC', 'Price', 'Outgoing', '2010-03-15 14:05:00', '2010-03-15 14:05:00', 90)");
        Exec("INSERT INTO EMAIL (ACCOUNTID, UNIQ_EMAIL, UNIQUE_ID, ID, MFROM, MTO, SBJ, SND) VALUES "
             "('ABKACC', 'ABKM1', 'ABKC', 1, 'Ann <ann@example.com>', 'john@example.com', 'Mine', "
             "'2010-03-16 10:00:00')");
        Exec("INSERT INTO EMAIL (ACCOUNTID, UNIQ_EMAIL, UNIQUE_ID, ID, MFROM, MTO, SBJ, SND) VALUES "
             "('ABKACC', 'ABKM2', 'ABKO', 2, 'x@example.com', 'y@example.com', 'Theirs', '2010-03-17 10:00:00')");
        Exec("INSERT INTO CAMPAIGNS (CAMP_ID, UNIQUE_ID, CAMPAIGN, STARTDATE, ENDDATE, STATUS, OBJECTIVE, FORECAST) "
             "VALUES ('ABKCAMP', 'ABKC', 'Spring', '2010-04-01 00:00:00', '2010-05-01 00:00:00', 'Planned', 'Leads', "
             "5)");
        Exec("INSERT INTO ISSUES (ISSUE_ID, UNIQUE_ID, ISSUENAME, SUBMITTED, MODIFIED, STATUS) VALUES "
             "('ABKI1', 'ABKC', 'Broken', '2010-03-01 00:00:00', '2010-03-02 00:00:00', 'New')");
        Exec("INSERT INTO OPPOR (OPPOR_ID, UNIQUE_ID, OPPORNAME, CREATEDATE, ESCLSEDATE, STATUS, TEAM) VALUES "
             "('ABKOP', 'ABKC', 'Big deal', '2010-02-01 00:00:00', '2010-06-01 00:00:00', 'Open', 'Sales')");
        Exec("INSERT INTO TASKPAD (TASK_ID, UNIQUE_ID, SUBJECT, DUEDATE, STATUS) VALUES ('ABKT1', 'ABKC', 'Send', "
             "'2010-03-20 17:00:00', 'Open')");
        // ABKU1 has every right except ICALLS, which is 0, so the New Call button must be missing.
        // ABKU2 has a NULL ICALENDAR and no other rights set.
        Exec("INSERT INTO USERS (USERID, USERNAME, ICALENDAR, ITASKS, INOTES, IEMAIL, ICALLS, IISSUES, IOPPOR) "
             "VALUES ('ABKU1', 'abku1', 1, 1, 1, 1, 0, 1, 1)");
        Exec("INSERT INTO USERS (USERID, USERNAME, ICALENDAR) VALUES ('ABKU2', 'abku2', NULL)");

        const std::filesystem::path files = s_root->SiteFolder() + "Communications/ABKC/Files";
        std::filesystem::create_directories(files);
        // Three files: a name with a space and two dots, a name with a space, and a plain text
        // file. They drive the row id, URL-encoding and image-link checks.
        for (const char* name : {"A b.c.png", "My Photo.jpg", "notes.txt"}) std::ofstream(files / name) << "x";

        // Beta without contacts: the empty address book.
        testutil::ExecWith(s_root->SiteFolder() + "../Beta/Data.fdb", "DELETE FROM ADDRBOOK");
    }
    static void TearDownTestSuite()
    {
        // s_root is owned by the suite: created in SetUpTestSuite and deleted here.
        delete s_root;
        s_root = nullptr;
    }

    // Zero-pads to two digits, so 5 gives "05" and 43 gives "43". Values of 100 or more are not
    // padded.
    static std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    static void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(s_root->SiteDatabase(), sql, values);
    }

    // Passes arguments to LoadAddrTab as site, contact, type, an empty slot, user, language and
    // issue. With the issue "Empty", the cases below show the contact's rows unfiltered.
    static std::string Tab(const std::string& type, const std::string& user = "ABKU1",
                           const std::string& issue = "Empty", const std::string& contact = "ABKC")
    {
        return RunMember("LoadAddrTab", {"Acme", contact, type, "", user, "English", issue});
    }

    static std::size_t Count(const std::string& text, const std::string& part)
    {
        std::size_t n = 0;
        // Counts matches that do not overlap, because the search resumes after each match. For
        // example, "aa" in "aaa" counts 1.
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

    // The lines of a data block between "name: [" and its "]".
    static std::vector<std::string> BlockObjects(const std::string& text, const std::string& name)
    {
        std::vector<std::string> objects;
        // The leading CR LF and the trailing ": [" with CR LF pin the whole name to the start of a
        // line, so "emails" does not match inside "emailsold".
        const std::size_t start = text.find("\r\n" + name + ": [\r\n");
        EXPECT_NE(start, std::string::npos) << name;
        if (start == std::string::npos) return objects;
        // Skips the name plus 7 characters: CR LF (2), ": [" (3) and CR LF (2). For "events" that
        // is start + 6 + 7.
        std::size_t at = start + name.size() + 7;
        for (;;) {
            // Each line up to the next CR LF is one object. Lines holding only "," are separators,
            // and "]" ends the block, which must be present.
            const std::size_t end = text.find("\r\n", at);
            const std::string line = text.substr(at, end - at);
            at = end + 2;
            if (line == "]") break;
            if (line != ",") objects.push_back(line);
        }
        return objects;
    }

    static pageenginetest::TSiteRoot* s_root;
};

pageenginetest::TSiteRoot* AddressbookTest::s_root = nullptr;

TEST_F(AddressbookTest, ListPageEmbedsEveryContactEscaped)
{
    // Beta's address book was emptied at set-up, so its messages array is empty. The list page
    // uses a bare CR as its line end.
    const std::string empty = RunMember("LoadAddressbook", {"Beta", "", "English"});
    EXPECT_NE(empty.find("        messages: [\r        ]\r"), std::string::npos);

    const std::string page = RunMember("LoadAddressbook", {"Acme", "", "English"});
    EXPECT_EQ(page.rfind("<html>\r<head><meta http-equiv=", 0), 0u);
    EXPECT_EQ(page.find("</head>"), std::string::npos);  // the head stays open
    EXPECT_NE(page.find("<base target=\"rtop\">\r<body id=\"yahoo-com\""), std::string::npos);
    // Each contact becomes one script object literal holding its id, date, names, unread flag,
    // company and status.
    EXPECT_NE(page.find("{XID: \"ABKC\",Date:new Date(1981, 2, 24),Surname:\"Smith\",Name:\"John\",Unread:false,"
                        "Company:\"Acme\",IDStatus:\"Lead\"}"),
              std::string::npos);
    // The hostile contact stays one script string: no raw quote, line break or end of the script.
    const std::size_t hostile = page.find("{XID: \"ABKH\"");
    ASSERT_NE(hostile, std::string::npos);
    const std::string object = page.substr(hostile, page.find('}', hostile) - hostile + 1);
    EXPECT_EQ(object.find('\n'), std::string::npos);
    EXPECT_EQ(object.find("</"), std::string::npos);
    EXPECT_NE(object.find("Surname:\"Ann \\\"Q\\\" \\\\ x\\r\\n\\u003C/script\\u003E"), std::string::npos) << object;
    EXPECT_NE(page.find("</script> \r"), std::string::npos);
    // The page ends with the body and html closing tags, each followed by CR. 16 is that tail's
    // length: 7 + 1 + 7 + 1.
    EXPECT_EQ(page.substr(page.size() - 16), "</body>\r</html>\r");
}

TEST_F(AddressbookTest, DataBlocksHoldTheContactsOwnRows)
{
    const std::string text = RunMember("LoadAddrBotTabs", {"Acme", "ABKC", "", "English"});
    // Data blocks use CR LF line ends, unlike the list page's bare CR.
    EXPECT_EQ(text.rfind("YAHOO.example.Data = {\r\nevents: [\r\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 7), "]\r\n};\r\n");

    const std::vector<std::string> events = BlockObjects(text, "events");
    // ABKC has 45 events, and the block keeps 30 of them, newest first.
    ASSERT_EQ(events.size(), 30u);
    // The newest event, 2010-03-15, comes first. Script months count from 0, so March is 2. The
    // inner quotes of the description are escaped.
    EXPECT_EQ(events[0], "{Unique_id:\"ABKC\", Start:new Date(2010, 2, 15), Finish:new Date(2010, 2, 15), "
                         "Caption:\"Ides\", Contact:\"NA\", Description:\"say \\\"hi\\\"\"}");
    // A CR LF inside a description becomes an escaped <br>.
    EXPECT_NE(events[1].find("Description:\"line1\\u003Cbr\\u003Eline2\""), std::string::npos) << events[1];
    EXPECT_EQ(BlockObjects(text, "journals").size(), 30u);
    EXPECT_EQ(BlockObjects(text, "orders").size(), 30u);
    // The orders block takes its rows from the events, as the date of its first entry shows.
    EXPECT_NE(BlockObjects(text, "orders")[0].find("date:new Date(2010, 2, 15)"), std::string::npos);
    // Each table is read once, the events for their block and for the orders block that they stand in for: the
    // contact's name, then events, notes, tasks, opportunities, calls, issues and mails.
    EXPECT_EQ(testutil::FewestStatements([] { RunMember("LoadAddrBotTabs", {"Acme", "ABKC", "", "English"}); }), 8u);
    EXPECT_EQ(BlockObjects(text, "tasks").size(), 1u);
    EXPECT_EQ(BlockObjects(text, "emailsold").size(), 2u);

    const std::vector<std::string> emails = BlockObjects(text, "emails");
    ASSERT_EQ(emails.size(), 1u);  // the other contact's mail stays out
    EXPECT_NE(emails[0].find("Subject:\"Mine\""), std::string::npos);
    EXPECT_NE(emails[0].find("From:\"Ann\""), std::string::npos);

    // Quoted-key blocks are JSON objects.
    const json calls = json::parse(BlockObjects(text, "calls").at(0));
    // Times are shown on a 12-hour clock with a lower-case suffix, so 14:05 becomes 02:05 pm.
    EXPECT_EQ(calls["date"], "2010-03-15 02:05 pm");
    // CALLDUR 90 is read as minutes: 90 = 60 + 30, which gives 1h30m.
    EXPECT_EQ(calls["calldur"], "1h30m");
    // The contact name joins MR_MS, NAME and SURNAME with spaces.
    EXPECT_EQ(calls["contact"], "Mr John Smith");
    const json issue = json::parse(BlockObjects(text, "issues").at(0));
    EXPECT_EQ(issue["surname"], "Mr John Smith");
    // An issue's duedate is its MODIFIED value, 2010-03-02, as a date only. SUBMITTED is
    // 2010-03-01.
    EXPECT_EQ(issue["duedate"], "2010-03-02");
    const json oppor = json::parse(BlockObjects(text, "opportunities").at(0));
    EXPECT_EQ(oppor["Esclsedate"], "2010-06-01");
    EXPECT_EQ(oppor["country"], "pdi");

    const std::vector<std::string> files = BlockObjects(text, "files");
    ASSERT_EQ(files.size(), 3u);
    // The data block's path uses a lower-case "files", while the folder made on disk is "Files".
    EXPECT_NE(text.find("fullname:\"../Addrbooks/Acme/Communications/ABKC/files/My Photo.jpg\", filename:\"My "
                        "Photo.jpg\""),
              std::string::npos);

    // A key naming no contact, or leaving the site folder: empty blocks.
    for (const char* key : {"NOSUCH", "../../Datamain", ""}) {
        SCOPED_TRACE(key);
        // An unknown key, a key that climbs out with "..", and an empty key all give empty blocks.
        const std::string none = RunMember("LoadAddrBotTabs", {"Acme", key, "", "English"});
        for (const char* block : {"events", "journals", "calls", "files", "emails"})
            EXPECT_TRUE(BlockObjects(none, block).empty()) << block;
    }
}

TEST_F(AddressbookTest, RightBottomAndDetailForm)
{
    const std::string bottom = RunMember("GetAddrRightBottom", {"Acme", "ABKC", "", "English"});
    const std::vector<std::string> events = BlockObjects(bottom, "events");
    ASSERT_EQ(events.size(), 30u);
    // Here Unique_id holds the event id, while in the data block it holds the contact id.
    EXPECT_NE(events[0].find("Unique_id:\"ABKE99\""), std::string::npos);
    // Quotes are dropped from the description here rather than escaped.
    EXPECT_NE(events[0].find("Description:\"say hi\""), std::string::npos);
    EXPECT_TRUE(BlockObjects(RunMember("GetAddrRightBottom", {"Acme", "NOSUCH", "", ""}), "events").empty());

    const std::string form = RunMember("LoadAddrTopTabs", {"Acme", "ABKC", "", "English"});
    // The cMidName field carries the surname.
    EXPECT_NE(form.find("name=\"cMidName\" size=\"20\" value=\"Smith\""), std::string::npos);
    EXPECT_NE(form.find("<th align=\"left\">Surname</th>"), std::string::npos);
    EXPECT_NE(form.find("name=\"cCity\" size=\"20\" value=\"Paris\""), std::string::npos);
    EXPECT_EQ(Count(form, "<td>Home Phone</td>"), 4u);  // two in each of the two forms
    for (int tab = 1; tab <= 7; ++tab)
        EXPECT_NE(form.find("<div id=\"tab" + std::to_string(tab) + "\">"), std::string::npos);

    const std::string hostile = RunMember("LoadAddrTopTabs", {"Acme", "ABKH", "", "English"});
    EXPECT_EQ(hostile.find("</script>"), std::string::npos);
    // Form values turn double quotes into &quot;, and no raw closing script tag survives.
    EXPECT_NE(hostile.find("value=\"Ann &quot;Q&quot;"), std::string::npos);

    const std::string none = RunMember("LoadAddrTopTabs", {"Acme", "NOSUCH", "", "English"});
    // An unknown contact gives the empty form rather than an error.
    EXPECT_NE(none.find("name=\"cMidName\" size=\"20\" value=\"\""), std::string::npos);
    EXPECT_EQ(none.find("value=\"Smith\""), std::string::npos);

    const std::string map = RunMember("GetMapLink", {"Acme", "ABKC", "", "English"});
    // The map link embeds a directions query whose destination includes the contact's city.
    EXPECT_NE(map.find("/maps?output=embed&daddr="), std::string::npos);
    EXPECT_NE(map.find("Paris"), std::string::npos);
}

TEST_F(AddressbookTest, TabTablesByKindIssueAndUser)
{
    struct TCase {
        const char *type, *issue;
        const char* present[4];
        const char* absent[4];
        int rows;  // "<tr id=\"ABK" rows
    };
    // Rows are counted by the ABK id prefix. Events stop at 30, and issue ABKI1 keeps only its one
    // event. The "all" case sums seven groups, 30+1+30+1+1+1+1 = 65, and filtering "all" by the
    // issue again leaves one row. Upper-case and mixed-case type names are accepted.
    const TCase cases[] = {
        {"", "Empty", {"<th align=left>Date</th>", "&nbsp;Edit Event</nobr>", "New&nbsp;Event"}, {"ABKEO"}, 30},
        {"events", "ABKI1", {"<tr id=\"ABKE00\""}, {"New&nbsp;Issue", "New&nbsp;Opportunity"}, 1},
        {"all",
         "Empty",
         {"<td>2010-03-15 02:05 pm</td>",
          "javascript:DoEdit(&#39;Email&#39;,&#39;800&#39;,&#39;600&#39;,"
          "&#39;ABKM1&#39;,&#39;ABKACC&#39;);",
          "<tr id=\"ABKI1\"", "<tr id=\"ABKOP\""},
         {"ABKM2", "ABKNO"},
         30 + 1 + 30 + 1 + 1 + 1 + 1},
        {"all", "ABKI1", {"<tr id=\"ABKE00\""}, {"<tr id=\"ABKI1\"", "ABKOP", "ABKCALL"}, 1},
        {"journals", "Empty", {"&nbsp;Edit Note</nobr>", "<td>Note</td>"}, {"ABKE"}, 30},
        {"CAMPAIGNS",
         "Empty",
         {"<td>2010-04-01</td><td>2010-05-01</td><td>Planned</td>", "<td>Mr John Smith</td>"},
         {},
         1},
        {"Tasks", "Empty", {"<tr id=\"ABKT1\"", "&nbsp;Edit Task</nobr>"}, {}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.issue);
        const std::string text = Tab(c.type, "ABKU1", c.issue);
        // The present and absent arrays are padded with null pointers, which are skipped.
        for (const char* part : c.present)
            if (part) {
                EXPECT_NE(text.find(part), std::string::npos) << part;
            }
        for (const char* part : c.absent)
            if (part) {
                EXPECT_EQ(text.find(part), std::string::npos) << part;
            }
        EXPECT_EQ(static_cast<int>(Count(text, "<tr id=\"ABK")), c.rows);
        // 22 is the length of "</table></body></html>": 8 + 7 + 7.
        EXPECT_EQ(text.substr(text.size() - 22), "</table></body></html>");
        EXPECT_EQ(Count(text, "<th"), 5u);  // one header row, above the first table
    }

    // New buttons by the user's rights; the Reply link keeps its own popup size.
    const std::string buttons = Tab("email");
    EXPECT_NE(buttons.find("DoNew(&#39;Email&#39;,&#39;800&#39;,&#39;610&#39;)"), std::string::npos);
    EXPECT_EQ(buttons.find("DoNew(&#39;Call&#39;"), std::string::npos);  // ICALLS 0
    EXPECT_NE(buttons.find("DoNew(&#39;Issue&#39;"), std::string::npos);
    EXPECT_NE(buttons.find("class=\"cssmouseover\" href=\"javascript:DoNew(&#39;Event&#39;"), std::string::npos);
    EXPECT_NE(buttons.find("<td width=\"100%\">&nbsp;</td>"), std::string::npos);
    // A user with no rights, an unknown user and a user key holding a quote all get no New
    // buttons.
    for (const char* user : {"ABKU2", "NOBODY", "' OR 1=1 --"}) {
        SCOPED_TRACE(user);
        const std::string text = Tab("events", user);
        EXPECT_EQ(Count(text, "DoNew(&#39;"), 0u);
        // The files button appears exactly once whatever the user's rights.
        EXPECT_EQ(Count(text, "DoEdit(&#39;files&#39;,&#39;600&#39;,&#39;600&#39;,&#39;na&#39;,&#39;ABKC&#39;)"), 1u);
    }

    // Top: the rows of one kind without header or script.
    const std::string top = RunMember("LoadAddrbookTab", {"Acme", "ABKC", "calls", "", "ABKU1", "English"});
    // LoadAddrbookTab's output for calls starts straight with the row, with no header or script
    // before it.
    EXPECT_EQ(top.rfind("<tr id=\"ABKCALL\" class=\"unhidden\"><td><img border=\"0\" src=\"../images/call16x16.gif\">"
                        "</td><td>2010-03-15 02:05 pm</td><td>Price</td><td>1h30m</td>",
                        0),
              0u);
    EXPECT_EQ(top.find("<script"), std::string::npos);

    // Types outside the allowed kinds throw EComError: users, addrbook in either case, and text
    // holding a semicolon.
    for (const char* type : {"users", "addrbook", "all; drop", "ADDRBOOK"})
        EXPECT_THROW(Tab(type), platform::EComError) << type;
    // LoadAddrbookTab rejects "all", although LoadAddrTab accepts it.
    EXPECT_THROW(RunMember("LoadAddrbookTab", {"Acme", "ABKC", "all", "", "ABKU1", "English"}), platform::EComError);
}

TEST_F(AddressbookTest, FilesAndPanes)
{
    const std::string files = Tab("files");
    // The row id is the file name with spaces and dots removed, so "A b.c.png" gives Abcpng. Links
    // encode the space as %20, and images also get a DoImage link sized 600 by 600.
    EXPECT_NE(files.find("<tr id=\"Abcpng\"><td><a href=\"../Addrbooks/Acme/Communications/ABKC/Files/"
                         "A%20b.c.png\" target=\"_blank\">A b.c.png</a></td><td><a href=\"javascript:DoImage("
                         "&#39;../Addrbooks/Acme/Communications/ABKC/Files/A%20b.c.png&#39;,&#39;600&#39;,"
                         "&#39;600&#39;);\">"),
              std::string::npos);
    EXPECT_NE(files.find("<tr id=\"MyPhotojpg\">"), std::string::npos);
    // Files that are not images get &nbsp; in place of the image link.
    EXPECT_NE(files.find("<tr id=\"notestxt\"><td><a href=\"../Addrbooks/Acme/Communications/ABKC/Files/notes.txt\" "
                         "target=\"_blank\">notes.txt</a></td><td>&nbsp;</td>"),
              std::string::npos);
    // The delete action takes the plain file name, without encoding.
    EXPECT_NE(files.find("DoDeleteItem(&#39;files&#39;,&#39;My Photo.jpg&#39;)"), std::string::npos);
    // Keys that climb out with "..", or that name no contact, list no files.
    for (const char* key : {"../../Datamain", "ABKC/../..", "NOSUCH"})
        EXPECT_EQ(Tab("files", "ABKU1", "Empty", key).find("<tr id"), std::string::npos) << key;

    // The DoNew script carries the request's keys as script strings.
    const std::string script = Tab("events", "ABKU1", "x\");alert(1);//");
    // The issue key appears only inside an escaped script string handed to encodeURIComponent,
    // never as raw script.
    EXPECT_EQ(script.find("x\");alert"), std::string::npos);
    EXPECT_NE(script.find("encodeURIComponent(\"x\\\");alert(1);//\")"), std::string::npos);

    const std::string pane = RunMember("LoadAddrbookTab", {"Acme", "ABKC", "default", "", "ABKU1", "English"});
    // The default pane shows the contact's full name and company, with no "*****" text left in it.
    // The hostile contact's addresses pane has none either.
    EXPECT_NE(pane.find("Mr John Smith"), std::string::npos);
    EXPECT_NE(pane.find("Acme"), std::string::npos);
    EXPECT_EQ(pane.find("*****"), std::string::npos);
    const std::string hostile = RunMember("LoadAddrbookTab", {"Acme", "ABKH", "addresses", "", "ABKU1", "English"});
    EXPECT_EQ(hostile.find("*****"), std::string::npos);
    const std::string none = RunMember("LoadAddrbookTab", {"Acme", "NOSUCH", "default", "", "ABKU1", "English"});
    // An unknown contact gives a pane without another contact's data.
    EXPECT_EQ(none.find("Smith"), std::string::npos);
    for (const char* pane2 : {"tax", "custom"})
        EXPECT_NO_THROW(RunMember("LoadAddrbookTab", {"Acme", "ABKC", pane2, "", "ABKU1", "English"})) << pane2;
}

TEST_F(AddressbookTest, EventDialogAndGridTemplates)
{
    // Arguments are site, dialog name, row key, a layout, a language and an empty slot. A known
    // event fills the caption and the date part of its start.
    const std::string dialog = RunMember("GetAddressDialog", {"Acme", "EditEvent", "ABKE99", "Default", "English", ""});
    EXPECT_NE(dialog.find("value=\"Ides\""), std::string::npos);
    EXPECT_NE(dialog.find("value=\"2010-03-15\""), std::string::npos);
    EXPECT_EQ(dialog.find("*****"), std::string::npos);
    // An unknown event key gives a blank dialog with the status New.
    const std::string fresh = RunMember("GetAddressDialog", {"Acme", "EditEvent", "NOSUCH", "Default", "English", ""});
    EXPECT_NE(fresh.find("name=\"events_caption\" value=\"\""), std::string::npos);
    EXPECT_NE(fresh.find("value=\"New\""), std::string::npos);
    for (const char* name : {"../registry", "..", "", "a/b", "Missing"})
        EXPECT_THROW(RunMember("GetAddressDialog", {"Acme", name, "ABKE99", "Default", "English", ""}),
                     platform::EComError)
            << name;

    // Grid templates in UTF-8 with its mark, UTF-16 and the ANSI code page give one text, trimmed.
    const std::string folder = s_root->Root() + "PageAddressbook/";
    // Three byte forms of the same text. The first is UTF-8 with its mark plus surrounding spaces
    // and CR LF. The second is UTF-16 with its mark, 12 bytes: 2 for the mark and 5 characters of
    // 2 bytes each. The third is a single byte E9 for é.
    const std::pair<const char*, std::string> files[] = {
        {"GetEventsGrid.htm", std::string("\xEF\xBB\xBF  Caf\xC3\xA9\r\n")},
        {"GetJournalsGrid.htm", std::string("\xFF\xFE"
                                            "C\0a\0f\0\xE9\0\n\0",
                                            12)},
        {"frameAddressLeft.htm", std::string("\nCaf\xE9 ")},
    };
    // Binary mode writes the bytes exactly as given.
    for (const auto& [name, bytes] : files) std::ofstream(folder + name, std::ios::binary) << bytes;
    for (const char* member :
         {"GetEventsGrid", "GetJournalsGrid", "GetOrdersGrid", "GetEmailsGrid", "GetTasksGrid", "LoadAddressbookPage"})
        EXPECT_EQ(RunMember(member, {"Acme", "", "English"}), "Caf\xC3\xA9") << member;
}

// The list page and the tab tables, byte for byte as they are written.
TEST_F(AddressbookTest, PagesAsWritten)
{
    Exec("DELETE FROM ADDRBOOK WHERE UNIQUE_ID NOT STARTING WITH 'ABK'");  // the root's demo rows have made ids
    // Each page is checked against a named expectation, with its exact byte length and a fixed key
    // string.
    EXPECT_PAGE("addressbook-list", RunMember("LoadAddressbook", {"Acme", "", "English"}), 4498, "d5391775d8428ac5");
    EXPECT_PAGE("addressbook-list-empty", RunMember("LoadAddressbook", {"Beta", "", "English"}), 4022,
                "f222091970771d65");
    EXPECT_PAGE("addrtab-all", Tab("all"), 30549, "e83c2bdd565bbb5c");
    EXPECT_PAGE("addrtab-all-issue", Tab("all", "ABKU1", "ABKI1"), 3605, "e82064b1056ab473");
    // The campaigns tab is rendered for ABKU2, the user with no rights set apart from a NULL
    // ICALENDAR.
    EXPECT_PAGE("addrtab-campaigns", Tab("campaigns", "ABKU2"), 2750, "89d7b8ad37213c4b");
    EXPECT_PAGE("addrtab-hostile", Tab("events", "ABKU1", "x\");alert(1);//", "ABKH"), 3056, "9da384b7bbc67e9b");
    EXPECT_PAGE("addrbooktab-calls", RunMember("LoadAddrbookTab", {"Acme", "ABKC", "calls", "", "ABKU1", "English"}),
                407, "aa0827cffe7dcf2f");
}

}  // namespace
