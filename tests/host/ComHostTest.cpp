// comhost end to end: regsvr, call and serve (a real HTTP server on a free loopback port) on the test library.
#include <fstream>
#include <thread>
#include <tuple>

#include "platform/Escape.h"
#include "platform/Registry.h"
#include "tests/host/ComHostFixture.h"
#include "tests/support/HttpClient.h"

namespace {

using namespace comhosttest;
using testutil::THttpAnswer;
using testutil::THttpConnection;

TEST_F(ComHostTest, RegsvrRegistersAndUnregistersTheLibrarysClasses)
{
    EXPECT_EQ(platform::RegReadString("HKCR\\ComTest.Echo\\CLSID", ""), "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E01}");
    EXPECT_EQ(Run({"regsvr", "-u", COMTEST_LIBRARY}).rc, 0);
    EXPECT_EQ(platform::RegReadString("HKCR\\ComTest.Echo\\CLSID", ""), "");
    const TRun call = Run({"call", "ComTest.Echo", "Echo", "x"});
    EXPECT_EQ(call.rc, 1);
    EXPECT_NE(call.err.find("0x800401F3"), std::string::npos) << call.err;

    const TRun missing = Run({"regsvr", (m_dir / "nothing.so").string()});
    EXPECT_EQ(missing.rc, 1);
    EXPECT_NE(missing.err.find("0x80080005"), std::string::npos) << missing.err;
    EXPECT_EQ(Run({"regsvr"}).rc, 2);
}

TEST_F(ComHostTest, CallWritesTheResultAndThenTheByReferenceValues)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        // The answer ends with a newline, as a shell command's does.
        {{"Echo", "héllo"}, "héllo\n"},
        {{"echo", "TEXT=named"}, "named\n"},
        {{"Echo", "a=b"}, "a=b\n"},                      // "a" is no parameter of Echo: a positional value
        {{"Concat", "C=3", "one", "b=2"}, "one|2|3\n"},  // named ones anywhere, positional ones in order
        {{"Concat", "x=1", "=", "B=2"}, "x=1|2|=\n"},
        {{"Echo", "two\nlines\n"}, "two\nlines\n"},  // one that ends with one keeps it, and gets no second
        {{"Report", "hi", "pvError=start"}, "reported\nstart - hi\n"},
        {{"Report", "hi"}, "reported\n - hi\n"},  // an unbound by-reference parameter starts Empty
        {{"Swap", "a", "b"}, "b\na\n"},
        {{"Abort"}, ""},  // an empty answer prints nothing
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"call", "ComTest.Echo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun run = Run(args);
        EXPECT_EQ(run.rc, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
    }
}

