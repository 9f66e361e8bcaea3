// Readings of a table's rows kept across calls (TDatabase::MarkRows), and how a change of the rows reaches them.
//
// A table whose rows may be read this way has a trigger, <TABLE>_ROWS, that posts the event "TESSALY_ROWS <TABLE>"
// when a row is inserted or deleted or changes where a reading may depend on it; the engine delivers it when the
// writing transaction commits, to every attachment of any program that waits for it. Each pooled attachment that
// was asked for a mark waits for the events of the tables asked about, as it waits for structure changes
// (StatementCache.cpp), and the engine calls back on a thread of its own: each delivery moves that wait's
// generation.
//
// A wait made with a count of zero is answered at once with the count the engine holds (while any program waits
// for the event, the count runs on across its commits): that first answer is no change, only where the count stands.
// A new attachment's wait starts from the count another attachment's pending wait of the same database holds, so
// that only a count that moved from it is a change; where there is none (the first wait after a start), the wait is
// made from zero and its first answer awaited before anything is marked (a short while: the engine sends none while
// its count is still zero; one that comes later counts as a change).
//
// A mark records, before the rows are read, the generation of a wait that is still pending (so that any commit
// from then on moves it), the structure generation, and how many commits of this process wrote to the table. A
// value is kept with its mark and answered only while all three stand where the mark saw them: a reading whose
// statement ran alongside a commit is dropped when that commit's event arrives, whether it was kept before or
// not yet. The waits of an attachment end with it, and what was kept under them goes too; a server found lost
// moves the structure generation (Engine.cpp), which drops everything.
//
// This process's own commits do not wait for their event: the transaction notes the tables its statements write
// (TTransaction), and its commit counts them here as it returns, so that the writer's next call reads anew.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Strings.h"
#include "platform/db/Engine.h"
#include "platform/db/Impl.h"

namespace db {

namespace detail {
namespace {

constexpr const char* kEventPrefix = "TESSALY_ROWS ";
constexpr const char* kTriggerSuffix = "_ROWS";
// Kept readings across all databases, the least recently used going first.
constexpr std::size_t kKeptLimit = 4096;

// How long a first wait waits for the count the engine holds.
constexpr auto kFirstCountWait = std::chrono::milliseconds(100);

// The wait of one attachment for one table's event.
class TRowWatch final : public Firebird::IEventCallbackImpl<TRowWatch, Firebird::ThrowStatusWrapper> {
public:
    // A wait from the count another wait of the database's event is pending with, or a first wait (none).
    TRowWatch(const std::string& poolKey, const std::string& event, std::optional<std::vector<unsigned char>> from)
        : poolKey(poolKey), m_buffer(from ? std::move(*from) : EventBuffer(event)), m_first(!from)
    {}

    // Called when the event's count moved past the one waited with. Through a server the engine also calls when a
    // wait is let go (empty, or with the count unchanged): that is no change of the rows (StatementCache.cpp). The
    // answer to a first wait only says where the count stands.
    void eventCallbackFunction(unsigned length, const unsigned char* events) override
    {
        if (!events || length == 0) return;
        std::lock_guard lock(m_mutex);
        const std::vector<unsigned char> delivered(events, events + length);
        if (EventCount(delivered) == EventCount(m_buffer)) return;
        m_buffer = delivered;
        m_fired = true;
        if (m_first) {
            m_first = false;
            m_counted.notify_all();
            return;
        }
        ++m_generation;
    }
    // A first wait: waits a short while for the engine's count (when it came, the wait is over and is made again);
    // after that, any answer is a change.
    void AwaitFirstCount()
    {
        std::unique_lock lock(m_mutex);
        if (m_first) m_counted.wait_for(lock, kFirstCountWait, [this] { return !m_first; });
        m_first = false;
    }
    // The buffer of a wait that is pending from a count the engine told (none: delivered, ended or first).
    std::optional<std::vector<unsigned char>> PendingBuffer()
    {
        std::lock_guard lock(m_mutex);
        if (m_fired || m_ended || m_first) return std::nullopt;
        return m_buffer;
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

    std::vector<unsigned char> Buffer()
    {
        std::lock_guard lock(m_mutex);
        return m_buffer;
    }
    // True once when the wait was delivered since the last look: it is over and must be made again.
    bool TakeFired()
    {
        std::lock_guard lock(m_mutex);
        const bool fired = m_fired;
        m_fired = false;
        return fired;
    }
    bool Fired()
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }
    // The generation of a wait that is pending (every commit from now on moves it); none while a delivery has not
    // been followed by a new wait, or after the end.
    std::optional<std::uint64_t> PendingGeneration()
    {
        std::lock_guard lock(m_mutex);
        if (m_fired || m_ended) return std::nullopt;
        return m_generation;
    }
    bool Unchanged(std::uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        return !m_ended && m_generation == generation;
    }
    void End()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        ++m_generation;
    }

