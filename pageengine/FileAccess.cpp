/*
 * Answers, for the host, whether a session may read a private file below the data root, given as
 * an HTTP status. MayReadFile turns the path into a site file with platform::SiteFileOf.
 * MayReadSiteFile opens that site's database, finds the session's caller and refuses a suspended
 * site. MaySeeFile then decides by the kind of the file's owner. FileAccessClass makes MayReadFile
 * the only member of the automation class the host creates, and every exception that leaves the
 * check is mapped by ToComError.
 */
#include "pageengine/FileAccess.h"

#include <cstdint>
#include <optional>

#include "core/Caller.h"
#include "core/DataWeb.h"
#include "core/RecordOwners.h"
#include "core/SiteState.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Login.h"
#include "pageengine/Sessions.h"
#include "platform/PrivateFiles.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace pageengine {

namespace {

// HTTP statuses answered to the host.
constexpr int kMayRead = 200;
constexpr int kNoSession = 401;
constexpr int kRefused = 403;
constexpr int kNoSite = 404;

// Whether the caller may reach the record of the table with that key; a key that names no record is an owner
// nobody can name.
bool MayReachRecord(core::TDM& dm, const char* table, const std::string& key)
{
    // A key that does not fit, or a record the check does not show, still lets a caller who sees
    // all users through. An EAccessDenied thrown by the check answers false before SeesAllUsers is
    // tested.
    try {
        return (FitsKey(key) && core::RequireRecordVisible(dm, table, key)) || dm.Caller.SeesAllUsers();
    } catch (const core::EAccessDenied&) {
        return false;
    }
}

bool MaySeeFile(core::TDM& dm, const platform::TSiteFile& file)
{
    const core::TCaller& caller = dm.Caller;
    using platform::TFileOwner;
    switch (file.owner) {
    case TFileOwner::User:
        // A shared (blank) owner falls to the all-users test after the switch.
        if (core::IsSharedOwner(file.key)) break;  // no user's: a blank name shares nothing
        return core::MaySeeOwner(dm, caller, file.key);
    case TFileOwner::Contact: return MayReachRecord(dm, "ADDRBOOK", file.key);
    case TFileOwner::MailAccount: return MayReachRecord(dm, "ACCOUNTS", file.key);
    case TFileOwner::Order: return MayReachRecord(dm, "ORDERS", file.key);
    case TFileOwner::Library: return !caller.IsContact() && caller.Has(core::TRight::View, "Docs");
    case TFileOwner::SiteUsers: return !caller.IsContact();
    // An unknown owner falls to the all-users test.
    case TFileOwner::Unknown: break;
    }
    return caller.SeesAllUsers();
}

int MayReadSiteFile(const platform::TSiteFile& file, const std::string& sessionId)
{
    // The order of the tests sets the answer: a missing site gives 404 before any session test,
    // and an empty session id gives 401 without opening a database.
    const std::string folder = FindSiteFolder(file.site);
    if (folder.empty()) return kNoSite;
    if (sessionId.empty()) return kNoSession;
    // Each check builds its own data module, connected to the site's database and the master
    // database.
    core::TDM dm;
    dm.Connect(core::SiteDatabaseFile(folder), core::MasterDatabaseFile(DataRoot()));
    std::optional<core::TCaller> caller = FindSession(dm, sessionId);
    if (!caller) return kNoSession;
    dm.Caller = std::move(*caller);
    try {
        // Only the suspended-site error becomes 403; every other error propagates.
        core::RefuseSuspendedSite(dm, file.site);
    } catch (const platform::EComError& error) {
        if (error.ErrorCode() != core::kSiteSuspendedError) throw;
        return kRefused;
    }
    const int answer = MaySeeFile(dm, file) ? kMayRead : kRefused;
    dm.CloseTables();
    return answer;
}

class TFileAccess {};

}  // namespace

int MayReadFile(const std::string& path, const std::string& sessionId)
{
    const platform::TSettingsScope settings;
    const std::optional<platform::TSiteFile> file = platform::SiteFileOf(platform::SplitText(path, '/'));
    // A path that belongs to no site is readable.
    if (!file) return kMayRead;
    try {
        return MayReadSiteFile(*file, sessionId);
    } catch (...) {
        // Every failure reaches the host as an EComError.
        throw ToComError(std::current_exception());
    }
}

const platform::TClassDef& FileAccessClass()
{
    static const auto cls =
        platform::TAutoClass<TFileAccess>(platform::kFileAccessProgId, "{A5A1A769-C14F-445F-9F34-B3F6D1E145A4}",
                                          "{57B71425-B077-47CA-AC36-C3FCAEE2F052}", platform::TThreadingModel::Both,
                                          "File access of the data root")
            .HostOnly()
            .Member(1, "MayReadFile", {"Path", "SessionID"},
                    [](TFileAccess&, const std::string& path, const std::string& sessionId) {
                        // Narrowed to 32 bits so that it is returned as an I4.
                        return static_cast<std::int32_t>(MayReadFile(path, sessionId));
                    });
    return cls;
}

}  // namespace pageengine
