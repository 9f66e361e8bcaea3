// The built sallowby program seen from outside: many connections opened and closed leave its thread count (from
// /proc/<pid>/task, Qt's own painting pool aside) near where it started, the socket threads stay bounded while connections are open, and a
// connection past the client limit is refused with the too-busy line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/LineConnection.h"

namespace {

namespace fs = std::filesystem;
using testutil::TLineConnection;

constexpr int kMaxClients = 40;
constexpr int kMaxThreads = 6;

bool Eventually(const std::function<bool()>& condition, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// A loopback port that was free a moment ago.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class SallowbyProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreePort();
        platform::RegWriteString(platform::kControlKey, "MailServicePort", std::to_string(m_port));
        platform::RegWriteString(platform::kControlKey, "MailServiceMaxClients", std::to_string(kMaxClients));
        platform::RegWriteString(platform::kControlKey, "MailServiceMaxThreads", std::to_string(kMaxThreads));
        int outFd = -1;
        m_pid = testutil::Spawn(SALLOWBY_PROGRAM, {}, outFd, m_root.Root() + "../sallowby.log");
        ASSERT_GT(m_pid, 0);
        ::close(outFd);
        // Listening once a connection gets the banner; that connection closes again.
        ASSERT_TRUE(Eventually([&] {
            try {
                TLineConnection probe(m_port);
                return probe.ReadLine() == "Welcome to Fennary Email Service";
            } catch (const std::exception&) {
                return false;
            }
        })) << testutil::ReadText(m_root.Root() + "../sallowby.log");
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    // The program's threads, apart from those of Qt's painting pool (the window's; at most one per core, and they
    // end after half a minute idle); those are counted in pooled.
    int Threads(int* pooled = nullptr) const
    {
        int count = 0, pool = 0;
        std::error_code error;
        for (fs::directory_iterator it("/proc/" + std::to_string(m_pid) + "/task", error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = testutil::ReadText(it->path() / "comm");
            (name.rfind("Thread (pooled)", 0) == 0 ? pool : count) += 1;
        }
        if (pooled) *pooled = pool;
        return count;
    }

    // n connections open at once, each past its banner.
    std::vector<std::unique_ptr<TLineConnection>> Open(int n)
    {
        std::vector<std::unique_ptr<TLineConnection>> connections;
        for (int i = 0; i < n; ++i) {
            connections.push_back(std::make_unique<TLineConnection>(m_port));
            EXPECT_EQ(connections.back()->ReadLine(), "Welcome to Fennary Email Service") << i;
        }
        return connections;
    }

    testutil::TRegisteredDataRoot m_root;
    int m_port = 0;
    pid_t m_pid = -1;
};

TEST_F(SallowbyProgram, ThreadsAndConnectionsStayBounded)
{
    // The probe's socket thread may stay as a spare: the baseline is taken once the server has seen it go.
    ASSERT_TRUE(Eventually([&] {
        TLineConnection who(m_port);
        who.ReadLine();
        who.SendLine("who");
        return who.ReadLine() == "There are 1 connected users:";
    }));
    const int baseline = Threads();

    // Rounds of connections at once, more in all than the limit: each round leaves the count where it was.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        {
            auto connections = Open(kMaxClients - 2);
            EXPECT_LE(Threads(), baseline + kMaxThreads);
        }
        EXPECT_TRUE(Eventually([&] { return Threads() <= baseline + 2; }))
            << Threads() << " threads, " << baseline << " at the start";
    }

    // Up to the limit every connection is served; the next one hears the too-busy line and is closed.
    {
        auto connections = Open(kMaxClients);
        EXPECT_LE(Threads(), baseline + kMaxThreads);
        TLineConnection refused(m_port);
        EXPECT_EQ(refused.ReadLine(), "Sorry, too many clients");
        EXPECT_EQ(refused.ReadLine(), std::nullopt);
        EXPECT_TRUE(refused.Closed());
        // The served ones still answer.
        connections.front()->SendLine("help");
        EXPECT_EQ(connections.front()->ReadLine(), "Commands are:");
    }
    // Once they have gone, a new connection is served again.
    EXPECT_TRUE(Eventually([&] {
        TLineConnection again(m_port);
        return again.ReadLine() == "Welcome to Fennary Email Service";
    }));
    EXPECT_TRUE(Eventually([&] { return Threads() <= baseline + 2; }));
    int pooled = 0;
    Threads(&pooled);
    EXPECT_LE(pooled, static_cast<int>(std::max(4u, std::thread::hardware_concurrency())));
}

}  // namespace
