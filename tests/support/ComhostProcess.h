#pragma once
// Programs of the build tree run by tests: to their end (exit code and output), or `comhost serve` on a free
// loopback port for the life of an object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FileText.h"

extern char** environ;

namespace testutil {

struct TRun {
    int rc = -1;
    std::string out;
    std::string err;
};

// Starts program with stdout on a pipe (returned in outFd) and stderr into errFile.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int& outFd,
                   const std::filesystem::path& errFile)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    outFd = pipeFds[0];
    return pid;
}

// Runs program to its end: its exit code, standard output, and standard error (through errFile).
inline TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& errFile)
{
    TRun run;
    int outFd = -1;
    const pid_t pid = Spawn(program, args, outFd, errFile);
    if (pid < 0) return run;
    char buffer[4096];
    for (ssize_t n; (n = read(outFd, buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
    close(outFd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadText(errFile);
    return run;
}

// A running `comhost serve` (program) on a free loopback port (or on the port given), stopped with SIGTERM.
class TServer {
public:
    TServer(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& logFile,
            int port = 0)
    {
        std::vector<std::string> all = {"serve", "--listen", "127.0.0.1:" + std::to_string(port)};
        all.insert(all.end(), args.begin(), args.end());
        int outFd = -1;
        m_pid = Spawn(program, all, outFd, logFile);
        if (m_pid < 0) return;
        // The first line names the port the server took.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{outFd, POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                char c[256];
                const ssize_t n = read(outFd, c, sizeof c);
                if (n <= 0) break;
                line.append(c, static_cast<std::size_t>(n));
            }
        }
        close(outFd);
        const auto colon = line.rfind(':');
        if (colon != std::string::npos) m_port = std::atoi(line.c_str() + colon + 1);
    }
    ~TServer() { Stop(); }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    // The caller waited for the process itself: nothing is left to stop.
    void Forget() { m_pid = -1; }
    int Stop()
    {
        if (m_pid <= 0) return m_rc;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_rc;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    int m_rc = -1;
};

}  // namespace testutil
