#include <gtest/gtest.h>

#include "mailcollect/Collector.h"
#include "platform/mail/Pop3.h"
#include "tests/mailcollect/CollectorFixture.h"

namespace {

using testutil::MailSandbox;
using testutil::SimpleMessage;
using testutil::TScriptedServer;

class Collector : public testutil::TCollectorFixture {
protected:
    std::vector<std::string> Run(mailcollect::TCollectorEvents events = {})
    {
        std::vector<std::string> log;
        auto memo = events.MemoLine;
        events.MemoLine = [&](const std::string& line) {
            log.push_back(line);
            if (memo) memo(line);
        };
        mailcollect::TCollector collector(Root(), events);
        collector.CheckMailExecute();
        return log;
    }

    // A message of exactly `size` bytes (CRLF lines), as the server will count it.
    static std::string MessageOfSize(const std::string& subject, size_t size)
    {
        std::string m = SimpleMessage(subject, "", "");
        while (size - m.size() > 72) m += std::string(70, 'x') + "\r\n";
        m += std::string(size - m.size() - 2, 'x') + "\r\n";
        return m;
    }
};

TEST_F(Collector, StoresEachNewMessageOnceWithItsRowAndFile)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    std::vector<std::string> messages = {
        SimpleMessage("a-quoted", "", "x\r\n").replace(0, 33, "From: \"Doe, Jane\" <jane@example.com>"),
        SimpleMessage("b-It's here"),
        MessageOfSize("c-1023", 1023),
        MessageOfSize("d-2048", 2048),
        "From: s@example.com\r\nTo: one@example.com, Two <two@example.com>\r\nSubject: e-two-to\r\n\r\nx\r\n",
        "From: s@example.com\r\nTo: r@example.com\r\nSubject: f-attach\r\nDate: nonsense\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
        "Content-Type: application/pdf; name=x.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n",
    };
    ASSERT_EQ(messages[2].size(), 1023u);
    ASSERT_EQ(messages[3].size(), 2048u);
    for (const std::string& m : messages) box.Deliver(user, m);
    std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    // An IMAP account of the site is left to the IMAP collector.
    std::string imap = AddAccount("Acme", "127.0.0.1", box.Port("imap"), user, box.Password(user), "IMAP");

    std::vector<std::string> statuses;
    mailcollect::TCollectorEvents events;
    events.Status = [&](const std::string& s) { statuses.push_back(s); };
    Run(events);
    EXPECT_EQ(Comment(), "Done");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Messsage 6 of 6"), statuses.end());
    EXPECT_EQ(statuses.back(), "Completed");

    std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
    ASSERT_EQ(rows.size(), messages.size());
    std::map<std::string, testutil::TEmailRow> bySubject;
    for (const auto& r : rows) bySubject[r.subject.substr(0, 1)] = r;
    EXPECT_EQ(bySubject["a"].from, "Doe, Jane <jane@example.com>");
    EXPECT_EQ(bySubject["b"].subject, "b-It's here");
    EXPECT_EQ(bySubject["b"].from, "Sender <sender@example.com>");
    EXPECT_EQ(bySubject["c"].siz, 0);
    EXPECT_EQ(bySubject["d"].siz, 2);
    EXPECT_EQ(bySubject["e"].to, "one@example.com, two@example.com");
    EXPECT_EQ(bySubject["f"].ath, 1);
    EXPECT_EQ(bySubject["b"].ath, 0);
    EXPECT_FALSE(bySubject["f"].rcv.empty());  // an unreadable date: now
    for (const auto& r : rows) {
        EXPECT_EQ(r.key.size(), 18u);
        std::string file = testutil::ReadText(MessageFile("Acme", account, r.key));
        EXPECT_NE(file.find("Subject: " + r.subject), std::string::npos) << r.key;
    }
    EXPECT_TRUE(Rows("Acme", imap).empty());

