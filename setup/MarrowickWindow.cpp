/*
 * Builds the dialog shown when the web-server check fails: two headings, one link-inert browser
 * tab per instruction page, a hint line, and Done and Cancel buttons. Done calls PressDone, which
 * runs the controller's probe again and either accepts the dialog or passes the not-installed text
 * to the error box. Cancel rejects the dialog. The controller is held by reference, so it must
 * outlive the window.
 */
#include "setup/MarrowickWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace setup {

TMarrowickWindow::TMarrowickWindow(const TMarrowick& controller, const std::string& pageFolder,
                                   std::function<void(const QString&)> errorBox)
    : m_controller(controller), m_errorBox(std::move(errorBox))
{
    // With no errorBox given, a critical QMessageBox is shown; the lambda reads windowTitle() at
    // the time of the call.
    if (!m_errorBox) {
        m_errorBox = [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); };
    }
    setWindowTitle(TMarrowick::kCaption);
    auto* layout = new QVBoxLayout(this);
    auto* heading1 = new QLabel(TMarrowick::kHeading1, this);
    QFont bold = heading1->font();
    bold.setBold(true);
    heading1->setFont(bold);
    layout->addWidget(heading1);
    layout->addWidget(new QLabel(TMarrowick::kHeading2, this));

    m_tabs = new QTabWidget(this);
    m_tabs->setTabPosition(QTabWidget::South);
    // Tabs are added in the order Tabs returns them, so SelectedTab's index 5 selects the sixth
    // entry, "Windows 7".
    for (const auto& tab : TMarrowick::Tabs(pageFolder)) {
        auto* view = new QTextBrowser(m_tabs);
        view->setOpenExternalLinks(false);
        view->setHtml(QString::fromStdString(tab.html));
        m_tabs->addTab(view, QString::fromStdString(tab.caption));
    }
    m_tabs->setCurrentIndex(TMarrowick::SelectedTab());
    layout->addWidget(m_tabs, 1);
    layout->addWidget(new QLabel(TMarrowick::kTabHint, this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* done = new QPushButton("Done", this);
    auto* cancel = new QPushButton("Cancel", this);
    buttons->addWidget(done);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(done, &QPushButton::clicked, this, [this] { PressDone(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

    resize(640, 480);
    // The window is centred on the primary screen's available area; with no primary screen it
    // keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void TMarrowickWindow::PressDone()
{
    if (m_controller.Done()) {
        accept();
        return;
    }
    // kNotInstalled uses '\r' as its line break; turning it into '\n' makes the box show two
    // lines.
    QString text = QString(TMarrowick::kNotInstalled).replace('\r', '\n');
    m_errorBox(text);
}

}  // namespace setup
