#pragma once
// TfrmClient: the page engine's client of the mail-service line protocol (sallowby). One object serves one
// request: each exchange connects, waits for the greeting, registers the account with a connect line, sends the
// command it needs and waits for its answer. Every wait is bounded by the setting MailServiceWait (seconds,
// default 60); a failure of any kind answers "Error" and the caller reads the work files left by earlier exchanges.
//
// Settings: MailServiceAddress (default 127.0.0.1), MailServicePort (default 23), MailServiceWait.
#include <memory>
#include <string>
#include <vector>

namespace webmail {

// The fields of a connect line after the command word and the worker id: the request's user, then the account row.
struct TMailConnectFields {
    std::string UserID;
    std::string AccountID;
    std::string MailType;  // ACCOUNTS.MAILTYPE ("IMAP")
    std::string SecureIn;  // "1" or "0"
    std::string UseTls;    // POPUSETLS
    std::string Server;    // POPSERVER
    std::string Port;      // POPPORT
    std::string UserName;
    std::string Password;
    std::string WorkFolder;  // the IMAP work folder, ending in "/"
};

struct TMailClientSettings {
    std::string address = "127.0.0.1";
    int port = 23;
    int waitSeconds = 60;
    static TMailClientSettings FromRegistry();
};

class TfrmClient {
public:
    explicit TfrmClient(TMailClientSettings settings = TMailClientSettings::FromRegistry());
    ~TfrmClient();
    TfrmClient(const TfrmClient&) = delete;
    TfrmClient& operator=(const TfrmClient&) = delete;

    // The list exchange: "Error" or the GetMessages payload, with its total and start.
    std::string GetEMailJSONPage(const TMailConnectFields& account, const std::string& theFolder,
                                 const std::string& pageStart, const std::string& rowsPerPage, int& total, int& start);
    // The folder-tree exchange: "Error" or the tree text.
    std::string GetMyEmailFoldersFinalIMAP(const TMailConnectFields& account);
    // The fetch exchange: "Error" or the GetMessage answer (the subject, or the worker's failure text). The message
    // is the key of the list, the file the full path to write, the mailbox the one the key belongs to.
    std::string GetEMailMessage(const TMailConnectFields& account, const std::string& message,
                                const std::string& filePath, const std::string& mailbox);
    // The action exchange: "Error" or the result ("done" or "error"). Keys are joined by "|" or ":".
    std::string SetIMAPVar(const TMailConnectFields& account, const std::string& action, const std::string& info,
                           const std::string& keys, const std::string& mailbox);

    // State of the last exchange.
    const std::string& WorkerId() const { return m_workerId; }
    const std::string& WorkerState() const { return m_workerState; }
    const std::string& LastError() const { return m_error; }
    // The command words sent in this object's life, in order (for the operator's log and tests).
    const std::vector<std::string>& SentCommands() const { return m_sent; }

    // One received line through the answer steps (exposed for tests), and what the steps took from the lines so
    // far: the answer text, and a list answer's total and start.
    void HandleLine(const std::string& line);
    const std::string& Reply() const { return m_reply; }
    int Total() const { return m_total; }
    int Start() const { return m_start; }

private:
    bool Open(const TMailConnectFields& account);
    bool SendCommand(const std::string& command, const std::vector<std::string>& arguments);
    std::string WaitFor(const std::string& expected);
    bool Exchange(const std::string& expected, const std::string& command, const std::vector<std::string>& arguments);
    void Close();

    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
    TMailClientSettings m_settings;
    std::string m_workerId, m_workerState, m_expected, m_reply, m_error;
    int m_total = 0, m_start = 0;
    std::vector<std::string> m_sent;
};

}  // namespace webmail
