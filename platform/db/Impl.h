#pragma once
// Inside the access layer: the state behind TDatabase, TTransaction and TQuery. Not for use outside platform/db.
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/Engine.h"
#include "platform/db/SqlText.h"
#include "platform/db/Values.h"

namespace db {

struct TDatabase::TImpl {
    TDatabase* self = nullptr;
    Firebird::IAttachment* attachment = nullptr;
    std::string poolKey;
    bool broken = false;     // the attachment was lost: it is dropped, not given back
    bool unchecked = false;  // from the pool without a ping, and no round trip made on it yet
    std::vector<TTransaction::TImpl*> transactions;
    std::vector<TQuery::TImpl*> queries;
    std::map<std::string, std::vector<std::string>> primaryKeys;  // per table, for this connection

    // The attachment, connecting first when needed.
    Firebird::IAttachment* Attachment();
    // The typed error for an engine failure; a lost connection marks the attachment broken.
    [[noreturn]] void Fail(const Firebird::FbException& error);
    // The unchecked attachment turned out lost before anything ran on it: it is dropped and replaced by one that
    // answers a ping, or a new one.
    void ReplaceLost();
    // The first round trip on an unchecked attachment found it lost: nothing has run on it, so every transaction
    // and query of this database lets go of what was the lost attachment's, a new attachment takes its place, and
    // the caller runs its step again (true). False where a round trip had already been made.
    bool ReplaceUnchecked();
    std::vector<std::string> PrimaryKey(const std::string& table);
};

// A started transaction begins in the engine when it is first used: for read-committed work the moment makes no
// difference to what it sees or locks, and a call that never touches one of its databases writes nothing there.
struct TTransaction::TImpl {
    TTransaction* self = nullptr;
    TDatabase* database = nullptr;  // null once the database is destroyed
    bool started = false;           // StartTransaction ran and no commit or rollback ended it
    // The engine's, once begun. It begins read-only, whose end writes nothing to the disk; the first statement that
    // changes data makes it read-write (ActiveForWrite) for the rest of the transaction. Read committed, each
    // statement sees what was committed when it ran (and, once read-write, its own changes), so the switch changes
    // nothing that a statement sees or that another transaction sees of this one.
    Firebird::ITransaction* transaction = nullptr;
    bool writable = false;  // transaction is read-write
    // The read-only transaction that gave way to a read-write one: cursors opened in it read on to the end, which
    // ends it after the read-write one.
    Firebird::ITransaction* readOnly = nullptr;
    // The read-only transaction read what lives as long as it does (a monitoring snapshot, its context
    // variables, a blob): it is ended with the call, not held on the attachment for the next one.
    bool readerTied = false;
    unsigned readerCalls = 0;      // the calls the read-only transaction has served, this one included
    unsigned readOnlyCalls = 0;    // the same, of readOnly
    int lockTimeout = -1;          // seconds; 0 = do not wait; -1 = the setting DatabaseLockTimeout
    unsigned commits = 0;          // see TTransaction::Commits
    bool changedMetadata = false;  // ran DDL: the commit tells the other programs
    bool wrote = false;            // see TTransaction::Wrote
    // The tables the statements since the last commit or rollback wrote (anyTable: a statement that may write any),
    // counted by the readings kept for them when the commit returns (KeptRows.cpp).
    std::vector<std::string> wroteTables;
    bool wroteAnyTable = false;
    void NoteWrite(const std::string& table);  // "" for a statement whose table is not known
    void TellWrites();                         // a commit ran: the noted tables are told and forgotten

    TDatabase::TImpl& Db() const;
    // Seconds a statement waits for a row another transaction holds: its own, or the setting's.
    int LockTimeout() const;
    // Runs one execute of a statement that changes rows (run throws Firebird::FbException). Where the engine
    // answers that another transaction holds a row (the engine does not wait: an update conflict or a deadlock),
    // the failed execute changed nothing and the transaction goes on, so it is run again, read committed, on what
    // the holder committed, with pauses that grow, until the lock time-out (TRowWait).
    template <typename TRun>
    void WaitingForRows(TRun run);
    // The engine's transaction, started and begun first when needed: for reads (and the prepare of any statement).
    Firebird::ITransaction* Active();
    // The engine's transaction for a statement that may change data or lock rows: read-write from here on.
    Firebird::ITransaction* ActiveForWrite();
    void Begin(bool write);
    // Ends the read-only transaction that gave way to a read-write one (after the latter ended).
    void EndReadOnly(bool commit);
    // Holds a read-only transaction of the engine on the attachment for its next call, where it can be (true).
    bool HoldOnAttachment(Firebird::ITransaction*& reader, unsigned calls);
    // The same for the transaction it runs, when that only read.
    bool HoldIfReading();
    // Ends a read-only transaction of the engine: held where it can be, otherwise ended quietly.
    void EndReader(Firebird::ITransaction*& reader, unsigned calls, bool commit);
    // Ends whatever the transaction runs, quietly, rolling back what it wrote.
    void Abandon();
    void CloseQueries();
    void Release();  // drops the interface after the engine has ended (or lost) the transaction
    void End();      // no longer in a transaction
};

template <typename TRun>
void TTransaction::TImpl::WaitingForRows(TRun run)
{
    TRowWait wait(LockTimeout());
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        try {
            run();
            return;
        } catch (const Firebird::FbException& e) {
            if (!detail::IsRowConflict(e.getStatus()) || !wait.Again(started)) throw;
        }
    }
}

