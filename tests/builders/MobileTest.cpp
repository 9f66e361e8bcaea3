// The phone front end's fragments through the call frame on a data root made from db/: module lists under the
// user, team and issue filters, mail folders and messages of visible accounts only, the contact search with hostile
// columns and literal wildcards, dialogs of the Mobi folder, the contact save, the sender list and the footer.
// Users MU1 and MU2 share a team, MU3 stands outside; rows of the demo site belong to its administrator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;

// Counts matches without overlap, because each search restarts just past the previous match. For
// example, Count("aaaa", "aa") gives 2, not 3.
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// One site root serves the whole suite and is seeded once. The database is not reset between
// tests, so rows a test inserts, such as ContactSearch's MU2 contacts or the footer's German
// caption, stay in place for the tests that run after it.
class MobileTest : public ::testing::Test {
protected:
    // Team MT1 stores its members as one text with CR LF between the ids. The ALL filter reads
    // this, which is how MU2's ME3 reaches MU1's event list while MU3's ME4 stays out.
    static void SetUpTestSuite()
    {
        s_root = new pageenginetest::TSiteRoot;
        // Each user's name is "user " followed by the id, so MU1 is named "user MU1".
        for (const char* user : {"MU1", "MU2", "MU3"})
            Exec("INSERT INTO USERS (USERID, USERNAME) VALUES (?, ?)", {user, std::string("user ") + user});
        Exec("INSERT INTO TEAMS (TEAMID, TEAM, USERS) VALUES ('MT1', 'Mobile', 'MU1' || ASCII_CHAR(13) || "
             "ASCII_CHAR(10) || 'MU2')");
        Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, MR_MS, NAME, SURNAME, COMPANY, PHONE, USERID) VALUES "
             "('MC1', 'Mr', 'Adam', 'Ant', 'Ant & Co', '555', 'MU1')");
        // Each row holds the id, owner, contact and start. NULLIF turns the empty strings into
        // NULL, so ME5 has no owner and ME2 to ME4 have no contact. The start dates rise with the
        // id, so in a newest-first list ME5 comes before ME1.
        const char* events[][4] = {{"ME1", "MU1", "MC1", "2030-01-02 10:00:00"},
                                   {"ME2", "MU1", "", "2030-01-03 10:00:00"},
                                   {"ME3", "MU2", "", "2030-01-04 10:00:00"},
                                   {"ME4", "MU3", "", "2030-01-05 10:00:00"},
                                   {"ME5", "", "MC1", "2030-01-06 10:00:00"}};
        for (auto& e : events)
            Exec("INSERT INTO EVENTS (EVENTID, USERID, UNIQUE_ID, CAPTION, FSTART) VALUES (?, NULLIF(?, ''), "
                 "NULLIF(?, ''), ?, ?)",
                 {e[0], e[1], e[2], std::string("Caption ") + e[0], e[3]});
        // Each row holds the id, owner and status, and an empty owner becomes NULL. MI3 and MI5
        // are therefore unassigned, and MI4 belongs to MU2, which keeps it out of every list for
        // MU1.
        const char* issues[][3] = {{"MI1", "MU1", "New"},
                                   {"MI2", "MU1", "Open"},
                                   {"MI3", "", "New"},
                                   {"MI4", "MU2", "New"},
                                   {"MI5", "", "Open"}};
        for (auto& i : issues)
            Exec("INSERT INTO ISSUES (ISSUE_ID, USERID, ISSUENAME, STATUS, SUBMITTED) VALUES (?, NULLIF(?, ''), ?, ?, "
                 "'2030-02-01 10:00:00')",
                 {i[0], i[1], std::string("Issue ") + i[0], i[2]});
        // MU1 gets two POP3 accounts and MU3 gets one. MA3 is the account the visibility checks
        // expect MU1 never to see.
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, NAME, EMAIL, MAILTYPE, USERID) VALUES ('MA1', 'Work', "
             "'u1@example.com', 'POP3', 'MU1')");
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, NAME, EMAIL, MAILTYPE, USERID) VALUES ('MA2', 'Home', "
             "'u1home@example.com', 'POP3', 'MU1')");
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, NAME, EMAIL, MAILTYPE, USERID) VALUES ('MA3', 'Secret', "
             "'u3@example.com', 'POP3', 'MU3')");
        // MA1 gets an Inbox and a Sent folder. MA3 gets an Inbox of its own, so asking for MA3's
        // folders or mails as MU1 has something to refuse.
        Exec("INSERT INTO EMAILFOLDERS (ACCOUNTID, FOLDERID, FOLDERNAME) VALUES ('MA1', '1', 'Inbox')");
        Exec("INSERT INTO EMAILFOLDERS (ACCOUNTID, FOLDERID, FOLDERNAME) VALUES ('MA1', '2', 'Sent')");
        Exec("INSERT INTO EMAILFOLDERS (ACCOUNTID, FOLDERID, FOLDERNAME) VALUES ('MA3', '1', 'Inbox')");
        // Each row holds the id, RED, REPLIED, SND and MFROM, and all three go to MA1's folder 1.
        // MM1 is unread and its sender holds markup, MM2 is read and replied, and MM3 is only
        // read. This gives the Inbox count "1 - 3" (one unread of three) and two sending days.
        const char* mails[][5] = {{"MM1", "0", "0", "2030-03-01 09:00:00", "\"<script>\" <x@example.com>"},
                                  {"MM2", "1", "1", "2030-03-01 11:00:00", "Bob <bob@example.com>"},
                                  {"MM3", "1", "0", "2030-03-02 08:00:00", "Carl <carl@example.com>"}};
        for (auto& m : mails)
            Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, RED, REPLIED, SND, MFROM, SBJ) VALUES (?, "
                 "'MA1', '1', ?, ?, ?, ?, ?)",
                 {m[0], m[1], m[2], m[3], m[4], std::string("Subject ") + m[0]});
        // MM9 lies in MU3's account MA3, so it must not appear in any list for MU1.
        Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, RED, SND, MFROM, SBJ) VALUES ('MM9', 'MA3', '1', 0, "
             "'2030-03-01 09:00:00', 'spy@example.com', 'Secret subject')");
        // Note MN1 of contact MC1 supplies the {notes_subject_val} placeholder of the notes.htm
        // dialog.
        Exec(
            "INSERT INTO NOTES (NOTE_ID, UNIQUE_ID, USERID, SUBJECT) VALUES ('MN1', 'MC1', 'MU1', 'The note subject')");
        // The test's templates of the Mobi folder.
        const std::string mobi = s_root->Root() + "Mobi";
        std::filesystem::create_directories(mobi + "/Calendar");
        std::ofstream(mobi + "/notes.htm") << "  <p>{notes_subject_val}</p>\r\n<p>{operation}</p>  \r\n";
        std::ofstream(mobi + "/Calendar/Details.htm") << "<p>calendar page</p>";
    }
    // Resets the pointer after deleting the root, so no later static helper can reach a deleted
    // root.
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }
    static void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(s_root->SiteDatabase(), sql, values);
    }
    // Argument order for MobGetTableSearchResults is site, type, key, an empty slot, language,
    // folder, user, searchOn and localId. The folder changes the relative base of the links:
    // passing "../../" yields "../DialogGet.asp".
    static std::string List(const std::string& type, const std::string& user, const std::string& searchOn = "",
                            const std::string& key = "", const std::string& localId = "",
                            const std::string& folder = "")
    {
        return RunMember("MobGetTableSearchResults",
                         {"Acme", type, key, "", "English", folder, user, searchOn, localId});
    }
    // Argument order for MobGetAddrSearchResults is site, column, search text, an empty slot,
    // language and user. The user defaults to MU1.
    static std::string Search(const std::string& column, const std::string& text, const std::string& user = "MU1")
    {
        return RunMember("MobGetAddrSearchResults", {"Acme", column, text, "", "English", user});
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so Exec, List and Search work
    // only between those two calls.
    static pageenginetest::TSiteRoot* s_root;
};

