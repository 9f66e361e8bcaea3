// Reading mail through the call frame: a message opened into the viewer folder with its header table, text, address
// and attachments, its source, the head of a reply, and the actions on POP3 rows and, through sallowby, on the
// sandbox's IMAP server. The tests' accounts belong to the user MU3.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/Registry.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/FileText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/MailSandbox.h"
#include "tests/webmail/TestCollector.h"

namespace {

using nlohmann::json;
using pageengine::RunMember;
using testutil::MailSandbox;

const std::string kHtmlMessage =
    "From: =?UTF-8?Q?J=C3=BCrgen?= <jurgen@example.com>\r\nTo: me@example.com\r\n"
    "Subject: =?UTF-8?B?SGVsbG8g?= =?UTF-8?B?d29ybGQ=?=\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
    "--B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body><p onclick=\"x()\">Hi</p><script>alert(1)</script><img src=\"cid:p1\"></body></html>\r\n"
    "--B\r\nContent-Type: image/png\r\nContent-ID: <p1>\r\nContent-Disposition: inline; "
    "filename=\"pic.png\"\r\n\r\nPNG\r\n"
    "--B\r\nContent-Type: text/html; name=\"page <1>.html\"\r\nContent-Disposition: attachment; "
    "filename=\"page <1>.html\"\r\n\r\n<script>alert(2)</script>\r\n--B--\r\n";

class ReadMail : public webmailtest::TMailSiteSuite {
protected:
    static void SetUpTestSuite()
    {
        s_root = new pageenginetest::TSiteRoot;
        // MU3 gets two POP3 accounts so that the actions on RA2's rows in Pop3Actions never touch
        // R1 to R3, which RA1 reads.
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('MU3', 'mailuser3')");
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID) VALUES ('RA1', 'me@example.com', 'POP3', "
             "'MU3')");
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID) VALUES ('RA2', 'other@example.com', 'POP3', "
             "'MU3')");
        // R1 starts unread (RED 0) so that opening it can be seen to set RED to 1. Its sender and
        // subject stay encoded, and the subject also carries "<i>x</i>", which the expected header
        // shows as "ix/i", with the angle brackets dropped rather than escaped.
        Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, MTO, MFROM, SBJ, RED) VALUES ('R1', 'RA1', '1', "
             "'me@example.com', '=?UTF-8?Q?J=C3=BCrgen?= <jurgen@example.com>', "
             "'<i>x</i> =?UTF-8?B?SGVsbG8g?= =?UTF-8?B?d29ybGQ=?=', 0)");
        // R2 gets a plain message file below, while R3 gets none; that missing file is what
        // AMessageThatCannotBeReadShowsNothingOfTheOneBefore opens.
        Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, SBJ) VALUES ('R2', 'RA1', '1', 'plain')");
        // A message whose file is gone (moved away by another client, removed by hand).
        Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, SBJ) VALUES ('R3', 'RA1', '1', 'gone')");
        // K1 to K3 belong to RA2, all unread in folder 1: Pop3Actions deletes K1 and K2 and marks
        // and moves K3.
        for (const char* key : {"K1", "K2", "K3"})
            Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, RED) VALUES (?, 'RA2', '1', 0)", {key});
        // S1 exists only as an INBOX row whose MSG column holds the whole message, so
        // GetEmailSource must read it from there rather than from a file.
        Exec("INSERT INTO INBOX (UNIQ_EMAIL, MSG) VALUES ('S1', ?)",
             {"Subject: <script>x</script>\r\n\r\nbody & more\r\n"});
        // Message files are kept as Email/Accounts/<account>/<key>.eml under the site folder; only
        // R1 and R2 get one.
        std::string accounts = s_root->SiteFolder() + "Email/Accounts/RA1/";
        std::filesystem::create_directories(accounts);
        testutil::WriteText(accounts + "R1.eml", kHtmlMessage);
        testutil::WriteText(accounts + "R2.eml", "Subject: plain\r\n\r\nline <one>\r\nline two\r\n");
    }
    // The folder that an opened message is unpacked into for MU3; tests write into it directly and
    // check that it is emptied.
    static std::string Viewer() { return s_root->SiteFolder() + "Email/Attach/MU3/"; }

    // GetEmailViewSubj returns the header table and marks the row read; account and folder stay
    // empty for POP3 rows, which are found by key alone, and IMAP callers pass both.
    static std::string Open(const std::string& key, const std::string& account = "", const std::string& folder = "")
    {
        return RunMember("GetEmailViewSubj", {"Acme", key, folder, "", "", "MU3", "English", account});
    }
    // These members share one argument layout (site, key, an unused slot, dialog, another unused
    // slot, user, language); they answer from the message last opened, so each call's result
    // depends on the Open that came before it.
    static std::string Member(const char* name, const std::string& key, const std::string& dialog = "")
    {
        return RunMember(name, {"Acme", key, "", dialog, "", "MU3", "English"});
    }
    // UpdateEmail takes the action, its info (the read state or target folder), the data (keys
    // joined by '|'), the user twice, then folder and account, and answers with a JSON string
    // holding replyCode and replyText.
    static std::string Update(const std::string& action, const std::string& info, const std::string& data,
                              const std::string& account, const std::string& folder = "")
    {
        return RunMember("UpdateEmail", {"Acme", action, info, data, "", "MU3", "MU3", folder, account, "English"});
    }
};

