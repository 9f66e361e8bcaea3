// The dialog engine through the call frame on a private copy of the test data root (site "Acme" with the demo
// rows): rendering a dialog, saving new and changed records, the follow-up statements, the reply JSON, and saves
// that fail leaving the database as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/Cipher.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Dialogs.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/RowHolder.h"

namespace {

using pageengine::RunMember;
using pageenginetest::SelectInt;
using pageenginetest::SelectText;

using dialogtest::Vars;

class DialogsTest : public ::testing::Test {
protected:
    // Looks up the administrator's user id and the demo contact's key once for each test. Only the
    // contact key is asserted non-empty, so a test that needs it stops here; the admin id is
    // passed on as found.
    void SetUp() override
    {
        m_admin = Text("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        m_contact = Text("SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'");
        ASSERT_FALSE(m_contact.empty());
    }

    // Trims the single value read, so comparisons against plain literals ignore white space around
    // the stored text.
    std::string Text(const std::string& sql, const std::string& param = {})
    {
        return platform::Trim(SelectText(m_root.SiteDatabase(), sql, param));
    }
    int Int(const std::string& sql, const std::string& param = {})
    {
        return SelectInt(m_root.SiteDatabase(), sql, param);
    }

    // DialogSet: DataFromPath, HTMLFile, MyVars, Unique_ID, LocalID, TheType, Operation, SessionID, UserID, Language.
    std::string Set(const std::string& file, const std::string& vars, const std::string& uniqueId,
                    const std::string& localId, const std::string& type, const std::string& operation)
    {
        // Arguments are positional and must follow the order listed above: "Acme" is DataFromPath,
        // a session id that no login holds, and the administrator as UserID, so every save runs as
        // that user.
        return RunMember("DialogSet", {"Acme", file, vars, uniqueId, localId, type, operation, "a-session-nobody-has",
                                       m_admin, "English"});
    }
    // The posted vars default to empty, so a plain render posts nothing; the unused positions of
    // DialogGet are passed as empty strings.
    std::string Get(const std::string& file, const std::string& uniqueId, const std::string& localId,
                    const std::string& type, const std::string& operation, const std::string& vars = "")
    {
        return RunMember("DialogGet", {"Acme", file, vars, uniqueId, localId, "", type, operation, "", "", "English",
                                       "a-session-nobody-has", m_admin, "", ""});
    }

    // gtest builds a fresh fixture for each test, so each test works on its own site root and its
    // changes never reach another test.
    pageenginetest::TSiteRoot m_root;
    std::string m_admin;
    std::string m_contact;
};

// ExtractMyDateTime reads a browser date text from the named var. Seconds are dropped: 10:30:45
// becomes 10:30:00. The var name matches regardless of case and after another var and its
// separator, and an unknown month name falls back to January.
TEST(DialogDates, BrowserDateTexts)
{
    using platform::EncodeDateTime;
    struct TCase {
        const char* vars;
        platform::TDateTime expected;
    };
    const TCase cases[] = {
        {"fstart=Mon Jan 05 2009 10:30:45 GMT+0100 (CET)", EncodeDateTime(2009, 1, 5, 10, 30, 0, 0)},
        {"x=1\xC3\xBF"
         "FSTART=Tue, Dec 29 2026 23:05:00",
         EncodeDateTime(2026, 12, 29, 23, 5, 0, 0)},
        {"fstart=Wed Foo 07 2011 08:00:00", EncodeDateTime(2011, 1, 7, 8, 0, 0, 0)},
    };
    for (const TCase& c : cases) EXPECT_EQ(pageengine::ExtractMyDateTime("fstart", c.vars), c.expected) << c.vars;
    // A day that is not a number is refused with EConvertError rather than defaulted.
    EXPECT_THROW(pageengine::ExtractMyDateTime("fstart", "fstart=Mon Jan xx 2009 10:30:00"), platform::EConvertError);
    // Month names match their first three English letters in any case; an unknown name ("mai") or
    // an empty one gives 1.
    for (const auto& [name, month] :
         std::vector<std::pair<std::string, int>>{{"jan", 1}, {"MAY", 5}, {"Dec", 12}, {"mai", 1}, {"", 1}})
        EXPECT_EQ(pageengine::GetMonthFromName(name), month) << name;

    core::TDM dm;
    // Both values are "undefined", so no event times are taken and EventTimesSet stays false. The
    // var named "end" fills EventFinish.
    pageengine::ExtractStartEndTime(dm, "fstart=undefined\xC3\xBF"
                                        "end=undefined");
    EXPECT_FALSE(dm.EventTimesSet);
    pageengine::ExtractStartEndTime(dm, "fstart=Mon Jan 05 2009 10:30:00\xC3\xBF"
                                        "end=Mon Jan 05 2009 11:15:00");
    EXPECT_TRUE(dm.EventTimesSet);
    EXPECT_EQ(dm.EventStart, EncodeDateTime(2009, 1, 5, 10, 30, 0, 0));
    EXPECT_EQ(dm.EventFinish, EncodeDateTime(2009, 1, 5, 11, 15, 0, 0));

    // Pins the clock so that the fallback used when the var is missing (the current time) can be
    // compared exactly. EXPECT rather than ASSERT keeps ResetNow reached even on failure, so later
    // tests see the real clock.
    platform::SetNowForTests([] { return EncodeDateTime(2030, 1, 2, 3, 4, 0, 0); });
    EXPECT_EQ(pageengine::ExtractMyDateTime("fstart", "other=1"), EncodeDateTime(2030, 1, 2, 3, 4, 0, 0));
    platform::ResetNow();
}

TEST(DialogReplies, JsonAndReplyValues)
{
    const std::string reply = pageengine::DialogReply("202", false, "a\"b", "o<1>", true, "l\\1", "Edit", "taskpad");
    EXPECT_EQ(reply,
              "{\"replyCode\":202,\"replyText\":\"Ok\",\"unique_id\":\"a\\\"b\",\"ounique_id\":\"o\\u003C1\\u003E\","
              "\"local_id\":\"l\\\\1\",\"operation\":\"Edit\",\"TheTable\":\"taskpad\"}");
    // The opposite flags: the code is quoted as a string and ounique_id is left out entirely.
    EXPECT_EQ(pageengine::DialogReply("201", true, "000", "", false, "000", "New", "Users"),
              "{\"replyCode\":\"201\",\"replyText\":\"Ok\",\"unique_id\":\"000\",\"local_id\":\"000\","
              "\"operation\":\"New\",\"TheTable\":\"Users\"}");
    // GetVarResult returns the text between the quotes as it stands in the JSON, without
    // unescaping: the reply holds l\\1, two backslashes, and that is what comes back.
    EXPECT_EQ(pageengine::GetVarResult("local_id", reply), "l\\\\1");
    EXPECT_EQ(pageengine::GetVarResult("unique_id", "{\"unique_id\":\"123\",\"x\":1}"), "123");
    EXPECT_EQ(pageengine::GetVarResult("missing", reply), "");
    // GetVarValue takes the first var of a name (a gives 1, not 3), splits only at the first '=',
    // and matches the name with its case, so "A" finds nothing.
    const std::string vars = Vars({"a=1", "b=two=2", "a=3"});
    EXPECT_EQ(pageengine::GetVarValue(vars, "a"), "1");
    EXPECT_EQ(pageengine::GetVarValue(vars, "b"), "two=2");
    EXPECT_EQ(pageengine::GetVarValue(vars, "A"), "");
    // Each line end becomes CR LF, and one is added after the last line too: "a\nb" turns into
    // "a\r\nb\r\n".
    EXPECT_EQ(pageengine::WideToUTF8("a\nb"), "a\r\nb\r\n");
}

TEST_F(DialogsTest, RendersTheDemoContactAndANewOne)
{
    // Edit with the contact key as local id fills the inputs from the stored row; New with an
    // empty local id renders blank inputs. Forward and back slashes in the template path are both
    // accepted.
    const std::string page = Get("PageAddressbook/EditContact.htm", m_contact, m_contact, "EditContact", "Edit");
    EXPECT_NE(page.find("value=\"John\""), std::string::npos) << page;
    EXPECT_NE(page.find("value=\"Acme Corporation\""), std::string::npos);
    const std::string fresh = Get("PageAddressbook\\EditContact.htm", m_contact, "", "EditContact", "New");
    EXPECT_EQ(fresh.find("John"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("<input name=\"customer_name\" value=\"\">"), std::string::npos) << fresh;

    // GetHTML: Tables, DataFromPath, HTMLFile, UserID, Skin, Language, SessionID.
    testutil::WriteText(m_root.Root() + "PageAddressbook/Plain.htm", "<p>{Last name_lan}|{operation}|</p>\n");
    // GetHTML replaces {Last name_lan} with its English text and {operation} with nothing, since
    // this member has no operation; line ends come back as CR LF.
    EXPECT_EQ(
        RunMember("GetHTML", {"", "Acme", "PageAddressbook/Plain.htm", m_admin, "", "English", "a-session-nobody-has"}),
        "<p>Last name||</p>\r\n");
}

TEST_F(DialogsTest, TemplatesOnlyUnderTheDataRoot)
{
    // A file above the data root is made to exist, so its refusal shows that the path is checked
    // and not just missing. The other cases cover an absolute path, a climb out through "..", and
    // a file that does not exist; each must raise EComError.
    testutil::WriteText(m_root.Root() + "../outside.htm", "secret");
    for (const char* file : {"../outside.htm", "/etc/passwd", "PageAddressbook/../../outside.htm", "Nope.htm"})
        EXPECT_THROW(Get(file, m_contact, "", "EditContact", "Edit"), platform::EComError) << file;
}

// A template name reaches only the folders of templates (the page folders, Mobi, Skins, the call's own site's
// Templates and Email/Templates) and only text files of the kinds templates are: never a database, the settings or
// another site, whatever member or include line names it.
TEST_F(DialogsTest, OnlyTemplatesAreTemplates)
{
    const std::string root = m_root.Root();
    // Creates the folders and reads the text back, so every decoy below really exists before it is
    // refused.
    const auto write = [&root](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root + name).parent_path());
        testutil::WriteText(root + name, text);
        ASSERT_EQ(testutil::ReadText(root + name), text);
    };
    write("Addrbooks/Other/Data.fdb", "other-site-secret");
    write("Addrbooks/Other/Templates/Letter.htm", "other-site-letter");
    write("Addrbooks/Acme/Templates/Letter.htm", "<p>{operation}own letter</p>");
    write("Addrbooks/Acme/Email/Templates/Hello.html", "<p>hello</p>");
    write("Addrbooks/Acme/Library/Note.htm", "library-note");
    write("PageHome/Copy.fdb", "copy-secret");
    write("PageHome/Settings.ini.htm", "ini-copy-secret");
    write("Skins/Blue/Menu.htm", "<p>skin</p>");
    write("Mobi/Start.htm", "<p>mobile</p>");
    // The shipped database and settings files must exist, otherwise refusing them would prove only
    // that a missing file fails.
    for (const char* shipped : {"Addrbooks/Acme/Data.fdb", "Datamain/Datamain.fdb", "Tessaly.ini"})
        ASSERT_TRUE(std::filesystem::exists(root + shipped)) << shipped;
    const std::string getHtml = "GetHTML";
    // Sends the same file name through GetHTML or through DialogGet, so both members are held to
    // the same rule.
    const auto getPage = [&](const std::string& member, const std::string& file) {
        if (member == getHtml)
            return RunMember("GetHTML", {"", "Acme", file, m_admin, "", "English", "a-session-nobody-has"});
        return Get(file, m_contact, "", "EditContact", "Edit");
    };

