// comhost serve as the only door: who may call the administration classes, the type of an answer, requests from
// other sites, requests whose framing is in doubt, the budget of bodies held at once, connection places, and values
// that do not fit their parameter.
#include <fstream>
#include <thread>

#include "host/HttpServer.h"
#include "platform/Registry.h"
#include "tests/host/ComHostFixture.h"
#include "tests/support/HttpClient.h"

namespace {

using namespace comhosttest;
using testutil::THttpAnswer;
using testutil::THttpConnection;
using namespace std::string_literals;

class ServeDoorTest : public ComHostTest {
protected:
    std::unique_ptr<TServer> Start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--data-root", m_dir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto server = std::make_unique<TServer>(args, m_dir / "serve.log");
        EXPECT_GT(server->Port(), 0) << ReadText(m_dir / "serve.log");
        return server;
    }

    std::string Self(int port) const { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(ServeDoorTest, AdministrationClassesAnswerOnlyToTheAdministrationToken)
{
    const fs::path mark = m_dir / "marked";
    const std::string call = "/ComTest.Admin/Mark?Path=" + mark.string();
    {
        // No administration token set: HTTP refuses the class, whoever asks, and the member does not run.
        auto server = Start();
        THttpConnection client(server->Port());
        const THttpAnswer refused = client.Get(call);
        EXPECT_EQ(refused.status, 403);
        EXPECT_NE(refused.body.find("HostAdminToken"), std::string::npos) << refused.body;
        EXPECT_EQ(client.Get(call, "Authorization: Bearer anything\r\n").status, 403);
        EXPECT_FALSE(fs::exists(mark));
        // Other classes answer as before.
        EXPECT_EQ(client.Get("/ComTest.Echo/Echo?Text=x").status, 200);
    }
    // On the machine itself the command line still reaches it.
    const TRun local = Run({"call", "ComTest.Admin", "Mark", mark.string()});
    EXPECT_EQ(local.rc, 0) << local.err;
    EXPECT_TRUE(fs::exists(mark));
    fs::remove(mark);

    platform::RegWriteString(platform::kControlKey, "HostAdminToken", "adm-0123456789");
    {
        auto server = Start();
        THttpConnection client(server->Port());
        EXPECT_EQ(client.Get(call).status, 403);
        EXPECT_EQ(client.Get(call, "Authorization: Bearer adm-012345678\r\n").status, 403);
        EXPECT_FALSE(fs::exists(mark));
        const THttpAnswer allowed = client.Get(call, "Authorization: Bearer adm-0123456789\r\n");
        EXPECT_EQ(allowed.status, 200);
        EXPECT_EQ(allowed.body, "marked");
        EXPECT_TRUE(fs::exists(mark));
    }
    // With a host token as well, the administration token lets its holder in; the host token does not reach the
    // administration class. The two must differ.
    platform::RegWriteString(platform::kControlKey, "HostToken", "host-0123456789");
    {
        auto server = Start();
        THttpConnection client(server->Port());
        EXPECT_EQ(client.Get(call, "Authorization: Bearer host-0123456789\r\n").status, 403);
        EXPECT_EQ(client.Get(call, "Authorization: Bearer adm-0123456789\r\n").status, 200);
        EXPECT_EQ(client.Get("/ComTest.Echo/Echo?Text=x", "Authorization: Bearer host-0123456789\r\n").status, 200);
    }
    platform::RegWriteString(platform::kControlKey, "HostAdminToken", "host-0123456789");
    const TRun same = Run({"serve", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(same.rc, 2);
    EXPECT_NE(same.err.find("HostAdminToken"), std::string::npos) << same.err;
    EXPECT_EQ(ReadText(m_dir / "serve.log").find("adm-0123456789"), std::string::npos);
}

TEST_F(ServeDoorTest, AnAnswerHasTheMembersOwnTypeWhateverTheCallerAccepts)
{
    auto server = Start();
    THttpConnection client(server->Port());
    const std::string markup = "%3Csvg%20onload%3Dalert(1)%3E";
    const struct {
        std::string member;
        std::string type;
        std::string csp;
    } cases[] = {
        {"Echo", "text/plain; charset=utf-8", ""},
        {"Page", "text/html; charset=utf-8", ""},
        // HTML a request brings in: in a sandbox whose links may open a window of their own
        {"Fragment", "text/html; charset=utf-8", "sandbox allow-popups allow-popups-to-escape-sandbox"},
        {"Json", "application/json; charset=utf-8", ""},
    };
    for (const auto& c : cases) {
        for (const char* accept : {"", "Accept: image/svg+xml\r\n", "Accept: text/html\r\n"}) {
            const THttpAnswer answer = client.Get("/ComTest.Echo/" + c.member + "?Text=" + markup, accept);
            EXPECT_EQ(answer.status, 200) << c.member;
            EXPECT_EQ(answer.body, "<svg onload=alert(1)>") << c.member;
            EXPECT_EQ(answer.Header("Content-Type"), c.type) << c.member << " " << accept;
            EXPECT_EQ(answer.Header("Content-Security-Policy"), c.csp) << c.member;
            EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << c.member;
        }
    }
    // Refusals and failures carry nosniff too.
    EXPECT_EQ(client.Get("/ComTest.Echo/Nothing").Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ServeDoorTest, RequestsFromOtherSitesAndHeadRequestsDoNotRunMembers)
{
    auto server = Start();
    const int port = server->Port();
    const fs::path mark = m_dir / "marked";
    const std::string call = "/ComTest.Echo/Mark?Path=" + mark.string();
    const std::string self = "http://" + Self(port);
    const struct {
        const char* what;
        std::string method;
        std::string headers;
        int status;
    } cases[] = {
        // Another port of this machine is the same site, not the same origin.
        {"same-site fetch", "GET", "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\n", 403},
        {"cross-site fetch", "GET", "Sec-Fetch-Site: cross-site\r\n", 403},
        {"an unknown fetch site", "GET", "Sec-Fetch-Site: elsewhere\r\n", 403},
        {"a foreign Referer", "GET", "Referer: http://evil.example/page.html\r\n", 403},
        {"another port's Referer", "GET", "Referer: http://127.0.0.1:1/page.html\r\n", 403},
        {"a Referer of another scheme", "GET", "Referer: https://" + Self(port) + "/x\r\n", 403},
        {"a foreign Origin", "POST", "Origin: http://127.0.0.1:1\r\n", 403},
        {"HEAD", "HEAD", "", 405},
        // Allowed: this origin, the user's own navigation, this server's own pages, no browser at all.
        {"same-origin fetch", "GET", "Sec-Fetch-Site: same-origin\r\nOrigin: " + self + "\r\n", 200},
        {"typed address", "GET", "Sec-Fetch-Site: none\r\n", 200},
        {"this server's Referer", "GET", "Referer: " + self + "/Fennary/page.html?x=1\r\n", 200},
        {"no browser", "GET", "", 200},
    };
    for (const auto& c : cases) {
        fs::remove(mark);
        THttpConnection client(port);
        const THttpAnswer answer = client.Request(c.method, call, c.headers, "", c.method == "POST");
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(fs::exists(mark), c.status == 200) << c.what;
        if (c.status == 405) {
            EXPECT_EQ(answer.Header("Allow"), "GET, POST");
        }
    }
}

// A request hidden in a body: its answer would say "smuggled".
const std::string kSmuggled = "GET /ComTest.Echo/Echo?Text=smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// A chunked body of "Text=x".
const std::string kChunks = "6\r\nText=x\r\n0\r\n\r\n";

TEST_F(ServeDoorTest, RequestsWhoseFramingIsInDoubtAreRefusedAndClosed)
{
    auto server = Start();
    const int port = server->Port();
    const std::string host = "Host: " + Self(port) + "\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string post = "POST /ComTest.Echo/Echo HTTP/1.1\r\n";
    const struct {
        const char* what;
        std::string raw;
        int status;
    } cases[] = {
        {"both a length and chunks",
         post + host + form + "Content-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n" + "6\r\nText=x\r\n0\r\n\r\n",
         400},
        {"two lengths that differ", post + host + form + "Content-Length: 6\r\nContent-Length: 7\r\n\r\nText=xy", 400},
        {"two Host headers", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\n" + host + "Host: 127.0.0.1\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\n\r\n", 400},
        {"a coding before chunked",
         post + host + form + "Transfer-Encoding: gzip, chunked\r\n\r\n6\r\nText=x\r\n0\r\n\r\n", 501},
        {"chunked twice", post + host + form + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"an unknown coding", post + host + form + "Transfer-Encoding: identity\r\n\r\nText=x", 501},
        // Header lines that are not what the grammar allows: each is refused, never read some other way. What
        // would follow as the body is a second request, which must not run.
        {"an obs-folded length", post + host + form + "Content-Length:\r\n 24\r\n\r\n" + kSmuggled, 400},
        {"an obs-folded length after a value", post + host + form + "Content-Length: 24\r\n 0\r\n\r\n" + kSmuggled,
         400},
        {"chunked with a trailing blank", post + host + form + "Transfer-Encoding: chunked \r\n\r\n" + kChunks, 400},
        {"chunked with a trailing tab", post + host + form + "Transfer-Encoding: chunked\t\r\n\r\n" + kChunks, 400},
        // Refused by the HTTP library itself before the host sees them, answered by the host.
        {"a length that is no number", post + host + form + "Content-Length: 6x\r\n\r\nText=x", 400},
        {"a signed length", post + host + form + "Content-Length: +6\r\n\r\nText=x", 400},
        {"a length list", post + host + form + "Content-Length: 6, 6\r\n\r\nText=x", 400},
        {"a long chunk extension",
         post + host + form + "Transfer-Encoding: chunked\r\n\r\n6;ext=" + std::string(100000, 'e') +
             "\r\nText=x\r\n0\r\n\r\n",
         400},
        {"a bare CR inside a value", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\n" + host + "X-A: a\rb\r\n\r\n", 400},
        {"a bare CR ending a line", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\n" + host + "X-A: a\r\r\n\r\n", 400},
        {"a bare LF ending a line", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\n" + host + "X-A: a\n\r\n", 400},
        {"a blank before the colon", post + host + form + "Content-Length : 6\r\n\r\nText=x", 400},
        {"a tab before the colon", post + host + form + "Content-Length\t: 6\r\n\r\nText=x", 400},
        {"a name that is no token", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\n" + host + "X(A): 1\r\n\r\n", 400},
        {"a NUL after the coding", post + host + form + "Transfer-Encoding: chunked\0\r\n\r\n"s + kChunks, 400},
        {"a NUL after the length", post + host + form + "Content-Length: 6\0\r\n\r\nText=x"s, 400},
        {"a NUL in a name", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\n" + host + "X-A\0B: 1\r\n\r\n"s, 400},
        {"a NUL after the method", "GET\0 /ComTest.Echo/Echo?Text=x HTTP/1.1\r\n"s + host + "\r\n", 400},
        {"a port past 65535", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n\r\n", 400},
        {"a port that is no number", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\nHost: 127.0.0.1:8o\r\n\r\n", 400},
        {"a Host with a path", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\nHost: 127.0.0.1/x\r\n\r\n", 400},
        {"a Host with user information", "GET /ComTest.Echo/Echo?Text=x HTTP/1.1\r\nHost: a@127.0.0.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        THttpConnection client(port, 10000);
        ASSERT_TRUE(client.Send(c.raw)) << c.what;
        THttpAnswer answer;
        client.Read(answer);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // One answer, then the end: no second answer, nor the answer of a smuggled request.
        std::string rest;
        EXPECT_TRUE(client.ClosedWithin(10000, &rest)) << c.what;
        EXPECT_EQ(rest, "") << c.what;
    }
    // The sound forms still work: HTTP/1.0 without Host, and a length given twice alike.
    THttpConnection old(port, 10000);
    old.Send("GET /ComTest.Echo/Echo?Text=old HTTP/1.0\r\n\r\n");
    THttpAnswer answer;
    old.Read(answer);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "old");
    THttpConnection twice(port, 10000);
    twice.Send(post + host + form + "Content-Length: 6\r\nContent-Length: 6\r\n\r\nText=y");
    twice.Read(answer);
    EXPECT_EQ(answer.body, "y");
}

TEST_F(ServeDoorTest, FormBodiesAreHeldWithinABudget)
{
    auto server = Start({"--max-request-bytes", "65536", "--max-body-memory", "100000", "--body-timeout", "60"});
    const int port = server->Port();
    const std::string body = "Text=" + std::string(59995, 'a');
    const std::string head = "POST /ComTest.Echo/Echo HTTP/1.1\r\nHost: " + Self(port) +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    // One body of 60000 bytes on its way holds 60000 of the 100000 (the interim answer shows that its head is in).
    THttpConnection first(port, 20000);
    ASSERT_TRUE(first.Send(head + "Expect: 100-continue\r\nContent-Length: 60000\r\n\r\n"));
    THttpAnswer proceed;
    first.Read(proceed);
    ASSERT_EQ(proceed.status, 100);
    ASSERT_TRUE(first.Send(body.substr(0, 30000)));
    // A second announced one does not fit: 503 before its body is read.
    {
        THttpConnection second(port, 20000);
        second.Send(head + "Content-Length: 60000\r\n\r\n");
        THttpAnswer answer;
        second.Read(answer);
        EXPECT_EQ(answer.status, 503);
        EXPECT_TRUE(second.ClosedWithin(10000));
    }
    // A chunked one is refused once what has come passes the budget.
    {
        THttpConnection chunked(port, 20000);
        chunked.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
        for (int i = 0; i < 12 && chunked.Send("1000\r\n" + std::string(4096, 'c') + "\r\n"); ++i) {}
        THttpAnswer answer;
        chunked.Read(answer);
        EXPECT_EQ(answer.status, 503);
    }
    // Small bodies and other calls go on; once the first is in, its share is free again.
    EXPECT_EQ(THttpConnection(port).PostForm("/ComTest.Echo/Echo", "Text=small").body, "small");
    ASSERT_TRUE(first.Send(body.substr(30000)));
    THttpAnswer done;
    first.Read(done);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, std::string(59995, 'a'));
    EXPECT_EQ(THttpConnection(port).PostForm("/ComTest.Echo/Echo", body).body, std::string(59995, 'a'));
}

// The form parser reads a body piece by piece as the connection delivers it: what it holds beyond the fields is
// never more than a delimiter's length, so no second copy of the body is made.
TEST(FormParserTest, BodiesAreParsedAsTheyArriveWithoutASecondCopy)
{
    const std::string big(1 << 20, 'v');
    const std::string urlEncoded = "A=" + big + "&B=%41%4a%zz+%&&C&=e&D=%4";
    const std::string multipart = "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\n" + big +
                                  "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"F\"; filename=\"f\"\r\n\r\n"
                                  "\r\n--X\r\n-XyZ\r\n--XyZ--\r\nepilogue";
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(1) << 21}) {
        host::THeaderList fields;
        host::TFormParser parser("application/x-www-form-urlencoded", fields);
        std::size_t most = 0;
        for (std::size_t at = 0; at < urlEncoded.size(); at += piece) {
            ASSERT_TRUE(parser.Feed(std::string_view(urlEncoded).substr(at, piece)));
            most = std::max(most, parser.PendingBytes());
        }
        ASSERT_TRUE(parser.Finish());
        EXPECT_LE(most, 3u);
        const host::THeaderList expected = {{"A", big}, {"B", "AJ%zz %"}, {"C", ""}, {"", "e"}, {"D", "%4"}};
        EXPECT_EQ(fields, expected) << piece;

        host::THeaderList parts;
        host::TFormParser multi("multipart/form-data; boundary=\"XyZ\"", parts);
        most = 0;
        for (std::size_t at = 0; at < multipart.size(); at += piece) {
            ASSERT_TRUE(multi.Feed(std::string_view(multipart).substr(at, piece)));
            most = std::max(most, multi.PendingBytes());
        }
        ASSERT_TRUE(multi.Finish());
        EXPECT_LE(most, piece + 200) << piece;
        const host::THeaderList expectedParts = {{"A", big}, {"F", "\r\n--X\r\n-XyZ"}};
        EXPECT_EQ(parts, expectedParts) << piece;
    }
    // Malformed multipart bodies: no closing delimiter, garbage after a delimiter, a part head without end.
    for (const std::string& body : {std::string("--XyZ\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\nx"),
                                    std::string("--XyZ?"), "--XyZ\r\n" + std::string(20000, 'h')}) {
        host::THeaderList fields;
        EXPECT_FALSE(host::ParseMultipart("multipart/form-data; boundary=XyZ", body, fields)) << body.substr(0, 20);
    }
}

TEST_F(ServeDoorTest, SlowHeadsDoNotShutOutOtherClients)
{
    auto server = Start({"--max-connections", "40", "--max-connections-per-address", "20", "--head-timeout", "120"});
    const int port = server->Port();
    std::vector<std::unique_ptr<THttpConnection>> slow;
    const auto slowHead = [&](const char* from) {
        slow.push_back(std::make_unique<THttpConnection>(port, 15000, from));
        slow.back()->Send("GET /ComTest.Echo/Echo?Text=slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n");
    };
    const auto normalCallAnswers = [&](const char* from) {
        THttpConnection client(port, 15000, from);
        return client.Get("/ComTest.Echo/Echo?Text=ok").body == "ok";
    };
    // More slow heads from one address than it may hold: a normal client of the same address and of another
    // still gets its answer.
    for (int i = 0; i < 30; ++i) slowHead("127.0.0.1");
    EXPECT_TRUE(normalCallAnswers("127.0.0.1"));
    EXPECT_TRUE(normalCallAnswers("127.0.0.9"));
    // Slow heads from four more addresses, more than all places together: the places kept for addresses that
    // hold few still serve a newcomer, and each busy address still reaches its own.
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < 15; ++i) slowHead(from);
    }
    EXPECT_TRUE(normalCallAnswers("127.0.0.6"));
    EXPECT_TRUE(normalCallAnswers("127.0.0.3"));
    EXPECT_TRUE(normalCallAnswers("127.0.0.1"));
    // The places went to the longest-waiting slow heads: the newest ones are still open.
    EXPECT_FALSE(slow.back()->ClosedWithin(200));
}

TEST_F(ServeDoorTest, ValuesThatDoNotFitTheirParameterAreRefusedNamingIt)
{
    auto server = Start();
    THttpConnection client(server->Port());
    const struct {
        std::string target;
        int status;
        std::string names;  // the start of the body
    } cases[] = {
        {"/ComTest.Echo/Sum?A=abc&B=1", 400, "A: "},
        {"/ComTest.Echo/Sum?A=1&B=99999999999", 400, "B: "},
        {"/ComTest.Echo/Describe?Value:i2=40000", 400, "Value:i2: "},
        {"/ComTest.Echo/Describe?Value:bool=perhaps", 400, "Value:bool: "},
        {"/ComTest.Echo/Echo?Text=caf%E9", 400, "Text: "},
        {"/ComTest.Echo/Echo?Text=%C3%28", 400, "Text: "},
        // A member that finds a value it cannot take says so with E_INVALIDARG: the caller's fault too.
        {"/ComTest.Echo/Fail?Code=-2147024809&Message=Partial%3A%20not%20a%20date", 400, "Partial: not a date"},
        {"/ComTest.Echo/Sum?A=2&B=3", 200, "5"},
        {"/ComTest.Echo/Echo?Text=caf%C3%A9", 200, "café"},
    };
    for (const auto& c : cases) {
        const THttpAnswer answer = client.Get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body.rfind(c.names, 0), 0u) << c.target << ": " << answer.body;
    }
}

TEST_F(ServeDoorTest, ByReferenceValuesTooLongForTheAnswerNeverLoseIt)
{
    auto server = Start({"--max-request-bytes", "1000000"});
    THttpConnection client(server->Port(), 20000);
    const std::string big(70000, 'e');
    // Too long going in: refused before the member runs, naming the parameter.
    const THttpAnswer in = client.PostForm("/ComTest.Echo/Report", "Text=hi&pvError=" + big);
    EXPECT_EQ(in.status, 400);
    EXPECT_EQ(in.body.rfind("pvError: ", 0), 0u) << in.body;
    // Made too long by the member: a clear failure, on a connection that goes on.
    const THttpAnswer out = client.PostForm("/ComTest.Echo/Report", "Text=" + big + "&pvError=x");
    EXPECT_EQ(out.status, 500);
    EXPECT_NE(out.body.find("pvError"), std::string::npos) << out.body;
    const THttpAnswer fits = client.PostForm("/ComTest.Echo/Report", "Text=" + std::string(9000, 'f') + "&pvError=x");
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.Header("X-Ref-pvError"), "x%20-%20" + std::string(9000, 'f'));
}

}  // namespace
