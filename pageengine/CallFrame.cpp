#include "pageengine/CallFrame.h"

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/DataGlob.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "pageengine/Sessions.h"
#include "core/SiteState.h"
#include "pageengine/CallErrors.h"
#include "pageengine/Gates.h"
#include "core/SiteLock.h"
#include "core/Translate.h"
#include "platform/Automation.h"
#include "platform/Environment.h"
#include "platform/Paths.h"
#include "platform/db/Database.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace pageengine {

// Sets what the frame owns into the call a builder sees.
class TCallFrame {
public:
    static void SetDM(TCall& call, core::TDM* dm) { call.m_dm = dm; }
    static void SetDMGlob(TCall& call, core::TDMGlob* dmGlob) { call.m_dmGlob = dmGlob; }
    static std::unique_ptr<TCallForm> TakeForm(TCall& call) { return std::move(call.m_form); }
};

namespace {

const char* const kNoSite = "No data module: the site does not exist";
const char* const kChangedByOther = "changed by someone else, try again";
const char* const kServerNotAvailable = "the database server is not available";
const char* const kCommitUnknown =
    "the database server went away while the call's changes were being committed: they may or may not be stored; "
    "look at the record before repeating the change";
const char* const kDiskFull =
    "no space left on the file system of the site's database: nothing was stored; free space, then try again";
// How long a language's locale, once read, serves the calls of an attachment.
constexpr std::chrono::seconds kLocaleKept{60};

void SetComplete()
{
    if (platform::TObjectContext* context = platform::GetObjectContext()) context->SetComplete();
}

// The argument of the first of these parameters the member has; "" when it has none.
std::string ArgOf(const TCall& call, std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names) {
        if (call.Member().ParamIndex(name) >= 0) return call.Arg(name);
    }
    return {};
}

// A value of the call that the engine could not take (too long for its column, not UTF-8, no number), raised
// before the call wrote anything: the caller's fault, named by its parameter (E_INVALIDARG, which a host answers as
// a refused request). A value the call did not get from its caller, or a failure after a write, stays as it was.
std::exception_ptr AsBadArgument(std::exception_ptr error, const TCall& call, bool wrote)
{
    if (wrote) return error;
    try {
        std::rethrow_exception(error);
    } catch (const db::EValueDoesNotFit& e) {
        const std::string value = platform::Trim(e.Value());
        for (const std::string& name : call.Member().params) {
            if (platform::SameText(platform::Trim(call.Arg(name)), value))
                return std::make_exception_ptr(
                    platform::EComError(platform::E_INVALIDARG, name + ": " + e.Problem(), kProgId, kInterfaceId));
        }
    } catch (const platform::EConvertError& e) {
        if (std::optional<platform::EComError> refused = UnreadableArgument(e.what(), call))
            return std::make_exception_ptr(*refused);
    } catch (const core::EUnknownLanguage& e) {
        // The language parameter, or another that named the language the call looked up.
        const std::string word = platform::Trim(e.Word());
        for (const std::string& name : call.Member().params) {
            const std::string value = platform::Trim(call.Arg(name));
            if (platform::SameText(value, word) && (!word.empty() || platform::SameText(name, "Language")))
                return std::make_exception_ptr(platform::EComError(
                    platform::E_INVALIDARG, name + ": '" + value + "' is no language of the site (" + e.what() + ")",
                    kProgId, kInterfaceId));
        }
    } catch (...) {}
    return error;
}

const char* const kNoSession =
    "No live session: log in first (IsValidPassword) and pass its SessionID with every call; a session ends at "
    "logout or after SessionIdleMinutes without use";

// Who the call acts for, set on its data module before the member reads or writes anything: the user or contact of
// the live session the call names. A member a login or public page calls needs none. In a process that trusts its
// own callers (tools, tests), a call without a live session acts as the system itself.
void SetCaller(core::TDM& dm, const TCall& call)
{
    if (IsPublicGate(call.Member())) return;
    const std::string session = SessionOfCall(call);
    std::optional<core::TCaller> caller = FindSession(dm, session);
    if (!caller) {
        if (InProcessCallersTrusted()) return;
        throw core::EAccessDenied(core::EAccessDenied::TKind::NoSession, kNoSession);
    }
    dm.Caller = std::move(*caller);
    CheckCallAllowed(dm, call);
}

