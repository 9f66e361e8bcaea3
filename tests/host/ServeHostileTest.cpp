// comhost serve against hostile clients: each request of the table gets its status while a normal request still
// answers at once, slow and idle clients are cut off at their deadlines, floods keep the memory bounded, and the
// data root serves only what it may.
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/Registry.h"
#include "tests/host/ComHostFixture.h"
#include "tests/support/HttpClient.h"

namespace {

using namespace comhosttest;
using testutil::THttpAnswer;
using testutil::THttpConnection;

constexpr const char* kBodyLimit = "65536";

class ServeHostileTest : public ComHostTest {
protected:
    void SetUp() override
    {
        ComHostTest::SetUp();
        m_root = m_dir / "root";
        const fs::path site = m_root / "Addrbooks" / "Site1";
        fs::create_directories(site / "Email" / "Attach" / "U1");
        fs::create_directories(site / "Library" / "Documents");
        fs::create_directories(site / "Communications" / "C1" / "Files");
        fs::create_directories(m_root / "Images");
        m_big = std::string(100000, 'b');
        for (std::size_t i = 0; i < m_big.size(); i += 7) m_big[i] = static_cast<char>('0' + i % 10);
        Write(m_root / "Images" / "big.txt", m_big);
        Write(m_root / "Images" / "logo.png", "png");
        Write(m_root / "Images" / "page.html", "<p>page</p>");
        Write(m_root / "Images" / "tool.exe", "MZ");
        Write(m_root / "Images" / "data.json", "{}");
        Write(site / "Email" / "Attach" / "U1" / "mimefile.asp", "<p>mail</p>");
        Write(site / "Email" / "Attach" / "U1" / "mimefiletext.asp", "text<br>");
        Write(site / "Email" / "Attach" / "U1" / "evil.html", "<script>alert(1)</script>");
        Write(site / "Email" / "Attach" / "U1" / "report.bin", "bytes");
        Write(site / "Library" / "Documents" / "pic.svg", "<svg onload='alert(1)'/>");
        Write(site / "Library" / "mimefile.asp", "<p>not the viewer</p>");
        Write(site / "Communications" / "C1" / "Files" / "Notes é.txt", "notes");
        // The system's own files and the copies editors, backups and the settings writer leave beside them.
        for (const char* name :
             {"registry.ini~", ".registry.ini.swp", "registry.ini.bak", "Tessaly.ini.save", "Tessaly.ini.tmp4242_17",
              "Tessaly.ini.lock", "#Tessaly.ini#", ".htaccess", ".hidden.html", "keys.cfg.bak", "keys.cfg~"})
            Write(m_root / name, "secret");
        Write(site / "Data.fdb.old", "secret");
        Write(site / "Email" / "Attach" / "U1" / "Log20240101.log.1", "secret");
        Write(site / "Library" / "Tessaly.ini.bak", "secret");
        fs::create_directories(m_root / ".git");
        Write(m_root / ".git" / "notes.txt", "secret");
        // The account and directory stores kept inside the root.
        fs::create_directories(m_root / "stores");
        Write(m_root / "stores" / "readme.txt", "secret");
        platform::RegWriteString(platform::kControlKey, "StoreFolder", (m_root / "stores").string());
        fs::copy_file(m_dir / "registry.ini", m_root / "keys.cfg");
        ::setenv("TESSALY_REGISTRY", (m_root / "keys.cfg").c_str(), 1);
    }

    static void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    std::unique_ptr<TServer> Start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--data-root",         m_root.string(),
                                         "--max-request-bytes", kBodyLimit,
                                         "--head-timeout",      "2",
                                         "--body-timeout",      "3",
                                         "--idle-timeout",      "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto server = std::make_unique<TServer>(args, m_dir / "serve.log");
        return server;
    }

    // A normal call answers, whatever else is going on, and is not left waiting for long (the bound leaves room
    // for a loaded machine).
    static void ExpectPromptAnswer(int port)
    {
        const auto start = std::chrono::steady_clock::now();
        THttpConnection client(port, 10000);
        const THttpAnswer answer = client.Get("/ComTest.Echo/Echo?Text=ok");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "ok");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }

    fs::path m_root;
    std::string m_big;
};

