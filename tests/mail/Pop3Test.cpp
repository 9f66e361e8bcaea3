#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/mail/Pop3.h"
#include "tests/support/FileText.h"
#include "tests/support/MailSandbox.h"

namespace {

using testutil::MailSandbox;
using testutil::TScriptedServer;

mail::TMailSettings Settings(int timeout = 5) { return testutil::SandboxSettings(timeout); }

std::string Message(const std::string& subject, const std::string& body = "body\r\n")
{
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject + "\r\n\r\n" + body;
}


TEST(Pop3, ListsRetrievesAndDeletesOnlyOnQuit)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    box.Deliver(user, Message("one"));
    box.Deliver(user, Message("two", std::string(3000, 'x') + "\r\n.dot line\r\n"));
    mail::TEndpoint endpoint{"127.0.0.1", box.Port("pop3")};

    mail::TPop3Client pop(Settings());
    pop.Connect(endpoint, user, box.Password(user));
    mail::TPop3Stat stat = pop.Stat();
    EXPECT_EQ(stat.count, 2);
    std::vector<mail::TPop3MessageInfo> list = pop.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].uidl.empty());
    EXPECT_NE(list[0].uidl, list[1].uidl);
    std::string second = pop.Retrieve(2);
    EXPECT_NE(second.find("Subject: two"), std::string::npos);
    EXPECT_NE(second.find("\r\n.dot line\r\n"), std::string::npos);  // dot-stuffing undone
    EXPECT_EQ(second.size(), list[1].size);
    EXPECT_THROW(pop.Retrieve(9), mail::EMailError);

    // Delete then reset: kept.  Delete then quit: gone.
    pop.Delete(1);
    pop.Reset();
    pop.Quit();
    pop.Connect(endpoint, user, box.Password(user));
    EXPECT_EQ(pop.Stat().count, 2);
    pop.Delete(1);
    pop.Quit();
    pop.Connect(endpoint, user, box.Password(user));
    EXPECT_EQ(pop.Stat().count, 1);
    pop.Quit();
}

// The sandbox's mail server serves the whole test binary: a server that ends under it (killed here; on a loaded
// machine a run once met a refused connection) is started again on the same ports, with the same boxes.
TEST(Pop3, TheSandboxServesAgainAfterItsServerEnds)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    box.Deliver(user, Message("again"));
    ASSERT_EQ(::kill(box.Port("pid"), SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        try {
            mail::TPop3Client pop(Settings());
            pop.Connect({"127.0.0.1", box.Port("pop3")}, user, box.Password(user));
            EXPECT_EQ(pop.Stat().count, 1);
            pop.Quit();
            break;
        } catch (const mail::EMailError& e) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << e.what();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

TEST(Pop3, RefusedLoginIsLoginError)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    mail::TPop3Client pop(Settings());
    try {
        pop.Connect({"127.0.0.1", box.Port("pop3")}, user, "wrong");
        FAIL();
    } catch (const mail::EMailError& e) {
        EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Login);
    }
    EXPECT_FALSE(pop.Connected());
}

TEST(Pop3, HostileTextNeverReachesTheServer)
{
    TScriptedServer server([](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "+OK\r\n");
        while (!stopping && !TScriptedServer::ReadLine(fd, stopping).empty()) TScriptedServer::Write(fd, "+OK\r\n");
    });
    struct TCase {
        std::string user, password;
    } cases[] = {
        {"a\r\nDELE 1", "p"},
        {"a\nb", "p"},
        {"a\rb", "p"},
        {std::string("a\0b", 3), "p"},
        {"u", "p\r\nDELE 1"},
        {"u", std::string("p\0", 2)},
        {std::string(506, 'u'), "p"},
        {"u", std::string(600, 'p')},
    };
    for (const TCase& c : cases) {
        mail::TPop3Client pop(Settings());
        try {
            pop.Connect({"127.0.0.1", server.Port()}, c.user, c.password);
            ADD_FAILURE() << "accepted " << c.user.size();
        } catch (const mail::EMailError& e) {
            EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Input);
            EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos);
        }
    }
    EXPECT_EQ(server.Accepted(), 0);
}