pageenginetest::TSiteRoot* MobileTest::s_root = nullptr;

TEST_F(MobileTest, EventListsFollowTheUserAndTeamFilters)
{
    // A contact key: that contact's events, newest first, whoever owns them.
    std::string list = List("Events", "MU1", "", "MC1");
    // ME5 (2030-01-06) comes before ME1 (2030-01-02). Under a contact key, even the ownerless ME5
    // is listed.
    EXPECT_LT(list.find("Caption ME5"), list.find("Caption ME1"));
    EXPECT_EQ(list.find("Caption ME2"), std::string::npos);
    // The contact header joins title, name and surname, followed by a trailing space.
    EXPECT_NE(list.find("<h3>Mr Adam Ant </h3>"), std::string::npos) << list;
    // The dialog link carries the contact key as unique_id and the event id as local_id. The
    // doubled backslash is only C++ escaping of one backslash.
    EXPECT_NE(list.find("./DialogGet.asp?Dialog=Calendar\\Details.htm&unique_id=MC1&local_id=ME1\">"),
              std::string::npos);
    EXPECT_NE(list.find("<a data-ajax=\"false\"  href= \"./DeleteTheRecord.asp?thetype=Events&local_id=ME1\">Delete "
                        "record</a></li>"),
              std::string::npos)
        << list;
    // rfind with position 0 returns 0 only when the list opens with exactly this ul tag.
    EXPECT_EQ(list.rfind("<ul data-role=\"listview\"  data-split-icon=\"delete\"  data-split-theme=\"d\">", 0), 0u);

    // Without a key: the user's own and the unowned ones.
    list = List("Events", "MU1");
    for (const char* id : {"ME1", "ME2", "ME5"})
        EXPECT_NE(list.find("Caption " + std::string(id)), std::string::npos) << id;
    for (const char* id : {"ME3", "ME4"}) EXPECT_EQ(list.find("Caption " + std::string(id)), std::string::npos) << id;
    EXPECT_NE(list.find("<h3>&nbsp;</h3>"), std::string::npos);  // an event without a contact

    // ALL: the team's too, never an outsider's.
    list = List("Events", "MU1", "ALL");
    EXPECT_NE(list.find("Caption ME3"), std::string::npos);
    EXPECT_EQ(list.find("Caption ME4"), std::string::npos);
    EXPECT_NE(List("Events", "MU1", "", "", "", "../../").find("../DialogGet.asp"), std::string::npos);

    // Unknown words and empty lists.
    EXPECT_EQ(List("Nonsense", "MU1"), "No data found");
    EXPECT_EQ(List("Events", "MU1", "", "NOSUCHCONTACT"), "No data found");
}