    // Nothing new: a second run stores nothing, also for another account holding the same UIDLs.
    std::string again = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    core::SetIniFileValue(Root() + "Tessaly.ini", "Comment", "Non yet");
    Run();
    EXPECT_EQ(Rows("Acme", account).size(), messages.size());
    EXPECT_TRUE(Rows("Acme", again).empty());
    EXPECT_EQ(Comment(), "Done");
}

TEST_F(Collector, OverLongValuesAreCutToTheirColumns)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    std::string to;
    for (int i = 0; i < 300; ++i) to += (i ? ", " : "") + std::string("recipient") + std::to_string(i) + "@example.com";
    box.Deliver(user, "From: s@example.com\r\nTo: " + to + "\r\nSubject: " + std::string(1500, 's') + "\r\n\r\nx\r\n");
    std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    Run();
    std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].to.size(), 4000u);
    EXPECT_EQ(rows[0].subject, std::string(1000, 's'));
}

TEST_F(Collector, FailingAccountsDoNotStopTheOthers)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    box.Deliver(user, SimpleMessage("good"));
    platform::RegWriteString(platform::kControlKey, "MailTimeout", "5");  // the silent account's wait
    TScriptedServer silent(testutil::SilentHandler());
    TScriptedServer noUidl([](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "+OK ready\r\n");
        for (;;) {
            std::string line = TScriptedServer::ReadLine(fd, stopping);
            if (line.empty() || line == "QUIT") return TScriptedServer::Write(fd, "+OK\r\n");
            if (line == "STAT") TScriptedServer::Write(fd, "+OK 1 100\r\n");
            else if (line == "LIST") TScriptedServer::Write(fd, "+OK\r\n1 100\r\n.\r\n");
            else if (line == "UIDL") TScriptedServer::Write(fd, "-ERR no\r\n");
            else if (line.rfind("RETR", 0) == 0) TScriptedServer::Write(fd, "+OK\r\nSubject: x\r\n\r\nx\r\n.\r\n");
            else TScriptedServer::Write(fd, "+OK\r\n");
        }
    });
    std::string refused = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, "wrong password");
    std::string quiet = AddAccount("Acme", "127.0.0.1", silent.Port(), "u", "p");
    std::string plain = AddAccount("Acme", "127.0.0.1", noUidl.Port(), "u", "p");
    std::string good = AddAccount("Beta", "localhost", box.Port("pop3s"), user, box.Password(user), "POP3", true);
    std::vector<std::string> log = Run();
    EXPECT_EQ(Comment(), "Done");
    EXPECT_TRUE(Rows("Acme", refused).empty());
    EXPECT_TRUE(Rows("Acme", quiet).empty());
    EXPECT_TRUE(Rows("Acme", plain).empty());
    ASSERT_EQ(Rows("Beta", good).size(), 1u);
    std::string all;
    for (const auto& l : log) all += l + "\n";
    EXPECT_NE(all.find("Account Account " + refused), std::string::npos) << all;
    EXPECT_EQ(all.find("wrong password"), std::string::npos) << all;
}

TEST_F(Collector, DoneIsWrittenWhenTheMasterCannotBeOpened)
{
    db::DropPooledAttachments();
    std::filesystem::remove(Root() + "Datamain/Datamain.fdb");
    std::vector<std::string> log = Run();
    EXPECT_EQ(Comment(), "Done");
    ASSERT_FALSE(log.empty());
}

TEST_F(Collector, SiteNamesThatAreNotOneFolderAreSkipped)
{
    Exec(Root() + "Datamain/Datamain.fdb", "INSERT INTO SSITE (SITENAME) VALUES (?)", {".."});
    std::vector<std::string> log = Run();
    EXPECT_EQ(Comment(), "Done");
    std::string all;
    for (const auto& l : log) all += l + "\n";
    EXPECT_NE(all.find("Site skipped, not a folder name: .."), std::string::npos) << all;
}

