// The account library through `comhost serve`: a typed form field reaches a boolean parameter, the by-reference
// values come back as X-Ref-<Name> headers, and the store folder is never served. A site made and started through
// the library is served by the running host on its own binding, and closes when stopped (`comhost stopsite`).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/accountadmin/Fixture.h"
#include "platform/Metabase.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"

namespace {

using platform::Variant;

// One HTTP/1.1 exchange on loopback; the whole answer, headers included.
std::string Exchange(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

std::string Post(int port, const std::string& path, const std::string& body, const std::string& headers = "")
{
    return Exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string Get(int port, const std::string& path, const std::string& host = "127.0.0.1")
{
    return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

// Asks until the answer is what wanted says (or a minute has gone): the host picks up a change of the metabase
// within a second, a loaded machine may take longer.
std::string WaitFor(const std::function<std::string()>& ask, const std::function<bool(const std::string&)>& wanted)
{
    std::string answer;
    for (int i = 0; i < 1200; ++i) {
        answer = ask();
        if (wanted(answer)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return answer;
}

bool Status(const std::string& answer, const std::string& status) { return answer.rfind("HTTP/1.1 " + status, 0) == 0; }

const std::string kAdminToken = "Authorization: Bearer adm-token-2\r\n";

class ComhostServeTest : public testutil::TStoreTest {
protected:
    void SetUp() override
    {
        TStoreTest::SetUp();
        // The stores inside the data root, where a careless host would serve them.
        std::filesystem::create_directories(m_dir.Path() / "root");
        Setting("StoreFolder", m_dir.File("root/Stores"));
        platform::WriteStore("accounts.json", testutil::FixtureAccounts());
        const auto reg = testutil::RunProgram(COMHOST_PROGRAM, {"regsvr", KELLISANT_LIBRARY}, m_dir.File("reg.log"));
        ASSERT_EQ(reg.rc, 0) << reg.err;
    }
};

TEST_F(ComhostServeTest, TypedFieldsAndByReferenceHeaders)
{
    const std::string path = "/FennaryAuth.AuthCRM/GetAllUsers";
    const std::string fields = "psUserProvider=WinNT%3A%2F%2FHOST&psComputerName=HOST&psCurrentGroup=G";
    {
        // No administration token set: the account administration does not answer over HTTP.
        testutil::TServer server(COMHOST_PROGRAM, {"--data-root", m_dir.File("root")}, m_dir.File("serve.log"));
        ASSERT_GT(server.Port(), 0);
        const std::string refused = Post(server.Port(), path, fields + "&psShowGroups%3Abool=True", kAdminToken);
        EXPECT_EQ(refused.rfind("HTTP/1.1 403", 0), 0u) << refused;
        EXPECT_EQ(refused.find("KVW3SVC3"), std::string::npos);
    }
    Setting("HostAdminToken", "adm-token-2");
    testutil::TServer server(COMHOST_PROGRAM, {"--data-root", m_dir.File("root")}, m_dir.File("serve.log"));
    ASSERT_GT(server.Port(), 0);
    const std::string text = Post(server.Port(), path, fields + "&psShowGroups=True", kAdminToken);
    EXPECT_NE(text.find("X-Ref-pvError: -1%20%2CInvalid%20Show%20Group%20Option%2C%20should%20be%20true%20or%20false"),
              std::string::npos)
        << text;
    const std::string typed = Post(server.Port(), path, fields + "&psShowGroups%3Abool=True", kAdminToken);
    EXPECT_NE(typed.find("<TD class=TableRow>KVW3SVC3;</TD>"), std::string::npos) << typed;
    EXPECT_EQ(typed.find("X-Ref-pvError"), std::string::npos) << typed;  // empty: no header

    const std::string store = Exchange(server.Port(), "GET /Fennary/Stores/accounts.json HTTP/1.1\r\nHost: "
                                                      "127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(store.find("HTTP/1.1 200"), std::string::npos) << store;
    EXPECT_EQ(store.find("$y$"), std::string::npos);
}

TEST_F(ComhostServeTest, StartedSitesAreServedOnTheirBindingsUntilStopped)
{
    platform::WriteStore("metabase.json", testutil::FixtureMetabase());
    const std::string site = m_dir.File("site");
    std::filesystem::create_directories(site + "/docs");
    testutil::WriteText(site + "/Default.htm", "<html>the site's start page</html>");
    testutil::WriteText(site + "/page.htm", "<html>a page</html>");
    testutil::WriteText(site + "/Tessaly.ini", "[Control]\nComment=Done\n");
    testutil::WriteText(site + "/run.sh", "echo no");
    const std::string docs = site + "/guide";  // a virtual folder serves only the site's own or the data root's
    std::filesystem::create_directories(docs);
    testutil::WriteText(docs + "/guide.htm", "<html>the guide</html>");

    testutil::TServer server(COMHOST_PROGRAM, {"--data-root", m_dir.File("root")}, m_dir.File("serve.log"));
    ASSERT_GT(server.Port(), 0);
    const int port = testutil::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(Get(port, "/page.htm"), "");  // made, not started: nothing listens

    std::map<std::string, Variant> refs{{"pvError", ""}};
    ASSERT_EQ(Call("CreateVirtualWebServer", {"127.0.0.1", std::to_string(port), site, "Tessaly demo"}, &refs).AsText(),
              "11")
        << refs["pvError"].AsText();
    std::map<std::string, Variant> dir{
        {"ServerName", "11"}, {"VirtDirName", "manual"}, {"DirPath", docs}, {"pvError", ""}};
    ASSERT_TRUE(Call("CreateVirtualDir", {}, &dir).AsBool()) << dir["pvError"].AsText();
    // A virtual folder on a data root: a site's own files only to a session of that site.
    const std::string data = site + "/data";
    std::filesystem::create_directories(data + "/Addrbooks/Acme/Temp");
    std::filesystem::create_directories(data + "/Images");
    testutil::WriteText(data + "/Addrbooks/Acme/Temp/ORDER-1.pdf", "%PDF invoice");
    testutil::WriteText(data + "/Images/Go.gif", "GIF89a");
    std::map<std::string, Variant> dataDir{
        {"ServerName", "11"}, {"VirtDirName", "data"}, {"DirPath", data}, {"pvError", ""}};
    ASSERT_TRUE(Call("CreateVirtualDir", {}, &dataDir).AsBool()) << dataDir["pvError"].AsText();
    EXPECT_EQ(Get(port, "/page.htm"), "");
    std::map<std::string, Variant> start{{"ServerName", "11"}, {"pvError", ""}};
    ASSERT_TRUE(Call("StartVirtualWebServer", {}, &start).AsBool());

    const std::string page =
        WaitFor([&] { return Get(port, "/page.htm"); }, [](const std::string& a) { return !a.empty(); });
    EXPECT_TRUE(Status(page, "200")) << page;
    EXPECT_NE(page.find("<html>a page</html>"), std::string::npos);
    EXPECT_NE(Get(port, "/").find("<html>the site's start page</html>"), std::string::npos);
    EXPECT_NE(Get(port, "/Manual/guide.htm").find("<html>the guide</html>"), std::string::npos);
    // The data root's rules: no private file, no type outside the list, nothing outside the folder, read-only;
    // and the host's checks of who asks.
    EXPECT_TRUE(Status(Get(port, "/Tessaly.ini"), "404"));
    EXPECT_TRUE(Status(Get(port, "/run.sh"), "404"));
    EXPECT_TRUE(Status(Get(port, "/manual/../../site/page.htm"), "404"));
    EXPECT_TRUE(Status(Post(port, "/page.htm", "x=1"), "405"));
    EXPECT_TRUE(Status(Get(port, "/page.htm", "evil.example"), "403"));
    const std::string invoice = Get(port, "/data/Addrbooks/Acme/Temp/ORDER-1.pdf");
    EXPECT_TRUE(Status(invoice, "401")) << invoice;
    EXPECT_EQ(invoice.find("%PDF"), std::string::npos);
    EXPECT_TRUE(Status(Get(port, "/data/Images/Go.gif"), "200"));
    // The host's own address keeps its work.
    EXPECT_TRUE(Status(Get(server.Port(), "/Fennary/page.htm"), "404"));

    // Stopped from the command line: a site that is not there is named and nothing changes.
    const nlohmann::json before = platform::LoadStore("metabase.json");
    const auto unknown = testutil::RunProgram(COMHOST_PROGRAM, {"stopsite", "99"}, m_dir.File("stop99.log"));
    EXPECT_EQ(unknown.rc, 1);
    EXPECT_NE(testutil::ReadText(m_dir.File("stop99.log")).find("there is no web-server site 99"), std::string::npos)
        << testutil::ReadText(m_dir.File("stop99.log"));
    EXPECT_EQ(platform::LoadStore("metabase.json"), before);
    const auto stopped = testutil::RunProgram(COMHOST_PROGRAM, {"stopsite", "11"}, m_dir.File("stop.log"));
    EXPECT_EQ(stopped.rc, 0) << testutil::ReadText(m_dir.File("stop.log"));
    EXPECT_EQ(stopped.out, "site 11 stopped\n");
    EXPECT_EQ(WaitFor([&] { return Get(port, "/page.htm"); }, [](const std::string& a) { return a.empty(); }), "");
    platform::ReadMetabase(
        [](platform::TMetaNode service) { EXPECT_EQ(service.Child("11").GetInt("ServerState", 0), 4); });
    const std::string log = testutil::ReadText(m_dir.File("serve.log"));
    EXPECT_NE(log.find("site 11 serving " + site + " on 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
    EXPECT_NE(log.find("site 11 stopped on 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
}

// Two hosts on one store: the first to start takes the site and keeps it while the site is stopped and started
// again; the other says in its log that another host serves it, and takes it over only when that host stops.
TEST_F(ComhostServeTest, TwoHostsOnOneStoreServeASiteFromOneOfThem)
{
    platform::WriteStore("metabase.json", testutil::FixtureMetabase());
    const std::string site = m_dir.File("site");
    std::filesystem::create_directories(site);
    testutil::WriteText(site + "/page.htm", "<html>a page</html>");
    const int port = testutil::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    std::map<std::string, Variant> refs{{"pvError", ""}};
    ASSERT_EQ(Call("CreateVirtualWebServer", {"127.0.0.1", std::to_string(port), site, "Shared"}, &refs).AsText(), "11")
        << refs["pvError"].AsText();
    const auto setState = [](bool started) {
        platform::UpdateMetabase([started](platform::TMetaNode service) {
            if (started)
                service.Child("11").Start();
            else
                service.Child("11").Stop();
            return true;
        });
    };
    const auto served = [&] {
        return WaitFor([&] { return Get(port, "/page.htm"); }, [](const std::string& a) { return Status(a, "200"); });
    };
    const auto logOf = [&](const char* name) { return testutil::ReadText(m_dir.File(name)); };
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const std::string serving = "site 11 serving";
    setState(true);

    const std::vector<std::string> args = {"--data-root", m_dir.File("root")};
    auto first = std::make_unique<testutil::TServer>(COMHOST_PROGRAM, args, m_dir.File("first.log"));
    ASSERT_GT(first->Port(), 0);
    ASSERT_TRUE(Status(served(), "200"));
    ASSERT_NE(logOf("first.log").find(serving), std::string::npos) << logOf("first.log");
    testutil::TServer second(COMHOST_PROGRAM, args, m_dir.File("second.log"));
    ASSERT_GT(second.Port(), 0);
    const std::string elsewhere = "site 11: served by another host";
    const std::string said = WaitFor([&] { return logOf("second.log"); },
                                     [&](const std::string& log) { return log.find(elsewhere) != std::string::npos; });
    char host[256] = "";
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_NE(said.find(elsewhere + " (pid " + std::to_string(first->Pid()) + " on " + host + ")"), std::string::npos)
        << said;

    // Stopped and started again, the site comes back on the same host each time.
    for (int round = 0; round < 3; ++round) {
        setState(false);
        EXPECT_EQ(WaitFor([&] { return Get(port, "/page.htm"); }, [](const std::string& a) { return a.empty(); }), "");
        setState(true);
        EXPECT_TRUE(Status(served(), "200"));
    }
    EXPECT_EQ(count(logOf("first.log"), serving), 4u) << logOf("first.log");
    EXPECT_EQ(count(logOf("second.log"), serving), 0u) << logOf("second.log");
    EXPECT_EQ(logOf("second.log").find("cannot listen"), std::string::npos) << logOf("second.log");

    // The serving host stops: the other takes the site over.
    EXPECT_EQ(first->Stop(), 0);
    first.reset();
    EXPECT_TRUE(Status(served(), "200"));
    EXPECT_EQ(count(logOf("second.log"), serving), 1u) << logOf("second.log");
    EXPECT_EQ(logOf("second.log").find("cannot listen"), std::string::npos) << logOf("second.log");
}

// A site whose lock file cannot be opened is served by nobody: the host says why, and blames no other host.
TEST_F(ComhostServeTest, ASiteWhoseLockCannotBeOpenedIsNotSaidToBeServedElsewhere)
{
    platform::WriteStore("metabase.json", testutil::FixtureMetabase());
    const std::string site = m_dir.File("site");
    std::filesystem::create_directories(site);
    const int port = testutil::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    std::map<std::string, Variant> refs{{"pvError", ""}};
    ASSERT_EQ(Call("CreateVirtualWebServer", {"127.0.0.1", std::to_string(port), site, "Blocked"}, &refs).AsText(),
              "11")
        << refs["pvError"].AsText();
    const std::string lockFile = platform::StorePath("metabase.site-11.lock");
    std::filesystem::create_directories(lockFile);  // a folder where the lock file belongs

    testutil::TServer host(COMHOST_PROGRAM, {"--data-root", m_dir.File("root")}, m_dir.File("host.log"));
    ASSERT_GT(host.Port(), 0);
    const std::string said = WaitFor([&] { return testutil::ReadText(m_dir.File("host.log")); },
                                     [](const std::string& log) { return log.find("site 11:") != std::string::npos; });
    EXPECT_NE(said.find("site 11: not served here: its lock file " + lockFile + " cannot be opened"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("served by another host"), std::string::npos) << said;
}

}  // namespace