TEST_F(MobileTest, IssueFiltersNarrowTheWholeList)
{
    // Returns the ids found in the fixed order MI1 to MI5, each followed by a space, so the
    // expectations do not depend on the order of the rows in the list.
    auto ids = [](const std::string& list) {
        std::string found;
        for (const char* id : {"MI1", "MI2", "MI3", "MI4", "MI5"})
            if (list.find("Issue " + std::string(id)) != std::string::npos) found += std::string(id) + " ";
        return found;
    };
    // MYISSUES gives MU1's own issues. NEWISSUES gives status New among MU1's and the unowned
    // ones. UNASSIGNED gives only those with a NULL owner. ALLISSUES gives MU1's plus the unowned
    // ones. MI4, being MU2's, appears in none of them.
    EXPECT_EQ(ids(List("Issues", "MU1", "MYISSUES")), "MI1 MI2 ");
    EXPECT_EQ(ids(List("Issues", "MU1", "NEWISSUES")), "MI1 MI3 ");
    EXPECT_EQ(ids(List("Issues", "MU1", "UNASSIGNED")), "MI3 MI5 ");
    EXPECT_EQ(ids(List("Issues", "MU1", "ALLISSUES")), "MI1 MI2 MI3 MI5 ");
    // The default list shows each issue's name and its status, split by <br>.
    EXPECT_NE(List("Issues", "MU1").find("Issue MI1<br>New"), std::string::npos);
}

