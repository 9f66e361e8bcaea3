/*
 * Builds the inputs once with ListTables, opens each side with Attach, then runs CopyAllTables,
 * which opens one transaction on each attachment and runs CopyTable for every listed table.
 * CopyTable reads a table's rows into one buffer and binds that same buffer to the INSERT, after
 * CopyBlob has swapped each non-null blob id in it for a new blob in the target. All work goes
 * through Firebird's object interfaces and a TStatus per function.
 */
#pragma once
// The bare copy of a database's rows on the engine's own interface, the reference of the upgrade benchmarks: one
// prepared INSERT per table fed with the SELECT's row buffer as its bound values, blobs copied, on attachments the
// caller holds.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/Engine.h"

namespace benchutil {

using namespace Firebird;
using db::detail::TStatus;

// columns and marks hold the same count, one "?" per column, so the INSERT's parameters line up
// with the SELECT's output row in order.
struct TTableCopy {
    std::string table;
    std::string columns;  // the columns both databases have, quoted, comma-separated
    std::string marks;
};

// The tables and columns of a database, as the copy moves them (old and new have the same schema).
inline std::vector<TTableCopy> ListTables(const std::string& file)
{
    std::vector<TTableCopy> tables;
    db::TDatabase database;
    database.SetFileName(file);
    for (const std::string& table : database.TableNames()) {
        TTableCopy copy{table, "", ""};
        for (const db::TColumnInfo& column : database.Columns(table)) {
            // Computed columns are left out of both lists; a table with columns A and B, B
            // computed, gives columns "\"A\"" and marks "?".
            if (column.computed) continue;
            copy.columns += (copy.columns.empty() ? "\"" : ", \"") + column.name + "\"";
            copy.marks += copy.marks.empty() ? "?" : ", ?";
        }
        tables.push_back(copy);
    }
    // Closing and dropping the pooled attachments leaves the file unattached for the callers that
    // attach it next.
    database.Close();
    db::DropPooledAttachments();
    return tables;
}

// Deleter for std::unique_ptr over Firebird interfaces: calls release() instead of delete, and
// skips null.
struct TRelease {
    template <class T>
    void operator()(T* p) const
    {
        if (p) p->release();
    }
};

inline IAttachment* Attach(const std::string& file)
{
    // The attachment uses the connect parameters read for the file, written into a DPB; the caller
    // owns the returned interface.
    const db::detail::TConnectParams params = db::detail::ReadConnectParams(file);
    const std::vector<unsigned char> dpb = db::detail::BuildDpb(params);
    TStatus status;
    return db::detail::Provider()->attachDatabase(&status, params.Target().c_str(), static_cast<unsigned>(dpb.size()),
                                                  dpb.data());
}

// Streams the source blob through a 32 KiB buffer into a new blob of the target transaction until
// getSegment reports RESULT_NO_DATA, then writes the new blob's id over *id so the row buffer
// points at the copy.
inline void CopyBlob(IAttachment* from, ITransaction* fromTr, IAttachment* to, ITransaction* toTr, ISC_QUAD* id)
{
    TStatus status;
    IBlob* source = from->openBlob(&status, fromTr, id, 0, nullptr);
    ISC_QUAD newId{};
    IBlob* target = to->createBlob(&status, toTr, &newId, 0, nullptr);
    char buffer[32768];
    unsigned length = 0;
    for (;;) {
        const int result = source->getSegment(&status, sizeof buffer, buffer, &length);
        if (result == IStatus::RESULT_NO_DATA) break;
        target->putSegment(&status, length, buffer);
    }
    source->close(&status);
    target->close(&status);
    *id = newId;
}

inline void CopyTable(IAttachment* from, ITransaction* fromTr, IAttachment* to, ITransaction* toTr,
                      const TTableCopy& copy)
{
    TStatus status;
    const std::string select = "SELECT " + copy.columns + " FROM \"" + copy.table + "\"";
    const std::string insert = "INSERT INTO \"" + copy.table + "\" (" + copy.columns + ") VALUES (" + copy.marks + ")";
    std::unique_ptr<IStatement, TRelease> query(
        from->prepare(&status, fromTr, 0, select.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA));
    std::unique_ptr<IMessageMetadata, TRelease> row(query->getOutputMetadata(&status));
    std::vector<unsigned> blobs;  // offsets of blob columns with their null flags
    std::vector<unsigned> blobNulls;
    for (unsigned i = 0; i < row->getCount(&status); ++i)
        if ((row->getType(&status, i) & ~1u) == SQL_BLOB) {
            blobs.push_back(row->getOffset(&status, i));
            blobNulls.push_back(row->getNullOffset(&status, i));
        }
    // One buffer of the output message length serves every fetched row and is then passed as the
    // INSERT's input.
    std::vector<unsigned char> buffer(row->getMessageLength(&status));
    std::unique_ptr<IResultSet, TRelease> cursor(query->openCursor(&status, fromTr, nullptr, nullptr, row.get(), 0));
    std::unique_ptr<IStatement, TRelease> write;
    while (cursor->fetchNext(&status, buffer.data()) == IStatus::RESULT_OK) {
        // The target table is emptied and the INSERT prepared only on the first fetched row, so an
        // empty source table leaves the target's rows as they are.
        if (!write) {
            to->execute(&status, toTr, 0, ("DELETE FROM \"" + copy.table + "\"").c_str(), 3, nullptr, nullptr, nullptr,
                        nullptr);
            write.reset(to->prepare(&status, toTr, 0, insert.c_str(), 3, 0));
        }
        for (std::size_t b = 0; b < blobs.size(); ++b) {
            short isNull = 0;
            // The null flag is a short at the column's null offset; a nonzero flag skips the blob
            // copy.
            std::memcpy(&isNull, buffer.data() + blobNulls[b], sizeof isNull);
            if (!isNull) CopyBlob(from, fromTr, to, toTr, reinterpret_cast<ISC_QUAD*>(buffer.data() + blobs[b]));
        }
        write->execute(&status, toTr, row.get(), buffer.data(), nullptr, nullptr);
    }
    cursor->close(&status);
    // After close, release() only gives up the pointer, so the deleter makes no second call on the
    // cursor.
    cursor.release();
}

// Copies every table of from into to in one transaction of each.
inline void CopyAllTables(IAttachment* from, IAttachment* to, const std::vector<TTableCopy>& tables)
{
    TStatus status;
    ITransaction* fromTr = from->startTransaction(&status, 0, nullptr);
    ITransaction* toTr = to->startTransaction(&status, 0, nullptr);
    for (const TTableCopy& copy : tables) CopyTable(from, fromTr, to, toTr, copy);
    // The target transaction commits before the source one.
    toTr->commit(&status);
    fromTr->commit(&status);
}

}  // namespace benchutil
