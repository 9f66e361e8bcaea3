// A member call on a running host opens no file that is not there: the embedded engine finds its character-set
// module under the configuration root of this build (without it, the engine looks for it and logs a failure each
// time it starts), and a call on a warm host looks for nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/HttpClient.h"

namespace {

TEST(EngineFiles, AMemberCallOnAWarmHostOpensNoMissingFile)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (tools/install-deps adds it)";
    testutil::TTempDir dir;
    const std::string root = testutil::CopyDataRoot(dir.Path() / "root");
    ::setenv("TESSALY_REGISTRY", (root + "registry.ini").c_str(), 1);
    // No idle attachment is kept, so the traced call attaches as the first call of a site does.
    platform::TIniFile(root + "registry.ini").WriteString(platform::kControlKey, "DatabaseIdleLimit", "0");
    const testutil::TRun reg =
        testutil::RunProgram(TESSALY_COMHOST, {"regsvr", TESSALY_LUNETTA}, dir.Path() / "regsvr.txt");
    ASSERT_EQ(reg.rc, 0) << reg.err;
    // The host runs under strace from its start to its end (a tracer that attaches and detaches later can leave
    // the engine's shutdown waiting). Two requests for files that are not there mark where the call's trace begins
    // and ends.
    const std::filesystem::path trace = dir.Path() / "trace.txt";
    int outFd = -1;
    const pid_t tracer =
        testutil::Spawn("/usr/bin/strace",
                        {"-f", "-qq", "-e", "trace=open,openat,stat,newfstatat,statx,access", "-o", trace.string(),
                         TESSALY_COMHOST, "serve", "--listen", "127.0.0.1:0", "--data-root", root, "--threads", "2"},
                        outFd, dir.Path() / "host.log");
    ASSERT_GT(tracer, 0);
    std::string line;
    for (char c; line.find('\n') == std::string::npos && ::read(outFd, &c, 1) == 1;) line += c;
    ::close(outFd);
    const int port = std::atoi(line.c_str() + line.rfind(':') + 1);
    ASSERT_GT(port, 0) << line;
    const auto get = [&](const std::string& target) {
        testutil::THttpConnection client(port, 120000);
        return client.Get(target);
    };
    const std::string call = "/Lunetta.DIRUzez/LoadLocale?DataFromPath=Acme&SessionID=&UserID=&Language=English";
    // Warm: the pool holds the attachments, the engine has loaded what it loads once.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(get(call).status, 200);
    get("/Fennary/PageAddressbook/trace-mark-begin.htm");
    ASSERT_EQ(get(call).status, 200);
    get("/Fennary/PageAddressbook/trace-mark-end.htm");

    // The host is the tracer's child: stopping it ends the tracer too.
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
    pid_t hostPid = 0;
    children >> hostPid;
    ASSERT_GT(hostPid, 0);
    ::kill(hostPid, SIGTERM);
    int status = 0;
    ::waitpid(tracer, &status, 0);

    std::ifstream in(trace);
    std::string missing;
    int count = 0, marks = 0;
    std::string rootMissing;  // looked for under the engine's configuration root, at any time
    while (std::getline(in, line)) {
        if (line.find("ENOENT") != std::string::npos && line.find("firebird-root") != std::string::npos)
            rootMissing += line + "\n";
        if (line.find("trace-mark-") != std::string::npos) {
            marks += line.find("trace-mark-begin") != std::string::npos ? (marks == 0 ? 1 : 0) : (marks == 1 ? 1 : 0);
            continue;
        }
        if (marks != 1 || line.find("ENOENT") == std::string::npos) continue;
        ++count;
        if (missing.size() < 2000) missing += line + "\n";
    }
    EXPECT_EQ(marks, 2) << "the marks were not traced";
    EXPECT_EQ(count, 0) << missing;
    EXPECT_EQ(rootMissing.substr(0, 2000), "");
    ::unsetenv("TESSALY_REGISTRY");
}

}  // namespace
