// comhost serve stopped under load: it stops taking connections, the calls under way finish and are answered, the
// ones not started are answered 503, and the process ends with status 0 within seconds; the stop deadline remains
// the last resort, and says so when it is used.
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/Registry.h"
#include "tests/host/ComHostFixture.h"
#include "tests/support/HttpClient.h"
#include "tests/support/StopUnderLoad.h"

namespace {

using namespace comhosttest;
using testutil::THttpAnswer;
using testutil::THttpConnection;

class ServeStopTest : public ComHostTest {};

}  // namespace

TEST_F(ServeStopTest, AStopUnderLoadAnswersEveryCallAndEndsWithinSeconds)
{
    TServer server({"--data-root", m_dir.string(), "--threads", "16"}, m_dir / "serve.log");
    ASSERT_GT(server.Port(), 0) << ReadText(m_dir / "serve.log");
    constexpr int kClients = 64;
    const testutil::TStopUnderLoad stop = testutil::StopUnderLoad(
        server, kClients, [](THttpConnection& client) { return client.Get("/ComTest.Echo/Sleep?Milliseconds=200"); });

    EXPECT_EQ(stop.rc, 0) << ReadText(m_dir / "serve.log").substr(0, 4000);
    EXPECT_LT(stop.took, std::chrono::seconds(10));
    // Every call sent was answered: the running ones 200, the ones not started 503; none is left without one.
    EXPECT_EQ(stop.statuses.count(0), 0u) << stop.statuses.at(0) << " calls had no answer";
    for (const auto& [status, count] : stop.statuses)
        EXPECT_TRUE(status == 200 || status == 503) << count << " answers of status " << status;
    EXPECT_GT(stop.statuses.count(503), 0u);
    // Each client's last call was answered, and that answer closed its connection.
    EXPECT_EQ(stop.closing, kClients);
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
    std::chrono::steady_clock::duration took{};
    EXPECT_EQ(testutil::WaitBounded(server.Pid(), std::chrono::seconds(60), took), 1);
    server.Forget();
    call.join();
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(ReadText(m_dir / "serve.log").find("did not finish in time"), std::string::npos)
        << ReadText(m_dir / "serve.log");
}
