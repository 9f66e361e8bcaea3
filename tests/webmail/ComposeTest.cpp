// Sending mail and the compose page's members, through the call frame on a private copy of the test data root
// (site "Acme" with the administrator "admin" and the demo user ann), against the test mail servers' SMTP sinks.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/DataQuery.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpClient.h"
#include "tests/support/MailSandbox.h"

namespace {

namespace fs = std::filesystem;
using pageengine::RunMember;
using testutil::MailSandbox;

// Turns each byte into two lower-case hex digits, high half first, so 0xF0 becomes "f0" and an
// empty string stays empty; the attachment checks compare this text with the sink's "hex" field.
std::string Hex(const std::string& bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned char, so a byte above 127 (as in the descending test data)
    // shifts to 8..15 and never indexes kDigits with a negative value.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// Each test gets its own fixture, so m_root, m_admin and the account counter start fresh; every
// helper works on that site's database and folders.
class Compose : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both registry values are written before any test sends, so every send in the suite reads
        // the same timeout and the sandbox's CA file.
        platform::RegWriteString(platform::kControlKey, "MailTimeout", "5");
        platform::RegWriteString(platform::kControlKey, "MailCAFile", MailSandbox().CaFile());
        // The administrator's USERID owns every account and sends in these tests; the assertion
        // stops the test early if the site has no such user.
        m_admin = Value("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        ASSERT_FALSE(m_admin.empty());
    }

    // Gives the text of the query's first value, with at most one bound parameter.
    std::string Value(const std::string& sql, const std::string& param = {})
    {
        return pageenginetest::SelectText(m_root.SiteDatabase(), sql, param);
    }
    void Exec(const std::string& sql, const core::TSqlParams& params = {})
    {
        pageenginetest::ExecOn(m_root.SiteDatabase(), sql, params);
    }
    // A mail account of the user, sending through the sink; its id.
    std::string Account(const std::string& user, const std::string& email, const char* sink, bool startTls,
                        const std::string& smtpUser = "", const std::string& smtpPass = "",
                        const std::string& authAccount = "", const std::string& authPass = "")
    {
        // Ids run ACC1, ACC2, … in call order within one test, and NAME repeats the id; the reply
        // test relies on its first account being ACC1, the account its EMAIL rows point at.
        // SECUREOUT is always 1 and only SMTPUSETLS follows startTls.
        std::string id = "ACC" + std::to_string(++m_accounts);
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, NAME, EMAIL, MAILTYPE, USERID, ACTIVE, SMTPSERVER, SMTPPORT, SMTPUSER, "
             "SMTPPASS, SMTPUSETLS, SECUREOUT, AUTHACCOUN, AUTHPASS) VALUES (?, ?, ?, 'POP3', ?, 1, 'localhost', ?, ?, "
             "?, ?, ?, ?, ?)",
             {id, id, email, user, MailSandbox().Port(sink), smtpUser, smtpPass, startTls ? 1 : 0, 1, authAccount,
              authPass});
        return id;
    }
    std::string Send(const std::string& user, const std::string& from, const std::string& to,
                     const std::string& subject, const std::string& contents, const std::string& action = "",
                     const std::string& oldEmail = "")
    {
        // SendEmail takes site, user, an empty field, language, sender, recipients, subject,
        // contents, a session id no login made, the action and the old message id; a refused or
        // failed send comes back as a thrown EComError.
        return RunMember("SendEmail", {"Acme", user, "", "English", from, to, subject, contents, "a-session-nobody-has",
                                       action, oldEmail});
    }
    // A send's answer: S_OK and the send reply, or the code it failed with and why.
    struct TSent {
        platform::HRESULT code = platform::S_OK;
        std::string text;
    };
    TSent TrySend(const std::string& user, const std::string& from, const std::string& to, const std::string& subject,
                  const std::string& contents, const std::string& action = "", const std::string& oldEmail = "")
    {
        try {
            return {platform::S_OK, Send(user, from, to, subject, contents, action, oldEmail)};
        } catch (const platform::EComError& error) {
            return {error.ErrorCode(), error.Description()};
        }
    }
    std::string AttachFolder(const std::string& user)
    {
        // AttachSend/<user> under the site folder is the folder the attachment members list and
        // clear; create_directories also succeeds when the folder already exists.
        std::string folder = m_root.SiteFolder() + "EMail/AttachSend/" + user;
        fs::create_directories(folder);
        return folder;
    }

