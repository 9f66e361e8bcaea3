// A stopping host stops, and stops nothing else: `comhost serve` with the built libraries on a copied data root,
// stopped with SIGTERM after concurrent calls, or killed in the middle of a call; the other programs of the root
// then work on.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/HttpClient.h"
#include "tests/support/StopUnderLoad.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStopSession = "a-session-of-the-admin";

// The exit status of pid once it ended, waiting at most a bound (-2: still running, then killed).
int WaitBounded(pid_t pid, std::chrono::seconds bound)
{
    std::chrono::steady_clock::duration took{};
    return testutil::WaitBounded(pid, bound, took);
}

// A program of the build run to its end within a bound: its exit status (-2 when it had to be killed).
int RunBounded(const std::string& program, const std::vector<std::string>& args, const fs::path& errFile,
               std::chrono::seconds bound, std::string* out = nullptr)
{
    int outFd = -1;
    const pid_t pid = testutil::Spawn(program, args, outFd, errFile);
    if (pid < 0) return -3;
    std::thread reader([outFd, out] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(outFd, buffer, sizeof buffer)) > 0;)
            if (out) out->append(buffer, static_cast<std::size_t>(n));
        ::close(outFd);
    });
    const int rc = WaitBounded(pid, bound);
    reader.join();
    return rc;
}

constexpr std::chrono::seconds kBound{90};  // generous: a loaded two-core machine

// The programs find their engine lock folder themselves, from the data root their settings name (or are given):
// FIREBIRD_LOCK, which the test runner sets for every test, is taken away for the life of the object.
class TNoLockFolderGiven {
public:
    TNoLockFolderGiven()
    {
        if (const char* given = std::getenv("FIREBIRD_LOCK")) m_saved = given;
        ::unsetenv("FIREBIRD_LOCK");
    }
    ~TNoLockFolderGiven()
    {
        if (!m_saved.empty()) ::setenv("FIREBIRD_LOCK", m_saved.c_str(), 1);
    }
    TNoLockFolderGiven(const TNoLockFolderGiven&) = delete;
    TNoLockFolderGiven& operator=(const TNoLockFolderGiven&) = delete;

private:
    std::string m_saved;
};

class HostStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* library : {TESSALY_LUNETTA, TESSALY_STAVREL})
            ASSERT_EQ(RunBounded(TESSALY_COMHOST, {"regsvr", library}, Root() + "regsvr.txt", kBound), 0);
        // The site administration answers over HTTP only to the administration token.
        platform::TIniFile(Root() + "registry.ini").WriteString(platform::kControlKey, "HostAdminToken", "stop-admin");
        // Sites older than the page engine: GetVersionNumber with the token upgrades them.
        for (const char* site : {"Acme", "Beta"}) fs::remove(Root() + "Addrbooks/" + site + "/Tessaly.ini");
    }
    const std::string& Root() const { return m_root.Root(); }

    testutil::TRegisteredDataRoot m_root;  // its registry.ini is TESSALY_REGISTRY, which the programs inherit
};

}  // namespace

TEST_F(HostStop, SigtermAfterConcurrentCallsEndsTheHost)
{
    testutil::TServer server(TESSALY_COMHOST, {"--data-root", Root()}, Root() + "serve.log");
    ASSERT_GT(server.Port(), 0);
    // Calls on several connections at once, the monitoring tables among them (the upgrade reads them), for an
    // administrator logged in to each site.
    for (const char* site : {"Acme", "Beta"}) {
        testutil::THttpConnection client(server.Port(), 60000);
        ASSERT_EQ(testutil::LoginOver(client, site, "admin", testutil::kTestAdminPassword, kStopSession), kStopSession);
    }
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) {
        clients.emplace_back([&server, i] {
            testutil::THttpConnection client(server.Port(), 60000);
            for (int n = 0; n < 4; ++n) {
                const std::string site = i % 2 == 0 ? "Acme" : "Beta";
                EXPECT_EQ(client
                              .PostForm("/Lunetta.DIRUzez/GetVersionNumber", "DataFromPath=" + site,
                                        "Authorization: Bearer stop-admin\r\n")
                              .status,
                          200);
                EXPECT_EQ(client
                              .PostForm("/Stavrel.WebGlob/GetDataBasesSelect", "Profile=" + site,
                                        "Authorization: Bearer stop-admin\r\n")
                              .status,
                          200);
                EXPECT_EQ(client
                              .PostForm("/Lunetta.DIRUzez/GetUsersUsed", "DataFromPath=" + site + "&SessionID=" +
                                                                             std::string(kStopSession) + "&Language=")
                              .status,
                          200);
            }
        });
    }
    for (std::thread& client : clients) client.join();

    ::kill(server.Pid(), SIGTERM);
    EXPECT_EQ(WaitBounded(server.Pid(), kBound), 0);
    server.Forget();
    EXPECT_NE(testutil::ReadText(Root() + "serve.log").find("stopped"), std::string::npos);
}

