#include <gtest/gtest.h>

#include <string_view>

#include "platform/mail/Imap.h"
#include "tests/support/MailSandbox.h"

namespace {

using testutil::MailSandbox;

mail::TMailSettings Settings(int timeout = 5) { return testutil::SandboxSettings(timeout); }

std::string Message(const std::string& subject)
{
    return "From: =?utf-8?B?WsO2ZQ==?= <zoe@example.com>\r\nTo: a@example.com, B <b@example.com>\r\nSubject: " +
           subject + "\r\nDate: Tue, 01 Jul 2025 10:20:30 +0000\r\n\r\nbody\r\n";
}

class Imap : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_user = MailSandbox().NewUser();
        for (int i = 1; i <= 7; ++i) MailSandbox().Deliver(m_user, Message("m" + std::to_string(i)));
        MailSandbox().Deliver(m_user, Message("in folder"), mail::EncodeMailboxName("Archiv &\xC3\xBC"));
    }
    void Connect(mail::TImapClient& imap, bool tls = false)
    {
        imap.Connect({tls ? "localhost" : "127.0.0.1", MailSandbox().Port(tls ? "imaps" : "imap"),
                      tls ? mail::TSecurity::ImplicitTls : mail::TSecurity::Plain},
                     m_user, MailSandbox().Password(m_user));
    }
    std::string m_user;
};

TEST_F(Imap, ListsSelectsAndFetchesEnvelopes)
{
    mail::TImapClient imap(Settings());
    Connect(imap, true);
    EXPECT_TRUE(imap.HasCapability("UIDPLUS"));
    EXPECT_TRUE(imap.HasCapability("move"));
    std::vector<std::string> boxes = imap.ListMailboxes();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "INBOX"), boxes.end());
    mail::TImapSelection sel = imap.Select("INBOX");
    EXPECT_EQ(sel.exists, 7u);
    EXPECT_NE(sel.uidValidity, 0u);
    imap.Check();
    std::vector<mail::TImapEnvelope> list = imap.FetchEnvelopes(3, 7);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].number, 3u);
    EXPECT_EQ(list[0].subject, "m3");
    ASSERT_EQ(list[0].from.size(), 1u);
    EXPECT_EQ(list[0].from[0].DisplayText(), "Z\xC3\xB6"
                                             "e <zoe@example.com>");
    ASSERT_EQ(list[0].to.size(), 2u);
    EXPECT_EQ(list[0].to[1].address, "b@example.com");
    EXPECT_TRUE(list[0].date.has_value());
    std::string raw = imap.FetchMessage(list[1].uid, true);
    EXPECT_NE(raw.find("Subject: m4"), std::string::npos);
    imap.Logout();
}

TEST_F(Imap, StoresCopiesMovesAndExpungesByUid)
{
    mail::TImapClient imap(Settings());
    Connect(imap);
    imap.Select("INBOX");
    std::vector<std::uint32_t> uids = imap.Uids({3, 5, 7}, false);
    ASSERT_EQ(uids.size(), 3u);
    imap.Store(uids, true, mail::TImapFlagChange::Add, {"\\Flagged"});
    imap.Store({1}, false, mail::TImapFlagChange::Add, {"\\Deleted"});  // an unrelated deleted message
    std::vector<mail::TImapEnvelope> list = imap.FetchEnvelopes(1, 7);
    EXPECT_NE(std::find(list[4].flags.begin(), list[4].flags.end(), "\\Flagged"), list[4].flags.end());
    EXPECT_TRUE(list[3].flags.empty());

    std::string folder = "Archiv &\xC3\xBC";
    imap.UidMove({uids[0]}, folder);
    imap.Copy({uids[1]}, true, folder);
    imap.Store({uids[1]}, true, mail::TImapFlagChange::Add, {"\\Deleted"});
    imap.UidExpunge({uids[1]});
    EXPECT_EQ(imap.Select("INBOX").exists, 5u);  // message 1, still \Deleted, stays
    EXPECT_TRUE(imap.Uids({uids[0], uids[1]}, true).empty());
    EXPECT_EQ(imap.Select(folder).exists, 3u);
    EXPECT_THROW(imap.FetchMessage(999, true), mail::EMailError);
}

