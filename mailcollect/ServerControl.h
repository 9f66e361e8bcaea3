#pragma once
// The state and actions of sallowby's window "Server" without widgets: the line server, the IMAP manager, the log
// and reply memos, the two counters and the operator's buttons. The window (TfrmServer) shows what this holds and
// forwards its buttons here; the tests drive it directly.
//
// Threads: the program's main thread runs what the executor posts (the workers' result take-over, the log notice
// and WMDataReady). Locks: the server lock guards the pending log lines, the memos and the counters; where the list
// lock of the manager is taken too, the server lock comes first.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mailcollect/ImapWorkers.h"
#include "mailcollect/LineServer.h"

namespace mailcollect {

// A memo that keeps a running log bounded: before a line is added to more than 200 lines, the first 50 go.
class TBoundedMemo {
public:
    void Add(const std::string& line);
    void Clear() { m_lines.clear(); }
    const std::deque<std::string>& Lines() const { return m_lines; }
    std::string Text() const;

private:
    std::deque<std::string> m_lines;
};

struct TServerControlEvents {
    // Runs a function on the main thread (posts and returns).
    std::function<void(std::function<void()>)> MainThread;
    // On the main thread, after the memos or counters changed.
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
    void Post(std::function<void(TServerControl&)> fn);

    TServerControlEvents m_events;
    std::shared_ptr<TAlive> m_alive;
    std::mutex m_serverLock;
    std::vector<std::string> m_pending;
    bool m_noticePosted = false;
    TBoundedMemo m_log, m_replies;
    bool m_closed = false;
    std::unique_ptr<TImapManager> m_manager;
    std::unique_ptr<TLineServer> m_server;
};

}  // namespace mailcollect
