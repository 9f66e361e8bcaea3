// brannock: the POP3 collector. Started without arguments by the mail start; collects every site's POP3 mail
// once, writes Comment=Done into the hand-shake file and ends. Without a display (or with Qt's offscreen platform
// named) it makes no window and no GUI application: it writes its status lines to standard error and to
// LogFiles/brannock.log under the data root.
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "core/Helpers.h"
#include "core/MailHandshake.h"
#include "mailcollect/Collector.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// The window "Tessaly Duzi Email Retrieve": it shows what the collector reports and forwards the actions.
class TfrmMain : public QMainWindow {
public:
    TfrmMain()
    {
        setWindowTitle("Tessaly Duzi Email Retrieve");
        auto* central = new QWidget(this);
        auto* layout = new QVBoxLayout(central);
        auto* splitter = new QSplitter(Qt::Vertical, central);
        m_headers = new QTreeWidget(splitter);
        m_headers->setHeaderLabels({"Subject", "From", "Date", "Size", "Message-ID", "UID"});
        m_headers->setRootIsDecorated(false);
        // Each message adds one row of texts the collector has cut: rows of one height, laid out as they are seen.
        m_headers->setUniformRowHeights(true);
        m_headers->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_memo = new QPlainTextEdit(splitter);
        m_memo->setReadOnly(true);
        m_memo->setMaximumBlockCount(2000);  // a long run shows its last lines
        m_text = new QPlainTextEdit(splitter);
        m_text->setReadOnly(true);
        m_attachments = new QListWidget(splitter);
        m_attachments->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_attachments->hide();
        layout->addWidget(splitter);
        m_status2 = new QLabel(central);
        layout->addWidget(m_status2);
        setCentralWidget(central);
        for (QLabel*& panel : m_panels) {
            panel = new QLabel(this);
            statusBar()->addWidget(panel, 1);
        }

        auto* menu = menuBar()->addMenu("&Mail");
        auto* tools = addToolBar("Tools");
        auto add = [&](const char* text, const char* tool, auto slot) {
            QAction* action = menu->addAction(text);
            connect(action, &QAction::triggered, this, slot);
            if (tool) tools->addAction(tool, this, slot);
            return action;
        };
        m_checkMail = add("&Connect/get headers", "Connect", [this] { Run(); });
        m_manual = {add("Retrieve", nullptr, [this] { RetrieveSelected(); }),
                    add("Delete", nullptr, [this] { ForSelected([this](size_t r) { m_collector->Delete(r); }); }),
                    add("Select * for deletion", nullptr, [this] { m_collector->SelectAllForDeletion(); }),
                    add("Purge ", nullptr, [this] { m_collector->Purge(); }),
                    add("Disconnect", nullptr, [this] { m_collector->Disconnect(); }),
                    add("Save Attachment", nullptr, [this] { SaveAttachments(); })};
        menu->addSeparator();
        add("E&xit", nullptr, [this] { close(); });
        connect(m_headers, &QTreeWidget::itemDoubleClicked, this, [this] { RetrieveSelected(); });
        connect(m_attachments, &QListWidget::itemClicked, this,
                [this](QListWidgetItem* item) { QMessageBox::information(this, "Attachment", item->text()); });
    }

    void SetCollector(mailcollect::TCollector* collector) { m_collector = collector; }

    mailcollect::TCollectorEvents Events()
    {
        mailcollect::TCollectorEvents events;
        events.Status = [this](const std::string& text) { m_panels[2]->setText(Q(text)); };
        events.Status2 = [this](int count, const std::string& text) {
            m_status2->setText(QString::number(count) + "    " + Q(text));
        };
        events.MemoLine = [this](const std::string& text) { m_memo->appendPlainText(Q(text)); };
        events.MemoCleared = [this] { m_memo->clear(); };
        events.HeaderAdded = [this](const mailcollect::THeaderRow& row) {
            new QTreeWidgetItem(m_headers, {Q(row.subject), Q(row.sender), Q(row.date), QString::number(row.size),
                                            Q(row.messageId), Q(row.uid)});
        };
        events.HeadersCleared = [this] { m_headers->clear(); };
        events.ConnectedChanged = [this](bool connected) { SetActions(connected); };
        events.ProcessMessages = [] { QCoreApplication::processEvents(); };
        return events;
    }

    // FormActivate: the list and actions reset, then the one-second timer whose first tick runs the collection
    // and ends the program.
    void Activate()
    {
        m_headers->clear();
        SetActions(false);
        m_panels[0]->setText("Not connected");
        QTimer::singleShot(1000, this, [this] {
            Run();
            QCoreApplication::quit();
        });
    }

private:
    void SetActions(bool connected)
    {
        m_checkMail->setEnabled(!connected);
        for (QAction* a : m_manual) a->setEnabled(connected);
        m_panels[0]->setText(connected ? "Connected" : "Not connected");
    }

    void Run()
    {
        if (m_running || !m_collector) return;
        m_running = true;
        m_checkMail->setEnabled(false);
        m_collector->CheckMailExecute();
        m_running = false;
        SetActions(false);
    }

    template <typename F>
    void ForSelected(F action)
    {
        for (QTreeWidgetItem* item : m_headers->selectedItems())
            action(static_cast<size_t>(m_headers->indexOfTopLevelItem(item)));
    }