TEST_F(Imap, HostileNamesAreRefusedAndAKickIsAStreamError)
{
    mail::TImapClient imap(Settings());
    for (const char* bad : {"INBOX\r\na LOGOUT", "a\nb", "a\rb"}) {
        Connect(imap);
        try {
            imap.Select(bad);
            ADD_FAILURE() << bad;
        } catch (const mail::EMailError& e) {
            EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Input);
        }
        EXPECT_THROW(imap.Copy({1}, false, bad), mail::EMailError);
        EXPECT_TRUE(imap.Connected());
    }
    EXPECT_THROW(imap.Connect({"127.0.0.1", MailSandbox().Port("imap")}, "u\r\nx", "p"), mail::EMailError);
    Connect(imap);
    imap.Select("INBOX");
    ASSERT_EQ(MailSandbox().Kick(m_user), 0);
    try {
        imap.Noop();
        imap.Noop();
        FAIL();
    } catch (const mail::EMailError& e) {
        EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Stream) << e.what();
    }
    EXPECT_FALSE(imap.Connected());
    Connect(imap);
    EXPECT_EQ(imap.Select("INBOX").exists, 7u);
}

TEST_F(Imap, LogShowsNoPassword)
{
    std::vector<std::string> lines;
    mail::TImapClient imap(Settings(), [&](const std::string& line) { lines.push_back(line); });
    Connect(imap);
    imap.Select("INBOX");
    imap.Logout();
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("LOGIN ***"), std::string::npos) << all;
    EXPECT_EQ(all.find(MailSandbox().Password(m_user)), std::string::npos) << all;
}

// A server that names no capability at all (not in its greeting, not in the CAPABILITY answer) ended the process
// inside libetpan; now the session simply has none.
TEST(ImapScripted, ServerWithoutAnyCapabilityLogsIn)
{
    // What the server sends before the tagged OK of each CAPABILITY: nothing, or an empty list.
    for (const char* untagged : {"", "* CAPABILITY\r\n", "* CAPABILITY \r\n"}) {
        testutil::TScriptedServer server([untagged](int fd, const std::atomic<bool>& stopping) {
            using S = testutil::TScriptedServer;
            S::Write(fd, "* OK ready\r\n");
            for (std::string line; !(line = S::ReadLine(fd, stopping)).empty();) {
                const std::string tag = line.substr(0, line.find(' '));
                S::Write(fd, (line.find("CAPABILITY") != std::string::npos ? std::string(untagged) : "") + tag +
                                 " OK done\r\n");
            }
        });
        mail::TImapClient imap(Settings());
        try {
            imap.Connect({"127.0.0.1", server.Port()}, "user", "secret");
            EXPECT_FALSE(imap.HasCapability("MOVE")) << untagged;
            imap.Noop();
        } catch (const mail::EMailError& e) {
            // libetpan may find an empty list unreadable: a failure, not the end of the process.
            EXPECT_FALSE(imap.Connected()) << untagged << e.what();
        }
        imap.Logout();
    }
}