// The same for a member that builds no site data module: its session is looked up in the site it names, on a
// connection of its own that makes no folder and opens no standing query; the records the member names are checked
// for that caller there.
void CheckCallerOfPlainMember(const TCall& call, const TBuilderEntry& entry)
{
    if (IsPublicGate(call.Member())) return;
    if (InProcessCallersTrusted() && SessionOfCall(call).empty()) return;
    const std::string folder =
        call.Member().ParamIndex(entry.options.siteParam) >= 0 ? FindSiteFolder(call.Arg(entry.options.siteParam)) : "";
    if (folder.empty()) {
        if (InProcessCallersTrusted()) return;
        throw std::runtime_error(kNoSite);
    }
    core::TDM dm;
    dm.Connect(core::SiteDatabaseFile(folder), core::MasterDatabaseFile(DataRoot()));
    SetCaller(dm, call);
    if (entry.options.recordCheck) entry.options.recordCheck(dm, call);
    dm.CloseTables();
}

std::string RunSiteMember(TCall& call, const TBuilderEntry& entry)
{
    const std::string language = entry.options.language.empty() ? ArgOf(call, {"Language"}) : entry.options.language;
    const std::string site = call.Arg(entry.options.siteParam);
    const std::string tables = call.Member().name == "GetHTML" ? call.Arg("Tables") : std::string();
    const std::string sessionId = ArgOf(call, {"SessionID", "Session_ID"});
    // While the site's database is upgraded, the call waits here (briefly) instead of failing. The site's folder and
    // the lock files the process keeps are checked with one look at the folder watches.
    std::optional<core::TSiteCallsLock> upgradeWait;
    {
        const platform::TFolderLook look;
        if (!FindSiteFolder(site).empty()) upgradeWait.emplace(DataRoot(), site, core::TSiteCallsLock::TMode::Call);
    }

    std::unique_ptr<core::TDM> dm;
    std::string text;
    try {
        dm = CreateDatamod(language, site, tables, sessionId);
        if (!dm) {
            if (entry.options.noSiteAnswer) return EncodeResult(*entry.options.noSiteAnswer, call.Member().encoding);
            throw std::runtime_error(kNoSite);
        }
        SetCaller(*dm, call);
        TCallFrame::SetDM(call, dm.get());
        text = entry.builder(call);
        if (call.Member().passesDoYourThing) text = DoYourThing(std::move(text));
        text = EncodeResult(std::move(text), call.Member().encoding);
    } catch (...) {
        const bool wrote = dm && (dm->IBTransaction1.Wrote() || dm->IBTransaction2.Wrote());
        const std::exception_ptr error = AsBadArgument(std::current_exception(), call, wrote);
        TCallFrame::SetDM(call, nullptr);
        try {
            FreeDatamod(std::move(dm), TCallFrame::TakeForm(call));
        } catch (const std::exception& closeError) {
            core::LogIgnoredError(call.Member().name + " closing after an error", closeError.what());
        }
        std::rethrow_exception(error);
    }
    TCallFrame::SetDM(call, nullptr);
    // What the call wrote is committed here: a failing commit fails the call.
    FreeDatamod(std::move(dm), TCallFrame::TakeForm(call));
    return text;
}

std::string RunMasterMember(TCall& call, const TBuilderEntry& entry)
{
    CheckCallerOfPlainMember(call, entry);
    std::unique_ptr<core::TDMGlob> dmGlob = CreateGlobDatamod();
    std::string text;
    try {
        TCallFrame::SetDMGlob(call, dmGlob.get());
        text = entry.builder(call);
        if (call.Member().passesDoYourThing) text = DoYourThing(std::move(text));
        text = EncodeResult(std::move(text), call.Member().encoding);
    } catch (...) {
        const std::exception_ptr error =
            AsBadArgument(std::current_exception(), call, dmGlob && dmGlob->IBTransaction1.Wrote());
        TCallFrame::SetDMGlob(call, nullptr);
        FreeGlobDatamod(std::move(dmGlob));
        std::rethrow_exception(error);
    }
    TCallFrame::SetDMGlob(call, nullptr);
    FreeGlobDatamod(std::move(dmGlob));
    if (call.Member().name == "Translate") SetComplete();
    return text;
}

// A member without a data module ends its work with SetComplete too.
std::string RunPlainMember(TCall& call, const TBuilderEntry& entry)
{
    CheckCallerOfPlainMember(call, entry);
    std::string text = entry.builder(call);
    if (call.Member().passesDoYourThing) text = DoYourThing(std::move(text));
    text = EncodeResult(std::move(text), call.Member().encoding);
    SetComplete();
    return text;
}

}  // namespace

std::string DataRoot() { return core::AddBackSlash(core::GetInstalledDir()); }

