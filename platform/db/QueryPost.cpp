// The query component, its posting: Append, Edit, Cancel and Post, and the INSERT or UPDATE a post runs on the
// one table the query reads.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"
#include "platform/db/QueryParts.h"

namespace db {

// Builds one statement from the pending edits and runs it in the write transaction. Its RETURNING
// lists every column of the table, so the row buffer afterwards holds what the engine stored,
// triggers and defaults included. It then copies those values into the buffer and packs it into
// rows[current].
void TQuery::TImpl::RunPost()
{
    // The one table the query reads.
    std::string table;
    // Fields without a relation (expressions) are skipped. For example, columns of T plus a
    // computed column still write to T, but columns of T and U throw.
    for (const TFieldDesc& f : fields) {
        if (f.relation.empty()) continue;
        if (table.empty()) table = f.relation;
        if (f.relation != table) throw EDatabaseError("The query reads more than one table and cannot be written");
    }
    if (table.empty()) throw EDatabaseError("The query reads no table and cannot be written");
    // Only named columns of that table with a known kind are written or read back. Their order
    // here fixes the order of the RETURNING list and of the output message.
    std::vector<std::size_t> tableFields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].relation == table && !fields[i].column.empty() && fields[i].kind != TFieldType::Unknown)
            tableFields.push_back(i);
    // Only fields with an edit are sent. For example, edits on fields 0 and 2 of T give "insert
    // into "T" ("A", "C") values (?, ?)".
    std::vector<std::size_t> changed;
    for (std::size_t i : tableFields)
        if (edits[i]) changed.push_back(i);

    std::string text;
    std::vector<const TValue*> values;
    std::vector<TValue> keyValues;
    const bool inserting = state == TDataSetState::Insert;
    if (inserting) {
        if (changed.empty()) {
            text = "insert into " + detail::QuoteName(table) + " default values";
        } else {
            std::string columns, marks;
            for (std::size_t i : changed) {
                columns += (columns.empty() ? "" : ", ") + detail::QuoteName(fields[i].column);
                marks += marks.empty() ? "?" : ", ?";
                // Points into edits, which stays untouched until the statement has run; Post
                // clears it only after RunPost returns.
                values.push_back(&*edits[i]);
            }
            text = "insert into " + detail::QuoteName(table) + " (" + columns + ") values (" + marks + ")";
        }
    } else {
        // An edit that changed nothing runs no statement and leaves the row as it is.
        if (changed.empty()) return;
        std::string sets;
        for (std::size_t i : changed) {
            sets += (sets.empty() ? "" : ", ") + detail::QuoteName(fields[i].column) + " = ?";
            values.push_back(&*edits[i]);
        }
        // The row is found by its primary key; a table without one by all its other values.
        std::vector<std::size_t> keyFields;
        // Each key column must be among the query's fields of the table, because its current value
        // is the one the WHERE compares.
        const std::vector<std::string> key = Db().PrimaryKey(table);
        std::string where;
        if (!key.empty()) {
            for (const std::string& column : key) {
                auto it = std::find_if(tableFields.begin(), tableFields.end(),
                                       [&](std::size_t i) { return fields[i].column == column; });
                if (it == tableFields.end())
                    throw EDatabaseError("The key column " + column + " of " + table + " is not in the query");
                keyFields.push_back(*it);
                where += (where.empty() ? "" : " and ") + detail::QuoteName(column) + " = ?";
            }
        } else {
            for (std::size_t i : tableFields) {
                // Blobs cannot be compared, so they are left out. "is not distinct from" lets a
                // null column match a null value.
                if (fields[i].type == SQL_BLOB) continue;
                keyFields.push_back(i);
                where +=
                    (where.empty() ? "" : " and ") + detail::QuoteName(fields[i].column) + " is not distinct from ?";
            }
        }
        // Reserved so that the pointers pushed into values below stay valid; a reallocation would
        // leave them dangling.
        keyValues.reserve(keyFields.size());
        for (std::size_t i : keyFields) keyValues.push_back(DecodeCurrent(i, false));
        // Set values come first, then key values, matching the order of the marks in "set ...
        // where ...".
        for (const TValue& v : keyValues) values.push_back(&v);
        text = "update " + detail::QuoteName(table) + " set " + sets + " where " + where;
    }
    std::string returning;
    for (std::size_t i : tableFields)
        returning += (returning.empty() ? "" : ", ") + detail::QuoteName(fields[i].column);
    text += " returning " + returning;

    TDatabase::TImpl& db = Db();
    Firebird::ITransaction* tra = Tr().ActiveForWrite();
    TMetaPtr described;
    try {
        TStatus status;
        // A reference into postStatements, so whatever is assigned here stays keyed by the text
        // for the next post. A statement is taken from the attachment's cache first and prepared
        // (dialect 3) only when none is kept.
        Firebird::IStatement*& post = postStatements[text];
        if (!post) post = detail::TakeStatement(db.Attachment(), text);
        if (!post)
            post = db.Attachment()->prepare(&status, tra, 0, text.c_str(), 3,
                                            Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        described.reset(post->getInputMetadata(&status));
        TMessage input = detail::BuildInput(db, tra, described.get(), values);
        // Describes only the tableFields columns, in the same order as the RETURNING list, so
        // returned[k] below matches tableFields[k].
        TMetaPtr outSubset = detail::SubsetMeta(OutMeta(), tableFields);
        std::vector<unsigned char> output(outSubset->getMessageLength(&status), 0);
        Tr().WaitingForRows([&] {
            post->execute(&status, tra, input.meta.get(), input.buffer.empty() ? nullptr : input.buffer.data(),
                          outSubset.get(), output.data());
        });
        // Zero rows updated means the key, or all the old values when there is no key, no longer
        // match the stored row.
        if (!inserting && post->getAffectedRecords(&status) == 0)
            throw EDatabaseError("The row to update was not found: another user changed or deleted it");
        const std::vector<TFieldDesc> returned = detail::Describe(outSubset.get());
        if (inserting) {
            // A new row starts with every field null. Fields outside tableFields, such as
            // expressions, stay null, because only the returned columns are copied in.
            std::fill_n(buffer, bufferLength, 0);
            for (const TFieldDesc& f : fields) detail::Store<short>(buffer + f.nullOffset, -1);
        }
        for (std::size_t k = 0; k < tableFields.size(); ++k)
            detail::CopyField(returned[k], output.data(), fields[tableFields[k]], buffer);
        Tr().wrote = true;
        Tr().NoteWrite(table);
    } catch (const Firebird::FbException& e) {
        // Does not return; it turns the engine's failure into an error that names the value the
        // engine refused, when it can find it.
        detail::FailOnValues(db, e, described.get(), values);
    }
    // Cached blob values are dropped for every field, since the row's values may have changed.
    blobCache.assign(fields.size(), std::nullopt);
    if (inserting) {
        // The inserted row is added at the end, and the cursor is moved onto it.
        rows.emplace_back();
        lastFetchedInPlace = false;  // the last row is the one inserted, not the one fetched
        current = rows.size() - 1;
        eof = bof = false;
    }
    Pack(buffer, rows[current]);
}