TEST_F(Collector, DeleteWithPurgeRemovesAndDisconnectKeeps)
{
    auto& box = MailSandbox();
    for (bool purge : {true, false}) {
        std::string user = box.NewUser();
        for (int i = 1; i <= 3; ++i) box.Deliver(user, SimpleMessage("m" + std::to_string(i)));
        std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
        mailcollect::TCollector* self = nullptr;
        mailcollect::TCollectorEvents events;
        bool acted = false;
        events.ProcessMessages = [&] {
            if (acted || self->Headers().empty()) return;
            acted = true;
            EXPECT_TRUE(self->Connected());
            self->Delete(0);
            if (purge)
                self->Purge();
            else
                self->Disconnect();
        };
        mailcollect::TCollector collector(Root(), events);
        self = &collector;
        collector.CheckMailExecute();
        EXPECT_TRUE(acted);
        mail::TPop3Client pop;
        pop.Connect({"127.0.0.1", box.Port("pop3")}, user, box.Password(user));
        EXPECT_EQ(pop.Stat().count, purge ? 2 : 3) << purge;
        pop.Quit();
        // The purged run went on afterwards and stored the rest; the disconnected one stopped there.
        EXPECT_EQ(Rows("Acme", account).size(), purge ? 3u : 1u) << purge;
    }
}

TEST_F(Collector, RetrieveShowsTheMessageAndSavesAttachments)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    box.Deliver(user,
                "From: \"Zed\" <z@example.com>\r\nTo: r@example.com\r\nCc: c@example.com\r\nSubject: parts\r\n"
                "Date: Tue, 01 Jul 2025 10:20:30 +0000\r\nX-Priority: 2\r\nOrganization: Org\r\n"
                "Disposition-Notification-To: z@example.com\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody text\r\n"
                "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"../a.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b--\r\n");
    AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    testutil::TTempDir dir;
    mailcollect::TCollector* self = nullptr;
    mailcollect::TRetrieved shown;
    bool retrieved = false;
    std::vector<std::string> statuses;
    mailcollect::TCollectorEvents events;
    events.Status = [&](const std::string& s) { statuses.push_back(s); };
    events.HeaderAdded = [&](const mailcollect::THeaderRow&) {
        retrieved = self->Retrieve(0, shown);
        EXPECT_EQ(self->DefaultAttachmentPath(0), mailcollect::AttachFolder() + "/a.bin");
        self->SaveAttachment(0, dir.File("saved.bin"));
    };
    mailcollect::TCollector collector(Root(), events);
    self = &collector;
    collector.CheckMailExecute();
    ASSERT_TRUE(retrieved);
    EXPECT_EQ(shown.from, "Zed <z@example.com>");
    EXPECT_EQ(shown.cc, "c@example.com");
    EXPECT_EQ(shown.priority, 3);
    EXPECT_EQ(shown.organization, "Org");
    EXPECT_EQ(shown.receiptTo, "z@example.com");
    EXPECT_EQ(shown.text, "body text");
    ASSERT_EQ(shown.attachments.size(), 1u);
    EXPECT_EQ(testutil::ReadText(dir.File("saved.bin")), std::string("\x00\x01\x02", 3));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Retrieving message \"\""), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Decoding attachments (2)"), statuses.end());
    EXPECT_FALSE(collector.Connected());
}

// A message holding NUL bytes is stored as the server sent it, not cut at the first NUL.
TEST_F(Collector, StoresTheBytesTheServerSent)
{
    auto& box = MailSandbox();
    const std::string user = box.NewUser();
    static const char kBody[] = "abc\0def\r\n\0\r\nlast\r\n";
    const std::string message = SimpleMessage("nul", "", std::string(kBody, sizeof kBody - 1));
    box.Deliver(user, message);
    const std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    Run();
    std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].subject, "nul");
    EXPECT_EQ(testutil::ReadText(MessageFile("Acme", account, rows[0].key)), message);
}

}  // namespace