std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST_F(ServeHostileTest, EachHostileRequestGetsItsStatus)
{
    auto server = Start();
    ASSERT_GT(server->Port(), 0) << ReadText(m_dir / "serve.log");
    const int port = server->Port();
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string echo = "/ComTest.Echo/Echo";
    const std::string bigForm = "Text=" + std::string(60000, 'x');
    std::string manyRanges = "Range: bytes=0-0";
    for (int i = 0; i < 500; ++i) manyRanges += ",0-" + std::to_string(i);
    manyRanges += "\r\n";
    std::string chunked;
    for (int i = 0; i < 20; ++i) chunked += "1000\r\n" + std::string(4096, 'c') + "\r\n";
    chunked += "0\r\n\r\n";
    const auto request = [&](const std::string& method, const std::string& target, const std::string& headers,
                             const std::string& body = "") {
        return method + " " + target + " HTTP/1.1\r\n" + headers + "\r\n" + body;
    };
    const std::string host = "Host: " + self + "\r\n";

    const struct {
        const char* what;
        std::string raw;
        int status;
        std::string body;      // checked when not empty
        bool library = false;  // refused by the HTTP library itself
    } cases[] = {
        // A member result is never range-served, however many ranges are asked for.
        {"ranges over a member result",
         request("POST", echo,
                 host + manyRanges + "Content-Type: application/x-www-form-urlencoded\r\n" +
                     "Content-Length: " + std::to_string(bigForm.size()) + "\r\n",
                 bigForm),
         200, std::string(60000, 'x')},
        {"one range over a member result", request("GET", echo + "?Text=abcdef", host + "Range: bytes=1-2\r\n"), 200,
         "abcdef"},
        // A file honours one range at most.
        {"one range of a file", request("GET", "/Fennary/Images/big.txt", host + "Range: bytes=10-19\r\n"), 206,
         m_big.substr(10, 10)},
        {"a suffix range", request("GET", "/Fennary/Images/big.txt", host + "Range: bytes=-5\r\n"), 206,
         m_big.substr(m_big.size() - 5)},
        {"an open range", request("GET", "/Fennary/Images/big.txt", host + "Range: bytes=99998-\r\n"), 206,
         m_big.substr(99998)},
        {"two ranges of a file", request("GET", "/Fennary/Images/big.txt", host + "Range: bytes=0-1,5-6\r\n"), 416, ""},
        {"overlapping ranges", request("GET", "/Fennary/Images/big.txt", host + "Range: bytes=0-50,10-20\r\n"), 416,
         ""},
        {"many ranges of a file", request("GET", "/Fennary/Images/big.txt", host + manyRanges), 416, ""},
        {"a range past the end", request("GET", "/Fennary/Images/big.txt", host + "Range: bytes=100000-\r\n"), 416, ""},
        {"a garbled range", request("GET", "/Fennary/Images/big.txt", host + "Range: bytes=x-y\r\n"), 416, ""},
        {"a range with If-Range",
         request("GET", "/Fennary/Images/logo.png", host + "Range: bytes=0-0\r\nIf-Range: x\r\n"), 200, "png"},
        // Header floods: too many lines, or lines too long for a connection's memory.
        {"too many header lines", request("GET", echo + "?Text=x", host + Repeat("X-A: 1\r\n", 500)), 431, ""},
        {"one huge header line", request("GET", echo + "?Text=x", host + "X-A: " + std::string(200000, 'h') + "\r\n"),
         431, "", true},
        {"a huge request line", request("GET", echo + "?Text=" + std::string(200000, 'u'), host), 414, "", true},
        // Bodies: the limit holds for every framing; an announced length over it is refused before reading.
        {"a chunked body over the limit",
         request("POST", echo,
                 host + "Transfer-Encoding: chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n", chunked),
         413, ""},
        {"a chunked body of another type over the limit",
         request("POST", echo, host + "Transfer-Encoding: chunked\r\nContent-Type: application/octet-stream\r\n",
                 chunked),
         413, ""},
        {"an announced length over the limit",
         request("POST", echo,
                 host + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000000000000\r\n"),
         413, ""},
        {"an absurd length", request("POST", echo, host + "Content-Length: 99999999999999999999999999999\r\n"), 413, "",
         true},
        {"a length that is no number", request("POST", echo, host + "Content-Length: 12abc\r\n"), 400, "", true},
        {"a chunked body within the limit",
         request("POST", echo,
                 host + "Transfer-Encoding: chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                 "5\r\nText=\r\n3\r\nabc\r\n0\r\n\r\n"),
         200, "abc"},
        // A browser page on this machine: another site's name, or a cross-site request.
        {"a foreign Host", request("GET", echo + "?Text=x", "Host: rebind.example\r\n"), 403, ""},
        {"a foreign Host with the port",
         request("GET", echo + "?Text=x", "Host: rebind.example:" + std::to_string(port) + "\r\n"), 403, ""},
        {"a loopback name", request("GET", echo + "?Text=x", "Host: localhost:" + std::to_string(port) + "\r\n"), 200,
         "x"},
        {"the IPv6 loopback", request("GET", echo + "?Text=x", "Host: [::1]:" + std::to_string(port) + "\r\n"), 200,
         "x"},
        {"a cross-site fetch", request("GET", echo + "?Text=x", host + "Sec-Fetch-Site: cross-site\r\n"), 403, ""},
        {"a same-origin fetch", request("GET", echo + "?Text=x", host + "Sec-Fetch-Site: same-origin\r\n"), 200, "x"},
        {"a foreign Origin",
         request("POST", echo,
                 host + "Origin: http://evil.example\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: 6\r\n",
                 "Text=x"),
         403, ""},
        {"a null Origin", request("GET", echo + "?Text=x", host + "Origin: null\r\n"), 403, ""},
        {"another port's Origin", request("GET", echo + "?Text=x", host + "Origin: http://127.0.0.1:1\r\n"), 403, ""},
        {"this server's Origin", request("GET", echo + "?Text=x", host + "Origin: http://" + self + "\r\n"), 200, "x"},
        // Odd requests.
        {"a NUL in the path", request("GET", "/Fennary/Images/page.html%00.txt", host), 400, ""},
        {"another method", request("TRACE", echo, host), 405, ""},
    };
    for (const auto& c : cases) {
        THttpConnection client(port);
        ASSERT_TRUE(client.Connected());
        client.Send(c.raw);
        THttpAnswer answer;
        client.Read(answer);
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (!c.body.empty()) {
            EXPECT_EQ(answer.body, c.body) << c.what;
        }
        if (c.status == 416) {
            EXPECT_EQ(answer.Header("Content-Range"), "bytes */100000") << c.what;
        }
        if (c.status == 206) {
            EXPECT_EQ(answer.Header("Content-Range").rfind("bytes ", 0), 0u) << c.what;
        }
        if (c.status == 200 && std::string(c.what).find("member") != std::string::npos) {
            EXPECT_EQ(answer.Header("Content-Range"), "") << c.what;
        }
        // The library's own refusals of what it cannot parse (fixed texts) aside, every answer carries nosniff.
        if (!c.library) {
            EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << c.what;
        }
    }
    ExpectPromptAnswer(port);
}

TEST_F(ServeHostileTest, SlowClientsHoldNoWorkerAndAreCutOffAtTheirDeadlines)
{
    auto server = Start({"--threads", "4"});
    ASSERT_GT(server->Port(), 0) << ReadText(m_dir / "serve.log");
    const int port = server->Port();
    // More slow clients than workers: heads one line at a time, and bodies a byte at a time.
    constexpr int kSlowHeads = 40;
    constexpr int kSlowBodies = 20;
    std::vector<std::unique_ptr<THttpConnection>> heads;
    std::vector<std::unique_ptr<THttpConnection>> bodies;
    for (int i = 0; i < kSlowHeads; ++i) {
        heads.push_back(std::make_unique<THttpConnection>(port));
        heads.back()->Send("GET /ComTest.Echo/Echo?Text=slow HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    for (int i = 0; i < kSlowBodies; ++i) {
        bodies.push_back(std::make_unique<THttpConnection>(port));
        bodies.back()->Send("POST /ComTest.Echo/Echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\nText=");
    }
    const auto start = std::chrono::steady_clock::now();
    // Each keeps sending a little, well inside any inactivity limit, and a normal call still answers at once.
    std::vector<bool> headClosed(kSlowHeads, false);
    std::vector<bool> bodyClosed(kSlowBodies, false);
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < kSlowHeads; ++i)
            headClosed[i] = headClosed[i] || !heads[i]->Send("X-Slow: " + std::to_string(round) + "\r\n");
        for (int i = 0; i < kSlowBodies; ++i) bodyClosed[i] = bodyClosed[i] || !bodies[i]->Send("y");
        if (round == 2) ExpectPromptAnswer(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Past the head deadline (2 s) and the body deadline (3 s) every one of them has been cut off.
    for (int i = 0; i < kSlowHeads; ++i)
        EXPECT_TRUE(headClosed[i] || heads[i]->ClosedWithin(5000)) << "slow head " << i;
    for (int i = 0; i < kSlowBodies; ++i)
        EXPECT_TRUE(bodyClosed[i] || bodies[i]->ClosedWithin(5000)) << "slow body " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ExpectPromptAnswer(port);
}

TEST_F(ServeHostileTest, KeptAliveConnectionsAreReusedAndClosedWhenIdle)
{
    auto server = Start();
    ASSERT_GT(server->Port(), 0) << ReadText(m_dir / "serve.log");
    THttpConnection client(server->Port());
    // Many calls on one connection, member calls and files alike (what a kept-alive call costs against a new
    // connection is the host benchmark's to show).
    for (int i = 0; i < 40; ++i) {
        const THttpAnswer answer = client.Get("/ComTest.Echo/Echo?Text=" + std::to_string(i));
        ASSERT_EQ(answer.status, 200) << i;
        ASSERT_EQ(answer.body, std::to_string(i));
        ASSERT_EQ(client.Get("/Fennary/Images/logo.png").body, "png");
    }
    // Left idle, it is closed after the idle limit (2 s), not kept open (the room is for a loaded machine).
    EXPECT_TRUE(client.ClosedWithin(15000));
}

TEST_F(ServeHostileTest, FloodsKeepTheMemoryBounded)
{
    auto server = Start();
    ASSERT_GT(server->Port(), 0) << ReadText(m_dir / "serve.log");
    const int port = server->Port();
    ExpectPromptAnswer(port);
    const long before = ResidentKiB(server->Pid());
    ASSERT_GT(before, 0);
    // Streams of header lines, chunked bodies and length-less bodies, up to hundreds of megabytes each, sent until
    // the server stops reading them; several at once.
    const auto flood = [port](const std::string& start, const std::string& piece) {
        THttpConnection client(port);
        client.Send(start);
        for (int i = 0; i < 20000; ++i) {
            if (!client.Send(piece)) return true;  // cut off
        }
        return false;
    };
    const std::string headerLines = Repeat("X-Flood: 0123456789abcdef0123456789abcdef\r\n", 400);
    const std::string chunk = Repeat("1000\r\n" + std::string(4096, 'c') + "\r\n", 4);
    std::vector<std::thread> threads;
    std::vector<int> cut(6, -1);
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back(
            [&, i] { cut[i] = flood("GET /ComTest.Echo/Echo HTTP/1.1\r\nHost: 127.0.0.1\r\n", headerLines); });
        threads.emplace_back([&, i] {
            cut[2 + i] = flood("POST /ComTest.Echo/Echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                               "chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n",
                               chunk);
        });
        threads.emplace_back([&, i] {
            // A body without a length is no body: what follows the head is read as the next request.
            cut[4 + i] = flood("POST /ComTest.Echo/Echo?Text=nolength HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n\r\n",
                               "Text=" + std::string(16000, 'n'));
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cut[i], 1) << "flood " << i << " was read to its end";
    const long after = ResidentKiB(server->Pid());
    EXPECT_LT(after - before, 40 * 1024) << before << " KiB before, " << after << " KiB after";
    ExpectPromptAnswer(port);
}

TEST_F(ServeHostileTest, ConnectionsAreLimitedPerAddress)
{
    // The kept-alive connections wait here as long as a loaded machine makes them: the places, not the idle time,
    // decide which one goes.
    auto server = Start({"--max-connections-per-address", "5", "--idle-timeout", "60"});
    ASSERT_GT(server->Port(), 0) << ReadText(m_dir / "serve.log");
    std::vector<std::unique_ptr<THttpConnection>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<THttpConnection>(server->Port()));
        EXPECT_EQ(held.back()->Get("/ComTest.Echo/Echo?Text=x").status, 200) << i;
        // The host marks a connection waiting when it has finished its answer, which a loaded machine can delay
        // past the client's next request: the first waits longest by a margin no such delay blurs.
        if (i == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // The address holds all its places: a sixth connection takes the place of the kept-alive one that has waited
    // longest, and the address still holds five.
    THttpConnection sixth(server->Port());
    EXPECT_EQ(sixth.Get("/ComTest.Echo/Echo?Text=x").status, 200);
    EXPECT_TRUE(held[0]->ClosedWithin(10000));
    EXPECT_EQ(held[4]->Get("/ComTest.Echo/Echo?Text=y").body, "y");
    ExpectPromptAnswer(server->Port());
}

TEST_F(ServeHostileTest, TheDataRootServesOnlyKnownTypesAndUserContentAsDownloads)
{
    auto server = Start();
    ASSERT_GT(server->Port(), 0) << ReadText(m_dir / "serve.log");
    THttpConnection client(server->Port());
    // A mail's page: no script, no origin of its own, forms off; its links open a window outside the sandbox.
    const std::string kMailPage = "sandbox allow-popups allow-popups-to-escape-sandbox";
    const struct {
        std::string path;
        int status;
        std::string type;         // Content-Type, checked when the status is 200
        std::string disposition;  // the start of Content-Disposition ("" for none)
        std::string csp;
    } cases[] = {
        {"Images/page.html", 200, "text/html; charset=utf-8", "", ""},
        {"Images/logo.png", 200, "image/png", "", ""},
        {"Images/big.txt", 200, "text/plain; charset=utf-8", "", ""},
        {"Images/tool.exe", 404, "", "", ""},  // no type of the pages: not served
        {"Images/data.json", 404, "", "", ""},
        // The mail viewer's pages: HTML in a sandbox; anything else a user or mail brought in: a download.
        {"Addrbooks/Site1/Email/Attach/U1/mimefile.asp", 200, "text/html; charset=utf-8", "", kMailPage},
        {"addrbooks/site1/EMail/attach/u1/Mimefile.asp", 200, "text/html; charset=utf-8", "", kMailPage},
        {"Addrbooks/Site1/Email/Attach/U1/mimefiletext.asp", 200, "text/html; charset=utf-8", "", kMailPage},
        {"Addrbooks/Site1/Email/Attach/U1/evil.html", 200, "text/html; charset=utf-8", "attachment;", ""},
        {"Addrbooks/Site1/Email/Attach/U1/report.bin", 200, "application/octet-stream", "attachment;", ""},
        {"Addrbooks/Site1/Library/Documents/pic.svg", 200, "image/svg+xml", "attachment;", ""},
        {"Addrbooks/Site1/Library/mimefile.asp", 200, "application/octet-stream", "attachment;", ""},
        {"Addrbooks/Site1/Communications/C1/Files/Notes%20%C3%A9.txt", 200, "text/plain; charset=utf-8",
         "attachment; filename=\"Notes __.txt\"; filename*=UTF-8''Notes%20%C3%A9.txt", ""},
        // Private files under any suffix, hidden files and folders: never.
        {"registry.ini~", 404, "", "", ""},
        {".registry.ini.swp", 404, "", "", ""},
        {"registry.ini.bak", 404, "", "", ""},
        {"Tessaly.ini.save", 404, "", "", ""},
        {"Tessaly.ini.tmp4242_17", 404, "", "", ""},
        {"Tessaly.ini.lock", 404, "", "", ""},
        {"%23Tessaly.ini%23", 404, "", "", ""},
        {".htaccess", 404, "", "", ""},
        {".hidden.html", 404, "", "", ""},
        {"keys.cfg", 404, "", "", ""},
        {"keys.cfg.bak", 404, "", "", ""},
        {"keys.cfg~", 404, "", "", ""},
        {".git/notes.txt", 404, "", "", ""},
        {"stores/readme.txt", 404, "", "", ""},
        {"Addrbooks/Site1/Data.fdb.old", 404, "", "", ""},
        {"Addrbooks/Site1/Email/Attach/U1/Log20240101.log.1", 404, "", "", ""},
        {"Addrbooks/Site1/Library/Tessaly.ini.bak", 404, "", "", ""},
    };
    // A site's files go to a session that may read them (the test library's stand-in for the page engine knows
    // this one): without it, 401; the public folders need none.
    const std::string session = "X-Session-ID: comtest-session-of-site1\r\n";
    for (const auto& c : cases) {
        const bool siteFile = c.path.rfind("Addrbooks/", 0) == 0 || c.path.rfind("addrbooks/", 0) == 0;
        if (siteFile && c.status == 200) {
            EXPECT_EQ(client.Get("/Fennary/" + c.path).status, 401) << c.path;
        }
        const THttpAnswer answer = client.Get("/Fennary/" + c.path, siteFile ? session : "");
        EXPECT_EQ(answer.status, c.status) << c.path;
        if (c.status != 200) continue;
        EXPECT_EQ(answer.Header("Content-Type"), c.type) << c.path;
        EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << c.path;
        EXPECT_EQ(answer.Header("Content-Disposition").substr(0, c.disposition.size()), c.disposition) << c.path;
        EXPECT_EQ(answer.Header("Content-Disposition").empty(), c.disposition.empty()) << c.path;
        EXPECT_EQ(answer.Header("Content-Security-Policy"), c.csp) << c.path;
    }
}

}  // namespace
