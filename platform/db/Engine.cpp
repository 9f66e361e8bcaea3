#include "platform/db/Engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "platform/DateTime.h"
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

bool IsFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsUsableDir(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

// The embedded engine reads its configuration from $FIREBIRD and keeps its lock files in $FIREBIRD_LOCK (else in
// the packaged default, /run/firebird3.0, or /tmp/firebird when that is missing). Both are set before the engine is
// first touched, and only when the caller did not set them.
void PrepareEnvironment() {
    if (const char* root = std::getenv("FIREBIRD"); root == nullptr || *root == '\0') {
        for (const char* candidate : {TESSALY_FIREBIRD_ROOT, TESSALY_FIREBIRD_INSTALLED_ROOT}) {
            if (IsFile(std::string(candidate) + "/firebird.conf")) {
                ::setenv("FIREBIRD", candidate, 1);
                break;
            }
        }
    }
    if (const char* lock = std::getenv("FIREBIRD_LOCK"); lock == nullptr || *lock == '\0') {
        struct stat st {};
        const bool runDir = ::stat("/run/firebird3.0", &st) == 0;
        const bool usable = runDir ? IsUsableDir("/run/firebird3.0")
                                   : (::stat("/tmp/firebird", &st) != 0 || IsUsableDir("/tmp/firebird"));
        if (!usable) {
            // The shared directory belongs to another user: processes of this user share their own.
            const std::string dir = "/tmp/tessaly-firebird-" + std::to_string(::getuid());
            ::mkdir(dir.c_str(), 0700);
            ::setenv("FIREBIRD_LOCK", dir.c_str(), 1);
        }
    }
}

struct TEngine {
    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    Firebird::IProvider* provider = nullptr;
};

// The idle attachments of the process, the most recently given back last. Each file (pool key) keeps up to as many
// as the host runs workers; across all files at most the idle limit, the least recently used closing first (a
// host may serve hundreds of sites, and each attachment holds a page cache of its own).
struct TIdlePool {
    struct TEntry {
        std::string key;
        Firebird::IAttachment* attachment;
        platform::TDateTime since = 0;  // given back then
    };
    std::list<TEntry> byAge;                                            // oldest first
    std::map<std::string, std::deque<std::list<TEntry>::iterator>> byKey;  // per key, oldest first

    void Remove(std::list<TEntry>::iterator entry)
    {
        auto key = byKey.find(entry->key);
        auto& entries = key->second;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (*it == entry) {
                entries.erase(it);
                break;
            }
        }
        if (entries.empty()) byKey.erase(key);
        byAge.erase(entry);
    }
};

// Both live to the very end: idle attachments are detached by an exit handler.
std::mutex& PoolMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

TIdlePool& IdlePool() {
    static auto* pool = new TIdlePool();
    return *pool;
}

// The idle attachments of the pool keys that begin with one of the prefixes (all when there is none).
std::vector<Firebird::IAttachment*> TakeIdle(const std::vector<std::string>& prefixes) {
    std::vector<Firebird::IAttachment*> taken;
    std::lock_guard lock(PoolMutex());
    auto& pool = IdlePool();
    for (auto it = pool.byAge.begin(); it != pool.byAge.end();) {
        bool match = prefixes.empty();
        for (const std::string& prefix : prefixes) match = match || it->key.rfind(prefix, 0) == 0;
        auto next = std::next(it);
        if (match) {
            taken.push_back(it->attachment);
            pool.Remove(it);
        }
        it = next;
    }
    return taken;
}

// Idle attachments are detached before the engine's own exit handling runs.
void DetachIdleAtExit() {
    for (Firebird::IAttachment* attachment : TakeIdle({})) DropAttachment(attachment);
}

const TEngine& Engine() {
    static const TEngine engine = [] {
        PrepareEnvironment();
        TEngine e;
        e.master = Firebird::fb_get_master_interface();
        e.util = e.master->getUtilInterface();
        e.provider = e.master->getDispatcher();
        std::atexit(DetachIdleAtExit);
        return e;
    }();
    return engine;
}

std::string NormalFile(const std::string& file) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(file, ec);
    if (ec) return file;
    return path.lexically_normal().string();
}

}  // namespace

Firebird::IMaster* Master() { return Engine().master; }
Firebird::IUtil* Util() { return Engine().util; }
Firebird::IProvider* Provider() { return Engine().provider; }

