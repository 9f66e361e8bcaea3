#pragma once
// sallowby's window "Server" (TfrmServer): it shows the state of TServerControl and forwards its buttons there.
#include <QMainWindow>
#include <memory>
#include <string>

#include "mailcollect/ServerControl.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mailcollect {

class TfrmServer : public QMainWindow {
public:
    // dataRoot ends with "/". With logToStderr every log line also goes to standard error.
    TfrmServer(const std::string& dataRoot, bool logToStderr);
    ~TfrmServer() override;

    TServerControl& Control() { return *m_control; }
    // WMAppStartup: listening on the settings' address and port (or the ones given; port -1: the settings').
    // False (logged) when it cannot listen.
    bool Startup(const std::string& address = "", int port = -1);

    // The controls, for the operator and for tests.
    QLabel* ClientsLabel() const { return m_clients; }
    QLabel* ImapLabel() const { return m_imap; }
    QPlainTextEdit* LogMemo() const { return m_log; }
    QPlainTextEdit* ReplyMemo() const { return m_replies; }
    QPushButton* Button(const QString& caption) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Refresh();

    TBoundedMemo::TMark m_logMark, m_replyMark;
    std::unique_ptr<TServerControl> m_control;
    QLineEdit* m_perThread;
    QLineEdit* m_mailbox;
    QLineEdit* m_number;
    QLabel* m_clients;
    QLabel* m_imap;
    QPlainTextEdit* m_log;
    QPlainTextEdit* m_replies;
};

}  // namespace mailcollect
