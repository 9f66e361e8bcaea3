/*
 * Manages pooled engine attachments and the transactions on them. TDatabase opens lazily through
 * TImpl::Attachment and keeps the TImpl of every live TQuery and TTransaction, so Close and
 * destructors can close cursors, free statements and cut back-pointers in order. A TTransaction
 * only marks itself started: the server transaction begins at the first statement, read-only
 * through Active or writable through ActiveForWrite, and a finished reader can be held on the
 * attachment for the next one. Commits report written tables and metadata changes. Free functions
 * shut databases down, bring them online, create them and run scripts.
 */
#include "platform/db/Database.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Impl.h"

namespace db {

using detail::TQuietStatus;
using detail::TStatus;

// The SQLSTATE and engine code travel with every error so callers and RethrowAtLine can classify
// it after the message is rewritten.
EDatabaseError::EDatabaseError(const std::string& message, std::string sqlState, long gdsCode)
    : std::runtime_error(message), m_sqlState(std::move(sqlState)), m_gdsCode(gdsCode)
{}

// ---- TDatabase -----------------------------------------------------------------------------------------------

Firebird::IAttachment* TDatabase::TImpl::Attachment()
{
    // The first use connects; Open throws when no file name is set or the attach fails.
    if (!attachment) self->Open();
    return attachment;
}

// A lost connection, or a server going away, marks the attachment broken so Close gives it back to
// the pool as broken; the lost flag also shapes the exception ThrowStatus raises.
void TDatabase::TImpl::Fail(const Firebird::FbException& error)
{
    const bool lost =
        detail::IsLostConnection(error.getStatus()) || detail::ServerGoing(attachment, poolKey, error.getStatus());
    if (lost) broken = true;
    detail::ThrowStatus(error.getStatus(), "", lost);
}

// The old attachment goes back as broken, and the new one is taken without asking whether it was
// pinged, so unchecked stays false afterwards.
void TDatabase::TImpl::ReplaceLost()
{
    Firebird::IAttachment* lost = attachment;
    attachment = nullptr;
    unchecked = false;
    detail::GiveBackAttachment(poolKey, lost, true);
    attachment = detail::TakeAttachment(detail::ReadConnectParams(self->FileName()));
}

// Only an attachment taken without a ping, whose first round trip just failed, is replaced here.
// Queries and transactions on it are cut loose first, and the method returns true so the caller
// retries on the new attachment.
bool TDatabase::TImpl::ReplaceUnchecked()
{
    if (!unchecked || !attachment) return false;
    broken = true;  // their statements are freed, not kept for the lost attachment
    for (TQuery::TImpl* query : queries) {
        const bool pending = query->openPending;  // still opens at its first use, on the new attachment
        query->FreeStatements();
        query->openPending = pending;
    }
    // Their server transactions are dropped without commit or rollback, and writable is cleared so
    // the next statement begins a fresh one on the new attachment.
    for (TTransaction::TImpl* transaction : transactions) {
        transaction->Release();
        transaction->writable = false;
    }
    // Reset before the swap so the new attachment does not start out broken.
    broken = false;
    ReplaceLost();
    return true;
}

// Answers from primaryKeys when it can, so each table name is queried once per open; a table
// without a primary key caches an empty list. The name is used exactly as given, both as cache key
// and as parameter.
std::vector<std::string> TDatabase::TImpl::PrimaryKey(const std::string& table)
{
    auto found = primaryKeys.find(table);
    if (found != primaryKeys.end()) return found->second;
    TTransaction transaction(*self);
    TQuery query(*self, transaction);
    query.SetSQL(
        "select s.rdb$field_name from rdb$relation_constraints c "
        "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
        "where c.rdb$relation_name = ? and c.rdb$constraint_type = 'PRIMARY KEY' order by s.rdb$field_position");
    query.Param(0).SetAsString(table);
    std::vector<std::string> columns;
    // System-table names are fixed-width CHAR and come back padded with blanks, hence the trim.
    for (query.Open(); !query.Eof(); query.Next()) columns.push_back(detail::TrimBlanks(query.Field(0).AsString()));
    transaction.Commit();
    primaryKeys[table] = columns;
    return columns;
}

// self lets the TImpl call back into the public object, e.g. Attachment calls Open.
TDatabase::TDatabase() : m_impl(std::make_unique<TImpl>()) { m_impl->self = this; }

// Close runs first so cursors and transactions end on the attachment; then the back-pointers of
// the objects still alive are cleared, and their next use throws "no longer exists" through Db().
TDatabase::~TDatabase()
{
    try {
        Close();
    } catch (...) {
        // Close only fails on the way back to the pool; the attachment is dropped then.
    }
    for (TTransaction::TImpl* transaction : m_impl->transactions) transaction->database = nullptr;
    for (TQuery::TImpl* query : m_impl->queries) query->database = nullptr;
}

// Setting the same name keeps the connection; a new name closes first so the old attachment goes
// back to the pool.
void TDatabase::SetFileName(const std::string& fileName)
{
    if (fileName == m_fileName) return;
    Close();
    m_fileName = fileName;
}

void TDatabase::Open()
{
    // A second Open on a connected database does nothing, so Attachment may call it freely.
    if (m_impl->attachment) return;
    if (m_fileName.empty()) throw EDatabaseError("The database file name is not set");
    const detail::TConnectParams params = detail::ReadConnectParams(m_fileName);
    // TakeAttachment sets unchecked when it hands out a pooled attachment without a ping; Begin
    // then treats the first transaction start as the ping.
    m_impl->attachment = detail::TakeAttachment(params, &m_impl->unchecked);
    m_impl->poolKey = params.PoolKey();
    m_impl->broken = false;
    // Cached primary keys belong to the previous connection and are read again.
    m_impl->primaryKeys.clear();
}

void TDatabase::Close()
{
    if (!m_impl->attachment) return;
    // Cursors and statements end while the attachment still exists, before any transaction they
    // run in is abandoned.
    for (TQuery::TImpl* query : m_impl->queries) {
        query->CloseCursorState();
        query->FreeStatements();
    }
    for (TTransaction::TImpl* transaction : m_impl->transactions) transaction->Abandon();
    Firebird::IAttachment* attachment = m_impl->attachment;
    m_impl->attachment = nullptr;
    // The broken flag lets the pool drop an attachment whose connection was lost instead of
    // handing it out again.
    detail::GiveBackAttachment(m_impl->poolKey, attachment, m_impl->broken);
    m_impl->broken = false;
    m_impl->unchecked = false;
}

bool TDatabase::Connected() const { return m_impl->attachment != nullptr; }

// Only user tables: system relations have a non-zero system flag, and views are left out through
// their view BLR.
std::vector<std::string> TDatabase::TableNames()
{
    TTransaction transaction(*this);
    TQuery query(*this, transaction);
    query.SetSQL("select rdb$relation_name from rdb$relations "
                 "where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null order by 1");
    std::vector<std::string> names;
    for (query.Open(); !query.Eof(); query.Next()) names.push_back(detail::TrimBlanks(query.Field(0).AsString()));
    transaction.Commit();
    return names;
}

std::vector<TColumnInfo> TDatabase::Columns(const std::string& table)
{
    TTransaction transaction(*this);
    TQuery query(*this, transaction);
    query.SetSQL(
        "select rf.rdb$field_name, f.rdb$field_type, coalesce(f.rdb$field_sub_type, 0), "
        "coalesce(f.rdb$field_scale, 0), coalesce(f.rdb$field_precision, 0), "
        "coalesce(f.rdb$character_length, f.rdb$field_length), coalesce(rf.rdb$null_flag, f.rdb$null_flag, 0), "
        "iif(f.rdb$computed_blr is null, 0, 1) "
        "from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where rf.rdb$relation_name = ? order by rf.rdb$field_position");
    // The name is upper-cased to match how the engine stores unquoted identifiers, so "orders"
    // finds ORDERS.
    query.Param(0).SetAsString(platform::UpperCase(table));
    std::vector<TColumnInfo> columns;
    for (query.Open(); !query.Eof(); query.Next()) {
        TColumnInfo column;
        column.name = detail::TrimBlanks(query.Field(0).AsString());
        const int blrType = query.Field(1).AsInteger();
        const int subType = query.Field(2).AsInteger();
        // The engine stores the scale as zero or negative; NUMERIC(9,2) has field type 8 and scale
        // -2, which becomes scale 2 and so Numeric with precision 9.
        const int scale = -query.Field(3).AsInteger();
        // Subtypes 1 and 2 mark an exact numeric even with scale 0, which would otherwise read as
        // a plain integer.
        const bool exact = scale > 0 || subType == 1 || subType == 2;
        switch (blrType) {
        case 7: column.type = exact ? TFieldType::Numeric : TFieldType::SmallInt; break;
        case 8: column.type = exact ? TFieldType::Numeric : TFieldType::Integer; break;
        case 16: column.type = exact ? TFieldType::Numeric : TFieldType::BigInt; break;
        case 10: column.type = TFieldType::Float; break;
        case 11:
        case 27: column.type = TFieldType::Double; break;
        case 12: column.type = TFieldType::Date; break;
        case 13: column.type = TFieldType::Time; break;
        case 35: column.type = TFieldType::TimeStamp; break;
        case 23: column.type = TFieldType::Boolean; break;
        case 14: column.type = TFieldType::Char; break;
        case 37:
        case 40: column.type = TFieldType::VarChar; break;
        // The blob subtype decides: 1 gives a text blob, any other a binary one.
        case 261: column.type = subType == 1 ? TFieldType::TextBlob : TFieldType::BinaryBlob; break;
        default: column.type = TFieldType::Unknown; break;
        }
        if (column.type == TFieldType::Char || column.type == TFieldType::VarChar)
            column.size = query.Field(5).AsInteger();
        if (column.type == TFieldType::Numeric) {
            column.scale = scale;
            column.precision = query.Field(4).AsInteger();
        }
        // The column's own null flag wins over its domain's; a flag of 0 or none at all means
        // nullable.
        column.nullable = query.Field(6).AsInteger() == 0;
        column.computed = query.Field(7).AsInteger() != 0;
        columns.push_back(std::move(column));
    }
    transaction.Commit();
    return columns;
}

std::shared_ptr<const std::vector<TColumnInfo>> TDatabase::KeptColumns(const std::string& table)
{
    const std::string name = platform::UpperCase(table);
    Firebird::IAttachment* attachment = m_impl->Attachment();
    // Columns are kept per attachment and upper-cased name, so every TDatabase sharing a pooled
    // attachment shares the list.
    if (detail::TColumnsPtr kept = detail::TakeColumns(attachment, name)) return kept;
    auto columns = std::make_shared<const std::vector<TColumnInfo>>(Columns(name));
    // Read on the attachment that was looked at, or on its replacement (a lost one is replaced by the read).
    if (!columns->empty() && m_impl->attachment == attachment) detail::KeepColumns(attachment, name, columns);
    return columns;
}

// Connects when needed so the value is looked up on the attachment it would have been kept on.
std::optional<std::string> TDatabase::KeptValue(const std::string& key, std::chrono::seconds maxAge)
{
    return detail::TakeValue(m_impl->Attachment(), key, maxAge);
}

void TDatabase::KeepValue(const std::string& key, std::string value)
{
    // Keeps nothing while disconnected; it never opens a connection just to store a value.
    if (m_impl->attachment) detail::KeepValue(m_impl->attachment, key, std::move(value));
}

// The column list is a snapshot taken at construction; FindFresh can replace it once.
TTableColumns::TTableColumns(TDatabase& database, std::string table)
    : m_database(database), m_table(std::move(table)), m_columns(database.KeptColumns(m_table))
{}

const TColumnInfo* FindColumn(const std::vector<TColumnInfo>& columns, std::string_view name)
{
    for (const TColumnInfo& column : columns)
        if (platform::SameText(column.name, name)) return &column;
    return nullptr;
}

// A miss rereads the columns straight from the database once per object, so a column added after
// the list was kept is found while repeated misses cost nothing more.
const TColumnInfo* TTableColumns::FindFresh(std::string_view name)
{
    const TColumnInfo* found = Find(name);
    if (found || m_fresh) return found;
    m_columns = std::make_shared<const std::vector<TColumnInfo>>(m_database.Columns(m_table));
    m_fresh = true;
    return Find(name);
}

// ---- TTransaction --------------------------------------------------------------------------------------------

namespace {

// Throws the failure of a commit: where the attachment went while changes were being committed, nobody knows
// whether they were stored (ECommitOutcomeUnknown); otherwise as any failure.
[[noreturn]] void FailCommit(TDatabase::TImpl& database, const Firebird::FbException& error, bool changed)
{
    // Fail always throws; the catches only reshape what comes out of it.
    try {
        database.Fail(error);
    } catch (const ECommitOutcomeUnknown&) {
        throw;
    } catch (const ELostConnection& lost) {
        // A lost connection before any change was committed leaves nothing in doubt and stays an
        // ordinary ELostConnection.
        if (!changed) throw;
        throw ECommitOutcomeUnknown(std::string("The connection was lost while changes were being committed: they may "
                                                "or may not be stored (") +
                                        lost.what() + ")",
                                    lost.SqlState(), lost.GdsCode());
    }
    // Never reached; it satisfies [[noreturn]] for the compiler.
    throw EDatabaseError("The commit failed");  // Fail always throws
}

// A commit or rollback that keeps the transaction going (commits: a commit). On failure the transaction stays as it
// was, unless the connection is lost: then it is over and its queries are closed.
template <typename TCall>
void EndRetaining(TTransaction::TImpl& impl, TCall call, bool commits = false)
{
    // Started but with no server transaction means no statement has run yet, so there is nothing
    // to commit or roll back.
    if (!impl.started) throw EDatabaseError("The transaction is not active");
    if (!impl.transaction) return;
    // Taken before call, since the writes count as committed or not only by what the commit did.
    const bool changed = commits && (impl.wroteAnyTable || !impl.wroteTables.empty());
    try {
        TStatus status;
        call(*impl.transaction, status);
    } catch (const Firebird::FbException& e) {
        // After a lost connection the server transaction is gone, so the cursors close and the
        // transaction ends before the error is thrown.
        if (detail::IsLostConnection(e.getStatus())) {
            impl.CloseQueries();
            impl.Release();
            impl.End();
        }
        FailCommit(impl.Db(), e, changed);
    }
}

// The setting DatabaseLockTimeout: seconds a statement waits for a row another transaction holds, 1 to 3600
// (default 5). Long enough for the other call to end, short enough that a call does not hang on a stuck one.
int LockTimeoutSetting() { return static_cast<int>(platform::ReadCountSetting("DatabaseLockTimeout", 5, 3600)); }

}  // namespace

TDatabase::TImpl& TTransaction::TImpl::Db() const
{
    if (!database) throw EDatabaseError("The database of this transaction no longer exists");
    return database->Impl();
}

// A negative lockTimeout means not set; SetLockTimeout stores 0 or more, so once set it overrides
// the setting, 0 included.
int TTransaction::TImpl::LockTimeout() const { return lockTimeout >= 0 ? lockTimeout : LockTimeoutSetting(); }

namespace {

// The row waits of this thread's TRowWaitScope.
struct TRowWaitState {
    // Depth of nested TRowWaitScope objects; only the outermost one starts a new deadline.
    int scopes = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // set by the first wait
};
thread_local TRowWaitState t_rowWaits;

}  // namespace

TRowWaitScope::TRowWaitScope()
{
    // Only the outermost scope clears the deadline, so every wait inside nested scopes shares the
    // one set by the first.
    if (t_rowWaits.scopes++ == 0) t_rowWaits.deadline.reset();
}

// The deadline is left in place; the next outermost scope clears it.
TRowWaitScope::~TRowWaitScope() { --t_rowWaits.scopes; }

// Outside any scope, or before the first wait set the deadline, time is always left.
bool RowWaitTimeLeft()
{
    return t_rowWaits.scopes == 0 || !t_rowWaits.deadline || std::chrono::steady_clock::now() < *t_rowWaits.deadline;
}

// The setting is read once, so a changed setting applies from the next TRowWait on.
TRowWait::TRowWait() : m_seconds(LockTimeoutSetting()) {}

// Tells whether to retry a statement blocked on a held row, sleeping before it returns true.
bool TRowWait::Again(std::chrono::steady_clock::time_point started)
{
    // A timeout of 0 means no retry at all.
    if (m_seconds <= 0) return false;
    // Inside a scope the thread's shared deadline is used, otherwise this object's own.
    std::optional<std::chrono::steady_clock::time_point>& deadline =
        t_rowWaits.scopes > 0 ? t_rowWaits.deadline : m_deadline;
    // The first wait fixes the deadline from when its statement started, so later waits only use
    // up what is left.
    if (!deadline) deadline = started + std::chrono::seconds(m_seconds);
    const auto now = std::chrono::steady_clock::now();
    if (now >= *deadline) return false;
    // The sleep never runs past the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(m_pause, *deadline - now));
    // Backoff doubles up to 50 ms: a 10 ms pause becomes 20, 40, then stays at 50.
    m_pause = std::min(m_pause * 2, std::chrono::milliseconds(50));
    return true;
}

// Starts the transaction on first use; a read-only server transaction may be reused from the
// attachment's held reader.
Firebird::ITransaction* TTransaction::TImpl::Active()
{
    if (!started) self->StartTransaction();
    // An existing transaction is used as it is, writable or not.
    if (!transaction) Begin(false);
    return transaction;
}

// Upgrades to a writable server transaction on first need; the read-only one is parked in readOnly
// with its call count and ended at commit or rollback.
Firebird::ITransaction* TTransaction::TImpl::ActiveForWrite()
{
    if (!started) self->StartTransaction();
    if (transaction && writable) return transaction;
    if (transaction) {
        readOnly = transaction;
        readOnlyCalls = readerCalls;
        transaction = nullptr;
    }
    try {
        Begin(true);
    } catch (...) {
        if (!transaction && readOnly && database) {  // the read-only one stays what the transaction runs on
            transaction = readOnly;
            readOnly = nullptr;
        }
        throw;
    }
    return transaction;
}

void TTransaction::TImpl::EndReadOnly(bool commit) { EndReader(readOnly, readOnlyCalls, commit); }

// Hands a finished read-only transaction to the attachment for the next reader instead of ending
// it. It is held only on a live, unbroken attachment, not when readerTied is set, and when
// HoldReader accepts it; calls is how many uses it has had. On success the caller's pointer is
// cleared.
bool TTransaction::TImpl::HoldOnAttachment(Firebird::ITransaction*& reader, unsigned calls)
{
    const TDatabase::TImpl* db = database ? &database->Impl() : nullptr;
    if (!reader || !db || !db->attachment || db->broken || readerTied ||
        !detail::HoldReader(db->attachment, {reader, calls}))
        return false;
    reader = nullptr;
    return true;
}

// Only a read-only transaction may be held.
bool TTransaction::TImpl::HoldIfReading() { return !writable && HoldOnAttachment(transaction, readerCalls); }

// A held reader needs nothing more; otherwise it is committed or rolled back, and the pointer is
// cleared either way.
void TTransaction::TImpl::EndReader(Firebird::ITransaction*& reader, unsigned calls, bool commit)
{
    if (!reader || HoldOnAttachment(reader, calls)) return;
    TQuietStatus status;
    if (commit)
        reader->commit(&status);
    else
        reader->rollback(&status);
    if (status.Failed()) reader->release();  // a read-only transaction holds nothing: it is dropped either way
    reader = nullptr;
}

// Starts the server transaction: a read-only start first tries the attachment's held reader,
// otherwise a new one is begun, read or write as asked.
void TTransaction::TImpl::Begin(bool write)
{
    TDatabase::TImpl& db = Db();
    Firebird::IAttachment* attachment = db.Attachment();
    try {
        if (!write) {
            // The attachment's held reader. On an attachment taken without a ping, the first statement stands for
            // the ping (TDatabase::TImpl::ReplaceUnchecked).
            if (const detail::THeldReader held = detail::TakeReader(attachment); held.transaction) {
                transaction = held.transaction;
                // Calls count the uses of a held reader across the transactions that took it over.
                readerCalls = held.calls + 1;
                writable = false;
                return;
            }
        }
        TStatus status;
        std::unique_ptr<Firebird::IXpbBuilder, void (*)(Firebird::IXpbBuilder*)> tpb(
            detail::Util()->getXpbBuilder(&status, Firebird::IXpbBuilder::TPB, nullptr, 0),
            [](Firebird::IXpbBuilder* p) { p->dispose(); });
        // Each transaction is read-committed with record versions and nowait, writable only when
        // write is set.
        tpb->insertTag(&status, write ? isc_tpb_write : isc_tpb_read);
        tpb->insertTag(&status, isc_tpb_read_committed);
        tpb->insertTag(&status, isc_tpb_rec_version);
        // The engine answers a held row at once: the statement's own wait (WaitingForRows) keeps one deadline for
        // it and every run after, where a wait of the engine's would come on top, again at each run.
        tpb->insertTag(&status, isc_tpb_nowait);
        // unchecked is cleared first so this path runs once per attachment, even when the start
        // below fails.
        if (db.unchecked) {
            // The first round trip on an attachment taken from the pool without a ping stands for the ping: where
            // the server was restarted or the attachment killed meanwhile, nothing has run on it yet, so it is
            // replaced and the transaction started on the new one.
            db.unchecked = false;
            detail::TQuietStatus first;
            transaction = attachment->startTransaction(&first, tpb->getBufferLength(&status), tpb->getBuffer(&status));
            if (!first.Failed()) {
                writable = write;
                readerCalls = 1;
                return;
            }
            transaction = nullptr;
            // Failures other than a lost connection throw as they are; only a dead attachment is
            // replaced.
            if (!detail::IsLostConnection(&first)) detail::ThrowStatus(&first);
            db.ReplaceLost();
            attachment = db.attachment;
        }
        // On an attachment already checked, or its replacement, a failure here reaches Fail
        // through the catch below.
        transaction = attachment->startTransaction(&status, tpb->getBufferLength(&status), tpb->getBuffer(&status));
        writable = write;
        readerCalls = 1;
    } catch (const Firebird::FbException& e) {
        // Fail always throws, so transaction stays null after a failed start.
        db.Fail(e);
    }
}

// Closes the cursors of this transaction's queries only; the statements stay prepared.
void TTransaction::TImpl::CloseQueries()
{
    if (!database) return;
    for (TQuery::TImpl* query : database->Impl().queries)
        if (query->transaction == self) query->CloseCursorState();
}

// Drops the handles without commit or rollback, for transactions that can no longer be ended on
// the server.
void TTransaction::TImpl::Release()
{
    if (transaction) transaction->release();
    transaction = nullptr;
    if (readOnly) readOnly->release();
    readOnly = nullptr;
}

// Ends the transaction without committing, quietly, for Close and the destructor: a reader may be
// held for reuse, a writer is rolled back.
void TTransaction::TImpl::Abandon()
{
    if (transaction && !writable) {
        EndReader(transaction, readerCalls, false);
    } else if (transaction) {
        TQuietStatus status;
        transaction->rollback(&status);
        if (status.Failed()) transaction->release();
        transaction = nullptr;
    }
    EndReadOnly(false);
    End();
}

// An empty name stands for writes to an unknown table; a table is listed once however often it is
// written.
void TTransaction::TImpl::NoteWrite(const std::string& table)
{
    if (table.empty())
        wroteAnyTable = true;
    else if (std::find(wroteTables.begin(), wroteTables.end(), table) == wroteTables.end())
        wroteTables.push_back(table);
}

// Each write is reported once under the pool key through detail::RowsWritten, then forgotten.
void TTransaction::TImpl::TellWrites()
{
    if ((wroteTables.empty() && !wroteAnyTable) || !database) return;
    detail::RowsWritten(database->Impl().poolKey, wroteTables, wroteAnyTable);
    wroteTables.clear();
    wroteAnyTable = false;
}

// Resets only the state; the handles must already be ended or released, since the pointers are
// simply cleared. commits and changedMetadata survive.
void TTransaction::TImpl::End()
{
    wroteTables.clear();  // told by a commit before, or rolled back
    wroteAnyTable = false;
    transaction = nullptr;
    readOnly = nullptr;
    writable = false;
    started = false;
    readerTied = false;
}

// Registers with the database so Close and the database's destructor can reach it.
TTransaction::TTransaction(TDatabase& database) : m_impl(std::make_unique<TImpl>())
{
    m_impl->self = this;
    m_impl->database = &database;
    database.Impl().transactions.push_back(m_impl.get());
}

// An active transaction is rolled back; its queries lose their transaction and any pending open,
// so their next use cannot reach the freed TImpl.
TTransaction::~TTransaction()
{
    if (m_impl->started) {
        m_impl->CloseQueries();
        m_impl->Abandon();
    }
    if (m_impl->database) {
        auto& impl = m_impl->database->Impl();
        for (TQuery::TImpl* query : impl.queries)
            if (query->transaction == this) {
                query->transaction = nullptr;
                query->openPending = false;
            }
        std::erase(impl.transactions, m_impl.get());
    }
}

TDatabase& TTransaction::Database() const
{
    if (!m_impl->database) throw EDatabaseError("The database of this transaction no longer exists");
    return *m_impl->database;
}

// Negative values are stored as 0, so a set timeout always overrides the DatabaseLockTimeout
// setting.
void TTransaction::SetLockTimeout(int seconds) { m_impl->lockTimeout = seconds < 0 ? 0 : seconds; }

// Marks the transaction started; the server transaction itself begins with the first statement.
void TTransaction::StartTransaction()
{
    if (m_impl->started) throw EDatabaseError("The transaction is already active");
    m_impl->Db().Attachment();  // connects now, so that a database that cannot be opened says so here
    m_impl->started = true;
}

void TTransaction::Commit()
{
    if (!m_impl->started) throw EDatabaseError("The transaction is not active");
    // Cursors close before the commit ends the transaction they read from.
    m_impl->CloseQueries();
    // With no statement run, or a reader handed to the attachment, there is nothing to commit.
    if (!m_impl->transaction || m_impl->HoldIfReading()) {
        m_impl->End();
        return;
    }
    try {
        TStatus status;
        // The metadata change is posted inside the same transaction, so it is committed with it.
        if (m_impl->changedMetadata) detail::PostMetadataChange(m_impl->Db().Attachment(), m_impl->transaction);
        m_impl->transaction->commit(&status);
        // Only commits of writable transactions are counted.
        if (m_impl->writable) ++m_impl->commits;
        m_impl->TellWrites();
        m_impl->transaction = nullptr;
        // The read-only transaction parked by ActiveForWrite ends after the writer.
        m_impl->EndReadOnly(true);
        m_impl->End();
        // Announced only after a successful commit.
        if (m_impl->changedMetadata) detail::MetadataChanged();
        m_impl->changedMetadata = false;
    } catch (const Firebird::FbException& e) {
        // On a failure that is not a lost connection the transaction stays active, so the caller
        // can still roll it back.
        const bool changed = m_impl->wroteAnyTable || !m_impl->wroteTables.empty();
        m_impl->TellWrites();  // the commit may have happened all the same
        if (detail::IsLostConnection(e.getStatus())) {
            m_impl->Release();
            m_impl->End();
        }
        FailCommit(m_impl->Db(), e, changed);
    }
}

// Commits and keeps the same server transaction; written tables are reported whether the commit
// succeeded or failed.
void TTransaction::CommitRetaining()
{
    TTransaction::TImpl& impl = *m_impl;
    try {
        EndRetaining(
            impl,
            [&impl](Firebird::ITransaction& transaction, TStatus& status) {
                if (impl.changedMetadata) detail::PostMetadataChange(impl.Db().Attachment(), &transaction);
                transaction.commitRetaining(&status);
                if (impl.writable) ++impl.commits;
            },
            true);
    } catch (...) {
        impl.TellWrites();  // the commit may have happened all the same
        throw;
    }
    // Written tables are reported only after the commit, so a failure before it leaves them
    // counted with the transaction.
    impl.TellWrites();
    if (impl.changedMetadata) detail::MetadataChanged();
    impl.changedMetadata = false;
}

// Cursors close before the rollback; with no statement run, or a reader held for reuse, only the
// state ends.
void TTransaction::Rollback()
{
    if (!m_impl->started) throw EDatabaseError("The transaction is not active");
    // Cleared first so no metadata change is announced for work that is rolled back.
    m_impl->changedMetadata = false;
    m_impl->CloseQueries();
    if (!m_impl->transaction || m_impl->HoldIfReading()) {
        m_impl->End();
        return;
    }
    try {
        TStatus status;
        m_impl->transaction->rollback(&status);
        m_impl->transaction = nullptr;
        m_impl->EndReadOnly(false);
        m_impl->End();
    } catch (const Firebird::FbException& e) {
        m_impl->Release();  // a transaction that cannot roll back is of no further use
        m_impl->End();
        m_impl->Db().Fail(e);
    }
}

// Writes are forgotten before the rollback, so EndRetaining sees no changes and a lost connection
// gives a plain ELostConnection.
void TTransaction::RollbackRetaining()
{
    m_impl->changedMetadata = false;
    m_impl->wroteTables.clear();
    m_impl->wroteAnyTable = false;
    EndRetaining(*m_impl,
                 [](Firebird::ITransaction& transaction, TStatus& status) { transaction.rollbackRetaining(&status); });
}

bool TTransaction::InTransaction() const { return m_impl->started; }

bool TTransaction::Wrote() const { return m_impl->wrote; }

unsigned TTransaction::Commits() const { return m_impl->commits; }

// ---- databases and scripts -----------------------------------------------------------------------------------

namespace {

// Attaches with the usual parameter block and one more item, and detaches again: how the engine takes a
// database's shutdown and online requests.
void AttachWith(const std::string& file, unsigned char tag, int value, unsigned char tag2 = 0, int value2 = 0)
{
    // The attach itself carries the request; the attachment is dropped again at once.
    const detail::TConnectParams params = detail::ReadConnectParams(file);
    const std::vector<unsigned char> base = detail::BuildDpb(params);
    try {
        TStatus status;
        std::unique_ptr<Firebird::IXpbBuilder, void (*)(Firebird::IXpbBuilder*)> dpb(
            detail::Util()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, base.data(),
                                          static_cast<unsigned>(base.size())),
            [](Firebird::IXpbBuilder* p) { p->dispose(); });
        dpb->insertInt(&status, tag, value);
        if (tag2 != 0) dpb->insertInt(&status, tag2, value2);
        const unsigned length = dpb->getBufferLength(&status);
        const unsigned char* bytes = dpb->getBuffer(&status);
        detail::ClearStaleErrno();
        Firebird::IAttachment* attachment =
            detail::Provider()->attachDatabase(&status, params.Target().c_str(), length, bytes);
        detail::DropAttachment(attachment);
    } catch (const Firebird::FbException& e) {
        const ISC_STATUS* v = e.getStatus()->getErrors();
        // Status vector items take two slots each, and a C-string item takes three (kind, length,
        // text); the scan stops at the end marker.
        for (std::size_t i = 0; v[i] != isc_arg_end; i += v[i] == isc_arg_cstring ? 3 : 2)
            if (v[i] == isc_arg_gds && (v[i + 1] == isc_shutfail || v[i + 1] == isc_shutinprog))
                throw EDatabaseInUse("the database " + file + " is in use by another connection", "", v[i + 1]);
        detail::ThrowStatus(e.getStatus(), params.FailureContext());
    }
}

}  // namespace