bool IsLostConnection(const Firebird::IStatus* status) {
    const intptr_t* v = status->getErrors();
    for (std::size_t i = 0; v[i] != isc_arg_end;) {
        if (v[i] == isc_arg_gds) {
            switch (v[i + 1]) {
            case isc_network_error:
            case isc_net_read_err:
            case isc_net_write_err:
            case isc_lost_db_connection:
            case isc_conn_lost:
            case isc_att_shutdown:
            case isc_shutdown:
            case isc_bad_db_handle: return true;
            default: break;
            }
        }
        i += v[i] == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

void ThrowStatus(const Firebird::IStatus* status, const std::string& context) {
    const intptr_t* v = status->getErrors();
    long gdsCode = 0;
    bool unique = false, conflict = false;
    for (std::size_t i = 0; v[i] != isc_arg_end;) {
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
    if (IsLostConnection(status)) throw ELostConnection(message, sqlState, gdsCode);
    if (unique) throw EUniqueViolation(message, sqlState, gdsCode);
    if (conflict) throw EUpdateConflict(message, sqlState, gdsCode);
    throw EDatabaseError(message, sqlState, gdsCode);
}

std::string TConnectParams::PoolKey() const { return file + '\n' + server + '\n' + user; }

std::string TConnectParams::Target() const { return server.empty() ? file : server + ":" + file; }

std::string TConnectParams::FailureContext() const {
    if (server.empty()) return "";
    return "Database server " + server + " (user " + user + ", database " + file + "): ";
}

namespace {
// The server a TServerScope of this thread names in place of the setting.
thread_local bool t_serverScoped = false;
thread_local std::string t_scopedServer;
}  // namespace

TConnectParams ReadConnectParams(const std::string& file) {
    TConnectParams params;
    params.server = t_serverScoped ? t_scopedServer : platform::ReadSetting("DatabaseServer", "");
    params.file = params.server.empty() ? NormalFile(file) : file;
    params.user = platform::ReadSetting("DatabaseUser", "SYSDBA");
    params.password = platform::ReadSetting("DatabasePassword", "plovertin");
    return params;
}

std::vector<unsigned char> BuildDpb(const TConnectParams& params, int createPageSize) {
    TStatus status;
    std::unique_ptr<Firebird::IXpbBuilder, void (*)(Firebird::IXpbBuilder*)> dpb(
        Util()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0),
        [](Firebird::IXpbBuilder* p) { p->dispose(); });
    dpb->insertString(&status, isc_dpb_user_name, params.user.c_str());
    dpb->insertString(&status, isc_dpb_password, params.password.c_str());
    dpb->insertString(&status, isc_dpb_lc_ctype, "UTF8");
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

namespace {
// The setting DatabasePingAfter: seconds a pooled attachment may wait before it is pinged again (0: always).
double PingAfterSeconds() {
    const std::string text = platform::Trim(platform::ReadSetting("DatabasePingAfter", ""));
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return 30;
    return std::stod(text);
}
}  // namespace

Firebird::IAttachment* TakeAttachment(const TConnectParams& params, bool* unchecked) {
    const std::string key = params.PoolKey();
    if (unchecked) *unchecked = false;
    const double pingAfter = unchecked ? PingAfterSeconds() : 0;
    for (;;) {
        Firebird::IAttachment* attachment = nullptr;
        platform::TDateTime since = 0;
        {
            std::lock_guard lock(PoolMutex());
            auto& pool = IdlePool();
            auto it = pool.byKey.find(key);
            if (it == pool.byKey.end()) break;
            const auto entry = it->second.back();  // the most recently used: its pages are the warmest
            attachment = entry->attachment;
            since = entry->since;
            pool.Remove(entry);
        }
        if (pingAfter > 0 && (platform::Now() - since) * 86400.0 < pingAfter) {
            *unchecked = true;
            return attachment;
        }
        TQuietStatus status;
        attachment->ping(&status);
        if (!status.Failed()) return attachment;
        DropAttachment(attachment);  // killed or shut down while idle
    }
    const std::vector<unsigned char> dpb = BuildDpb(params);
    try {
        TStatus status;
        return Provider()->attachDatabase(&status, params.Target().c_str(), static_cast<unsigned>(dpb.size()),
                                          dpb.data());
    } catch (const Firebird::FbException& e) {
        ThrowStatus(e.getStatus(), params.FailureContext());
    }
}

TPoolLimits ReadPoolLimits() {
    TPoolLimits limits;
    limits.perFile = platform::HostWorkers();
    limits.total = platform::ReadCountSetting("DatabaseIdleLimit", 2 * limits.perFile);
    return limits;
}

void GiveBackAttachment(const std::string& poolKey, Firebird::IAttachment* attachment, bool broken) {
    if (!attachment) return;
    if (broken) return DropAttachment(attachment);
    const TPoolLimits limits = ReadPoolLimits();  // settings reads are cached
    std::vector<Firebird::IAttachment*> closing;
    {
        std::lock_guard lock(PoolMutex());
        auto& pool = IdlePool();
        pool.byAge.push_back({poolKey, attachment, platform::Now()});
        auto& mine = pool.byKey[poolKey];
        mine.push_back(std::prev(pool.byAge.end()));
        if (mine.size() > limits.perFile) {
            closing.push_back(mine.front()->attachment);
            pool.Remove(mine.front());
        }
        while (pool.byAge.size() > limits.total) {
            closing.push_back(pool.byAge.front().attachment);
            pool.Remove(pool.byAge.begin());
        }
    }
    for (Firebird::IAttachment* old : closing) DropAttachment(old);
}

std::size_t IdleAttachmentCount(const std::string& poolKey) {
    std::lock_guard lock(PoolMutex());
    const auto& pool = IdlePool();
    if (poolKey.empty()) return pool.byAge.size();
    const auto it = pool.byKey.find(poolKey);
    return it == pool.byKey.end() ? 0 : it->second.size();
}

void DropAttachment(Firebird::IAttachment* attachment) {
    if (!attachment) return;
    DropStatements(attachment);
    TQuietStatus status;
    attachment->detach(&status);
    if (status.Failed()) attachment->release();
}

}  // namespace db::detail

namespace db {

TServerScope::TServerScope(std::string server)
    : m_hadPrevious(detail::t_serverScoped), m_previous(std::move(detail::t_scopedServer)) {
    detail::t_serverScoped = true;
    detail::t_scopedServer = std::move(server);
}

TServerScope::~TServerScope() {
    detail::t_serverScoped = m_hadPrevious;
    detail::t_scopedServer = std::move(m_previous);
}

void DropPooledAttachments(const std::string& file) {
    std::vector<std::string> prefixes;
    if (!file.empty()) prefixes = {detail::NormalFile(file) + '\n', file + '\n'};
    for (Firebird::IAttachment* attachment : detail::TakeIdle(prefixes)) detail::DropAttachment(attachment);
}

}  // namespace db