namespace {

// A page's rows and text are made in fresh memory on every call, a large page's in blocks of some hundred KB to some
// MB. By default the C library takes blocks from 128 KB up from the kernel one by one and gives memory back once
// twice that lies free at the top of a heap, raising both as larger blocks are freed: the next call then faults
// every page of them in again until the thresholds happen to have risen (a month of 3,600 events: 37,600 faults in
// 3 s of calls, and its time moved by a quarter with where the thresholds stood). A process that runs members sets
// them where the library's own rise ends: blocks up to 32 MB from the heaps, 64 MB kept free at a heap's top. Lower
// limits cost the largest pages (100,000 contacts in one list: 1.3 to 1.55 of its bare select with 4 and 8 MB). The
// environment's own setting of either wins.
void KeepFreedMemoryForTheNextCall()
{
    const std::string tunables = platform::GetEnvOr("GLIBC_TUNABLES");
    if (tunables.find("trim_threshold") != std::string::npos || tunables.find("mmap_threshold") != std::string::npos)
        return;
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// Site folders found, by the data root and the name asked for, with their Addrbooks folder as it was then: while
// that folder is as stamped, no site folder was made, removed or renamed in it since, and one look at it serves.
platform::TFolderMemo g_foundSites;

}  // namespace

std::string FindSiteFolder(const std::string& dataFromPath)
{
    if (!IsSiteFolderName(dataFromPath)) return {};
    const std::string root = DataRoot();
    if (root.empty()) return {};
    const std::string key = root + '\n' + dataFromPath;
    if (std::optional<std::string> known = g_foundSites.Find(key)) return *known;
    platform::TFolderStamp addrbooks;
    std::string folder;
    try {
        // Stamped before the look: a change made meanwhile only makes the next call look again.
        platform::StampFolder(platform::ResolvePath(root, "Addrbooks"), addrbooks);
        folder = platform::ResolvePath(root, "Addrbooks/" + dataFromPath);
    } catch (const platform::EPathError&) {
        return {};
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        g_foundSites.Forget(key);
        return {};
    }
    folder += "/";
    g_foundSites.Remember(key, folder, {addrbooks});
    return folder;
}

namespace {

// The regional settings of the language, from its LOCALE row (the server's default where it has none). LOCALE is
// reference data that no call writes, so the answer is kept with the master attachment for a while instead of
// costing every call a statement (a round trip through a server).
void SetLocaleOfLanguage(core::TDM& dm, const std::string& Language)
{
    const std::string language = platform::UpperCase(Language);
    const std::string key = "LOCALE\n" + language;
    std::optional<std::string> localeId = dm.IBDatabase2.KeptValue(key, kLocaleKept);
    if (!localeId) {
        dm.QueryOpen(dm.TableLocale, "SELECT * FROM LOCALE WHERE LINKEDTO = ?", {language});
        localeId = dm.TableLocale.Eof() ? "" : std::to_string(dm.TableLocale.FieldByName("LOCALEID").AsInteger());
        dm.IBDatabase2.KeepValue(key, *localeId);
    }
    if (!localeId->empty()) dm.Regional.SetMyLocaleID(std::stoi(*localeId));
}

}  // namespace

std::unique_ptr<core::TDM> CreateDatamod(const std::string& Language, const std::string& DataFromPath,
                                         const std::string& Tables, const std::string& /*SessionID*/)
{
    // The site and its folders are found with one look at the folder watches: the call sees them as they were when
    // it started.
    const platform::TFolderLook look;
    // The site's folders (Library/Documents and LibraryUser among them) are made by OpenTables below.
    const std::string siteFolder = FindSiteFolder(DataFromPath);
    if (siteFolder.empty()) return nullptr;

    // Freed (closed) by its destructor when a step below fails.
    auto dm = std::make_unique<core::TDM>();
    dm->WorkList.clear();
    dm->EventTimesSet = false;
    dm->Connect(core::SiteDatabaseFile(siteFolder), core::MasterDatabaseFile(DataRoot()));
    core::RefuseSuspendedSite(*dm, DataFromPath);  // logins and calls alike

    SetLocaleOfLanguage(*dm, Language);

    if (!Tables.empty())
        dm->OpenTablesArray(Tables);
    else
        dm->OpenTables();
    return dm;
}

void FreeDatamod(std::unique_ptr<core::TDM> dm, std::unique_ptr<TCallForm> form)
{
    form.reset();
    std::exception_ptr closeError;
    if (dm) {
        try {
            dm->CloseTables();
        } catch (...) {
            closeError = std::current_exception();
        }
        dm->WorkList.clear();
        dm.reset();
    }
    SetComplete();
    if (closeError) std::rethrow_exception(closeError);
}

std::unique_ptr<core::TDMGlob> CreateGlobDatamod()
{
    auto dmGlob = std::make_unique<core::TDMGlob>();
    dmGlob->SetFileName(core::MasterDatabaseFile(DataRoot()));
    dmGlob->OpenTables();
    return dmGlob;
}

void FreeGlobDatamod(std::unique_ptr<core::TDMGlob> dmGlob)
{
    if (!dmGlob) return;
    try {
        dmGlob->CloseTables();
    } catch (const std::exception& error) {
        core::LogIgnoredError("TDMGlob closing", error.what());
    }
    dmGlob.reset();
}

std::string EncodeResult(std::string text, platform::TResultEncoding /*encoding*/) { return text; }

platform::EComError ToComError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const core::EAccessDenied& e) {
        const platform::HRESULT code = e.Kind() == core::EAccessDenied::TKind::NoSession
                                           ? platform::E_ACCESSDENIED
                                           : platform::E_PRIVILEGE_NOT_HELD;
        return platform::EComError(code, e.what(), kProgId, kInterfaceId);
    } catch (const platform::EComError& e) {
        const platform::HRESULT code = platform::Failed(e.ErrorCode()) ? e.ErrorCode() : platform::E_UNEXPECTED;
        return platform::EComError(code, e.Description(), kProgId, kInterfaceId);
    } catch (const db::EUpdateConflict& e) {
        // The description says what the caller can do, then the engine's words for the log (a host shows its
        // callers the first part alone).
        return platform::EComError(platform::DB_E_CONCURRENCYVIOLATION,
                                   std::string(kChangedByOther) + " (" + e.what() + ")", kProgId, kInterfaceId);
    } catch (const db::EDiskFull& e) {
        return platform::EComError(platform::STG_E_MEDIUMFULL, std::string(kDiskFull) + " (" + e.what() + ")", kProgId,
                                   kInterfaceId);
    } catch (const db::ECommitOutcomeUnknown& e) {
        return platform::EComError(platform::RPC_E_DISCONNECTED, std::string(kCommitUnknown) + " (" + e.what() + ")",
                                   kProgId, kInterfaceId);
    } catch (const db::ELostConnection& e) {
        return platform::EComError(platform::RPC_E_SERVER_UNAVAILABLE,
                                   std::string(kServerNotAvailable) + " (" + e.what() + ")", kProgId, kInterfaceId);
    } catch (const db::EDatabaseError& e) {
        return DatabaseFailure(e, "A member call");  // the engine's text goes to the log only
    } catch (const std::exception& e) {
        return platform::EComError(platform::E_UNEXPECTED, e.what(), kProgId, kInterfaceId);
    } catch (...) {
        return platform::EComError(platform::E_UNEXPECTED, "unknown error", kProgId, kInterfaceId);
    }
}