    // The refused names include the site database written in another letter case and with back
    // slashes, another site's files and template, the settings file at the root and inside the
    // site folder, a non-template folder of the site, copies placed in a page folder (one ending
    // in .htm after its real kind), and an include file asked for directly.
    const char* refused[] = {"Addrbooks/Acme/Data.fdb",
                             "addrbooks\\acme\\data.FDB",
                             "Addrbooks/Other/Data.fdb",
                             "Addrbooks/Other/Templates/Letter.htm",
                             "Datamain/Datamain.fdb",
                             "Tessaly.ini",
                             "Addrbooks/Acme/Tessaly.ini",
                             "Addrbooks/Acme/Library/Note.htm",
                             "PageHome/Copy.fdb",
                             "PageHome/Settings.ini.htm",
                             "Data/Data.fdb",
                             "Logout.inc"};
    // Each refusal must be an EComError with E_INVALIDARG whose text names the file and says "not
    // a template". Any other exception escapes the catch and fails the test, and an answer is
    // reported with its first 80 characters.
    for (const std::string member : {"DialogGet", "GetHTML"}) {
        for (const char* file : refused) {
            try {
                const std::string page = getPage(member, file);
                ADD_FAILURE() << member << " " << file << " answered " << page.substr(0, 80);
            } catch (const platform::EComError& e) {
                EXPECT_EQ(e.ErrorCode(), platform::E_INVALIDARG) << member << " " << file;
                EXPECT_NE(e.Description().find(file), std::string::npos) << e.Description();
                EXPECT_NE(e.Description().find("not a template"), std::string::npos) << e.Description();
            }
        }
    }

