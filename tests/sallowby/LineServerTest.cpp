// sallowby's line server and its window's controller, driven over TCP on loopback, and the page engine's client
// against them and the sandbox's dovecot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/MailLine.h"
#include "core/MailService.h"
#include "mailcollect/ServerControl.h"
#include "platform/Registry.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/LineConnection.h"
#include "tests/support/MailSandbox.h"
#include "tests/support/MainLoop.h"
#include "webmail/MailClient.h"

namespace {

using mailcollect::TServerControl;
using testutil::MailSandbox;
using testutil::TLineConnection;

// A loopback port nobody listens on.
int ClosedPort()
{
    testutil::TScriptedServer probe(testutil::SilentHandler());
    return probe.Port();
}

bool Eventually(const std::function<bool()>& condition, int milliseconds = 30000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class LineServer : public ::testing::Test {
protected:
    LineServer()
    {
        // Room for a loaded machine against the sandbox's servers; the test of a silent server sets its own.
        platform::RegWriteString(platform::kControlKey, "MailTimeout", "20");
        platform::RegWriteString(platform::kControlKey, "MailCAFile", MailSandbox().CaFile());
        mailcollect::TServerControlEvents events;
        events.MainThread = [this](std::function<void()> fn) { m_loop.Post(std::move(fn)); };
        m_control = std::make_unique<TServerControl>(m_root.Root(), events);
        m_control->Start("127.0.0.1", 0);
        m_deadPort = ClosedPort();
    }
    ~LineServer() override { m_control.reset(); }

    int Port() const { return m_control->Port(); }

    // A connection past its banner.
    std::unique_ptr<TLineConnection> Open()
    {
        auto c = std::make_unique<TLineConnection>(Port());
        EXPECT_EQ(c->ReadLine(), "Welcome to Fennary Email Service");
        return c;
    }

    std::string Folder(const std::string& user) const
    {
        return m_root.Root() + "Addrbooks/Acme/Email/Temp/ACC-" + user + "/" + user + "/";
    }

    // A connect line of 12 fields; the IMAP port by default a closed one (the login fails at once).
    std::string ConnectLine(const std::string& user, int imapPort = 0, const std::string& password = "pw") const
    {
        return "connect||" + user + "|ACC-" + user + "|IMAP|0|0|127.0.0.1|" +
               std::to_string(imapPort ? imapPort : m_deadPort) + "|" + user + "|" + password + "|" + Folder(user);
    }

    webmail::TMailConnectFields Account(const std::string& user, int imapPort = 0) const
    {
        webmail::TMailConnectFields f;
        f.UserID = user;
        f.AccountID = "ACC-" + user;
        f.MailType = "IMAP";
        f.SecureIn = "0";
        f.UseTls = "0";
        f.Server = "127.0.0.1";
        f.Port = std::to_string(imapPort ? imapPort : MailSandbox().Port("imap"));
        f.UserName = user;
        f.Password = MailSandbox().Password(user);
        f.WorkFolder = Folder(user);
        return f;
    }

    webmail::TMailClientSettings ClientSettings(int port = 0, int waitSeconds = 20) const
    {
        webmail::TMailClientSettings s;
        s.port = port ? port : Port();
        s.waitSeconds = waitSeconds;
        return s;
    }

    std::string Log()
    {
        std::string text;
        for (const std::string& line : m_control->LogLines()) text += line + "\n";
        return text;
    }
    // Log lines reach the log through the main loop, after what the client sees: a line is waited for.
    bool Logged(const std::string& text)
    {
        return Eventually([&] { return Log().find(text) != std::string::npos; });
    }
    // The log with every line displayed so far: lines arrive in order, so once a line displayed now is there,
    // every earlier one is too.
    std::string SettledLog()
    {
        const std::string marker = "-- settled " + std::to_string(++m_marks);
        m_control->Display(marker);
        EXPECT_TRUE(Logged(marker));
        return Log();
    }

    testutil::TRegisteredDataRoot m_root;
    testutil::TMainLoop m_loop;
    std::unique_ptr<TServerControl> m_control;
    int m_deadPort = 0;
    int m_marks = 0;
};

TEST_F(LineServer, ImmediateRepliesAndWholeLineCommands)
{
    struct TCase {
        std::string sent;
        std::vector<std::string> replies;
    } cases[] = {
        {"HELP", {"Commands are:", "  exit", "  who", "  time", "  threadexception"}},
        {"help|x", {"Unknown command: 'help|x'"}},
        {"hallo", {"Unknown command: 'hallo'"}},
        {"helx\bp", {"Commands are:", "  exit", "  who", "  time", "  threadexception"}},
        {"\bhelp", {"Commands are:", "  exit", "  who", "  time", "  threadexception"}},
        {"getthreadid|||nobody", {"getthreadid||"}},
        {"GetThreadId|||nobody", {"getthreadid||"}},
        {"who", {"There are 1 connected users:"}},
    };
    // The server has seen every earlier connection close, so "who" counts this one alone.
    auto alone = [&] { return Eventually([&] { return m_control->ClientCount() == 0; }); };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_TRUE(alone());
        auto conn = Open();
        conn->SendLine(c.sent);
        for (const std::string& expected : c.replies) EXPECT_EQ(conn->ReadLine(), expected);
    }
    // "disconnect" answers nothing and leaves the connection open; "time" then answers the server's time.
    ASSERT_TRUE(alone());
    auto conn = Open();
    conn->SendLine("DISCONNECT|1|2");
    conn->SendLine("time");
    std::optional<std::string> time = conn->ReadLine();
    ASSERT_TRUE(time);
    EXPECT_EQ(time->size(), std::string("dd/mm/yyyy hh:nn:ss").size()) << *time;
    // "who" lists the peer and its connect time; "exit" closes.
    conn->SendLine("who");
    EXPECT_EQ(conn->ReadLine(), "There are 1 connected users:");
    EXPECT_EQ(conn->ReadLine()->rfind("127.0.0.1:", 0), 0u);
    conn->SendLine("threadexception");
    conn->SendLine("exit");
    EXPECT_TRUE(conn->Closed());
    EXPECT_TRUE(Logged("Test exception raised in socket thread"));
}

// A client that leaves after its exchange, saying "exit" or closing its end, has left cleanly: the log names no
// error for it.
TEST_F(LineServer, AClientThatLeavesCleanlyLogsNoError)
{
    for (const bool byExit : {true, false}) {
        auto conn = Open();
        conn->SendLine("time");
        ASSERT_TRUE(conn->ReadLine());
        if (byExit) {
            conn->SendLine("exit");
            EXPECT_TRUE(conn->Closed());
        }
    }
    const auto leaving = [this] {
        std::vector<std::string> lines;
        for (const std::string& line : m_control->LogLines())
            if (line.rfind("Client disconnecting: ", 0) == 0) lines.push_back(line);
        return lines;
    };
    ASSERT_TRUE(Eventually([&] { return leaving().size() == 2; })) << Log();
    for (const std::string& line : leaving()) EXPECT_NE(line.find(" Error: 0 "), std::string::npos) << line;
}

TEST_F(LineServer, FailingLinesCloseTheConnection)
{
    // Each of these lines is dropped and its connection closed, without a reply.
    for (const std::string& line :
         {std::string(""), std::string("gettree"), std::string("gettree|abc"), std::string("getmessages|999999|INBOX"),
          std::string("getthreadid|1"), std::string("connect||u|ACC")}) {
        SCOPED_TRACE(line);
        auto conn = Open();
        conn->SendLine(line);
        EXPECT_EQ(conn->ReadLine(3000), std::nullopt);
        EXPECT_TRUE(conn->Closed());
    }
    EXPECT_TRUE(Logged("Client exception occured: EConvertError: 'abc' is not a valid integer value"));

    // 30000 characters make a line; one more without a line end closes the connection.
    auto ok = Open();
    ok->SendLine(std::string(30000, 'x'));
    EXPECT_EQ(ok->ReadLine()->size(), std::string("Unknown command: ''").size() + 30000);
    auto tooLong = Open();
    tooLong->Send(std::string(30001, 'x'));
    EXPECT_TRUE(tooLong->Closed());
    EXPECT_TRUE(Logged("Line limit exceeded from 127.0.0.1. Closing."));
}

TEST_F(LineServer, ConnectRepliesFirstAndOnlyItsOwnWorkersObey)
{
    // A connect of 11 fields gets its reply, then the close, and no GetTree.
    auto shortConnect = Open();
    std::string line = ConnectLine("short");
    shortConnect->SendLine(line.substr(0, line.rfind('|')));
    std::optional<std::string> reply = shortConnect->ReadLine();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("connect|", 0), 0u);
    EXPECT_EQ(reply->substr(reply->size() - 4), "|new");
    EXPECT_TRUE(shortConnect->Closed());

