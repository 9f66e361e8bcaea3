// GetVersionNumber: brings a site whose database is older than this library up to the library's template.
#include <dlfcn.h>
#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "core/SiteLock.h"
#include "core/SiteUpgrade.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Sessions.h"
#include "platform/Automation.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

namespace pageengine {

namespace {

// The file this code was loaded from: the page-engine library, or the program it is linked into.
std::string OwnFile()
{
    Dl_info info{};
    struct stat st {};
    if (::dladdr(reinterpret_cast<void*>(&OwnFile), &info) != 0 && info.dli_fname && *info.dli_fname &&
        ::stat(info.dli_fname, &st) == 0)
        return info.dli_fname;
    return "/proc/self/exe";
}

// Whether the caller may start the site's upgrade, which rebuilds its database: the system itself (tools), the
// holder of the administration token, or a live session of one of the site's administrators. Anyone may ask.
bool MayUpgrade(const std::string& siteFolder)
{
    if (InProcessCallersTrusted() || platform::CallerAdministers()) return true;
    const std::string& session = platform::CallerSession();
    if (platform::Trim(session).empty()) return false;
    core::TDM dm;
    dm.Connect(core::SiteDatabaseFile(siteFolder), core::MasterDatabaseFile(DataRoot()));
    const std::optional<core::TCaller> caller = FindSession(dm, session);
    dm.CloseTables();
    return caller && caller->IsAdministrator();
}

std::string GetVersionNumber(const std::string& dataFromPath)
{
    if (!core::IsSiteFolderName(dataFromPath))
        throw std::runtime_error("No site folder of that name: the site does not exist");
    // One upgrade of a site at a time in the whole installation, and no site folder made or filled from the
    // template while it runs: a second call for the same site waits and then finds it up to date.
    core::TSiteLock lock(DataRoot(), dataFromPath);
    core::RestoreSiteSetAside(DataRoot(), dataFromPath);
    const std::string siteFolder = FindSiteFolder(dataFromPath);
    if (siteFolder.empty()) throw std::runtime_error("No site folder of that name: the site does not exist");

    const std::string libraryVersion = core::FileVersionGet(OwnFile());
    platform::TIniFile versionFile(platform::ResolveFilePath(siteFolder, "Tessaly.ini"));
    const std::string siteVersion =
        versionFile.ReadString(core::kSiteVersionSection, core::kSiteVersionKey, core::kSiteVersionDefault);
    if (libraryVersion.empty()) {
        core::LogIgnoredError("GetVersionNumber", "the page-engine library carries no version: no site is upgraded");
        return "Ok";
    }
    const int order = core::CompareVersions(siteVersion, libraryVersion);
    if (order == 0) return "Ok";
    if (order > 0) {
        core::LogIgnoredError("GetVersionNumber", "the site " + dataFromPath + " has version " + siteVersion +
                                                      ", newer than this library's " + libraryVersion +
                                                      ": left as it is");
        return "Ok";
    }

    if (!MayUpgrade(siteFolder)) {
        core::LogNote("GetVersionNumber", "the site " + dataFromPath + " has version " + siteVersion + ", older than " +
                                              libraryVersion +
                                              ": its upgrade waits for an administrator's session or the "
                                              "administration token");
        return "Ok";
    }
    std::string result;
    {
        core::TfrmUpgrade upgrade(DataRoot());
        upgrade.Upgraded(siteFolder, result);
    }
    if (result == "Ok") versionFile.WriteString(core::kSiteVersionSection, core::kSiteVersionKey, libraryVersion);
    return result;
}

const TBuilderRegistration kGetVersionNumber("GetVersionNumber",
                                             [](TCall& call) { return GetVersionNumber(call.Arg("DataFromPath")); });

}  // namespace

}  // namespace pageengine
