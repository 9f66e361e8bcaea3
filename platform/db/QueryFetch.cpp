// The query component, its fetching: the fields of the current row (TField), rows kept packed as they are read,
// and each value decoded from the engine's message when it is asked for, blobs on first use.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"
#include "platform/db/QueryParts.h"

namespace db {

// ---- TField --------------------------------------------------------------------------------------------------

TField::TField(TQuery& owner, std::size_t index) : m_owner(owner), m_index(index) {}
// A TField holds only its query and a column index, so each accessor goes through Impl() and reads
// whatever descriptor and row the query holds when it is called.
const std::string& TField::Name() const { return m_owner.Impl().Field(m_index).name; }
TFieldType TField::DataType() const { return m_owner.Impl().Field(m_index).kind; }
int TField::Size() const { return m_owner.Impl().Field(m_index).chars; }
// The descriptor keeps a numeric scale negative, so a Numeric field of scale -2 reports 2
// decimals; every other kind reports 0.
int TField::Scale() const { return DataType() == TFieldType::Numeric ? -m_owner.Impl().Field(m_index).scale : 0; }
bool TField::IsNull() const { return m_owner.Impl().IsNull(m_index); }
std::string TField::AsString() const { return detail::ToString(m_owner.Impl().Value(m_index)); }
int TField::AsInteger() const
{
    // The value is read at 64 bits and narrowed only after a range check, so 3000000000 throws
    // rather than wrapping to a negative int.
    const std::int64_t value = AsInt64();
    if (value < INT32_MIN || value > INT32_MAX)
        throw EDatabaseError("The value of field '" + Name() + "' is out of the integer range");
    return static_cast<int>(value);
}
std::int64_t TField::AsInt64() const { return detail::ToInt64(m_owner.Impl().Value(m_index)); }
double TField::AsFloat() const { return detail::ToFloat(m_owner.Impl().Value(m_index)); }
platform::TDateTime TField::AsDateTime() const { return detail::ToDateTime(m_owner.Impl().Value(m_index)); }
bool TField::AsBoolean() const { return detail::ToBoolean(m_owner.Impl().Value(m_index)); }
// A blob comes back from DecodeCurrent as Text holding its bytes, so reading it as a string gives
// the same result.
std::string TField::AsBlob() const { return AsString(); }
void TField::Clear() { m_owner.Impl().SetValue(m_index, TValue::Null()); }
void TField::SetAsString(const std::string& value) { m_owner.Impl().SetValue(m_index, TValue::Text(value)); }
void TField::SetAsInteger(int value) { m_owner.Impl().SetValue(m_index, TValue::Integer(value)); }
void TField::SetAsInt64(std::int64_t value) { m_owner.Impl().SetValue(m_index, TValue::Integer(value)); }
void TField::SetAsFloat(double value) { m_owner.Impl().SetValue(m_index, TValue::Float(value)); }
void TField::SetAsDateTime(platform::TDateTime value) { m_owner.Impl().SetValue(m_index, TValue::TimeStamp(value)); }
void TField::SetAsBoolean(bool value) { m_owner.Impl().SetValue(m_index, TValue::Boolean(value)); }
// The bytes are kept as a Text value, the same kind a blob is read back as.
void TField::SetAsBlob(const std::string& bytes) { m_owner.Impl().SetValue(m_index, TValue::Text(bytes)); }

// A row is kept packed: per field a null byte, then the value (a VARCHAR only as long as its text).
// The row is measured first and its room taken at once: appended field by field, its text grew several times.
void TQuery::TImpl::Pack(const unsigned char* b, std::string& packed) const
{
    // Bytes a field takes after its null byte: none when null, the 2-byte length plus the text for
    // a VARCHAR (so "abc" takes 5 whatever its declared length), else the field's full length.
    const auto valueSize = [b](const TFieldDesc& f) -> std::size_t {
        if (detail::Load<short>(b + f.nullOffset) != 0) return 0;
        return f.type == SQL_VARYING ? 2 + detail::Load<unsigned short>(b + f.offset) : f.length;
    };
    // One null byte per field, before any value bytes are added.
    std::size_t total = fields.size();
    for (const TFieldDesc& f : fields) total += valueSize(f);
    packed.clear();
    packed.reserve(total);
    for (const TFieldDesc& f : fields) {
        const bool null = detail::Load<short>(b + f.nullOffset) != 0;
        packed += static_cast<char>(null ? 1 : 0);
        packed.append(reinterpret_cast<const char*>(b + f.offset), valueSize(f));
    }
}

namespace {

// Field f of a packed row at pos into the row buffer b (its null flag, and its value unless null); pos moves past it.
void UnpackOne(const TFieldDesc& f, const std::string& packed, std::size_t& pos, unsigned char* b, bool write)
{
    // Every field starts with its null byte; the buffer's indicator is set to -1 for null and 0
    // otherwise.
    const bool null = packed[pos++] != 0;
    if (write) detail::Store<short>(b + f.nullOffset, null ? -1 : 0);
    // A null field has no value bytes, so its buffer bytes keep whatever they held before.
    if (null) return;
    // The size is worked out even when nothing is written, because pos must move past this field
    // for the next one to be found.
    std::size_t size = f.length;
    if (f.type == SQL_VARYING)
        size = 2 + detail::Load<unsigned short>(reinterpret_cast<const unsigned char*>(packed.data() + pos));
    if (write) std::memcpy(b + f.offset, packed.data() + pos, size);
    pos += size;
}

}  // namespace

void TQuery::TImpl::Unpack(const std::string& packed)
{
    std::size_t pos = 0;
    for (const TFieldDesc& f : fields) UnpackOne(f, packed, pos, buffer, true);
    // Cached blob text belongs to the row it was read from, so it is dropped for the new row.
    blobCache.assign(fields.size(), std::nullopt);
}

// Only field index of a packed row into the current row's buffer, for a look at that field alone: the row is
// unpacked whole before anything else reads it.
void TQuery::TImpl::UnpackField(const std::string& packed, std::size_t index)
{
    std::size_t pos = 0;
    // The earlier fields are walked without being written, because a VARCHAR's size varies row by
    // row and only reading each one finds where field index starts.
    for (std::size_t i = 0; i <= index; ++i) UnpackOne(fields[i], packed, pos, buffer, i == index);
}

bool TQuery::TImpl::FetchOne()
{
    // Once exhausted, or with no cursor, this answers false without asking the engine again.
    if (exhausted || !cursor) {
        exhausted = true;
        return false;
    }
    try {
        TStatus status;
        // Any result other than OK ends the rows: the cursor is closed and exhausted is set, so
        // later calls stop at the check above.
        if (cursor->fetchNext(&status, fetchBuffer) != Firebird::IStatus::RESULT_OK) {
            exhausted = true;
            CloseCursorOf(cursor);
            return false;
        }
    } catch (const Firebird::FbException& e) {
        Db().Fail(e);
    }
    // The new packed row starts from spareRow's string rather than a fresh one.
    rows.emplace_back(std::move(spareRow));
    Pack(fetchBuffer, rows.back());
    // fetchBuffer still holds this row exactly as fetched, which lets MoveTo swap it in instead of
    // unpacking.
    lastFetchedInPlace = true;
    // A blob an expression made stays with the transaction until it ends, read or not.
    if (AnyBlob())
        for (const TFieldDesc& f : fields)
            if (f.type == SQL_BLOB && detail::Load<short>(fetchBuffer + f.nullOffset) == 0 &&
                detail::MadeByExpression(detail::Load<ISC_QUAD>(fetchBuffer + f.offset)))
                Tr().readerTied = true;
    return true;
}

void TQuery::TImpl::MoveTo(std::size_t index)
{
    current = index;
    // Only the newest row, fetched and not yet shown, can be swapped in; after the swap
    // fetchBuffer holds the previous row's bytes, which the next fetch overwrites.
    if (lastFetchedInPlace && index + 1 == rows.size()) {
        // The row as fetched is the row as unpacked: a null field's value and the bytes past a text's length are
        // never read.
        std::swap(buffer, fetchBuffer);
        lastFetchedInPlace = false;
        blobCache.assign(fields.size(), std::nullopt);
        return;
    }
    // Any other row is rebuilt from its packed copy.
    Unpack(rows[index]);
}

void TQuery::TImpl::CheckActive() const
{
    if (!active) throw EDatabaseError("The query is not open");
}

void TQuery::TImpl::CheckBrowse()
{
    // A pending edit or insert is posted before the dataset leaves the current row.
    if (state == TDataSetState::Edit || state == TDataSetState::Insert) self->Post();
}

std::size_t TQuery::TImpl::FieldIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (platform::SameText(fields[i].name, name)) return i;
    // A name that is not found gives fields.size(), which callers test with index >=
    // fields.size().
    return fields.size();
}

