/*
 * Drives the setup wizard through a TSetupUi. TfrmMain::Start shows the waiting state and arms the
 * timer. While TimerRunning(), the window calls Timer1Timer, which advances the TInitLoop and asks
 * for a new identity on a timeout, at most three times. On success it shows the page and reads the
 * current settings in GetParams. Done then checks the page, sets the identity, installs and
 * repoints the mail service, writes the shortcuts, prepares the default address book and runs a
 * pending conversion. TfrmService takes a service through stop and start, one action per tick, and
 * TfrmComPlus checks the prompt's entries.
 */
#include "setup/Wizard.h"

#include <filesystem>

#include "accountadmin/AuthCRMMembers.h"
#include "core/Helpers.h"
#include "core/SiteLock.h"
#include "platform/ComError.h"
#include "platform/ComPlus.h"
#include "platform/Paths.h"
#include "platform/Services.h"
#include "platform/Strings.h"
#include "setup/Conversion.h"
#include "siteadmin/WebGlobTable.h"

namespace fs = std::filesystem;

namespace ostrevin {

namespace {

bool Exists(const std::string& path)
{
    std::error_code error;
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    return fs::exists(path, error);
}

}  // namespace

std::string TfrmComPlus::Check(const std::string& user, const std::string& password, const std::string& confirm)
{
    // Entries of only spaces count as empty, and passwords are compared after trimming, so " abc"
    // and "abc " match.
    if (platform::Trim(user).empty()) return "Username should be filled in.";
    if (platform::Trim(password).empty()) return "Password should be filled in.";
    if (platform::Trim(password) != platform::Trim(confirm)) return "Password and Confirm Password not the same.";
    return "";
}

void TfrmService::Tick()
{
    int state = 0;
    try {
        // If the status query throws, the service is treated as state 0, "not installed".
        state = platform::ServiceStatus(".", m_service).status;
    } catch (const platform::EComError&) {
        state = 0;
    }
    static const char* const kTexts[] = {"The service is not installed", "The service is not running",
                                         "The service is starting",      "The service is stopping",
                                         "The service is running",       "The service continue is pending",
                                         "The service pause is pending", "The service is paused"};
    // A state outside 0..7 gives an empty status text.
    m_status = state >= 0 && state <= 7 ? kTexts[state] : "";
    // The dialog finishes when the service is running and no step is pending: Close is enabled and
    // the timer stops. Because m_pending starts as "Stop", a service that is already running is
    // stopped first.
    if (state == 4 && m_pending.empty()) {
        m_closeEnabled = true;
        m_timer = false;
        return;
    }
    // Trace: with "Stop" pending at state 4, StopService is called; ticks at state 3 do nothing;
    // at state 1, pending becomes "Start" and StartService runs in that same tick. Ticks then
    // continue until state 4 is reached with nothing pending.
    if (m_pending == "Stop" && state == 1) m_pending = "Start";
    try {
        if (m_pending == "Start") {
            // Pending is cleared before the call, so a start that throws is not retried; the
            // following ticks only report the state.
            m_pending.clear();
            platform::StartService(".", m_service);
        } else if (m_pending == "Stop" && state == 4) {
            platform::StopService(".", m_service);
        }
    } catch (const platform::EComError&) {  // the next tick shows the state it left
    }
}

// The loop's status callback writes to panel 0 and captures ui by reference, so ui must outlive
// this controller.
TfrmMain::TfrmMain(TSetupUi& ui, std::string dataRoot, std::function<void(int)> sleep, bool withArguments)
    : m_ui(ui), m_root(core::AddBackSlash(dataRoot)), m_sleep(sleep), m_withArguments(withArguments),
      m_loop(sleep, [&ui](const std::string& text) { ui.Status(0, text); })
{}

void TfrmMain::Start()
{
    m_ui.Status(1, "");  // no Windows version name: this is no Windows system
    m_ui.Status(0, "Please Wait...");
    // Attempt 0 is shown before the first tick runs attempt 1.
    m_ui.Status(0, TInitLoop::AttemptText(0));
    m_ui.Caption(kWaitCaption);
    m_timer = true;
    // Windows adds the program to the opt-out list of data execution prevention here; Linux has no such list
    // (a program's own build decides whether its stack and heap may run), so there is no step.
    IISInstalled();  // the captions of the buttons do not depend on it here
}

void TfrmMain::Timer1Timer()
{
    // The timer is stopped on entry, and only the branches that want another tick set it again, so
    // a successful initialisation leaves it off.
    m_timer = false;
    const TInitLoop::TTick tick = m_loop.Tick();
    if (tick == TInitLoop::TTick::TimedOut) {
        // m_prompts counts the identity prompts, so the fourth timeout, after three prompts, ends
        // the program with status 1.
        if (m_prompts >= 3) {
            m_ui.MessageBox("Error initializing TessalyDuzi COM+ application.");
            m_ui.End(1);
            return;
        }
        ++m_prompts;
        std::string user, password, message;
        m_ui.IdentityPrompt(user, password);
        // The identity result is ignored; the loop restarts either way and gives the new identity
        // a fresh 8000 ms.
        SetComPlusDetails(user, password, message);
        Wipe(password);
        m_loop.Restart();
        m_timer = true;
        return;
    }
    // A failed creation only waits for the next tick, and its time still counts toward the limit.
    if (tick == TInitLoop::TTick::Failed) {
        m_timer = true;
        return;
    }
    m_initialised = true;
    m_ui.Caption(kCaption);
    m_ui.ShowPage();
    GetParams();
}

void TfrmMain::GetParams()
{
    platform::TComObject auth;
    if (platform::Failed(platform::TryCreateObject(accountadmin::kAuthClsid, auth))) {
        m_ui.MessageBox("Could not create Authentication object.\r\nPlease contact Nordavel with this problem.");
        return;
    }
    const platform::TComObject& webGlob = m_loop.WebGlob();
    // The program's folder is the data root; the answer of GetBaseFolder is read as the system reads it.
    (void)CallText(webGlob, siteadmin::kGetBaseFolder);
    InstallFolder = m_root;
    // InstallFolder can only be empty here if m_root is empty.
    if (InstallFolder.empty()) {
        m_ui.MessageBox("There was an error obtaining the installation folder of TessalyDuzi.\r\n"
                        "Please contact TessalyDuzi with this problem.");
        m_ui.End(1);
        return;
    }
    VersionText = CallText(webGlob, siteadmin::kGetVersion);
    VersionNumberText = VersionNumber(VersionText);
    try {
        // The identity comes from the first application whose trimmed name matches; if listing
        // throws, its text is shown and ComPlusUser keeps its earlier value.
        for (const platform::TComPlusApplication& application : platform::ComPlusApplications())
            if (platform::Trim(application.name) == kComPlusApplication) {
                ComPlusUser = application.identity;
                break;
            }
    } catch (const std::exception& error) {
        m_ui.MessageBox(error.what());
    }
    // error is passed by reference; any non-empty text left in it after the call is shown, and
    // ServiceUser still keeps the returned text.
    platform::Variant error("");
    ServiceUser =
        CallText(auth, accountadmin::kDispGetServiceAccount,
                 {platform::TArg(platform::Variant(kServicePrefix)),
                  platform::TArg(platform::Variant(VersionNumberText)), platform::TArg(platform::Variant::Ref(error))});
    if (!error.AsText().empty()) m_ui.MessageBox(error.AsText());
    // The settings of the pages not shown: read, as the setup always did; nothing uses them here.
    for (const char* name : {"TessalyDuziURL", "SPName", "SPEmail", "SPTel", "SPFax", "ImageURL", "ShowTips",
                             "UserAuthString", "EnableManagementConsole"})
        (void)CallText(webGlob, siteadmin::kGetRegValue, {platform::TArg(platform::Variant(name))});
    (void)CallText(webGlob, siteadmin::kGetTheComputerName);
}

void TfrmMain::ClearPasswords()
{
    // Both page fields are overwritten and emptied.
    Wipe(Password);
    Wipe(ConfirmPassword);
}

void TfrmMain::Done()
{
    // 1. The web server.
    if (!IISInstalled()) {
        m_ui.MessageBox(kNotInstalled);
        return;
    }
    // 2. The page.
    const std::string user = platform::Trim(UserName);
    if (user.empty() || platform::Trim(Password).empty() || platform::Trim(ConfirmPassword).empty()) {
        m_ui.MessageBox("Please fill in Username, password and confirm password.");
        return;
    }
    // On a mismatch both password fields are cleared, so the user must type them again.
    if (platform::Trim(Password) != platform::Trim(ConfirmPassword)) {
        m_ui.MessageBox("Password and confirm password should be the same.");
        ClearPasswords();
        return;
    }
    // A trimmed copy is kept locally for the identity and service steps, and the page fields are
    // cleared at once.
    std::string password = platform::Trim(Password);
    ClearPasswords();
    // 3. The COM+ identity.
    std::string message;
    // NotFound returns without a message, and only Failed shows its text; either way the page
    // stays open.
    const TComPlusResult result = SetComPlusDetails(user, password, message);
    if (result != TComPlusResult::Set) {
        Wipe(password);
        if (result == TComPlusResult::Failed) m_ui.MessageBox(message);
        return;
    }
    // 4. The mail service's logon: a user of this computer unless it names its domain.
    const std::string account = user.find('\\') == std::string::npos ? ".\\" + user : user;
    bool changed = false;
    try {
        // A failed install is thrown so that the same catch fills message; changed then stays
        // false and the step stops.
        if (!InstallMailService(kServicePrefix, account, message)) throw std::runtime_error(message);
        changed = platform::ChangeServiceAccount(kServicePrefix, account);
        if (!changed) message = "The service " + std::string(kServicePrefix) + " does not exist";
    } catch (const std::exception& error) {
        message = error.what();
    }
    // The local password is wiped after its last use, on the success path and the failure path
    // alike.
    Wipe(password);
    if (!changed) {
        m_ui.MessageBox(message);
        return;
    }
    // When run with arguments, the restart question is skipped.
    if (!m_withArguments && m_ui.YesNo("Service needs a restart, due to account change.\r\nRestart it now?"))
        m_ui.ServiceDialog(kServicePrefix);
    // 5. The site administration class.
    platform::TComObject webGlob;
    // By this point the service account has already been changed; only the remaining steps are
    // lost when the program ends with status 1.
    if (platform::Failed(platform::TryCreateObject(siteadmin::kClsid, webGlob))) {
        m_ui.MessageBox("Could not create GlobalFile object to obtain Registry Settings (Saving Settings).\r\n"
                        "Please contact Nordavel with this problem.");
        m_ui.End(1);
        return;
    }
    // 6. The shortcut files.
    std::string failure;
    // A shortcut failure is shown but does not stop the later steps.
    if (!WriteShortcuts(m_root, "localhost/Fennary", "/Mobi", failure)) m_ui.MessageBox(failure);
    // 7. The old address book: the new empty tables when it has none; a live site's files are kept.
    const std::string book = platform::ResolvePath(m_root, "Addrbooks/Default");
    const std::string templates = platform::ResolvePath(m_root, "Data");
    {
        // The lock is held until the closing brace, so the restore and the template copy both run
        // under it.
        const core::TSiteLock siteLock(m_root, "Default");  // not while an upgrade of the site runs
        core::RestoreSiteSetAside(m_root, "Default");
        // Folders are created and templates copied only when addrbook.dbf is missing, and an
        // existing book is left alone. This create_directories overload throws
        // std::filesystem::filesystem_error on failure.
        if (!Exists(platform::ResolveFilePath(book, "addrbook.dbf"))) {
            fs::create_directories(book);
            if (Exists(templates)) core::CopyAllFiles(templates, book, true);
        }
    }
    // 8. After a product update: the conversion.
    const std::string newVersion = platform::ResolvePath(m_root, "NewVersion");
    std::error_code error;
    // NewVersion is removed only after a successful Upgraded, so a failed conversion runs again on
    // the next Done.
    if (fs::is_directory(newVersion, error)) {
        setup::TConversionOptions options;
        options.status = [this](const std::string& text) { m_ui.Status(0, text); };
        options.errorBox = [this](const std::string& text) { m_ui.MessageBox(text); };
        options.infoBox = [this](const std::string& text) { m_ui.MessageBox(text); };
        int converted = 0;
        if (setup::Upgraded(book, templates, options, &converted)) {
            m_ui.Status(0, "Upgrade successful - " + std::to_string(converted) + " upgraded");
            fs::remove_all(newVersion, error);
        }
    }
    // 9. Done.
    m_ui.End(0);
}

void TfrmMain::Cancel()
{
    // This notice does not return, so the exit question follows it.
    if (m_timer) m_ui.MessageBox("Please wait, trying to initialize components.\r\nThis may takes some time.");
    if (!m_ui.YesNo("If you exit, changes you made will not be saved. Click Yes to exit anyway")) return;
    // Before initialisation, a Yes leaves the wizard running; after it, the program ends with
    // status 8.
    if (m_initialised) m_ui.End(8);
}

}  // namespace ostrevin
