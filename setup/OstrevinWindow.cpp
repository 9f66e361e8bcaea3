/*
 * Qt front end of the setup wizard. It implements the TSetupUi callbacks for the TfrmMain
 * controller it owns, and turns buttons, window closing and a timer into controller calls.
 * StartSetup starts the controller and then a single-shot QTimer; each tick calls Timer1Timer and
 * re-arms the timer while the controller's timer runs and End has not been called. Message, yes/no
 * and identity prompts go to the TBoxes hooks when they are set, otherwise to Qt dialogs. End
 * records the exit status and leaves the event loop, which main then returns.
 */
#include "setup/OstrevinWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrevin {

namespace {

// CRLF is replaced before lone CR: "a\r\nb\rc" gives "a\nb\nc". The reverse order would turn each
// CRLF into two line breaks.
QString Text(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n").replace('\r', '\n'); }

}  // namespace

TOstrevinWindow::TOstrevinWindow(const std::string& dataRoot, std::function<void(int)> sleep, TBoxes boxes, int tickMs,
                                 bool withArguments)
    : m_boxes(std::move(boxes)),
      m_controller(std::make_unique<TfrmMain>(*this, dataRoot, std::move(sleep), withArguments))
{
    setWindowTitle(TfrmMain::kCaption);
    m_page = new QWidget(this);
    auto* layout = new QVBoxLayout(m_page);
    auto* intro = new QLabel(Text(TfrmMain::kPageText), m_page);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    m_user = new QLineEdit(m_page);
    m_password = new QLineEdit(m_page);
    m_confirm = new QLineEdit(m_page);
    m_password->setEchoMode(QLineEdit::Password);
    m_confirm->setEchoMode(QLineEdit::Password);
    form->addRow("User name", m_user);
    form->addRow("Password", m_password);
    form->addRow("Confirm Password", m_confirm);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* back = new QPushButton("Back", m_page);
    back->hide();
    m_done = new QPushButton("Done", m_page);
    m_cancel = new QPushButton("Cancel", m_page);
    buttons->addWidget(back);
    buttons->addWidget(m_done);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    setCentralWidget(m_page);
    // The credentials page stays hidden until the controller calls ShowPage.
    m_page->hide();
    for (QLabel*& panel : m_panels) {
        panel = new QLabel(this);
        statusBar()->addWidget(panel, 1);
    }
    connect(m_done, &QPushButton::clicked, this, [this] {
        m_controller->UserName = m_user->text().toStdString();
        m_controller->Password = m_password->text().toStdString();
        m_controller->ConfirmPassword = m_confirm->text().toStdString();
        // The password fields are emptied as soon as their text has been handed to the controller,
        // so a later Done starts from empty fields.
        m_password->clear();
        m_confirm->clear();
        m_controller->Done();
    });
    // Cancel goes through close(), so it meets the same closeEvent rule as the window's own close
    // button.
    connect(m_cancel, &QPushButton::clicked, this, [this] { close(); });
    m_timer = new QTimer(this);
    // The timer is single-shot and re-armed only after Timer1Timer returns, so a tick that opens a
    // modal box never overlaps the next tick.
    m_timer->setSingleShot(true);
    m_timer->setInterval(tickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Tick(); });
    resize(560, 320);
}

TOstrevinWindow::~TOstrevinWindow() = default;

void TOstrevinWindow::StartSetup()
{
    m_controller->Start();
    if (m_controller->TimerRunning()) m_timer->start();
}

void TOstrevinWindow::Tick()
{
    m_controller->Timer1Timer();
    // After End has run, m_ended stops a re-arm that would restart the timer End just stopped.
    if (!m_ended && m_controller->TimerRunning()) m_timer->start();
}

void TOstrevinWindow::Status(int panel, const std::string& text)
{
    // Panel 0 takes the first label and every other number takes the second, so panel 3 writes to
    // m_panels[1]. processEvents repaints the text while the caller is still busy.
    m_panels[panel == 0 ? 0 : 1]->setText(Text(text));
    QCoreApplication::processEvents();
}

