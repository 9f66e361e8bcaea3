#pragma once
// `comhost serve` stopped with SIGTERM while clients call it: each client calls on its own kept-alive connection
// until an answer ends it, and every status is counted, 0 for a call sent and never answered.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/ComhostProcess.h"
#include "tests/support/HttpClient.h"

namespace testutil {

struct TStopUnderLoad {
    int rc = -3;                                 // the exit status (-2: still running at the bound, then killed)
    std::chrono::steady_clock::duration took{};  // from the signal to the end
    std::map<int, int> statuses;                 // status -> how many answers had it
    int closing = 0;                             // answers that ended their connection
};

// The exit status of pid once it ended, waiting at most bound (-2: still running, then killed), and how long it
// took.
inline int WaitBounded(pid_t pid, std::chrono::seconds bound, std::chrono::steady_clock::duration& took)
{
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (std::chrono::steady_clock::now() - start < bound) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            took = std::chrono::steady_clock::now() - start;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    took = std::chrono::steady_clock::now() - start;
    return -2;
}

// clients threads call (call(connection) sends one request and reads its answer) until an answer that is not 200
// or that closes the connection; once each has had an answer and the load ran a little longer, the server gets
// SIGTERM. The server is waited for here.
inline TStopUnderLoad StopUnderLoad(TServer& server, int clients,
                                    const std::function<THttpAnswer(THttpConnection&)>& call)
{
    TStopUnderLoad result;
    std::atomic<int> ready{0};
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            THttpConnection client(server.Port(), 60000);
            bool counted = false;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (std::chrono::steady_clock::now() < end) {
                const THttpAnswer answer = call(client);
                const bool closes = answer.Header("Connection") == "close";
                {
                    std::lock_guard guard(lock);
                    ++result.statuses[answer.status];
                    result.closing += closes ? 1 : 0;
                }
                if (!counted) {
                    counted = true;
                    ++ready;
                }
                if (answer.status != 200 || closes) break;
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (ready.load() < clients && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(server.Pid(), SIGTERM);
    result.rc = WaitBounded(server.Pid(), std::chrono::seconds(90), result.took);
    server.Forget();
    for (std::thread& thread : threads) thread.join();
    return result;
}

}  // namespace testutil