TEST(Pop3, TlsPeerIsVerifiedBeforeTheCredential)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    box.Deliver(user, Message("tls"));
    // Trusted CA and matching host: works, by name (SNI) and by address.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        mail::TPop3Client pop(Settings());
        pop.Connect({host, box.Port("pop3s"), mail::TSecurity::ImplicitTls}, user, box.Password(user));
        EXPECT_EQ(pop.Stat().count, 1);
        pop.Quit();
    }
    // Unknown CA (the system store alone), and a certificate made for another host: refused, nothing sent.
    mail::TMailSettings untrusted = Settings();
    untrusted.caFile.clear();
    struct TCase {
        mail::TMailSettings settings;
        int port;
    } cases[] = {{untrusted, box.Port("pop3s")}, {untrusted, box.Port("probe")}, {Settings(), box.Port("probe")}};
    for (const TCase& c : cases) {
        mail::TPop3Client pop(c.settings);
        try {
            pop.Connect({"localhost", c.port, mail::TSecurity::ImplicitTls}, "probe-user", "probe-secret");
            ADD_FAILURE() << c.port;
        } catch (const mail::EMailError& e) {
            EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Tls) << e.what();
        }
    }
    std::string probeLog = testutil::ReadText(box.Value("probe_log"));
    EXPECT_NE(probeLog.find("SNI localhost"), std::string::npos) << probeLog;
    EXPECT_EQ(probeLog.find("LINE"), std::string::npos) << probeLog;
    EXPECT_EQ(testutil::ReadText(box.Value("dovecot_log")).find("probe-secret"), std::string::npos);
}

TEST(Pop3, LogShowsNoPassword)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    std::vector<std::string> lines;
    mail::TPop3Client pop(Settings(), [&](const std::string& line) { lines.push_back(line); });
    pop.Connect({"127.0.0.1", box.Port("pop3")}, user, box.Password(user));
    pop.Stat();
    pop.Quit();
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_NE(all.find("C: USER " + user), std::string::npos) << all;
    EXPECT_NE(all.find("C: PASS ***"), std::string::npos) << all;
    EXPECT_EQ(all.find(box.Password(user)), std::string::npos) << all;
    EXPECT_NE(all.find("C: STAT"), std::string::npos) << all;
}

TEST(Pop3, SilentServerEndsAtTheTimeout)
{
    TScriptedServer silent(testutil::SilentHandler());
    mail::TPop3Client pop(Settings(1));
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(pop.Connect({"127.0.0.1", silent.Port()}, "u", "p"), mail::EMailError);
    // At the one-second timeout, not at the default of twenty; the room is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// An end asked for while a connection is being made, before its socket is published, still ends that connection:
// the cancelled slot shuts the new socket down as it is published, and the greeting's read fails at once instead of
// waiting for the silent server until the timeout.
TEST(Pop3, AConnectionMadeAfterCancellingEndsAtOnce)
{
    TScriptedServer silent(testutil::SilentHandler());
    std::atomic<int> slot{-1};
    mail::CancelConnections(slot);
    mail::TMailSettings settings = Settings(30);
    settings.activeSocket = &slot;
    mail::TPop3Client pop(settings);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(pop.Connect({"127.0.0.1", silent.Port()}, "u", "p"), mail::EMailError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));  // the timeout is 30
}

TEST(Pop3, KickedSessionReportsStreamErrorAndReconnects)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    box.Deliver(user, Message("k"));
    mail::TPop3Client pop(Settings());
    mail::TEndpoint endpoint{"127.0.0.1", box.Port("pop3")};
    pop.Connect(endpoint, user, box.Password(user));
    ASSERT_EQ(box.Kick(user), 0);
    try {
        pop.Stat();
        FAIL();
    } catch (const mail::EMailError& e) {
        EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Stream) << e.what();
    }
    EXPECT_FALSE(pop.Connected());
    pop.Connect(endpoint, user, box.Password(user));
    EXPECT_EQ(pop.Stat().count, 1);
}

TEST(Pop3, ServerWithoutUidlListsMessagesWithoutIds)
{
    TScriptedServer server([](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "+OK ready\r\n");
        for (;;) {
            std::string line = TScriptedServer::ReadLine(fd, stopping);
            if (line.empty() || line == "QUIT") {
                TScriptedServer::Write(fd, "+OK bye\r\n");
                return;
            }
            if (line == "LIST")
                TScriptedServer::Write(fd, "+OK 2 messages\r\n1 120\r\n2 340\r\n.\r\n");
            else if (line == "UIDL")
                TScriptedServer::Write(fd, "-ERR no UIDL here\r\n");
            else
                TScriptedServer::Write(fd, "+OK\r\n");
        }
    });
    mail::TPop3Client pop(Settings());
    pop.Connect({"127.0.0.1", server.Port()}, "u", "p");
    std::vector<mail::TPop3MessageInfo> list = pop.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].size, 340u);
    EXPECT_TRUE(list[0].uidl.empty());
    EXPECT_TRUE(list[1].uidl.empty());
    pop.Quit();
}