    // A port that is no number: the same.
    auto badPort = Open();
    std::string bad = ConnectLine("badport");
    bad.replace(bad.find(std::to_string(m_deadPort)), std::to_string(m_deadPort).size(), "x");
    badPort->SendLine(bad);
    EXPECT_EQ(badPort->ReadLine()->rfind("connect|", 0), 0u);
    EXPECT_TRUE(badPort->Closed());

    // A good connect: the reply, then the GetTree reply (the login fails on a closed port).
    auto a = Open();
    a->SendLine(ConnectLine("owner"));
    std::string connect = *a->ReadLine();
    std::vector<std::string> fields = core::SplitMailLine(connect);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[2], "new");
    std::string id = fields[1];
    EXPECT_EQ(a->ReadLine(10000), "GetTree|" + id + "||Could not connect to IMAP");
    a->SendLine("gettree|" + id);
    EXPECT_EQ(a->ReadLine(10000), "GetTree|" + id + "||Could not connect to IMAP");

    // Another connection learns the id through getthreadid, which grants nothing.
    auto b = Open();
    b->SendLine("getthreadid|||ACC-owner");
    EXPECT_EQ(b->ReadLine(), "getthreadid|" + id + "|");
    b->SendLine("gettree|" + id);
    EXPECT_EQ(b->ReadLine(3000), std::nullopt);
    EXPECT_TRUE(b->Closed());

    // The same account with another password is another worker; with the same one it is the old worker.
    auto c = Open();
    c->SendLine(ConnectLine("owner", 0, "other"));
    EXPECT_NE(c->ReadLine(), "connect|" + id + "|old");
    auto d = Open();
    d->SendLine(ConnectLine("owner"));
    EXPECT_EQ(d->ReadLine(), "connect|" + id + "|old");

    // The password reaches no log line.
    const std::string log = SettledLog();
    EXPECT_EQ(log.find("|pw|"), std::string::npos);
    EXPECT_NE(log.find("|owner|***|"), std::string::npos);
}

