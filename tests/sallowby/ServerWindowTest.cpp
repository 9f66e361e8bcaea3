// sallowby's window run offscreen: its labels, memos and buttons over the controller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/MailLine.h"
#include "mailcollect/ServerWindow.h"
#include "tests/support/DataRoot.h"
#include "tests/support/LineConnection.h"
#include "tests/support/MailSandbox.h"

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "sallowby_window_tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: at exit Qt's own globals may already be gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Lets the window's event loop run until the condition holds.
bool Eventually(const std::function<bool()>& condition, int milliseconds = 30000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST(ServerWindow, CountersMemosAndButtons)
{
    App();
    testutil::TRegisteredDataRoot root;
    int deadPort = [] {
        testutil::TScriptedServer probe(testutil::SilentHandler());
        return probe.Port();
    }();
    auto window = std::make_unique<mailcollect::TfrmServer>(root.Root(), false);
    window->show();
    ASSERT_TRUE(window->Startup("127.0.0.1", 0));
    int port = window->Control().Port();
    EXPECT_TRUE(Eventually([&] { return window->LogMemo()->toPlainText().contains("Waiting for clients..."); }));

    std::string connect = "connect||u|ACC|IMAP|0|0|127.0.0.1|" + std::to_string(deadPort) + "|wuser|pw|" + root.Root() +
                          "Addrbooks/Acme/Email/Temp/ACC/u/";
    auto client = std::make_unique<testutil::TLineConnection>(port);
    client->ReadLine();
    client->SendLine(connect);
    EXPECT_EQ(core::SplitMailLine(*client->ReadLine())[2], "new");
    EXPECT_TRUE(Eventually([&] {
        return window->ClientsLabel()->text() == "1" && window->ImapLabel()->text() == "1" &&
               window->ReplyMemo()->toPlainText().contains("Could not connect to IMAP");
    }));

    window->Button("Disconnect All")->click();
    EXPECT_TRUE(client->Closed());
    // The client's own line comes from the thread that served it, after its count went down: Clear comes after it.
    EXPECT_TRUE(Eventually([&] {
        return window->ClientsLabel()->text() == "0" &&
               window->LogMemo()->toPlainText().contains("There is now 0 clients connected.");
    }));
    window->Button("Clear")->click();
    EXPECT_TRUE(Eventually(
        [&] { return window->LogMemo()->toPlainText().isEmpty() && window->ReplyMemo()->toPlainText().isEmpty(); }));
    for (int i = 0; i < 300; ++i) window->Control().Display("line " + std::to_string(i));
    EXPECT_TRUE(Eventually([&] { return window->LogMemo()->toPlainText().endsWith("line 299"); }));
    EXPECT_LE(window->LogMemo()->blockCount(), 201);
    // A huge line is shown cut, with its length said; the memo stays as bounded as the controller's.
    window->Control().Display(std::string(3000000, 'z'));
    EXPECT_TRUE(Eventually([&] { return window->LogMemo()->toPlainText().endsWith("zzz ... (3000000 bytes)"); }));
    EXPECT_LE(static_cast<std::size_t>(window->LogMemo()->toPlainText().toUtf8().size()),
              mailcollect::TBoundedMemo::kMaxBytes);
    window->Control().Display("after the huge line");
    EXPECT_TRUE(Eventually([&] { return window->LogMemo()->toPlainText().endsWith("bytes)\nafter the huge line"); }));

    // Closing ends every worker; a later connect answers "new".
    window->close();
    EXPECT_TRUE(Eventually([&] { return window->ImapLabel()->text() == "0"; }));
    window = std::make_unique<mailcollect::TfrmServer>(root.Root(), false);
    ASSERT_TRUE(window->Startup("127.0.0.1", 0));
    testutil::TLineConnection again(window->Control().Port());
    again.ReadLine();
    again.SendLine(connect);
    EXPECT_EQ(core::SplitMailLine(*again.ReadLine())[2], "new");
}

}  // namespace