    // Through an include line: the file is not inserted, the line stays as written.
    for (const char* file : {"Addrbooks/Acme/Data.fdb", "Addrbooks/Other/Data.fdb", "Datamain/Datamain.fdb",
                             "Tessaly.ini", "PageHome/Copy.fdb"}) {
        // The refused file is written inside an include line. The page must come back exactly as
        // written, with only CR LF line ends added, so nothing of the file's text is spliced in.
        const std::string line = std::string("{includefile_") + file + "}";
        testutil::WriteText(root + "PageHome/Including.htm", "<p>x</p>\n" + line + "\n");
        const std::string page = RunMember(
            "GetHTML", {"", "Acme", "PageHome/Including.htm", m_admin, "", "English", "a-session-nobody-has"});
        EXPECT_EQ(page, "<p>x</p>\r\n" + line + "\r\n") << file;
    }

    // Templates where they belong still render, in any letter case, and include what a template may include.
    EXPECT_EQ(getPage("GetHTML", "Addrbooks/Acme/Templates/Letter.htm"), "<p>own letter</p>\r\n");
    EXPECT_EQ(getPage("GetHTML", "addrbooks/ACME/email/templates/Hello.html"), "<p>hello</p>\r\n");
    EXPECT_EQ(getPage("GetHTML", "Skins\\Blue\\Menu.htm"), "<p>skin</p>\r\n");
    EXPECT_EQ(getPage("GetHTML", "mobi/start.htm"), "<p>mobile</p>\r\n");
    // Now an allowed include file: its line is replaced, so no "{includefile_" text is left in the
    // page.
    testutil::WriteText(root + "PageHome/Including.htm",
                        "<p>x</p>\n{includefile_PageAddressbook\\incContactFooter.inc}\n");
    EXPECT_EQ(getPage("GetHTML", "PageHome/Including.htm").find("{includefile_"), std::string::npos);
    EXPECT_NE(getPage("DialogGet", "PageAddressbook/EditContact.htm").find("customer_name"), std::string::npos);
}

TEST_F(DialogsTest, NewContactRoundTrip)
{
    // New with empty keys. The posted name carries a quote, markup and an entity, and the surname
    // an apostrophe and non-ASCII bytes, so storing and rendering both have to keep them intact.
    const int before = Int("SELECT COUNT(*) FROM ADDRBOOK");
    const std::string name = "Zo\xC3\xAB \"Q\" <b>&amp;";
    const std::string surname = "O'Neil \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";
    const std::string reply = Set("EditContact.htm",
                                  Vars({"customer_name=" + name, "customer_surname=" + surname, "customer_name=Second",
                                        "customer_city=Springfield"}),
                                  "", "", "EditContact", "New");
    std::smatch match;
    // A new contact answers with a numeric 201, an 18-digit key used as both unique_id and
    // local_id, an empty ounique_id and TheTable ADDRBOOK.
    ASSERT_TRUE(std::regex_match(reply, match,
                                 std::regex("\\{\"replyCode\":201,\"replyText\":\"Ok\",\"unique_id\":\"([0-9]{18})\","
                                            "\"ounique_id\":\"\",\"local_id\":\"([0-9]{18})\",\"operation\":\"New\","
                                            "\"TheTable\":\"ADDRBOOK\"\\}")))
        << reply;
    EXPECT_EQ(match[1], match[2]);
    const std::string key = match[1];
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ADDRBOOK"), before + 1);
    EXPECT_EQ(Text("SELECT NAME FROM ADDRBOOK WHERE UNIQUE_ID = ?", key), name);  // the first value of a column
    EXPECT_EQ(Text("SELECT SURNAME FROM ADDRBOOK WHERE UNIQUE_ID = ?", key), surname);
    // Only the sum of the four flags is read: 0 means the new row stores 0 in every one of them.
    EXPECT_EQ(Int("SELECT DIRTY + DEL + APPLYTAX1 + APPLYTAX2 FROM ADDRBOOK WHERE UNIQUE_ID = ?", key), 0);
    // A city not yet in the list is added to CITIES when the contact is saved.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM CITIES WHERE CITY = 'Springfield'"), 1);

    // Saved again unchanged: no second lookup row; rendered back as it went in.
    Set("EditContact.htm", Vars({"customer_city=Springfield"}), key, key, "EditContact", "Edit");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM CITIES WHERE CITY = 'Springfield'"), 1);
    // Two fields of one lookup list: a value they share is added once, two new values both.
    Set("EditContact.htm",
        Vars({"customer_city=Shelbyville", "customer_homecity=Shelbyville", "customer_state=Oregon",
              "customer_homestate=Ohio", "customer_country=Springfield"}),
        key, key, "EditContact", "Edit");
    // City and home city share CITIES: the one shared value gives one row. The two different
    // states give two rows in STATES. The same word posted as a country is counted in COUNTRIES,
    // separate from CITIES, where it still appears once.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM CITIES WHERE CITY = 'Shelbyville'"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM STATES WHERE STATE IN ('Oregon', 'Ohio')"), 2);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM COUNTRIES WHERE COUNTRY = 'Springfield'"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM CITIES WHERE CITY = 'Springfield'"), 1);
    const std::string page = Get("PageAddressbook/EditContact.htm", key, key, "EditContact", "Edit");
    // Rendering escapes the stored text once: the quote becomes &quot;, < and > become &lt; and
    // &gt;, and the & of the stored "&amp;" becomes &amp;amp;.
    EXPECT_NE(page.find("value=\"Zo\xC3\xAB &quot;Q&quot; &lt;b&gt;&amp;amp;\""), std::string::npos) << page;
}

// A save of a contact another call is changing waits for it (DatabaseLockTimeout). When that call commits meanwhile,
// the save goes through on top of it; when it holds the row past the time-out, the save fails with the distinct
// "changed by someone else" code (a host answers 409), not the engine's error, and nothing of it is stored.
TEST_F(DialogsTest, AContactChangedByAnotherCallAtTheSameTimeIsAConflictOrWaitedFor)
{
    // The commit 300 ms into the second save must land within this time-out, and the first held
    // save must outlast it.
    platform::TIniFile(m_root.Root() + "registry.ini").WriteString(platform::kControlKey, "DatabaseLockTimeout", "1");
    const auto save = [&](const std::string& company) {
        return RunMember("DialogSet",
                         {"Acme", "EditContact.htm", Vars({"customer_name=Ann", "customer_company=" + company}),
                          m_contact, m_contact, "EditContact", "Edit", "a-session-nobody-has", m_admin, "English"});
    };
    // COALESCE lets a row without a company compare as an empty text. The later check after a
    // stored company leaves it out.
    const std::string before =
        Text("SELECT SURNAME || '/' || COALESCE(COMPANY, '') FROM ADDRBOOK WHERE UNIQUE_ID = ?", m_contact);
    // The holder updates the row on its own transaction and does not commit, so the save meets a
    // row that another call is changing.
    testutil::TRowHolder holder(m_root.SiteDatabase());
    const auto hold = [&] { holder.Exec("UPDATE ADDRBOOK SET SURNAME = ? WHERE UNIQUE_ID = ?", {"Held", m_contact}); };
    hold();
    try {
        save("Not stored");
        ADD_FAILURE() << "the save went through a row another call held";
    } catch (const platform::EComError& error) {
        EXPECT_EQ(error.ErrorCode(), platform::DB_E_CONCURRENCYVIOLATION);
        // rfind at position 0 checks that the description begins with the phrase.
        EXPECT_EQ(error.Description().rfind("changed by someone else, try again", 0), 0u) << error.Description();
    }
    // After the rollback the row equals the snapshot, so neither the failed save nor the held
    // update left anything behind.
    holder.Rollback();
    EXPECT_EQ(Text("SELECT SURNAME || '/' || COALESCE(COMPANY, '') FROM ADDRBOOK WHERE UNIQUE_ID = ?", m_contact),
              before);

    // The other call commits while the save waits: both changes stay.
    hold();
    // Commits from another thread while the save is waiting. The join comes before the checks, so
    // the holder is no longer in use when they run.
    std::thread commitLater([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Commit();
    });
    const std::string reply = save("Stored");
    commitLater.join();
    EXPECT_NE(reply.find("\"replyCode\":202"), std::string::npos) << reply;
    // Both the held surname and the saved company are present, so the save was applied on top of
    // the committed change.
    EXPECT_EQ(Text("SELECT SURNAME || '/' || COMPANY FROM ADDRBOOK WHERE UNIQUE_ID = ?", m_contact), "Held/Stored");
}

TEST_F(DialogsTest, ItemsAreSkippedByTheirNameOnly)
{
    const std::string note = Text("SELECT FIRST 1 NOTE_ID FROM NOTES");
    // The subject's value contains the same word as the notes_contact_x item name, yet it is
    // stored. Whatever leaves that item out therefore looks at names, not values, and the item
    // does not fail the save.
    const std::string reply =
        Set("EditNote.htm", Vars({"notes_subject=please contact me", "notes_contact_x=1", "notes_outcome=ok"}),
            m_contact, note, "EditNote", "Edit");
    EXPECT_NE(reply.find("\"replyCode\":202"), std::string::npos) << reply;
    EXPECT_EQ(Text("SELECT SUBJECT FROM NOTES WHERE NOTE_ID = ?", note), "please contact me");
    EXPECT_EQ(Text("SELECT OUTCOME FROM NOTES WHERE NOTE_ID = ?", note), "ok");
}

TEST_F(DialogsTest, TaskSavedAndCompleted)
{
    const std::string task = Text("SELECT FIRST 1 TASK_ID FROM TASKPAD");
    const std::string other = Text("SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK WHERE UNIQUE_ID <> ?", m_contact);
    // Both tasks_unique_id (the current contact) and newunique_id (another contact) are posted.
    // The stored UNIQUE_ID must be the other one, so the new owner wins. The save-and-completed
    // button sets STATUS to Completed.
    const std::string reply = Set("EditTask.htm",
                                  Vars({"tasks_subject=Call back", "tasks_unique_id=" + m_contact,
                                        "newunique_id=" + other, "btnSaveAndCompleted=1", "tasks_completed=1"}),
                                  m_contact, task, "EditTask", "Edit");
    EXPECT_NE(reply.find("\"replyCode\":202"), std::string::npos) << reply;
    // The reply's local_id is the existing task id, not a new key.
    EXPECT_NE(reply.find("\"local_id\":\"" + task + "\""), std::string::npos) << reply;
    EXPECT_EQ(Text("SELECT STATUS FROM TASKPAD WHERE TASK_ID = ?", task), "Completed");
    EXPECT_EQ(Text("SELECT SUBJECT FROM TASKPAD WHERE TASK_ID = ?", task), "Call back");
    EXPECT_EQ(Text("SELECT UNIQUE_ID FROM TASKPAD WHERE TASK_ID = ?", task), other);
    EXPECT_EQ(Int("SELECT COMPLETED FROM TASKPAD WHERE TASK_ID = ?", task), 1);
}

TEST_F(DialogsTest, EventTimesFromPostedParts)
{
    // Start is a date plus separate hour and minute parts: 2010-03-04 with 9 and 30 gives 09:30.
    // Finish posts only parts and takes the start's date, giving 2010-03-04 11:00. The contact
    // comes from the Unique_ID argument, and the reminder items add one REMINDERS row keyed by the
    // event id.
    const std::string reply = Set(
        "EditEvent.htm",
        Vars({"events_caption=Review", "events_fstart=2010-03-04", "events_fstart_hrs=9", "events_fstart_minutes=30",
              "events_finish_hrs=11", "events_finish_minutes=0", "events_rempopup=1", "events_rempopmin=15"}),
        m_contact, "", "ModifyEvent", "New");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(reply, match, std::regex("\"local_id\":\"([0-9]{18})\""))) << reply;
    const std::string event = match[1];
    EXPECT_EQ(Text("SELECT FSTART FROM EVENTS WHERE EVENTID = ?", event), "2010-03-04 09:30:00");
    EXPECT_EQ(Text("SELECT FINISH FROM EVENTS WHERE EVENTID = ?", event), "2010-03-04 11:00:00");
    EXPECT_EQ(Text("SELECT UNIQUE_ID FROM EVENTS WHERE EVENTID = ?", event), m_contact);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM REMINDERS WHERE LOCALID = ?", event), 1);
}