    pageenginetest::TSiteRoot m_root;
    std::string m_admin;
    // Counts accounts made in this test; Account numbers its ids from it.
    int m_accounts = 0;
};

TEST_F(Compose, AMessageToFourRecipientsArrivesWithItsHeadersPartsAndAttachments)
{
    auto& box = MailSandbox();
    Account(m_admin, "admin@example.com", "smtp", true, box.Value("smtp_user"), box.Value("smtp_password"));
    std::string binary;
    // 256 bytes counting down from 255 to 0, so every byte value appears once, NUL and high bytes
    // included, and any change in transfer encoding shows in the hex.
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(255 - i));
    const std::string folder = AttachFolder(m_admin);
    testutil::WriteText(folder + "/Preisliste Größe €.pdf", binary);
    testutil::WriteText(folder + "/with blank.txt", "text\r\n");
    testutil::WriteText(folder + "/mimefile.asp", "viewer file");
    testutil::WriteText(folder + "/0123456789abcdef0123456789abcdef", "viewer part");

    const std::string subject = "Grüße aus Köln token-four";
    const std::string contents = "<p>Hello</p>\r\nsecond line";
    std::string reply =
        Send(m_admin, "admin@example.com",
             "one@example.com, \"Two, Jr.\" <two@example.com>,three@example.com , four@example.com", subject, contents);
    nlohmann::json json = nlohmann::json::parse(reply);
    EXPECT_EQ(json["replyCode"], 202) << reply;
    EXPECT_EQ(json["replyText"], "Ok");
    EXPECT_EQ(json["local_id"], m_admin);

    // Sink messages are picked by the token in the subject, so mail left over from other tests is
    // not counted.
    nlohmann::json got = box.SinkMessages("smtp", "token-four");
    ASSERT_EQ(got.size(), 1u) << got.dump();
    const nlohmann::json& m = got[0];
    EXPECT_EQ(m["envelope_from"], "admin@example.com");
    EXPECT_EQ(m["envelope_to"],
              nlohmann::json({"one@example.com", "two@example.com", "three@example.com", "four@example.com"}));
    EXPECT_EQ(m["subject"], subject);
    EXPECT_EQ(m["from"], "admin@example.com");
    EXPECT_EQ(m["reply_to"], "admin@example.com");
    EXPECT_NE(m["to"].get<std::string>().find("\"Two, Jr.\" <two@example.com>"), std::string::npos) << m["to"];
    EXPECT_EQ(m["cc"], "");
    EXPECT_EQ(m["x_priority"], "4");
    EXPECT_EQ(m["x_mailer"], "Tessaly Duzi");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_gmtoff is the local offset from UTC in seconds at the time the test runs, so the Date
    // header must carry the machine's local offset and not UTC.
    EXPECT_EQ(m["date_offset"], local.tm_gmtoff) << m["date"];
    // The same contents are expected in both the text and the HTML part, the CR LF included.
    EXPECT_EQ(m["text"], contents);
    EXPECT_EQ(m["html"], contents);
    ASSERT_EQ(m["attachments"].size(), 2u) << m["attachments"].dump();
    EXPECT_EQ(m["attachments"][0]["name"], "Preisliste Größe €.pdf");
    EXPECT_EQ(m["attachments"][0]["hex"], Hex(binary));
    EXPECT_EQ(m["attachments"][1]["name"], "with blank.txt");
    EXPECT_EQ(m["attachments"][1]["hex"], Hex("text\r\n"));
    // The password went only into the AUTH exchange.
    EXPECT_EQ(testutil::ReadText(m_root.Root() + "LogFiles/LogLogFile.Txt").find(box.Value("smtp_password")),
              std::string::npos);
}

