// The attachment pool: the idle attachments of the process by database, and the watch of those through a database
// server while they wait. A call takes an attachment (TakeAttachment) and gives it back when done
// (GiveBackAttachment); the pool keeps it for the next call of the same database.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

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

// The idle attachments of the pool keys that begin with one of the prefixes (all when there is none).
std::vector<Firebird::IAttachment*> TakeIdle(const std::vector<std::string>& prefixes)
{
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

}  // namespace

void DetachIdle()
{
    for (Firebird::IAttachment* attachment : TakeIdle({})) DropAttachment(attachment);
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
            pool.Remove(entry);
        }
        if (pingAfter > 0 && std::chrono::steady_clock::now() - since < std::chrono::duration<double>(pingAfter)) {
            *unchecked = true;
            return attachment;
        }
        TQuietStatus status;
        attachment->ping(&status);
        if (!status.Failed()) return attachment;
        DropAttachment(attachment);  // killed or shut down while idle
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
        return attachment;
    } catch (const Firebird::FbException& e) {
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

namespace {

// The server part of a pool key (file, server, user): empty for the embedded engine.
std::string_view ServerOfKey(std::string_view key)
{
    const std::size_t first = key.find('\n');
    if (first == std::string_view::npos) return {};
    const std::size_t second = key.find('\n', first + 1);
    return key.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

// How often an idle attachment through a server is looked at. A server that is shut down ends the attachments
// and then waits for each client to let go of its event connection; a host whose attachments sit idle in the
// pool would never notice, and the server could not stop.
constexpr std::chrono::milliseconds kWatchInterval{1000};

struct TWatcherState {
    std::mutex lock;
    std::condition_variable wake;
    bool started = false;
    bool stopping = false;
};

TWatcherState& WatcherState()
{
    static auto* state = new TWatcherState();
    return *state;
}

// Drops the idle attachments of a server (all of them: one found lost means the server went away or restarted),
// and every kept statement and value of the process: the events that tell of changes made meanwhile are lost.
void DropServer(std::string_view server)
{
    std::vector<Firebird::IAttachment*> lost;
    {
        std::lock_guard lock(PoolMutex());
        auto& pool = IdlePool();
        for (auto it = pool.byAge.begin(); it != pool.byAge.end();) {
            auto next = std::next(it);
            if (ServerOfKey(it->key) == server) {
                lost.push_back(it->attachment);
                pool.Remove(it);
            }
            it = next;
        }
    }
    for (Firebird::IAttachment* attachment : lost) DropAttachment(attachment);
    MetadataChanged();
}

// One round of the watch: of each server's idle attachments, the one looked at longest ago is pinged when it is
// due; it goes back where it was when it answers, and takes the server's other idle ones with it when not.
void WatchRound()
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
            pool.Remove(entry);
        }
    }
    for (auto& [server, taken] : due) {
        const std::string& key = taken.key;
        Firebird::IAttachment* attachment = taken.attachment;
        TQuietStatus status;
        attachment->ping(&status);
        if (status.Failed()) {
            std::fprintf(stderr, "Database server %s: an idle attachment was lost; the idle ones are let go\n",
                         server.c_str());
            DropAttachment(attachment);
            DropServer(server);
            continue;
        }
        {
            std::lock_guard lock(PoolMutex());
            auto& pool = IdlePool();
            // Back among the oldest: it was given back before the others now idle.
            auto& mine = pool.byKey[key];
            const auto at = mine.empty() ? pool.byAge.end() : mine.front();
            const auto entry =
                pool.byAge.insert(at, {key, attachment, taken.since, std::chrono::steady_clock::now(), true});
            mine.push_front(entry);
        }
        PoolChanged().notify_all();
    }
}

// Starts the watch of idle server attachments, once: a thread that looks every interval until the engine stops.
void StartWatch()
{
    TWatcherState& state = WatcherState();
    {
        std::lock_guard lock(state.lock);
        if (state.started || state.stopping) return;
        state.started = true;
    }
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);  // no signal interrupts a call into the engine there
    std::thread([&state] {
        std::unique_lock lock(state.lock);
        while (!state.wake.wait_for(lock, kWatchInterval, [&state] { return state.stopping; })) {
            lock.unlock();
            WatchRound();
            lock.lock();
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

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
    const bool remote = !ServerOfKey(poolKey).empty();
    if (broken) {
        DropAttachment(attachment);
        // The server went away or restarted: what the process keeps may have changed meanwhile.
        if (remote) DropServer(ServerOfKey(poolKey));
        return;
    }
    if (remote) StartWatch();
    const TPoolLimits limits = ReadPoolLimits();  // settings reads are cached
    std::vector<Firebird::IAttachment*> closing;
    {
        std::lock_guard lock(PoolMutex());
        auto& pool = IdlePool();
        const auto now = std::chrono::steady_clock::now();
        pool.byAge.push_back({poolKey, attachment, now, now, remote});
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
    DropRowWatches(attachment);
    DropStatements(attachment);
    TQuietStatus status;
    ClearStaleErrno();
    attachment->detach(&status);
    if (status.Failed()) attachment->release();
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
