// The mail folders and message lists through the call frame: folder rows and trees (POP3 written here, IMAP by
// sallowby), the folder frame and its selects, the POP3 list paged in SQL and the IMAP list from the collector.
// The tests' accounts belong to the users MU1 and MU2, so the demo rows of the root do not count.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <tuple>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/MailSandbox.h"
#include "tests/support/StatementCount.h"
#include "tests/webmail/TestCollector.h"
#include "webmail/uLoadEMail.h"

// The list requests name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using nlohmann::json;
using pageengine::RunMember;
using testutil::MailSandbox;

class MailList : public webmailtest::TMailSiteSuite {
protected:
    static void SetUpTestSuite()
    {
        s_root = new pageenginetest::TSiteRoot;
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('MU1', 'mailuser1')");
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('MU2', 'mailuser2')");
        const char* accounts[][4] = {{"PA1", "one@example.com", "POP3", "MU1"},
                                     {"PA2", "two\"</script>@example.com", "POP3", "MU2"},
                                     {"IA1", "imap@example.com", "IMAP", "MU1"},
                                     {"0", "zero@example.com", "POP3", "MU1"}};
        for (auto& a : accounts)
            Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID) VALUES (?, ?, ?, ?)",
                 {a[0], a[1], a[2], a[3]});
        const char* folders[][2] = {{"1", "Inbox"},    {"2", "Sent Items"}, {"3", "Deleted Items"},   {"4", "Drafts"},
                                    {"00005", "Five"}, {"77", "a\" x=\"1"}, {"78", "</tree><b>x</b>"}};
        for (auto& f : folders)
            Exec("INSERT INTO EMAILFOLDERS (ACCOUNTID, FOLDERID, FOLDERNAME) VALUES ('PA1', ?, ?)", {f[0], f[1]});
        // 45 messages in the inbox of PA1, one a day back from 2030-01-31; subjects "Hello 0" ... "Hello 44".
        for (int i = 0; i < 45; ++i) {
            std::string day = "2030-01-01 10:00:00";
            Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, SBJ, MFROM, MTO, RCV, SND, SIZ, ATH, RED, FLAG) "
                 "VALUES (?, 'PA1', '1', ?, '\"Ann\" <ann@example.com>', 'bob@example.com', "
                 "DATEADD(? MINUTE TO TIMESTAMP '2030-01-01 10:00:00'), TIMESTAMP '2030-01-01 10:00:00', 3, 0, ?, ?)",
                 {"M" + std::to_string(100 + i), "Hello " + std::to_string(i), std::to_string(i), i == 0 ? "1" : "0",
                  i == 1 ? "2" : "0"});
        }
        Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, SBJ) VALUES ('H1', 'PA1', '9', "
             "'<img src=x onerror=alert(1)>')");
        for (int i = 0; i < 3; ++i)
            Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, SBJ) VALUES (?, '0', '1', 'zero')",
                 {"Z" + std::to_string(i)});
    }

    static std::string Folders(const std::string& action, const std::string& oldFolder, const std::string& newFolder,
                               const std::string& folderId, const std::string& users = "MU1")
    {
        return RunMember("GetMyEmailFolders",
                         {"Acme", "English", "MU1", "", action, oldFolder, newFolder, folderId, "PA1", users});
    }
    struct TList {
        std::string account = "PA1", folder = "1", sortOn, sortValue, pageStart, rowsPerPage, users = "MU1";
    };
    static std::string List(const TList& l)
    {
        return RunMember("LoadEmailJSONPage", {"Acme", l.sortOn, l.sortValue, "", l.pageStart, l.rowsPerPage, l.folder,
                                               "", "", l.users, l.account, "MU1", "English"});
    }
};