// 64 clients call the page engine when the stop comes: the calls under way are answered, the others 503, the
// libraries let the database engine go, and the host ends with status 0 within seconds.
TEST_F(HostStop, SigtermUnderLoadOfSixtyFourClientsDrainsAndEndsWithinSeconds)
{
    testutil::TServer server(TESSALY_COMHOST, {"--data-root", Root()}, Root() + "serve.log");
    ASSERT_GT(server.Port(), 0);
    const std::string session = "stop-load-session";
    testutil::THttpConnection login(server.Port(), 60000);
    const std::string fields =
        "DataFromPath=Acme&Username=admin&MyPassword=" + std::string(testutil::kTestAdminPassword) +
        "&IP=127.0.0.1&SessionID=" + session + "&Language=English";
    ASSERT_EQ(login.PostForm("/Lunetta.DIRUzez/IsValidPassword", fields).status, 200);
    constexpr int kClients = 64;
    const testutil::TStopUnderLoad stop =
        testutil::StopUnderLoad(server, kClients, [&session](testutil::THttpConnection& client) {
            return client.PostForm("/Lunetta.DIRUzez/GetUsersUsed",
                                   "DataFromPath=Acme&SessionID=" + session + "&Language=English");
        });

    EXPECT_EQ(stop.rc, 0) << testutil::ReadText(Root() + "serve.log").substr(0, 4000);
    EXPECT_LT(stop.took, std::chrono::seconds(15));
    EXPECT_EQ(stop.statuses.count(0), 0u) << stop.statuses.at(0) << " calls had no answer";
    for (const auto& [status, count] : stop.statuses)
        EXPECT_TRUE(status == 200 || status == 503) << count << " answers of status " << status;
    EXPECT_EQ(stop.closing, kClients);
    EXPECT_NE(testutil::ReadText(Root() + "serve.log").find("stopped"), std::string::npos);
}

// Killed while it upgrades a site (the engine in the middle of a copy): the other programs of the root take the
// engine's locks within seconds, from the root's own lock folder, and the site is upgraded by the next call.
TEST_F(HostStop, KilledMidCallLeavesEveryOtherProgramOfTheRootWorking)
{
    const TNoLockFolderGiven ownFolders;

    const std::string aside = Root() + "Addrbooks/Acmexox";
    // The upgrade's work folder, made once the engine has read who uses the site.
    const std::string work = Root() + ".lock/upgrade";
    const auto workMade = [&] {
        std::error_code ec;
        return fs::exists(work, ec) && !fs::is_empty(work, ec);
    };
    {
        testutil::TServer server(TESSALY_COMHOST, {"--data-root", Root()}, Root() + "serve.log");
        ASSERT_GT(server.Port(), 0);
        std::thread call([&server] {
            testutil::THttpConnection client(server.Port(), 60000);
            client.PostForm("/Lunetta.DIRUzez/GetVersionNumber", "DataFromPath=Acme",
                            "Authorization: Bearer stop-admin\r\n");  // no answer: killed
        });
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!workMade() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const bool midCall = workMade();
        ::kill(server.Pid(), SIGKILL);
        call.join();
        ASSERT_TRUE(midCall) << "the upgrade never began its copy";
    }
    EXPECT_TRUE(fs::exists(db::DataRootLockFolder(Root()) + "/fb_init"));  // the root's own lock folder

    std::string out;
    EXPECT_EQ(RunBounded(TESSALY_COMHOST, {"call", "Lunetta.DIRUzez", "GetVersionNumber", "Acme"}, Root() + "call.txt",
                         kBound, &out),
              0)
        << testutil::ReadText(Root() + "call.txt");
    EXPECT_EQ(out, "Ok\n");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(workMade());  // the work folder the killed upgrade left is gone
    // The test root keeps its registry file inside it, where the programs of this test find it.
    EXPECT_EQ(RunBounded(TESSALY_MKDATAROOT, {Root(), "--registry", Root() + "registry.ini"}, Root() + "mkdataroot.txt",
                         kBound),
              0)
        << testutil::ReadText(Root() + "mkdataroot.txt");
    out.clear();
    EXPECT_EQ(RunBounded(TESSALY_COMHOST, {"call", "Stavrel.WebGlob", "GetDataBasesSelect", "Acme"},
                         Root() + "select.txt", kBound, &out),
              0);
    EXPECT_NE(out.find("value=\"Acme\""), std::string::npos) << out;
}

// An installation whose engine init lock is held for good (a process stuck in the engine's shutdown) holds no
// other: a new root is made meanwhile, its programs using the root's own lock folder.
TEST(HostStopOthers, AStuckEngineOfOneRootHoldsNoOtherRoot)
{
    const TNoLockFolderGiven ownFolders;
    testutil::TTempDir dir;
    fs::create_directories(dir.Path() / "stuck");
    const fs::path stuck = db::DataRootLockFolder((dir.Path() / "stuck").string());
    ASSERT_FALSE(stuck.empty());
    const int held = ::open((stuck / "fb_init").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const std::string other = (dir.Path() / "other").string();
    EXPECT_EQ(RunBounded(TESSALY_MKDATAROOT, {other}, dir.File("mkdataroot.txt"), kBound), 0)
        << testutil::ReadText(dir.File("mkdataroot.txt"));
    const std::string otherLocks = db::DataRootLockFolder(other);
    EXPECT_NE(otherLocks, stuck.string());
    EXPECT_TRUE(fs::exists(otherLocks + "/fb_init"));
    EXPECT_TRUE(fs::exists(other + "/Addrbooks/Default/Data.fdb"));
    ::close(held);
    std::error_code ec;
    fs::remove_all(stuck, ec);
    fs::remove_all(otherLocks, ec);
}