// The time may come with the date value, in the form the server writes or the browser's; the part fields still
// serve. What cannot be read is refused, naming the field and the forms it takes, and nothing is saved.
TEST_F(DialogsTest, EventDatesAndTimesTable)
{
    struct TCase {
        const char* name;
        std::vector<std::string> vars;
        std::string start, finish;  // stored; "" when refused
        std::string error;          // part of the refusal
    };
    // When only a start is posted, finish equals it. In "midnight and noon", 12:05 AM becomes
    // 00:05 and finish hour 12 with no minutes gives 12:00 on the start's date.
    const TCase cases[] = {
        {"date and time in one value",
         {"events_fstart=2026-12-22 14:30"},
         "2026-12-22 14:30:00",
         "2026-12-22 14:30:00",
         ""},
        {"the server's own form",
         {"events_fstart=12/22/2026 2:30 PM"},
         "2026-12-22 14:30:00",
         "2026-12-22 14:30:00",
         ""},
        {"midnight and noon",
         {"events_fstart=1/2/2027 12:05 AM", "events_finish_hrs=12"},
         "2027-01-02 00:05:00",
         "2027-01-02 12:00:00",
         ""},
        {"ISO with T and a finish value",
         {"events_fstart=2026-12-22T09:15", "events_finish=2026-12-23 10:45"},
         "2026-12-22 09:15:00",
         "2026-12-23 10:45:00",
         ""},
        {"the part fields win when they follow",
         {"events_fstart=2026-12-22 14:30", "events_fstart_hrs=8", "events_fstart_minutes=5", "events_finish_hrs=9",
          "events_finish_minutes=0"},
         "2026-12-22 08:05:00",
         "2026-12-22 09:00:00",
         ""},
        {"date alone is midnight", {"events_fstart=2026-12-22"}, "2026-12-22 00:00:00", "2026-12-22 00:00:00", ""},
        {"no date", {"events_fstart=tomorrow"}, "", "", "events_fstart: 'tomorrow' is not a date of the form"},
        {"day of no month", {"events_fstart=2026-02-30 10:00"}, "", "", "events_fstart: '2026-02-30 10:00'"},
        {"hour out of range", {"events_fstart=2026-12-22 25:00"}, "", "", "yyyy-mm-dd or mm/dd/yyyy"},
        {"year first with slashes", {"events_fstart=2026/12/22"}, "", "", "events_fstart: '2026/12/22'"},
        {"AM with hour 13", {"events_fstart=12/22/2026 13:30 PM"}, "", "", "events_fstart"},
        {"hour field not a number",
         {"events_fstart=2026-12-22", "events_fstart_hrs=nine"},
         "",
         "",
         "events_fstart_hrs: 'nine' is not an hour (0 to 23)"},
        {"minutes out of range",
         {"events_fstart=2026-12-22", "events_finish_minutes=75"},
         "",
         "",
         "events_finish_minutes: '75' is not a minute (0 to 59)"},
        {"bad finish value", {"events_fstart=2026-12-22", "events_finish=later"}, "", "", "events_finish: 'later'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before each case, so a refused case can be shown to add no event.
        const int events = Int("SELECT COUNT(*) FROM EVENTS");
        // Every case posts a caption first, so a refusal comes only from the date and time items
        // under test.
        std::vector<std::string> vars = {"events_caption=Dated"};
        vars.insert(vars.end(), c.vars.begin(), c.vars.end());
        if (!c.error.empty()) {
            try {
                Set("EditEvent.htm", Vars(vars), m_contact, "", "ModifyEvent", "New");
                ADD_FAILURE() << "saved";
            } catch (const platform::EComError& e) {
                EXPECT_EQ(e.ErrorCode(), platform::E_INVALIDARG) << e.Description();
                EXPECT_NE(e.Description().find(c.error), std::string::npos) << e.Description();
            }
            EXPECT_EQ(Int("SELECT COUNT(*) FROM EVENTS"), events);
            continue;
        }
        const std::string reply = Set("EditEvent.htm", Vars(vars), m_contact, "", "ModifyEvent", "New");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(reply, match, std::regex("\"local_id\":\"([0-9]{18})\""))) << reply;
        const std::string event = match[1];
        EXPECT_EQ(Text("SELECT FSTART FROM EVENTS WHERE EVENTID = ?", event), c.start);
        EXPECT_EQ(Text("SELECT FINISH FROM EVENTS WHERE EVENTID = ?", event), c.finish);
    }
}