// A server whose answers break the protocol's grammar in shapes that end the process inside libetpan's parser:
// the answer is refused before libetpan reads it, and the session ends with an error as after a dropped
// connection. Ordinary answers (free text with unbalanced parentheses, literals holding anything) still pass.
TEST(ImapScripted, MalformedAnswersEndTheSessionNotTheProcess)
{
    using namespace std::literals;
    struct TCase {
        std::string_view greeting;
        std::string_view list;    // untagged lines before LIST's tagged OK
        std::string_view select;  // untagged lines before SELECT's tagged OK
        bool selects;             // SELECT answers (else Connect, LIST or SELECT fails)
    };
    const TCase cases[] = {
        // The greeting cut off by a bare LF, and greetings with a code of a mailbox's flags or of a search.
        {"* OK [PERMANENTFLAGS (\n"sv, ""sv, ""sv, false},
        {"* OK [PERMANENTFLAGS (\\Seen \\*)] ready\r\n"sv, ""sv, ""sv, false},
        {"* OK [BADCHARSET (UTF-8)] ready\r\n"sv, ""sv, ""sv, false},
        // Flag lists in SELECT's answer that are no lists of flags.
        {"* OK ready\r\n"sv, ""sv, "* FLAGS (\\Seen)\r\n* OK [PERMANENTFLAGS (\r\n"sv, false},
        {"* OK ready\r\n"sv, ""sv, "* OK [PERMANENTFLAGS (\\\\)] x\r\n"sv, false},
        {"* OK ready\r\n"sv, ""sv, "* OK [PERMANENTFLAGS (\x01\x01 \\Seen)] x\r\n"sv, false},
        {"* OK ready\r\n"sv, ""sv, "* OK [PERMANENTFLAGS ((a))] x\r\n"sv, false},
        // Framing: a bare LF, a NUL, a list or a string left open, a status ending in a literal's sign.
        {"* OK ready\r\n"sv, ""sv, "* 2 EXISTS\n"sv, false},
        {"* OK ready\r\n"sv, ""sv, "* OK [UNSEEN 1] a\0b\r\n"sv, false},
        {"* OK ready\r\n"sv, "* LIST (\\HasNoChildren \"/\" INBOX\r\n"sv, ""sv, false},
        {"* OK ready\r\n"sv, "* LIST () \"/ INBOX\r\n"sv, ""sv, false},
        {"* OK ready\r\n"sv, "* LIST ()) \"/\" INBOX\r\n"sv, ""sv, false},
        {"* OK ready\r\n"sv, "* OK note {40}\r\n"sv, ""sv, false},
        // A literal after an answer libetpan cannot read: freeing the session reads nothing more (it would take the
        // literal's bytes for answers of their own).
        {"*\\D{4}\r\n\r\n* OK [PERMANENTFLAGS (\r\n\""sv, ""sv, ""sv, false},
        {"* OK ready\r\n"sv, "* LIST ((( \"/\" {26}\r\n\r\n* OK [PERMANENTFLAGS (\r\n)))\r\n"sv, ""sv, false},
        // What real servers send: free text with anything in it, literals holding anything.
        {"* OK [CAPABILITY IMAP4rev1 LITERAL+] Dovecot ready (\r\n"sv,
         "* LIST (\\HasNoChildren) \"/\" {6}\r\nA (\"\n\x01\r\n* LIST () \"/\" \"a \\\"(\\\" b\"\r\n"sv,
         "* FLAGS (\\Answered \\Seen $Forwarded)\r\n* OK [PERMANENTFLAGS (\\Answered \\Seen $Forwarded \\*)] Ok\r\n"
         "* 2 EXISTS\r\n* OK [UNSEEN 1] First unseen :-( \"\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n"sv,
         true},
    };
    for (const TCase& c : cases) {
        const std::string label = std::string(c.greeting) + "|" + std::string(c.list) + "|" + std::string(c.select);
        testutil::TScriptedServer server([&c](int fd, const std::atomic<bool>& stopping) {
            using S = testutil::TScriptedServer;
            S::Write(fd, std::string(c.greeting));
            for (std::string line; !(line = S::ReadLine(fd, stopping)).empty();) {
                const std::string tag = line.substr(0, line.find(' '));
                std::string answer;
                if (line.find(" LIST ") != std::string::npos) answer = c.list;
                if (line.find(" SELECT ") != std::string::npos) answer = c.select;
                S::Write(fd, answer + tag + " OK done\r\n");
            }
        });
        mail::TImapClient imap(Settings());
        try {
            imap.Connect({"127.0.0.1", server.Port()}, "user", "secret");
            std::vector<std::string> boxes = imap.ListMailboxes();
            EXPECT_EQ(imap.Select("INBOX").exists, 2u) << label;
            EXPECT_TRUE(c.selects) << label;
            ASSERT_EQ(boxes.size(), 2u) << label;
            EXPECT_EQ(boxes[0].rfind("A (\"", 0), 0u) << label;  // the literal came through whole
            EXPECT_EQ(boxes[1], "a \"(\" b") << label;
        } catch (const mail::EMailError& e) {
            EXPECT_FALSE(c.selects) << label << e.what();
            EXPECT_NE(e.Kind(), mail::TMailErrorKind::Protocol) << label << e.what();
            EXPECT_FALSE(imap.Connected()) << label;
        }
        imap.Logout();
    }
}

}  // namespace