// A server that closes the connection in the middle of a multi-line answer (LIST without its closing ".") left
// libetpan reading empty lines for ever: the end of the connection is now a stream failure.
TEST(Pop3, ConnectionClosedInTheMiddleOfAListIsAStreamError)
{
    TScriptedServer server([](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "+OK ready\r\n");
        for (std::string line; !(line = TScriptedServer::ReadLine(fd, stopping)).empty();) {
            if (line.rfind("LIST", 0) == 0) {
                TScriptedServer::Write(fd, "+OK 2 messages\r\n1 120\r\n");
                return;  // and the connection closes
            }
            TScriptedServer::Write(fd, "+OK\r\n");
        }
    });
    // The client on a thread of its own: before the mend it never came back (it is then left behind).
    auto* pop = new mail::TPop3Client(Settings(2));
    auto outcome = std::make_shared<std::promise<std::string>>();
    std::thread([pop, outcome, port = server.Port()] {
        try {
            pop->Connect({"127.0.0.1", port}, "user", "secret");
            pop->List();
            outcome->set_value("listed");
        } catch (const mail::EMailError& e) {
            outcome->set_value(e.Kind() == mail::TMailErrorKind::Stream ? "stream" : e.what());
        }
    }).detach();
    std::future<std::string> result = outcome->get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "LIST never came back";
    EXPECT_EQ(result.get(), "stream");
    EXPECT_FALSE(pop->Connected());
    delete pop;
}

// LIST answers whose message numbers are not 1 to their count: libetpan wrote or read outside its table for a
// number 0, looped for ever on a number past 2^31 and freed unset places for a gap. Such an answer is now
// unreadable (the session closes); a well-formed one in any order lists, with its UIDLs.
TEST(Pop3, ListNumbersOtherThanOneToTheCountAreRefused)
{
    struct TCase {
        const char* list;
        const char* expected;  // "stream", or the numbers and UIDLs listed
    } cases[] = {
        {"0 120\r\n", "stream"},
        {"1 120\r\n3 200\r\n", "stream"},
        {"1 120\r\n1 200\r\n", "stream"},
        {"3000000000 5\r\n", "stream"},
        {"-1 5\r\n", ""},  // not a message line: passed over, as before
        {"2 200\r\n1 120\r\n", "1:u1 2:u2 "},
    };
    for (const TCase& c : cases) {
        TScriptedServer server([&c](int fd, const std::atomic<bool>& stopping) {
            TScriptedServer::Write(fd, "+OK ready\r\n");
            for (std::string line; !(line = TScriptedServer::ReadLine(fd, stopping)).empty();) {
                if (line == "LIST")
                    TScriptedServer::Write(fd, std::string("+OK\r\n") + c.list + ".\r\n");
                else if (line == "UIDL")
                    TScriptedServer::Write(fd, "+OK\r\n0 u0\r\n1 u1\r\n2 u2\r\n9 u9\r\n.\r\n");
                else
                    TScriptedServer::Write(fd, "+OK\r\n");
            }
        });
        mail::TPop3Client pop(Settings(2));
        pop.Connect({"127.0.0.1", server.Port()}, "user", "secret");
        std::string got;
        try {
            for (const auto& info : pop.List()) got += std::to_string(info.number) + ":" + info.uidl + " ";
        } catch (const mail::EMailError& e) {
            got = e.Kind() == mail::TMailErrorKind::Stream ? "stream" : e.what();
            EXPECT_FALSE(pop.Connected()) << c.list;
        }
        EXPECT_EQ(got, c.expected) << c.list;
        EXPECT_THROW(pop.Retrieve(1), mail::EMailError) << c.list;  // nothing left for libetpan to read again
    }
}

