/*
 * Builds a dialog with a status label, a site list, a progress list and a "Started" button, then
 * runs one TfrmUpgrade pass over the data root. The pass starts 100 ms after the window is first
 * shown, or earlier if the button is pressed. The run reports through a TUpgradeView whose
 * callbacks update these widgets and pump the event loop, so the window repaints while the
 * blocking upgrade runs. m_ran allows only one run, and m_exitStatus stays 1 until a run returns
 * its result.
 */
#include "setup/QuarrowWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quarrow {

TfrmUpgradeWindow::TfrmUpgradeWindow(std::string dataRoot, std::function<void(const QString&)> errorBox)
    : m_dataRoot(std::move(dataRoot)), m_errorBox(std::move(errorBox))
{
    // The default error box is a modal critical message parented to this window, and it takes the
    // window's title; it captures this, so it is only valid while the window exists.
    if (!m_errorBox) m_errorBox = [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); };
    setWindowTitle(TfrmUpgrade::kCaption);
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(TfrmUpgrade::kWaiting, this);
    layout->addWidget(m_status);
    auto* lists = new QHBoxLayout;
    m_sites = new QListWidget(this);
    m_progress = new QListWidget(this);
    lists->addWidget(m_sites);
    lists->addWidget(m_progress, 1);
    layout->addLayout(lists, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_started = new QPushButton("Started", this);
    buttons->addWidget(m_started);
    layout->addLayout(buttons);
    connect(m_started, &QPushButton::clicked, this, [this] { RunOnce(); });
    resize(640, 420);
}

void TfrmUpgradeWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The timer lets the window paint before the blocking run starts; the m_ran check stops later
    // show events from queueing more runs, and RunOnce checks again in case the button ran first.
    if (!m_ran) QTimer::singleShot(100, this, [this] { RunOnce(); });
}

void TfrmUpgradeWindow::RunOnce()
{
    if (m_ran) return;
    m_ran = true;
    m_status->clear();
    m_started->setEnabled(false);
    bool masterFailed = false;
    TUpgradeView view;
    view.status = [this](const std::string& text) {
        m_status->setText(QString::fromStdString(text));
        QCoreApplication::processEvents();
    };
    view.sites = [this](const std::vector<std::string>& sites) {
        for (const std::string& site : sites) {
            auto* item = new QListWidgetItem(QString::fromStdString(site), m_sites);
            // Checking and editing are stripped from the flags, so the check marks change only
            // through the run's tick callback.
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable & ~Qt::ItemIsEditable);
            item->setCheckState(Qt::Unchecked);
        }
    };
    view.tick = [this](int index) {
        // An index past the end of the list gives a null item, so only the event pump happens.
        if (QListWidgetItem* item = m_sites->item(index)) item->setCheckState(Qt::Checked);
        QCoreApplication::processEvents();
    };
    view.progress = [this](const std::string& line) {
        m_progress->addItem(QString::fromStdString(line));
        m_progress->scrollToBottom();
        QCoreApplication::processEvents();
    };
    // The callback captures the local flag by reference; it is only called inside run.Run() below,
    // before this function returns.
    view.errorBox = [this, &masterFailed](const std::string& text) {
        masterFailed = true;
        m_errorBox(QString::fromStdString(text));
    };
    TfrmUpgrade run(view, m_dataRoot);
    m_exitStatus = run.Run();
    if (masterFailed) return;  // stays open; closing it ends the program with status 1
    m_started->setEnabled(true);
    // done() closes the dialog with the run's status as its result code, and main returns that
    // status through ExitStatus().
    done(m_exitStatus);
}

}  // namespace quarrow