const TFieldDesc& TQuery::TImpl::Field(std::size_t index) const
{
    // A TField keeps its index across statements, so an index past the current fields means the
    // statement now has fewer columns.
    if (index >= fields.size()) throw EDatabaseError("The field belongs to an earlier statement of the query");
    return fields[index];
}

bool TQuery::TImpl::IsNull(std::size_t index) const
{
    CheckActive();
    // Called only for its range check.
    Field(index);
    // While editing or inserting, a value set on the field wins over the row's stored one.
    if ((state == TDataSetState::Edit || state == TDataSetState::Insert) && edits[index]) return edits[index]->IsNull();
    // An inserted row with nothing set, or an empty result, reads as null.
    if (state == TDataSetState::Insert || rows.empty()) return true;
    return detail::Load<short>(buffer + fields[index].nullOffset) != 0;
}

TValue TQuery::TImpl::Value(std::size_t index)
{
    CheckActive();
    Field(index);
    if ((state == TDataSetState::Edit || state == TDataSetState::Insert) && edits[index]) return *edits[index];
    if (state == TDataSetState::Insert || rows.empty()) return TValue::Null();
    return DecodeCurrent(index, true);
}

TValue TQuery::TImpl::DecodeCurrent(std::size_t index, bool readBlob)
{
    const TFieldDesc& f = fields[index];
    const unsigned char* b = buffer;
    if (detail::Load<short>(b + f.nullOffset) != 0) return TValue::Null();
    const unsigned char* p = b + f.offset;
    // The descriptor's scale is negative; decimals is its positive count, so a scale of -2 gives
    // 2.
    const int decimals = -f.scale;
    switch (f.type) {
    case SQL_VARYING: {
        const unsigned short length = detail::Load<unsigned short>(p);
        return TValue::Text(std::string(reinterpret_cast<const char*>(p + 2), length));
    }
    case SQL_TEXT: {
        std::string text(reinterpret_cast<const char*>(p), f.length);
        // Octet text is raw bytes: its padding is kept as it is.
        if ((f.charSet & 0xFF) == detail::kCharSetOctets) return TValue::Text(std::move(text));
        // The engine pads to the byte length; the value is padded to the declared characters.
        text = detail::TrimBlanks(std::move(text));
        // Characters are counted as bytes for charset NONE and as UTF-8 code points otherwise; for
        // example, "ab" in a CHAR(5) is trimmed to 2 characters and padded back to "ab   ".
        const std::size_t chars = (f.charSet & 0xFF) == detail::kCharSetNone ? text.size() : detail::Utf8Length(text);
        if (chars < static_cast<std::size_t>(f.chars)) text.append(f.chars - chars, ' ');
        return TValue::Text(std::move(text));
    }
    // A Numeric keeps its scaled integer with its decimals, so a stored 12345 with scale -2
    // becomes Integer(12345, 2).
    case SQL_SHORT: return TValue::Integer(detail::Load<std::int16_t>(p), f.kind == TFieldType::Numeric ? decimals : 0);
    case SQL_LONG: return TValue::Integer(detail::Load<std::int32_t>(p), f.kind == TFieldType::Numeric ? decimals : 0);
    case SQL_INT64: return TValue::Integer(detail::Load<std::int64_t>(p), f.kind == TFieldType::Numeric ? decimals : 0);
    case SQL_FLOAT: return TValue::Float(detail::Load<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return TValue::Float(detail::Load<double>(p));
    case SQL_TYPE_DATE: return TValue::Date(detail::DecodeIscDate(detail::Load<ISC_DATE>(p)));
    case SQL_TYPE_TIME: return TValue::Time(detail::DecodeIscTime(detail::Load<ISC_TIME>(p)));
    case SQL_TIMESTAMP: {
        const auto ts = detail::Load<ISC_TIMESTAMP>(p);
        return TValue::TimeStamp(detail::DecodeIscTimeStamp(ts.timestamp_date, ts.timestamp_time));
    }
    case SQL_BOOLEAN: return TValue::Boolean(detail::Load<unsigned char>(p) != 0);
    case SQL_BLOB: {
        // Without readBlob a blob reads as null and nothing is read from the engine.
        if (!readBlob) return TValue::Null();
        // The cache is sized to the current fields before it is indexed.
        if (blobCache.size() != fields.size()) blobCache.assign(fields.size(), std::nullopt);
        // A blob is read at most once per row: later reads use the cache until Unpack or MoveTo
        // clears it.
        if (!blobCache[index]) blobCache[index] = ReadBlob(detail::Load<ISC_QUAD>(p));
        return TValue::Text(*blobCache[index]);
    }
    default: return TValue::Null();
    }
}

std::string TQuery::TImpl::ReadBlob(const ISC_QUAD& id)
{
    TDatabase::TImpl& db = Db();
    std::string bytes;
    try {
        TStatus status;
        ISC_QUAD blobId = id;
        // As in FetchOne, a blob made by an expression ties the transaction to this reader.
        if (detail::MadeByExpression(id)) Tr().readerTied = true;
        Firebird::IBlob* blob = db.Attachment()->openBlob(&status, Tr().Active(), &blobId, 0, nullptr);
        try {
            std::vector<char> chunk(detail::kBlobChunk);
            for (;;) {
                unsigned length = 0;
                // Segments of up to kBlobChunk bytes are appended by their returned length until
                // the engine reports no more data.
                const int result =
                    blob->getSegment(&status, static_cast<unsigned>(chunk.size()), chunk.data(), &length);
                if (result == Firebird::IStatus::RESULT_NO_DATA) break;
                bytes.append(chunk.data(), length);
            }
            blob->close(&status);
        } catch (...) {
            blob->release();
            throw;
        }
    } catch (const Firebird::FbException& e) {
        db.Fail(e);
    }
    return bytes;
}

void TQuery::TImpl::SetValue(std::size_t index, const TValue& value)
{
    // Values can be set only on a row being edited or inserted.
    if (state != TDataSetState::Edit && state != TDataSetState::Insert)
        throw EDatabaseError("The query is not in edit or insert state");
    const TFieldDesc& f = Field(index);
    // A field with no relation, or of unknown kind, has no table column to write back to.
    if (f.relation.empty() || f.kind == TFieldType::Unknown)
        throw EDatabaseError("Field '" + f.name + "' cannot be modified");
    // The value is converted now, with the scale as decimals, so a value the column cannot hold
    // fails when it is set.
    edits[index] = detail::ConvertForField(value, f.kind, -f.scale);
}

}  // namespace db