// One table drives every case, so the ACCOUNTS rows, the EMAIL rows and the REPLIED values
// accumulate from case to case.
TEST_F(Compose, TheSendReplyTellsWhetherTheMessageWentOut)
{
    auto& box = MailSandbox();
    const std::string ann = "DEMOANN";
    // ACC1 has no SMTP user but an AUTHACCOUN and AUTHPASS, the pair the first case logs in with.
    Account(m_admin, "tls@example.com", "smtp", true, "", "", box.Value("smtp_user"), box.Value("smtp_password"));
    // ACC2 asks for STARTTLS of the sink that offers none, ACC3 has a wrong password, ACC4 sends
    // in plain text and ACC5 belongs to ann.
    Account(m_admin, "notls@example.com", "smtp_plain", true, box.Value("smtp_user"), box.Value("smtp_password"));
    Account(m_admin, "wrong@example.com", "smtp", true, box.Value("smtp_user"), "Wrong-Pass-77");
    Account(m_admin, "plain@example.com", "smtp_plain", false);
    Account(ann, "ann@example.com", "smtp_plain", false);
    // MSG1 and MSG2 are replied-to messages whose REPLIED flag a successful "Reply" send must set.
    Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, REPLIED) VALUES ('MSG1', 'ACC1', 0)");
    Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, REPLIED) VALUES ('MSG2', 'ACC1', 0)");
    // Gives the two flags as "MSG1,MSG2", for example "1,0" once MSG1 was answered.
    auto replied = [&] {
        return Value("SELECT REPLIED FROM EMAIL WHERE UNIQ_EMAIL = 'MSG1'") + "," +
               Value("SELECT REPLIED FROM EMAIL WHERE UNIQ_EMAIL = 'MSG2'");
    };

    const platform::HRESULT sent = platform::S_OK, refused = platform::E_INVALIDARG,
                            notTaken = platform::MAIL_E_NOT_SENT;
    struct TCase {
        const char* name;
        std::string from, to, subject, action, oldEmail;
        platform::HRESULT code;
        // After the one sent reply in case four, MSG1 stays 1 in every later case; failed or
        // refused replies, such as ann's account answering MSG2, leave the flags as they were.
        const char* replied;  // REPLIED of MSG1 and MSG2 afterwards
    } cases[] = {
        {"STARTTLS asked and offered, SASL LOGIN", "tls@example.com", "x@example.com", "tok-c1", "", "", sent, "0,0"},
        {"STARTTLS asked of a sink without it", "notls@example.com", "x@example.com", "tok-c2", "Reply", "MSG1",
         notTaken, "0,0"},
        {"a wrong password", "wrong@example.com", "x@example.com", "tok-c3", "Reply", "MSG1", notTaken, "0,0"},
        {"a sent reply", "plain@example.com", "x@example.com", "tok-c4", "Reply", "MSG1", sent, "1,0"},
        {"another user's account", "ann@example.com", "x@example.com", "tok-c5", "Reply", "MSG2", refused, "1,0"},
        {"an unknown account", "nobody@example.com", "x@example.com", "tok-c6", "", "", refused, "1,0"},
        {"CR LF in To", "plain@example.com", "x@example.com\r\nBcc: y@example.com", "tok-c7", "Reply", "MSG2", refused,
         "1,0"},
        {"CR LF in Subject", "plain@example.com", "x@example.com", "tok-c8\r\nBcc: y@example.com", "", "", refused,
         "1,0"},
        {"an address with a control character", "plain@example.com", "x\x01@example.com", "tok-c9", "", "", refused,
         "1,0"},
        {"no recipient", "plain@example.com", " ", "tok-c10", "", "", refused, "1,0"},
        {"text that is no address", "plain@example.com", "not an address", "tok-c11", "", "", refused, "1,0"},
        {"one address of two is none", "plain@example.com", "x@example.com, nobody", "tok-c12", "", "", refused, "1,0"},
        {"no domain", "plain@example.com", "x@", "tok-c13", "", "", refused, "1,0"},
    };
    for (const TCase& c : cases) {
        const TSent answer = TrySend(m_admin, c.from, c.to, c.subject, "body", c.action, c.oldEmail);
        // The token is the subject up to its first CR, so "tok-c8\r\nBcc: …" is looked for as
        // "tok-c8"; with no CR, find gives npos and substr keeps the whole subject.
        std::string token = c.subject.substr(0, c.subject.find('\r'));
        // Both sinks are counted, so a message going out through the wrong sink still counts as
        // sent.
        size_t arrived = box.SinkMessages("smtp", token).size() + box.SinkMessages("smtp_plain", token).size();
        EXPECT_EQ(answer.code, c.code) << c.name << ": " << answer.text;
        if (c.code == sent) {
            EXPECT_EQ(nlohmann::json::parse(answer.text)["replyCode"], 202) << c.name << ": " << answer.text;
        } else {
            EXPECT_FALSE(answer.text.empty()) << c.name;  // why nothing went out
        }
        // The wrong password must never be echoed back, in a reply or in an error text.
        EXPECT_EQ(answer.text.find("Wrong-Pass"), std::string::npos) << answer.text;
        // A sent case must reach a sink exactly once, and every other case must reach none.
        EXPECT_EQ(arrived, c.code == sent ? 1u : 0u) << c.name;
        EXPECT_EQ(replied(), c.replied) << c.name;
    }
    // What is no address is named as it was written; an account the user does not have is named.
    for (const auto& [to, named] : {std::pair<std::string, std::string>{"not an address", "'not an address'"},
                                    {"x@example.com, nobody", "'nobody'"}}) {
        const TSent answer = TrySend(m_admin, "plain@example.com", to, "tok-n", "b");
        EXPECT_NE(answer.text.find(named + " is not a mail address"), std::string::npos) << answer.text;
    }
    // rfind with position 0 is a prefix test: an unknown sender's error begins with the field it
    // is about.
    EXPECT_EQ(TrySend(m_admin, "nobody@example.com", "x@example.com", "tok-n", "b").text.rfind("FromField: ", 0), 0u);
    // The sink without STARTTLS saw no login and no mail from its account; the wrong password was refused.
    EXPECT_TRUE(box.SmtpLog("MAIL notls@example.com").empty());
    EXPECT_TRUE(box.SmtpLog("MAIL wrong@example.com").empty());
    EXPECT_FALSE(box.SmtpLog("smtp AUTH LOGIN smtpuser ok").empty());
    EXPECT_FALSE(box.SmtpLog("smtp AUTH PLAIN smtpuser refused").empty());
    // Neither the wrong password nor the real one may reach the site log.
    std::string log = testutil::ReadText(m_root.Root() + "LogFiles/LogLogFile.Txt");
    EXPECT_EQ(log.find("Wrong-Pass-77"), std::string::npos);
    EXPECT_EQ(log.find(box.Value("smtp_password")), std::string::npos);
}

