// Prepared statements, tables' columns and readings of reference data kept per attachment, and how a change of
// table structure reaches them; and the read-only transaction an attachment holds between calls.
//
// Preparing is most of the cost of a small page: a pooled attachment keeps the statements its callers prepared
// (keyed by their text, the least recently used closing first past the limit) and hands them to the next caller
// that runs the same text. A statement is held by one query at a time; a second query with the same text in the
// same connection prepares its own.
//
// A cached statement keeps the table layout it was prepared against, and so do kept columns (read from the
// catalogue, hundreds of page reads for a wide table), so a structure change must drop them:
// - in this process, the change bumps a generation, and every cache of an older generation is emptied before it
//   is used again;
// - in other processes (several hosts on one database server), the changing transaction posts the event
//   TESSALY_METADATA before it commits. Every attachment of this layer waits for that event; when it fires, the
//   attachment's cache is emptied before its next statement is taken.
//
// Starting and ending a transaction is most of the cost of a call that only reads: each start writes the database
// header (synchronously, where several attachments share the file), and through a server each is a round trip.
// A read-only read-committed transaction holds nothing back (the engine counts it committed from its start) and
// sees what is committed when each statement runs, so the one a call ended is held with its attachment and the
// next call that reads runs in it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Registry.h"
#include "platform/db/Engine.h"
#include "platform/db/Impl.h"

namespace db::detail {
namespace {

constexpr const char* kMetadataEvent = "TESSALY_METADATA";

std::atomic<std::uint64_t> g_generation{1};

// The wait for the structure-change event of one attachment. The engine calls back on a thread of its own; the
// attachment's next user sees the flag, empties the cache and waits again with the counts the engine gave.
class TWatch final : public Firebird::IEventCallbackImpl<TWatch, Firebird::ThrowStatusWrapper> {
public:
    std::atomic<bool> fired{false};
    Firebird::IEvents* events = nullptr;  // the pending wait, owned by the attachment's user
    bool failed = false;                  // the engine refused to wait (events unavailable): nothing more is tried

    // The event parameter buffer: version 1, then the name with its count.
    std::vector<unsigned char> Buffer()
    {
        std::lock_guard lock(m_mutex);
        if (m_buffer.empty()) m_buffer = EventBuffer(kMetadataEvent);
        return m_buffer;
    }

    // Called when the event's count moved past the one waited with, and also, through a server, when a wait is let
    // go (empty, or with the count unchanged): only a count that moved is a change of structure. Taking every call
    // as one emptied the cache at each statement and waited again, two round trips more each time.
    void eventCallbackFunction(unsigned length, const unsigned char* events) override
    {
        if (!events || length == 0) return;
        std::lock_guard lock(m_mutex);
        const std::vector<unsigned char> delivered(events, events + length);
        if (!m_buffer.empty() && EventCount(delivered) == EventCount(m_buffer)) return;
        m_buffer = delivered;
        fired = true;
    }
    void addRef() override { ++m_refs; }
    int release() override
    {
        if (--m_refs == 0) {
            delete this;
            return 0;
        }
        return 1;
    }

private:
    std::atomic<int> m_refs{1};
    std::mutex m_mutex;
    std::vector<unsigned char> m_buffer;
};

struct TKept {
    Firebird::IStatement* statement = nullptr;
    TShapePtr shape;
};

struct TCache {
    std::list<std::pair<std::string, TKept>> lru;  // least recently kept first
    std::unordered_map<std::string, std::list<std::pair<std::string, TKept>>::iterator> byText;
    std::unordered_map<std::string, TColumnsPtr> columns;  // by table
    // Readings of reference data, by the caller's key, with when they were read.
    std::unordered_map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> values;
    std::uint64_t generation = 0;
    TWatch* watch = nullptr;  // one reference held by the cache