// An event saved without a calendar goes into the user's default calendar, where the calendar shows it; one
// posted with a calendar keeps it.
TEST_F(DialogsTest, NewEventWithoutACalendarGetsTheUsersDefault)
{
    // The first event posts no calendar. The second posts one, and no start, and keeps that
    // calendar id as given.
    const std::string event = [&] {
        const std::string reply =
            Set("EditEvent.htm", Vars({"events_caption=Nowhere", "events_fstart=2026-12-22 10:00"}), m_contact, "",
                "ModifyEvent", "New");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(reply, match, std::regex("\"local_id\":\"([0-9]{18})\""))) << reply;
        return std::string(match[1]);
    }();
    const std::string calid = Text("SELECT CALID FROM EVENTS WHERE EVENTID = ?", event);
    EXPECT_FALSE(calid.empty());
    // The RESOURCE row for the chosen calendar belongs to the administrator, the UserID of every
    // save here.
    EXPECT_EQ(Text("SELECT USERID FROM RESOURCE WHERE CALID = ?", calid), m_admin);

    const std::string reply = Set("EditEvent.htm", Vars({"events_caption=Placed", "events_calid=OTHERCAL"}), m_contact,
                                  "", "ModifyEvent", "New");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(reply, match, std::regex("\"local_id\":\"([0-9]{18})\""))) << reply;
    EXPECT_EQ(Text("SELECT CALID FROM EVENTS WHERE EVENTID = ?", std::string(match[1])), "OTHERCAL");
}