TEST_F(MailList, FolderRowsAndTheAccountTree)
{
    std::string entry = "tree.add(new WebFXLoadTreeItem(\"one@example.com\", \"EmailXML.asp?AccountID=PA1\",\"\",\"\","
                        "webFXTreeConfig.emailFolderIcon,webFXTreeConfig.emailFolderIcon));\r";
    // "Add" of "undefined" inserts nothing and still lists; two users list both POP3 accounts, never the IMAP one.
    std::string one = Folders("Add", "", "undefined", "");
    EXPECT_NE(one.find(entry), std::string::npos) << one;
    EXPECT_EQ(one.find("two"), std::string::npos);
    std::string two = Folders("List", "", "", "", "MU1,MU2");
    EXPECT_NE(two.find("AccountID=PA1"), std::string::npos);
    EXPECT_NE(two.find("two\\\"\\u003C/script\\u003E@example.com"), std::string::npos) << two;
    EXPECT_EQ(two.find("IA1"), std::string::npos);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAILFOLDERS WHERE ACCOUNTID = 'PA1'"), "7");

    Folders("Add", "", "Added", "");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAILFOLDERS WHERE FOLDERNAME = 'Added' AND CHAR_LENGTH(FOLDERID) = 18"),
              "1");
    Folders("Rename", "Added", "Renamed", Value("SELECT FOLDERID FROM EMAILFOLDERS WHERE FOLDERNAME = 'Added'"));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAILFOLDERS WHERE FOLDERNAME = 'Renamed'"), "1");
    // "Delete" compares the id with "00008" as text: "00005" stays, a record key goes.
    Folders("Delete", "", "", "00005");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAILFOLDERS WHERE FOLDERID = '00005'"), "1");
    Folders("Delete", "", "", Value("SELECT FOLDERID FROM EMAILFOLDERS WHERE FOLDERNAME = 'Renamed'"));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAILFOLDERS WHERE FOLDERNAME = 'Renamed'"), "0");

    // The POP3 tree: names escaped as attribute values, the icons by the whole name.
    std::string tree = RunMember("GetMyEmailFoldersPOP3", {"Acme", "English", "MU1", "", "", "", "", "", "PA1"});
    EXPECT_EQ(tree.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<tree>\r\n", 0), 0u);
    EXPECT_NE(tree.find("<tree text=\"Drafts\"  action=\"../frameEmailRightTop.asp?EMailFolder=4|AccountID=PA1|"
                        "FolderName=Drafts\" icon=\"./images/xp/drafts.gif\" />\r\n"),
              std::string::npos)
        << tree;
    EXPECT_NE(tree.find("text=\"a&quot; x=&quot;1\""), std::string::npos);
    EXPECT_NE(tree.find("text=\"&lt;/tree&gt;&lt;b&gt;x&lt;/b&gt;\""), std::string::npos);
    EXPECT_NE(tree.find("Five\"  action"), std::string::npos);
    EXPECT_NE(tree.find("icon=\"./images/xp/foldericon.gif\""), std::string::npos);
    EXPECT_EQ(tree.substr(tree.size() - 9), "</tree>\r\n");
    EXPECT_TRUE(std::filesystem::exists(s_root->SiteFolder() + "Email/Temp/PA1/GetTree.xml"));
    // An account id that is no plain name touches nothing.
    EXPECT_THROW(RunMember("GetMyEmailFoldersPOP3", {"Acme", "English", "MU1", "", "", "", "", "", "../x"}),
                 platform::EComError);

    std::string move = RunMember("GetSelectMoveTo", {"Acme", "MU1", "", "English", "PA1"});
    EXPECT_NE(move.find("<option selected>Move to...</option>\r\n<option value=\"1\">Inbox</option>"),
              std::string::npos);
    EXPECT_NE(move.find("<option value=\"78\">&lt;/tree&gt;&lt;b&gt;x&lt;/b&gt;</option>"), std::string::npos);
    EXPECT_NE(RunMember("GetSelectMore", {"Acme", "MU1", "", "English", "PA1"})
                  .find("<option value=\"RemoveAnswered\" >Not answered</option>"),
              std::string::npos);
    EXPECT_EQ(RunMember("GetFolderName", {"Acme", "2", "", "PA1", "English"}), "Sent Items");
    EXPECT_EQ(RunMember("GetFolderName", {"Acme", "nosuch", "", "PA1", "English"}),
              Value("SELECT FIRST 1 FOLDERNAME FROM EMAILFOLDERS"));
    EXPECT_EQ(RunMember("GetAccountName", {"Acme", "", "", "PA1", "English"}), "one@example.com");
    EXPECT_EQ(RunMember("GetAccountName", {"Acme", "", "", "none", "English"}), "");

    // The captions of a page are read in one statement: the five of the "More" list, the six of the folder
    // frame (beside the look-up of the user its tree is for), as a folder's name is.
    const auto statements = [](const char* member, std::vector<std::string> args) {
        return testutil::FewestStatements([&] { RunMember(member, args); });
    };
    const auto oneStatement = statements("GetFolderName", {"Acme", "2", "", "PA1", "English"});
    EXPECT_EQ(statements("GetSelectMore", {"Acme", "MU1", "", "English", "PA1"}), oneStatement);
    EXPECT_EQ(statements("GetEmailFolders", {"Acme", "MU1", "English", ""}), oneStatement + 1);
}

