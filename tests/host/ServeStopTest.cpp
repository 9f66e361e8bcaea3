// comhost serve stopped under load: it stops taking connections, the calls under way finish and are answered, the
// ones not started are answered 503, and the process ends with status 0 within seconds; the stop deadline remains
// the last resort, and says so when it is used.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "tests/host/ComHostFixture.h"
#include "tests/support/HttpClient.h"

namespace {

using namespace comhosttest;
using testutil::THttpAnswer;
using testutil::THttpConnection;
using TClock = std::chrono::steady_clock;

// The exit status of pid once it ended, waiting at most a bound (-2: still running, then killed), and how long it
// took.
int WaitBounded(pid_t pid, std::chrono::seconds bound, TClock::duration& took)
{
    const auto start = TClock::now();
    int status = 0;
    while (TClock::now() - start < bound) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            took = TClock::now() - start;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    took = TClock::now() - start;
    return -2;
}

class ServeStopTest : public ComHostTest {};

}  // namespace

TEST_F(ServeStopTest, AStopUnderLoadAnswersEveryCallAndEndsWithinSeconds)
{
    TServer server({"--data-root", m_dir.string(), "--threads", "16"}, m_dir / "serve.log");
    ASSERT_GT(server.Port(), 0) << ReadText(m_dir / "serve.log");
    constexpr int kClients = 64;
    std::atomic<int> ready{0};
    std::mutex lock;
    std::map<int, int> statuses;  // every answer's status (0: a call sent and never answered), by how often
    int closing = 0;  // answers that ended their connection
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            THttpConnection client(server.Port(), 30000);
            bool counted = false;
            const auto end = TClock::now() + std::chrono::seconds(60);
            while (TClock::now() < end) {
                const THttpAnswer answer = client.Get("/ComTest.Echo/Sleep?Milliseconds=200");
                {
                    std::lock_guard guard(lock);
                    ++statuses[answer.status];
                    closing += answer.Header("Connection") == "close" ? 1 : 0;
                }
                if (!counted) {
                    counted = true;
                    ++ready;
                }
                // An answer that closes its connection is the last one on it; no new connection is made.
                if (answer.status != 200 || answer.Header("Connection") == "close")
                    break;
            }
        });
    }
    // Every client has had an answer, so each holds an accepted connection; then the load runs a little longer.
    const auto deadline = TClock::now() + std::chrono::seconds(60);
    while (ready.load() < kClients && TClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
    TClock::duration took{};
    const int rc = WaitBounded(server.Pid(), std::chrono::seconds(60), took);
    server.Forget();
    for (std::thread& client : clients)
        client.join();

    EXPECT_EQ(rc, 0) << ReadText(m_dir / "serve.log").substr(0, 4000);
    EXPECT_LT(took, std::chrono::seconds(10));
    // Every call sent was answered: the running ones 200, the ones not started 503; none is left without one.
    EXPECT_EQ(statuses.count(0), 0u) << statuses[0] << " calls had no answer";
    for (const auto& [status, count] : statuses)
        EXPECT_TRUE(status == 200 || status == 503) << count << " answers of status " << status;
    EXPECT_GT(statuses[503], 0);
    // Each client's last call was answered, and that answer closed its connection.
    EXPECT_EQ(closing, kClients);
    EXPECT_NE(ReadText(m_dir / "serve.log").find("stopped"), std::string::npos);
}

TEST_F(ServeStopTest, TheStopDeadlineEndsACallThatDoesNotFinishAndSaysSo)
{
    platform::RegWriteString(platform::kControlKey, "HostStopSeconds", "2");
    TServer server({"--data-root", m_dir.string()}, m_dir / "serve.log");
    ASSERT_GT(server.Port(), 0) << ReadText(m_dir / "serve.log");
    THttpAnswer answer;
    std::thread call([&] {
        THttpConnection client(server.Port(), 60000);
        answer = client.Get("/ComTest.Echo/Sleep?Milliseconds=30000");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
    TClock::duration took{};
    EXPECT_EQ(WaitBounded(server.Pid(), std::chrono::seconds(60), took), 1);
    server.Forget();
    call.join();
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(ReadText(m_dir / "serve.log").find("did not finish in time"), std::string::npos)
        << ReadText(m_dir / "serve.log");
}
