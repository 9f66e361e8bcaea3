/*
 * Tests for the IMAP worker manager, run against a sandbox mail server. A fixture builds a
 * TImapManager whose replies are queued under a mutex and handed out first-in first-out by Next.
 * Helpers wrap connect, list and set-variable, and Flags reads message flags over a separate
 * direct IMAP session. Each helper sends one command through the manager and takes one reply, so a
 * test must consume replies in order, including the GetTree reply that follows IMAPConnect.
 * TDroppingImapProxy sits between a worker and the server; the tests also steer the manager
 * through registry values and a test clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "core/MailService.h"
#include "mailcollect/ImapWorkers.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/mail/Imap.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/MailSandbox.h"
#include "tests/support/MainLoop.h"

namespace {

using mailcollect::TConnectVars;
using mailcollect::TImapManager;
using mailcollect::TImapReply;
using testutil::MailSandbox;

using testutil::TMainLoop;

// Builds a raw message with CRLF line ends, a fixed Date header, a subject carrying a bar and a
// body "body i", so each delivered message can be told apart by its number.
std::string Message(int i)
{
    return "From: Sender <s@example.com>\r\nTo: r@example.com\r\nSubject: Message " + std::to_string(i) +
           " | with bar\r\nDate: Tue, 01 Jul 2025 10:20:30 +0000\r\n\r\nbody " + std::to_string(i) + "\r\n";
}

// A loopback proxy to the sandbox's IMAP server that makes it a server without MOVE whose connection drops once
// around a COPY: MOVE is taken out of every capability list, and the first connection that sends a COPY is closed
// on both sides either before the COPY reaches the server or right after its tagged OK has been passed on. Once
// RefuseEnvelopes is called, it answers every envelope FETCH with a NO and no data.
class TDroppingImapProxy {
public:
    enum class TDrop { BeforeCopy, AfterCopyOk };
    // Takes effect only for envelope FETCH lines sent after the call; earlier commands pass
    // through unchanged.
    void RefuseEnvelopes() { m_refuseEnvelopes = true; }
    // The handler lambda captures this, so the proxy must outlive every connection it serves; each
    // connection runs Serve with the server's stop flag.
    TDroppingImapProxy(int imapPort, TDrop drop)
        : m_imapPort(imapPort), m_drop(drop),
          m_server([this](int fd, const std::atomic<bool>& stopping) { Serve(fd, stopping); })
    {}
    int Port() const { return m_server.Port(); }
    // True once one connection has been cut around a COPY; it is a member, so once it is set no
    // later call of Serve drops again.
    bool Dropped() const { return m_dropped; }

private:
    // Erases the five characters of " MOVE" and keeps the delimiter after it: "IMAP4rev1 MOVE
    // IDLE" becomes "IMAP4rev1 IDLE", and "MOVE]" at the end of a response code keeps its bracket.
    // Each pattern removes at most its first match, and lines without CAPABILITY are returned
    // untouched.
    static std::string WithoutMove(std::string line)
    {
        if (line.find("CAPABILITY") == std::string::npos) return line;
        for (const char* word : {" MOVE ", " MOVE]", " MOVE\r"}) {
            std::size_t at = line.find(word);
            if (at != std::string::npos) line.erase(at, 5);
        }
        return line;
    }

    void Serve(int client, const std::atomic<bool>& stopping)
    {
        // One upstream connection per client connection; if the real server cannot be reached, the
        // handler returns at once.
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(m_imapPort));
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(server);
            return;
        }
        std::string fromClient, fromServer, copyTag, fetchTag;
        bool open = true;
        while (open && !stopping) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // The 100 ms poll timeout makes the loop recheck the stopping flag even when neither
            // side sends anything.
            if (::poll(p, 2, 100) <= 0) continue;
            for (int side = 0; side < 2 && open; ++side) {
                if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char chunk[65536];
                ssize_t n = ::recv(p[side].fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                std::string& buffer = side == 0 ? fromClient : fromServer;
                buffer.append(chunk, static_cast<std::size_t>(n));
                // Splits each side's bytes into whole CRLF-terminated lines; a partial line stays
                // in its buffer until the rest arrives. This lets a command or tagged reply be
                // matched on its tag.
                for (std::size_t end; open && (end = buffer.find("\r\n")) != std::string::npos;) {
                    std::string line = buffer.substr(0, end + 2);
                    buffer.erase(0, end + 2);
                    if (side == 0) {
                        // Remembers the tag of the envelope fetch, so the server's untagged FETCH
                        // data for it can be held back and its tagged OK turned into a NO.
                        if (m_refuseEnvelopes && line.find("ENVELOPE") != std::string::npos)
                            fetchTag = line.substr(0, line.find(' '));
                        // Only the first COPY is matched. For BeforeCopy, the line is never
                        // written upstream, so the server never sees the COPY and the worker must
                        // issue it again after reconnecting.
                        if (!m_dropped && line.find(" COPY ") != std::string::npos) {
                            copyTag = line.substr(0, line.find(' '));
                            if (m_drop == TDrop::BeforeCopy) {
                                m_dropped = true;
                                open = false;
                                break;
                            }
                        }
                        testutil::TScriptedServer::Write(server, line);
                    } else {
                        // Once an envelope fetch has been refused, every untagged FETCH line from
                        // the server is dropped, so the worker gets no envelope data at all.
                        if (!fetchTag.empty() && line.rfind("* ", 0) == 0 && line.find(" FETCH (") != std::string::npos)
                            continue;
                        if (!fetchTag.empty() && line.rfind(fetchTag + " OK", 0) == 0)
                            line = fetchTag + " NO refused\r\n";
                        testutil::TScriptedServer::Write(client, WithoutMove(line));
                        // The tagged OK of the COPY has already been written to the client at this
                        // point. The worker therefore knows the copy succeeded, but loses the
                        // connection before it can mark the message \Deleted and expunge it.
                        if (!m_dropped && !copyTag.empty() && line.rfind(copyTag + " OK", 0) == 0) {
                            m_dropped = true;
                            open = false;
                        }
                    }
                }
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(server);
    }

    int m_imapPort;
    TDrop m_drop;
    std::atomic<bool> m_dropped{false}, m_refuseEnvelopes{false};
    // Declared last, so it is constructed after, and destroyed before, the fields that Serve
    // reads.
    testutil::TScriptedServer m_server;
};

class ImapWorkers : public ::testing::Test {
protected:
    // Registry values are written before the manager is built; tests that need a shorter timeout
    // overwrite MailTimeout before starting their work.
    ImapWorkers()
    {
        // Room for a loaded machine against the sandbox's servers; tests of silent servers set their own.
        platform::RegWriteString(platform::kControlKey, "MailTimeout", "20");
        platform::RegWriteString(platform::kControlKey, "MailCAFile", MailSandbox().CaFile());
        // Work posted by the manager runs on the test's main loop, and each reply is appended
        // under the mutex with a notify, so Next can wait for it from the test thread.
        m_manager = std::make_unique<TImapManager>(
            m_root.Root(), [this](std::function<void()> fn) { m_loop.Post(std::move(fn)); },
            [this](const TImapReply& r) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_replies.push_back(r);
                m_wake.notify_all();
            });
    }
    ~ImapWorkers() override
    {
        // The manager goes first, so its workers have ended before the test clock is restored to
        // the real one.
        m_manager.reset();
        platform::ResetNow();
    }

    // The per-account work folder under the registered data root; the hostile-folder test checks
    // paths outside this layout.
    std::string Folder(const std::string& user) const
    {
        return m_root.Root() + "Addrbooks/Acme/Email/Temp/ACC/" + user + "/";
    }

    TConnectVars Vars(const std::string& user, int port = 0)
    {
        TConnectVars v;
        v.AccountID = "ACC-" + user;
        v.MailType = "IMAP";
        v.Host = "127.0.0.1";
        // A port of 0 means the sandbox's own IMAP port; a nonzero one routes the worker through a
        // proxy or scripted server.
        v.Port = port ? port : MailSandbox().Port("imap");
        v.UserName = user;
        v.ImapPass = MailSandbox().Password(user);
        v.DataFolder = Folder(user);
        return v;
    }

    // connect: the worker id, and the GetTree reply that follows.
    std::uint64_t Connect(const TConnectVars& v, bool* isNew = nullptr, std::shared_ptr<int> client = nullptr)
    {
        bool fresh = false;
        // The same AccountID maps to the same worker id, with fresh set only when a new worker was
        // made; the ListsTheLastFifty test checks both.
        std::uint64_t id = m_manager->GetThreadId(v, fresh);
        if (isNew) *isNew = fresh;
        EXPECT_TRUE(m_manager->IMAPConnect(id, v, client ? client : m_client));
        return id;
    }

    // Throws rather than returns if no reply arrives within the limit, so a missing reply fails
    // the test instead of hanging it.
    TImapReply Next(int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_wake.wait_for(lock, std::chrono::seconds(seconds), [&] { return !m_replies.empty(); }))
            throw std::runtime_error("no reply");
        TImapReply r = m_replies.front();
        m_replies.pop_front();
        return r;
    }

    // Assumes no other reply is queued ahead of this one, because it takes the next reply as the
    // GetMessages answer.
    std::vector<core::TMessageRecord> List(std::uint64_t id, const std::string& mailbox, TImapReply* reply = nullptr)
    {
        m_manager->IMAPGetMessages(id, mailbox, m_client);
        TImapReply r = Next();
        EXPECT_EQ(r.CommandName, "GetMessages");
        if (reply) *reply = r;
        return core::ParseMessagePayload(r.ResultText);
    }

    std::string SetVar(std::uint64_t id, const std::string& action, const std::string& numbers,
                       const std::string& value, const std::string& mailbox = "INBOX")
    {
        m_manager->IMAPSetVar(id, action, numbers, value, mailbox, m_client);
        TImapReply r = Next();
        EXPECT_EQ(r.CommandName, "SetIMAPVar");
        return r.ResultText;
    }

    // Returns one flag string per message in sequence order, read over a separate direct
    // connection with a 5 s timeout. An empty mailbox skips the fetch and gives an empty list.
    std::vector<std::string> Flags(const std::string& user, const std::string& mailbox = "INBOX")
    {
        mail::TMailSettings s;
        s.timeoutSeconds = 5;
        mail::TImapClient imap(s);
        imap.Connect({"127.0.0.1", MailSandbox().Port("imap")}, user, MailSandbox().Password(user));
        uint32_t n = imap.Select(mailbox).exists;
        std::vector<std::string> flags;
        if (n)
            for (const auto& e : imap.FetchEnvelopes(1, n)) flags.push_back(core::MessageFlagSetToStr(e.flags));
        imap.Logout();
        return flags;
    }

    testutil::TRegisteredDataRoot m_root;
    TMainLoop m_loop;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<TImapReply> m_replies;
    std::shared_ptr<int> m_client = std::make_shared<int>(1);
    // Declared after m_loop and the reply queue, so it is destroyed before them; the manager's
    // post and reply callbacks never outlive what they use.
    std::unique_ptr<TImapManager> m_manager;
};

TEST_F(ImapWorkers, ListsTheLastFiftyOfEachMailbox)
{
    struct TCase {
        // With 120 messages only the last 50 are listed, starting at 120 - 50 + 1 = 71. At 50 or
        // fewer, everything is listed from message 1, and an empty mailbox still reports a start
        // of 1 with no records.
        int messages, total, start, records;
    } cases[] = {{0, 0, 1, 0}, {10, 10, 1, 10}, {50, 50, 1, 50}, {120, 120, 71, 50}};
    for (const TCase& c : cases) {
        std::string user = MailSandbox().NewUser();
        for (int i = 1; i <= c.messages; ++i) MailSandbox().Deliver(user, Message(i));
        bool isNew = false;
        std::uint64_t id = Connect(Vars(user), &isNew);
        EXPECT_TRUE(isNew);
        TImapReply tree = Next();
        EXPECT_EQ(tree.CommandName, "GetTree");
        EXPECT_EQ(tree.ResultText.rfind("<?xml", 0), 0u);
        EXPECT_NE(tree.ResultText.find("text=\"INBOX\""), std::string::npos);
        TImapReply reply;
        std::vector<core::TMessageRecord> records = List(id, "INBOX", &reply);
        EXPECT_EQ(reply.TotalMessages, c.total) << c.messages;
        EXPECT_EQ(reply.StartMessage, c.start) << c.messages;
        ASSERT_EQ(static_cast<int>(records.size()), c.records) << c.messages;
        EXPECT_EQ(reply.Mailbox, "INBOX");
        if (!records.empty()) {
            EXPECT_EQ(records.back().subject, "Message " + std::to_string(c.messages) + " \xC2\xA6 with bar");
            EXPECT_EQ(records.back().key.size(), 18u);
            EXPECT_EQ(records.back().from, "Sender <s@example.com>");
            EXPECT_GT(records.back().date, 45000.0);
        }
        // The work file holds the same list as the reply, written as UTF-16LE text.
        EXPECT_EQ(testutil::ReadText(Folder(user) + "GetMessages.txt"), core::Utf16LeFile(reply.ResultText));
        EXPECT_EQ(testutil::ReadText(Folder(user) + "TreeFolders.txt"), core::Utf16LeFile("INBOX\r\n"));
        // the same account again: the same worker
        EXPECT_EQ(Connect(Vars(user), &isNew), id);
        EXPECT_FALSE(isNew);
        // Consumes the GetTree reply of the second connect, so the next case starts with an empty
        // queue.
        Next();
    }
}

TEST_F(ImapWorkers, ASecondListOfTheSelectedMailboxSeesWhatCameAndWentMeanwhile)
{
    std::string user = MailSandbox().NewUser();
    for (int i = 1; i <= 3; ++i) MailSandbox().Deliver(user, Message(i));
    std::uint64_t id = Connect(Vars(user));
    Next();
    TImapReply reply;
    ASSERT_EQ(List(id, "INBOX", &reply).size(), 3u);
    // The mailbox stays selected between the lists; what changes is learnt from the server.
    MailSandbox().Deliver(user, Message(4));
    std::vector<core::TMessageRecord> records = List(id, "INBOX", &reply);
    EXPECT_EQ(reply.TotalMessages, 4);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.back().subject, "Message 4 \xC2\xA6 with bar");
    // Expunging UIDs 1 and 2 leaves messages 3 and 4, so the next list starts with message 3.
    ASSERT_EQ(MailSandbox().Doveadm("expunge -u " + user + " mailbox INBOX uid 1:2"), 0);
    records = List(id, "INBOX", &reply);
    EXPECT_EQ(reply.TotalMessages, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.front().subject, "Message 3 \xC2\xA6 with bar");
    EXPECT_EQ(testutil::ReadText(Folder(user) + "GetMessages.txt"), core::Utf16LeFile(reply.ResultText));
}

TEST_F(ImapWorkers, AMailboxThatCannotBeOpenedListsNothingNotThePreviousList)
{
    std::string user = MailSandbox().NewUser();
    for (int i = 1; i <= 5; ++i) MailSandbox().Deliver(user, Message(i));
    std::uint64_t id = Connect(Vars(user));
    Next();
    ASSERT_EQ(List(id, "INBOX").size(), 5u);
    TImapReply reply;
    // A mailbox that cannot be selected yields an empty result, not the INBOX rows from the
    // previous list.
    EXPECT_TRUE(List(id, "Missing", &reply).empty());
    EXPECT_EQ(reply.ResultText, "");
    EXPECT_EQ(reply.Mailbox, "Missing");
    // The page reads the work file: it holds the empty list, not the five INBOX rows.
    EXPECT_EQ(testutil::ReadText(Folder(user) + "GetMessages.txt"), core::Utf16LeFile(""));

    // Nor do they stay when a mailbox opens but its envelopes cannot be read.
    ASSERT_EQ(MailSandbox().Doveadm("mailbox create -u " + user + " Work"), 0);
    MailSandbox().Deliver(user, Message(6), "Work");
    // This mode only matters when a COPY is sent, and none is sent here; the proxy is used for
    // envelope refusal.
    TDroppingImapProxy proxy(MailSandbox().Port("imap"), TDroppingImapProxy::TDrop::AfterCopyOk);
    std::uint64_t viaProxy = Connect(Vars(user, proxy.Port()));
    Next();
    ASSERT_EQ(List(viaProxy, "INBOX").size(), 5u);
    // The INBOX list above passed through the proxy unchanged; from here on, envelope fetches get
    // a NO.
    proxy.RefuseEnvelopes();
    List(viaProxy, "Work", &reply);
    EXPECT_EQ(reply.ResultText, "Error in retrieval of messages");
    EXPECT_EQ(testutil::ReadText(Folder(user) + "GetMessages.txt"), core::Utf16LeFile(""));
}

TEST_F(ImapWorkers, AMessageWithoutADateListsTheTimeTheServerTookItIn)
{
    std::string user = MailSandbox().NewUser();
    MailSandbox().Deliver(user, "From: s@example.com\r\nTo: r@example.com\r\nSubject: undated\r\n\r\nbody\r\n");
    MailSandbox().Deliver(user, "From: s@example.com\r\nSubject: bad date\r\nDate: someday\r\n\r\nbody\r\n");
    MailSandbox().Deliver(user, Message(3));
    std::uint64_t id = Connect(Vars(user));
    Next();
    std::vector<core::TMessageRecord> records = List(id, "INBOX");
    ASSERT_EQ(records.size(), 3u);
    const platform::TDateTime now = platform::Now();
    for (int i : {0, 1}) {
        // TDateTime counts days, so the tolerance of 1.0 is one day around the delivery time.
        EXPECT_NEAR(records[i].date, now, 1.0) << records[i].subject;  // delivered just now, not 1899-12-30
    }
    // A readable Date header still wins.
    EXPECT_NEAR(records[2].date, platform::EncodeDateTime(2025, 7, 1, 0, 0, 0, 0), 2.0);
}

TEST_F(ImapWorkers, SetImapVarByKeyAndBySequenceNumber)
{
    std::string user = MailSandbox().NewUser();
    for (int i = 1; i <= 8; ++i) MailSandbox().Deliver(user, Message(i));
    std::uint64_t id = Connect(Vars(user));
    Next();
    std::vector<core::TMessageRecord> records = List(id, "INBOX");
    ASSERT_EQ(records.size(), 8u);
    // Keys are joined with ':'. Records 2, 4 and 6 are flagged, and record 3 between them stays
    // unflagged.
    EXPECT_EQ(SetVar(id, "more", records[2].key + ":" + records[4].key + ":" + records[6].key, "AddStar"), "done");
    std::vector<std::string> flags = Flags(user);
    EXPECT_EQ(flags[2], "\\Flagged ");
    EXPECT_EQ(flags[3], "");
    EXPECT_EQ(flags[6], "\\Flagged ");
    // Sequence numbers 3, 5 and 7 are the same messages as records 2, 4 and 6.
    EXPECT_EQ(SetVar(id, "more", "3:5:7", "RemoveStar"), "done");  // sequence numbers of the selected mailbox
    EXPECT_EQ(Flags(user)[4], "");
    EXPECT_EQ(SetVar(id, "markas", records[0].key, "read"), "done");
    EXPECT_EQ(Flags(user)[0], "\\Seen ");
    EXPECT_EQ(SetVar(id, "markas", records[0].key, "unread"), "done");
    EXPECT_EQ(Flags(user)[0], "");
    // An unknown value and an unknown action both answer "error".
    EXPECT_EQ(SetVar(id, "more", records[0].key, "Sparkle"), "error");
    EXPECT_EQ(SetVar(id, "nothing", records[0].key, "x"), "error");

    // moveto: an unrelated \Deleted message stays.
    EXPECT_EQ(SetVar(id, "more", "8", "AddStar"), "done");
    {
        mail::TMailSettings s;
        mail::TImapClient imap(s);
        imap.Connect({"127.0.0.1", MailSandbox().Port("imap")}, user, MailSandbox().Password(user));
        imap.Select("INBOX");
        // Message 8 is marked \Deleted outside the worker, so the move's own expunge can be
        // checked not to remove it.
        imap.Store({8}, false, mail::TImapFlagChange::Add, {"\\Deleted"});
        imap.Logout();
    }
    EXPECT_EQ(SetVar(id, "moveto", records[1].key, "Trash"), "error");  // no such mailbox
    {
        // The mailbox is created while another session of the user is logged in, and the following
        // move must still find it.
        mail::TImapClient imap;
        imap.Connect({"127.0.0.1", MailSandbox().Port("imap")}, user, MailSandbox().Password(user));
        ASSERT_EQ(MailSandbox().Doveadm("mailbox create -u " + user + " Trash"), 0);
        imap.Logout();
    }
    EXPECT_EQ(SetVar(id, "moveto", records[1].key, "Trash"), "done");
    // INBOX keeps 7 of its 8 messages: message 2 left, and message 8 stayed despite \Deleted.
    EXPECT_EQ(Flags(user).size(), 7u);  // message 2 moved, 8 (deleted) still there
    EXPECT_EQ(Flags(user, "Trash").size(), 1u);
    // The moved message's key is stale now: nothing is touched.
    EXPECT_EQ(SetVar(id, "more", records[1].key, "AddStar"), "error");

    // GetMessage by key writes the file and answers the subject.
    std::string path = Folder(user) + "m.eml";
    // Fetches by key into a file and answers with the message's subject.
    m_manager->IMAPGetMessage(id, records[2].key, "INBOX", path, m_client);
    TImapReply r = Next();
    EXPECT_EQ(r.CommandName, "GetMessage");
    EXPECT_EQ(r.ResultText, "Message 3 \xC2\xA6 with bar");
    EXPECT_NE(testutil::ReadText(path).find("body 3"), std::string::npos);
}

TEST_F(ImapWorkers, AMoveRunAgainAfterADroppedConnectionCopiesOnce)
{
    // A server without MOVE: the move is COPY, \Deleted and EXPUNGE. The connection drops after the COPY was done
    // (the copy is in the target and must not be made again) or before it reached the server (it must be made).
    // Messages with a Message-ID, and messages without one (found by size, Date, From and Subject).
    for (bool withId : {true, false})
        for (auto drop : {TDroppingImapProxy::TDrop::AfterCopyOk, TDroppingImapProxy::TDrop::BeforeCopy}) {
            SCOPED_TRACE(drop == TDroppingImapProxy::TDrop::AfterCopyOk ? "after the COPY" : "before the COPY");
            SCOPED_TRACE(withId ? "with Message-ID" : "without Message-ID");
            std::string user = MailSandbox().NewUser();
            ASSERT_EQ(MailSandbox().Doveadm("mailbox create -u " + user + " Archive"), 0);
            auto message = [&](int i) {
                return (withId ? "Message-ID: <m" + std::to_string(i) + "@example.com>\r\n" : std::string()) +
                       Message(i);
            };
            for (int i = 1; i <= 3; ++i) MailSandbox().Deliver(user, message(i));
            // The message already in Archive must not be taken for a copy made by this move,
            // whether it shares only the Message-ID or is an identical earlier copy.
            if (withId)  // a message of the same Message-ID but other content is no copy of this one
                MailSandbox().Deliver(user, "Message-ID: <m3@example.com>\r\nSubject: other\r\n\r\nanother body\r\n",
                                      "Archive");
            else  // the same message moved there before is no copy made by this move
                MailSandbox().Deliver(user, message(3), "Archive");
            TDroppingImapProxy proxy(MailSandbox().Port("imap"), drop);
            std::uint64_t id = Connect(Vars(user, proxy.Port()));
            Next();
            std::vector<core::TMessageRecord> records = List(id, "INBOX");
            ASSERT_EQ(records.size(), 3u);
            // Moves messages 2 and 3; the proxy drops the first connection that sends COPY, and
            // the worker must finish the move after reconnecting.
            EXPECT_EQ(SetVar(id, "moveto", records[1].key + ":" + records[2].key, "Archive"), "done");
            EXPECT_TRUE(proxy.Dropped());
            EXPECT_EQ(Flags(user).size(), 1u);             // moved out of INBOX
            // Archive holds the two moved messages plus the one delivered there beforehand.
            EXPECT_EQ(Flags(user, "Archive").size(), 3u);  // each copied once, beside the other message
        }
}

TEST_F(ImapWorkers, AKeyFromBeforeTheMailboxWasRecreatedIsRefused)
{
    std::string user = MailSandbox().NewUser();
    ASSERT_EQ(MailSandbox().Doveadm("mailbox create -u " + user + " Work"), 0);
    for (int i = 1; i <= 3; ++i) MailSandbox().Deliver(user, Message(i), "Work");
    std::uint64_t id = Connect(Vars(user));
    Next();
    std::vector<core::TMessageRecord> old = List(id, "Work");
    ASSERT_EQ(old.size(), 3u);
    ASSERT_EQ(MailSandbox().Doveadm("mailbox delete -u " + user + " Work"), 0);
    ASSERT_EQ(MailSandbox().Doveadm("mailbox create -u " + user + " Work"), 0);
    // The recreated mailbox holds the same messages again, but the old key must still be refused.
    for (int i = 1; i <= 3; ++i) MailSandbox().Deliver(user, Message(i), "Work");
    // Selecting INBOX first moves the worker off Work, so the next command has to select Work
    // again.
    List(id, "INBOX");
    EXPECT_EQ(SetVar(id, "more", old[0].key, "AddStar", "Work"), "error");
    EXPECT_EQ(Flags(user, "Work")[0], "");
}

TEST_F(ImapWorkers, CommandsHandedOverTogetherAnswerInOrderToTheirOwnClients)
{
    std::string user = MailSandbox().NewUser();
    MailSandbox().Deliver(user, Message(1));
    auto first = std::make_shared<int>(1), second = std::make_shared<int>(2);
    TConnectVars v = Vars(user);
    bool isNew;
    std::uint64_t id = m_manager->GetThreadId(v, isNew);
    // Both commands are queued without waiting in between; each reply carries the client it was
    // issued for.
    m_manager->IMAPConnect(id, v, first);
    m_manager->IMAPGetMessages(id, "INBOX", second);
    TImapReply a = Next(), b = Next();
    EXPECT_EQ(a.CommandName, "GetTree");
    // Client is compared through lock, so the reply holds a weak reference to the issuing client.
    EXPECT_EQ(a.Client.lock(), std::static_pointer_cast<void>(first));
    EXPECT_EQ(b.CommandName, "GetMessages");
    EXPECT_EQ(b.Client.lock(), std::static_pointer_cast<void>(second));
    EXPECT_EQ(core::ParseMessagePayload(b.ResultText).size(), 1u);
}

TEST_F(ImapWorkers, AKickedSessionReconnectsOnceAndAFailedKeepAliveEndsTheWorker)
{
    std::string user = MailSandbox().NewUser();
    MailSandbox().Deliver(user, Message(1));
    std::uint64_t id = Connect(Vars(user));
    Next();
    ASSERT_EQ(MailSandbox().Kick(user), 0);
    // After the first kick, the list still succeeds, so the worker reconnected by itself.
    EXPECT_EQ(List(id, "INBOX").size(), 1u);
    ASSERT_EQ(MailSandbox().Kick(user), 0);  // returns once the session's connection is closed
    m_manager->KeepAlive();
    // Waits up to 600 × 50 ms = 30 s for the failed keep-alive to end the worker.
    for (int i = 0; i < 600 && m_manager->IMAPConnectCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_manager->IMAPConnectCount(), 0);
    EXPECT_FALSE(m_manager->GetThreadIdFromAccountID("ACC-" + user));
    bool isNew = false;
    // With the worker gone, the account maps to no worker and a new one is made.
    m_manager->GetThreadId(Vars(user), isNew);
    EXPECT_TRUE(isNew);
}

TEST_F(ImapWorkers, ASilentServerAnswersCouldNotConnectWhileOthersAnswer)
{
    // The good account's login and tree take far less than the timeout even on a loaded machine; the silent one
    // answers after the timeout, not after some longer wait.
    platform::RegWriteString(platform::kControlKey, "MailTimeout", "5");
    testutil::TScriptedServer silent(testutil::SilentHandler());
    std::string user = MailSandbox().NewUser();
    auto start = std::chrono::steady_clock::now();
    std::uint64_t quiet = Connect(Vars("quiet", silent.Port()));
    std::uint64_t good = Connect(Vars(user));
    TImapReply first = Next(), second = Next();
    // Although the silent account connected first, the good account's reply is not held back
    // behind it.
    EXPECT_EQ(first.WorkerId, good);
    EXPECT_EQ(first.CommandName, "GetTree");
    EXPECT_EQ(second.WorkerId, quiet);
    EXPECT_EQ(second.ResultText, "Could not connect to IMAP");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(ImapWorkers, TerminateInActiveByTheClock)
{
    platform::TDateTime now = platform::EncodeDateTime(2026, 1, 1, 12, 0, 0, 0);
    // The clock lambda captures now by reference, so each += below moves the manager's clock. The
    // increments are in days: 2.0 / 86400 is two seconds.
    platform::SetNowForTests([&] { return now; });
    // c's worker stays busy with its silent server for a whole minute: long past every wait of the test.
    platform::RegWriteString(platform::kControlKey, "MailTimeout", "60");
    testutil::TScriptedServer silent(testutil::SilentHandler());
    TConnectVars a = Vars("a"), b = Vars("b"), c = Vars("c", silent.Port());
    a.MailType = b.MailType = "POP3";  // logged in without a server
    bool isNew;
    std::uint64_t ida = m_manager->GetThreadId(a, isNew);
    now += 2.0 / 86400;
    std::uint64_t idb = m_manager->GetThreadId(b, isNew);
    std::uint64_t idc = m_manager->GetThreadId(c, isNew);
    (void)ida;
    now += 59.0 / 86400;  // a: 61 s idle, b: 59 s
    m_manager->TerminateInActive();
    // a, idle 61 s, is ended; b, idle 59 s, and c remain.
    EXPECT_EQ(m_manager->IMAPConnectCount(), 2);
    EXPECT_TRUE(m_manager->HasWorker(idb));
    // A busy worker stays: c waits for its silent server (up to MailTimeout).
    m_manager->IMAPGetTree(idc, m_client, Folder("c"));
    // Waits up to 3000 × 10 ms = 30 s for c's worker to reach the silent server, so c is busy
    // before the clock jumps.
    for (int i = 0; i < 3000 && silent.Accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(silent.Accepted(), 1);
    // 120 s more makes b and c idle well past a's 61 s; only b is ended, because c is busy.
    now += 120.0 / 86400;
    m_manager->TerminateInActive();
    EXPECT_FALSE(m_manager->HasWorker(idb));
    EXPECT_TRUE(m_manager->HasWorker(idc));
    auto start = std::chrono::steady_clock::now();
    m_manager->TerminateAllThreads();
    EXPECT_EQ(m_manager->IMAPConnectCount(), 0);
    // Ending all workers must not wait out c's 60 s timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // no wait for the timeout
}

TEST_F(ImapWorkers, HostileWorkFoldersAndPathsAreRefused)
{
    std::string user = MailSandbox().NewUser();
    MailSandbox().Deliver(user, Message(1));
    testutil::TTempDir outside;
    const std::string root = m_root.Root();
    // Five work folders lie outside the expected layout: a temp dir outside the root, a ".."
    // escape, another site, a non-Email folder under the site, and Datamain.
    for (const std::string& folder :
         {outside.Path().string() + "/", root + "Addrbooks/Acme/Email/../../../x/", root + "Addrbooks/Nosite/Email/x/",
          root + "Addrbooks/Acme/Other/", root + "Datamain/"}) {
        TConnectVars v = Vars(user);
        v.DataFolder = folder;
        std::uint64_t id = Connect(v);
        EXPECT_EQ(Next().ResultText, "Error in Retrieval") << folder;
        m_manager->IMAPGetMessages(id, "INBOX", m_client);
        EXPECT_EQ(Next().ResultText, "Error in retrieval of messages") << folder;
        // The target file lies inside the refused folder, so the fetch must be refused too.
        m_manager->IMAPGetMessage(id, "1", "INBOX", folder + "m.eml", m_client);
        EXPECT_EQ(Next().ResultText, "Error in retrieval") << folder;
    }
    // None of the refused folders received any file.
    EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
    EXPECT_FALSE(std::filesystem::exists(root + "x"));
    EXPECT_FALSE(std::filesystem::exists(root + "Addrbooks/Nosite"));
    EXPECT_FALSE(std::filesystem::exists(root + "Datamain/GetTree.xml"));
}

}  // namespace