TEST_F(LineServer, ControllerCountsClearsAndCloses)
{
    EXPECT_EQ(m_control->ClientCount(), 0);
    auto a = Open();
    auto b = Open();
    EXPECT_TRUE(Eventually([&] { return m_control->ClientCount() == 2; }));
    a->SendLine(ConnectLine("counted"));
    std::string id = core::SplitMailLine(*a->ReadLine())[1];
    EXPECT_EQ(m_control->ImapCount(), 1);
    EXPECT_TRUE(a->ReadLine(10000));  // the GetTree reply
    EXPECT_TRUE(Eventually([&] { return m_control->ReplyLines().size() == 2; }));
    EXPECT_EQ(m_control->ReplyLines()[1], "Could not connect to IMAP");

    // The window's test buttons: results reach the reply memo only.
    m_control->GetTree();
    EXPECT_TRUE(Eventually([&] { return m_control->ReplyLines().size() == 4; }));
    EXPECT_EQ(a->ReadLine(1000), std::nullopt);

    m_control->DisconnectAll();
    EXPECT_TRUE(a->Closed());
    EXPECT_TRUE(b->Closed());
    EXPECT_EQ(m_control->ClientCount(), 0);
    EXPECT_TRUE(Logged("Clients disconnected"));

    m_control->Clear();
    EXPECT_TRUE(m_control->LogLines().empty());
    EXPECT_TRUE(m_control->ReplyLines().empty());

    // The log keeps at most about 200 lines: over 200, the first 50 go.
    for (int i = 0; i < 500; ++i) m_control->Display("line " + std::to_string(i));
    EXPECT_TRUE(Eventually([&] {
        auto lines = m_control->LogLines();
        return !lines.empty() && lines.back() == "line 499";
    }));
    EXPECT_LE(m_control->LogLines().size(), 201u);
    EXPECT_GE(m_control->LogLines().size(), 151u);

    // Closing ends every worker; a later connect answers "new".
    m_control->Close();
    EXPECT_EQ(m_control->ImapCount(), 0);
    mailcollect::TServerControlEvents events;
    events.MainThread = [this](std::function<void()> fn) { m_loop.Post(std::move(fn)); };
    m_control = std::make_unique<TServerControl>(m_root.Root(), events);
    m_control->Start("127.0.0.1", 0);
    auto again = Open();
    again->SendLine(ConnectLine("counted"));
    EXPECT_EQ(core::SplitMailLine(*again->ReadLine())[2], "new");
}