    // The attachment's user alone touches these (an attachment serves one thread at a time).
    Firebird::IEvents* events = nullptr;  // the pending or delivered wait
    bool failed = false;                  // the engine refused to wait: nothing is kept through this attachment
    bool triggered = false;               // the table has its trigger
    std::uint64_t lookedAt = 0;           // the structure generation at which the trigger was looked for (0: never)
    const std::string poolKey;            // of the attachment

private:
    std::atomic<int> m_refs{1};
    std::mutex m_mutex;
    std::condition_variable m_counted;
    std::vector<unsigned char> m_buffer;
    bool m_first = false;  // waiting from no count: the engine's first answer is where its count stands
    bool m_fired = false;
    bool m_ended = false;
    std::uint64_t m_generation = 1;
};

// The waits of each attachment, by table; each holds one reference.
std::mutex& WatchMutex()
{
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::unordered_map<Firebird::IAttachment*, std::map<std::string, TRowWatch*>>& Watches()
{
    static auto* watches = new std::unordered_map<Firebird::IAttachment*, std::map<std::string, TRowWatch*>>();
    return *watches;
}

// The commits of this process that wrote, by database: to any table, and to each table.
struct TWrites {
    std::uint64_t any = 0;
    std::map<std::string, std::uint64_t> byTable;
    std::uint64_t Of(const std::string& table) const
    {
        auto it = byTable.find(table);
        return it == byTable.end() ? 0 : it->second;
    }
};

struct TKept {
    std::string value;
    std::shared_ptr<const TRowsMarkState> mark;
    std::list<std::string>::iterator used;
};

// The kept readings and the writes of this process, under one lock.
struct TStore {
    std::mutex mutex;
    std::unordered_map<std::string, TWrites> writes;  // by pool key
    std::unordered_map<std::string, TKept> kept;      // by pool key, table and the caller's key
    std::list<std::string> used;                      // keys of kept, the least recently used first
};

TStore& Store()
{
    static auto* store = new TStore();
    return *store;
}

std::string KeptKey(const std::string& poolKey, const std::string& table, const std::string& key)
{
    std::string text = poolKey;
    text += '\x1f';
    text += table;
    text += '\x1f';
    text += key;
    return text;
}

// The wait ended on an attachment that is going: what was kept under it goes with it (End), and the engine lets go
// of it (a pending wait is cancelled; a delivered one released).
void EndWatch(TRowWatch* watch)
{
    watch->End();
    if (watch->events) {
        TQuietStatus status;
        const bool fired = watch->Fired();
        if (!fired && !watch->failed) watch->events->cancel(&status);
        if (fired || watch->failed || status.Failed()) watch->events->release();
        watch->events = nullptr;
    }
    RetireEventCallback(watch);
}

// Waits (again) for the table's event on the attachment; false when the engine refuses.
bool Wait(Firebird::IAttachment* attachment, TRowWatch& watch)
{
    if (watch.events) {
        watch.events->release();  // delivered: that wait is over
        watch.events = nullptr;
    }
    const std::vector<unsigned char> buffer = watch.Buffer();
    TQuietStatus status;
    watch.events = attachment->queEvents(&status, &watch, static_cast<unsigned>(buffer.size()), buffer.data());
    if (!status.Failed() && watch.events) return true;
    watch.events = nullptr;
    watch.failed = true;
    static std::once_flag said;
    std::call_once(said, [] {
        std::fputs("Database: the engine refused to wait for events, so changes of rows made by other programs are "
                   "not watched; counts and page positions are read anew for each page\n",
                   stderr);
    });
    return false;
}

}  // namespace

}  // namespace detail

struct TRowsMarkState {
    std::string poolKey;
    std::string table;
    detail::TRowWatch* watch = nullptr;  // one reference held
    std::uint64_t generation = 0;
    std::uint64_t metadata = 0;
    std::uint64_t writesAny = 0;
    std::uint64_t writesOfTable = 0;

