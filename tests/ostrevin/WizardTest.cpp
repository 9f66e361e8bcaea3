// The wizard's controllers with a recording window, and one offscreen run of the Qt window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/ComPlus.h"
#include "platform/Services.h"
#include "setup/OstrevinWindow.h"
#include "setup/Wizard.h"
#include "tests/conversion/DbfFixture.h"
#include "tests/ostrevin/SetupFixture.h"

namespace fs = std::filesystem;

namespace {

class TRecordingUi : public ostrevin::TSetupUi {
public:
    void Status(int panel, const std::string& text) override
    {
        if (panel == 0) status.push_back(text);
    }
    void Caption(const std::string& text) override { caption = text; }
    void ShowPage() override { pageShown = true; }
    void MessageBox(const std::string& text) override { boxes.push_back(text); }
    bool YesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }
    void IdentityPrompt(std::string& user, std::string& password) override
    {
        ++prompts;
        if (onPrompt) onPrompt();
        user = "admin";
        password = "pw";
    }
    void ServiceDialog(const std::string& service) override { serviceDialogs.push_back(service); }
    void End(int status) override { exitStatus = status; }

    std::vector<std::string> status, boxes, questions, serviceDialogs;
    std::string caption;
    bool pageShown = false;
    bool answer = true;
    int prompts = 0;
    int exitStatus = -1;
    std::function<void()> onPrompt;
};

class TWizard : public setuptest::TSetupRoot {
protected:
    std::unique_ptr<ostrevin::TfrmMain> Make()
    {
        return std::make_unique<ostrevin::TfrmMain>(m_ui, Root(), [](int) {});
    }
    // Ticks until the controller is initialised or ended (at most n ticks).
    void Initialise(ostrevin::TfrmMain& main, int n = 20)
    {
        main.Start();
        for (int i = 0; i < n && main.TimerRunning() && m_ui.exitStatus < 0; ++i) main.Timer1Timer();
    }
    void Fill(ostrevin::TfrmMain& main, const std::string& user, const std::string& password,
              const std::string& confirm)
    {
        main.UserName = user;
        main.Password = password;
        main.ConfirmPassword = confirm;
    }
    TRecordingUi m_ui;
};

TEST_F(TWizard, FourFailedAttemptsThenThePromptAndAgainFromOne)
{
    Register(false, true);
    m_ui.onPrompt = [] { ASSERT_EQ(platform::RegisterServer(STAVREL_LIBRARY, false), platform::S_OK); };
    auto main = Make();
    Initialise(*main);
    EXPECT_TRUE(main->Initialised());
    EXPECT_EQ(m_ui.prompts, 1);
    EXPECT_EQ(m_ui.status,
              (std::vector<std::string>{
                  "Please Wait...", "Attempt 0 to Initialize TessalyDuzi Components.",
                  "Attempt 1 to Initialize TessalyDuzi Components.", "Attempt 2 to Initialize TessalyDuzi Components.",
                  "Attempt 3 to Initialize TessalyDuzi Components.", "Attempt 4 to Initialize TessalyDuzi Components.",
                  "Attempt 1 to Initialize TessalyDuzi Components."}));
    EXPECT_EQ(m_ui.caption, "Tessaly Duzi Global Setup");
    EXPECT_TRUE(m_ui.pageShown);
    EXPECT_EQ(platform::ComPlusApplications()[1].identity, "admin");  // the prompt's account
    EXPECT_EQ(main->VersionText, "3.4.0.0");
    EXPECT_EQ(main->ServiceUser, "LocalSystem");
    EXPECT_EQ(main->ComPlusUser, "admin");
}

TEST_F(TWizard, ThreePromptsThenTheEnd)
{
    Register(false, true);
    auto main = Make();
    Initialise(*main, 100);
    EXPECT_EQ(m_ui.prompts, 3);
    EXPECT_EQ(m_ui.boxes, (std::vector<std::string>{"Error initializing TessalyDuzi COM+ application."}));
    EXPECT_EQ(m_ui.exitStatus, 1);
    EXPECT_FALSE(main->Initialised());
}