// Only from browse state (CheckBrowse). It starts one empty edit slot per field, and AfterAppend
// runs once the query is in insert state.
void TQuery::Append()
{
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    impl.edits.assign(impl.fields.size(), std::nullopt);
    impl.state = TDataSetState::Insert;
    if (AfterAppend) AfterAppend(*this);
}

void TQuery::Edit()
{
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    // Already editing or inserting: the pending edits are kept.
    if (impl.state == TDataSetState::Edit || impl.state == TDataSetState::Insert) return;
    impl.edits.assign(impl.fields.size(), std::nullopt);
    // With no rows there is nothing to edit, so the edit becomes an insert.
    impl.state = impl.rows.empty() ? TDataSetState::Insert : TDataSetState::Edit;
}

void TQuery::Cancel()
{
    auto& impl = I();
    impl.OpenIfPending();
    // Outside edit and insert state there is nothing to discard.
    if (impl.state != TDataSetState::Edit && impl.state != TDataSetState::Insert) return;
    impl.edits.clear();
    impl.state = TDataSetState::Browse;
}

void TQuery::Post()
{
    auto& impl = I();
    impl.OpenIfPending();
    if (impl.state != TDataSetState::Edit && impl.state != TDataSetState::Insert)
        throw EDatabaseError("The query is not in edit or insert state");
    // BeforePost runs before the statement. If it or RunPost throws, the edits and the state stay,
    // so the caller can retry or Cancel.
    if (BeforePost) BeforePost(*this);
    impl.RunPost();
    impl.edits.clear();
    impl.state = TDataSetState::Browse;
}

}  // namespace db