TEST_F(MobileTest, MailListsOfVisibleAccountsOnly)
{
    std::string list = List("Folders", "MU1", "", "MA1");
    // The list opens with a divider holding the account's name. Each folder then shows "unread -
    // total": the Inbox holds MM1 unread out of three, and Sent is empty.
    EXPECT_NE(list.find("<li data-role=\"list-divider\">Work</li>"), std::string::npos) << list;
    EXPECT_NE(list.find("<span class=\"ui-li-count\">1 - 3</span><h3>Inbox</h3>"), std::string::npos) << list;
    EXPECT_NE(list.find("<span class=\"ui-li-count\">0 - 0</span><h3>Sent</h3>"), std::string::npos);
    // The unread link carries the folder id as unique_id and the account as local_id.
    EXPECT_NE(list.find("&unique_id=1&local_id=MA1&filter=unread\">"), std::string::npos);

    list = List("Emails", "MU1", "", "1", "MA1");
    // There are three dividers: "Work - Inbox", one for 2030-03-01 (MM1 and MM2) and one for
    // 2030-03-02 (MM3).
    EXPECT_EQ(Count(list, "data-role=\"list-divider\""), 3u);  // the account and folder, two days
    EXPECT_NE(list.find("<li data-role=\"list-divider\">Work - Inbox</li>"), std::string::npos);
    EXPECT_LT(list.find("Subject MM3"), list.find("Subject MM1"));  // newest first
    // The sender's quotes and angle brackets arrive HTML-escaped, so no raw <script> is left
    // anywhere in the list.
    EXPECT_NE(
        list.find("MailClosed.png\" align=left /></span><h3>&quot;&lt;script&gt;&quot; &lt;x@example.com&gt;</h3>"),
        std::string::npos)
        << list;
    EXPECT_EQ(list.find("<script>"), std::string::npos);
    // The icon follows RED and REPLIED: MM2, read and replied, gets MailOpenSent, and MM3, read
    // only, gets MailOpened.
    EXPECT_NE(list.find("MailOpenSent.png"), std::string::npos);
    EXPECT_NE(list.find("MailOpened.png"), std::string::npos);
    EXPECT_NE(list.find("./DeleteTheRecord.asp?thetype=email&folderid=1&myrand=MM1&accountid=MA1\">"),
              std::string::npos);
    // Under the unread filter only MM1 is left, which gives one item.
    EXPECT_EQ(Count(List("Emails", "MU1", "unread", "1", "MA1"), "<li>"), 1u);

    // The accounts of the user, POP3 only, by name descending; another user's account is not theirs to read.
    list = List("Accounts", "MU1");
    EXPECT_LT(list.find("<h3>Work</h3>"), list.find("<h3>Home</h3>"));
    EXPECT_EQ(list.find("Secret"), std::string::npos);
    // MA3 belongs to MU3, so MU1 gets the same answer as for an empty list.
    EXPECT_EQ(List("Folders", "MU1", "", "MA3"), "No data found");
    EXPECT_EQ(List("Emails", "MU1", "", "1", "MA3"), "No data found");
    EXPECT_EQ(List("Accounts", "NOBODY"), "No data found");
}

