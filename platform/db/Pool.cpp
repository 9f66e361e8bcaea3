// The attachment pool: the idle attachments of the process by database, and the watch of those through a database
// server. A call takes an attachment (TakeAttachment) and gives it back when done (GiveBackAttachment); the pool
// keeps it for the next call of the same database.
//
// A database server that is stopped ends its attachments and waits for each client to let go of its connections,
// its event connections among them; a request that reaches it while it stops is never answered, so a client that
// waits for that answer never lets go, and the server never ends. So every attachment through a server is known
// from its attach to the end of its detach (idle, in a call, pinged, being detached), and the guard lets go of those
// of a server that is going: wherever an attachment has been out of the pool for a while, or something said the
// server may be going, it looks whether the server still takes connections, and when it does not, this process's
// connections to it are shut down (every round trip on them ends at once with a lost connection), the idle
// attachments detached and the others dropped by their users. Nothing that lets go of an attachment of a lost server
// waits for that server.
#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/Automation.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Engine.h"

namespace db::detail {
namespace {
// The idle attachments of the process, the most recently given back last. Each file (pool key) keeps up to as many
// as the host runs workers; across all files at most the idle limit, the least recently used closing first (a
// host may serve hundreds of sites, and each attachment holds a page cache of its own).
struct TIdlePool {
    struct TEntry {
        std::string key;
        Firebird::IAttachment* attachment;
        std::chrono::steady_clock::time_point since;    // given back then (the machine's steady clock, not Now())
        std::chrono::steady_clock::time_point checked;  // given back or last found alive then
        bool remote = false;  // through a database server: watched while it waits (WatchRound)
    };
    std::list<TEntry> byAge;                                               // oldest first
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
std::mutex& PoolMutex()
{
    static auto* mutex = new std::mutex();
    return *mutex;
}

TIdlePool& IdlePool()
{
    static auto* pool = new TIdlePool();
    return *pool;
}


// The server part of a pool key (file, server, user): empty for the embedded engine.
std::string_view ServerOfKey(std::string_view key)
{
    const std::size_t first = key.find('\n');
    if (first == std::string_view::npos) return {};
    const std::size_t second = key.find('\n', first + 1);
    return key.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

// ---- attachments through a server -------------------------------------------------------------------------------

// Where an attachment through a server is.
enum class TUse { Idle, Call, Ping, Drop };

struct TLive {
    std::string server;
    TUse use = TUse::Call;
    std::chrono::steady_clock::time_point since;  // in its use since then
    bool lost = false;                            // its server was found going: it is detached, not pooled
};

// Every attachment through a server, from its attach to the end of its detach. Under the pool lock.
std::unordered_map<Firebird::IAttachment*, TLive>& Live()
{
    static auto* live = new std::unordered_map<Firebird::IAttachment*, TLive>();
    return *live;
}

void SetUse(Firebird::IAttachment* attachment, TUse use)
{
    auto it = Live().find(attachment);
    if (it == Live().end()) return;
    it->second.use = use;
    it->second.since = std::chrono::steady_clock::now();
}

// Takes the idle attachments whose pool key matches out of the pool, to be detached. Under the pool lock.
template <typename TMatch>
std::vector<Firebird::IAttachment*> TakeIdleLocked(TMatch match)
{
    std::vector<Firebird::IAttachment*> taken;
    auto& pool = IdlePool();
    for (auto it = pool.byAge.begin(); it != pool.byAge.end();) {
        auto next = std::next(it);
        if (match(it->key)) {
            taken.push_back(it->attachment);
            SetUse(it->attachment, TUse::Drop);
            pool.Remove(it);
        }
        it = next;
    }
    return taken;
}

// The idle attachments of the pool keys that begin with one of the prefixes (all when there is none).
std::vector<Firebird::IAttachment*> TakeIdle(const std::vector<std::string>& prefixes)
{
    std::lock_guard lock(PoolMutex());
    return TakeIdleLocked([&prefixes](const std::string& key) {
        return prefixes.empty() || std::any_of(prefixes.begin(), prefixes.end(),
                                               [&key](const std::string& prefix) { return key.starts_with(prefix); });
    });
}

// The idle attachments of a server.
std::vector<Firebird::IAttachment*> TakeIdleOfServerLocked(std::string_view server)
{
    return TakeIdleLocked([server](const std::string& key) { return ServerOfKey(key) == server; });
}

// The addresses of a server named "host[/port]" (as the DatabaseServer setting names it; a host may be an IPv6
// address in brackets; the port 3050 when none is named).
struct TAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

std::vector<TAddress> ServerAddresses(const std::string& server)
{
    std::string host = server, port = "3050";
    if (const std::size_t slash = host.rfind('/'); slash != std::string::npos) {
        port = host.substr(slash + 1);
        host.resize(slash);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::vector<TAddress> addresses;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TAddress address;
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// Shuts down (without closing them) this process's connections to the server's port: a round trip that waits for
// an answer the server will not send ends at once with a lost connection, and so does every later one; the engine's
// client closes each socket itself when its attachment is detached. Closing one here instead, under a thread that
// may be using it, would let the number be taken by another socket meanwhile.
void ShutDownConnections(const std::string& server)
{
    const std::vector<TAddress> addresses = ServerAddresses(server);
    if (addresses.empty()) return;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        for (const TAddress& address : addresses) {
            if (!SameEndpoint(peer, address.address)) continue;
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
            break;
        }
    }
    ::closedir(folder);
}

// Lets go of every attachment of a server that is going: its connections are shut down, the idle attachments are
// detached, and the others are marked lost, so that their users drop them rather than give them back. Every kept
// statement and value of the process goes too: the events that tell of changes made meanwhile are lost. How many
// attachments it let go of.
std::size_t LetGoOfServer(const std::string& server)
{
    std::vector<Firebird::IAttachment*> idle;
    std::size_t busy = 0;
    {
        std::lock_guard lock(PoolMutex());
        idle = TakeIdleOfServerLocked(server);
        for (auto& [attachment, live] : Live()) {
            if (live.server != server || live.use == TUse::Idle || live.use == TUse::Drop || live.lost) continue;
            live.lost = true;
            ++busy;
        }
    }
    ShutDownConnections(server);
    for (Firebird::IAttachment* attachment : idle) DropAttachment(attachment);
    MetadataChanged();
    return idle.size() + busy;
}

// Whether a server takes connections: a connection to its port, at most a second for each of its addresses. Refused
// only where every address answered that nothing listens there (the server has ended, or it stops and closed its
// port).
enum class TProbe { Takes, Refuses, Unknown };

TProbe ProbeAddress(const TAddress& address)
{
    const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return TProbe::Unknown;
    int error = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 1) {
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        } else {
            error = ETIMEDOUT;
        }
    }
    ::close(fd);
    return error == 0 ? TProbe::Takes : error == ECONNREFUSED ? TProbe::Refuses : TProbe::Unknown;
}

TProbe ProbeServer(const std::string& server)
{
    const std::vector<TAddress> addresses = ServerAddresses(server);
    if (addresses.empty()) return TProbe::Unknown;
    TProbe result = TProbe::Refuses;
    for (const TAddress& address : addresses) {
        const TProbe probe = ProbeAddress(address);
        if (probe == TProbe::Takes) return probe;
        if (probe == TProbe::Unknown) result = probe;
    }
    return result;
}

}  // namespace

void DetachIdle()
{
    // Each detach waits for the engine (through a server, for its answer, and for the statements kept with it):
    // one after the other they add up, so they run at once, each on a thread of its own (the threads inherit the
    // caller's signal mask: the stop runs where no signal reaches).
    std::vector<std::thread> detaching;
    for (Firebird::IAttachment* attachment : TakeIdle({})) {
        try {
            detaching.emplace_back([attachment] { DropAttachment(attachment); });
        } catch (const std::system_error&) {
            DropAttachment(attachment);  // no thread to be had: here, then
        }
    }
    for (std::thread& thread : detaching) thread.join();
}

namespace {
// The setting DatabasePingAfter: seconds a pooled attachment may wait before it is pinged again (0: always).
double PingAfterSeconds()
{
    const std::string text = platform::Trim(platform::ReadSetting("DatabasePingAfter", ""));
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return 30;
    return std::stod(text);
}
}  // namespace

namespace {

// Attaching runs one at a time inside the engine (for the same database, and through a server each also costs a
// login), so when many calls find the pool of a file empty at once (a start, a burst), each would wait for all the
// attaches queued before its own. Instead, at most kParallelAttaches of them attach; the others wait for an
// attachment given back by a call that ended (calls are short) or made by one of those, and attach themselves only
// when none came within kAttachWait. The pool then grows as fast as the engine attaches, and no call waits longer
// for an attachment than the attaches already under way take.
constexpr int kParallelAttaches = 2;
constexpr std::chrono::milliseconds kAttachWait{250};

std::condition_variable& PoolChanged()
{
    static auto* changed = new std::condition_variable();
    return *changed;
}

// Attaches under way, per pool key. Under the pool lock.
std::map<std::string, int>& Attaching()
{
    static auto* attaching = new std::map<std::string, int>();
    return *attaching;
}

// Counts an attach under way for its life.
class TAttaching {
public:
    explicit TAttaching(const std::string& key) : m_key(key) {}
    ~TAttaching()
    {
        {
            std::lock_guard lock(PoolMutex());
            auto it = Attaching().find(m_key);
            if (it != Attaching().end() && --it->second <= 0) Attaching().erase(it);
        }
        PoolChanged().notify_all();
    }
    TAttaching(const TAttaching&) = delete;
    TAttaching& operator=(const TAttaching&) = delete;

private:
    std::string m_key;
};

}  // namespace

namespace {

// How often an idle attachment through a server is pinged, and how often the guard looks at the servers.
constexpr std::chrono::milliseconds kWatchInterval{1000};
struct TWatcherState {
    std::mutex lock;
    std::condition_variable wake;
    std::set<std::string> suspects;  // servers the guard looks at in its next round, at once
    bool started = false;
    bool stopping = false;
};

TWatcherState& WatcherState()
{
    static auto* state = new TWatcherState();
    return *state;
}

// Something said the server may be going (an attachment found lost, a login it refused): the guard looks at once.
void Suspect(std::string_view server)
{
    TWatcherState& state = WatcherState();
    std::lock_guard lock(state.lock);
    state.suspects.emplace(server);
    state.wake.notify_all();
}

// An attachment of the server was found lost: the server went away, restarted or is stopping. Its idle attachments
// go (all of them: none can be trusted now), with every kept statement and value of the process, and the guard looks
// at once whether the server still takes connections (the others then go too).
void DropServer(std::string_view server)
{
    std::vector<Firebird::IAttachment*> lost;
    {
        std::lock_guard lock(PoolMutex());
        lost = TakeIdleOfServerLocked(server);
    }
    for (Firebird::IAttachment* attachment : lost) DropAttachment(attachment);
    MetadataChanged();
    Suspect(server);
}

// One round of the pings: of each server's idle attachments, the one looked at longest ago is pinged when it is
// due; it goes back where it was when it answers, and takes the server's other idle ones with it when not.
void PingRound()
{
    const auto now = std::chrono::steady_clock::now();
    struct TDue {
        std::string key;
        Firebird::IAttachment* attachment;
        std::chrono::steady_clock::time_point since;
    };
    std::map<std::string, TDue> due;  // by server
    {
        std::lock_guard lock(PoolMutex());
        std::map<std::string, std::list<TIdlePool::TEntry>::iterator> oldest;
        auto& pool = IdlePool();
        for (auto it = pool.byAge.begin(); it != pool.byAge.end(); ++it) {
            if (!it->remote || now - it->checked < kWatchInterval) continue;
            auto [found, added] = oldest.try_emplace(std::string(ServerOfKey(it->key)), it);
            if (!added && it->checked < found->second->checked) found->second = it;
        }
        for (auto& [server, entry] : oldest) {
            due[server] = {entry->key, entry->attachment, entry->since};
            SetUse(entry->attachment, TUse::Ping);
            pool.Remove(entry);
        }
    }
    for (auto& [server, taken] : due) {
        const std::string& key = taken.key;
        Firebird::IAttachment* attachment = taken.attachment;
        TQuietStatus status;
        attachment->ping(&status);
        bool answered = !status.Failed();
        if (answered) {
            std::lock_guard lock(PoolMutex());
            const auto live = Live().find(attachment);
            answered = live == Live().end() || !live->second.lost;  // the guard found the server going meanwhile
            if (answered) {
                auto& pool = IdlePool();
                // Back among the oldest: it was given back before the others now idle.
                auto& mine = pool.byKey[key];
                const auto at = mine.empty() ? pool.byAge.end() : mine.front();
                const auto entry =
                    pool.byAge.insert(at, {key, attachment, taken.since, std::chrono::steady_clock::now(), true});
                mine.push_front(entry);
                SetUse(attachment, TUse::Idle);
            }
        }
        if (answered) {
            PoolChanged().notify_all();
            continue;
        }
        std::fprintf(stderr, "Database server %s: an idle attachment was lost; the idle ones are let go\n",
                     server.c_str());
        DropAttachment(attachment);
        DropServer(server);
    }
}

// One round of the guard: every server that an attachment has been out of the pool for a while (in a call, a ping
// or a detach), or that something said may be going, is asked whether it takes connections; when it does not, its
// attachments are let go.
void GuardRound()
{
    std::set<std::string> look;
    {
        TWatcherState& state = WatcherState();
        std::lock_guard lock(state.lock);
        look.swap(state.suspects);
    }
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(PoolMutex());
        for (const auto& [attachment, live] : Live())
            if (live.use != TUse::Idle && !live.lost && now - live.since >= kWatchInterval) look.insert(live.server);
    }
    for (const std::string& server : look) {
        if (ProbeServer(server) != TProbe::Refuses) continue;
        if (const std::size_t count = LetGoOfServer(server))
            std::fprintf(stderr, "Database server %s takes no connections: %zu attachments are let go\n",
                         server.c_str(), count);
    }
}

// A thread that runs a round every interval (at once when woken), with every signal blocked (no signal interrupts
// a call into the engine there), until the engine stops.
void StartRounds(void (*round)())
{
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([round] {
        TWatcherState& state = WatcherState();
        std::unique_lock lock(state.lock);
        while (!state.stopping) {
            state.wake.wait_for(lock, kWatchInterval, [&state, round] {
                return state.stopping || (round == GuardRound && !state.suspects.empty());
            });
            if (state.stopping) break;
            lock.unlock();
            round();
            lock.lock();
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Starts the watch of server attachments, once: the pings of the idle ones and the guard, each on a thread of its
// own (a ping may wait for a server that does not answer; the guard never waits for one).
void StartWatch()
{
    TWatcherState& state = WatcherState();
    {
        std::lock_guard lock(state.lock);
        if (state.started || state.stopping) return;
        state.started = true;
    }
    StartRounds(PingRound);
    StartRounds(GuardRound);
}

// What an attach that failed says of its server: it takes no connections (nothing listens on its port, or it
// stopped), or it refused the login as it stops; nothing of the sort (a wrong password, a missing file).
enum class TAttachFailure { Other, NoConnection, LoginRefused };

TAttachFailure AttachFailure(const Firebird::IStatus* status)
{
    if (HasCode(status, {isc_net_connect_err})) return TAttachFailure::NoConnection;
    if (HasCode(status, {isc_login_error, isc_connect_reject, isc_shutinprog, isc_shutdown}))
        return TAttachFailure::LoginRefused;
    return TAttachFailure::Other;
}

}  // namespace

Firebird::IAttachment* TakeAttachment(const TConnectParams& params, bool* unchecked)
{
    const std::string key = params.PoolKey();
    if (unchecked) *unchecked = false;
    const double pingAfter = unchecked ? PingAfterSeconds() : 0;
    const auto waitUntil = std::chrono::steady_clock::now() + kAttachWait;
    for (;;) {
        Firebird::IAttachment* attachment = nullptr;
        std::chrono::steady_clock::time_point since;
        {
            std::unique_lock lock(PoolMutex());
            auto& pool = IdlePool();
            auto it = pool.byKey.find(key);
            while (it == pool.byKey.end()) {
                int& attaching = Attaching()[key];
                if (attaching < kParallelAttaches || std::chrono::steady_clock::now() >= waitUntil) {
                    ++attaching;
                    break;
                }
                PoolChanged().wait_until(lock, waitUntil);
                it = pool.byKey.find(key);
            }
            if (it == pool.byKey.end()) break;     // this call attaches (counted above)
            const auto entry = it->second.back();  // the most recently used: its pages are the warmest
            attachment = entry->attachment;
            since = entry->since;
            SetUse(attachment, TUse::Call);
            pool.Remove(entry);
        }
        if (pingAfter > 0 && std::chrono::steady_clock::now() - since < std::chrono::duration<double>(pingAfter)) {
            *unchecked = true;
            return attachment;
        }
        TQuietStatus status;
        attachment->ping(&status);
        if (!status.Failed()) return attachment;
        DropAttachment(attachment);  // killed, or its server went away, while idle
        if (!params.server.empty()) Suspect(params.server);
    }
    const TAttaching attaching(key);
    const std::vector<unsigned char> dpb = BuildDpb(params);
    try {
        TStatus status;
        Firebird::IAttachment* attachment =
            Provider()->attachDatabase(&status, params.Target().c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
        // The engine sets up its own exit handling at its first attachment, after ours: exit handlers run the last
        // set up first, so ours is set up again now. Otherwise the engine shuts down first, with the pool's
        // attachments still open (and says so in its log), and ours finds nothing left to detach.
        static std::once_flag afterEngine;
        std::call_once(afterEngine, [] { std::atexit(StopEngineAtExit); });
        if (!params.server.empty()) {
            {
                std::lock_guard lock(PoolMutex());
                const auto now = std::chrono::steady_clock::now();
                Live()[attachment] = {params.server, TUse::Call, now};
            }
            StartWatch();
        }
        return attachment;
    } catch (const Firebird::FbException& e) {
        if (!params.server.empty()) {
            switch (AttachFailure(e.getStatus())) {
            case TAttachFailure::NoConnection:
                // Nothing takes connections there: whatever this process still holds of the server is lost.
                if (const std::size_t count = LetGoOfServer(params.server))
                    std::fprintf(stderr, "Database server %s takes no connections: %zu attachments are let go\n",
                                 params.server.c_str(), count);
                break;
            case TAttachFailure::LoginRefused: Suspect(params.server); break;
            case TAttachFailure::Other: break;
            }
        }
        ThrowStatus(e.getStatus(), params.FailureContext());
    }
}

TPoolLimits ReadPoolLimits()
{
    TPoolLimits limits;
    limits.perFile = platform::HostWorkers();
    limits.total = platform::ReadCountSetting("DatabaseIdleLimit", 2 * limits.perFile);
    return limits;
}


bool ServerGoing(Firebird::IAttachment* attachment, const std::string& poolKey, const Firebird::IStatus* status)
{
    const std::string server(ServerOfKey(poolKey));
    if (server.empty()) return false;
    {
        std::lock_guard lock(PoolMutex());
        const auto live = Live().find(attachment);
        if (live != Live().end() && live->second.lost) return true;
    }
    // A cursor the server says is not open, or open already: what the server holds of the attachment is no longer
    // what this process holds (a server that stops ends the requests under way so, while it still lets clients
    // connect). The attachment cannot be trusted any further.
    if (HasCode(status,
                {isc_cursor_not_open, isc_dsql_cursor_not_open, isc_cursor_already_open, isc_dsql_cursor_open_err})) {
        Suspect(server);
        return true;
    }
    // The statement's own: its values, the rows it meets, the rules of the tables.
    if (HasCode(status, {isc_unique_key_violation, isc_no_dup, isc_foreign_key, isc_check_constraint, isc_not_valid,
                         isc_except, isc_deadlock, isc_update_conflict, isc_lock_conflict, isc_lock_timeout,
                         isc_arith_except, isc_convert_error, isc_string_truncation, isc_read_only_trans}))
        return false;
    if (ProbeServer(server) != TProbe::Refuses) return false;
    Suspect(server);
    return true;
}

void StopWatch()
{
    TWatcherState& state = WatcherState();
    std::lock_guard lock(state.lock);
    state.stopping = true;
    state.wake.notify_all();
}

void GiveBackAttachment(const std::string& poolKey, Firebird::IAttachment* attachment, bool broken)
{
    if (!attachment) return;
    const std::string_view server = ServerOfKey(poolKey);
    const bool remote = !server.empty();
    if (remote) StartWatch();
    const TPoolLimits limits = ReadPoolLimits();  // settings reads are cached
    std::vector<Firebird::IAttachment*> closing;
    bool lost = broken;
    {
        std::lock_guard lock(PoolMutex());
        if (remote && !lost) {
            const auto live = Live().find(attachment);
            lost = live != Live().end() && live->second.lost;  // its server was found going during the call
        }
        if (!lost) {
            auto& pool = IdlePool();
            const auto now = std::chrono::steady_clock::now();
            pool.byAge.push_back({poolKey, attachment, now, now, remote});
            SetUse(attachment, TUse::Idle);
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
            for (Firebird::IAttachment* old : closing) SetUse(old, TUse::Drop);
        } else {
            SetUse(attachment, TUse::Drop);
        }
    }
    if (lost && remote) {
        DropAttachment(attachment);
        // The server went away, restarted or stops: what the process keeps may have changed meanwhile.
        DropServer(server);
        return;
    }
    if (lost) {
        DropAttachment(attachment);
        return;
    }
    PoolChanged().notify_all();
    for (Firebird::IAttachment* old : closing) DropAttachment(old);
}

std::size_t IdleAttachmentCount(const std::string& poolKey)
{
    std::lock_guard lock(PoolMutex());
    const auto& pool = IdlePool();
    if (poolKey.empty()) return pool.byAge.size();
    const auto it = pool.byKey.find(poolKey);
    return it == pool.byKey.end() ? 0 : it->second.size();
}

void DropAttachment(Firebird::IAttachment* attachment)
{
    if (!attachment) return;
    // A detach through a server stays within the guard's reach until it returns; a reference of its own keeps the
    // attachment until it is off the list (another one made meanwhile may take its address).
    bool listed = false;
    {
        std::lock_guard lock(PoolMutex());
        if (Live().count(attachment)) {
            listed = true;
            SetUse(attachment, TUse::Drop);
        }
    }
    if (listed) attachment->addRef();
    // The engine's event thread may call back the waits of the attachment until its connection is gone.
    const TRetireAfterDetach callbacks;
    DropRowWatches(attachment);
    DropStatements(attachment);
    TQuietStatus status;
    ClearStaleErrno();
    attachment->detach(&status);
    if (status.Failed()) attachment->release();
    if (!listed) return;
    {
        std::lock_guard lock(PoolMutex());
        Live().erase(attachment);
    }
    attachment->release();
}

}  // namespace db::detail

namespace db {

void DropPooledAttachments(const std::string& file)
{
    std::vector<std::string> prefixes;
    if (!file.empty()) prefixes = {detail::NormalFile(file) + '\n', file + '\n'};
    for (Firebird::IAttachment* attachment : detail::TakeIdle(prefixes)) detail::DropAttachment(attachment);
}

}  // namespace db
