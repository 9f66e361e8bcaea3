// The query component, its locating: Locate, which on a select of a whole table may run a keyed select for the
// one row in place of reading the table up to it.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"
#include "platform/db/QueryParts.h"

namespace db {

bool TQuery::TImpl::CanLocateByKey(std::size_t index, std::string& table, std::string& orderBy) const
{
    if (!slotParam.empty() || !detail::IsWholeTableSelect(sql, table, orderBy)) return false;
    const TFieldDesc& f = fields[index];
    return f.relation == table && !f.column.empty() && f.type != SQL_BLOB;
}

bool TQuery::TImpl::KeyedLocate(std::size_t index, const std::string& value, const std::string& table,
                                const std::string& orderBy)
{
    const TFieldDesc& f = fields[index];
    TDatabase::TImpl& db = Db();
    Firebird::ITransaction* tra = Tr().Active();
    Firebird::IStatement* keyed = nullptr;
    Firebird::IResultSet* keyedCursor = nullptr;
    TMetaPtr keyedIn;
    const std::string keyedSql =
        "select * from " + detail::QuoteName(table) + " where " + detail::QuoteName(f.column) + " = ?" + orderBy;
    try {
        TStatus status;
        Firebird::IAttachment* attachment = db.Attachment();
        keyed = detail::TakeStatement(attachment, keyedSql);
        if (!keyed)
            keyed = attachment->prepare(&status, tra, 0, keyedSql.c_str(), 3,
                                        Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        keyedIn.reset(keyed->getInputMetadata(&status));
        TMetaPtr keyedOut(keyed->getOutputMetadata(&status));
        if (keyedOut->getCount(&status) != OutMeta()->getCount(&status))
            throw EDatabaseError("The columns of " + table + " changed while the query was open");
        const TValue wanted = TValue::Text(value);
        TMessage input = detail::BuildInput(db, tra, keyedIn.get(), {&wanted});
        // The rows arrive in the layout of the query's own rows.
        keyedCursor = keyed->openCursor(&status, tra, input.meta.get(), input.buffer.data(), OutMeta(), 0);
        detail::CountCursor();
        db.unchecked = false;        // a round trip was made: the attachment is no longer to be replaced as it stands
        lastFetchedInPlace = false;  // the keyed row is fetched to where the last row of the query was
        if (keyedCursor->fetchNext(&status, fetchBuffer) != Firebird::IStatus::RESULT_OK) {
            CloseCursorOf(keyedCursor);
            GiveBack(keyed, keyedSql);
            return false;
        }
    } catch (const Firebird::FbException& e) {
        CloseCursorOf(keyedCursor);
        detail::FreeStatement(keyed);
        // A value that the column cannot hold (too long, no number) is in no row, as the search through the rows
        // read finds too.
        if (keyedIn && detail::IsValueFailure(e.getStatus()) &&
            !detail::TextValueProblem(value, keyedIn.get(), 0).empty())
            return false;
        db.Fail(e);
    } catch (const EValueDoesNotFit&) {
        CloseCursorOf(keyedCursor);
        detail::FreeStatement(keyed);
        return false;
    } catch (...) {
        CloseCursorOf(keyedCursor);
        detail::FreeStatement(keyed);
        throw;
    }
    // The query now shows the rows of the keyed select.
    CloseCursorOf(cursor);
    GiveBack(keyedStatement, keyedText);
    keyedStatement = keyed;
    keyedText = keyedSql;
    cursor = keyedCursor;
    exhausted = false;
    rows.clear();
    rows.emplace_back();
    Pack(fetchBuffer, rows.back());
    lastFetchedInPlace = true;
    MoveTo(0);
    eof = false;
    bof = true;
    return true;
}

// The query stands on the row the keyed select found, as after an open and a search. When no row holds the value,
// the open stays put off until the query's first use, and the query then stands on the table's first row, as after
// a search that finds none. Through a server this saves opening the table and fetching its first rows, which a
// dialog that locates its record, or finds that it has none yet, never reads.
std::optional<bool> TQuery::TImpl::LocateUnopened(const std::string& column, const std::string& value)
{
    try {
        EnsurePrepared();
    } catch (...) {
        openPending = false;  // as an open that failed
        throw;
    }
    if (statementType != isc_info_sql_stmt_select || (shape && shape->readsTransactionState)) return std::nullopt;
    const std::size_t index = FieldIndex(column);
    std::string table, orderBy;
    if (index >= fields.size() || !CanLocateByKey(index, table, orderBy)) return std::nullopt;
    try {
        detail::ConvertForField(TValue::Text(value), fields[index].kind, -fields[index].scale);
    } catch (const EDatabaseError&) {
        return std::nullopt;  // a value the column cannot hold: the search as usual answers it
    }
    TDatabase::TImpl& db = Db();
    // The first round trip on an attachment taken without a ping stands for the ping, as an open's does.
    bool replaced = false;
    const auto replace = [&] {
        CloseCursorState();
        if (replaced || !db.ReplaceUnchecked()) return false;
        replaced = true;
        EnsurePrepared();
        return true;
    };
    for (;;) {
        openPending = false;
        active = true;
        state = TDataSetState::Browse;
        exhausted = true;  // no cursor of the whole table
        rows.clear();
        current = 0;
        eof = bof = true;
        try {
            const bool found = KeyedLocate(index, value, table, orderBy);
            db.unchecked = false;
            if (found) return true;
            break;
        } catch (const ELostConnection&) {
            if (replace()) continue;
            throw;
        } catch (const Firebird::FbException& e) {
            if (detail::IsLostConnection(e.getStatus()) && replace()) continue;
            CloseCursorState();
            db.Fail(e);
        } catch (...) {
            CloseCursorState();
            throw;
        }
    }
    // No row holds it: the query opens at its first use, as it would have, and stands on the table's first row.
    CloseCursorState();
    openPending = true;
    return false;
}

bool TQuery::Locate(const std::string& column, const std::string& value)
{
    auto& impl = I();
    if (impl.openPending)
        if (const std::optional<bool> found = impl.LocateUnopened(column, value)) return *found;
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    const std::size_t index = impl.FieldIndex(column);
    if (index >= impl.fields.size()) throw EDatabaseError("Field '" + column + "' not found");
    if (impl.rows.empty()) return false;
    const TFieldDesc& f = impl.fields[index];
    TValue wanted;
    try {
        wanted = detail::ConvertForField(TValue::Text(value), f.kind, -f.scale);
    } catch (const EDatabaseError&) {
        return false;  // a value the column cannot hold matches no row
    }
    const std::size_t start = impl.current;
    // A row is compared by the one field (a blob's by the whole row, whose blobs it reads), and unpacked whole
    // once it matches; a search that finds none puts the row it started from back.
    const bool oneField = f.type != SQL_BLOB;
    auto found = [&](std::size_t row) {
        if (oneField)
            impl.UnpackField(impl.rows[row], index);
        else
            impl.Unpack(impl.rows[row]);
        if (!detail::SameValue(impl.DecodeCurrent(index, true), wanted)) return false;
        if (oneField) impl.Unpack(impl.rows[row]);
        impl.current = row;
        impl.eof = false;
        impl.bof = row == 0;
        return true;
    };
    for (std::size_t row = 0; row < impl.rows.size(); ++row)
        if (found(row)) return true;
    // Rows not read yet: a whole-table query asks the engine for the row by the column; any other reads on.
    std::string table, orderBy;
    if (impl.CanLocateByKey(index, table, orderBy) && (!impl.exhausted || impl.keyedStatement)) {
        if (impl.KeyedLocate(index, value, table, orderBy)) return true;
    } else {
        while (impl.FetchOne())
            if (found(impl.rows.size() - 1)) return true;
    }
    impl.MoveTo(start);
    return false;
}

}  // namespace db
