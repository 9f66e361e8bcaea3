#pragma once
// The setup wizard's controllers: the main window (start, initialisation, "Done", closing), the COM+ identity
// prompt's checks and the service restart dialog. They hold the state and the logic; a window implements TSetupUi
// and only shows and forwards.
#include <functional>
#include <string>

#include "platform/Automation.h"
#include "setup/SetupOps.h"

namespace ostrevin {

// What the controllers ask of the window.
class TSetupUi {
public:
    virtual ~TSetupUi() = default;
    virtual void Status(int panel, const std::string& text) = 0;  // panel 0: the step; 1: the Windows version
    virtual void Caption(const std::string& text) = 0;
    virtual void ShowPage() = 0;  // the page "Authentication" and the buttons
    virtual void MessageBox(const std::string& text) = 0;
    virtual bool YesNo(const std::string& text) = 0;
    // The COM+ identity prompt (TfrmComPlus): the account entered, checked with TfrmComPlus::Check.
    virtual void IdentityPrompt(std::string& user, std::string& password) = 0;
    // The service restart dialog (TfrmService) for a service, until it is closed.
    virtual void ServiceDialog(const std::string& service) = 0;
    // Ends the program with an exit status.
    virtual void End(int exitStatus) = 0;
};

// The checks of the COM+ identity prompt: "" when the account may be used, else the message to show.
struct TfrmComPlus {
    static constexpr const char* kCaption = "CorvaneDuzi COM+ Identity";
    static constexpr const char* kText1 =
        "The Tessaly Duzi COM+ package could not be initialized. The most likely cause of this is the identity of the "
        "package which by default runs under the user context of the interactively logged on user and no user is "
        "logged in physically at the server.  ";
    static constexpr const char* kText2 =
        "Please specify a Windows user account with sufficient rights to use for the identity. For example "
        "domain\\Administrator for a domain, Administrator for a local account etc. ";
    static std::string Check(const std::string& user, const std::string& password, const std::string& confirm);
};

// The service restart dialog: stops the service, then starts it again, one step per 1500 ms tick.
class TfrmService {
public:
    static constexpr const char* kCaption = "CorvaneDuzi Merging Service install/startup";
    static constexpr const char* kText = "Tessaly Duzi will attempt to stop and start the Tessaly Duzi EMail Service.";
    static constexpr int kTickMs = 1500;

    explicit TfrmService(std::string service) : m_service(std::move(service)) {}
    void Tick();
    const std::string& StatusText() const { return m_status; }
    const std::string& Pending() const { return m_pending; }
    bool CloseEnabled() const { return m_closeEnabled; }
    bool TimerRunning() const { return m_timer; }

private:
    std::string m_service;
    std::string m_status;
    std::string m_pending = "Stop";
    bool m_closeEnabled = false;
    bool m_timer = true;
};

class TfrmMain {
public:
    static constexpr const char* kCaption = "Tessaly Duzi Global Setup";
    static constexpr const char* kWaitCaption = "Please wait, initializing components....";
    static constexpr const char* kPageText =
        "Enter an existing Administrator Group user name and password to use for the following...\r\n\r\n"
        "1. Running the Tessaly Duzi Com+ server which will provide the data for IIS\r\n"
        "2. Running the email service which will send and receive email in Tessaly Duzi";
    static constexpr const char* kNotInstalled =
        "Internet Information Services (IIS) is not installed\rPlease follow the instructions to install it";

    // dataRoot: the installation folder (programs and data live apart here: every "program's folder" of the
    // setup is the data root). sleep: the pauses of the initialisation (tests give one that does not wait).
    TfrmMain(TSetupUi& ui, std::string dataRoot, std::function<void(int)> sleep, bool withArguments = false);

    void Start();
    // One tick of the 2000 ms initialisation timer; the window calls it while TimerRunning().
    void Timer1Timer();
    bool TimerRunning() const { return m_timer; }
    bool Initialised() const { return m_initialised; }
    // The forward button ("Done").
    void Done();
    // "Cancel" or the close box.
    void Cancel();

    // The fields of the page "Authentication"; the passwords are cleared after use.
    std::string UserName, Password, ConfirmPassword;
    // What GetParams read.
    std::string InstallFolder, VersionText, VersionNumberText, ComPlusUser, ServiceUser;
    int Prompts() const { return m_prompts; }

private:
    void GetParams();
    void ClearPasswords();

    TSetupUi& m_ui;
    std::string m_root;
    std::function<void(int)> m_sleep;
    bool m_withArguments;
    TInitLoop m_loop;
    bool m_timer = false;
    bool m_initialised = false;
    int m_prompts = 0;
};

}  // namespace ostrevin