// The size a LIST line gives is a hint only: a message claimed at 4 GiB is read as the few bytes it is, and the
// room made ahead for it is bounded.
TEST(Pop3, ClaimedSizeDoesNotDecideTheMemoryTaken)
{
    TScriptedServer server([](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "+OK ready\r\n");
        for (std::string line; !(line = TScriptedServer::ReadLine(fd, stopping)).empty();) {
            if (line == "LIST")
                TScriptedServer::Write(fd, "+OK\r\n1 4294967295\r\n.\r\n");
            else if (line == "RETR 1")
                TScriptedServer::Write(fd, "+OK\r\nSubject: x\r\n\r\nbody\r\n.\r\n");
            else
                TScriptedServer::Write(fd, line == "UIDL" ? "-ERR\r\n" : "+OK\r\n");
        }
    });
    mail::TPop3Client pop(Settings(2));
    pop.Connect({"127.0.0.1", server.Port()}, "user", "secret");
    ASSERT_EQ(pop.List().size(), 1u);
    EXPECT_EQ(pop.List()[0].size, 4294967295u);
    const std::string message = pop.Retrieve(1);
    EXPECT_EQ(message, "Subject: x\r\n\r\nbody\r\n");
    EXPECT_LE(message.capacity(), std::size_t{16} << 20);  // was the 4 GiB claimed
}

// A server of twelve messages that records the commands it reads, in their order; its CAPA answer is given.
class TRecordingServer {
public:
    explicit TRecordingServer(std::string capa)
        : m_server([this, capa](int fd, const std::atomic<bool>& stopping) {
              TScriptedServer::Write(fd, "+OK ready\r\n");
              for (std::string line; !(line = TScriptedServer::ReadLine(fd, stopping)).empty();) {
                  {
                      std::lock_guard<std::mutex> lock(m_mutex);
                      m_commands.push_back(line);
                  }
                  if (line == "CAPA")
                      TScriptedServer::Write(fd, capa);
                  else if (line == "LIST" || line == "UIDL")
                      TScriptedServer::Write(fd, Listing(line == "LIST" ? "20" : "u"));
                  else if (line.rfind("RETR ", 0) == 0)
                      TScriptedServer::Write(fd, "+OK\r\n" + Text(line.substr(5)) + ".\r\n");
                  else
                      TScriptedServer::Write(fd, "+OK\r\n");
                  if (line == "QUIT") return;
              }
          })
    {}
    int Port() const { return m_server.Port(); }
    // "+OK", then a line "<n> <size>" (LIST) or "<n> u<n>" (UIDL) for each message, and ".".
    static std::string Listing(const std::string& value)
    {
        std::string text = "+OK\r\n";
        for (int n = 1; n <= 12; ++n)
            text += std::to_string(n) + " " + (value == "u" ? "u" + std::to_string(n) : value) + "\r\n";
        return text + ".\r\n";
    }
    static std::string Text(const std::string& number) { return "Subject: m" + number + "\r\n\r\nbody\r\n"; }
    // The commands read so far, once the server has read `count` of them (waiting up to ten seconds).
    std::vector<std::string> Commands(size_t count = 0)
    {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_commands.size() >= count) return m_commands;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
    TScriptedServer m_server;  // last: its thread starts once the rest is in place
};