namespace detail {

// One column of a result as the engine describes it, with where it sits in the row message.
struct TFieldDesc {
    std::string name;      // label in the select list
    std::string column;    // column of the table, empty for an expression
    std::string relation;  // table, empty for an expression
    unsigned type = 0;     // SQL_* without the nullable bit
    int subType = 0;
    unsigned length = 0;
    int scale = 0;  // as the engine gives it (negative for decimals)
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    TFieldType kind = TFieldType::Unknown;
    int chars = 0;
};

struct TMetaDeleter {
    void operator()(Firebird::IMessageMetadata* p) const
    {
        if (p) p->release();
    }
};
using TMetaPtr = std::unique_ptr<Firebird::IMessageMetadata, TMetaDeleter>;

// What describing a prepared statement tells: its kind, the layouts of its messages and its result fields.
struct TStatementShape {
    unsigned type = 0;
    TMetaPtr in, out;
    unsigned inCount = 0;
    unsigned outLength = 0;
    std::vector<TFieldDesc> fields;
    bool anyBlob = false;  // a field is a blob: each fetched row is looked at for made ones
    // It reads what lives as long as its transaction: the monitoring tables (a snapshot taken at their first read,
    // kept to the transaction's end) or context variables (set on the transaction).
    bool readsTransactionState = false;

    // Input layouts built for values of given types and lengths, kept for the next values of the same: each one
    // describes the parameters (type, subtype, length, character set, scale) as they were built. A statement runs
    // again mostly with values of the same kinds, and building a layout through the engine costs more than the
    // rest of a small statement's input.
    struct TBuiltInput {
        std::vector<int> described;
        TMetaPtr meta;
    };
    mutable std::mutex builtLock;
    mutable std::vector<TBuiltInput> built;  // at most kKeptInputs, the oldest replaced first
    mutable std::size_t nextReplaced = 0;
    static constexpr std::size_t kKeptInputs = 4;
};
// The shape of statement, prepared from text.
TShapePtr DescribeStatement(Firebird::IStatement* statement, const std::string& text);

// A message made for given values: the metadata the values travel in and the bytes.
struct TMessage {
    TMetaPtr meta;
    std::vector<unsigned char> buffer;
};
// The input message of values for a statement whose parameters are described; where shape is given, a layout it
// keeps for values of the same types and lengths serves, and one built is kept there.
TMessage BuildInput(TDatabase::TImpl& db, Firebird::ITransaction* transaction, Firebird::IMessageMetadata* described,
                    const std::vector<const TValue*>& values, const TStatementShape* shape = nullptr);

void FreeStatement(Firebird::IStatement*& statement);
// False when the close failed: the cursor is let go all the same, but what the statement knows of it may be wrong,
// and the attachment is not to be trusted with it again.
bool CloseCursor(Firebird::IResultSet*& cursor);

// An event parameter buffer of one event: version 1, the name's length, the name, four bytes of count (0 to start).
std::vector<unsigned char> EventBuffer(std::string_view name);
// The count in such a buffer, as the engine delivered it (0 when the buffer is too short to hold one).
std::uint32_t EventCount(const std::vector<unsigned char>& buffer);

}  // namespace detail

struct TQuery::TImpl {
    TQuery* self = nullptr;
    TDatabase* database = nullptr;        // null once the database is destroyed
    TTransaction* transaction = nullptr;  // null once the transaction is destroyed

    std::string sql;
    bool paramCheck = true;
    bool uniDirectional = false;  // only the current row is kept
    bool parsed = false;
    std::shared_ptr<const detail::TParsedSql> parsedSql;
    std::vector<std::unique_ptr<TParam>> params;
    std::vector<std::size_t> slotParam;  // param index of each "?"

