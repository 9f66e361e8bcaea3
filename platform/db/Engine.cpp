#include "platform/db/Engine.h"

#include <ibase.h>
#include <langinfo.h>

#include <pthread.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <clocale>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <mutex>
#include <thread>

#include "platform/Automation.h"
#include "platform/DateTime.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace db::detail {
namespace {

// The configuration root of this build (firebird.conf with ServerMode = SuperClassic), and where an installation
// puts it.
#ifndef TESSALY_FIREBIRD_ROOT
#define TESSALY_FIREBIRD_ROOT ""
#endif
#ifndef TESSALY_FIREBIRD_INSTALLED_ROOT
#define TESSALY_FIREBIRD_INSTALLED_ROOT ""
#endif

bool IsFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsUsableDir(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

// The engine maps its lock, event and monitor tables into every process that opens a database, as sparse files it
// grows as it needs. On the data disk, a page the kernel cannot give when that disk is full kills the process
// (SIGBUS): the host, the collectors, any tool. So a root's tables live on a memory file system apart from it,
// /dev/shm/tessaly-firebird/<root's name>-<hash of the root's real path>: one folder per root, the same for every
// program and user of the installation (the parent is shared like /tmp). Where there is no such file system, the
// root's own <root>/.lock/firebird serves as before.
constexpr const char* kSharedLockParent = "/dev/shm/tessaly-firebird";

bool IsMemoryFileSystem(const char* path)
{
    struct statfs fs {};
    return ::statfs(path, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

// FNV-1a over the root's path: the same on every build, so that every program finds the same folder.
std::string PathHash(const std::string& path)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The folder on the memory file system, made when missing; "" when there is none to use.
std::string MemoryLockFolder(const std::string& root)
{
    char* real = ::realpath(root.c_str(), nullptr);
    if (!real) return "";
    const std::string canonical = real;
    std::free(real);
    if (!IsUsableDir("/dev/shm") || !IsMemoryFileSystem("/dev/shm")) return "";
    if (::mkdir(kSharedLockParent, 01777) == 0) ::chmod(kSharedLockParent, 01777);  // not narrowed by the umask
    if (!IsUsableDir(kSharedLockParent)) return "";
    std::string name = canonical.substr(canonical.find_last_of('/') + 1);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    const std::string folder = std::string(kSharedLockParent) + "/" + name.substr(0, 40) + "-" + PathHash(canonical);
    ::mkdir(folder.c_str(), 0775);  // an existing one stays as it is
    return IsUsableDir(folder.c_str()) ? folder : "";
}

// The engine's lock folder of a data root: every program of one installation finds the same one from the root its
// settings name, and a process stuck in the engine holds the locks of its own installation only. Made when missing;
// "" only when there is no such root. A program that cannot use the folder of an existing root gets the engine's
// error: it never falls back to another folder, where its locks would not meet those of the other programs.
std::string RootLockFolder(const std::string& root)
{
    std::string folder = root;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    if (std::string memory = MemoryLockFolder(folder); !memory.empty()) return memory;
    for (const char* part : {"/.lock", "/firebird"}) {
        folder += part;
        ::mkdir(folder.c_str(), 0775);  // an existing one stays as it is
    }
    return folder;
}

// The embedded engine reads its configuration from $FIREBIRD and keeps its lock files in $FIREBIRD_LOCK. Both are
// set before the engine is first touched, and only when the caller did not set them. The lock folder is the data
// root's (RootLockFolder, for the root the settings name); without a usable root, the packaged default
// (/run/firebird3.0, or /tmp/firebird when that is missing) or a folder of this user's. The choice goes into the
// environment, so that the programs this one starts use the same folder.
void PrepareEnvironment()
{
    // The engine turns file names between UTF-8 and the process's character set (LC_CTYPE). Every path here is
    // UTF-8, so that set is UTF-8: a process that never chose a locale runs in "C", where the database of a site
    // whose name holds a letter beyond ASCII ("Ünïcode") could not be opened.
    if (std::string_view(::nl_langinfo(CODESET)) != "UTF-8" && !std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "C.utf8");
    if (platform::GetEnvOr("FIREBIRD").empty()) {
        for (const char* candidate : {TESSALY_FIREBIRD_ROOT, TESSALY_FIREBIRD_INSTALLED_ROOT}) {
            if (IsFile(std::string(candidate) + "/firebird.conf")) {
                platform::SetEnv("FIREBIRD", candidate);
                break;
            }
        }
    }
    if (platform::GetEnvOr("FIREBIRD_LOCK").empty()) {
        std::string dir;
        try {
            dir = RootLockFolder(platform::ReadSetting("DataPath", ""));
        } catch (const std::exception&) {
            // No readable settings: no data root to take the folder from.
        }
        if (dir.empty()) {
            struct stat st {};
            const bool runDir = ::stat("/run/firebird3.0", &st) == 0;
            const bool usable = runDir ? IsUsableDir("/run/firebird3.0")
                                       : (::stat("/tmp/firebird", &st) != 0 || IsUsableDir("/tmp/firebird"));
            if (usable) {
                dir = runDir ? "/run/firebird3.0" : "/tmp/firebird";
            } else {
                // The shared directory belongs to another user: processes of this user share their own.
                dir = "/tmp/tessaly-firebird-" + std::to_string(::getuid());
                ::mkdir(dir.c_str(), 0700);
            }
        }
        platform::SetEnv("FIREBIRD_LOCK", dir);
    }
}

struct TEngine {
    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    Firebird::IProvider* provider = nullptr;
};

// How long a process that ends waits for the engine to let go before it ends without it.
constexpr std::chrono::seconds kExitBound{30};

// Set once the engine was touched: a process that never used it has nothing to shut down.
std::atomic<bool> g_engineStarted{false};

const TEngine& Engine()
{
    static const TEngine engine = [] {
        g_engineStarted = true;
        PrepareEnvironment();
        TEngine e;
        e.master = Firebird::fb_get_master_interface();
        e.util = e.master->getUtilInterface();
        e.provider = e.master->getDispatcher();
        std::atexit(StopEngineAtExit);
        // A host that loaded this code stops it before it ends: the pool first, in every library, then the engine.
        platform::AddStopHandler(0, DetachIdle);
        platform::AddStopHandler(1, [] { db::StopEngine(kExitBound); });
        return e;
    }();
    return engine;
}

// The engine's shutdown, started once and waited for by every caller.
struct TStopState {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
};

TStopState& StopState()
{
    static auto* state = new TStopState();
    return *state;
}

}  // namespace

void StopEngineAtExit()
{
    if (db::StopEngine(kExitBound)) return;
    static const char text[] = "the database engine did not finish its shutdown in time: the process ends without it\n";
    if (::write(2, text, sizeof text - 1) < 0) {
        // Nothing more to tell.
    }
    ::_exit(1);
}

std::string NormalFile(const std::string& file)
{
    // An absolute path with nothing to take out is its own normal form (the common case, asked on every call).
    const bool clean = !file.empty() && file[0] == '/' && file.find("//") == std::string::npos &&
                       file.find("/./") == std::string::npos && file.find("/../") == std::string::npos &&
                       !file.ends_with("/.") && !file.ends_with("/..");
    if (clean) return file;
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(file, ec);
    if (ec) return file;
    return path.lexically_normal().string();
}

Firebird::IMaster* Master() { return Engine().master; }
Firebird::IUtil* Util() { return Engine().util; }
Firebird::IProvider* Provider() { return Engine().provider; }

bool HasCode(const Firebird::IStatus* status, std::initializer_list<intptr_t> codes)
{
    const intptr_t* v = status->getErrors();
    for (std::size_t i = 0; v[i] != isc_arg_end; i += v[i] == isc_arg_cstring ? 3 : 2)
        if (v[i] == isc_arg_gds && std::find(codes.begin(), codes.end(), v[i + 1]) != codes.end()) return true;
    return false;
}

bool IsLostConnection(const Firebird::IStatus* status)
{
    return HasCode(status, {isc_network_error, isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
                            isc_conn_lost, isc_att_shutdown, isc_shutdown, isc_shutinprog, isc_bad_db_handle,
                            // A server that stops refuses logins so for a while, before it takes no connections.
                            isc_login_error, isc_connect_reject});
}

bool IsRowConflict(const Firebird::IStatus* status)
{
    return !HasCode(status, {isc_lock_timeout}) &&
           HasCode(status, {isc_deadlock, isc_update_conflict, isc_lock_conflict});
}

namespace {

// An I/O error of the engine's write to a file whose file system is (all but) full. The engine reports a write that
// the file system cut short (tmpfs and others at their limit) as "I/O error during write ..." without the system's
// error, so the space left where the file lives decides.
bool IsWriteOnFullDisk(const Firebird::IStatus* status, const std::string& message)
{
    bool io = false;
    const intptr_t* v = status->getErrors();
    for (std::size_t i = 0; v[i] != isc_arg_end; i += v[i] == isc_arg_cstring ? 3 : 2)
        io = io || (v[i] == isc_arg_gds && v[i + 1] == isc_io_error);
    const auto named = message.find("for file \"");
    if (!io || named == std::string::npos) return false;
    const auto start = named + 10;
    const auto end = message.find('"', start);
    if (end == std::string::npos) return false;
    const std::filesystem::path file = message.substr(start, end - start);
    struct statvfs fs {};
    if (::statvfs(file.parent_path().c_str(), &fs) != 0) return false;
    constexpr unsigned long long kNearlyFull = 1ull << 20;  // below a few pages of any page size
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kNearlyFull;
}

}  // namespace

void ThrowStatus(const Firebird::IStatus* status, const std::string& context, bool lost)
{
    const intptr_t* v = status->getErrors();
    long gdsCode = 0;
    bool unique = false, conflict = false, full = false;
    for (std::size_t i = 0; v[i] != isc_arg_end;) {
        // The operating system's own error of a failed write: no space, or the user's quota spent.
        if (v[i] == isc_arg_unix) full = full || v[i + 1] == ENOSPC || v[i + 1] == EDQUOT;
        if (v[i] == isc_arg_gds) {
            const intptr_t code = v[i + 1];
            if (gdsCode == 0) gdsCode = static_cast<long>(code);
            unique = unique || code == isc_unique_key_violation || code == isc_no_dup;
            conflict = conflict || code == isc_deadlock || code == isc_update_conflict || code == isc_lock_conflict ||
                       code == isc_lock_timeout;
        }
        i += v[i] == isc_arg_cstring ? 3 : 2;
    }
    char sqlState[6] = {};
    fb_sqlstate(sqlState, v);
    char buffer[4096] = {};
    Util()->formatStatus(buffer, sizeof buffer - 1, const_cast<Firebird::IStatus*>(status));
    std::string message = context + buffer;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (lost || IsLostConnection(status)) throw ELostConnection(message, sqlState, gdsCode);
    if (unique) throw EUniqueViolation(message, sqlState, gdsCode);
    if (conflict) throw EUpdateConflict(message, sqlState, gdsCode);
    if (full || message.find("No space left on device") != std::string::npos || IsWriteOnFullDisk(status, message))
        throw EDiskFull(message, sqlState, gdsCode);
    throw EDatabaseError(message, sqlState, gdsCode);
}

std::string TConnectParams::PoolKey() const { return file + '\n' + server + '\n' + user; }

std::string TConnectParams::Target() const { return server.empty() ? file : server + ":" + file; }

std::string TConnectParams::FailureContext() const
{
    if (server.empty()) return "";
    return "Database server " + server + " (user " + user + ", database " + file + "): ";
}

namespace {
// The server a TServerScope of this thread names in place of the setting.
thread_local bool t_serverScoped = false;
thread_local std::string t_scopedServer;
thread_local std::string t_scopedUser;      // "": the setting
thread_local std::string t_scopedPassword;  // "": the setting
}  // namespace

namespace {

// The thread's status: made at its first use, disposed when the thread ends.
struct TThreadStatus {
    Firebird::IStatus* status = nullptr;
    bool held = false;
    ~TThreadStatus()
    {
        if (status) status->dispose();
    }
};
thread_local TThreadStatus t_status;

}  // namespace

Firebird::IStatus* AcquireStatus()
{
    if (t_status.held) return Master()->getStatus();
    if (!t_status.status) t_status.status = Master()->getStatus();
    t_status.held = true;
    t_status.status->init();
    return t_status.status;
}

void ReleaseStatus(Firebird::IStatus* status)
{
    if (status == t_status.status)
        t_status.held = false;
    else
        status->dispose();
}

TConnectParams ReadConnectParams(const std::string& file)
{
    TConnectParams params;
    params.server = t_serverScoped ? t_scopedServer : platform::ReadSetting("DatabaseServer", "");
    params.file = params.server.empty() ? NormalFile(file) : file;
    params.user = !t_scopedUser.empty() ? t_scopedUser : platform::ReadSetting("DatabaseUser", "SYSDBA");
    params.password =
        !t_scopedPassword.empty() ? t_scopedPassword : platform::ReadSetting("DatabasePassword", "plovertin");
    return params;
}

std::vector<unsigned char> BuildDpb(const TConnectParams& params, int createPageSize)
{
    TStatus status;
    std::unique_ptr<Firebird::IXpbBuilder, void (*)(Firebird::IXpbBuilder*)> dpb(
        Util()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0),
        [](Firebird::IXpbBuilder* p) { p->dispose(); });
    dpb->insertString(&status, isc_dpb_user_name, params.user.c_str());
    dpb->insertString(&status, isc_dpb_password, params.password.c_str());
    dpb->insertString(&status, isc_dpb_lc_ctype, "UTF8");
    // The file name is UTF-8, as every path here: a site named in any script has its database found.
    dpb->insertTag(&status, isc_dpb_utf8_filename);
    dpb->insertInt(&status, isc_dpb_sql_dialect, 3);
    if (createPageSize > 0) {
        dpb->insertInt(&status, isc_dpb_page_size, createPageSize);
        dpb->insertString(&status, isc_dpb_set_db_charset, "UTF8");
        dpb->insertInt(&status, isc_dpb_set_db_sql_dialect, 3);
    }
    const unsigned char* buffer = dpb->getBuffer(&status);
    std::vector<unsigned char> bytes(buffer, buffer + dpb->getBufferLength(&status));
    return bytes;
}

}  // namespace db::detail

namespace db {

TServerScope::TServerScope(std::string server, std::string user, std::string password)
    : m_hadPrevious(detail::t_serverScoped), m_previous(std::move(detail::t_scopedServer)),
      m_previousUser(std::move(detail::t_scopedUser)), m_previousPassword(std::move(detail::t_scopedPassword))
{
    detail::t_serverScoped = true;
    detail::t_scopedServer = std::move(server);
    detail::t_scopedUser = std::move(user);
    detail::t_scopedPassword = std::move(password);
}

TServerScope::~TServerScope()
{
    detail::t_serverScoped = m_hadPrevious;
    detail::t_scopedServer = std::move(m_previous);
    detail::t_scopedUser = std::move(m_previousUser);
    detail::t_scopedPassword = std::move(m_previousPassword);
}

}  // namespace db


namespace db {

std::string DataRootLockFolder(const std::string& root)
{
    return detail::RootLockFolder(std::filesystem::absolute(root).string());
}

void UseDataRootLocks(const std::string& root)
{
    using namespace detail;
    if (g_engineStarted) return;
    if (!platform::GetEnvOr("FIREBIRD_LOCK").empty()) return;
    const std::string dir = RootLockFolder(std::filesystem::absolute(root).string());
    if (!dir.empty()) platform::SetEnv("FIREBIRD_LOCK", dir);
}

bool StopEngine(std::chrono::milliseconds bound)
{
    using namespace detail;
    TStopState& state = StopState();
    std::unique_lock lock(state.lock);
    if (!state.started) {
        state.started = true;
        // On a thread of its own with every signal blocked, as are the threads the engine starts from it: no call
        // of this work can be interrupted, so no EINTR can reach the engine's retry loops (ClearStaleErrno).
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const auto timeoutMs = static_cast<unsigned>(std::max<std::chrono::milliseconds::rep>(bound.count(), 0));
        StopWatch();
        std::thread([timeoutMs, &state] {
            if (g_engineStarted) {
                DetachIdle();
                ClearStaleErrno();
                fb_shutdown(timeoutMs, fb_shutrsn_app_stopped);
            }
            std::lock_guard done(state.lock);
            state.done = true;
            state.changed.notify_all();
        }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return state.changed.wait_for(lock, bound, [&state] { return state.done; });
}

}  // namespace db