// A message asked ahead is asked of a server that takes commands ahead of their answers before the caller reads it,
// once; another command in between reads its answer first and keeps the message for Retrieve. A server whose CAPA
// does not list PIPELINING is asked nothing ahead.
TEST(Pop3, AMessageAskedAheadIsAskedOnceAndOnlyOfAServerThatPipelines)
{
    const std::string login[] = {"USER u", "PASS p"};
    struct TCase {
        std::string capa;
        bool between;                       // a DELE of another message between asking ahead and reading
        std::vector<std::string> expected;  // after LIST and UIDL
    } cases[] = {
        {"+OK\r\nUSER\r\nPIPELINING\r\nUIDL\r\n.\r\n", false, {"RETR 1", "CAPA", "RETR 2", "RETR 3", "QUIT"}},
        {"+OK\r\nPipelining\r\n.\r\n", true, {"RETR 1", "CAPA", "RETR 2", "DELE 3", "QUIT"}},
        {"+OK\r\nUSER\r\nUIDL\r\n.\r\n", false, {"RETR 1", "CAPA", "RETR 2", "RETR 3", "QUIT"}},
        {"-ERR what\r\n", true, {"RETR 1", "CAPA", "DELE 3", "RETR 2", "QUIT"}},
    };
    for (const TCase& c : cases) {
        TRecordingServer server(c.capa);
        mail::TPop3Client pop(Settings());
        pop.Connect({"127.0.0.1", server.Port()}, "u", "p");
        EXPECT_EQ(pop.Retrieve(1), TRecordingServer::Text("1")) << c.capa;
        pop.RetrieveAhead({2});
        const bool pipelines =
            c.capa.find("ipelining") != std::string::npos || c.capa.find("PIPELINING") != std::string::npos;
        // Before Retrieve(2): the server has been asked for it already, or not at all.
        std::vector<std::string> before = server.Commands(pipelines ? 7 : 6);
        EXPECT_EQ(before.back(), pipelines ? "RETR 2" : "CAPA") << c.capa;
        if (c.between) pop.Delete(3);
        EXPECT_EQ(pop.Retrieve(2), TRecordingServer::Text("2")) << c.capa;
        if (!c.between) {
            EXPECT_EQ(pop.Retrieve(3), TRecordingServer::Text("3")) << c.capa;
        }
        pop.Quit();
        std::vector<std::string> expected = {login[0], login[1], "LIST", "UIDL"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(server.Commands(expected.size()), expected) << c.capa;
    }
}

// At most kMaxAhead messages are asked ahead or kept at a time, asked in groups once half of that room is free;
// asked out of turn, the one asked for is read with the answers before it, which are kept.
TEST(Pop3, MessagesAskedAheadAreBoundedAndReadInAnyOrder)
{
    static_assert(mail::TPop3Client::kMaxAhead == 8);
    TRecordingServer server("+OK\r\nPIPELINING\r\n.\r\n");
    mail::TPop3Client pop(Settings());
    pop.Connect({"127.0.0.1", server.Port()}, "u", "p");
    pop.RetrieveAhead({2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    std::vector<std::string> expected = {"USER u", "PASS p", "LIST", "UIDL", "CAPA"};
    for (int n = 2; n <= 9; ++n) expected.push_back("RETR " + std::to_string(n));
    EXPECT_EQ(server.Commands(expected.size()), expected);
    EXPECT_EQ(pop.Retrieve(4), TRecordingServer::Text("4"));  // the others read and kept
    pop.RetrieveAhead({10, 11});                              // seven kept: no room for a group
    for (unsigned n : {2u, 3u, 5u}) EXPECT_EQ(pop.Retrieve(n), TRecordingServer::Text(std::to_string(n))) << n;
    pop.RetrieveAhead({6, 7, 10, 11});  // four kept: 10 and 11 asked
    for (unsigned n : {6u, 7u, 8u, 9u, 10u, 11u, 1u})
        EXPECT_EQ(pop.Retrieve(n), TRecordingServer::Text(std::to_string(n))) << n;
    pop.Quit();
    for (const char* command : {"RETR 10", "RETR 11", "RETR 1", "QUIT"}) expected.push_back(command);
    EXPECT_EQ(server.Commands(expected.size()), expected);
}

// dovecot takes commands ahead of their answers: a run that asks each next message ahead reads every message as it
// reads it without, also when a DELE and a message asked out of turn come in between.
TEST(Pop3, MessagesAskedAheadOfTheRealServerAreTheMessages)
{
    auto& box = MailSandbox();
    const std::string user = box.NewUser();
    for (int i = 1; i <= 5; ++i)
        box.Deliver(user, Message("m" + std::to_string(i), std::string(i * 700, 'x') + "\r\n"));
    mail::TPop3Client plain(Settings()), ahead(Settings());
    plain.Connect({"127.0.0.1", box.Port("pop3")}, user, box.Password(user));
    ahead.Connect({"127.0.0.1", box.Port("pop3")}, user, box.Password(user));
    const auto same = [&](unsigned n) {
        const std::string expected = plain.Retrieve(n);
        EXPECT_NE(expected.find("Subject: m" + std::to_string(n)), std::string::npos);
        EXPECT_EQ(ahead.Retrieve(n), expected) << n;
    };
    same(1);
    ahead.RetrieveAhead({2});
    same(2);
    ahead.RetrieveAhead({3});
    ahead.Delete(5);
    same(1);  // out of turn
    same(3);
    ahead.RetrieveAhead({4, 5});  // 5 is deleted: not asked
    same(4);
    EXPECT_THROW(ahead.Retrieve(5), mail::EMailError);
    ahead.Reset();
    ahead.RetrieveAhead({3, 4, 5});
    same(5);  // past the two before it
    same(3);
    same(4);
    EXPECT_EQ(ahead.Stat().count, 5);
    ahead.Quit();
    plain.Quit();
}

}  // namespace