TEST_F(TWizard, CancelBeforeAndAfterInitialisation)
{
    Register(false, true);
    auto main = Make();
    main->Start();
    main->Cancel();
    EXPECT_EQ(m_ui.boxes.at(0), "Please wait, trying to initialize components.\r\nThis may takes some time.");
    EXPECT_EQ(m_ui.exitStatus, -1);  // the window stays
    Register();
    Initialise(*main);
    m_ui.answer = false;
    main->Cancel();
    EXPECT_EQ(m_ui.exitStatus, -1);
    m_ui.answer = true;
    main->Cancel();
    EXPECT_EQ(m_ui.exitStatus, 8);
    EXPECT_EQ(m_ui.questions.back(), "If you exit, changes you made will not be saved. Click Yes to exit anyway");
}

TEST_F(TWizard, DoneChecksThePageAndSetsTheAccounts)
{
    Register();
    auto main = Make();
    Initialise(*main);
    Fill(*main, "svc", "", "x");
    main->Done();
    EXPECT_EQ(m_ui.boxes.back(), "Please fill in Username, password and confirm password.");
    Fill(*main, "svc", "one", "two");
    main->Done();
    EXPECT_EQ(m_ui.boxes.back(), "Password and confirm password should be the same.");
    EXPECT_TRUE(main->Password.empty());
    EXPECT_EQ(m_ui.exitStatus, -1);

    // Blanks around the password do not count; a user of another domain is kept as it is.
    fs::create_directories(Root() + "Addrbooks/Default");
    testutil::WriteText(Root() + "Addrbooks/Default/addrbook.dbf", "the live address book");
    Fill(*main, "OFFICE\\svc", " Secret1 ", "Secret1");
    main->Done();
    EXPECT_EQ(m_ui.exitStatus, 0);
    EXPECT_TRUE(main->Password.empty() && main->ConfirmPassword.empty());
    EXPECT_EQ(platform::ComPlusApplications()[1].identity, "OFFICE\\svc");
    EXPECT_EQ(ServiceAccount("TessalyEmail"), "OFFICE\\svc");
    EXPECT_EQ(m_ui.serviceDialogs, (std::vector<std::string>{"TessalyEmail"}));
    EXPECT_EQ(testutil::ReadText(Root() + "DUVAza.url"), "[InternetShortcut]\r\nURL=localhost/Fennary/Mobi\r\n");
    EXPECT_EQ(testutil::ReadText(Root() + "Fennary.url"), "[InternetShortcut]\r\nURL=localhost/Fennary\r\n");
    EXPECT_EQ(testutil::ReadText(Root() + "Addrbooks/Default/addrbook.dbf"), "the live address book");
    EXPECT_EQ(platform::LoadStore("complus.json").dump().find("Secret1"), std::string::npos);

    // A plain user name is this computer's.
    m_ui.exitStatus = -1;
    auto again = Make();
    Initialise(*again);
    Fill(*again, "svc", "pw", "pw");
    again->Done();
    EXPECT_EQ(ServiceAccount("TessalyEmail"), ".\\svc");
}

TEST_F(TWizard, NewVersionConvertsTheOldAddressBook)
{
    Register();
    ASSERT_EQ(platform::RegisterServer(BREVIK_LIBRARY, false), platform::S_OK);
    fs::create_directories(Root() + "Data");
    fs::create_directories(Root() + "Addrbooks/Default");
    fs::create_directories(Root() + "NewVersion");
    dbftest::WriteDbf(Root() + "Data/title.dbf", "db3", "TITLE C(10)", nlohmann::json::array());
    dbftest::WriteDbf(Root() + "Addrbooks/Default/title.dbf", "db3", "TITLE C(10)",
                      nlohmann::json::array({nlohmann::json::array({"Mr"}), nlohmann::json::array({"Mr"})}));
    m_ui.answer = false;  // no restart of the service
    auto main = Make();
    Initialise(*main);
    Fill(*main, "svc", "pw", "pw");
    main->Done();
    EXPECT_EQ(m_ui.exitStatus, 0);
    EXPECT_TRUE(m_ui.serviceDialogs.empty());
    EXPECT_NE(std::find(m_ui.status.begin(), m_ui.status.end(), "Upgrade successful - 1 upgraded"), m_ui.status.end());
    EXPECT_FALSE(fs::exists(Root() + "NewVersion"));
    EXPECT_EQ(dbftest::ReadDbf(Root() + "Addrbooks/Default/title.dbf").size(), 1u);
}