    void RetrieveSelected()
    {
        QTreeWidgetItem* item = m_headers->currentItem();
        if (!item) return;
        mailcollect::TRetrieved r;
        if (!m_collector->Retrieve(static_cast<size_t>(m_headers->indexOfTopLevelItem(item)), r)) return;
        m_text->setPlainText("From: " + Q(r.from) + "\nTo: " + Q(r.to) + "\nCc: " + Q(r.cc) +
                             "\nSubject: " + Q(r.subject) + "\nDate: " + Q(r.date) + "\nReceipt: " + Q(r.receiptTo) +
                             "\nOrganization: " + Q(r.organization) + "\nPriority: " + QString::number(r.priority) +
                             "\n\n" + Q(r.text));
        m_attachments->clear();
        for (const mailcollect::TRetrievedPart& part : r.attachments)
            m_attachments->addItem(Q(part.fileName) + "  (" + Q(part.contentType) + ")");
        m_attachments->setVisible(!r.attachments.empty());
    }

    void SaveAttachments()
    {
        for (QListWidgetItem* item : m_attachments->selectedItems()) {
            size_t index = static_cast<size_t>(m_attachments->row(item));
            QString name =
                QFileDialog::getSaveFileName(this, "Save Attachment", Q(m_collector->DefaultAttachmentPath(index)));
            if (!name.isEmpty()) m_collector->SaveAttachment(index, name.toStdString());
        }
    }

    mailcollect::TCollector* m_collector = nullptr;
    QTreeWidget* m_headers;
    QPlainTextEdit* m_memo;
    QPlainTextEdit* m_text;
    QListWidget* m_attachments;
    QLabel* m_status2;
    QLabel* m_panels[3];
    QAction* m_checkMail;
    std::vector<QAction*> m_manual;
    bool m_running = false;
};

}  // namespace

int main(int argc, char** argv)
{
    // Headless: started by a service or the mail start without a display, or asked for Qt's offscreen platform.
    // No window is made then, so Qt loads no platform (and says nothing about one).
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    const bool headless = platformName ? std::string(platformName) == "offscreen"
                                       : !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");

    std::string root = core::AddBackSlash(platform::ReadSetting("DataPath", ""));
    if (root.empty()) {
        std::cerr << "brannock: no DataPath setting in " << platform::RegistryFilePath() << std::endl;
        return 1;
    }
    // Held for the whole run: the mail start tells a dead run (nobody holds it) from a live one. Blocking: the mail
    // start probes the lock for an instant after starting us.
    std::unique_ptr<core::TMailRunLock> run;
    try {
        run = std::make_unique<core::TMailRunLock>(core::MailHandshakeFile(root));
    } catch (const std::exception& e) {
        std::cerr << "brannock: " << e.what() << std::endl;
        core::SetIniFileValue(core::MailHandshakeFile(root), "Comment", core::kMailDone);
        return 1;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR2);  // sent to ourselves to end the signal thread
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<TfrmMain> window;
    mailcollect::TCollectorEvents events;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
        events.MemoLine = [](const std::string& text) { std::cerr << text << std::endl; };
        events.ProcessMessages = [] { QCoreApplication::processEvents(); };
        events.logFile = root + "LogFiles/brannock.log";
        std::filesystem::create_directories(root + "LogFiles");
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        window = std::make_unique<TfrmMain>();
        events = window->Events();
    }
    // Test seam: BRANNOCK_KILL_AT=<step>:<n> ("file", "row" or "commit") kills the program at that step, as a
    // power cut would.
    if (const char* kill = std::getenv("BRANNOCK_KILL_AT")) {
        std::string killAt = kill;
        size_t colon = killAt.find(':');
        std::string step = killAt.substr(0, colon);
        int count = colon == std::string::npos ? 1 : std::atoi(killAt.c_str() + colon + 1);
        events.AfterStep = [step, count](const char* name, int n) {
            if (step == name && n == count) ::raise(SIGKILL);
        };
    }
    // A database the engine does not open in time (another process of the machine holds the engine's lock files)
    // ends the run: said in the log and on standard error, "Done" written, the program ended where it waits.
    mailcollect::TCollector* logger = nullptr;
    events.DatabaseStuck = [&logger, root](const std::string& line) {
        if (logger) logger->LogToFile(line);
        std::cerr << "brannock: " << line << std::endl;
        try {
            core::SetIniFileValue(core::MailHandshakeFile(root), "Comment", core::kMailDone);
        } catch (const std::exception& e) {
            std::cerr << "brannock: cannot write Done: " << e.what() << std::endl;
        }
        ::_exit(3);
    };
    mailcollect::TCollector collector(root, events);
    logger = &collector;
    if (window) window->SetCollector(&collector);
    // SIGTERM and SIGINT are taken by a thread of ours (sigwait): blocked in every thread, they reach neither the
    // database engine's own handlers nor a system call in progress.
    std::thread signalThread([&collector, set = stopSignals] {
        int signal = 0;
        while (sigwait(&set, &signal) == 0) {
            if (signal == SIGUSR2) return;  // the program ends
            collector.RequestStop();
        }
    });
    // FormCreate
    std::error_code ec;
    std::filesystem::create_directories(mailcollect::AttachFolder(), ec);
    if (ec) collector.Log("Cannot make " + mailcollect::AttachFolder() + ": " + ec.message());

    int rc = 0;
    if (window) {
        window->show();
        window->Activate();
        rc = app->exec();
    } else {
        collector.CheckMailExecute();
    }
    pthread_kill(signalThread.native_handle(), SIGUSR2);
    signalThread.join();
    return rc;
}
