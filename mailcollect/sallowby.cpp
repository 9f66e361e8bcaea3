// sallowby: the IMAP collector. It serves the mail-service line protocol (loopback by default, the settings
// MailServiceAddress and MailServicePort) for the page engine and keeps one IMAP worker per mail account. Its
// window "Server" runs until it is closed; without a display it runs on Qt's offscreen platform, where the signals
// stand in for the operator: SIGTERM and SIGINT close the window, SIGUSR1 presses "Keep Alive" and SIGUSR2
// "Terminate Inactive IMAP". Log lines also go to standard error.
#include <signal.h>
#include <time.h>

#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/Helpers.h"
#include "mailcollect/ServerWindow.h"
#include "platform/Registry.h"

int main(int argc, char** argv)
{
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if (!platformName && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string root = core::AddBackSlash(platform::ReadSetting("DataPath", ""));
    if (root.empty()) {
        std::cerr << "sallowby: no DataPath setting in " << platform::RegistryFilePath() << std::endl;
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The signals are taken by a thread of ours (sigwait), blocked in every other thread.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&handledSignals, s);
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);

    QApplication app(argc, argv);
    mailcollect::TfrmServer window(root, true);
    window.show();
    if (!window.Startup()) return 1;

    std::atomic<bool> ending{false};
    std::thread signalThread([&] {
        timespec wait{0, 200 * 1000 * 1000};
        while (!ending) {
            int signal = sigtimedwait(&handledSignals, nullptr, &wait);
            if (signal == SIGTERM || signal == SIGINT)
                QMetaObject::invokeMethod(
                    &window, [&window] { window.close(); }, Qt::QueuedConnection);
            else if (signal == SIGUSR1)
                QMetaObject::invokeMethod(
                    &window, [&window] { window.Control().KeepAlive(); }, Qt::QueuedConnection);
            else if (signal == SIGUSR2)
                QMetaObject::invokeMethod(
                    &window, [&window] { window.Control().TerminateInactiveImap(); }, Qt::QueuedConnection);
        }
    });
    int rc = app.exec();
    ending = true;
    signalThread.join();
    return rc;
}