// Over HTTP a message that did not go out is no success: a mail server that takes nothing answers 502 with the
// reason, a text that is no address 400.
TEST_F(Compose, AFailedSendIsAnErrorStatusOverHttp)
{
    // The account points at a loopback port the test took as free, so the send finds no mail
    // server there.
    const int closed = testutil::FreeLoopbackPort();
    ASSERT_GT(closed, 0);
    Exec("INSERT INTO ACCOUNTS (ACCOUNTID, NAME, EMAIL, MAILTYPE, USERID, ACTIVE, SMTPSERVER, SMTPPORT) VALUES "
         "('ACCX', 'ACCX', 'away@example.com', 'POP3', ?, 1, '127.0.0.1', ?)",
         {m_admin, closed});
    // The component is registered before the server starts; its output goes to a file beside the
    // data root, not inside it.
    const testutil::TRun reg =
        testutil::RunProgram(TESSALY_COMHOST, {"regsvr", TESSALY_LUNETTA}, m_root.Root() + "../regsvr.txt");
    ASSERT_EQ(reg.rc, 0) << reg.err;
    testutil::TServer host(TESSALY_COMHOST, {"--data-root", m_root.Root()}, m_root.Root() + "../serve.log");
    ASSERT_GT(host.Port(), 0);
    testutil::THttpConnection client(host.Port(), 60000);
    const std::string session = "compose-http-session-1";
    // The login must hand back the session id it was given; the form posts below use that id.
    ASSERT_EQ(testutil::LoginOver(client, "Acme", "admin", testutil::kTestAdminPassword, session), session);
    // The caller passes ToField already URL-encoded, as "x%40example.com" shows; every other field
    // is fixed.
    auto send = [&](const std::string& to) {
        return client.PostForm("/Lunetta.DIRUzez/SendEmail",
                               "DataFromPath=Acme&UserID=" + m_admin +
                                   "&Unique_ID=&Language=English&FromField=away%40example.com&ToField=" + to +
                                   "&Subject=s&Contents=c&SessionID=" + session + "&TheAction=&OldEmail=");
    };
    const testutil::THttpAnswer away = send("x%40example.com");
    EXPECT_EQ(away.status, 502) << away.body;
    EXPECT_NE(away.body.find("not sent"), std::string::npos) << away.body;
    const testutil::THttpAnswer noAddress = send("nobody");
    EXPECT_EQ(noAddress.status, 400) << noAddress.body;
    EXPECT_NE(noAddress.body.find("'nobody' is not a mail address"), std::string::npos) << noAddress.body;
}