TEST_F(DialogsTest, OrderItemAmountsAndNewMailAccount)
{
    const std::string order = Text("SELECT FIRST 1 OUNIQUE_ID FROM ORDERS");
    // Quantity 2 at unit price 10 is 20; 5 percent of that is a discount of 1, so the amount is
    // 19. The order key comes from the posted item and not from the call's ids, which are empty.
    const std::string reply = Set("EditItem.htm",
                                  Vars({"items_ounique_id=" + order, "items_prodname=Widget", "items_quantity=2",
                                        "items_unitprice=10", "items_discperc=5"}),
                                  "", "", "EditItem", "New");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(reply, match, std::regex("\"local_id\":\"([0-9]{18})\""))) << reply;
    const std::string item = match[1];
    EXPECT_EQ(Text("SELECT DISCOUNT FROM ITEMS WHERE UNIQITEMID = ?", item), "1");
    EXPECT_EQ(Text("SELECT AMOUNT FROM ITEMS WHERE UNIQITEMID = ?", item), "19");
    EXPECT_EQ(Text("SELECT OUNIQUE_ID FROM ITEMS WHERE UNIQITEMID = ?", item), order);
    // A line posted without a discount costs its full price (it counted nothing towards the totals).
    const std::string plain =
        Set("EditItem.htm",
            Vars({"items_ounique_id=" + order, "items_prodname=Gadget", "items_quantity=3", "items_unitprice=10"}), "",
            "", "EditItem", "New");
    ASSERT_TRUE(std::regex_search(plain, match, std::regex("\"local_id\":\"([0-9]{18})\""))) << plain;
    // Quantity 3 at 10 with no discount gives 0 and 30. CAST reads the integer part, so the text
    // does not depend on how many decimals are stored.
    EXPECT_EQ(Text("SELECT CAST(DISCOUNT AS INTEGER) || '|' || CAST(AMOUNT AS INTEGER) FROM ITEMS WHERE UNIQITEMID = ?",
                   std::string(match[1])),
              "0|30");

    // A new mail account gets exactly four folders numbered 1 to 4, read here as one ordered list.
    const std::string account = Set("EditAccount.htm", Vars({"accounts_name=Support"}), "", "", "EditAccount", "New");
    ASSERT_TRUE(std::regex_search(account, match, std::regex("\"local_id\":\"([0-9]{18})\""))) << account;
    EXPECT_EQ(Text("SELECT LIST(FOLDERID, ',') FROM (SELECT FOLDERID FROM EMAILFOLDERS WHERE ACCOUNTID = ? "
                   "ORDER BY FOLDERID)",
                   match[1]),
              "1,2,3,4");
}

