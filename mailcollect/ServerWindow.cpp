/*
 * Builds the "Server" window around a TServerControl it owns and hands the controller events that
 * queue functions onto the window's thread through Qt, and redraw on Changed. The boxes forward
 * their text to the controller on each edit, the buttons call its actions, and a half-second timer
 * reads the two counters again. Refresh pulls the counts and, for each memo, the delta since the
 * window's own mark, so a memo receives each line once. Startup follows construction, and
 * closeEvent closes the controller before one last Refresh.
 */
#include "mailcollect/ServerWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

namespace mailcollect {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// A memo follows its bounded twin in the controller by what changed: appended lines are laid out alone; only when
// lines went (over the bound, or cleared) is the whole, bounded, text set again.
void Show(QPlainTextEdit* memo, const TBoundedMemo::TDelta& delta)
{
    if (delta.restart) {
        QStringList list;
        for (const std::string& line : delta.lines) list << Q(line);
        memo->setPlainText(list.join('\n'));
    } else {
        for (const std::string& line : delta.lines) memo->appendPlainText(Q(line));
    }
    if (delta.restart || !delta.lines.empty())
        memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

}  // namespace

TfrmServer::TfrmServer(const std::string& dataRoot, bool logToStderr)
{
    setWindowTitle("Server");
    TServerControlEvents events;
    // The QPointer turns null once the window is destroyed, so a post that comes after that is
    // dropped instead of being queued on a dead object.
    QPointer<TfrmServer> self(this);
    events.MainThread = [self](std::function<void()> fn) {
        if (!self) return;
        // A queued connection runs fn later on the thread of the window's event loop, never inside
        // the posting thread.
        QMetaObject::invokeMethod(self.data(), std::move(fn), Qt::QueuedConnection);
    };
    // Changed is called on the main thread, so Refresh may touch the widgets directly.
    events.Changed = [this] { Refresh(); };
    if (logToStderr) events.LogLine = [](const std::string& line) { std::cerr << line << std::endl; };
    m_control = std::make_unique<TServerControl>(dataRoot, std::move(events));

    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    int row = 0;
    grid->addWidget(new QLabel("Clients Per Thread:", central), row, 0);
    m_perThread = new QLineEdit("1", central);
    grid->addWidget(m_perThread, row++, 1);
    grid->addWidget(new QLabel("Number of clients connected", central), row, 0);
    m_clients = new QLabel("0", central);
    grid->addWidget(m_clients, row++, 1);
    grid->addWidget(new QLabel("Number of IMAP connections", central), row, 0);
    m_imap = new QLabel("0", central);
    grid->addWidget(m_imap, row++, 1);
    // These initial texts match the controller's defaults for MailboxText and NumberText;
    // textChanged is connected only further down, so setting them sends nothing.
    m_mailbox = new QLineEdit("INBOX", central);
    m_number = new QLineEdit("1", central);
    grid->addWidget(m_mailbox, row, 0);
    grid->addWidget(m_number, row++, 1);

    auto* buttons = new QGridLayout();
    // Button looks up these captions; the loop lays them out five to a row, i/5 being the row and
    // i%5 the column, e.g. "Free" (i=6) lands in row 1, column 1.
    const std::pair<const char*, std::function<void()>> kButtons[] = {
        {"Disconnect All", [this] { m_control->DisconnectAll(); }},
        {"Clear", [this] { m_control->Clear(); }},
        {"Connect", [this] { m_control->Connect(); }},
        {"GetTree", [this] { m_control->GetTree(); }},
        {"Get Messages", [this] { m_control->GetMessages(); }},
        {"Get Message", [this] { m_control->GetMessage(); }},
        {"Free", [this] { m_control->Free(); }},
        {"Disconnect All IMAP", [this] { m_control->DisconnectAllImap(); }},
        {"Terminate Inactive IMAP", [this] { m_control->TerminateInactiveImap(); }},
        {"Keep Alive", [this] { m_control->KeepAlive(); }},
    };
    int i = 0;
    for (const auto& [caption, action] : kButtons) {
        auto* button = new QPushButton(caption, central);
        // With this as the context object the connection ends when the window is destroyed.
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button, i / 5, i % 5);
        ++i;
    }
    grid->addLayout(buttons, row++, 0, 1, 2);
    grid->addWidget(new QLabel("Replies sent to clients", central), row, 0);
    grid->addWidget(new QLabel("Replies received from IMAP", central), row++, 1);
    m_log = new QPlainTextEdit(central);
    m_log->setReadOnly(true);
    m_replies = new QPlainTextEdit(central);
    m_replies->setReadOnly(true);
    grid->addWidget(m_log, row, 0);
    grid->addWidget(m_replies, row++, 1);
    setCentralWidget(central);

    connect(m_perThread, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_control->SetClientsPerThread(text.toStdString()); });
    connect(m_mailbox, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_control->MailboxText = text.toStdString(); });
    connect(m_number, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_control->NumberText = text.toStdString(); });
    // The counters also change when a connect line makes a worker: they are read again each half second.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
        m_clients->setNum(m_control->ClientCount());
        m_imap->setNum(m_control->ImapCount());
    });
    timer->start(500);
}

// Resetting in the body closes the controller (its destructor calls Close) while the widgets still
// exist, and leaves m_control null so that Refresh returns early.
TfrmServer::~TfrmServer() { m_control.reset(); }

bool TfrmServer::Startup(const std::string& address, int port)
{
    try {
        if (address.empty() && port < 0)
            m_control->Start();
        else
            m_control->Start(address.empty() ? "127.0.0.1" : address, port < 0 ? 23 : port);
        return true;
    } catch (const std::exception& e) {
        // The failure text goes through Display, so it reaches the log memo on the main thread
        // like any other line.
        m_control->Display(e.what());
        return false;
    }
}

QPushButton* TfrmServer::Button(const QString& caption) const
{
    // Returns the first button whose text matches exactly, or nullptr when none does.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == caption) return b;
    return nullptr;
}

void TfrmServer::closeEvent(QCloseEvent* event)
{
    m_control->Close();
    // Refresh at once shows the counters and memo lines as they stand after Close.
    Refresh();
    event->accept();
}

void TfrmServer::Refresh()
{
    if (!m_control) return;  // the window is going
    m_clients->setNum(m_control->ClientCount());
    m_imap->setNum(m_control->ImapCount());
    // Since advances the mark, so the next call yields only lines added after this one.
    Show(m_log, m_control->LogSince(m_logMark));
    Show(m_replies, m_control->RepliesSince(m_replyMark));
}

}  // namespace mailcollect