TEST(BoundedMemo, BoundedInLinesAndBytesAndFollowedByWhatChanged)
{
    using mailcollect::TBoundedMemo;
    TBoundedMemo memo;
    TBoundedMemo::TMark mark;
    memo.Add("first");
    TBoundedMemo::TDelta delta = memo.Since(mark);
    EXPECT_TRUE(delta.restart);
    EXPECT_EQ(delta.lines, std::vector<std::string>{"first"});
    EXPECT_TRUE(memo.Since(mark).lines.empty());

    // A long line is cut on a character boundary and says its length; a reader gets only the new line.
    memo.Add(std::string(3000000, 'x'));
    memo.Add("caf\xC3\xA9" + std::string(TBoundedMemo::kMaxLineBytes, '\xC3') + "end");
    delta = memo.Since(mark);
    EXPECT_FALSE(delta.restart);
    ASSERT_EQ(delta.lines.size(), 2u);
    EXPECT_LE(delta.lines[0].size(), TBoundedMemo::kMaxLineBytes);
    EXPECT_EQ(delta.lines[0].substr(delta.lines[0].size() - 23), "xxx ... (3000000 bytes)");
    EXPECT_NE(delta.lines[1].find(" ... (" + std::to_string(TBoundedMemo::kMaxLineBytes + 8) + " bytes)"),
              std::string::npos);

    // Many long lines: the oldest go, the bytes stay bounded and a reader starts again.
    for (int i = 0; i < 1000; ++i) memo.Add(std::to_string(i) + std::string(100000, 'y'));
    EXPECT_LE(memo.Bytes(), TBoundedMemo::kMaxBytes);
    EXPECT_LE(memo.Lines().size(), 201u);
    EXPECT_EQ(memo.Lines().back().rfind("999yyy", 0), 0u);
    delta = memo.Since(mark);
    EXPECT_TRUE(delta.restart);
    EXPECT_EQ(delta.lines.size(), memo.Lines().size());
    memo.Clear();
    delta = memo.Since(mark);
    EXPECT_TRUE(delta.restart);
    EXPECT_TRUE(delta.lines.empty());
    EXPECT_EQ(memo.Bytes(), 0u);
}

// Clear empties the log of every line displayed before it, those still on their way to the log among them: the
// "Clients disconnected" that Disconnect All displays came back after a Clear pressed right after it.
TEST_F(LineServer, ClearDropsTheLinesStillOnTheirWayToTheLog)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, held = false;
    mailcollect::TServerControlEvents events;
    events.MainThread = [this](std::function<void()> fn) { m_loop.Post(std::move(fn)); };
    // The line "hold" keeps the thread that takes lines into the log until the test lets it go.
    events.LogLine = [&](const std::string& line) {
        if (line != "hold") return;
        std::unique_lock<std::mutex> lock(mutex);
        holding = held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
    };
    auto control = std::make_unique<TServerControl>(m_root.Root(), events);
    const auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    };
    std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { release(); });
    control->Display("hold");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
    }
    control->Display("before the clear");  // displayed, not yet in the log
    control->Clear();
    release();
    control->Display("after the clear");
    EXPECT_TRUE(Eventually([&] {
        const auto lines = control->LogLines();
        return !lines.empty() && lines.back() == "after the clear";
    }));
    EXPECT_EQ(control->LogLines(), std::vector<std::string>{"after the clear"});
}