TEST_F(DialogsTest, WindowClosingAnswersAndSaveThenRender)
{
    const std::string note = Text("SELECT FIRST 1 NOTE_ID FROM NOTES");
    const int contacts = Int("SELECT COUNT(*) FROM ADDRBOOK");
    // The "closeifok" file name replaces the JSON reply with a page that closes the window. The
    // save still follows the dialog type, so the note is stored and no contact row is made.
    EXPECT_EQ(Set("closeifok", Vars({"notes_subject=x"}), m_contact, note, "EditNote", "Edit"),
              "<html><body bgcolor=#FFFFFF onload = \"Javascript:window.close();\"></body></html>");
    // The close word names no dialog: the note of the dialog type is saved, and no contact is made.
    EXPECT_EQ(Text("SELECT SUBJECT FROM NOTES WHERE NOTE_ID = ?", note), "x");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ADDRBOOK"), contacts);
    // DialogSetGet: DataFromPath, HTMLFile, MyVars, Unique_ID, LocalID, TheType, Operation, Skin, Language,
    // SessionID, UserID.
    const std::string page = RunMember(
        "DialogSetGet", {"Acme", "PageAddressbook/EditContact.htm", Vars({"customer_company=Globex"}), m_contact,
                         m_contact, "EditContact", "Edit", "", "English", "a-session-nobody-has", m_admin});
    // DialogSetGet saves first and renders afterwards, so the page already shows the posted
    // company value.
    EXPECT_NE(page.find("value=\"Globex\""), std::string::npos) << page;
}

TEST_F(DialogsTest, UserPasswordEncipheredOnceAndKeptWhenEmpty)
{
    // The stored password equals one DoEncrypt of the plain text, so it is enciphered once. An
    // empty password on the next save keeps that value while the first name changes.
    Set("EditUser.htm", Vars({"users_password=N3w-pass", "users_fname=Ann"}), "", "DEMOANN", "ModifyUser", "Edit");
    EXPECT_EQ(Text("SELECT PASSWORD FROM USERS WHERE USERID = 'DEMOANN'"), core::DoEncrypt("N3w-pass"));
    Set("EditUser.htm", Vars({"users_password=", "users_fname=Anne"}), "", "DEMOANN", "ModifyUser", "Edit");
    EXPECT_EQ(Text("SELECT PASSWORD FROM USERS WHERE USERID = 'DEMOANN'"), core::DoEncrypt("N3w-pass"));
    EXPECT_EQ(Text("SELECT FNAME FROM USERS WHERE USERID = 'DEMOANN'"), "Anne");
}