void ShutdownSingleUser(const std::string& file)
{
    // This process's own pooled attachments are dropped first so they do not count as other
    // connections.
    DropPooledAttachments(file);
    // Single-user shutdown with a delay of 0: the request does not wait for other attachments to
    // leave, and an attachment still there makes it fail, which AttachWith reports as
    // EDatabaseInUse.
    AttachWith(file, isc_dpb_shutdown, isc_dpb_shut_attachment | isc_dpb_shut_single, isc_dpb_shutdown_delay, 0);
}

void BringOnline(const std::string& file)
{
    DropPooledAttachments(file);
    AttachWith(file, isc_dpb_online, isc_dpb_shut_normal);
}

// Returns the engine's shutdown mode, 0 when online; pooled attachments are dropped before and
// after, so no connection of this process stays open on the file.
int ShutdownMode(const std::string& file)
{
    DropPooledAttachments(file);
    int mode = 0;
    try {
        TDatabase database;
        database.SetFileName(file);
        TTransaction transaction(database);
        TQuery query(database, transaction);
        query.SetSQL("select MON$SHUTDOWN_MODE from MON$DATABASE");
        query.Open();
        mode = query.Field(0).AsInteger();
        transaction.Commit();
    } catch (const EDatabaseError& error) {
        DropPooledAttachments(file);
        // These two codes mean the database is shut down and the attach was refused, reported as
        // EDatabaseInUse.
        if (error.GdsCode() == isc_shutdown || error.GdsCode() == isc_att_shutdown)
            throw EDatabaseInUse("the database " + file + " is shut down and in use by another connection", "",
                                 error.GdsCode());
        throw;
    }
    // The TDatabase has given its attachment back at the end of the try block, so this drop closes
    // it too.
    DropPooledAttachments(file);
    return mode;
}