TEST_F(LineServer, AClientIsAnsweredWhileTheWindowDrawsAHugeResult)
{
    // The window's main thread, held inside its drawing until the test lets it go.
    testutil::TMainLoop window;
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false, drawing = false;
    mailcollect::TServerControlEvents events;
    events.MainThread = [&window](std::function<void()> fn) { window.Post(std::move(fn)); };
    events.Changed = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!hold) return;
        drawing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
    };
    auto control = std::make_unique<TServerControl>(m_root.Root(), events);
    control->Start("127.0.0.1", 0);
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    };
    // Let go on every way out of the test, so that the controller can close.
    std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { release(); });

    std::string big = MailSandbox().NewUser(), other = MailSandbox().NewUser();
    MailSandbox().Deliver(big, "From: s@example.com\r\nSubject: " + std::string(1 << 20, 'x') + "\r\n\r\nbody\r\n");
    MailSandbox().Deliver(other, "From: s@example.com\r\nSubject: small\r\n\r\nbody\r\n");
    TLineConnection a(control->Port());
    a.ReadLine();
    a.SendLine(ConnectLine(big, MailSandbox().Port("imap"), MailSandbox().Password(big)));
    std::string id = core::SplitMailLine(*a.ReadLine())[1];
    ASSERT_TRUE(a.ReadLine(60000));  // GetTree
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = true;
    }
    a.SendLine("getmessages|" + id + "|INBOX");
    std::optional<std::string> list = a.ReadLine(60000);
    ASSERT_TRUE(list);
    EXPECT_GT(list->size(), 100000u);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return drawing; }));
    }
    // While the window is still drawing, another client's connect and tree are answered.
    TLineConnection b(control->Port());
    b.ReadLine();
    b.SendLine(ConnectLine(other, MailSandbox().Port("imap"), MailSandbox().Password(other)));
    EXPECT_EQ(core::SplitMailLine(*b.ReadLine())[2], "new");
    std::optional<std::string> tree = b.ReadLine(60000);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(hold);  // the drawing has not ended
    }
    release();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->rfind("GetTree|", 0), 0u);

    // The reply memo holds the huge list cut, with its length said.
    std::size_t payload = 0;  // after the five fields before it
    for (int i = 0; i < 5; ++i) payload = list->find('|', payload) + 1;
    const std::string said = " ... (" + std::to_string(list->size() - payload) + " bytes)";
    std::vector<std::string> replies = control->ReplyLines();
    auto cut = std::find_if(replies.begin(), replies.end(),
                            [&](const std::string& line) { return line.find(said) != std::string::npos; });
    EXPECT_NE(cut, replies.end());
    for (const std::string& line : replies) EXPECT_LE(line.size(), mailcollect::TBoundedMemo::kMaxLineBytes);
    control.reset();
}

// Disconnecting all while clients leave by themselves: a client that leaves retires its socket thread (there are
// spare threads enough), and a close meant for it must not be posted to that thread after it ended, where nothing
// would run it and the disconnect would wait for ever. Many rounds, as the leaving races the disconnect.
TEST_F(LineServer, DisconnectingAllWhileClientsLeaveEnds)
{
    constexpr int kClients = 12;
    for (int round = 0; round < 150; ++round) {
        std::vector<std::unique_ptr<TLineConnection>> conns;
        for (int i = 0; i < kClients; ++i) conns.push_back(Open());
        ASSERT_TRUE(Eventually([&] { return m_control->ClientCount() == kClients; }));
        std::thread leaving([&] {
            for (int i = kClients - 1; i >= 0; i -= 2) conns[static_cast<std::size_t>(i)].reset();
        });
        auto disconnect = std::async(std::launch::async, [&] { m_control->Server().DisconnectAll(); });
        const bool ended = disconnect.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        leaving.join();
        if (!ended) {
            ADD_FAILURE() << "DisconnectAll did not end in round " << round;
            std::_Exit(1);  // the disconnect waits for ever: nothing can end this process cleanly
        }
        EXPECT_TRUE(Eventually([&] { return m_control->ClientCount() == 0; })) << round;
    }
}

TEST_F(LineServer, ClientsPerThreadShareSocketThreads)
{
    m_control->SetClientsPerThread("2");
    std::vector<std::unique_ptr<TLineConnection>> conns;
    for (int i = 0; i < 4; ++i) conns.push_back(Open());
    EXPECT_EQ(m_control->Server().SocketThreadCount(), 2);
    m_control->SetClientsPerThread("many");  // counts as 1
    conns.push_back(Open());
    EXPECT_EQ(m_control->Server().SocketThreadCount(), 3);
    EXPECT_TRUE(Logged("ThrdCnt: #3"));
}