// A user's own settings: a cleared check box is saved cleared, on that user's row only; the rights and the user
// type are the administrator's to give, so the settings save neither clears nor sets them.
TEST_F(DialogsTest, SettingsSaveClearsTheUsersOwnUncheckedBoxes)
{
    // Every user except the administrator gets all four flags set to 1 and the type User, so each
    // flag the save clears shows up as a 0.
    pageenginetest::ExecOn(
        m_root.SiteDatabase(),
        "UPDATE USERS SET CALWEEKEND = 1, ALLOWCHAT = 1, RADDRBOOK = 1, IEMAIL = 1, USERTYPE = 'User'"
        " WHERE USERID <> ?",
        {m_admin});
    const std::string flags = "SELECT CALWEEKEND || ALLOWCHAT || RADDRBOOK || IEMAIL || TRIM(USERTYPE) FROM USERS"
                              " WHERE USERID = ?";
    // Runs as DEMOANN with no template file and no ids; the user row follows from the UserID
    // argument.
    auto settings = [&](const std::vector<std::string>& items) {
        return RunMember("DialogSet", {"Acme", "", Vars(items), "", "", "ModifySettings", "Edit",
                                       "a-session-nobody-has", "DEMOANN", "English"});
    };
    EXPECT_NE(settings({"users_allowchat=1", "users_fname=Ann"}).find("\"replyCode\":202"), std::string::npos);
    // The flags read in the order CALWEEKEND, ALLOWCHAT, RADDRBOOK, IEMAIL, type. CALWEEKEND was
    // not posted and is cleared (0); RADDRBOOK, IEMAIL and the type stay as they were. The other
    // user's row is untouched.
    EXPECT_EQ(Text(flags, "DEMOANN"), "0111User");
    EXPECT_EQ(Text(flags, "DEMOBOB"), "1111User");
    // This time ALLOWCHAT is not posted and is cleared, while the posted RADDRBOOK=0 and the type
    // Administrator are both ignored, giving 1011User.
    settings({"users_calweekend=1", "users_raddrbook=0", "users_usertype=Administrator"});
    EXPECT_EQ(Text(flags, "DEMOANN"), "1011User");
    EXPECT_EQ(Text(flags, "DEMOBOB"), "1111User");
}

TEST_F(DialogsTest, FailingSavesLeaveTheDatabaseAsItWas)
{
    const std::string rights =
        "SELECT RADDRBOOK || IADDRBOOK || MADDRBOOK || REMAIL FROM USERS WHERE USERID = 'DEMOANN'";
    // The rights must start at 1111, so a reset they go through during a failed save would show up
    // as a change.
    const std::string before = Text(rights);
    ASSERT_EQ(before, "1111");
    const std::string tooLong(300, 'x');
    struct TCase {
        const char* name;
        std::string file, vars, local, type, operation;
    };
    // One case fails on a name too long for its column, the other on a non-number for a number
    // column. After each, the rights must read as before.
    const TCase cases[] = {
        {"update fails after the flag reset", "EditUser.htm", Vars({"users_fname=" + tooLong}), "DEMOANN", "ModifyUser",
         "Edit"},
        {"no number for a number column", "EditUser.htm", Vars({"users_raddrbook=yes; DROP TABLE USERS"}), "DEMOANN",
         "ModifyUser", "Edit"},
    };
    for (const TCase& c : cases) {
        EXPECT_THROW(Set(c.file, c.vars, "", c.local, c.type, c.operation), platform::EComError) << c.name;
        EXPECT_EQ(Text(rights), before) << c.name;
    }
    const int contacts = Int("SELECT COUNT(*) FROM ADDRBOOK");
    const int custValues = Int("SELECT COUNT(*) FROM CUSTVALUES");
    // A new contact that fails to store adds no row to ADDRBOOK or to CUSTVALUES.
    EXPECT_THROW(Set("EditContact.htm", Vars({"customer_name=" + tooLong}), "", "", "EditContact", "New"),
                 platform::EComError);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ADDRBOOK"), contacts);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM CUSTVALUES"), custValues);
}

TEST_F(DialogsTest, CustomFieldsMadeOnceAndHeldToTheirColumns)
{
    std::smatch match;
    // The key of the new field is "F" followed by 18 digits, whatever fieldid was posted.
    const std::string made = Set("EditCustom.htm", Vars({"custfields_longname=Colour", "custfields_fieldid=X1"}), "",
                                 "", "ModifyCustom", "New");
    ASSERT_TRUE(std::regex_search(made, match, std::regex("\"local_id\":\"(F[0-9]{18})\""))) << made;
    const std::string field = match[1];
    EXPECT_EQ(Text("SELECT LONGNAME FROM CUSTFIELDS WHERE FIELDID = ?", field), "Colour");
    // Editing the field again adds no column (which would fail).
    EXPECT_NE(Set("EditCustom.htm", Vars({"custfields_longname=Color"}), "", field, "ModifyCustom", "Edit")
                  .find("\"replyCode\":202"),
              std::string::npos);
    EXPECT_EQ(Text("SELECT LONGNAME FROM CUSTFIELDS WHERE FIELDID = ?", field), "Color");

    // The value is stored in the column named by the field id. A posted UNIQUE_ID does not change
    // the row's key, so no 'stolen' row appears. An item whose name is the field id followed by
    // more text does not reach the column, which still reads Blue.
    Set("EditContact.htm",
        Vars({"customer_name=John", "custvalues_" + field + "=Blue", "custvalues_UNIQUE_ID=stolen",
              "custvalues_" + field + " = 'x' --=bad"}),
        m_contact, m_contact, "EditContact", "Edit");
    EXPECT_EQ(Text("SELECT " + field + " FROM CUSTVALUES WHERE UNIQUE_ID = ?", m_contact), "Blue");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM CUSTVALUES WHERE UNIQUE_ID = 'stolen'"), 0);
}

TEST_F(DialogsTest, SaveDialogValuesMember)
{
    // SaveDialogValues: DataFromPath, TheValues, TheAction, SessionID, Language.
    const std::string echo =
        RunMember("SaveDialogValues", {"Acme", "title_title:Dr<b>", "New", "a-session-nobody-has", "English"});
    EXPECT_NE(echo.find("Dr&lt;b&gt;"), std::string::npos) << echo;
}

}  // namespace