// The keep-alive member is the only call between inserting the reminder and checking the sink, so
// it is what must send the due reminder and remove its row.
TEST_F(Compose, DueEmailRemindersGoOutThroughTheUsersAccount)
{
    auto& box = MailSandbox();
    Account(m_admin, "remind@example.com", "smtp_plain", false);
    const platform::TDateTime now = platform::Now();
    // The event lies one and two fractions of a day ahead, and the reminder date lies just after
    // now but well before the event start.
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH, REMACCOUNT) VALUES ('EV1', 'Board token-rem', ?, ?, "
         "'remind@example.com')",
         {core::TSqlParam::DateTime(now + 1.0 / 24), core::TSqlParam::DateTime(now + 2.0 / 24)});
    Exec("INSERT INTO REMINDERS (LOCALID, TRANSTYPE, REMTYPE, USERID, REMDATE) VALUES ('EV1', 'event', 'email', ?, ?)",
         {m_admin, core::TSqlParam::DateTime(now + 20.0 / 86400)});
    // The keep-alive runs with a session id no login made, and still sends the reminder.
    RunMember("StayLoggedIn", {"Acme", "a-session-nobody-has", m_admin, "10.9.9.9"});
    nlohmann::json got = box.SinkMessages("smtp_plain", "token-rem");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["envelope_to"], nlohmann::json({"remind@example.com"}));
    // Only the start of the subject is fixed; the sender part that follows is not checked.
    EXPECT_EQ(got[0]["subject"].get<std::string>().rfind("Reminder: (Board token-rem) From:", 0), 0u)
        << got[0]["subject"];
    EXPECT_EQ(Value("SELECT COUNT(*) FROM REMINDERS WHERE LOCALID = 'EV1'"), "0");
}

