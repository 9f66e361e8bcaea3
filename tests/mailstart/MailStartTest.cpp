// ReceiveEmail and EmailStatus against a stand-in collector (FakeCollector.cpp), with the waits shortened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/Helpers.h"
#include "core/MailHandshake.h"
#include "pageengine/CallFrame.h"
#include "pageengine/MailStart.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/FileText.h"

using namespace std::chrono_literals;
using pageengine::RunMember;

namespace {

const std::string kBusy =
    " Email accounts found<br>Email is still busy downloading..Please check back later<br>You can click on the Inbox "
    "to see if their is any new email";
const std::string kCompleted =
    " Email accounts found<br>EMail download completed<br>Please close this window and click on Inbox to see new "
    "email";

// The starter's waits as they are in use: ten polls a second apart (a loaded machine starts the collector well
// inside them, and a poll that finds "Done" answers at once), and the collector's run lock awaited for half a minute.
const pageengine::TMailStartTiming kPatient{1s, 30s};
// For a run that is never to finish within the polls: its outcome does not hang on the window, so a short one does.
const pageengine::TMailStartTiming kBrief{100ms, 30s};

struct TStart {
    pid_t pid = 0;
    int openDescriptors = 0;
    std::string standardOutput;
    std::string session;
};

class TMailStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::RegWriteString(platform::kControlKey, "MailCollectorProgram", TESSALY_FAKE_COLLECTOR);
        ::setenv("FAKE_COLLECTOR_LOG", m_log.c_str(), 1);
        ::setenv("FAKE_COLLECTOR_GATE", m_gate.c_str(), 1);
        Mode("done");
        pageengine::SetMailStartTimingForTests(kPatient);
        // The member counts every account of the site and these tests count their own: the demo accounts go.
        db::TDatabase database;
        database.SetFileName(m_root.SiteDatabase());
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL("DELETE FROM ACCOUNTS");
        query.ExecSQL();
        transaction.Commit();
    }
    void TearDown() override
    {
        for (const TStart& start : Starts()) ::kill(start.pid, SIGKILL);
        pageengine::SetMailStartTimingForTests({});
        ::unsetenv("FAKE_COLLECTOR_LOG");
        ::unsetenv("FAKE_COLLECTOR_MODE");
        ::unsetenv("FAKE_COLLECTOR_DELAY_MS");
        ::unsetenv("FAKE_COLLECTOR_GATE");
    }

    void Mode(const std::string& mode, int delayMs = 0)
    {
        ::setenv("FAKE_COLLECTOR_MODE", mode.c_str(), 1);
        ::setenv("FAKE_COLLECTOR_DELAY_MS", std::to_string(delayMs).c_str(), 1);
    }

    void AddAccounts(int count)
    {
        db::TDatabase database;
        database.SetFileName(m_root.SiteDatabase());
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL("INSERT INTO ACCOUNTS (ACCOUNTID, NAME, MAILTYPE) VALUES (?, ?, 'POP3')");
        for (int i = 0; i < count; ++i) {
            query.Param(0).SetAsString("ACC" + std::to_string(i));
            query.Param(1).SetAsString("Account " + std::to_string(i));
            query.ExecSQL();
        }
        transaction.Commit();
    }

    std::string Handshake() const { return m_root.Root() + "Tessaly.ini"; }
    std::string Comment() const { return core::GetIniFileValue(Handshake(), "Comment"); }
    void SetComment(const std::string& value) { core::SetIniFileValue(Handshake(), "Comment", value); }
    std::string Receive() { return RunMember("ReceiveEmail", {"Acme", "a-session-nobody-has", "ENGLISH"}); }

    std::vector<TStart> Starts() const
    {
        std::vector<TStart> starts;
        std::istringstream lines(testutil::ReadText(m_log));
        TStart start;
        while (lines >> start.pid >> start.openDescriptors >> start.standardOutput >> start.session)
            starts.push_back(start);
        return starts;
    }

    // Waits (bounded) until cond holds.
    template <typename TCond>
    static bool Eventually(TCond cond)
    {
        for (int i = 0; i < 3000; ++i) {
            if (cond()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return cond();
    }

    pageenginetest::TSiteRoot m_root;
    testutil::TTempDir m_dir;
    std::string m_log = m_dir.File("starts");
    std::string m_gate = m_dir.File("gate");  // a collector in "gate" mode writes "Done" once this exists
};

// A process that is gone or a zombie nobody reaped.
bool IsZombieOrGone(pid_t pid, bool& zombie)
{
    const std::string stat = testutil::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    return stat.empty() || zombie;
}

}  // namespace

TEST_F(TMailStart, NoAccountStartsNothing)
{
    EXPECT_EQ(Receive(), "No email account found...Please create an account");
    EXPECT_TRUE(Starts().empty());
    EXPECT_EQ(Comment(), "Done");
}

