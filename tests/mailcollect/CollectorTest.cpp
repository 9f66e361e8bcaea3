/*
 * Runs the POP3 collector end to end against the sandbox's mail servers and hand-scripted servers,
 * then checks what it left: each account's EMAIL rows and .eml files, the Comment value of
 * Tessaly.ini, and the status and memo lines. Each test delivers messages to fresh sandbox users
 * and adds active accounts through the fixture, whose SetUp has deactivated every other account,
 * so one run collects only that test's mailboxes. Several tests hook ProcessMessages or
 * HeaderAdded and call back into the running collector through a pointer set after construction,
 * acting on its header list mid-run. Before a second run Comment is reset to "Non yet", so a later
 * "Done" proves that run wrote it.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "mailcollect/Collector.h"
#include "platform/mail/Pop3.h"
#include "tests/mailcollect/CollectorFixture.h"

namespace {

using testutil::MailSandbox;
using testutil::SimpleMessage;
using testutil::TScriptedServer;

// Adds to the data-root fixture a synchronous run that returns the memo log, and a builder for
// messages of an exact byte size.
class Collector : public testutil::TCollectorFixture {
protected:
    // The caller's own MemoLine still sees every line, and the other events pass through
    // unchanged. CheckMailExecute returns only after the run, so the lambda's reference to log
    // never outlives it.
    std::vector<std::string> Run(mailcollect::TCollectorEvents events = {})
    {
        std::vector<std::string> log;
        // Copied out first because the next statement replaces the field; calling events.MemoLine
        // from inside the new lambda would call itself.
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
        // Headers plus the blank line come to 149 bytes for a six-character subject. For 1023,
        // twelve 72-byte lines bring the rest from 874 down to 10, then 8 x's and CRLF fill it
        // exactly. The size must exceed the header part by at least 2, or the unsigned subtraction
        // wraps.
        std::string m = SimpleMessage(subject, "", "");
        while (size - m.size() > 72) m += std::string(70, 'x') + "\r\n";
        m += std::string(size - m.size() - 2, 'x') + "\r\n";
        return m;
    }
};

// Covers a quoted display name with a comma, an apostrophe in a subject, sizes around a 1 KB
// boundary, two recipients, and an attachment with an unreadable date; then checks that a second
// run adds nothing.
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
    // 1023 and 2048 bytes lie on either side of a 1024-byte boundary; the SIZ checks below expect
    // 0 and 2 for them.
    ASSERT_EQ(messages[2].size(), 1023u);
    ASSERT_EQ(messages[3].size(), 2048u);
    for (const std::string& m : messages) box.Deliver(user, m);
    // An IMAP account naming the same user is added to the same site; its rows must stay empty
    // after the POP3 run.
    std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    // An IMAP account of the site is left to the IMAP collector.
    std::string imap = AddAccount("Acme", "127.0.0.1", box.Port("imap"), user, box.Password(user), "IMAP");

    std::vector<std::string> statuses;
    mailcollect::TCollectorEvents events;
    events.Status = [&](const std::string& s) { statuses.push_back(s); };
    Run(events);
    EXPECT_EQ(Comment(), "Done");
    // Six messages were delivered, so the per-message status must reach the last of six, and the
    // final status must be "Completed".
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Messsage 6 of 6"), statuses.end());
    EXPECT_EQ(statuses.back(), "Completed");

    std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
    ASSERT_EQ(rows.size(), messages.size());
    std::map<std::string, testutil::TEmailRow> bySubject;
    // Each subject starts with a distinct letter a to f, so the first letter picks out the row.
    for (const auto& r : rows) bySubject[r.subject.substr(0, 1)] = r;
    // The first message's From line, the 33 bytes before its CRLF, was replaced by a quoted name
    // with a comma; the stored sender drops the quotes.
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
        // Every stored key is 18 characters long, and key plus ".eml" names the message file under
        // the account folder.
        EXPECT_EQ(r.key.size(), 18u);
        std::string file = testutil::ReadText(MessageFile("Acme", account, r.key));
        EXPECT_NE(file.find("Subject: " + r.subject), std::string::npos) << r.key;
    }
    EXPECT_TRUE(Rows("Acme", imap).empty());

    // Nothing new: a second run stores nothing, also for another account of the same mailbox.
    std::string again = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    // Reset so the "Done" checked below can only come from the second run.
    core::SetIniFileValue(Root() + "Tessaly.ini", "Comment", "Non yet");
    Run();
    EXPECT_EQ(Rows("Acme", account).size(), messages.size());
    // The new account names the same mailbox, so its messages already count as stored and it
    // receives no rows.
    EXPECT_TRUE(Rows("Acme", again).empty());
    EXPECT_EQ(Comment(), "Done");
}

// 300 recipients give a To header of several thousand bytes and the subject is 1500 bytes; the row
// keeps 4000 and 1000 of them.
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
    // Set below the fixture's 20 so the silent server's account gives up quickly while the other
    // accounts still run.
    platform::RegWriteString(platform::kControlKey, "MailTimeout", "5");  // the silent account's wait
    TScriptedServer silent(testutil::SilentHandler());
    // Lists one 100-byte message and answers every command with +OK except UIDL, which fails; an
    // empty line (closed or stopping) gets a final +OK. The test expects no row from this account.
    TScriptedServer noUidl([](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "+OK ready\r\n");
        for (;;) {
            std::string line = TScriptedServer::ReadLine(fd, stopping);
            if (line.empty() || line == "QUIT") return TScriptedServer::Write(fd, "+OK\r\n");
            if (line == "STAT")
                TScriptedServer::Write(fd, "+OK 1 100\r\n");
            else if (line == "LIST")
                TScriptedServer::Write(fd, "+OK\r\n1 100\r\n.\r\n");
            else if (line == "UIDL")
                TScriptedServer::Write(fd, "-ERR no\r\n");
            else if (line.rfind("RETR", 0) == 0)
                TScriptedServer::Write(fd, "+OK\r\nSubject: x\r\n\r\nx\r\n.\r\n");
            else
                TScriptedServer::Write(fd, "+OK\r\n");
        }
    });
    // Fails at login: the sandbox user exists but the password is wrong.
    std::string refused = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, "wrong password");
    std::string quiet = AddAccount("Acme", "127.0.0.1", silent.Port(), "u", "p");
    std::string plain = AddAccount("Acme", "127.0.0.1", noUidl.Port(), "u", "p");
    // Sits on the other site and uses the sandbox's TLS port, checked against the CA file set in
    // SetUp; it must still store its message after three failing accounts.
    std::string good = AddAccount("Beta", "localhost", box.Port("pop3s"), user, box.Password(user), "POP3", true);
    std::vector<std::string> log = Run();
    EXPECT_EQ(Comment(), "Done");
    EXPECT_TRUE(Rows("Acme", refused).empty());
    EXPECT_TRUE(Rows("Acme", quiet).empty());
    EXPECT_TRUE(Rows("Acme", plain).empty());
    ASSERT_EQ(Rows("Beta", good).size(), 1u);
    std::string all;
    for (const auto& l : log) all += l + "\n";
    // The failure is logged under the account's NAME, "Account " followed by its id, and the
    // password text never appears in the log.
    EXPECT_NE(all.find("Account Account " + refused), std::string::npos) << all;
    EXPECT_EQ(all.find("wrong password"), std::string::npos) << all;
}

TEST_F(Collector, DoneIsWrittenWhenTheMasterCannotBeOpened)
{
    // Pooled attachments are dropped first so that no open connection still holds the master file
    // when it is removed.
    db::DropPooledAttachments();
    std::filesystem::remove(Root() + "Datamain/Datamain.fdb");
    std::vector<std::string> log = Run();
    EXPECT_EQ(Comment(), "Done");
    // Even with no master database the run writes "Done" and logs at least one line.
    ASSERT_FALSE(log.empty());
}

TEST_F(Collector, SiteNamesThatAreNotOneFolderAreSkipped)
{
    // A site name of ".." would lead out of the Addrbooks folder; the run skips it, names it in
    // the log and still finishes.
    Exec(Root() + "Datamain/Datamain.fdb", "INSERT INTO SSITE (SITENAME) VALUES (?)", {".."});
    std::vector<std::string> log = Run();
    EXPECT_EQ(Comment(), "Done");
    std::string all;
    for (const auto& l : log) all += l + "\n";
    EXPECT_NE(all.find("Site skipped, not a folder name: .."), std::string::npos) << all;
}

// Two rounds, purge then disconnect, each deleting message 0 from the first call that has headers,
// then checking the server's count and the stored rows.
TEST_F(Collector, DeleteWithPurgeRemovesAndDisconnectKeeps)
{
    auto& box = MailSandbox();
    for (bool purge : {true, false}) {
        // Accounts added in the purge round are still active, so they are turned off before this
        // round's account is added.
        DeactivateAccounts();  // the run of each round collects that round's mailbox alone
        std::string user = box.NewUser();
        for (int i = 1; i <= 3; ++i) box.Deliver(user, SimpleMessage("m" + std::to_string(i)));
        std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
        // The event needs the collector, which exists only after the events are handed over, so
        // the pointer is filled in right after construction.
        mailcollect::TCollector* self = nullptr;
        mailcollect::TCollectorEvents events;
        bool acted = false;
        events.ProcessMessages = [&] {
            // ProcessMessages can fire more than once; only the first call that sees headers acts.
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
        // Purging commits the deletion on the server, leaving 2 of 3; disconnecting without it
        // leaves all 3.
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
    box.Deliver(
        user,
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
    // Runs while the collector is still connected, so Retrieve and SaveAttachment can fetch
    // message 0 from the server.
    events.HeaderAdded = [&](const mailcollect::THeaderRow&) {
        retrieved = self->Retrieve(0, shown);
        // The attachment names "../a.bin"; the default path keeps only "a.bin", placed under
        // AttachFolder.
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
    // The saved file holds the decoded base64 part, byte for byte, including a NUL.
    EXPECT_EQ(testutil::ReadText(dir.File("saved.bin")), std::string("\x00\x01\x02", 3));
    // The message has no Message-ID header, so the retrieval status quotes an empty name.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Retrieving message \"\""), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Decoding attachments (2)"), statuses.end());
    // Once the run has finished the collector is no longer connected.
    EXPECT_FALSE(collector.Connected());
}

// A UIDL is unique within one mailbox only: two mailboxes that list the same UIDL are both collected, while one
// mailbox named by two accounts is collected once.
TEST_F(Collector, AUidlCountsAsStoredOnlyForTheSameMailbox)
{
    // Both messages go in with the same folder and number 7; the last check of each run expects
    // their UIDLs to be equal.
    auto& box = MailSandbox();
    const std::string first = box.NewUser(), second = box.NewUser();
    box.Deliver(first, SimpleMessage("first"), "INBOX", 7);
    box.Deliver(second, SimpleMessage("second"), "INBOX", 7);
    const std::string a = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), first, box.Password(first));
    const std::string b = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), second, box.Password(second));
    const std::string again = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), first, box.Password(first));
    // The second run must add nothing to any of the three accounts.
    for (int run = 1; run <= 2; ++run) {
        core::SetIniFileValue(Root() + "Tessaly.ini", "Comment", "Non yet");
        Run();
        // a and again name the same mailbox; only one of them stores its message, so their rows
        // are counted together.
        std::vector<testutil::TEmailRow> rows = Rows("Acme", a), other = Rows("Acme", again);
        rows.insert(rows.end(), other.begin(), other.end());
        ASSERT_EQ(rows.size(), 1u) << run;  // the first mailbox's message, in one of its two accounts
        EXPECT_EQ(rows[0].subject, "first");
        std::vector<testutil::TEmailRow> seconds = Rows("Acme", b);
        ASSERT_EQ(seconds.size(), 1u) << run;
        EXPECT_EQ(seconds[0].subject, "second");
        EXPECT_EQ(seconds[0].udl, rows[0].udl);  // the same UIDL in two mailboxes
    }
}

// The header list of a site holds the rows of each of its accounts; a row of another account than the connected
// one is acted on by nobody: its message number names some other message of the connected mailbox.
TEST_F(Collector, ManualActionsTakeOnlyRowsOfTheConnectedMailbox)
{
    auto& box = MailSandbox();
    const std::string first = box.NewUser(), second = box.NewUser();
    box.Deliver(first, SimpleMessage("one"));
    box.Deliver(second, SimpleMessage("two"));
    AddAccount("Acme", "127.0.0.1", box.Port("pop3"), first, box.Password(first));
    AddAccount("Acme", "127.0.0.1", box.Port("pop3"), second, box.Password(second));
    mailcollect::TCollector* self = nullptr;
    mailcollect::TCollectorEvents events;
    bool acted = false;
    events.HeaderAdded = [&](const mailcollect::THeaderRow&) {
        // HeaderAdded fires once per row; when the list has two rows the second mailbox is
        // connected, and row 0 came from the first one.
        if (self->Headers().size() != 2) return;  // row 0 is the other mailbox's message 1
        acted = true;
        mailcollect::TRetrieved shown;
        // Retrieve refuses row 0; Delete and Purge must leave both mailboxes untouched, which the
        // loop below checks as one message each.
        EXPECT_FALSE(self->Retrieve(0, shown));
        self->Delete(0);
        self->Purge();
    };
    mailcollect::TCollector collector(Root(), events);
    self = &collector;
    collector.CheckMailExecute();
    EXPECT_TRUE(acted);
    for (const std::string& user : {first, second}) {
        mail::TPop3Client pop(testutil::SandboxSettings(20));
        pop.Connect({"127.0.0.1", box.Port("pop3")}, user, box.Password(user));
        EXPECT_EQ(pop.Stat().count, 1) << user;
        pop.Quit();
    }
}

// What the window shows of a message is bounded whatever the message holds: a 64 KB subject (the seed of the MIME
// reader's fuzzing), a long sender and Message-ID reach the header list, the status and the memo cut, with their
// length; the row stores what its column takes.
TEST_F(Collector, TheWindowShowsBoundedTextsWhateverAMessageHolds)
{
    // The seed from the MIME fuzzing corpus is over 64 KB and carries a very long subject.
    const std::string seed = testutil::ReadText(std::string(TESSALY_SOURCE_DIR) + "/fuzz/corpus/mime/long-subject.eml");
    ASSERT_GT(seed.size(), 65536u);
    auto& box = MailSandbox();
    const std::string user = box.NewUser();
    box.Deliver(user, seed);
    box.Deliver(user, "From: " + std::string(20000, 'n') + " <s@example.com>\r\nMessage-ID: <" +
                          std::string(20000, 'i') + "@example.com>\r\nSubject: long sender\r\n\r\nx\r\n");
    const std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    mailcollect::TCollector* self = nullptr;
    std::vector<mailcollect::THeaderRow> shown;
    std::vector<std::string> lines;
    mailcollect::TCollectorEvents events;
    events.HeaderAdded = [&](const mailcollect::THeaderRow& row) {
        shown.push_back(row);
        EXPECT_EQ(self->Headers().back().subject, row.subject);  // the list of the actions holds what is shown
        mailcollect::TRetrieved retrieved;                       // its status names the Message-ID
        // Retrieves the row just added, the last one in the list.
        EXPECT_TRUE(self->Retrieve(self->Headers().size() - 1, retrieved));
    };
    events.Status = [&](const std::string& line) { lines.push_back(line); };
    events.MemoLine = [&](const std::string& line) { lines.push_back(line); };
    mailcollect::TCollector collector(Root(), events);
    self = &collector;
    collector.CheckMailExecute();

    ASSERT_EQ(shown.size(), 2u);
    // Shown cells and status or memo lines may exceed their byte limits by at most 40, room for
    // the "... (N bytes)" note.
    const size_t cell = mailcollect::kShownBytes + 40, line = mailcollect::kShownLineBytes + 40;
    for (const mailcollect::THeaderRow& row : shown)
        for (const std::string* text : {&row.subject, &row.sender, &row.date, &row.messageId, &row.uid})
            EXPECT_LE(text->size(), cell) << text->substr(0, 80);
    // A cut subject keeps its beginning and ends with a note giving the original length, which
    // starts with 6553.
    EXPECT_EQ(shown[0].subject.rfind("long subject 00000 long subject 00001 ", 0), 0u) << shown[0].subject;
    EXPECT_NE(shown[0].subject.find("... (6553"), std::string::npos) << shown[0].subject;
    EXPECT_NE(shown[1].messageId.find("bytes)"), std::string::npos) << shown[1].messageId;
    for (const std::string& text : lines) EXPECT_LE(text.size(), line) << text.substr(0, 80);

    std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
    ASSERT_EQ(rows.size(), 2u);
    std::set<std::string> subjects{rows[0].subject, rows[1].subject};
    // The stored subject is the first 1000 bytes of the seed's Subject value.
    EXPECT_EQ(subjects.count(std::string(seed.substr(seed.find("Subject: ") + 9, 1000))), 1u);
}

// A message holding NUL bytes is stored as the server sent it, not cut at the first NUL.
TEST_F(Collector, StoresTheBytesTheServerSent)
{
    auto& box = MailSandbox();
    const std::string user = box.NewUser();
    // sizeof minus one drops only the literal's closing NUL, so the string keeps the two NULs
    // inside the body.
    static const char kBody[] = "abc\0def\r\n\0\r\nlast\r\n";
    const std::string message = SimpleMessage("nul", "", std::string(kBody, sizeof kBody - 1));
    box.Deliver(user, message);
    const std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    Run();
    std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].subject, "nul");
    // The message file must equal the delivered message byte for byte, NULs included.
    EXPECT_EQ(testutil::ReadText(MessageFile("Acme", account, rows[0].key)), message);
}

// Files of a run that was killed before their rows were committed are removed when the account's next run starts,
// and the log says how many; every file a row names, and every file that is no message file, stays.
TEST_F(Collector, MessageFilesThatNoRowNamesAreRemovedWhenTheAccountStarts)
{
    auto& box = MailSandbox();
    const std::string user = box.NewUser();
    box.Deliver(user, SimpleMessage("kept"));
    const std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    Run();
    std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
    ASSERT_EQ(rows.size(), 1u);
    const std::string folder = Root() + "Addrbooks/Acme/Email/Accounts/" + account + "/";
    // Two orphan files named like keys, a half-written .tmp and a file that is not a message file,
    // added after a finished run.
    testutil::WriteText(folder + "261214083000123456.eml", "orphan");
    testutil::WriteText(folder + "261214083000123457.eml", "orphan");
    testutil::WriteText(folder + "261214083000123458.eml.tmp", "half written");
    testutil::WriteText(folder + "notes.txt", "no message file");

    core::SetIniFileValue(Root() + "Tessaly.ini", "Comment", "Non yet");
    std::vector<std::string> log = Run();
    // Files returns sorted names; only the row's own file and notes.txt remain, and the .tmp file
    // counts among the three removed.
    EXPECT_EQ(Files("Acme", account), (std::vector<std::string>{rows[0].key + ".eml", "notes.txt"}));
    std::string all;
    for (const std::string& l : log) all += l + "\n";
    EXPECT_NE(all.find("removed 3 message files that no row names"), std::string::npos) << all;
    // The clean-up does not cause the stored message to be collected again.
    EXPECT_EQ(Rows("Acme", account).size(), 1u);
}

}  // namespace
