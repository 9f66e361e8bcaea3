/*
 * Implements the setup helpers: the version number, the shortcut files, the identity of the named
 * application, the web-server class test, the mail collector's service unit and its installation,
 * text calls through the automation layer, and the initialisation loop. TInitLoop keeps a running
 * total of tick time and an attempt count. Each Tick times out, fails to create the site
 * administration object, or stores that object for WebGlob(). Restart zeroes both counters, so the
 * next identity gets the full time limit again.
 */
#include "setup/SetupOps.h"

#include <algorithm>
#include <filesystem>

#include "platform/ComPlus.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "siteadmin/WebGlobTable.h"

namespace ostrevin {

std::string VersionNumber(const std::string& versionText)
{
    std::string number;
    for (std::size_t i : {0u, 2u, 4u, 6u})
        if (i < versionText.size()) number += versionText[i];
    return number;
}

bool WriteShortcuts(const std::string& folder, const std::string& address, const std::string& mobileSuffix,
                    std::string& error)
{
    // A slash is added only when one is missing, so "/srv/x" and "/srv/x/" both give "/srv/x/"; an
    // empty folder stays empty, which gives bare file names relative to the current directory.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // && short-circuits: if the first file fails, the second is not written, and error keeps the
    // first failure's text.
    return platform::ReplaceFile(base + "Fennary.url", "[InternetShortcut]\r\nURL=" + address + "\r\n", 0644, error) &&
           platform::ReplaceFile(base + "DUVAza.url", "[InternetShortcut]\r\nURL=" + address + mobileSuffix + "\r\n",
                                 0644, error);
}

TComPlusResult SetComPlusDetails(const std::string& user, const std::string& password, std::string& message)
{
    (void)password;  // the stand-in runs classes as the caller: there is nothing to log on with
    const std::string trimmed = platform::Trim(user);
    try {
        // A blank or all-space user falls back to platform::kInteractiveUser; a false return maps
        // to NotFound, and an exception maps to Failed with its text.
        return platform::SetComPlusIdentity(kComPlusApplication, trimmed.empty() ? platform::kInteractiveUser : trimmed)
                   ? TComPlusResult::Set
                   : TComPlusResult::NotFound;
    } catch (const std::exception& error) {
        message = error.what();
        return TComPlusResult::Failed;
    }
}

bool IISInstalled()
{
    platform::TComObject object;
    return platform::Succeeded(platform::TryCreateObject("IISNamespace", object));
}

platform::TServiceUnit MailServiceUnit(const std::string& name, const std::string& account)
{
    // The program is chosen in this order: a non-blank MailServiceProgram setting, then sallowby
    // beside the executable, then the ../mailcollect copy if that exists. If neither file exists,
    // the path beside the executable is kept.
    std::string program = platform::Trim(platform::ReadSetting("MailServiceProgram", ""));
    if (program.empty()) {
        const std::string folder = platform::ExecutableFolder();
        program = folder + "/sallowby";
        std::error_code error;
        if (!std::filesystem::exists(program, error)) {
            // weakly_canonical resolves the ".." in the path; on any error the program path stays
            // unchanged.
            const std::string built = std::filesystem::weakly_canonical(folder + "/../mailcollect/sallowby", error);
            if (!error && std::filesystem::exists(built, error)) program = built;
        }
    }
    platform::TServiceUnit unit;
    unit.name = name;
    unit.description = "Tessaly mail service (IMAP collector)";
    unit.command = {program};
    unit.user = account;
    unit.environment = {"TESSALY_REGISTRY=" + platform::RegistryFilePath()};
    return unit;
}

bool InstallMailService(const std::string& name, const std::string& account, std::string& message)
{
    // Under any other service manager nothing is installed, and the result is still success.
    if (platform::ServiceManager() != platform::TServiceManager::Systemd) return true;
    try {
        platform::InstallServiceUnit(MailServiceUnit(name, account));
        return true;
    } catch (const std::exception& error) {
        message = "The unit of the service " + name + " could not be installed: " + error.what();
        return false;
    }
}

std::string CallText(const platform::TComObject& object, platform::DispId dispid,
                     const std::vector<platform::TArg>& args)
{
    return object.Invoke(dispid, args).AsText();
}

TInitLoop::TInitLoop(std::function<void(int)> sleep, std::function<void(const std::string&)> status)
    : m_sleep(std::move(sleep)), m_status(std::move(status))
{}

std::string TInitLoop::AttemptText(int attempt)
{
    return "Attempt " + std::to_string(attempt) + " to Initialize TessalyDuzi Components.";
}

void TInitLoop::Restart()
{
    m_attempts = 0;
    m_timeSpent = 0;
}

TInitLoop::TTick TInitLoop::Tick()
{
    // Time is counted before the limit check, so attempts run at 2000, 4000, 6000 and 8000 ms,
    // four in all. The fifth tick reaches 10000 and times out without an attempt.
    m_timeSpent += kTickMs;
    if (m_timeSpent > kLimitMs) return TTick::TimedOut;
    ++m_attempts;
    if (m_status) m_status(AttemptText(m_attempts));
    if (m_sleep) m_sleep(1000);
    platform::TComObject object;
    // On a failed creation, m_webGlob keeps the object from any earlier successful tick, or the
    // default object.
    if (platform::Failed(platform::TryCreateObject(siteadmin::kClsid, object))) return TTick::Failed;
    m_webGlob = object;
    return TTick::Ready;
}

void Wipe(std::string& secret)
{
    // The characters are zeroed in place before clear() empties the string, so the text is
    // overwritten rather than only shortened.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace ostrevin
