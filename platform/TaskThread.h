#pragma once
// A thread of its own that runs the work posted to it, in order, until it is stopped or goes. Work posted after the
// stop, and work still waiting then, is dropped.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class TTaskThread {
public:
    TTaskThread() : m_thread([this](std::stop_token stop) { Loop(stop); }) {}
    ~TTaskThread() { Stop(); }
    TTaskThread(const TTaskThread&) = delete;
    TTaskThread& operator=(const TTaskThread&) = delete;

    void Post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) return;
        m_queue.push_back(std::move(fn));
        m_wake.notify_all();
    }
    // Waits for the work that runs now (unless called from it); nothing runs afterwards.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_thread.request_stop();
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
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
    bool m_stopped = false;
    std::jthread m_thread;
};

}  // namespace platform