    ~TRowsMarkState()
    {
        if (watch) watch->release();
    }
};

namespace detail {
namespace {

// Whether the mark still stands. The caller holds the store's lock (for the counts of writes).
bool Current(const TStore& store, const TRowsMarkState& mark)
{
    if (MetadataGeneration() != mark.metadata || !mark.watch->Unchanged(mark.generation)) return false;
    auto it = store.writes.find(mark.poolKey);
    const std::uint64_t any = it == store.writes.end() ? 0 : it->second.any;
    const std::uint64_t ofTable = it == store.writes.end() ? 0 : it->second.Of(mark.table);
    return any == mark.writesAny && ofTable == mark.writesOfTable;
}

void Forget(TStore& store, std::unordered_map<std::string, TKept>::iterator it)
{
    store.used.erase(it->second.used);
    store.kept.erase(it);
}

}  // namespace

void DropRowWatches(Firebird::IAttachment* attachment)
{
    std::map<std::string, TRowWatch*> ending;
    {
        std::lock_guard lock(WatchMutex());
        auto it = Watches().find(attachment);
        if (it == Watches().end()) return;
        ending = std::move(it->second);
        Watches().erase(it);
    }
    for (auto& [table, watch] : ending) EndWatch(watch);
}

void RowsWritten(const std::string& poolKey, const std::vector<std::string>& tables, bool anyTable)
{
    TStore& store = Store();
    std::lock_guard lock(store.mutex);
    TWrites& writes = store.writes[poolKey];
    if (anyTable) ++writes.any;
    for (const std::string& table : tables) ++writes.byTable[table];
}

std::string WrittenTable(std::string_view sql)
{
    std::size_t at = 0;
    auto skipBlanks = [&] {
        while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    };
    auto word = [&]() -> std::string {
        skipBlanks();
        const std::size_t start = at;
        while (at < sql.size() &&
               (std::isalnum(static_cast<unsigned char>(sql[at])) || sql[at] == '_' || sql[at] == '$'))
            ++at;
        return platform::UpperCase(std::string(sql.substr(start, at - start)));
    };
    std::string first = word();
    std::string second = word();
    if (first == "UPDATE" && second == "OR") {  // UPDATE OR INSERT INTO
        if (word() != "INSERT") return "";
        first = "INSERT";
        second = word();
    }
    if (first == "INSERT" || first == "MERGE") {
        if (second != "INTO") return "";
    } else if (first == "DELETE") {
        if (second != "FROM") return "";
    } else if (first == "UPDATE") {
        return second;
    } else {
        return "";
    }
    skipBlanks();
    if (at < sql.size() && sql[at] == '"') {  // a quoted name stands as it is, "" inside for one quote
        std::string name;
        for (++at; at < sql.size(); ++at) {
            if (sql[at] != '"') {
                name += sql[at];
            } else if (at + 1 < sql.size() && sql[at + 1] == '"') {
                name += '"';
                ++at;
            } else {
                return name;
            }
        }
        return "";
    }
    return word();
}

bool RowsMarkCurrent(const TRowsMark& mark)
{
    if (!mark.state) return false;
    TStore& store = Store();
    std::lock_guard lock(store.mutex);
    return Current(store, *mark.state);
}

}  // namespace detail

std::optional<TRowsMark> TDatabase::MarkRows(const std::string& table)
{
    const std::string name = platform::UpperCase(table);
    Firebird::IAttachment* attachment = m_impl->Attachment();
    detail::TRowWatch* watch = nullptr;
    {
        std::lock_guard lock(detail::WatchMutex());
        detail::TRowWatch*& held = detail::Watches()[attachment][name];
        if (!held) {
            // Another attachment's pending wait tells where the event's count stands: waiting from there, the
            // engine answers only a change.
            std::optional<std::vector<unsigned char>> from;
            for (auto& [other, byTable] : detail::Watches()) {
                auto it = byTable.find(name);
                if (other == attachment || it == byTable.end() || it->second->poolKey != m_impl->poolKey) continue;
                if ((from = it->second->PendingBuffer())) break;
            }
            held = new detail::TRowWatch(m_impl->poolKey, detail::kEventPrefix + name, std::move(from));
        }
        watch = held;
        watch->addRef();
    }
    TRowsMark mark;
    auto state = std::make_shared<TRowsMarkState>();
    state->watch = watch;  // the reference taken above, released with the state
    state->poolKey = m_impl->poolKey;
    state->table = name;
    state->metadata = detail::MetadataGeneration();
    if (watch->lookedAt != state->metadata) {
        // The trigger is looked for once per attachment, and again after a change of structure.
        TTransaction transaction(*this);
        TQuery query(*this, transaction);
        query.SetSQL("select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = ? and RDB$RELATION_NAME = ? and "
                     "coalesce(RDB$TRIGGER_INACTIVE, 0) = 0");
        query.Param(0).SetAsString(name + detail::kTriggerSuffix);
        query.Param(1).SetAsString(name);
        query.Open();
        watch->triggered = query.Field(0).AsInteger() > 0;
        transaction.Commit();
        watch->lookedAt = state->metadata;
    }
    if (!watch->triggered || watch->failed || m_impl->attachment != attachment) return std::nullopt;
    if ((!watch->events || watch->TakeFired()) && !detail::Wait(attachment, *watch)) return std::nullopt;
    watch->AwaitFirstCount();
    if (watch->TakeFired() && !detail::Wait(attachment, *watch)) return std::nullopt;  // the first answer came
    const std::optional<std::uint64_t> generation = watch->PendingGeneration();
    if (!generation) return std::nullopt;  // delivered meanwhile: the next mark waits again
    state->generation = *generation;
    {
        detail::TStore& store = detail::Store();
        std::lock_guard lock(store.mutex);
        const detail::TWrites& writes = store.writes[state->poolKey];
        state->writesAny = writes.any;
        state->writesOfTable = writes.Of(name);
    }
    mark.state = std::move(state);
    return mark;
}

std::optional<std::string> TDatabase::KeptRowsValue(const std::string& table, const std::string& key)
{
    if (!m_impl->attachment) Open();
    detail::TStore& store = detail::Store();
    std::lock_guard lock(store.mutex);
    auto it = store.kept.find(detail::KeptKey(m_impl->poolKey, platform::UpperCase(table), key));
    if (it == store.kept.end()) return std::nullopt;
    if (!detail::Current(store, *it->second.mark)) {
        detail::Forget(store, it);
        return std::nullopt;
    }
    store.used.splice(store.used.end(), store.used, it->second.used);
    return it->second.value;
}

void TDatabase::KeepRowsValue(const TRowsMark& mark, const std::string& key, std::string value)
{
    if (!mark.state) return;
    const TRowsMarkState& state = *mark.state;
    detail::TStore& store = detail::Store();
    std::lock_guard lock(store.mutex);
    const std::string kept = detail::KeptKey(state.poolKey, state.table, key);
    auto it = store.kept.find(kept);
    if (!detail::Current(store, state)) {
        if (it != store.kept.end()) detail::Forget(store, it);
        return;
    }
    if (it != store.kept.end()) {
        it->second.value = std::move(value);
        it->second.mark = mark.state;
        store.used.splice(store.used.end(), store.used, it->second.used);
        return;
    }
    store.used.push_back(kept);
    store.kept.emplace(kept, detail::TKept{std::move(value), mark.state, std::prev(store.used.end())});
    while (store.kept.size() > detail::kKeptLimit) detail::Forget(store, store.kept.find(store.used.front()));
}

}  // namespace db
