#pragma once
// The state and actions of sallowby's window "Server" without widgets: the line server, the IMAP manager, the log
// and reply memos, the two counters and the operator's buttons. The window (TfrmServer) shows what this holds and
// forwards its buttons here; the tests drive it directly.
//
// Threads: a dispatch thread of the controller runs the workers' result take-over, WMDataReady (the reply to the
// client) and the log notice; the program's main thread (the executor of the events) only draws. So no answer to a
// client waits for the window to draw, however long a result is. Locks: the server lock guards the pending log
// lines, the memos and the counters; where the list lock of the manager is taken too, the server lock comes first.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mailcollect/ImapWorkers.h"
#include "mailcollect/LineServer.h"
#include "platform/TaskThread.h"

namespace mailcollect {

// A memo that keeps a running log bounded in lines and in bytes, whatever a line holds: before a line is added to
// more than 200 lines, the first 50 go; a line longer than kMaxLineBytes is cut and says its length; the oldest
// lines go while the memo holds more than kMaxBytes. A reader follows it with a mark and gets what changed since.
class TBoundedMemo {
public:
    static constexpr std::size_t kMaxLineBytes = 2000;
    static constexpr std::size_t kMaxBytes = 64 * 1024;
    struct TMark {
        std::uint64_t generation = ~std::uint64_t{0};
        std::uint64_t next = 0;
    };
    // The lines added since the mark, or (restart) every line when lines the reader holds have gone.
    struct TDelta {
        bool restart = false;
        std::vector<std::string> lines;
    };

    void Add(const std::string& line);
    void Clear();
    const std::deque<std::string>& Lines() const { return m_lines; }
    std::string Text() const;
    std::size_t Bytes() const { return m_bytes; }
    TDelta Since(TMark& mark) const;

private:
    void DropFront(std::size_t count);

    std::deque<std::string> m_lines;
    std::size_t m_bytes = 0;
    std::uint64_t m_generation = 0;  // changes whenever lines go
    std::uint64_t m_added = 0;
};

struct TServerControlEvents {
    // Runs a function on the main thread (posts and returns).
    std::function<void(std::function<void()>)> MainThread;
    // On the main thread, after the memos or counters changed (once for changes that come while it is pending).
    std::function<void()> Changed;
    // Every log line as it reaches the memo (standard error, for a program without a display).
    std::function<void(const std::string&)> LogLine;
};

class TServerControl {
public:
    TServerControl(std::string dataRoot, TServerControlEvents events);
    ~TServerControl();  // Close()
    TServerControl(const TServerControl&) = delete;
    TServerControl& operator=(const TServerControl&) = delete;

    // WMAppStartup: listens on the address and port (the settings MailServiceAddress and MailServicePort unless
    // given) and logs "Waiting for clients...". Throws std::runtime_error when it cannot listen.
    void Start();
    void Start(const std::string& address, int port);
    int Port() const;

    // The window's boxes.
    void SetClientsPerThread(const std::string& text);
    std::string MailboxText = "INBOX";
    std::string NumberText = "1";

    // The buttons.
    void DisconnectAll();
    void Clear();
    void Connect() {}
    void GetTree();
    void GetMessages();
    void GetMessage();
    void Free() {}
    void DisconnectAllImap();
    void TerminateInactiveImap();
    void KeepAlive();
    // Closing the window: Disconnect All, then Disconnect All IMAP. Later calls do nothing.
    void Close();

    // Display: a log line from any thread; it reaches the log memo on the main thread.
    void Display(const std::string& line);

    // What the window shows.
    int ClientCount();  // the label beside "Number of clients connected"
    int ImapCount();    // the label beside "Number of IMAP connections"
    std::vector<std::string> LogLines();
    std::vector<std::string> ReplyLines();
    // What the memos gained since the window's marks.
    TBoundedMemo::TDelta LogSince(TBoundedMemo::TMark& mark);
    TBoundedMemo::TDelta RepliesSince(TBoundedMemo::TMark& mark);

    TImapManager& Manager() { return *m_manager; }
    TLineServer& Server() { return *m_server; }

private:
    void WmLogMessage();
    void WMDataReady(const TImapReply& reply);
    void Notify();

    struct TAlive {
        std::mutex mutex;
        TServerControl* control;
    };
    // Runs fn on the dispatch thread, unless the controller is gone by then.
    void Post(std::function<void(TServerControl&)> fn);

    TServerControlEvents m_events;
    std::shared_ptr<TAlive> m_alive;                    // for the dispatch thread
    std::shared_ptr<TAlive> m_aliveView;                // for the main thread
    std::unique_ptr<platform::TTaskThread> m_dispatch;  // takes over results and answers the clients
    std::mutex m_serverLock;
    std::vector<std::string> m_pending;
    bool m_noticePosted = false;
    bool m_changePosted = false;
    TBoundedMemo m_log, m_replies;
    bool m_closed = false;
    std::unique_ptr<TImapManager> m_manager;
    std::unique_ptr<TLineServer> m_server;
};

}  // namespace mailcollect