TEST_F(ComHostTest, CallFailuresGoToStandardErrorWithTheirCode)
{
    const struct {
        std::vector<std::string> args;
        std::string code;
        std::string text;
    } cases[] = {
        {{"ComTest.Echo", "Fail", "Code=-2147217911", "Message=the reason"}, "0x80040E09", "the reason"},
        {{"ComTest.Echo", "Fail", "0", "plain exception"}, "0x8000FFFF", "plain exception"},
        {{"ComTest.Echo", "NoSuch"}, "0x80020006", "NoSuch"},
        {{"ComTest.Echo", "Add", "1"}, "0x8002000E", "B"},
        {{"ComTest.Echo", "Add", "x", "1"}, "0x80020005", "parameter A"},
        {{"No.Such.Class", "Echo", "x"}, "0x800401F3", "No.Such.Class"},
        {{"{00000000-0000-0000-0000-000000000001}", "Echo", "x"}, "0x80040154", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun run = Run(args);
        EXPECT_EQ(run.rc, 1) << c.args[1];
        EXPECT_EQ(run.out, "") << c.args[1];
        EXPECT_EQ(run.err.rfind(c.code, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
    }
}

// A failure's description reaches the caller, on the command line and over HTTP alike, without the secret settings,
// paths outside the data root or the lines of a stack.
TEST_F(ComHostTest, FailureDescriptionsSayWhyAndNothingPrivate)
{
    const fs::path root = m_dir / "root";
    fs::create_directories(root);
    platform::RegWriteString(platform::kControlKey, "DataPath", root.string() + "/");
    platform::RegWriteString(platform::kControlKey, "DatabasePassword", "Hush-9f2c");
    const struct {
        std::string message, shown, hidden;
    } cases[] = {
        {"The site \"Acme\" has no contact 42", "The site \"Acme\" has no contact 42", ""},
        {"cannot open \"/etc/tessaly/registry.ini\".", "cannot open \"[path]\".", "/etc/"},
        // A path inside the data root is shown relative to it: no answer tells where the data root lies.
        {"no file " + (root / "Addrbooks/Acme/x.htm").string() + ", sorry", "no file Addrbooks/Acme/x.htm, sorry",
         root.string()},
        {"cannot attach " + root.string() + "/", "cannot attach [data root]", root.string()},
        {"no file " + (root / "../outside.txt").string(), "no file [path]", "outside"},
        {"filesystem error: cannot open [/home/web/secret.pem]", "cannot open [[path]]", "secret.pem"},
        {"login refused for SYSDBA/Hush-9f2c", "login refused for SYSDBA/*****", "Hush"},
        {"boom\n#0 0x7f00 in Crash /src/a.cpp:10\n  at Other()\nsecond line", "boom; second line", "Crash"},
    };
    TServer server({"--data-root", root.string()}, m_dir / "serve.log");
    ASSERT_GT(server.Port(), 0) << ReadText(m_dir / "serve.log");
    for (const auto& c : cases) {
        const TRun run = Run({"call", "ComTest.Echo", "Fail", "0", c.message});
        EXPECT_EQ(run.rc, 1);
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
        const THttpAnswer res =
            THttpConnection(server.Port())
                .PostForm("/ComTest.Echo/Fail", "Code=0&Message=" + platform::UrlComponent(c.message));
        EXPECT_EQ(res.status, 500);
        EXPECT_NE(res.body.find(c.shown), std::string::npos) << res.body;
        if (!c.hidden.empty()) {
            EXPECT_EQ(run.err.find(c.hidden), std::string::npos) << run.err;
            EXPECT_EQ(res.body.find(c.hidden), std::string::npos) << res.body;
        }
    }
    EXPECT_EQ(ReadText(m_dir / "serve.log").find("Hush-9f2c"), std::string::npos);
}

TEST_F(ComHostTest, ServeAnswersOneMemberCallPerRequest)
{
    const fs::path root = m_dir / "root";
    fs::create_directories(root / "Addrbooks" / "Site1");
    std::ofstream(root / "Addrbooks" / "Site1" / "page.html") << "<p>site</p>";
    std::ofstream(m_dir / "outside.txt") << "outside";
    fs::create_symlink(m_dir / "outside.txt", root / "link.txt");
    // The system's own data and settings inside the root, and the registry file the server reads kept there too.
    fs::create_directories(root / "Datamain");
    std::ofstream(root / "Datamain" / "Datamain.fdb") << "database";
    std::ofstream(root / "Addrbooks" / "Site1" / "Data.FDB") << "database";
    std::ofstream(root / "Tessaly.ini") << "[Control]";
    std::ofstream(root / "Addrbooks" / "Site1" / "Log20240101.log") << "log";
    fs::copy_file(m_dir / "registry.ini", root / "keys.cfg");
    ::setenv("TESSALY_REGISTRY", (root / "keys.cfg").c_str(), 1);

    const fs::path log = m_dir / "serve.log";
    TServer server({"--data-root", root.string(), "--max-request-bytes", "4096"}, log);
    ASSERT_GT(server.Port(), 0) << ReadText(log);
    THttpConnection client(server.Port());

    const THttpAnswer get = client.Get("/ComTest.Echo/Echo?text=h%C3%A9llo");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "héllo");
    EXPECT_EQ(get.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(get.Header("X-Content-Type-Options"), "nosniff");

    // URL-encoded form; parameter names and ProgID without regard to case; "+" is a blank in a form value.
    const THttpAnswer post = client.PostForm("/comtest.echo/CONCAT", "a=1&B=%26&c=3+4");
    EXPECT_EQ(post.body, "1|&|3 4");

    const std::string multipartBody =
        "--XyZ\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\nx\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"B\"\r\n\r\n\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"C\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\n"
        "z\r\nwith lines\r\n--XyZ--\r\n";
    const THttpAnswer multipart = client.Request("POST", "/ComTest.Echo/Concat",
                                                 "Content-Type: multipart/form-data; boundary=XyZ\r\n", multipartBody);
    EXPECT_EQ(multipart.body, "x||z\r\nwith lines");

    // Typed arguments, and what a member writes into its by-reference parameters as X-Ref headers.
    EXPECT_EQ(client.Get("/ComTest.Echo/Describe?Value:i2=7").body,
              client.Get("/ComTest.Echo/Describe?Value:i2=07").body);
    EXPECT_NE(client.Get("/ComTest.Echo/Describe?Value:i2=7").body, client.Get("/ComTest.Echo/Describe?Value=7").body);
    const THttpAnswer report = client.Get("/ComTest.Echo/Report?Text=hi&pvError=start");
    EXPECT_EQ(report.body, "reported");
    EXPECT_EQ(report.Header("X-Ref-pvError"), "start%20-%20hi");

    // A parameter given twice: the first one wins, in the query and in the body alike; the query comes first.
    EXPECT_EQ(client.Get("/ComTest.Echo/Concat?A=1&a=2&B=3&C=4&c=5").body, "1|3|4");
    EXPECT_EQ(client.PostForm("/ComTest.Echo/Concat", "A=1&A=2&b=3&B=4&C=5").body, "1|3|5");
    EXPECT_EQ(client.PostForm("/ComTest.Echo/Concat?A=q", "A=1&B=2&C=3").body, "q|2|3");

    // The type is the member's own, whatever the caller accepts.
    const THttpAnswer json =
        client.Get("/ComTest.Echo/Echo?Text=%7B%7D", "Accept: application/json, text/javascript, */*\r\n");
    EXPECT_EQ(json.Header("Content-Type"), "text/plain; charset=utf-8");

    // Failures: 500, the code and the member's own description.
    for (const auto& [path, code, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"/ComTest.Echo/Fail?Code=0&Message=inner%20detail", "0x8000FFFF", "inner detail"},
             {"/ComTest.Echo/Nothing", "0x80020006", "Nothing"},
             {"/No.Class/Echo", "0x800401F3", "No.Class"}}) {
        const THttpAnswer res = client.Get(path);
        EXPECT_EQ(res.status, 500) << path;
        EXPECT_EQ(res.body.rfind("HRESULT " + code + ": ", 0), 0u) << res.body;
        EXPECT_NE(res.body.find(text), std::string::npos) << res.body;
    }

    // The data root, read-only, without regard to case, and never outside it; a site's files with a session that may
    // read them (the test library's stand-in for the page engine knows this one).
    const std::string session = "X-Session-ID: comtest-session-of-site1\r\n";
    EXPECT_EQ(client.Get("/Fennary/addrbooks/SITE1/Page.html").status, 401);
    const THttpAnswer file = client.Get("/Fennary/addrbooks/SITE1/Page.html", session);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "<p>site</p>");
    EXPECT_EQ(file.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(file.Header("Content-Disposition").rfind("attachment;", 0), 0u);  // a site's files are downloads
    for (const std::string path :
         {"/Fennary/../outside.txt", "/Fennary/%2E%2E/outside.txt", "/Fennary/link.txt", "/Fennary/Addrbooks",
          "/Fennary/Addrbooks/Site1/none.html", "/Fennary/Datamain/Datamain.fdb", "/Fennary/Addrbooks/Site1/data.fdb",
          "/Fennary/Tessaly.ini", "/Fennary/Addrbooks/Site1/Log20240101.log", "/Fennary/keys.cfg", "/", "/ComTest.Echo",
          "/a/b/c"}) {
        EXPECT_EQ(client.Get(path, session).status, 404) << path;
    }
    const THttpAnswer head = client.Request("HEAD", "/Fennary/Addrbooks/Site1/page.html", session);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "11");
    EXPECT_EQ(client.Request("POST", "/Fennary/Addrbooks/Site1/page.html", "", "x").status, 405);
    EXPECT_EQ(THttpConnection(server.Port()).Request("DELETE", "/ComTest.Echo/Echo").status, 405);

    // URL-encoded bodies up to the limit are read; past it: 413.
    EXPECT_EQ(THttpConnection(server.Port()).PostForm("/ComTest.Echo/Echo", "Text=" + std::string(4000, 'x')).body,
              std::string(4000, 'x'));
    EXPECT_EQ(THttpConnection(server.Port()).PostForm("/ComTest.Echo/Echo", "Text=" + std::string(8192, 'x')).status,
              413);

    EXPECT_EQ(server.Stop(), 0);
    const std::string logText = ReadText(log);
    EXPECT_NE(logText.find("0x8000FFFF inner detail"), std::string::npos) << logText;
    EXPECT_EQ(logText.find("Message="), std::string::npos) << "query strings stay out of the log";
}

// Every parameter of the member is sent, empty on purpose where it has no value, and no other name: a call that
// lacks one or brings an unknown one is refused before the member runs, naming them.
TEST_F(ComHostTest, ServeRefusesCallsThatLackAParameterOrNameAnUnknownOne)
{
    const fs::path log = m_dir / "serve.log";
    TServer server({}, log);
    ASSERT_GT(server.Port(), 0) << ReadText(log);
    const std::string mark = (m_dir / "ran").string();
    struct TCase {
        std::string what, method, path, body;
        int status;
        std::string answer;  // the whole answer for 200, a part of it for 400
    };
    const std::vector<TCase> cases = {
        {"all sent", "GET", "/ComTest.Echo/Concat?A=1&B=2&C=3", "", 200, "1|2|3"},
        {"empty on purpose", "POST", "/ComTest.Echo/Concat", "A=&b=&C=", 200, "||"},
        {"a name without a value is sent empty", "GET", "/ComTest.Echo/Concat?A=x&B&C", "", 200, "x||"},
        {"query and body together", "POST", "/ComTest.Echo/Concat?A=q", "B=2&C=", 200, "q|2|"},
        {"missing one", "GET", "/ComTest.Echo/Concat?A=1&C=3", "", 400, "B is missing"},
        {"missing all", "POST", "/ComTest.Echo/Concat", "", 400, "A is missing; B is missing; C is missing"},
        {"unknown name", "POST", "/ComTest.Echo/Concat", "A=1&B=2&C=3&D=4", 400, "D is not a parameter of Concat"},
        {"misspelt name", "POST", "/ComTest.Echo/Concat", "A=1&B=2&Cc=3", 400,
         "C is missing; Cc is not a parameter of Concat"},
        {"typed", "GET", "/ComTest.Echo/Negate?Flag:bool=True", "", 200, "False"},
        {"typed, missing", "GET", "/ComTest.Echo/Add?A:i2=1", "", 400, "B is missing"},
        {"unknown type", "GET", "/ComTest.Echo/Negate?Flag:float=1", "", 400,
         "Flag is missing; Flag:float is not a parameter of Negate"},
        {"by reference, sent", "GET", "/ComTest.Echo/Report?Text=hi&pvError=start", "", 200, "reported"},
        {"by reference, left out", "GET", "/ComTest.Echo/Report?Text=hi", "", 200, "reported"},
        {"by reference, the input missing", "GET", "/ComTest.Echo/Report?pvError=x", "", 400, "Text is missing"},
        {"no parameters", "GET", "/ComTest.Echo/Counter", "", 200, ""},
        {"no parameters, one sent", "GET", "/ComTest.Echo/Counter?x=1", "", 400, "x is not a parameter of Counter"},
        {"not run when refused", "GET", "/ComTest.Echo/Mark?Path=" + mark + "&Other=1", "", 400,
         "Other is not a parameter of Mark"},
    };
    for (const TCase& c : cases) {
        THttpConnection client(server.Port());
        const THttpAnswer answer = c.method == "GET" ? client.Get(c.path) : client.PostForm(c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        if (c.status == 200) {
            if (c.what != "no parameters") {
                EXPECT_EQ(answer.body, c.answer) << c.what;
            }
        } else {
            EXPECT_NE(answer.body.find(c.answer), std::string::npos) << c.what << ": " << answer.body;
        }
    }
    // A header is no parameter: the session a front end sends beside the fields is not refused.
    EXPECT_EQ(THttpConnection(server.Port())
                  .Get("/ComTest.Echo/Echo?Text=a", "X-Session-ID: a-session-of-a-front-end\r\n")
                  .body,
              "a");
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ComHostTest, ServeRunsBlockingCallsSideBySide)
{
    TServer server({}, m_dir / "serve.log");
    ASSERT_GT(server.Port(), 0);
    THttpConnection(server.Port()).Get("/ComTest.Echo/Meet?Peers=0");
    constexpr int kCalls = 6;
    std::vector<std::string> bodies(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            THttpConnection client(server.Port(), 30000);
            // Each call waits inside its member until all have arrived.
            bodies[i] = client.Get("/ComTest.Echo/Meet?Peers=" + std::to_string(kCalls)).body;
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& b : bodies) EXPECT_EQ(b, "met");
}

TEST_F(ComHostTest, ServeChecksTheBearerTokenAndRefusesOtherAddressesWithoutOne)
{
    // Without a token setting, an address other than loopback is refused before anything listens.
    const TRun refused = Run({"serve", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(refused.rc, 2);
    EXPECT_NE(refused.err.find("HostToken"), std::string::npos) << refused.err;

    platform::RegWriteString(platform::kControlKey, "HostToken", "s3cret-token");
    TServer server({}, m_dir / "serve.log");
    ASSERT_GT(server.Port(), 0);
    THttpConnection client(server.Port());
    const struct {
        std::string header;
        int status;
    } cases[] = {{"", 401},
                 {"Bearer wrong", 401},
                 {"Bearer s3cret-tokenX", 401},
                 {"Basic s3cret-token", 401},
                 {"Bearer s3cret-token", 200}};
    for (const auto& c : cases) {
        const std::string header = c.header.empty() ? "" : "Authorization: " + c.header + "\r\n";
        EXPECT_EQ(client.Get("/ComTest.Echo/Echo?Text=x", header).status, c.status) << c.header;
    }
    // With the token, a browser's headers do not matter: the token is what a foreign page cannot send.
    EXPECT_EQ(client.Get("/ComTest.Echo/Echo?Text=x", "Authorization: Bearer s3cret-token\r\nOrigin: http://a.test\r\n")
                  .status,
              200);
    EXPECT_EQ(ReadText(m_dir / "serve.log").find("s3cret"), std::string::npos);
}

}  // namespace