void TOstrevinWindow::Caption(const std::string& text) { setWindowTitle(Text(text)); }

void TOstrevinWindow::ShowPage() { m_page->show(); }

void TOstrevinWindow::MessageBox(const std::string& text)
{
    if (m_boxes.message) return m_boxes.message(text);
    QMessageBox::information(this, windowTitle(), Text(text));
}

bool TOstrevinWindow::YesNo(const std::string& text)
{
    if (m_boxes.yesNo) return m_boxes.yesNo(text);
    return QMessageBox::question(this, windowTitle(), Text(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TOstrevinWindow::IdentityPrompt(std::string& user, std::string& password)
{
    if (m_boxes.identity) return m_boxes.identity(user, password);
    QDialog dialog(this);
    dialog.setWindowTitle(TfrmComPlus::kCaption);
    auto* layout = new QVBoxLayout(&dialog);
    for (const char* text : {TfrmComPlus::kText1, TfrmComPlus::kText2}) {
        auto* label = new QLabel(text, &dialog);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* form = new QFormLayout;
    auto* name = new QLineEdit(&dialog);
    auto* pass = new QLineEdit(&dialog);
    auto* confirm = new QLineEdit(&dialog);
    pass->setEchoMode(QLineEdit::Password);
    confirm->setEchoMode(QLineEdit::Password);
    form->addRow("Username", name);
    form->addRow("Password", pass);
    form->addRow("Confirm Password", confirm);
    layout->addLayout(form);
    auto* ok = new QPushButton("OK", &dialog);
    layout->addWidget(ok);
    // OK accepts only when TfrmComPlus::Check returns an empty text; otherwise the problem is
    // shown and the dialog stays open.
    connect(ok, &QPushButton::clicked, &dialog, [&] {
        const std::string problem =
            TfrmComPlus::Check(name->text().toStdString(), pass->text().toStdString(), confirm->text().toStdString());
        if (problem.empty())
            dialog.accept();
        else
            QMessageBox::information(&dialog, dialog.windowTitle(), Text(problem));
    });
    dialog.exec();
    // The typed values are copied to the out parameters once exec returns, and the password fields
    // are then emptied.
    user = name->text().toStdString();
    password = pass->text().toStdString();
    pass->clear();
    confirm->clear();
}

void TOstrevinWindow::ServiceDialog(const std::string& service)
{
    // The local controller, timer and labels captured by reference stay valid because
    // dialog.exec() blocks until the dialog closes. Polling stops once the controller's timer
    // stops, and Close stays enabled only as CloseEnabled says.
    TfrmService controller(service);
    QDialog dialog(this);
    dialog.setWindowTitle(TfrmService::kCaption);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(TfrmService::kText, &dialog));
    auto* state = new QLabel(&dialog);
    layout->addWidget(state);
    auto* close = new QPushButton("Close", &dialog);
    close->setEnabled(false);
    layout->addWidget(close);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    QTimer timer;
    timer.setInterval(TfrmService::kTickMs);
    connect(&timer, &QTimer::timeout, &dialog, [&] {
        controller.Tick();
        state->setText(QString::fromStdString(controller.StatusText()));
        close->setEnabled(controller.CloseEnabled());
        if (!controller.TimerRunning()) timer.stop();
    });
    timer.start();
    dialog.exec();
}

void TOstrevinWindow::End(int exitStatus)
{
    // m_ended is set first so that Tick no longer re-arms and closeEvent accepts from here on.
    m_ended = true;
    m_exitStatus = exitStatus;
    m_timer->stop();
    hide();
    QCoreApplication::exit(exitStatus);
}

void TOstrevinWindow::closeEvent(QCloseEvent* event)
{
    // Until End has run, every close is refused and left to the controller's Cancel.
    if (m_ended) return event->accept();
    event->ignore();
    m_controller->Cancel();  // ends the program with 8 once initialised; before that the window stays
}

}  // namespace ostrevin