TEST_F(MobileTest, ContactSearch)
{
    // The surnames alternate "sMYTHE0", "Smith1", "sMYTHE2" and so on, so all 60 begin with "sm"
    // in one letter case or the other.
    for (int i = 0; i < 60; ++i)
        Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, USERID) VALUES (?, ?, 'MU2')",
             {"SM" + std::to_string(i), (i % 2 ? "Smith" : "sMYTHE") + std::to_string(i)});
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, USERID) VALUES ('PCT', '100% sure', 'MU2')");
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, USERID) VALUES ('UND', 'a_b', 'MU2')");
    const std::string list = Search("SURNAME", "sm", "MU2");
    // Although all 60 rows match, the list holds 51 items.
    EXPECT_EQ(Count(list, "<li>"), 51u);
    EXPECT_EQ(list.rfind("<div class=\"content-primary\"><ul data-role=\"listview\">", 0), 0u);
    // The search matches from the start of the surname. "%" finds nothing, even though "100% sure"
    // contains one, so the percent sign is a literal and not a wildcard. "1" finds only "100%
    // sure". The small-letter column name is accepted.
    EXPECT_EQ(Count(Search("surname", "%", "MU2"), "<li>"), 0u);
    EXPECT_EQ(Count(Search("SURNAME", "1", "MU2"), "<li>"), 1u);
    // "_" is a literal as well: no surname starts with an underscore, while "a_" finds "a_b"
    // alone.
    EXPECT_EQ(Count(Search("SURNAME", "_", "MU2"), "<li>"), 0u);
    EXPECT_EQ(Count(Search("SURNAME", "a_", "MU2"), "<li>"), 1u);
    EXPECT_EQ(Search("SURNAME", "zz", "MU2"), "<p>No Contacts found</p>");
    // A column text that is not a plain column name makes the call throw.
    EXPECT_THROW(Search("SURNAME) OR (1=1", "x"), platform::EComError);
    // Letter case counts for no script: what is typed in small letters finds the capitals and the other way round.
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, USERID) VALUES ('KO1', 'Köhler', 'MU2')");
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, USERID) VALUES ('KO2', 'KÖNIG', 'MU2')");
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, USERID) VALUES ('MUE', 'Müller', 'MU2')");
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, USERID) VALUES ('PA1', 'Παπαδόπουλος', 'MU2')");
    // Each case pairs a typed prefix with its expected count. "Kö" in any case finds Köhler and
    // KÖNIG, and the Greek prefixes find the one Greek surname.
    const struct {
        const char* typed;
        std::size_t found;
    } scripts[] = {{"Kö", 2}, {"kö", 2}, {"KÖ", 2}, {"müller", 1}, {"MÜLLER", 1}, {"Πα", 1}, {"πα", 1}, {"ΠΑ", 1}};
    for (const auto& c : scripts) EXPECT_EQ(Count(Search("SURNAME", c.typed, "MU2"), "<li>"), c.found) << c.typed;
    // MU1's contact, escaped, linked.
    EXPECT_NE(Search("COMPANY", "ant")
                  .find("<li><a data-ajax=\"false\" "
                        "href=\"../DialogGet.asp?Dialog=ABook\\Details.htm&unique_id=MC1\"><h3>Mr Adam "
                        "Ant </h3><p>Ant &amp; Co</p><p>555</p></a></li>"),
              std::string::npos);
}

TEST_F(MobileTest, DialogPagesComeFromTheMobiFolder)
{
    // The arguments are site, file, an empty slot, contact MC1, local id, operation "Edit", an
    // empty slot, language, an empty slot and user MU1. The placeholders take the note's subject
    // and the operation, and the spaces around the template are trimmed.
    auto dialog = [](const std::string& file, const std::string& localId) {
        return RunMember("MobGetDialog", {"Acme", file, "", "MC1", localId, "Edit", "", "English", "", "MU1"});
    };
    EXPECT_EQ(dialog("notes.htm", "MN1"), "<p>The note subject</p>\r\n<p>Edit</p>");
    // A name in small letters with a backslash still finds Calendar/Details.htm.
    EXPECT_EQ(dialog("calendar\\details.htm", ""), "<p>calendar page</p>");
    // Each of these names points outside the Mobi folder, and each makes the call throw.
    for (const char* bad : {"..\\..\\Datamain\\x", "../registry.ini", "/etc/passwd"})
        EXPECT_THROW(dialog(bad, ""), platform::EComError) << bad;
}