TEST_F(ReadMail, OpeningAPop3Message)
{
    // The From cell runs the name and address together because the angle brackets around the
    // address are dropped, as they are from the subject's "<i>".
    EXPECT_EQ(Open("R1"), "<table><tr><td width=70><b>To:</b></td><td>me@example.com</td></tr><tr><td><b>From:</b></td>"
                          "<td>Jürgenjurgen@example.com</td></tr><tr><td><b>Subject:</b></td><td>ix/iHello world</td>"
                          "</tr></table>");
    EXPECT_EQ(Value("SELECT RED FROM EMAIL WHERE UNIQ_EMAIL = 'R1'"), "1");
    // An HTML message is shown through Mimefile.asp; R2 below, which is plain, goes through
    // mimefiletext.asp instead.
    EXPECT_EQ(Member("GetEmailView", "R1"), "../Addrbooks/Acme/Email/Attach/MU3/Mimefile.asp");

    std::string text = Member("GetEmailMsg", "R1");
    EXPECT_NE(text.find("<p>Hi</p>"), std::string::npos) << text;
    // The cid:p1 reference is rewritten to the inline part's file name inside the viewer folder,
    // matched through its Content-ID.
    EXPECT_NE(text.find("<img src=\"../Addrbooks/Acme/Email/Attach/MU3/pic.png\">"), std::string::npos) << text;
    // The script element, its content and the onclick handler all have to be gone from the body,
    // not just disabled.
    for (const char* bad : {"<script", "onclick", "alert"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad;

    std::string attach = Member("GetEmailAttach", "R1");
    EXPECT_EQ(attach.rfind("<table><tr>", 0), 0u) << attach;
    // The link's href percent-encodes the name (space as %20, '<' as %3C, '>' as %3E), while its
    // visible text HTML-escapes the same name.
    EXPECT_NE(attach.find("<tr><td><a data-ajax=\"false\" target=_blank href=\"../Addrbooks/Acme/Email/Attach/MU3/"
                          "page%20%3C1%3E.html\">page &lt;1&gt;.html</a></td></tr>"),
              std::string::npos)
        << attach;
    EXPECT_NE(attach.find("href=\"../Addrbooks/Acme/Email/Attach/MU3/pic.png\">pic.png</a></td></tr>"),
              std::string::npos);
    // The viewer folder also holds working files of its own, and these must not show up as
    // attachments.
    EXPECT_EQ(attach.find("test.eml"), std::string::npos);
    EXPECT_EQ(attach.find("mimefile"), std::string::npos);
    // A 32-character name without a dot is not listed.
    testutil::WriteText(Viewer() + std::string(32, 'a'), "x");
    EXPECT_EQ(Member("GetEmailAttach", "R1").find("aaaa"), std::string::npos);

    // A plain message: the text address and its lines with "<br>".
    Open("R2");
    EXPECT_EQ(Member("GetEmailView", "R2"), "../Addrbooks/Acme/Email/Attach/MU3/mimefiletext.asp");
    // Plain text is HTML-escaped, its CRLF line ends are turned into "<br>" between lines, and the
    // result is wrapped in a pre with pre-wrap.
    EXPECT_EQ(Member("GetEmailMsg", "R2"),
              "<style>pre{white-space:pre-wrap;}</style><pre>line &lt;one&gt;<br>line two</pre><br>");
    EXPECT_EQ(Member("GetEmailAttach", "R2"), "");

    // No message: the empty page; a key without a row is refused, naming it.
    const std::string empty = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                              "<link href=\"../Skins/Default/EMailStyle.css\" type=\"text/css\" rel=\"stylesheet\">"
                              "</head><body ></body></html>";
    // The key "undefined" and the dialog "Create" give the empty page rather than throwing, unlike
    // a key that has no row.
    EXPECT_EQ(Open("undefined", "RA1"), empty);
    EXPECT_EQ(Member("GetEmailMsg", "x", "Create"), empty);
    EXPECT_THROW(Open("NOSUCH", "RA1"), platform::EComError);
    EXPECT_THROW(Member("GetEmailMsg", "NOSUCH"), platform::EComError);
    EXPECT_EQ(RunMember("ParseEmail", {"Acme", "R2", "", "", "MU3", "", "RA1", "English"}), "");
    // Ids that would leave their folders touch nothing.
    EXPECT_THROW(Open("../../x", "RA1"), platform::EComError);
    EXPECT_THROW(RunMember("GetEmailView", {"Acme", "R1", "", "", "", "../MU1", "English"}), platform::EComError);
    // Nor do users and mail accounts the site does not have: no folder is made for them.
    for (const std::string user : {"NOUSER", "<b>x</b>", "%s%n"})
        EXPECT_THROW(RunMember("GetEmailView", {"Acme", "R1", "", "", "", user, "English"}), platform::EComError)
            << user;
    EXPECT_THROW(Open("R1", "NOACC"), platform::EComError);
    EXPECT_THROW(RunMember("GetMyEmailFoldersPOP3", {"Acme", "English", "MU3", "", "", "", "", "", "NOACC"}),
                 platform::EComError);
    // Each refused call above must have left no folder behind for the unknown user or account.
    for (const char* folder : {"Email/Attach/NOUSER", "Email/Attach/<b>x<", "Email/Accounts/NOACC", "Email/Temp/NOACC"})
        EXPECT_FALSE(std::filesystem::exists(s_root->SiteFolder() + folder)) << folder;
}

TEST_F(ReadMail, TheHostServesViewerPagesSandboxedAndAttachmentsAsDownloads)
{
    Open("R1");
    // The viewer's files are MU3's: they go to a session of MU3 (given the administrator's password to log in).
    Exec("UPDATE USERS SET PASSWORD = (SELECT PASSWORD FROM USERS WHERE USERNAME = 'admin') WHERE USERID = 'MU3'");
    // Registration has to exit with 0 before the host starts, or the viewer pages cannot be
    // served.
    ASSERT_EQ(testutil::RunProgram(TESSALY_COMHOST, {"regsvr", TESSALY_LUNETTA}, s_root->Root() + "../regsvr.txt").rc,
              0);
    testutil::TServer host(TESSALY_COMHOST, {"--data-root", s_root->Root()}, s_root->Root() + "../serve.log");
    ASSERT_GT(host.Port(), 0);
    testutil::THttpConnection client(host.Port(), 10000);
    // Without a session header the viewer page is refused with 401.
    EXPECT_EQ(client.Get("/Fennary/Addrbooks/Acme/Email/Attach/MU3/Mimefile.asp").status, 401);
    // The id returned by LoginOver is sent as an X-Session-ID header on every request that
    // follows.
    const std::string session =
        "X-Session-ID: " +
        testutil::LoginOver(client, "Acme", "mailuser3", testutil::kTestAdminPassword, "session-of-mailuser3") + "\r\n";
    testutil::THttpAnswer page = client.Get("/Fennary/Addrbooks/Acme/Email/Attach/MU3/Mimefile.asp", session);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.Header("Content-Type").find("text/html"), std::string::npos);
    // No script and no origin of its own, but its links open (target=_blank) in a window outside the sandbox.
    EXPECT_EQ(page.Header("Content-Security-Policy"), "sandbox allow-popups allow-popups-to-escape-sandbox");
    EXPECT_NE(page.body.find("<p>Hi</p>"), std::string::npos);
    testutil::THttpAnswer attached =
        client.Get("/Fennary/Addrbooks/Acme/Email/Attach/MU3/page%20%3C1%3E.html", session);
    EXPECT_EQ(attached.status, 200);
    // Content-Disposition "attachment" together with nosniff makes the browser download the HTML
    // attachment instead of rendering it as a page.
    EXPECT_EQ(attached.Header("Content-Disposition").rfind("attachment", 0), 0u)
        << attached.Header("Content-Disposition");
    EXPECT_EQ(attached.Header("X-Content-Type-Options"), "nosniff");
}

// A message whose file cannot be read fails, and leaves nothing of the message opened before it: its text, page
// and attachments are not shown under the new one's header.
TEST_F(ReadMail, AMessageThatCannotBeReadShowsNothingOfTheOneBefore)
{
    // R1 is opened first so that the viewer holds its page and attachments; the ASSERT makes sure
    // there is something that could leak into R3.
    Open("R1");
    ASSERT_NE(Member("GetEmailAttach", "R1"), "");
    EXPECT_THROW(Open("R3"), platform::EComError);
    EXPECT_EQ(Member("GetEmailMsg", "R3"), "");
    EXPECT_EQ(Member("GetEmailAttach", "R3"), "");
    // With nothing unpacked, the view falls back to the text page.
    EXPECT_EQ(Member("GetEmailView", "R3"), "../Addrbooks/Acme/Email/Attach/MU3/mimefiletext.asp");
    EXPECT_TRUE(std::filesystem::is_empty(Viewer()));
}

TEST_F(ReadMail, SourceAndReplyHead)
{
    // The INBOX text is HTML-escaped and each CR becomes "<br>", leaving the LF after it, so every
    // "\r\n" turns into "<br>\n".
    EXPECT_EQ(RunMember("GetEmailSource", {"Acme", "S1", "", "", "", "English"}),
              "Subject: &lt;script&gt;x&lt;/script&gt;<br>\n<br>\nbody &amp; more<br>\n");
    // A collected message: its message file.
    std::string source = testutil::ReadText(s_root->SiteFolder() + "Email/Accounts/RA1/R1.eml");
    EXPECT_EQ(RunMember("GetEmailSource", {"Acme", "R1", "", "", "", "English"}),
              platform::ReplaceAll(platform::HtmlText(source), "\r", "<br>"));
    EXPECT_NE(RunMember("GetEmailSource", {"Acme", "R1", "", "", "", "English"}).find("&lt;script&gt;alert(1)"),
              std::string::npos);
    // Neither a file nor a row of its own.
    EXPECT_EQ(RunMember("GetEmailSource", {"Acme", "R3", "", "", "", "English"}), "File not found");
    EXPECT_EQ(RunMember("GetEmailSource", {"Acme", "NOSUCH", "", "", "", "English"}), "File not found");

    // The last argument is the user; an unknown user gets the notice that no accounts are defined
    // instead of a reply head.
    std::string reply = RunMember("GetEmailDetails", {"Acme", "R1", "", "English", "", "Reply", "", "MU3"});
    // For a reply, the account list preselects the message's To address, and tofield gets only the
    // sender's address, without the display name.
    EXPECT_NE(reply.find("<option selected value=\"me@example.com\">me@example.com</option>"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("name=\"tofield\" id=\"tofield\" size=\"95\" value=\"jurgen@example.com\""), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("value=\"ix/iHello world\""), std::string::npos);
    std::string forward = RunMember("GetEmailDetails", {"Acme", "R1", "", "English", "", "Forward", "", "MU3"});
    // A forward leaves tofield empty.
    EXPECT_NE(forward.find("id=\"tofield\" size=\"95\" value=\"\""), std::string::npos);
    EXPECT_EQ(RunMember("GetEmailDetails", {"Acme", "R1", "", "English", "", "Reply", "", "NOBODY"}),
              "<p><br><br><b><align=center>There are no Email accounts defined</align></b><br><br><br><br></p>");
}

TEST_F(ReadMail, Pop3Actions)
{
    // Blank data gives 400; replyText echoes action, info and data joined by " - ", so an empty
    // info yields "delete -  -   ".
    EXPECT_EQ(Update("delete", "", "  ", "RA2"), "{ \"replyCode\":400, \"replyText\":\"delete -  -   \" }");
    EXPECT_EQ(Update("Delete", "", "K1|K2", "RA2"), "{ \"replyCode\":200, \"replyText\":\"Delete -  - K1|K2\" }");
    // Both K1 and K2 now count in folder 3, so a delete moves the rows there instead of removing
    // them.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAIL WHERE ACCOUNTID = 'RA2' AND FOLDERID = '3'"), "2");
    // "Read" sets RED to 1, and the lowercase "unread" sets it back to 0.
    Update("markas", "Read", "K3", "RA2");
    EXPECT_EQ(Value("SELECT RED FROM EMAIL WHERE UNIQ_EMAIL = 'K3'"), "1");
    Update("markas", "unread", "K3", "RA2");
    EXPECT_EQ(Value("SELECT RED FROM EMAIL WHERE UNIQ_EMAIL = 'K3'"), "0");
    // moveto writes info into FOLDERID exactly as given, and the unknown key NOKEY does not change
    // the 200 answer.
    EXPECT_EQ(Update("moveto", "7' OR '1'='1", "K3|NOKEY", "RA2"),
              "{ \"replyCode\":200, \"replyText\":\"moveto - 7' OR '1'='1 - K3|NOKEY\" }");
    EXPECT_EQ(Value("SELECT FOLDERID FROM EMAIL WHERE UNIQ_EMAIL = 'K3'"), "7' OR '1'='1");
    // The move did not add to folder 3: it still holds just K1 and K2.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAIL WHERE ACCOUNTID = 'RA2' AND FOLDERID = '3'"), "2");
    // The quote in info comes back intact after parsing, so replyText is escaped for JSON.
    EXPECT_EQ(json::parse(Update("markas", "\"<x>", "K3", "RA2"))["replyText"], "markas - \"<x> - K3");
    // An action that is not known throws rather than answering with a reply code.
    EXPECT_THROW(Update("explode", "", "K3", "RA2"), platform::EComError);
}

TEST_F(ReadMail, ImapMessagesThroughTheCollector)
{
    // The collector is held in a unique_ptr so that it can be stopped partway through the test.
    auto collector = std::make_unique<webmailtest::TTestCollector>(s_root->Root());

    // A fresh sandbox mailbox gets kHtmlMessage in INBOX and one other message in Archive.
    std::string user = MailSandbox().NewUser();
    MailSandbox().Deliver(user, kHtmlMessage);
    MailSandbox().Deliver(user, "Subject: old\r\n\r\nx\r\n", "Archive");
    // RI1 is an IMAP account whose POPSERVER and POPPORT columns point at the sandbox's IMAP
    // server, with SECUREIN and POPUSETLS both 0.
    Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID, POPSERVER, POPPORT, USERNAME, PASSWORD, SECUREIN, "
         "POPUSETLS) VALUES ('RI1', 'imap@example.com', 'IMAP', 'MU3', '127.0.0.1', ?, ?, ?, 0, 0)",
         {std::to_string(MailSandbox().Port("imap")), user, MailSandbox().Password(user)});
    // The INBOX listing holds just the one delivered message; its uniq_email is the key used for
    // the rest of the test.
    json page = json::parse(
        RunMember("LoadEmailJSONPage", {"Acme", "", "", "", "", "", "INBOX", "", "", "MU3", "RI1", "MU3", "English"}));
    ASSERT_EQ(page["records"].size(), 1u);
    std::string key = page["records"][0]["uniq_email"];

    // First view: fetched through the collector; the header as stored, escaped; RED by key and account.
    std::string header = Open(key, "RI1", "INBOX");
    EXPECT_NE(header.find("<td>Hello world</td>"), std::string::npos) << header;
    // Opening the message stores its file under the account folder, and the last check relies on
    // that file.
    EXPECT_TRUE(std::filesystem::exists(s_root->SiteFolder() + "Email/Accounts/RI1/" + key + ".eml"));
    EXPECT_EQ(Value("SELECT RED FROM EMAIL WHERE ACCOUNTID = 'RI1'"), "1");
    EXPECT_EQ(Member("GetEmailView", key), "../Addrbooks/Acme/Email/Attach/MU3/Mimefile.asp");

    // A move answers 200 after "done"; the row keeps its folder; "delete" is no IMAP action.
    EXPECT_EQ(json::parse(Update("delete", "", key, "RI1", "INBOX"))["replyCode"], 400);
    EXPECT_EQ(json::parse(Update("moveto", "Archive", key, "RI1", "INBOX"))["replyCode"], 200);
    // The IMAP row's FOLDERID stays empty after the move.
    EXPECT_EQ(Value("SELECT FOLDERID FROM EMAIL WHERE ACCOUNTID = 'RI1'"), "");
    page = json::parse(RunMember("LoadEmailJSONPage",
                                 {"Acme", "", "", "", "", "", "Archive", "", "", "MU3", "RI1", "MU3", "English"}));
    // Archive now lists both the moved message and the one delivered there.
    EXPECT_EQ(page["records"].size(), 2u);

    // A stored message file makes no exchange: with the collector gone it still opens.
    collector.reset();
    EXPECT_NE(Open(key, "RI1", "INBOX").find("<td>Hello world</td>"), std::string::npos);
}

}  // namespace