// The restart dialog through stop pending, stopped, start pending and running, on the test's clock.
TEST_F(TWizard, ServiceRestartDialog)
{
    int seconds = 0;
    platform::SetNowForTests([&] { return platform::EncodeDateTime(2026, 5, 4, 9, 0, seconds, 0); });
    ostrevin::TfrmService dialog("TessalyEmail");
    std::vector<std::string> seen;
    for (int tick = 0; tick < 20 && dialog.TimerRunning(); ++tick) {
        dialog.Tick();
        const std::string state = dialog.StatusText() + "|" + dialog.Pending();
        if (seen.empty() || seen.back() != state) seen.push_back(state);
        EXPECT_EQ(dialog.CloseEnabled(), !dialog.TimerRunning());
        ++seconds;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"The service is running|Stop", "The service is stopping|Stop",
                                              "The service is not running|", "The service is starting|",
                                              "The service is running|"}));
    EXPECT_TRUE(dialog.CloseEnabled());
    ostrevin::TfrmService missing("NoSuchService");
    missing.Tick();
    EXPECT_EQ(missing.StatusText(), "The service is not installed");
    EXPECT_EQ(ostrevin::TfrmComPlus::Check("u", " pw ", "pw"), "");
    EXPECT_EQ(ostrevin::TfrmComPlus::Check(" ", "pw", "pw"), "Username should be filled in.");
    EXPECT_EQ(ostrevin::TfrmComPlus::Check("u", "pw", "pv"), "Password and Confirm Password not the same.");
}

QApplication& OffscreenApp()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "ostrevin_tests";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: destroying it among the static destructors crashes in Qt's input devices.
    static QApplication& app = *new QApplication(argc, argv);
    return app;
}

// The window of a program started with an argument (one that names no setup INI) does not ask to restart the
// mail service after "Done".
TEST_F(TWizard, OffscreenWindowStartedWithAnArgumentAsksNoRestart)
{
    Register();
    QApplication& app = OffscreenApp();
    std::vector<std::string> questions;
    ostrevin::TOstrevinWindow::TBoxes boxes;
    boxes.yesNo = [&](const std::string& text) {
        questions.push_back(text);
        return false;
    };
    boxes.message = [](const std::string&) {};
    ostrevin::TOstrevinWindow window(
        Root(), [](int) {}, boxes, 10, true);
    window.show();
    window.StartSetup();
    QTimer::singleShot(0, &window, [&] {
        QTimer* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&, poll] {
            if (!window.Controller().Initialised() || !window.Page()->isVisible()) return;
            poll->stop();
            for (QLineEdit* field : window.Page()->findChildren<QLineEdit*>()) field->setText("svc");
            window.DoneButton()->click();
        });
        poll->start(10);
    });
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(questions, std::vector<std::string>{});
    EXPECT_EQ(ServiceAccount("TessalyEmail"), ".\\svc");
}

// The window on Qt's offscreen platform: the page shows after the initialisation, "Cancel" ends with 8.
TEST_F(TWizard, OffscreenWindow)
{
    Register();
    QApplication& app = OffscreenApp();
    ostrevin::TOstrevinWindow::TBoxes boxes;
    boxes.yesNo = [](const std::string&) { return true; };
    ostrevin::TOstrevinWindow window(
        Root(), [](int) {}, boxes, 10);
    window.show();
    window.StartSetup();
    QTimer::singleShot(0, &window, [&] {
        QTimer* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&] {
            if (window.Controller().Initialised() && window.Page()->isVisible()) window.CancelButton()->click();
        });
        poll->start(10);
    });
    // A bound for a window that never gets there, with room for a loaded machine.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 8);
    EXPECT_EQ(window.ExitStatus(), 8);
    EXPECT_EQ(window.windowTitle(), "Tessaly Duzi Global Setup");
}

}  // namespace
