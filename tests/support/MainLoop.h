#pragma once
// A program's main thread for tests of code that posts work to it: runs what is posted, in order, on a thread of
// its own until the object goes.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace testutil {

class TMainLoop {
public:
    TMainLoop() : m_thread([this](std::stop_token stop) { Loop(stop); }) {}
    ~TMainLoop() { m_thread.request_stop(); }
    void Post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(fn));
        m_wake.notify_all();
    }

private:
    void Loop(std::stop_token stop)
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!m_wake.wait(lock, stop, [&] { return !m_queue.empty(); })) return;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::function<void()>> m_queue;
    std::jthread m_thread;
};

}  // namespace testutil
