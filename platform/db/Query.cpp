// The query component (TQuery, TParam): preparing, opening and executing a statement and moving over its rows.
// Its other parts have units of their own: QueryBind.cpp (describing a statement and building its input),
// QueryFetch.cpp (fields and rows), QueryLocate.cpp (Locate) and QueryPost.cpp (Append, Edit, Post).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"
#include "platform/db/QueryParts.h"

namespace db {

// ---- TParam --------------------------------------------------------------------------------------------------

TParam::TParam(std::string name) : m_name(std::move(name)), m_value(std::make_unique<TValue>()) {}
TParam::~TParam() = default;
bool TParam::IsNull() const { return m_value->IsNull(); }
// Clear replaces only the value with a null one; the TParam stays at its place in params, so every
// slot that points at it binds a null on the next Open or ExecSQL.
void TParam::Clear() { *m_value = TValue::Null(); }
void TParam::SetAsString(const std::string& value) { *m_value = TValue::Text(value); }
void TParam::SetAsInteger(int value) { *m_value = TValue::Integer(value); }
void TParam::SetAsInt64(std::int64_t value) { *m_value = TValue::Integer(value); }
void TParam::SetAsFloat(double value) { *m_value = TValue::Float(value); }
void TParam::SetAsDateTime(platform::TDateTime value) { *m_value = TValue::TimeStamp(value); }
// Only the date part is kept, and it is stored as a Date value, so BuildInput sends it as
// SQL_TYPE_DATE (4 bytes) and not as a timestamp.
void TParam::SetAsDate(platform::TDateTime value) { *m_value = TValue::Date(platform::DateOf(value)); }
void TParam::SetAsBoolean(bool value) { *m_value = TValue::Boolean(value); }
// Blob bytes are held as a Text value. BuildInput writes such a text into a newly created blob
// when the statement describes the parameter as SQL_BLOB, and sends it as a VARCHAR otherwise.
void TParam::SetAsBlob(const std::string& bytes) { *m_value = TValue::Text(bytes); }
// Copies the value that the field's owning query holds at the field's index, so a parameter of one
// query can be filled from a field of another.
void TParam::SetFromField(const TField& field) { *m_value = field.m_owner.Impl().Value(field.m_index); }

// ---- TQuery internals ----------------------------------------------------------------------------------------

TDatabase::TImpl& TQuery::TImpl::Db() const
{
    // Throws instead of dereferencing a null database pointer; the engine-facing code of the query
    // reaches the attachment through this or through Tr.
    if (!database) throw EDatabaseError("The database of this query no longer exists");
    return database->Impl();
}

TTransaction::TImpl& TQuery::TImpl::Tr() const
{
    if (!transaction) throw EDatabaseError("The transaction of this query no longer exists");
    return transaction->Impl();
}

// Runs once until parsed is reset (SetSQL, SetParamCheck). Slots with the same non-empty name,
// compared with SameText, share one TParam, and each unnamed slot gets its own. For example, slot
// names {"A", "", "A"} give two params and slotParam {0, 1, 0}. Because params is rebuilt, values
// set before a reparse are dropped.
void TQuery::TImpl::Parse()
{
    if (parsed) return;
    parsedSql = detail::ParsedParams(sql, paramCheck);
    params.clear();
    slotParam.clear();
    for (const std::string& name : parsedSql->slotNames) {
        std::size_t index = params.size();
        if (!name.empty()) {
            for (std::size_t i = 0; i < params.size(); ++i)
                if (platform::SameText(params[i]->Name(), name)) index = i;
        }
        // index still equals params.size() either because the slot is unnamed or because no
        // earlier param had its name, so a new param is added.
        if (index == params.size()) params.push_back(std::make_unique<TParam>(name));
        slotParam.push_back(index);
    }
    parsed = true;
}

// Does nothing once a statement exists. Otherwise it reuses a statement and shape kept for the
// same text, or prepares a new one, and then sizes the field list and the row buffers from the
// shape. The loop runs at most twice: a lost connection is retried once, and only when the
// database could replace an attachment taken without a ping. Any other failure goes to db.Fail.
void TQuery::TImpl::EnsurePrepared()
{
    if (statement) return;
    Parse();
    if (platform::TrimmedView(sql).empty()) throw EDatabaseError("The query has no SQL statement");
    TDatabase::TImpl& db = Db();
    for (bool replaced = false;; replaced = true) {
        try {
            TStatus status;
            Firebird::ITransaction* tra = Tr().Active();
            Firebird::IAttachment* attachment = db.Attachment();
            statementText = parsedSql->sql;
            detail::TShapePtr kept;
            statement = detail::TakeStatement(attachment, statementText, &kept);
            if (!statement) {
                // With Firebird's prepare, a length of 0 makes the engine read the text up to its
                // terminating zero, and 3 is the SQL dialect.
                statement = attachment->prepare(&status, tra, 0, statementText.c_str(), 3,
                                                Firebird::IStatement::PREPARE_PREFETCH_METADATA);
                // A prepare that succeeded reached the engine, so the attachment counts as
                // checked.
                db.unchecked = false;
            }
            shape = kept ? std::move(kept) : detail::DescribeStatement(statement, statementText);
            statementType = shape->type;
            // Each placeholder slot must correspond to exactly one engine input, because
            // SlotValues builds the input message slot by slot.
            if (shape->inCount != slotParam.size())
                throw EDatabaseError("The statement's parameters do not match its text");
            fields = shape->fields;
            // Field objects live as long as the query (a caller may still hold one of an earlier statement).
            for (std::size_t i = fieldObjects.size(); i < fields.size(); ++i)
                fieldObjects.push_back(std::make_unique<TField>(*self, i));
            bufferLength = shape->outLength;
            // A single allocation holds two row buffers: buffer first and fetchBuffer right after
            // it. With outLength 120 it is 240 bytes, and fetchBuffer starts at offset 120. The
            // bytes are left uninitialised.
            rowBuffers = std::make_unique_for_overwrite<unsigned char[]>(2 * bufferLength);
            buffer = rowBuffers.get();
            fetchBuffer = buffer + bufferLength;
            lastFetchedInPlace = false;
            return;
        } catch (const Firebird::FbException& e) {
            // FreeStatements also resets the cursor state, so a failed prepare leaves the query
            // inactive with no statement.
            FreeStatements();
            // On an attachment taken without a ping, the first call that reaches the engine stands for the ping.
            if (!replaced && detail::IsLostConnection(e.getStatus()) && db.ReplaceUnchecked()) continue;
            db.Fail(e);
        } catch (...) {
            FreeStatements();
            throw;
        }
    }
}

// The flag is cleared before Open is called, so an Open that throws does not leave a pending open
// to run again on the next access.
void TQuery::TImpl::OpenIfPending()
{
    if (!openPending) return;
    openPending = false;
    self->Open();
}

void TQuery::TImpl::CloseCursorOf(Firebird::IResultSet*& which)
{
    // A cursor that fails to close marks the database broken, and GiveBack then frees statements
    // instead of keeping them for reuse.
    if (!detail::CloseCursor(which) && database) database->Impl().broken = true;
}

// Returns the query to an empty, inactive set with eof and bof both true. shrink_to_fit and the
// fresh spareRow release the memory that a large result held.
void TQuery::TImpl::CloseCursorState()
{
    openPending = false;
    CloseCursorOf(cursor);
    GiveBack(keyedStatement, keyedText);
    active = false;
    exhausted = false;
    rows.clear();
    rows.shrink_to_fit();
    spareRow = std::string();
    lastFetchedInPlace = false;
    current = 0;
    eof = bof = true;
    blobCache.clear();
    edits.clear();
    state = TDataSetState::Inactive;
}

// A statement is handed back to the attachment's store under its text only while the database
// exists and is not broken. Otherwise it is freed.
void TQuery::TImpl::GiveBack(Firebird::IStatement*& kept, const std::string& text, detail::TShapePtr keptShape)
{
    if (!kept) return;
    if (database && !database->Impl().broken)
        detail::KeepStatement(database->Impl().attachment, text, kept, std::move(keptShape));
    else
        detail::FreeStatement(kept);
}

void TQuery::TImpl::FreeStatements()
{
    CloseCursorState();
    for (auto& [text, postStatement] : postStatements) GiveBack(postStatement, text);
    postStatements.clear();
    // A DDL statement is freed outright, while any other statement is kept with its shape for the
    // next prepare of the same text.
    if (statementType == isc_info_sql_stmt_ddl)
        detail::FreeStatement(statement);  // run once; kept statements are for what runs again
    else
        GiveBack(statement, statementText, std::move(shape));
    shape.reset();
    statementType = 0;
}

// Gives one pointer per slot, in placeholder order, so a param used in two slots appears twice.
// The pointers stay valid only until the next Parse clears params.
std::vector<const TValue*> TQuery::TImpl::SlotValues() const
{
    std::vector<const TValue*> values;
    for (std::size_t index : slotParam) values.push_back(&params[index]->Value());
    return values;
}

// ---- TQuery --------------------------------------------------------------------------------------------------

TQuery::TQuery(TDatabase& database, TTransaction& transaction) : TQuery(database, transaction, nullptr) { Make(); }

// This constructor does not create the implementation; the two-argument one delegates here and
// then calls Make.
TQuery::TQuery(TDatabase& database, TTransaction& transaction, const char* standingSql)
    : m_database(&database), m_transaction(&transaction), m_standingSql(standingSql)
{
    if (&transaction.Database() != &database)
        throw EDatabaseError("A query's transaction must belong to the query's database");
}

// Registers the new implementation in the database's queries list, and the destructor removes it.
// The const_cast lets the back pointer self be set from a const method.
TQuery::TImpl& TQuery::Make() const
{
    auto impl = std::make_unique<TImpl>();
    impl->self = const_cast<TQuery*>(this);
    impl->database = m_database;
    impl->transaction = m_transaction;
    if (m_standingSql) impl->sql = m_standingSql;
    m_database->Impl().queries.push_back(impl.get());
    m_impl = std::move(impl);
    return *m_impl;
}

TQuery::~TQuery()
{
    if (m_impl && m_impl->database) {
        // Statements are handed back or freed while the database still exists, before the query
        // leaves the database's list.
        m_impl->FreeStatements();
        // Queries mostly end in the reverse order of their making: looked for from the back.
        auto& queries = m_impl->database->Impl().queries;
        const auto found = std::find(queries.rbegin(), queries.rend(), m_impl.get());
        // std::next(found).base() turns the reverse iterator into a forward iterator to the same
        // element.
        if (found != queries.rend()) queries.erase(std::next(found).base());
    }
}

TDatabase& TQuery::Database() const
{
    if (!I().database) throw EDatabaseError("The database of this query no longer exists");
    return *I().database;
}

TTransaction& TQuery::Transaction() const
{
    if (!I().transaction) throw EDatabaseError("The transaction of this query no longer exists");
    return *I().transaction;
}

// Closing and unpreparing come before the text changes, so the statement kept or freed is the one
// of the old text. Parameters are parsed again from the new text on first use, and values given
// earlier have to be set again.
void TQuery::SetSQL(std::string sql)
{
    Close();
    Unprepare();
    I().sql = std::move(sql);
    I().parsed = false;
    I().params.clear();
    I().slotParam.clear();
    I().fields.clear();
}

const std::string& TQuery::SQL() const { return I().sql; }

void TQuery::SetParamCheck(bool check)
{
    // An unchanged setting returns early and does not close an open query.
    if (check == I().paramCheck) return;
    Close();
    Unprepare();
    I().paramCheck = check;
    I().parsed = false;
}

void TQuery::SetUniDirectional(bool uniDirectional)
{
    // A pending open runs before the mode changes, so that open still uses the earlier setting.
    I().OpenIfPending();
    I().uniDirectional = uniDirectional;
}

std::size_t TQuery::ParamCount()
{
    I().OpenIfPending();
    I().Parse();
    return I().params.size();
}

TParam& TQuery::Param(std::size_t index)
{
    I().OpenIfPending();
    I().Parse();
    if (index >= I().params.size())
        throw EDatabaseError("Parameter index " + std::to_string(index) + " is out of range");
    return *I().params[index];
}

TParam& TQuery::ParamByName(const std::string& name)
{
    I().OpenIfPending();
    I().Parse();
    for (auto& param : I().params)
        if (!param->Name().empty() && platform::SameText(param->Name(), name)) return *param;
    throw EDatabaseError("Parameter '" + name + "' not found");
}

void TQuery::Prepare()
{
    I().OpenIfPending();
    I().EnsurePrepared();
}

void TQuery::Unprepare()
{
    I().openPending = false;
    // Without a database there is nothing to free, and only the field list is cleared.
    if (I().database) I().FreeStatements();
    I().fields.clear();
}

bool TQuery::Prepared() const
{
    I().OpenIfPending();
    return I().statement != nullptr;
}

void TQuery::OpenOnFirstUse()
{
    // Only marks the query; the first accessor that calls OpenIfPending (Active, Eof, Field and
    // the others) performs the open.
    if (!I().active) I().openPending = true;
}

// A select opens a cursor and fetches its first row at once, so that a lost attachment, a locked
// row or a read-only refusal shows up inside the retry loop. Each of these cases closes the cursor
// state or re-prepares and then loops again.
void TQuery::Open()
{
    I().openPending = false;
    if (I().active) return;
    I().EnsurePrepared();
    auto& impl = I();
    if (impl.statementType != isc_info_sql_stmt_select && impl.statementType != isc_info_sql_stmt_select_for_upd) {
        // A non-select that returns an output row is run by ExecSQL, which holds that row as a
        // one-row set. A non-select without fields cannot be opened.
        if (impl.fields.empty()) throw EDatabaseError("The statement returns no rows; run it with ExecSQL");
        ExecSQL();
        return;
    }
    TDatabase::TImpl& db = impl.Db();
    // A select that locks its rows (FOR UPDATE) runs where the transaction writes; so does one that the engine
    // refuses in the read-only part (a row lock taken WITH LOCK, a procedure that writes): the first fetch says so,
    // before anything was read or changed, and the select runs again read-write.
    if (impl.shape->readsTransactionState) impl.Tr().readerTied = true;
    // The first round trip on an attachment taken without a ping stands for the ping: where it finds the attachment
    // lost (at the open or at the first fetch), the statement runs again on a new one, once.
    bool replaced = false;
    const auto replace = [&] {
        if (replaced || !db.ReplaceUnchecked()) return false;
        replaced = true;
        impl.EnsurePrepared();
        return true;
    };
    bool retried = false;  // runs again read-write
    // A select that locks its rows meets a row another transaction holds at the open or the first fetch, before
    // it read anything: it waits for the row as a statement that changes rows does (WaitingForRows).
    TRowWait rowWait(impl.Tr().LockTimeout());
    for (;;) {
        // The write part of the transaction is used for FOR UPDATE and after a read-only refusal,
        // and the read part is used otherwise.
        Firebird::ITransaction* tra = retried || impl.statementType == isc_info_sql_stmt_select_for_upd
                                          ? impl.Tr().ActiveForWrite()
                                          : impl.Tr().Active();
        // Each attempt takes its own start time and hands it to rowWait.Again to decide whether to
        // wait again.
        const auto started = std::chrono::steady_clock::now();
        try {
            TStatus status;
            TMessage input = detail::BuildInput(db, tra, impl.InMeta(), impl.SlotValues(), impl.shape.get());
            impl.cursor =
                impl.statement->openCursor(&status, tra, input.meta.get(),
                                           input.buffer.empty() ? nullptr : input.buffer.data(), impl.OutMeta(), 0);
            detail::CountCursor();
        } catch (const Firebird::FbException& e) {
            if (detail::IsLostConnection(e.getStatus()) && replace()) continue;
            if (detail::IsRowConflict(e.getStatus()) && rowWait.Again(started)) continue;
            // FailOnValues always throws, so when control leaves this catch the cursor is open.
            detail::FailOnValues(db, e, impl.InMeta(), impl.SlotValues());
        }
        impl.active = true;
        impl.state = TDataSetState::Browse;
        impl.exhausted = false;
        impl.rows.clear();
        impl.bof = true;
        try {
            // Whether the first fetch found a row decides eof, so a select with no rows opens with
            // eof and bof both true.
            impl.eof = !impl.FetchOne();
        } catch (const ELostConnection&) {
            if (replace()) continue;
            throw;
        } catch (const EUpdateConflict&) {
            if (!rowWait.Again(started)) throw;
            // Closing the cursor state before the loop continues makes the next pass open a fresh
            // cursor.
            impl.CloseCursorState();
            continue;
        } catch (const EDatabaseError& e) {
            // Only one read-write retry is made, and only for a read-only refusal in a transaction
            // that is not already writable.
            if (retried || impl.Tr().writable || e.GdsCode() != isc_read_only_trans) throw;
            impl.CloseCursorState();
            retried = true;
            continue;
        }
        // An open whose first fetch succeeded stands for the ping, so later calls are not retried
        // as lost connections.
        db.unchecked = false;
        break;
    }
    if (!impl.eof) impl.MoveTo(0);
}

void TQuery::ExecSQL()
{
    auto& impl = I();
    // Close runs first, so any cursor of an earlier run is gone before the statement executes.
    Close();
    impl.EnsurePrepared();
    switch (impl.statementType) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd: Open(); return;
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    // Transaction statements are refused here; the query's TTransaction has to run them.
    case isc_info_sql_stmt_rollback: throw EDatabaseError("Transactions are controlled through TTransaction");
    default: break;
    }
    TDatabase::TImpl& db = impl.Db();
    Firebird::ITransaction* tra = impl.Tr().ActiveForWrite();
    try {
        TStatus status;
        TMessage input = detail::BuildInput(db, tra, impl.InMeta(), impl.SlotValues(), impl.shape.get());
        const bool hasRow = !impl.fields.empty();
        // The execute is wrapped in WaitingForRows, which waits for rows that another transaction
        // holds.
        impl.Tr().WaitingForRows([&] {
            impl.statement->execute(&status, tra, input.meta.get(),
                                    input.buffer.empty() ? nullptr : input.buffer.data(),
                                    hasRow ? impl.OutMeta() : nullptr, hasRow ? impl.buffer : nullptr);
        });
        // Statement types other than insert, update and delete report 0 affected rows.
        impl.rowsAffected = 0;
        impl.Tr().wrote = true;  // anything but a select may change data
        // For DDL the written table is empty, and for other statements it is taken from the SQL
        // text.
        impl.Tr().NoteWrite(impl.statementType == isc_info_sql_stmt_ddl ? std::string()
                                                                        : detail::WrittenTable(impl.sql));
        if (impl.statementType == isc_info_sql_stmt_ddl) {
            detail::MetadataChanged();
            impl.Tr().changedMetadata = true;
        }
        if (impl.statementType == isc_info_sql_stmt_insert || impl.statementType == isc_info_sql_stmt_update ||
            impl.statementType == isc_info_sql_stmt_delete)
            impl.rowsAffected = static_cast<std::int64_t>(impl.statement->getAffectedRecords(&status));
        // The single output row becomes the whole set, marked exhausted since no cursor stands
        // behind it. A later Next therefore reaches eof.
        if (hasRow) {
            impl.rows.emplace_back();
            impl.Pack(impl.buffer, impl.rows.back());
            impl.blobCache.assign(impl.fields.size(), std::nullopt);
            impl.active = true;
            impl.exhausted = true;
            impl.state = TDataSetState::Browse;
            impl.current = 0;
            impl.eof = false;
            impl.bof = true;
        }
    } catch (const Firebird::FbException& e) {
        detail::FailOnValues(db, e, impl.InMeta(), impl.SlotValues());
    }
}