bool BringOnlineIfShutDown(const std::string& file)
{
    // Mode 0 is online; any other mode is brought back online.
    if (ShutdownMode(file) == 0) return false;
    BringOnline(file);
    return true;
}

void CreateDatabase(const std::string& file, int pageSize)
{
    const detail::TConnectParams params = detail::ReadConnectParams(file);
    // The page size goes into the parameter block used to create the file.
    const std::vector<unsigned char> dpb = detail::BuildDpb(params, pageSize);
    try {
        TStatus status;
        Firebird::IAttachment* attachment = detail::Provider()->createDatabase(
            &status, params.Target().c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
        try {
            detail::ClearStaleErrno();
            // The new database is only created here; the attachment is detached at once.
            attachment->detach(&status);
        } catch (...) {
            // A failed detach still frees the handle before the error is turned into
            // EDatabaseError below.
            attachment->release();
            throw;
        }
    } catch (const Firebird::FbException& e) {
        detail::ThrowStatus(e.getStatus(), params.FailureContext());
    }
}

namespace {

// The first count words, split on white space and upper-cased: "set names utf8" with count 2 gives
// SET and NAMES.
std::vector<std::string> Words(const std::string& text, std::size_t count)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (words.size() < count && i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(platform::UpperCase(text.substr(start, i - start)));
    }
    return words;
}

// Commands of the interactive tool that only change its own display or session.
bool IsSessionCommand(const std::vector<std::string>& words)
{
    static const char* const kSetCommands[] = {
        "NAMES", "SQL",      "AUTODDL", "ECHO",    "BAIL",        "LIST", "STATS", "COUNT",    "PLAN",   "PLANONLY",
        "TIME",  "WARNINGS", "WNG",     "HEADING", "BLOBDISPLAY", "BLOB", "WIDTH", "ROWCOUNT", "EXPLAIN"};
    // Only SET followed by a listed word is skipped; SET TRANSACTION or SET GENERATOR go to the
    // server.
    if (words.size() < 2 || words[0] != "SET") return false;
    return std::any_of(std::begin(kSetCommands), std::end(kSetCommands),
                       [&](const char* command) { return words[1] == command; });
}

}  // namespace

