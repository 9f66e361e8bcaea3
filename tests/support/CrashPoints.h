#pragma once
// Crash points: a program is run under strace, killed (SIGKILL) at its Nth call of a file-system step (rename,
// link, unlink, fsync and their relatives, counted per step and per thread), for N = 1, 2, 3, ... until a run
// completes without reaching a kill. After each kill the test runs the program again to its end and checks that
// nothing was lost; before each try it puts its data back as it was.
//
//   const testutil::TCrashReport report = testutil::RunAtEveryCrashPoint(
//       {program, arg...}, [&] { /* data as before */ }, [&] { /* run again to the end, check everything */ });
//   EXPECT_TRUE(report.completed);
//
// Reusable for any program or member run as a program (comhost call). Needs strace (tools/install-deps adds it):
// StraceMissing() tells the test to skip.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ComhostProcess.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace testutil {

inline constexpr const char* kFileSteps = "rename,renameat,renameat2,link,linkat,unlink,unlinkat,fsync,fdatasync";

inline bool StraceMissing() { return std::system("command -v strace >/dev/null 2>&1") != 0; }

struct TCrashReport {
    int kills = 0;           // runs killed (each followed by a recovery run and the checks)
    bool completed = false;  // a run reached its end before the Nth step: every point was tried
    std::string lastError;   // standard error of the last run that was not killed
};

// One run of argv killed at the Nth file-system step; true when it was killed.
inline bool RunKilledAt(const std::vector<std::string>& argv, int n, const std::filesystem::path& errFile,
                        int* exitCode = nullptr)
{
    std::vector<std::string> all = {"-f",
                                    "-qq",
                                    "-o",
                                    "/dev/null",
                                    std::string("--inject=") + kFileSteps + ":signal=KILL:when=" + std::to_string(n),
                                    "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    const TRun run = RunProgram("/usr/bin/strace", all, errFile);
    if (exitCode) *exitCode = run.rc;
    // strace ends as its tracee did: killed itself (no exit code), or with 128 + 9.
    return run.rc == -1 || run.rc == 137;
}

// Kills argv at every step in turn: before each try reset() puts the data back, after each kill recover() runs the
// program again to its end and checks the data (with gtest assertions). Stops at the first run that completes,
// after maxPoints tries, or at the first failed check.
inline TCrashReport RunAtEveryCrashPoint(const std::vector<std::string>& argv, const std::function<void()>& reset,
                                         const std::function<void()>& recover, int maxPoints = 400)
{
    TCrashReport report;
    TTempDir dir;
    for (int n = 1; n <= maxPoints; ++n) {
        reset();
        int rc = 0;
        if (!RunKilledAt(argv, n, dir.File("err"), &rc)) {
            report.completed = true;
            report.lastError = ReadText(dir.File("err"));
            break;
        }
        ++report.kills;
        SCOPED_TRACE("killed at file-system step " + std::to_string(n));
        recover();
        if (::testing::Test::HasFailure()) break;
    }
    return report;
}

}  // namespace testutil