void TQuery::Close()
{
    I().openPending = false;
    // With no database there is no cursor to close, so only the flags are reset.
    if (I().database) {
        I().CloseCursorState();
    } else {
        I().active = false;
        I().state = TDataSetState::Inactive;
    }
}

bool TQuery::OpenOrPending() const { return I().active || I().openPending; }

bool TQuery::Active() const
{
    I().OpenIfPending();
    return I().active;
}

std::int64_t TQuery::RowsAffected() const { return I().rowsAffected; }

void TQuery::First()
{
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    impl.bof = true;
    impl.eof = impl.rows.empty();
    if (!impl.rows.empty()) impl.MoveTo(0);
}

void TQuery::Next()
{
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    // In one-way mode only the newest row is kept. For example, with rows [r5] and current 0,
    // FetchOne appends r6; r5 moves into spareRow, the erase leaves [r6], and the cursor moves to
    // index 0.
    if (impl.uniDirectional && !impl.rows.empty() && impl.current + 1 >= impl.rows.size()) {
        if (impl.FetchOne()) {
            impl.spareRow = std::move(impl.rows.front());
            impl.rows.erase(impl.rows.begin(), impl.rows.end() - 1);
            impl.MoveTo(0);
            impl.bof = false;
            impl.eof = false;
        } else {
            impl.eof = true;
        }
        return;
    }
    // Moves to the next held row or, at the end, fetches one more row. An empty set never fetches.
    if (impl.current + 1 < impl.rows.size() || (!impl.rows.empty() && impl.FetchOne())) {
        impl.MoveTo(impl.current + 1);
        impl.bof = false;
        impl.eof = false;
    } else {
        impl.eof = true;
    }
}