TEST_F(MobileTest, SavingAContactWritesTheContactRowOnly)
{
    // sep splits the name=value pairs inside the vars argument.
    const std::string sep = "\xC3\xBF";
    auto save = [](const std::string& key, const std::string& vars) {
        // The arguments are site, dialog, vars, contact key, an empty slot and language.
        return RunMember("MobSetDialog", {"Acme", "Edit.htm", vars, key, "", "English"});
    };
    auto value = [](const std::string& sql) { return testutil::SelectText(s_root->SiteDatabase(), sql); };
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, NAME, SURNAME, USERID) VALUES ('SAVE1', 'Eve', 'Old', 'MU1')");

    // Unchanged values write nothing.
    const int before = std::stoi(value("SELECT COUNT(*) FROM ADDRBOOK"));
    // The answer echoes each pair. The text before the first underscore names the table and the
    // rest names the field, so "customer_name=Eve" becomes Table:customer, Field:name, Value:Eve.
    EXPECT_EQ(save("SAVE1", "customer_name=Eve" + sep + "customer_surname=Old"),
              "Edit.htm---Unique_id:SAVE1 --- Table:customer&nbsp;Field:name&nbsp;Value:Eve<br>Table:customer&nbsp;"
              "Field:surname&nbsp;Value:Old<br>");

    // A change, a line of another table and the key: only the change is written.
    save("SAVE1", "customer_surname=New <b>" + sep + "users_usertype=Admin" + sep + "customer_unique_id=HIJACK");
    EXPECT_EQ(value("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = 'SAVE1'"), "New <b>");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ADDRBOOK WHERE UNIQUE_ID = 'HIJACK'"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM USERS WHERE USERTYPE = 'Admin'"), "0");
    EXPECT_EQ(std::stoi(value("SELECT COUNT(*) FROM ADDRBOOK")), before);

    // An unknown key names no contact to change: nothing is made. Without a key, a new contact is appended.
    EXPECT_THROW(save("NOSUCH", "customer_surname=Ghost"), platform::EComError);
    EXPECT_EQ(value("SELECT COUNT(*) FROM ADDRBOOK WHERE SURNAME = 'Ghost'"), "0");
    // An empty key appends one row, so the count rises by exactly one.
    EXPECT_NE(save("", "customer_surname=Newcomer").find("Value:Newcomer<br>"), std::string::npos);
    EXPECT_EQ(value("SELECT COUNT(*) FROM ADDRBOOK WHERE SURNAME = 'Newcomer'"), "1");
    EXPECT_EQ(std::stoi(value("SELECT COUNT(*) FROM ADDRBOOK")), before + 1);
}

TEST_F(MobileTest, SenderListAndFooter)
{
    // The arguments are site, an empty slot, the selected address, language and user. MU1's two
    // addresses become options, the given one is marked selected, and MU3's address is absent.
    const std::string list = RunMember("GetMobEmailFromList", {"Acme", "", "u1home@example.com", "English", "MU1"});
    EXPECT_NE(list.find("<select size=\"1\" name=\"fromfield\">"), std::string::npos) << list;
    EXPECT_NE(list.find("<option selected value=\"u1home@example.com\">u1home@example.com</option>"), std::string::npos)
        << list;
    EXPECT_NE(list.find("<option  value=\"u1@example.com\">"), std::string::npos) << list;
    EXPECT_EQ(list.find("u3@example.com"), std::string::npos);

    // The German caption comes from the master database's LANGUAGE row whose ENGLISH is
    // 'contacts'. This change stays in place for any later test.
    testutil::ExecWith(s_root->MasterDatabase(), "UPDATE LANGUAGE SET GERMAN = 'Kontakte' WHERE ENGLISH = 'contacts'");
    const std::string footer = RunMember("MobGetFooterButtons", {"Acme", "", "German"});
    EXPECT_NE(footer.find("Kontakte"), std::string::npos) << footer;
    // The English captions are all seeded.
    EXPECT_EQ(RunMember("MobGetFooterButtons", {"Acme", "", "English"}).find("*****"), std::string::npos);
}

}  // namespace