    Firebird::IStatement* statement = nullptr;
    std::string statementText;  // what it was prepared from: its key among the attachment's kept statements
    unsigned statementType = 0;
    detail::TShapePtr shape;  // of statement, kept with it
    std::vector<detail::TFieldDesc> fields;
    std::vector<std::unique_ptr<TField>> fieldObjects;

    Firebird::IResultSet* cursor = nullptr;
    Firebird::IStatement* keyedStatement = nullptr;  // the statement of a keyed locate whose rows are shown
    std::string keyedText;
    bool active = false;
    bool openPending = false;  // OpenOnFirstUse: opened by the first use
    bool exhausted = false;
    std::vector<std::string> rows;  // rows read so far, packed
    std::string spareRow;           // uniDirectional: the room of the row let go, for the next one
    std::size_t current = 0;
    bool eof = true, bof = true;
    // The current row in message layout and, after it, where the engine fetches a row to before it is packed,
    // each bufferLength long, in one allocation. Neither is filled when made: a fetch writes every byte that packing
    // reads, a row is unpacked before it is read, and a null field's value is not read.
    std::unique_ptr<unsigned char[]> rowBuffers;
    unsigned char* buffer = nullptr;
    unsigned char* fetchBuffer = nullptr;
    std::size_t bufferLength = 0;
    // fetchBuffer holds the last row of rows as the engine wrote it: moving to that row swaps the two buffers
    // instead of unpacking it (a page reads its rows in order, each right after it is fetched).
    bool lastFetchedInPlace = false;
    std::vector<std::optional<std::string>> blobCache;  // blobs of the current row, read on first use

    TDataSetState state = TDataSetState::Inactive;
    std::vector<std::optional<detail::TValue>> edits;
    std::map<std::string, Firebird::IStatement*> postStatements;  // INSERT and UPDATE texts made by Post
    std::int64_t rowsAffected = 0;

    // The prepared statement's message layouts, and whether a field is a blob (each fetched row is then looked at
    // for blobs an expression made); from its shape.
    Firebird::IMessageMetadata* InMeta() const { return shape ? shape->in.get() : nullptr; }
    Firebird::IMessageMetadata* OutMeta() const { return shape ? shape->out.get() : nullptr; }
    bool AnyBlob() const { return shape && shape->anyBlob; }

    TDatabase::TImpl& Db() const;
    TTransaction::TImpl& Tr() const;
    void Parse();
    void EnsurePrepared();
    void OpenIfPending();     // the open that OpenOnFirstUse put off, now
    void CloseCursorState();  // cursor and rows dropped, statement kept; a pending open dropped
    // Closes a cursor of this query; one whose close failed marks the attachment broken (its statements are freed,
    // not kept, and it is dropped when the database closes).
    void CloseCursorOf(Firebird::IResultSet*& which);
    void FreeStatements();
    // Back to the attachment's kept statements (freed when the attachment is gone or broken).
    void GiveBack(Firebird::IStatement*& kept, const std::string& text, detail::TShapePtr keptShape = nullptr);
    std::vector<const detail::TValue*> SlotValues() const;
    void Pack(const unsigned char* row, std::string& packed) const;
    void Unpack(const std::string& packed);
    void UnpackField(const std::string& packed, std::size_t index);  // that field alone, to look at it
    bool FetchOne();                                                 // a new row into rows; true when there was one
    void MoveTo(std::size_t index);
    void CheckActive() const;
    void CheckBrowse();                                        // posts a pending edit or insert
    std::size_t FieldIndex(const std::string& name) const;     // fields.size() when missing
    const detail::TFieldDesc& Field(std::size_t index) const;  // throws for a field of an earlier statement
    bool IsNull(std::size_t index) const;
    detail::TValue Value(std::size_t index);
    detail::TValue DecodeCurrent(std::size_t index, bool readBlob);
    void SetValue(std::size_t index, const detail::TValue& value);
    std::string ReadBlob(const ISC_QUAD& id);
    bool CanLocateByKey(std::size_t index, std::string& table, std::string& orderBy) const;
    bool KeyedLocate(std::size_t index, const std::string& value, const std::string& table, const std::string& orderBy);
    // Locate on a whole-table query whose open was put off, through the keyed select alone (the open stays put off
    // when no row holds the value); nothing when the query is not such a query (the caller opens it and searches).
    std::optional<bool> LocateUnopened(const std::string& column, const std::string& value);
    void RunPost();
};

}  // namespace db