namespace detail {

namespace {

// Throws the error again with message, when it is of kind E.
template <class E>
void RethrowAs(const EDatabaseError& error, const std::string& message)
{
    // Matches the kind or any kind derived from it, and throws a new E carrying the message with
    // the same SQLSTATE and code.
    if (dynamic_cast<const E*>(&error)) throw E(message, error.SqlState(), error.GdsCode());
}

}  // namespace

// Every kind of Database.h has its line here; a new kind there needs one too (ScriptErrorTest lists them).
[[noreturn]] void RethrowAtLine(const EDatabaseError& error, int line)
{
    const std::string message = "Script line " + std::to_string(line) + ": " + error.what();
    // This kind carries the value and the problem, so it is rebuilt with them rather than through
    // RethrowAs.
    if (const auto* fit = dynamic_cast<const EValueDoesNotFit*>(&error))
        throw EValueDoesNotFit(message, fit->SqlState(), fit->GdsCode(), fit->Value(), fit->Problem());
    // The first kind that matches is thrown, so a derived kind must come before any kind it
    // derives from; the rest become plain EDatabaseError.
    RethrowAs<ELostConnection>(error, message);
    RethrowAs<EUniqueViolation>(error, message);
    RethrowAs<EUpdateConflict>(error, message);
    RethrowAs<EDatabaseInUse>(error, message);
    throw EDatabaseError(message, error.SqlState(), error.GdsCode());
}

}  // namespace detail