TEST_F(MailList, FolderFrameAndItsScript)
{
    std::filesystem::create_directories(s_root->SiteFolder() + "Email/Temp");
    testutil::WriteText(s_root->SiteFolder() + "Email/Temp/Projects\";alert(1).dbf", "");
    testutil::WriteText(s_root->SiteFolder() + "Email/Temp/Inbox.dbf", "");
    std::string page = RunMember("GetEmailFolders", {"Acme", "MU1", "English", ""});
    EXPECT_NE(page.find("<script src=\"./xtree/temp/Acme/MU1.js\"></script>"), std::string::npos) << page;
    std::string script = testutil::ReadText(s_root->Root() + "PageEmail/XTree/temp/Acme/MU1.js");
    EXPECT_EQ(script.rfind("if (document.getElementById) {\r\nvar tree = new WebFXTree(\"EMail Folders\");\r\n", 0), 0u)
        << script;
    EXPECT_NE(script.find("var aDelItems = new WebFXTreeItem(\"Projects\\\";alert(1)\");"), std::string::npos)
        << script;
    EXPECT_EQ(script.find("WebFXTreeItem(\"Inbox\");\r\naInbox.icon = './images/FolderIcon.gif'"), std::string::npos);
    EXPECT_EQ(script.substr(script.size() - 24), "document.write(tree);\r\n}");
    EXPECT_THROW(RunMember("GetEmailFolders", {"Acme", "../x", "English", ""}), platform::EComError);
    // Nor for a name the site has no user of (an administrator may name any user): nothing is written into the
    // page folder the host serves, whose scripts other pages load.
    for (const char* user : {"NOSUCHUSER", "xtree", "<img src=x>"}) {
        EXPECT_THROW(RunMember("GetEmailFolders", {"Acme", user, "English", ""}), platform::EComError) << user;
        EXPECT_FALSE(std::filesystem::exists(s_root->Root() + "PageEmail/XTree/temp/Acme/" + user + ".js")) << user;
    }
}