    std::vector<Firebird::IStatement*> TakeAll()
    {
        std::vector<Firebird::IStatement*> all;
        for (auto& [text, kept] : lru) all.push_back(kept.statement);
        lru.clear();
        byText.clear();
        columns.clear();
        values.clear();
        return all;
    }

    // Whether what is read now may be kept: no structure change since the last look at the cache.
    bool Current() const { return generation == g_generation && !watch->fired && !watch->failed; }
};

std::mutex& CacheMutex()
{
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::unordered_map<Firebird::IAttachment*, TCache>& Caches()
{
    static auto* caches = new std::unordered_map<Firebird::IAttachment*, TCache>();
    return *caches;
}

// The read-only transaction each attachment holds between calls.
std::unordered_map<Firebird::IAttachment*, THeldReader>& Readers()
{
    static auto* readers = new std::unordered_map<Firebird::IAttachment*, THeldReader>();
    return *readers;
}

// What a transaction holds until it ends (the temporary blobs of expressions among it) grows with the calls it
// serves: a held reader is ended after this many, at a cost of one start and end.
constexpr unsigned kReaderCalls = 1000;

void EndQuietly(Firebird::ITransaction* reader)
{
    TQuietStatus status;
    reader->commit(&status);
    if (status.Failed()) reader->release();
}

// The attachment's held reader, whatever calls it served (null transaction: none).
THeldReader TakeAnyReader(Firebird::IAttachment* attachment)
{
    std::lock_guard lock(CacheMutex());
    auto it = Readers().find(attachment);
    if (it == Readers().end()) return {};
    const THeldReader reader = it->second;
    Readers().erase(it);
    return reader;
}

std::size_t CacheLimit() { return platform::ReadCountSetting("StatementCacheSize", 64, 4096); }

void FreeAll(std::vector<Firebird::IStatement*>& statements)
{
    for (Firebird::IStatement*& statement : statements) FreeStatement(statement);
}

// Waits (again) for the event on the attachment. Runs in the thread that holds the attachment.
void Wait(Firebird::IAttachment* attachment, TWatch& watch)
{
    if (watch.failed) return;
    if (watch.events) {
        watch.events->release();  // the engine has delivered it: the wait is over
        watch.events = nullptr;
    }
    const std::vector<unsigned char> buffer = watch.Buffer();
    TQuietStatus status;
    watch.events = attachment->queEvents(&status, &watch, static_cast<unsigned>(buffer.size()), buffer.data());
    if (status.Failed() || !watch.events) {
        watch.events = nullptr;
        watch.failed = true;
        static std::once_flag said;
        std::call_once(said, [] {
            std::fputs("Database: the engine refused to wait for events, so structure changes made by other "
                       "programs are not watched; statements are prepared for each use\n",
                       stderr);
        });
    }
}

// Where the callbacks this thread retires are held back (TRetireAfterDetach); null: retired at once.
thread_local std::vector<Firebird::IEventCallback*>* t_heldBack = nullptr;

// A watch whose wait was let go: the engine's event thread may still be calling it back (an event under way, or
// the call that tells the wait is over), so it is freed only a minute later.
void Retire(Firebird::IEventCallback* watch)
{
    if (t_heldBack) {
        t_heldBack->push_back(watch);
        return;
    }
    using TClock = std::chrono::steady_clock;
    static auto* mutex = new std::mutex();
    static auto* retired = new std::deque<std::pair<TClock::time_point, Firebird::IEventCallback*>>();
    std::vector<Firebird::IEventCallback*> freeing;
    {
        std::lock_guard lock(*mutex);
        const TClock::time_point now = TClock::now();
        while (!retired->empty() && now - retired->front().first > std::chrono::minutes(1)) {
            freeing.push_back(retired->front().second);
            retired->pop_front();
        }
        retired->emplace_back(now, watch);
    }
    for (Firebird::IEventCallback* old : freeing) old->release();
}

// A look at the attachment's cache: emptied first where a structure change may have made it stale (this
// program's generation moved, or the other programs' event fired). Made under the cache lock; what it takes out is
// freed, and the wait for the event made again, once the lock is let go (Finish).
class TLook {
public:
    explicit TLook(Firebird::IAttachment* attachment) : m_attachment(attachment)
    {
        auto [it, created] = Caches().try_emplace(attachment);
        TCache& cache = it->second;
        if (created) {
            cache.generation = g_generation;
            cache.watch = new TWatch();
            m_wait = true;
        } else if (cache.watch->fired.exchange(false)) {
            // Cleared before the cache is emptied and the wait renewed: an event that arrives from here on sets
            // it again, or is counted in the buffer the wait is renewed with, so none is lost.
            m_wait = true;
        }
        if (m_wait || cache.generation != g_generation) {
            m_stale = cache.TakeAll();
            cache.generation = g_generation;
        }
        m_cache = &cache;
    }
    TCache& Cache() { return *m_cache; }
    void Finish()
    {
        FreeAll(m_stale);
        if (m_wait) Wait(m_attachment, *m_cache->watch);
    }

private:
    Firebird::IAttachment* m_attachment;
    TCache* m_cache = nullptr;  // stays: only its attachment's user erases it
    std::vector<Firebird::IStatement*> m_stale;
    bool m_wait = false;
};

// Runs work on the attachment's cache under the cache lock, after a look that empties a stale cache; what the look
// took out is freed, and the wait renewed, once the lock is let go.
template <typename TWork>
auto InLook(Firebird::IAttachment* attachment, TWork work)
{
    std::unique_lock lock(CacheMutex());
    TLook look(attachment);
    auto result = work(look.Cache());
    lock.unlock();
    look.Finish();
    return result;
}

// The attachment's cache where what is read now may be kept in it (null: none, or a structure change came after
// the last look). The caller holds the cache lock.
TCache* CurrentCache(Firebird::IAttachment* attachment)
{
    auto it = Caches().find(attachment);
    return it != Caches().end() && it->second.Current() ? &it->second : nullptr;
}

}  // namespace

std::vector<unsigned char> EventBuffer(std::string_view name)
{
    std::vector<unsigned char> buffer{1, static_cast<unsigned char>(name.size())};
    buffer.insert(buffer.end(), name.begin(), name.end());
    buffer.insert(buffer.end(), 4, 0);
    return buffer;
}

std::uint32_t EventCount(const std::vector<unsigned char>& buffer)
{
    if (buffer.size() < 2) return 0;
    const std::size_t at = 2 + buffer[1];
    if (buffer.size() < at + 4) return 0;
    return static_cast<std::uint32_t>(buffer[at]) | static_cast<std::uint32_t>(buffer[at + 1]) << 8 |
           static_cast<std::uint32_t>(buffer[at + 2]) << 16 | static_cast<std::uint32_t>(buffer[at + 3]) << 24;
}

Firebird::IStatement* TakeStatement(Firebird::IAttachment* attachment, const std::string& text, TShapePtr* shape)
{
    return InLook(attachment, [&](TCache& cache) -> Firebird::IStatement* {
        auto byText = cache.byText.find(text);
        if (byText == cache.byText.end()) return nullptr;
        Firebird::IStatement* found = byText->second->second.statement;
        if (shape) *shape = std::move(byText->second->second.shape);
        cache.lru.erase(byText->second);
        cache.byText.erase(byText);
        return found;
    });
}

TColumnsPtr TakeColumns(Firebird::IAttachment* attachment, const std::string& table)
{
    return InLook(attachment, [&](TCache& cache) {
        auto it = cache.columns.find(table);
        return it == cache.columns.end() ? TColumnsPtr() : it->second;
    });
}

void KeepColumns(Firebird::IAttachment* attachment, const std::string& table, TColumnsPtr columns)
{
    std::lock_guard lock(CacheMutex());
    if (TCache* cache = CurrentCache(attachment)) cache->columns[table] = std::move(columns);
}

std::optional<std::string> TakeValue(Firebird::IAttachment* attachment, const std::string& key,
                                     std::chrono::steady_clock::duration maxAge)
{
    return InLook(attachment, [&](TCache& cache) -> std::optional<std::string> {
        auto it = cache.values.find(key);
        if (it == cache.values.end()) return std::nullopt;
        if (std::chrono::steady_clock::now() - it->second.second < maxAge) return it->second.first;
        cache.values.erase(it);
        return std::nullopt;
    });
}

void KeepValue(Firebird::IAttachment* attachment, const std::string& key, std::string value)
{
    std::lock_guard lock(CacheMutex());
    if (TCache* cache = CurrentCache(attachment))
        cache->values[key] = {std::move(value), std::chrono::steady_clock::now()};
}

void KeepStatement(Firebird::IAttachment* attachment, const std::string& text, Firebird::IStatement*& statement,
                   TShapePtr shape)
{
    if (!statement) return;
    if (!attachment) return FreeStatement(statement);
    std::vector<Firebird::IStatement*> closing;
    {
        std::lock_guard lock(CacheMutex());
        TCache* current = CurrentCache(attachment);
        // Without the wait for other programs' changes a kept statement could outlive its table's layout.
        if (!current || current->byText.count(text)) {
            closing.push_back(statement);
        } else {
            TCache& cache = *current;
            cache.lru.emplace_back(text, TKept{statement, std::move(shape)});
            cache.byText[text] = std::prev(cache.lru.end());
            const std::size_t limit = CacheLimit();
            while (cache.lru.size() > limit) {
                closing.push_back(cache.lru.front().second.statement);
                cache.byText.erase(cache.lru.front().first);
                cache.lru.pop_front();
            }
        }
    }
    statement = nullptr;
    FreeAll(closing);
}

THeldReader TakeReader(Firebird::IAttachment* attachment)
{
    const THeldReader reader = TakeAnyReader(attachment);
    if (!reader.transaction || reader.calls < kReaderCalls) return reader;
    EndQuietly(reader.transaction);
    return {};
}

bool HoldReader(Firebird::IAttachment* attachment, const THeldReader& reader)
{
    std::lock_guard lock(CacheMutex());
    return Readers().try_emplace(attachment, reader).second;
}

void DropStatements(Firebird::IAttachment* attachment)
{
    if (const THeldReader reader = TakeAnyReader(attachment); reader.transaction) EndQuietly(reader.transaction);
    std::vector<Firebird::IStatement*> closing;
    TWatch* watch = nullptr;
    {
        std::lock_guard lock(CacheMutex());
        auto it = Caches().find(attachment);
        if (it == Caches().end()) return;
        closing = it->second.TakeAll();
        watch = it->second.watch;
        Caches().erase(it);
    }
    FreeAll(closing);
    if (watch->events) {
        TQuietStatus status;
        if (!watch->fired) watch->events->cancel(&status);
        if (watch->fired || status.Failed()) watch->events->release();
        watch->events = nullptr;
    }
    Retire(watch);
}

std::size_t CachedStatementCount(Firebird::IAttachment* attachment)
{
    std::lock_guard lock(CacheMutex());
    auto it = Caches().find(attachment);
    return it == Caches().end() ? 0 : it->second.lru.size();
}

void MetadataChanged() { ++g_generation; }

std::uint64_t MetadataGeneration() { return g_generation; }

void RetireEventCallback(Firebird::IEventCallback* callback) { Retire(callback); }

TRetireAfterDetach::TRetireAfterDetach() : m_outer(t_heldBack) { t_heldBack = &m_held; }

TRetireAfterDetach::~TRetireAfterDetach()
{
    t_heldBack = m_outer;
    for (Firebird::IEventCallback* callback : m_held) Retire(callback);
}

void PostMetadataChange(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction)
{
    TStatus status;
    attachment->execute(&status, transaction, 0, "execute block as begin post_event 'TESSALY_METADATA'; end", 3,
                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace db::detail
