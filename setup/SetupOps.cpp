#include "setup/SetupOps.h"

#include <algorithm>

#include "platform/ComPlus.h"
#include "platform/Files.h"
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
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    return platform::ReplaceFile(base + "Fennary.url", "[InternetShortcut]\r\nURL=" + address + "\r\n", 0644,
                                 error) &&
           platform::ReplaceFile(base + "DUVAza.url",
                                 "[InternetShortcut]\r\nURL=" + address + mobileSuffix + "\r\n", 0644, error);
}

TComPlusResult SetComPlusDetails(const std::string& user, const std::string& password, std::string& message)
{
    (void)password;  // the stand-in runs classes as the caller: there is nothing to log on with
    const std::string trimmed = platform::Trim(user);
    try {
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

std::string CallText(const platform::TComObject& object, platform::DispId dispid,
                     const std::vector<platform::TArg>& args)
{
    return object.Invoke(dispid, args).AsText();
}

TInitLoop::TInitLoop(std::function<void(int)> sleep, std::function<void(const std::string&)> status)
    : m_sleep(std::move(sleep)), m_status(std::move(status))
{
}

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
    m_timeSpent += kTickMs;
    if (m_timeSpent > kLimitMs) return TTick::TimedOut;
    ++m_attempts;
    if (m_status) m_status(AttemptText(m_attempts));
    if (m_sleep) m_sleep(1000);
    platform::TComObject object;
    if (platform::Failed(platform::TryCreateObject(siteadmin::kClsid, object))) return TTick::Failed;
    m_webGlob = object;
    return TTick::Ready;
}

void Wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace ostrevin
