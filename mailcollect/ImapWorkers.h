#pragma once
// The IMAP workers of sallowby and their manager. A worker (TMyIMAP) keeps one logged-in IMAP session for one
// mail account and runs, one at a time and in order, the commands handed to it: the folder tree, the last 50
// envelopes of a mailbox, one whole message, flag and move operations, and keep-alives. Each result is taken over
// on the program's main thread (UpdateData), which parks the worker until its next command.
//
// Work folders and message files are written only under <DataPath>Addrbooks/<site>/Email/, each through a
// temporary file and a rename.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DateTime.h"

namespace mailcollect {

class TImapManager;

// Connect fields 3 to 11 of the line protocol.
struct TConnectVars {
    std::string AccountID, MailType;
    int UseSSL = 0, UseTLS = 0;
    std::string Host;
    int Port = 0;
    std::string UserName, ImapPass, DataFolder;
};

// One hand-over: the command, what it acts on, where its files go and who gets the reply.
struct TImapCommand {
    std::string Name;       // "GetTree", "GetMessages", "GetMessage", "SetIMAPVar", "KeepAlive"
    std::string Parameter;  // mailbox (GetMessages) or message key or number (GetMessage)
    std::string Mailbox;    // the mailbox a key or number belongs to (GetMessage, SetIMAPVar); "" = the selected one
    std::string DataFolder;
    std::string MessageFilePath;
    std::string FlagAction, FlagValue, MessageNumbers;
    std::weak_ptr<void> Client;
};

// A result as the server writes it into a reply line.
struct TImapReply {
    std::string CommandName;
    std::uint64_t WorkerId = 0;
    std::string Mailbox;  // of the worker's most recent GetMessages
    int TotalMessages = 0;
    int StartMessage = 1;
    std::string ResultText;
    std::weak_ptr<void> Client;
};
// "GetTree|id|mailbox|xml", "GetMessages|total|start|id|mailbox|payload", "GetMessage|id|mailbox|subject",
// "SetIMAPVar|id|mailbox|done" (without the line end).
std::string FormatReplyLine(const TImapReply& reply);

class TMyIMAP {
public:
    TMyIMAP(TImapManager& manager, std::uint64_t id, const TConnectVars& vars);
    ~TMyIMAP();  // ends the thread and waits for it
    TMyIMAP(const TMyIMAP&) = delete;
    TMyIMAP& operator=(const TMyIMAP&) = delete;

    std::uint64_t Id() const { return m_id; }

    // Fields (under the worker's own lock where they change).
    std::string UserName, AccountID, MailType, Host, ImapPass, DataFolder;
    int UseSSL = 0, UseTLS = 0, Port = 0;
    bool Connected = false;
    bool KeepAliveFailed = false;
    int MessageCount = 50, TotalMessages = 0, StartMessage = 1;
    std::string Mailbox;
    std::string ResultText;
    std::string CommandName, CurrentCommand;
    platform::TDateTime LastActivity = 0;

    void SetConnectVars(const TConnectVars& vars);
    void Enqueue(TImapCommand command);  // SetCommand + SetParam: a record in the FIFO, then resume
    // Waiting for a command: nothing queued, no command running or waiting for its take-over, not ending.
    bool Parked() const;
    platform::TDateTime LastActivityTime() const;
    void RequestEnd();  // the thread leaves its loop, logs out (bounded by MailTimeout) and says "Stopped"
    bool Stopped() const;
    void Join();

private:
    friend class TImapManager;
    struct TImpl;
    void Execute(std::stop_token stop);

    TImapManager& m_manager;
    std::uint64_t m_id;
    std::unique_ptr<TImpl> m_impl;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<TImapCommand> m_queue;
    bool m_busy = false;
    bool m_ending = false;
    bool m_stopped = false;
    TImapCommand m_current;
    std::jthread m_thread;
};

// The thread manager. Its executor runs a function on the program's main thread (it posts and returns); the sink
// receives every result that is not a keep-alive (the server turns it into a reply line and the reply memo).
class TImapManager {
public:
    using TExecutor = std::function<void(std::function<void()>)>;
    using TSink = std::function<void(const TImapReply&)>;
    TImapManager(std::string dataRoot, TExecutor mainThread, TSink sink);
    ~TImapManager();  // ends every worker

    // The worker for the account (account id, host, port, user name and password all matching, the password in
    // constant time): "old"; else a new one: "new". Returns its id.
    std::uint64_t GetThreadId(const TConnectVars& vars, bool& isNew);
    // The first worker of the account id; nullopt when none.
    std::optional<std::uint64_t> GetThreadIdFromAccountID(const std::string& accountId);
    bool HasWorker(std::uint64_t id);
    // Hand-overs; false when no worker has the id.
    bool IMAPConnect(std::uint64_t id, const TConnectVars& vars, std::weak_ptr<void> client);
    bool IMAPGetTree(std::uint64_t id, std::weak_ptr<void> client, const std::string& dataFolder = "");
    bool IMAPGetMessages(std::uint64_t id, const std::string& mailbox, std::weak_ptr<void> client);
    bool IMAPGetMessage(std::uint64_t id, const std::string& message, const std::string& mailbox,
                        const std::string& path, std::weak_ptr<void> client);
    bool IMAPSetVar(std::uint64_t id, const std::string& action, const std::string& numbers, const std::string& value,
                    const std::string& mailbox, std::weak_ptr<void> client);
    // The window's test buttons: the command to every worker, its reply to nobody.
    void ToEveryWorker(const std::string& command, const std::string& parameter);

    void TerminateThread(std::uint64_t id);
    void TerminateAllThreads();
    void TerminateInActive();  // parked workers idle one whole minute or more (by Now())
    void KeepAlive();          // parked workers
    int IMAPConnectCount();
    void WmThreadTerminated();  // frees every stopped worker

    // Called by a worker (through the executor) with its result.
    void UpdateData(std::uint64_t id);
    const std::string& DataRoot() const { return m_dataRoot; }

private:
    friend class TMyIMAP;
    struct TGuard {
        std::mutex mutex;
        TImapManager* manager;
    };
    // Runs fn(manager) on the main thread, unless the manager is gone by then.
    void PostToMain(std::function<void(TImapManager&)> fn);
    std::shared_ptr<TGuard> m_guard;
    TMyIMAP* Find(std::uint64_t id);
    bool HandOver(std::uint64_t id, TImapCommand command);

    std::string m_dataRoot;
    TExecutor m_executor;
    TSink m_sink;
    std::mutex m_listLock;
    std::vector<std::unique_ptr<TMyIMAP>> m_workers;  // an ended worker's slot is left empty
};

}  // namespace mailcollect
