// The account library through `comhost serve`: a typed form field reaches a boolean parameter, the by-reference
// values come back as X-Ref-<Name> headers, and the store folder is never served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "tests/accountadmin/Fixture.h"
#include "tests/support/ComhostProcess.h"

namespace {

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

}  // namespace