// Runs each statement of a script in one transaction on database. COMMIT and ROLLBACK are done
// through the transaction and then it is started again, and a failure rolls back and is rethrown
// with its script line.
void ExecuteScript(TDatabase& database, const std::string& sqlText)
{
    const std::vector<detail::TScriptStatement> statements = detail::SplitScript(sqlText);
    // A database the script opened is closed again, whatever happens.
    struct TCloser {
        TDatabase& database;
        bool close;
        ~TCloser()
        {
            if (close) database.Close();
        }
    } closer{database, !database.Connected()};
    // The closer is declared before the transaction and query, so it is destroyed last and closes
    // only after both are gone.
    database.Open();
    TTransaction transaction(database);
    TQuery query(database, transaction);
    query.SetParamCheck(false);
    transaction.StartTransaction();
    for (const detail::TScriptStatement& statement : statements) {
        try {
            // Two words are enough to recognise session commands, COMMIT WORK and CREATE DATABASE.
            const std::vector<std::string> words = Words(statement.text, 2);
            if (IsSessionCommand(words)) continue;
            // Only COMMIT or ROLLBACK alone or followed by WORK is handled here; COMMIT RETAIN and
            // the like go to the server as written.
            if (!words.empty() && (words[0] == "COMMIT" || words[0] == "ROLLBACK") &&
                (words.size() == 1 || words[1] == "WORK")) {
                if (words[0] == "COMMIT")
                    transaction.Commit();
                else
                    transaction.Rollback();
                transaction.StartTransaction();
                continue;
            }
            // A script cannot change what it runs on, so statements that would connect or create a
            // database are refused.
            if (!words.empty() && (words[0] == "CONNECT" || (words.size() == 2 && words[0] == "CREATE" &&
                                                             (words[1] == "DATABASE" || words[1] == "SCHEMA"))))
                throw EDatabaseError("A script run here cannot connect or create databases");
            query.SetSQL(statement.text);
            query.ExecSQL();
            // Read before Close, which ends the statement.
            const unsigned type = query.Impl().statementType;
            query.Close();
            if (type == isc_info_sql_stmt_ddl) transaction.CommitRetaining();  // later statements use it
        } catch (const EDatabaseError& error) {
            // The rollback also ends the script's transaction before the error is rethrown; a
            // rollback failure is dropped so the statement's error is reported.
            if (transaction.InTransaction()) {
                try {
                    transaction.Rollback();
                } catch (const EDatabaseError&) {
                    // the statement's own error is the one to report
                }
            }
            // The error gets the script line of the failing statement in its message, keeping its
            // kind.
            detail::RethrowAtLine(error, statement.line);
        }
    }
    // Work after the last COMMIT in the script is committed here.
    transaction.Commit();
}

}  // namespace db