TEST_F(MailList, Pop3PagesCountedInSql)
{
    json page = json::parse(List({.pageStart = "40", .rowsPerPage = "20"}));
    EXPECT_EQ(page["recordsReturned"], 20);
    EXPECT_EQ(page["totalRecords"], 45);
    EXPECT_EQ(page["pageSize"], 20);
    ASSERT_EQ(page["records"].size(), 5u);
    EXPECT_EQ(page["records"][4]["sbj"], "Hello 0");  // newest first
    EXPECT_EQ(page["records"][4]["red"], "Yes");
    EXPECT_EQ(page["records"][3]["flag"], "Work");
    EXPECT_EQ(page["records"][0]["mfrom"], "Ann");
    EXPECT_EQ(page["records"][0]["siz"], "3 KB");
    EXPECT_EQ(page["records"][0]["UserID"], "MU1");
    EXPECT_EQ(page["records"][0]["country"], "pd");

    // The count is the folder's, whether the page is full, holds the last rows or lies past them.
    for (const auto& [start, rows, listed] : {std::tuple{"0", "45", 45u},
                                              {"25", "20", 20u},
                                              {"44", "20", 1u},
                                              {"45", "20", 0u},
                                              {"60", "20", 0u},
                                              {"0", "0", 0u}}) {
        SCOPED_TRACE(std::string(start) + "/" + rows);
        page = json::parse(List({.pageStart = start, .rowsPerPage = rows}));
        EXPECT_EQ(page["records"].size(), listed);
        EXPECT_EQ(page["totalRecords"], 45);
    }

    // A RowsPerPage that is no number lists 20; a PageStart that is no number starts at 0.
    page = json::parse(List({.pageStart = "x", .rowsPerPage = "lots\"}"}));
    EXPECT_EQ(page["records"].size(), 20u);
    EXPECT_EQ(page["pageSize"], 20);
    EXPECT_EQ(page["records"][0]["sbj"], "Hello 44");

    // A row costs no statement of its own (its date group among them): a page of 20 runs as many as one of 2.
    const auto statementsOf = [](const char* rows) {
        return testutil::FewestStatements([&] { List({.rowsPerPage = rows}); });
    };
    EXPECT_EQ(statementsOf("20"), statementsOf("2"));
    EXPECT_EQ(json::parse(List({}))["records"][0]["datestart"], "Future");

    // AccountID "0" counts its rows and lists none.
    page = json::parse(List({.account = "0"}));
    EXPECT_EQ(page["totalRecords"], 3);
    EXPECT_TRUE(page["records"].empty());

    // The value filter and the users filter together; another user sees nothing.
    page = json::parse(List({.sortOn = "sbj", .sortValue = " hello 7 ", .users = "MU1"}));
    ASSERT_EQ(page["records"].size(), 1u);
    EXPECT_EQ(page["totalRecords"], 1);
    EXPECT_EQ(page["records"][0]["uniq_email"], "M107");
    EXPECT_EQ(json::parse(List({.users = "MU2"}))["totalRecords"], 0);
    // A sort column that is no column of the mail list fails the call.
    EXPECT_THROW(List({.sortOn = "SBJ) = '' OR 1=1 --", .sortValue = "x"}), platform::EComError);

    // A subject of markup reaches the page as text.
    std::string hostile = List({.folder = "9"});
    EXPECT_EQ(hostile.find("<img"), std::string::npos) << hostile;
    EXPECT_EQ(json::parse(hostile)["records"][0]["sbj"], "img src=x onerror=alert(1)");
    // The line layout: a pair a line, nothing between "records":[ and the first row.
    EXPECT_NE(hostile.find("\"records\":[{\"uniq_email\":\"H1\",\r\n\"Received\":"), std::string::npos) << hostile;
}