// A reminder mail that failed once and then went out is sent once: its row goes. Reminders of an event or a user
// that no longer exists go without a mail.
TEST_F(Compose, RetriedReminderIsSentOnceAndOrphansGoUnsent)
{
    auto& box = MailSandbox();
    Account(m_admin, "retry@example.com", "smtp_plain", false);
    const platform::TDateTime now = platform::Now();
    // A time just before now is used both as the reminder date and as the time of the earlier
    // failure.
    const core::TSqlParam past = core::TSqlParam::DateTime(now - 300.0 / 86400);
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH, REMACCOUNT) VALUES ('EVR', 'Retry token-retry', ?, ?, "
         "'retry@example.com')",
         {core::TSqlParam::DateTime(now + 1.0 / 24), core::TSqlParam::DateTime(now + 2.0 / 24)});
    Exec("INSERT INTO REMINDERS (LOCALID, TRANSTYPE, REMTYPE, USERID, REMDATE, MAILFAILED) VALUES "
         "('EVR', 'event', 'email', ?, ?, ?)",
         {m_admin, past, past});
    // An e-mail reminder of an event that was deleted, marked failed: nothing to send.
    Exec("INSERT INTO REMINDERS (LOCALID, TRANSTYPE, REMTYPE, USERID, REMDATE, MAILFAILED) VALUES "
         "('GONE', 'event', 'email', ?, ?, ?)",
         {m_admin, past, past});
    // Three keep-alives in a row must still give one message, so the row has to go once the mail
    // is out.
    for (int i = 0; i < 3; ++i) RunMember("StayLoggedIn", {"Acme", "a-session-nobody-has", m_admin, "10.9.9.9"});
    EXPECT_EQ(box.SinkMessages("smtp_plain", "token-retry").size(), 1u);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM REMINDERS WHERE LOCALID IN ('EVR', 'GONE')"), "0");

    // A user who no longer exists: the keep-alive in that user's name sends nothing and removes the reminders.
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH, REMACCOUNT) VALUES ('EVX', 'Orphan token-orphan', ?, "
         "?, 'retry@example.com')",
         {core::TSqlParam::DateTime(now + 1.0 / 24), core::TSqlParam::DateTime(now + 2.0 / 24)});
    // GONEUSER has no USERS row; the reminder points at a real event so that only the missing user
    // decides the outcome.
    Exec("INSERT INTO REMINDERS (LOCALID, TRANSTYPE, REMTYPE, USERID, REMDATE) VALUES ('EVX', 'event', 'email', "
         "'GONEUSER', ?)",
         {core::TSqlParam::DateTime(now + 20.0 / 86400)});
    RunMember("StayLoggedIn", {"Acme", "a-session-nobody-has", "GONEUSER", "10.9.9.9"});
    EXPECT_EQ(box.SinkMessages("smtp_plain", "token-orphan").size(), 0u);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM REMINDERS WHERE USERID = 'GONEUSER'"), "0");
}