void TQuery::Prior()
{
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    // On the first row, Prior only sets bof and does not move.
    if (impl.current > 0) {
        impl.MoveTo(impl.current - 1);
        impl.eof = false;
    } else {
        impl.bof = true;
    }
}

void TQuery::Last()
{
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    // Fetches every remaining row into rows. bof stays true only when the set holds exactly one
    // row.
    while (impl.FetchOne()) {}
    if (!impl.rows.empty()) {
        impl.MoveTo(impl.rows.size() - 1);
        impl.bof = impl.rows.size() == 1;
    }
    impl.eof = true;
}

bool TQuery::Eof() const
{
    I().OpenIfPending();
    return !I().active || I().eof;
}

bool TQuery::Bof() const
{
    I().OpenIfPending();
    return !I().active || I().bof;
}

bool TQuery::IsEmpty() const
{
    I().OpenIfPending();
    // While inserting into an empty set, the set counts as not empty.
    return !I().active || (I().rows.empty() && I().state != TDataSetState::Insert);
}

int TQuery::RecNo() const
{
    I().OpenIfPending();
    const auto& impl = I();
    if (!impl.active) return 0;
    // The row being inserted is numbered after all held rows, so with 3 rows held RecNo returns 4.
    if (impl.state == TDataSetState::Insert) return static_cast<int>(impl.rows.size()) + 1;
    return impl.rows.empty() ? 0 : static_cast<int>(impl.current) + 1;
}

std::size_t TQuery::FieldCount() const
{
    I().OpenIfPending();
    return I().fields.size();
}

TField& TQuery::Field(std::size_t index)
{
    I().OpenIfPending();
    // The index is checked against fields, because fieldObjects can hold more entries that were
    // left from an earlier statement.
    if (index >= I().fields.size()) throw EDatabaseError("Field index " + std::to_string(index) + " is out of range");
    return *I().fieldObjects[index];
}

TField& TQuery::FieldByName(const std::string& name)
{
    I().OpenIfPending();
    const std::size_t index = I().FieldIndex(name);
    if (index >= I().fieldObjects.size()) throw EDatabaseError("Field '" + name + "' not found");
    return *I().fieldObjects[index];
}

bool TQuery::FieldExists(const std::string& name) const
{
    I().OpenIfPending();
    return I().FieldIndex(name) < I().fields.size();
}

std::vector<std::string> TQuery::FieldNames() const
{
    I().OpenIfPending();
    std::vector<std::string> names;
    for (const TFieldDesc& f : I().fields) names.push_back(f.name);
    return names;
}

TDataSetState TQuery::State() const
{
    I().OpenIfPending();
    return I().state;
}

}  // namespace db
