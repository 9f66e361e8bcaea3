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
    // What the engine's own validation found right after a kill, before the recovery run, by kill point ("" each
    // time when every database was sound). The recovery itself is checked by the test (ValidationReport).
    std::vector<std::string> afterKill;
};

// The engine's own validation (gfix -v -full, on the engine of the machine with this process's FIREBIRD_LOCK) of
// every database file under root: "" when each is sound, else gfix's report of each file that is not. The caller
// lets its own attachments go first (db::DropPooledAttachments): a full validation wants the file to itself.
inline std::string ValidationReport(const std::filesystem::path& root)
{
    std::string report;
    TTempDir dir;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".fdb" || !it->is_regular_file()) continue;
        const TRun run =
            RunProgram("/usr/bin/gfix", {"-v", "-full", "-user", "SYSDBA", it->path().string()}, dir.File("err"));
        if (run.rc != 0 || !run.out.empty() || !run.err.empty())
            report += it->path().string() + " (gfix " + std::to_string(run.rc) + "): " + run.out + run.err;
    }
    return report;
}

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
// With root given, the engine validates every database under it after each kill (TCrashReport::afterKill).
inline TCrashReport RunAtEveryCrashPoint(const std::vector<std::string>& argv, const std::function<void()>& reset,
                                         const std::function<void()>& recover, int maxPoints = 400,
                                         const std::filesystem::path& root = {})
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
        if (!root.empty()) {
            const std::string found = ValidationReport(root);
            report.afterKill.push_back(found.empty() ? "" : "step " + std::to_string(n) + ": " + found);
        }
        recover();
        if (::testing::Test::HasFailure()) break;
    }
    return report;
}

}  // namespace testutil