std::string RunMember(const TMemberInfo& member, std::vector<std::string> args)
{
    static const bool memoryKept = (KeepFreedMemoryForTheNextCall(), true);
    (void)memoryKept;
    // A call reads one set of settings, and looks at their file once.
    const platform::TSettingsScope settings;
    // It waits DatabaseLockTimeout in all for rows other calls hold, however many statements and runs meet them.
    const db::TRowWaitScope rowWaits;
    const TBuilderEntry entry = FindBuilder(member);
    if (!entry.builder) throw platform::EComError(platform::E_NOTIMPL, "not implemented", kProgId, kInterfaceId);
    try {
        TCall call(member, std::move(args));
        switch (member.dataModule) {
        case TDataModule::Site: return RunSiteMember(call, entry);
        case TDataModule::Master: return RunMasterMember(call, entry);
        case TDataModule::None: break;
        }
        return RunPlainMember(call, entry);
    } catch (const core::EAccessDenied&) {
        throw ToComError(std::current_exception());  // a refusal is never taken for the member's own failure
    } catch (const EBadSessionId&) {
        throw;  // nor a session id that no session can have
    } catch (...) {
        platform::EComError error = ToComError(std::current_exception());
        // A member that answers its failures in text still tells a caller to try again (a change made at the same
        // time, the database server away): its text answer would read as the member's own result.
        const bool retryable = error.ErrorCode() == platform::DB_E_CONCURRENCYVIOLATION ||
                               error.ErrorCode() == platform::RPC_E_SERVER_UNAVAILABLE ||
                               error.ErrorCode() == platform::STG_E_MEDIUMFULL;
        if (entry.options.failureAnswer && !retryable) {
            core::LogIgnoredError(member.name, error.Description());
            return EncodeResult(*entry.options.failureAnswer, member.encoding);
        }
        throw error;
    }
}

std::string RunMember(std::string_view member, std::vector<std::string> args)
{
    const TMemberInfo* info = FindMember(member);
    if (info == nullptr)
        throw platform::EComError(platform::DISP_E_UNKNOWNNAME, "unknown name: " + std::string(member), kProgId,
                                  kInterfaceId);
    return RunMember(*info, std::move(args));
}

}  // namespace pageengine