TEST_F(TMailStart, StartsTheCollectorOnceAndReportsItsRun)
{
    AddAccounts(3);
    // Not finished within the ten polls: the busy text, and the run stays marked as under way.
    pageengine::SetMailStartTimingForTests(kBrief);
    Mode("hang");
    const int inherited = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC: must not reach the collector
    EXPECT_EQ(Receive(), "3" + kBusy);
    ::close(inherited);
    ASSERT_EQ(Starts().size(), 1u);
    const TStart start = Starts()[0];
    EXPECT_EQ(start.openDescriptors, 0);
    EXPECT_EQ(start.standardOutput, "/dev/null");
    EXPECT_EQ(start.session, "session");
    EXPECT_EQ(Comment(), "Non yet");
    EXPECT_TRUE(core::MailRunAlive(Handshake()));

    // A run under way: nothing more is started.
    EXPECT_EQ(Receive(), "3" + kBusy);
    EXPECT_EQ(Starts().size(), 1u);

    // The collector is killed: it never writes "Done", nobody holds the run lock any more, and once the process
    // is gone it is reaped, not left as a zombie.
    ::kill(start.pid, SIGKILL);
    bool zombie = false;
    EXPECT_TRUE(Eventually([&] { return IsZombieOrGone(start.pid, zombie) && !zombie; }));
    EXPECT_FALSE(core::MailRunAlive(Handshake()));
    EXPECT_EQ(Comment(), "Non yet");

    // The dead run is taken as "Done": a new one starts, and it finishes within the polls.
    pageengine::SetMailStartTimingForTests(kPatient);
    Mode("delay", 30);
    EXPECT_EQ(Receive(), "3" + kCompleted);
    EXPECT_EQ(Starts().size(), 2u);
    EXPECT_EQ(Comment(), "Done");
}

TEST_F(TMailStart, CollectorThatEndsAtOnce)
{
    AddAccounts(1);
    Mode("done");
    EXPECT_EQ(Receive(), "1" + kCompleted);
    EXPECT_EQ(Comment(), "Done");  // its "Done" was not overwritten by the start
    ASSERT_EQ(Starts().size(), 1u);
    bool zombie = false;
    EXPECT_TRUE(Eventually([&] { return IsZombieOrGone(Starts()[0].pid, zombie) && !zombie; }));
}

TEST_F(TMailStart, TwoRequestsAtOnceStartOneRun)
{
    AddAccounts(2);
    // The run cannot end before the test opens the gate: the request that did not start it answers first, busy,
    // and only then does the run end, inside the starter's polls.
    Mode("gate");
    auto first = std::async(std::launch::async, [&] { return Receive(); });
    auto second = std::async(std::launch::async, [&] { return Receive(); });
    std::future<std::string>* answered = nullptr;
    std::future<std::string>* waiting = nullptr;
    EXPECT_TRUE(Eventually([&] {
        if (first.wait_for(0s) == std::future_status::ready)
            answered = &first, waiting = &second;
        else if (second.wait_for(0s) == std::future_status::ready)
            answered = &second, waiting = &first;
        return answered != nullptr;
    }));
    std::ofstream(m_gate) << "open\n";
    ASSERT_NE(answered, nullptr) << "neither request answered while the run was under way";
    EXPECT_EQ(answered->get(), "2" + kBusy);
    EXPECT_EQ(waiting->get(), "2" + kCompleted);
    EXPECT_EQ(Starts().size(), 1u);
    EXPECT_EQ(Comment(), "Done");
}

TEST_F(TMailStart, ProgramThatCannotBeStarted)
{
    AddAccounts(1);
    for (const std::string& program : {m_dir.File("no-such-collector"), m_root.Root() + "brannock"}) {
        if (program.rfind(m_root.Root(), 0) == 0)  // a real program, but inside the data root
            std::filesystem::copy_file(TESSALY_FAKE_COLLECTOR, program);
        platform::RegWriteString(platform::kControlKey, "MailCollectorProgram", program);
        EXPECT_EQ(Receive(), "Error: the mail collector could not be started") << program;
        EXPECT_EQ(Comment(), "Done") << program;
    }
    EXPECT_TRUE(Starts().empty());
}

TEST_F(TMailStart, NoHandshakeFileStartsNothing)
{
    AddAccounts(1);
    std::filesystem::remove(Handshake());
    EXPECT_EQ(Receive(), "1" + kBusy);
    EXPECT_TRUE(Starts().empty());
    EXPECT_FALSE(std::filesystem::exists(Handshake()));
}

TEST_F(TMailStart, EmailStatusShowsStatusAsItStands)
{
    auto status = [] { return RunMember("EmailStatus", {"Acme", "a-session-nobody-has", "ENGLISH"}); };
    EXPECT_EQ(status(), "<b>Download completed</b><br>");
    SetComment("Non yet");
    EXPECT_EQ(status(), "Email is still busy downloading<br>");
    core::SetIniFileValue(Handshake(), "Status", "2 of 5 <i>accounts</i>");
    EXPECT_EQ(status(), "Email is still busy downloading<br>2 of 5 <i>accounts</i>");
    SetComment("Done");
    EXPECT_EQ(status(), "<b>Download completed</b><br>2 of 5 <i>accounts</i>");
}
