#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/mailcollect/CollectorFixture.h"

extern char** environ;

namespace {

using testutil::MailSandbox;
using testutil::SimpleMessage;

class Brannock : public testutil::TCollectorFixture {
protected:
    // Starts the program with the test's registry and extra environment entries, under the tracer command when one
    // is given; returns its pid. Started bare, it has no display and no Qt platform named, as a service starts it,
    // and its standard error goes to the file errors.
    pid_t Start(const std::vector<std::string>& extraEnvironment = {}, const std::vector<std::string>& tracer = {},
                const std::string& bareWithErrorsTo = "")
    {
        db::DropPooledAttachments();
        std::vector<std::string> env;
        std::vector<std::string> extra = extraEnvironment;
        if (bareWithErrorsTo.empty()) extra.push_back("QT_QPA_PLATFORM=offscreen");
        auto overridden = [&](const std::string& entry) {
            if (!bareWithErrorsTo.empty())
                for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="})
                    if (entry.rfind(name, 0) == 0) return true;
            for (const std::string& e : extra)
                if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!overridden(*e)) env.push_back(*e);
        for (const std::string& e : extra) env.push_back(e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = tracer;
        args.push_back(std::string(TESSALY_BINARY_DIR) + "/mailcollect/brannock");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (!bareWithErrorsTo.empty())
            ::posix_spawn_file_actions_addopen(&actions, 2, bareWithErrorsTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                               0644);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static int Wait(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
    bool RunLockFree() const
    {
        int fd = ::open((Root() + "Tessaly.ini.run").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
};

// Started as a service starts it (no display, no Qt platform named): nothing of Qt on standard error, and the log
// says what each account brought.
TEST_F(Brannock, RunsWithoutADisplayLogsEachAccountWithoutPasswordAndWritesDone)
{
    auto& box = MailSandbox();
    std::string user = box.NewUser();
    box.Deliver(user, SimpleMessage("one"));
    box.Deliver(user, SimpleMessage("two"));
    std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    const std::string wrong = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, "Pw-Wrong-456");
    const std::string errors = Root() + "../brannock-stderr.txt";
    int status = Wait(Start({}, {}, errors));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Comment(), "Done");
    EXPECT_EQ(Rows("Acme", account).size(), 2u);
    const std::string stderrText = testutil::ReadText(errors);
    for (const char* qt : {"QStandardPaths", "XDG_RUNTIME_DIR", "propagateSizeHints", "qt.qpa", "QApplication"})
        EXPECT_EQ(stderrText.find(qt), std::string::npos) << qt << " in:\n" << stderrText;
    std::string log = testutil::ReadText(Root() + "LogFiles/brannock.log");
    EXPECT_NE(log.find("Acme"), std::string::npos) << log;
    EXPECT_NE(log.find("Account Account " + account + ": 2 new messages collected (2 on the server)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Account Account " + wrong + ": 0 new"), std::string::npos) << log;  // it failed instead
    EXPECT_NE(log.find("Account Account " + wrong + ": "), std::string::npos) << log;

    // A second run finds nothing new, and says so.
    ASSERT_EQ(Wait(Start()), 0);
    log = testutil::ReadText(Root() + "LogFiles/brannock.log");
    EXPECT_NE(log.find("Account Account " + account + ": 0 new messages collected (2 on the server)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(box.Password(user)), std::string::npos) << log;
    EXPECT_EQ(log.find("Pw-Wrong"), std::string::npos) << log;
    EXPECT_TRUE(RunLockFree());
}

TEST_F(Brannock, AKilledRunLosesAndDoublesNothing)
{
    auto& box = MailSandbox();
    for (const char* killAt : {"file:3", "row:3", "commit:1"}) {
        std::string user = box.NewUser();
        for (int i = 1; i <= 5; ++i) box.Deliver(user, SimpleMessage("k" + std::to_string(i)));
        std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
        core::SetIniFileValue(Root() + "Tessaly.ini", "Comment", "Non yet");
        int status = Wait(Start({std::string("BRANNOCK_KILL_AT=") + killAt}));
        ASSERT_TRUE(WIFSIGNALED(status)) << killAt;
        EXPECT_EQ(Comment(), "Non yet") << killAt;  // a killed run cannot say Done ...
        EXPECT_TRUE(RunLockFree()) << killAt;       // ... but its lock is gone, so the mail start can tell
        testutil::WriteText(Root() + "Addrbooks/Acme/Email/Accounts/" + account + "/stray.eml.tmp", "x");

        ASSERT_EQ(Wait(Start()), 0) << killAt;
        EXPECT_EQ(Comment(), "Done");
        std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
        ASSERT_EQ(rows.size(), 5u) << killAt;
        std::set<std::string> udls;
        for (const auto& r : rows) {
            udls.insert(r.udl);
            EXPECT_TRUE(std::filesystem::exists(MessageFile("Acme", account, r.key))) << killAt;
        }
        EXPECT_EQ(udls.size(), 5u) << killAt;
        // The killed run's files that no row names are gone, and the log says how many.
        std::set<std::string> named;
        for (const auto& r : rows) named.insert(r.key + ".eml");
        const std::vector<std::string> files = Files("Acme", account);
        EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), named) << killAt;
        const std::string log = testutil::ReadText(Root() + "LogFiles/brannock.log");
        EXPECT_NE(log.find("message files that no row names"), std::string::npos) << killAt << log;
    }
}

// A run makes its own files durable, not the whole file system (another program's writes would hold it up): the data
// of each message file it stores, then the folders whose entries it changed, the new account folder's parents among
// them.
TEST_F(Brannock, ARunFlushesTheFilesItWroteAndNotTheFileSystem)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (tools/install-deps adds it)";
    auto& box = MailSandbox();
    const std::string user = box.NewUser();
    for (int i = 1; i <= 3; ++i) box.Deliver(user, SimpleMessage("f" + std::to_string(i)));
    const std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    testutil::TTempDir dir;
    const std::string trace = (dir.Path() / "trace.txt").string();
    ASSERT_EQ(
        Wait(Start({}, {"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=syncfs,fsync,fdatasync", "-o", trace})), 0);
    const std::vector<testutil::TEmailRow> rows = Rows("Acme", account);
    ASSERT_EQ(rows.size(), 3u);

    const std::string text = testutil::ReadText(trace);
    EXPECT_EQ(text.find("syncfs("), std::string::npos) << text;
    // Each flush as "[pid ]<call>(<fd></path>..." (its end may come on a later line): the line of the last one of
    // each call and path.
    std::map<std::string, size_t> flushed;
    std::istringstream in(text);
    size_t number = 0;
    for (std::string line; std::getline(in, line); ++number) {
        const size_t paren = line.find('(');
        const size_t open = line.find('<', paren), close = line.find('>', open);
        if (paren == std::string::npos || open == std::string::npos || close == std::string::npos) continue;
        const size_t space = line.rfind(' ', paren);
        const size_t call = space == std::string::npos ? 0 : space + 1;
        flushed[line.substr(call, paren - call) + " " + line.substr(open + 1, close - open - 1)] = number;
    }
    const std::string site = Root() + "Addrbooks/Acme";
    const std::string folder = site + "/Email/Accounts/" + account;
    ASSERT_EQ(flushed.count("fsync " + folder), 1u) << text;
    for (const testutil::TEmailRow& r : rows) {
        const std::string file = "fdatasync " + MessageFile("Acme", account, r.key);
        ASSERT_EQ(flushed.count(file), 1u) << file << "\n" << text;
        EXPECT_LT(flushed[file], flushed["fsync " + folder]);
    }
    for (const std::string& parent : {site + "/Email/Accounts", site + "/Email", site})
        EXPECT_EQ(flushed.count("fsync " + parent), 1u) << parent << "\n" << text;
}

// The database engine's log (a file the engine's build fixes, outside the data root) gets nothing from a run that
// succeeds: at the end the program detaches its attachments before the engine shuts down, where the engine's own
// exit handling ran first and logged a shutdown "with 3 active connection(s)" at every run.
TEST_F(Brannock, ASuccessfulRunWritesNothingToTheEngineLog)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (tools/install-deps adds it)";
    auto& box = MailSandbox();
    const std::string user = box.NewUser();
    box.Deliver(user, SimpleMessage("quiet"));
    const std::string account = AddAccount("Acme", "127.0.0.1", box.Port("pop3"), user, box.Password(user));
    testutil::TTempDir dir;
    const std::string trace = (dir.Path() / "trace.txt").string();
    ASSERT_EQ(Wait(Start({}, {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat,creat", "-o", trace})), 0);
    ASSERT_EQ(Rows("Acme", account).size(), 1u);
    std::istringstream in(testutil::ReadText(trace));
    std::string opened;
    for (std::string line; std::getline(in, line);)
        if (line.find("/firebird") != std::string::npos && line.find(".log\"") != std::string::npos)
            opened += line + "\n";
    EXPECT_EQ(opened, "");
}

TEST_F(Brannock, SigtermEndsTheRunWithDone)
{
    testutil::TScriptedServer silent(testutil::SilentHandler());
    platform::RegWriteString(platform::kControlKey, "MailTimeout", "30");
    AddAccount("Acme", "127.0.0.1", silent.Port(), "u", "p");
    AddAccount("Acme", "127.0.0.1", silent.Port(), "u", "p");
    pid_t pid = Start();
    auto start = std::chrono::steady_clock::now();
    while (silent.Accepted() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(silent.Accepted(), 1);
    // The run ends on the signal, not when the first account's 30-second wait runs out.
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = Wait(pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20));
    EXPECT_EQ(Comment(), "Done");
    EXPECT_EQ(silent.Accepted(), 1);  // the second account was not started
}

// The embedded engine keeps its lock files in one folder for every process of the machine; one that keeps them
// held (here: the engine's start lock) made a run wait for good without a line in its log. The run now says that it
// started before it touches the engine, and a database that does not open within DatabaseTimeout ends the run
// with a line that says so, and "Done".
TEST_F(Brannock, ADatabaseEngineThatDoesNotAnswerEndsTheRunWithALine)
{
    testutil::TTempDir lockFolder;
    const int held = ::open(lockFolder.File("fb_init").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    platform::RegWriteString(platform::kControlKey, "DatabaseTimeout", "2");
    const pid_t pid = Start({"FIREBIRD_LOCK=" + lockFolder.Path().string()});
    // Bounded by the test's own patience, not by the run: a run that waits for good is ended here.
    int status = 0;
    for (int i = 0; i < 1200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the run waited for the engine for good";
    }
    ::close(held);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_EQ(Comment(), "Done");
    const std::string log = testutil::ReadText(Root() + "LogFiles/brannock.log");
    EXPECT_NE(log.find("Mail run started"), std::string::npos) << log;
    EXPECT_NE(log.find("did not open"), std::string::npos) << log;
    EXPECT_NE(log.find("Datamain"), std::string::npos) << log;
    EXPECT_TRUE(RunLockFree());
}

}  // namespace