// File names with &, <, > and blanks check that each name is escaped once for the HTML cell and
// once for the delete link.
TEST_F(Compose, SendAttachmentFolderMembers)
{
    const std::string folder = AttachFolder(m_admin);
    testutil::WriteText(folder + "/a&b <c>.txt", "x");
    testutil::WriteText(folder + "/mimefiletext.asp", "x");
    testutil::WriteText(folder + "/0123456789abcdef0123456789abcdef", "x");
    testutil::WriteText(folder + "/0123456789abcdef0123456789abcde.", "x");  // 32 characters with a dot: listed
    // Listed entries come sorted ("0…" before "a…"); mimefiletext.asp and the dotless 32-character
    // hex name are left out, and & < > and blanks are percent-encoded in the link.
    EXPECT_EQ(RunMember("GetEmailAttachSend", {"Acme", m_admin, "a-session-nobody-has", "English"}),
              "<table><tr><td>0123456789abcdef0123456789abcde.</td><td><a data-ajax=\"false\" "
              "href=\"./DialogAttach.asp?action=delete&filename=0123456789abcdef0123456789abcde.\"><img "
              "src=\"../images/DeleteOld.gif\">&nbsp;Delete</a></td></tr><tr><td>a&amp;b &lt;c&gt;.txt</td><td><a "
              "data-ajax=\"false\" href=\"./DialogAttach.asp?action=delete&filename=a%26b%20%3Cc%3E.txt\"><img "
              "src=\"../images/DeleteOld.gif\">&nbsp;Delete</a></td></tr></table>");
    // The path is given without a trailing slash, the same text AttachFolder built.
    EXPECT_EQ(RunMember("GetFilesAttachPath", {"Acme", m_admin}), folder);

    // The list makes a missing folder and answers nothing for it.
    EXPECT_EQ(RunMember("GetEmailAttachSend", {"Acme", "DEMOBOB", "a-session-nobody-has", "English"}), "");
    EXPECT_TRUE(fs::is_directory(m_root.SiteFolder() + "EMail/AttachSend/DEMOBOB"));
    // Only for a user of the site: another name makes no folder, whoever asks.
    for (const char* user : {"NOSUCHUSER", "<img src=x>"}) {
        EXPECT_THROW(RunMember("GetEmailAttachSend", {"Acme", user, "a-session-nobody-has", "English"}),
                     platform::EComError)
            << user;
        EXPECT_FALSE(fs::exists(m_root.SiteFolder() + "EMail/AttachSend/" + user)) << user;
    }

    RunMember("DeleteAttachSendFile", {"Acme", m_admin, "a-session-nobody-has", "a&b <c>.txt"});
    EXPECT_FALSE(fs::exists(folder + "/a&b <c>.txt"));
    // A parent step, a bare "..", or a path with a separator must throw rather than delete
    // anything outside the user's folder.
    for (const char* hostile : {"../../Data.fdb", "..", "x/y"})
        EXPECT_THROW(RunMember("DeleteAttachSendFile", {"Acme", m_admin, "a-session-nobody-has", hostile}),
                     platform::EComError)
            << hostile;
    for (const char* user : {"..", "a/b", ""}) {
        EXPECT_THROW(RunMember("GetFilesAttachPath", {"Acme", user}), platform::EComError) << user;
        EXPECT_THROW(RunMember("DeleteSendAttach", {"Acme", "a-session-nobody-has", user}), platform::EComError)
            << user;
    }
    // The hostile names above must not have touched the site database.
    EXPECT_TRUE(fs::exists(m_root.SiteDatabase()));
    RunMember("DeleteSendAttach", {"Acme", "a-session-nobody-has", m_admin});
    // fs::is_empty throws for a path that does not exist, so this also requires that clearing
    // keeps the folder.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Compose, AddAttachmentCopiesOnlyFilesOfTheSameSite)
{
    const std::string folder = AttachFolder(m_admin);
    fs::create_directories(m_root.SiteFolder() + "Library/Documents");
    testutil::WriteText(m_root.SiteFolder() + "Library/Documents/Price list.pdf", "pdf bytes");
    fs::create_directories(m_root.SiteFolder() + "EMail/Attach/" + m_admin);
    testutil::WriteText(m_root.SiteFolder() + "EMail/Attach/" + m_admin + "/forwarded.doc", "doc bytes");
    fs::create_directories(m_root.Root() + "Addrbooks/Beta/Library");
    testutil::WriteText(m_root.Root() + "Addrbooks/Beta/Library/other.pdf", "other site");
    // A link inside Acme's library that points into the Beta site's files, for the hostile list
    // below.
    fs::create_symlink(m_root.Root() + "Addrbooks/Beta/Library/other.pdf",
                       m_root.SiteFolder() + "Library/Documents/link.pdf");

    // The text "undefined" is answered unchanged and nothing is copied.
    EXPECT_EQ(RunMember("AddAttachment", {"Acme", m_admin, "a-session-nobody-has", "English", "undefined"}),
              "undefined");
    EXPECT_TRUE(fs::is_empty(folder));

    // A library file (letter case as the web address writes it) and a file of the message viewer (a forward).
    EXPECT_EQ(RunMember("AddAttachment", {"Acme", m_admin, "a-session-nobody-has", "English",
                                          "/Fennary/Addrbooks/Acme/library/Documents/Price list.pdf"}),
              m_root.SiteFolder() + "Library/Documents/Price list.pdf<br>" + folder + "/Price list.pdf");
    EXPECT_EQ(testutil::ReadText(folder + "/Price list.pdf"), "pdf bytes");
    RunMember("AddAttachment", {"Acme", m_admin, "a-session-nobody-has", "English",
                                "/Fennary/Addrbooks/Acme/EMail/Attach/" + m_admin + "/forwarded.doc"});
    EXPECT_EQ(testutil::ReadText(folder + "/forwarded.doc"), "doc bytes");

    // Refused: a parent step, another site, a link out of the site, the database in either letter
    // case, ini files of the root, a folder, a system path and a relative path.
    for (const char* hostile :
         {"/Fennary/Addrbooks/Acme/../Beta/Library/other.pdf", "/Fennary/Addrbooks/Beta/Library/other.pdf",
          "/Fennary/Addrbooks/Acme/Library/Documents/link.pdf", "/Fennary/Addrbooks/Acme/Data.fdb",
          "/Fennary/Addrbooks/Acme/data.FDB", "/Fennary/Tessaly.ini", "/Fennary/registry.ini",
          "/Fennary/Addrbooks/Acme/Library", "/etc/passwd", "../Addrbooks/Acme/Library/Documents/Price list.pdf"}) {
        EXPECT_THROW(RunMember("AddAttachment", {"Acme", m_admin, "a-session-nobody-has", "English", hostile}),
                     platform::EComError)
            << hostile;
    }
    // Only the two allowed copies may be in the folder after the hostile attempts.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Price list.pdf", "forwarded.doc"}));
}

TEST_F(Compose, TemplatesAndDialogs)
{
    const std::string templates = m_root.SiteFolder() + "Email/Templates";
    fs::create_directories(templates);
    // An empty templates folder still gives the list's frame with no entries.
    EXPECT_EQ(RunMember("GetEmailTemplates", {"Acme", "a-session-nobody-has"}), "template_templates : [\r\n],");
    testutil::WriteText(templates + "/Thanks.htm", "<p>thanks</p>");
    testutil::WriteText(templates + "/Offer \"new\".htm", "<p>offer</p>");
    // Entries are sorted ("Offer" before "Thanks"), and a double quote in a name is written as \"
    // in each of title, src and description.
    EXPECT_EQ(RunMember("GetEmailTemplates", {"Acme", "a-session-nobody-has"}),
              "template_templates : [\r\n{\r\ntitle : \"Offer \\\"new\\\".htm\",\r\n"
              "src : \"../Addrbooks/Acme/Email/Templates/Offer \\\"new\\\".htm\",\r\n"
              "description : \"../Addrbooks/Acme/Email/Templates/Offer \\\"new\\\".htm\"\r\n}\r\n,\r\n{\r\n"
              "title : \"Thanks.htm\",\r\nsrc : \"../Addrbooks/Acme/Email/Templates/Thanks.htm\",\r\n"
              "description : \"../Addrbooks/Acme/Email/Templates/Thanks.htm\"\r\n}\r\n],");
    EXPECT_EQ(RunMember("GetEmailTemplates", {"Beta", "a-session-nobody-has"}),
              "template_templates : [\r\n],");  // no folder
    // A site name with a parent step throws instead of reading another folder.
    EXPECT_THROW(RunMember("GetEmailTemplates", {"../Acme", "a-session-nobody-has"}), platform::EComError);

    fs::create_directories(m_root.Root() + "PageEMail");
    // The template is surrounded by CR LF; the expected answer has them trimmed and the
    // placeholder filled with the HTML-escaped caption of event EV9.
    testutil::WriteText(m_root.Root() + "PageEMail/Compose.htm", "\r\n<form>{events_caption_val}</form>\r\n\r\n");
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION) VALUES ('EV9', 'Meet <Bob>')");
    EXPECT_EQ(RunMember("GetEMailDialog", {"Acme", "Compose", "EV9", "blue", "English", "a-session-nobody-has"}),
              "<form>Meet &lt;Bob&gt;</form>");
    // Dialog names that step up or contain a separator must throw before any file is read.
    for (const char* hostile : {"../Compose", "..", "a/b"})
        EXPECT_THROW(RunMember("GetEMailDialog", {"Acme", hostile, "EV9", "blue", "English", "a-session-nobody-has"}),
                     platform::EComError)
            << hostile;
}

}  // namespace