TEST_F(MailList, ImapPayloadRows)
{
    pageenginetest::TScopedBuilder list("LoadEmailJSONPage", [](pageengine::TCall& call) {
        std::string payload = std::string("Hi <b>there</b>|46000.5|\"Ann\" <ann@example.com>|<x@example.com>|"
                                          "000000000100000001|1|\\Seen \\Flagged \\Answered ") +
                              "\xC3\xBD" + "Five fields|not a date|Bob|b@example.com|000000000200000001" + "\xC3\xBD" +
                              "Again|46000|Ann|a@example.com|000000000100000001|1|";
        return webmail::GetEMailJSON(call.DM(), payload, "x", "IA1", "MU1", 120);
    });
    json page = json::parse(List({.account = "IA1"}));
    EXPECT_EQ(page["totalRecords"], 120);
    EXPECT_EQ(page["recordsReturned"], 20);
    ASSERT_EQ(page["records"].size(), 3u);
    const std::pair<const char*, const char*> first[] = {{"sbj", "Hi &lt;b&gt;there&lt;/b&gt;"},
                                                         {"mto", "&lt;x@example.com&gt;"},
                                                         {"mfrom", "\"Ann\" "},
                                                         {"Received", "2025-12-09 12:00PM"},
                                                         {"flag", "Urgent"},
                                                         {"red", "Yes"},
                                                         {"ans", "Yes"},
                                                         {"uid", "1"},
                                                         {"UserID", "MU1"}};
    for (const auto& [key, value] : first) EXPECT_EQ(page["records"][0][key], value) << key;
    // A record of five fields: no uid and no flags.
    const std::pair<const char*, const char*> five[] = {{"uid", ""}, {"flag", ""}, {"red", " "}, {"ans", " "}};
    for (const auto& [key, value] : five) EXPECT_EQ(page["records"][1][key], value) << key;
    EXPECT_EQ(page["records"][1]["Received"].get<std::string>().substr(0, 10),
              platform::FormatDateTime("yyyy-mm-dd", platform::Now()));
    // The message listed twice has one row; the stored subject is the text, not its markup escape.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAIL WHERE ACCOUNTID = 'IA1'"), "2");
    EXPECT_EQ(Value("SELECT SBJ FROM EMAIL WHERE ACCOUNTID = 'IA1' AND UNIQ_EMAIL = '000000000100000001'"),
              "Hi <b>there</b>");
    // Listed again: nothing more is added.
    List({.account = "IA1"});
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAIL WHERE ACCOUNTID = 'IA1'"), "2");
}

TEST_F(MailList, ImapThroughTheCollector)
{
    auto collector = std::make_unique<webmailtest::TTestCollector>(s_root->Root());

    std::string user = MailSandbox().NewUser();
    for (int i = 1; i <= 120; ++i)
        MailSandbox().Deliver(user,
                              "From: a@example.com\r\nSubject: Message " + std::to_string(i) + "\r\n\r\nbody\r\n");
    Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID, POPSERVER, POPPORT, USERNAME, PASSWORD, SECUREIN, "
         "POPUSETLS) VALUES ('IA2', 'imap2@example.com', 'IMAP', 'MU1', '127.0.0.1', ?, ?, ?, 0, 0)",
         {std::to_string(MailSandbox().Port("imap")), user, MailSandbox().Password(user)});

    std::string tree = RunMember("GetMyEmailFoldersIMAP", {"Acme", "English", "MU1", "", "", "", "", "", "IA2"});
    EXPECT_NE(tree.find("EMailFolder=INBOX|AccountID=IA2\" icon=\"./images/xp/inbox.gif\" />\r\n"), std::string::npos)
        << tree;

    json page = json::parse(List({.account = "IA2", .folder = "INBOX"}));
    EXPECT_EQ(page["totalRecords"], 120);
    ASSERT_EQ(page["records"].size(), 50u);
    EXPECT_EQ(page["records"][0]["sbj"], "Message 71");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAIL WHERE ACCOUNTID = 'IA2'"), "50");
    page = json::parse(List({.account = "IA2", .folder = "INBOX", .pageStart = "60"}));
    EXPECT_EQ(page["records"].size(), 50u);  // the last 50, whatever the page
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAIL WHERE ACCOUNTID = 'IA2'"), "50");

    // With the collector stopped the last list is shown with total 0; a tree never fetched fails.
    collector.reset();
    platform::RegWriteString(platform::kControlKey, "MailServiceWait", "2");
    page = json::parse(List({.account = "IA2", .folder = "INBOX"}));
    EXPECT_EQ(page["totalRecords"], 0);
    EXPECT_EQ(page["records"].size(), 50u);
    EXPECT_THROW(RunMember("GetMyEmailFoldersIMAP", {"Acme", "English", "MU2", "", "", "", "", "", "IA2"}),
                 platform::EComError);
}

}  // namespace