TEST_F(LineServer, ClientExchangesThroughTheCollector)
{
    std::string user = MailSandbox().NewUser();
    for (int i = 1; i <= 3; ++i)
        MailSandbox().Deliver(user, "From: a@example.com\r\nTo: " + user + "@example.com\r\nSubject: Hello " +
                                        std::to_string(i) + "\r\n\r\nbody\r\n");
    webmail::TMailConnectFields account = Account(user);

    webmail::TfrmClient first(ClientSettings());
    int total = 0, start = 0;
    std::string payload = first.GetEMailJSONPage(account, "INBOX", "1", "20", total, start);
    EXPECT_EQ(first.WorkerState(), "new");
    EXPECT_EQ(first.SentCommands(), (std::vector<std::string>{"connect", "gettree", "getmessages"}));
    std::vector<core::TMessageRecord> records = core::ParseMessagePayload(payload);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(records[2].subject, "Hello 3");

    webmail::TfrmClient second(ClientSettings());
    payload = second.GetEMailJSONPage(account, "INBOX", "1", "20", total, start);
    EXPECT_EQ(second.WorkerState(), "old");
    EXPECT_EQ(second.WorkerId(), first.WorkerId());
    EXPECT_EQ(second.SentCommands(), (std::vector<std::string>{"connect", "getmessages"}));
    EXPECT_EQ(core::ParseMessagePayload(payload).size(), 3u);

    // The tree comes by itself after the connect.
    webmail::TfrmClient tree(ClientSettings());
    std::string xml = tree.GetMyEmailFoldersFinalIMAP(account);
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
    EXPECT_NE(xml.find("EMailFolder=INBOX|AccountID=ACC-" + user), std::string::npos);
    EXPECT_EQ(tree.SentCommands(), std::vector<std::string>{"connect"});

    // A fetch into the account's folder, by key and mailbox.
    std::string file = m_root.Root() + "Addrbooks/Acme/Email/Accounts/ACC-" + user + "/" + records[1].key + ".eml";
    webmail::TfrmClient fetch(ClientSettings());
    EXPECT_EQ(fetch.GetEMailMessage(account, records[1].key, file, "INBOX"), "Hello 2");
    EXPECT_NE(testutil::ReadText(file).find("Subject: Hello 2"), std::string::npos);

    // Marking read: "done"; a stale key: "error".
    webmail::TfrmClient action(ClientSettings());
    EXPECT_EQ(action.SetIMAPVar(account, "markas", "read", records[0].key, "INBOX"), "done");
    EXPECT_EQ(action.SetIMAPVar(account, "markas", "read", "000000999900000000", "INBOX"), "error");
    webmail::TfrmClient check(ClientSettings());
    payload = check.GetEMailJSONPage(account, "INBOX", "1", "20", total, start);
    records = core::ParseMessagePayload(payload);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0].flags.find("\\Seen"), std::string::npos);
    EXPECT_EQ(records[2].flags.find("\\Seen"), std::string::npos);

    // A field with "|" or a line break is not sent at all.
    webmail::TfrmClient refused(ClientSettings());
    EXPECT_EQ(refused.SetIMAPVar(account, "moveto", "a|b", records[0].key, "INBOX"), "Error");

    // No log line holds the password.
    EXPECT_EQ(SettledLog().find(MailSandbox().Password(user)), std::string::npos);
}

TEST_F(LineServer, ClientFailuresAnswerError)
{
    webmail::TMailConnectFields account = Account("nobody");
    int total = 0, start = 0;
    // No collector.
    webmail::TfrmClient none(ClientSettings(m_deadPort, 2));
    EXPECT_EQ(none.GetEMailJSONPage(account, "INBOX", "1", "20", total, start), "Error");
    EXPECT_EQ(none.LastError().rfind("Connection failed, error #", 0), 0u) << none.LastError();

    using testutil::TScriptedServer;
    // A busy collector's banner, then the close.
    TScriptedServer busy(
        [](int fd, const std::atomic<bool>&) { TScriptedServer::Write(fd, "Sorry, too many clients\r\n"); });
    // A collector that closes in the middle of the exchange.
    TScriptedServer closing([](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "Welcome to Fennary Email Service\r\n");
        TScriptedServer::ReadLine(fd, stopping);
        TScriptedServer::Write(fd, "connect|7|new\r\n");
    });
    // A collector that greets and then never answers.
    TScriptedServer silent([](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "Welcome to Fennary Email Service\r\n");
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    for (int port : {busy.Port(), closing.Port(), silent.Port()}) {
        webmail::TfrmClient client(ClientSettings(port, 1));
        auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(client.GetEMailJSONPage(account, "INBOX", "1", "20", total, start), "Error");
        EXPECT_EQ(client.GetMyEmailFoldersFinalIMAP(account), "Error");
        // Bounded by the client's own second for each call, not by the collector's waits; room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
    }
}

