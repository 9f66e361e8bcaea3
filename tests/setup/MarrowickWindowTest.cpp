// The window of the presence check on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTextBrowser>
#include <cstdlib>
#include <fstream>

#include "setup/MarrowickWindow.h"
#include "tests/support/TempDir.h"

namespace {

// Qt needs argc and argv to stay valid for the whole life of the QApplication, so both are static.
// The function-local static app is built once for the whole process. The platform variable is set
// first so that the app starts offscreen.
QApplication& App()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "setup_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(MarrowickWindowTest, TabsTextsAndDone)
{
    App();
    testutil::TTempDir dir;
    std::ofstream(dir.File("Html2000.htm")) << "<p>Install it so</p>";
    bool present = false;
    // The controller asks this lambda whether the server is present, so the test can switch the
    // answer between presses of Done.
    const setup::TMarrowick controller([&] { return present; });
    std::vector<QString> boxes;
    // Message boxes go to the callback, which records their texts instead of opening a window.
    setup::TMarrowickWindow window(controller, dir.Path().string(), [&](const QString& t) { boxes.push_back(t); });
    window.show();

    EXPECT_EQ(window.windowTitle(), "Check if IIS is installed");
    QTabWidget* tabs = window.Tabs();
    ASSERT_EQ(tabs->count(), 6);
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::South);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Windows 7");
    EXPECT_EQ(tabs->tabText(3), "XP");
    auto page = [&](int i) { return static_cast<QTextBrowser*>(tabs->widget(i))->toPlainText(); };
    EXPECT_EQ(page(0), "Install it so");
    // Only Html2000.htm was written, so tab 1 (Html2003.htm) shows the read failure.
    EXPECT_TRUE(page(1).contains("could not be read"));  // the missing page's tab tells so; the others still work

    QStringList labels;
    for (const QLabel* label : window.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Internet Information Services is not installed on this computer"));
    EXPECT_TRUE(labels.contains(" Click on a tab above to select your Operating System"));

    // While the server is absent, Done shows one box and keeps the window open.
    window.PressDone();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Internet Information Services (IIS) is not installed\n"
                        "Please follow the instructions to install it");
    EXPECT_TRUE(window.isVisible());

    // Once the server is present, Done shows no box, hides the window and accepts the dialog.
    present = true;
    window.PressDone();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

}  // namespace
