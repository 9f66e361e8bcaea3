#pragma once
// Inside the access layer: the engine's master interface, status wrappers, error translation and the attachment
// pool. Not for use outside platform/db.
#include <firebird/Interface.h>
#include <iberror.h>

#include <cerrno>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Database.h"

namespace db::detail {

// The master interface, fetched once after the engine's environment is prepared (FIREBIRD, FIREBIRD_LOCK).
Firebird::IMaster* Master();
Firebird::IUtil* Util();
Firebird::IProvider* Provider();

// The engine as Debian 12 ships it (Firebird 3.0.11) reads errno after a successful fstat of a shared file it opens
// (its lock and monitor files, at attach and detach and in monitoring queries) and tries again while errno says
// EINTR. Nothing resets errno on success: an EINTR left behind by any earlier interrupted call of the same thread
// makes it spin for ever, holding the engine's init lock that every process of the lock folder waits for. Every
// call into the engine is made with errno cleared: the wrappers below clear it when they are made, right before
// the call they serve.
inline void ClearStaleErrno() { errno = 0; }

// The engine status a TStatus wraps: the calling thread's own, cleared, while no other TStatus of the thread holds
// it (asking the engine for a status allocates one, and a page makes a TStatus for every call into the engine, each
// fetch among them); else a new one. Given back, or disposed, by ReleaseStatus.
Firebird::IStatus* AcquireStatus();
void ReleaseStatus(Firebird::IStatus* status);

// A status that throws Firebird::FbException on error (the exception carries a copy of the error).
class TStatus : public Firebird::ThrowStatusWrapper {
public:
    TStatus() : Firebird::ThrowStatusWrapper(AcquireStatus()) { ClearStaleErrno(); }
    ~TStatus() { ReleaseStatus(status); }
    TStatus(const TStatus&) = delete;
    TStatus& operator=(const TStatus&) = delete;
};

// A status for clean-up paths: errors are kept, not thrown.
class TQuietStatus : public Firebird::CheckStatusWrapper {
public:
    TQuietStatus() : Firebird::CheckStatusWrapper(Master()->getStatus()) { ClearStaleErrno(); }
    ~TQuietStatus() { dispose(); }
    TQuietStatus(const TQuietStatus&) = delete;
    TQuietStatus& operator=(const TQuietStatus&) = delete;
    bool Failed() const { return (getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
};

// True when the status carries one of the engine's error codes.
bool HasCode(const Firebird::IStatus* status, std::initializer_list<intptr_t> codes);
// True when the status says the attachment is gone, or (at an attach) that the server is not there or stops.
bool IsLostConnection(const Firebird::IStatus* status);
// True when the status says another transaction holds a row the statement would change (an update conflict or a
// deadlock), but not that a wait for it timed out.
bool IsRowConflict(const Firebird::IStatus* status);
// The typed EDatabaseError for an engine status; a context, when given, goes before the engine's message. lost: an
// ELostConnection whatever the status says.
[[noreturn]] void ThrowStatus(const Firebird::IStatus* status, const std::string& context = "", bool lost = false);

// Interfaces released on every path.
template <class T>
struct TReleaser {
    void operator()(T* p) const
    {
        if (p) p->release();
    }
};

// Where and as whom to attach, from the registry stand-in's settings.
struct TConnectParams {
    std::string server;  // "host[/port]", empty for the embedded engine
    std::string file;    // absolute for the embedded engine
    std::string user;
    std::string password;  // never logged
    std::string PoolKey() const;
    std::string Target() const;  // the connection string
    // What an attach failure through a server says first: the server and the user (never the password); empty
    // for the embedded engine, whose messages name the file already.
    std::string FailureContext() const;
};
TConnectParams ReadConnectParams(const std::string& file);
// The DPB every attachment carries (user, password, UTF8, dialect 3); page size > 0 adds what creating needs.
std::vector<unsigned char> BuildDpb(const TConnectParams& params, int createPageSize = 0);

// An attachment of the pool or a new one. Without `unchecked` every idle attachment is pinged before it is handed
// over. With it, only one idle for the setting DatabasePingAfter (seconds, default 30; 0 pings every one) is
// pinged: a pooled attachment used more recently is handed over as it is and *unchecked is set, and its first
// round trip (the start of a transaction) stands for the ping (TTransaction replaces it when that finds it lost).
Firebird::IAttachment* TakeAttachment(const TConnectParams& params, bool* unchecked = nullptr);
// How many idle attachments the pool keeps: per database file as many as the host runs workers
// (platform::HostWorkers), and across all files the setting DatabaseIdleLimit (default twice that).
struct TPoolLimits {
    std::size_t perFile = 0;
    std::size_t total = 0;
};
TPoolLimits ReadPoolLimits();
// Back to the pool; a broken one is detached, and so are the least recently used idle ones past the limits.
void GiveBackAttachment(const std::string& poolKey, Firebird::IAttachment* attachment, bool broken);
// The idle attachments of one pool key (all keys when empty).
std::size_t IdleAttachmentCount(const std::string& poolKey = "");
// Detaches and releases, ignoring errors.
void DropAttachment(Firebird::IAttachment* attachment);
// Whether an engine error on an attachment through a server (pool key) comes of the server's going: a server that
// stops answers the requests under way with errors of every kind (a cursor not open, one open already). True where
// the attachment's server was found going, for a cursor the server holds otherwise than this process, and, for an
// error that is no answer to the statement's own values or rows, where the server now takes no connections. Always
// false for the embedded engine.
bool ServerGoing(Firebird::IAttachment* attachment, const std::string& poolKey, const Firebird::IStatus* status);
// Detaches every idle attachment of the pool (the stop of a process).
void DetachIdle();
// Ends the watch of the idle attachments through a server (the engine stops).
void StopWatch();
// Lets the engine go within a bound at the end of the process (an exit handler); ends the process when it does not.
void StopEngineAtExit();
// An absolute, normal form of a database file's path.
std::string NormalFile(const std::string& file);

// Prepared statements kept per attachment (StatementCache.cpp). TakeStatement hands over a kept statement of that
// text (or null: prepare it), KeepStatement takes one back when its query is done with it (or frees it), and
// DropStatements frees those of an attachment that is about to be detached (and ends its held reader). A statement
// may be kept with its shape (what describing it told), which is handed over with it: it does not change while the
// statement lives.
struct TStatementShape;
using TShapePtr = std::shared_ptr<const TStatementShape>;
Firebird::IStatement* TakeStatement(Firebird::IAttachment* attachment, const std::string& text,
                                    TShapePtr* shape = nullptr);
void KeepStatement(Firebird::IAttachment* attachment, const std::string& text, Firebird::IStatement*& statement,
                   TShapePtr shape = nullptr);
void DropStatements(Firebird::IAttachment* attachment);
// A table's columns kept with the statements of the attachment (null: not kept, read them); KeepColumns keeps them
// unless a structure change came after the last TakeColumns or TakeStatement of the attachment.
using TColumnsPtr = std::shared_ptr<const std::vector<TColumnInfo>>;
TColumnsPtr TakeColumns(Firebird::IAttachment* attachment, const std::string& table);
void KeepColumns(Firebird::IAttachment* attachment, const std::string& table, TColumnsPtr columns);
// A value kept with the statements of the attachment (see TDatabase::KeptValue): TakeValue answers it while it is
// younger than maxAge, KeepValue keeps it unless a structure change came after the last look at the cache.
std::optional<std::string> TakeValue(Firebird::IAttachment* attachment, const std::string& key,
                                     std::chrono::steady_clock::duration maxAge);
void KeepValue(Firebird::IAttachment* attachment, const std::string& key, std::string value);
std::size_t CachedStatementCount(Firebird::IAttachment* attachment);
// The cursors this thread has opened, each a statement run that returns rows (a round trip through a server).
std::uint64_t CursorsOpened();
void CountCursor();
// The read-only read-committed transaction an attachment holds between calls (StatementCache.cpp): a call that
// only reads runs in it, and starts and ends nothing in the engine. TakeReader hands it over (transaction null: none
// held, or the one held had served its calls and is ended); HoldReader takes one back, false when the attachment
// already holds one (the caller ends its own).
struct THeldReader {
    Firebird::ITransaction* transaction = nullptr;
    unsigned calls = 0;  // the calls it has served
};
THeldReader TakeReader(Firebird::IAttachment* attachment);
bool HoldReader(Firebird::IAttachment* attachment, const THeldReader& reader);
// A table's structure changed in this process: no statement kept before it is used again.
void MetadataChanged();
// Tells every other program with an attachment of the database, once the transaction commits.
void PostMetadataChange(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction);
// How many structure changes this process has seen (of its own, of other programs through a lost server).
std::uint64_t MetadataGeneration();
// Lets go of an event callback whose wait was cancelled or delivered: the engine's event thread may still be calling
// it, so it is released a minute later.
void RetireEventCallback(Firebird::IEventCallback* callback);
// While one lives, the callbacks this thread retires are held back, and their minute starts when it ends: around the
// detach of an attachment, whose connection's event thread may call them until the detach has returned, however
// long that took (a server that does not answer).
class TRetireAfterDetach {
public:
    TRetireAfterDetach();
    ~TRetireAfterDetach();
    TRetireAfterDetach(const TRetireAfterDetach&) = delete;
    TRetireAfterDetach& operator=(const TRetireAfterDetach&) = delete;

private:
    std::vector<Firebird::IEventCallback*> m_held;
    std::vector<Firebird::IEventCallback*>* m_outer;
};

// Readings kept for a table's rows (KeptRows.cpp, TDatabase::MarkRows). DropRowWatches ends the waits for the
// tables' events of an attachment about to be detached (what was kept under them goes); RowsWritten tells that a
// commit of this process wrote to the tables of a database (pool key), or to any of them.
void DropRowWatches(Firebird::IAttachment* attachment);
void RowsWritten(const std::string& poolKey, const std::vector<std::string>& tables, bool anyTable);
// The table an INSERT, UPDATE, DELETE, UPDATE OR INSERT or MERGE writes, as the catalogue names it (an unquoted name
// upper-cased); "" for any other statement or one it cannot tell.
std::string WrittenTable(std::string_view sql);
// Whether nothing of the mark's table has changed since it was taken, as far as this process knows now.
bool RowsMarkCurrent(const TRowsMark& mark);

}  // namespace db::detail