TEST_F(LineServer, OneSilentMailServerHoldsOnlyItsOwnAccount)
{
    // A worker takes its wait when it is made: the silent account's waits two seconds for its server at each step
    // of its exchange, well inside the slow client's bound.
    platform::RegWriteString(platform::kControlKey, "MailTimeout", "2");
    testutil::TScriptedServer silentImap(testutil::SilentHandler());
    std::string user = MailSandbox().NewUser();
    MailSandbox().Deliver(user, "Subject: quick\r\n\r\nbody\r\n");
    auto pending = std::async(std::launch::async, [&] {
        webmail::TfrmClient slow(ClientSettings(0, 20));
        int total = 0, start = 0;
        webmail::TMailConnectFields account = Account("silent", silentImap.Port());
        return slow.GetEMailJSONPage(account, "INBOX", "1", "20", total, start);
    });
    // The silent account's worker is waiting on its server before the other account asks, and the other
    // account's worker has room for a loaded machine.
    ASSERT_TRUE(Eventually([&] { return silentImap.Accepted() > 0; }));
    platform::RegWriteString(platform::kControlKey, "MailTimeout", "20");
    webmail::TfrmClient quick(ClientSettings());
    int total = 0, start = 0;
    std::string payload = quick.GetEMailJSONPage(Account(user), "INBOX", "1", "20", total, start);
    EXPECT_EQ(core::ParseMessagePayload(payload).size(), 1u);
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the silent account answered before the other";
    // The silent account ends with the worker's own failure text, before the client's bound.
    EXPECT_NE(pending.get(), "");
}

// The server's reply lines read back in the client to what the server wrote. The tree of a GetTree reply follows
// the worker id and the mailbox: a mailbox named with "<?" once became the start of the tree.
TEST(LineClient, RepliesReadBackToWhatTheServerWrote)
{
    webmail::TfrmClient client(webmail::TMailClientSettings{});
    const std::string tree = core::FolderTreeXml({"INBOX", "a<?b"}, "7");
    struct TCase {
        const char* mailbox;
    } cases[] = {{"INBOX"}, {"a<?b"}, {"<?xml"}};
    for (const TCase& c : cases) {
        mailcollect::TImapReply reply;
        reply.CommandName = "GetTree";
        reply.WorkerId = 12;
        reply.Mailbox = c.mailbox;
        reply.ResultText = tree;
        client.HandleLine(mailcollect::FormatReplyLine(reply));
        EXPECT_EQ(client.Reply(), tree) << c.mailbox;
    }
    // A failure text in place of the tree is the whole line, as before.
    client.HandleLine("GetTree|12|a<?b|Error in Retrieval");
    EXPECT_EQ(client.Reply(), "GetTree|12|a<?b|Error in Retrieval");

    mailcollect::TImapReply list;
    list.CommandName = "GetMessages";
    list.WorkerId = 12;
    list.Mailbox = "a<?b";
    list.TotalMessages = 40;
    list.StartMessage = 21;
    core::TMessageRecord record{"Hi | there", 46000.25, "ann@example.test", "", "000000004212345678", "42", "\\Seen "};
    list.ResultText = core::JoinMessageRecords({record, record});
    client.HandleLine(mailcollect::FormatReplyLine(list));
    EXPECT_EQ(client.Total(), 40);
    EXPECT_EQ(client.Start(), 21);
    const std::vector<core::TMessageRecord> read = core::ParseMessagePayload(client.Reply());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].subject, "Hi \xC2\xA6 there");
    EXPECT_EQ(read[0].to, "_");
    EXPECT_EQ(read[0].flags, "\\Seen ");
    EXPECT_EQ(read[1].date, 46000.25);
}

}  // namespace
