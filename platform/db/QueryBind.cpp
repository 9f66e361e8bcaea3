// The query component, its binding: how a prepared statement is described, and the input message of its
// parameters built from the values given (each checked against what the statement declares, so that a value that
// does not fit names itself in the error).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"
#include "platform/db/QueryParts.h"

namespace db {

namespace detail {
namespace {

// Used to refuse, before sending, a text whose length the 16-bit VARCHAR prefix could not carry.
constexpr std::size_t kMaxVaryingBytes = 32765;  // the longest VARCHAR the engine declares

// Only the low byte of the character set number is looked at. Sets not listed count one byte per
// character. For example, a UTF8 column of 40 bytes holds 10 characters.
int BytesPerChar(unsigned charSet)
{
    switch (charSet & 0xFF) {
    case 3: return 3;   // UNICODE_FSS
    case 4: return 4;   // UTF8
    case 69: return 4;  // GB18030
    case 5:
    case 6:
    case 44:
    case 56:
    case 57:
    case 67:
    case 68: return 2;
    default: return 1;
    }
}

// An integer type counts as Numeric when it has a scale or subtype 1 or 2. For example, SQL_LONG
// with scale -2 is Numeric, while SQL_LONG with scale 0 and subtype 0 is Integer.
TFieldType KindOf(unsigned type, int subType, int scale)
{
    const bool exact = scale != 0 || subType == 1 || subType == 2;
    switch (type) {
    case SQL_SHORT: return exact ? TFieldType::Numeric : TFieldType::SmallInt;
    case SQL_LONG: return exact ? TFieldType::Numeric : TFieldType::Integer;
    case SQL_INT64: return exact ? TFieldType::Numeric : TFieldType::BigInt;
    case SQL_FLOAT: return TFieldType::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return TFieldType::Double;
    case SQL_TYPE_DATE: return TFieldType::Date;
    case SQL_TYPE_TIME: return TFieldType::Time;
    case SQL_TIMESTAMP: return TFieldType::TimeStamp;
    case SQL_BOOLEAN: return TFieldType::Boolean;
    case SQL_TEXT: return TFieldType::Char;
    case SQL_VARYING: return TFieldType::VarChar;
    // BLOB subtype 1 is text, and every other subtype is treated as binary.
    case SQL_BLOB: return subType == 1 ? TFieldType::TextBlob : TFieldType::BinaryBlob;
    default: return TFieldType::Unknown;
    }
}

bool IsText(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

bool IsNumber(unsigned type)
{
    return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64 || type == SQL_FLOAT || type == SQL_DOUBLE ||
           type == SQL_D_FLOAT;
}

}  // namespace

// The engine could not take a value: a text too long, not in the column's character set, or no number.
bool IsValueFailure(const Firebird::IStatus* status)
{
    return HasCode(status, {isc_string_truncation, isc_arith_except, isc_convert_error, isc_malformed_string,
                            isc_transliteration_failed});
}

namespace {

// A decimal number as the engine reads one from a text (blanks around it, a sign, digits with one point, an
// exponent).
bool IsNumberText(std::string_view given)
{
    // Trailing characters fail the test. "-1.5e3" and ".5" pass. "1.2.3" stops at the second point
    // with text left over, "." has no digit, and "1e" has no exponent digits, so all three fail.
    const std::string trimmed = platform::Trim(given);
    const std::string_view text = trimmed;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digits = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == start) return false;
    }
    return i == text.size();
}

}  // namespace

// What is wrong with a text parameter value for the parameter as the statement describes it; "" when nothing is.
std::string TextValueProblem(const std::string& text, Firebird::IMessageMetadata* described, unsigned index)
{
    TStatus status;
    // The low bit of an SQL type marks the value as nullable, so it is masked off before the type
    // is compared.
    const unsigned type = described->getType(&status, index) & ~1u;
    if (IsText(type)) {
        const unsigned charSet = described->getCharSet(&status, index) & 0xFF;
        if (charSet == kCharSetUtf8 && !platform::IsValidUtf8(text)) return "the value is not valid UTF-8";
        const std::string trimmed = TrimBlanks(text);  // the engine drops blanks that do not fit
        // For UTF-8 the limit is counted in characters, and for other sets in bytes.
        const std::size_t chars = charSet == kCharSetUtf8 ? Utf8Length(trimmed) : trimmed.size();
        // For example, a UTF8 parameter of 40 bytes takes at most 10 characters, so an
        // 11-character value fails.
        const unsigned most = described->getLength(&status, index) / static_cast<unsigned>(BytesPerChar(charSet));
        if (chars > most) return "the value is longer than " + std::to_string(most) + " characters";
    } else if (IsNumber(type) && !IsNumberText(text)) {
        return "the value is not a number";
    }
    return "";
}

std::size_t Utf8Length(std::string_view text)
{
    std::size_t count = 0;
    // Counts each byte that is not a continuation byte (10xxxxxx), so a two-byte "é" counts as one
    // character.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// A failed statement: when the engine could not take a value, the text parameter it could not take is found by
// checking each against how the statement describes it, and the failure names it (EValueDoesNotFit).
[[noreturn]] void FailOnValues(TDatabase::TImpl& db, const Firebird::FbException& error,
                               Firebird::IMessageMetadata* described, const std::vector<const TValue*>& values)
{
    std::string culprit;
    std::string problem;
    if (described && IsValueFailure(error.getStatus())) {
        TStatus status;
        const unsigned count = described->getCount(&status);
        // Only text values sent to non-blob parameters are checked, and the first value found with
        // a problem becomes the culprit.
        for (unsigned i = 0; i < count && i < values.size() && problem.empty(); ++i) {
            if (values[i]->kind != TKind::Text || (described->getType(&status, i) & ~1u) == SQL_BLOB) continue;
            problem = TextValueProblem(values[i]->text, described, i);
            culprit = values[i]->text;
        }
    }
    try {
        // The error that db.Fail raises is caught; it is rethrown with the culprit and problem
        // when one was found, and passes on unchanged otherwise.
        db.Fail(error);
    } catch (const EDatabaseError& e) {
        if (problem.empty()) throw;
        throw EValueDoesNotFit(e.what(), e.SqlState(), e.GdsCode(), culprit, problem);
    }
}

std::vector<TFieldDesc> Describe(Firebird::IMessageMetadata* meta)
{
    TStatus status;
    std::vector<TFieldDesc> fields(meta->getCount(&status));
    for (unsigned i = 0; i < fields.size(); ++i) {
        TFieldDesc& f = fields[i];
        // A field without an alias is named after its column.
        f.name = meta->getAlias(&status, i);
        f.column = meta->getField(&status, i);
        f.relation = meta->getRelation(&status, i);
        if (f.name.empty()) f.name = f.column;
        f.type = meta->getType(&status, i) & ~1u;
        f.subType = meta->getSubType(&status, i);
        f.length = meta->getLength(&status, i);
        f.scale = meta->getScale(&status, i);
        f.charSet = meta->getCharSet(&status, i);
        f.offset = meta->getOffset(&status, i);
        f.nullOffset = meta->getNullOffset(&status, i);
        f.kind = KindOf(f.type, f.subType, f.scale);
        // A text field's character count is its byte length divided by the bytes per character of
        // its set.
        if (IsText(f.type)) f.chars = static_cast<int>(f.length) / BytesPerChar(f.charSet);
    }
    return fields;
}

// The metadata of a message holding the given fields of a described one, in that order.
TMetaPtr SubsetMeta(Firebird::IMessageMetadata* meta, const std::vector<std::size_t>& indexes)
{
    TStatus status;
    Firebird::IMetadataBuilder* builder = Master()->getMetadataBuilder(&status, static_cast<unsigned>(indexes.size()));
    std::unique_ptr<Firebird::IMetadataBuilder, TReleaser<Firebird::IMetadataBuilder>> guard(builder);
    for (unsigned k = 0; k < indexes.size(); ++k) {
        const unsigned i = static_cast<unsigned>(indexes[k]);
        // The nullable bit is set on every field, so each value in the subset message can carry a
        // null. k is the position in the new message, and i is the position in the described one.
        builder->setType(&status, k, meta->getType(&status, i) | 1u);
        builder->setSubType(&status, k, meta->getSubType(&status, i));
        builder->setLength(&status, k, meta->getLength(&status, i));
        builder->setCharSet(&status, k, meta->getCharSet(&status, i));
        builder->setScale(&status, k, meta->getScale(&status, i));
    }
    return TMetaPtr(builder->getMetadata(&status));
}

// Copies one value (with its null flag) between two messages whose fields have the same type.
void CopyField(const TFieldDesc& from, const unsigned char* source, const TFieldDesc& to, unsigned char* target)
{
    // For a null value only the flag is copied.
    const short null = Load<short>(source + from.nullOffset);
    Store<short>(target + to.nullOffset, null);
    if (null) return;
    std::size_t size = from.length;
    // A VARCHAR copies its 2-byte length prefix plus only the bytes in use, so "abc" copies 5
    // bytes.
    if (from.type == SQL_VARYING) size = 2 + Load<unsigned short>(source + from.offset);
    std::memcpy(target + to.offset, source + from.offset, size);
}

TShapePtr DescribeStatement(Firebird::IStatement* statement, const std::string& text)
{
    TStatus status;
    auto shape = std::make_shared<TStatementShape>();
    shape->type = statement->getType(&status);
    shape->in.reset(statement->getInputMetadata(&status));
    shape->out.reset(statement->getOutputMetadata(&status));
    shape->inCount = shape->in->getCount(&status);
    shape->outLength = shape->out->getMessageLength(&status);
    shape->fields = Describe(shape->out.get());
    shape->anyBlob =
        std::any_of(shape->fields.begin(), shape->fields.end(), [](const TFieldDesc& f) { return f.type == SQL_BLOB; });
    // Open uses this text test to tie the transaction's reader for statements that read monitoring
    // tables or set context variables.
    shape->readsTransactionState =
        platform::ContainsText(text, "MON$") || platform::ContainsText(text, "RDB$SET_CONTEXT");
    return shape;
}

void FreeStatement(Firebird::IStatement*& statement)
{
    if (!statement) return;
    // A quiet status keeps a failing free from throwing. When free fails, release drops the
    // interface without the engine, and the pointer is nulled either way.
    TQuietStatus status;
    statement->free(&status);
    if (status.Failed()) statement->release();
    statement = nullptr;
}

bool CloseCursor(Firebird::IResultSet*& cursor)
{
    // Returns false only when close failed. That case releases the interface and lets the caller
    // mark the database broken.
    if (!cursor) return true;
    TQuietStatus status;
    cursor->close(&status);
    const bool failed = status.Failed();
    if (failed) cursor->release();
    cursor = nullptr;
    return !failed;
}

// The input message is built from the values given, not from the declared types: each value goes
// in its own type, and the engine converts it to the declared one. A null keeps the declared type.
// Metadata built for a layout is kept on the shape and reused by later runs with the same layout.
TMessage BuildInput(TDatabase::TImpl& db, Firebird::ITransaction* transaction, Firebird::IMessageMetadata* described,
                    const std::vector<const TValue*>& given, const TStatementShape* shape)
{
    TMessage message;
    if (given.empty()) return message;
    TStatus status;
    const unsigned count = static_cast<unsigned>(given.size());
    std::vector<TValue> converted(count);
    std::vector<const TValue*> values(given);
    // Each parameter as the values go in: five numbers each (type, subtype, length, character set, scale).
    std::vector<int> layout;
    // Each parameter takes five numbers (type, subtype, length, character set, scale), and the
    // layout is later compared to find kept metadata.
    layout.reserve(count * 5);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned dType = described->getType(&status, i) & ~1u;
        // The engine converts no BOOLEAN to or from a number: a boolean for an integer column (the flags are
        // SMALLINT) goes as 1 or 0, a number for a BOOLEAN as true when it is not 0.
        if (const TValue& g = *given[i];
            g.kind == TKind::Boolean && (dType == SQL_SHORT || dType == SQL_LONG || dType == SQL_INT64)) {
            converted[i] = TValue::Integer(g.boolean ? 1 : 0);
            values[i] = &converted[i];
        } else if ((g.kind == TKind::Integer || g.kind == TKind::Float) && dType == SQL_BOOLEAN) {
            converted[i] = TValue::Boolean(ToBoolean(g));
            values[i] = &converted[i];
        }
        const TValue& v = *values[i];
        unsigned type = dType;
        int subType = described->getSubType(&status, i);
        unsigned length = described->getLength(&status, i);
        unsigned charSet = described->getCharSet(&status, i);
        int scale = described->getScale(&status, i);
        switch (v.kind) {
        case TKind::Null: break;
        case TKind::Text:
            if (dType == SQL_BLOB) {
                length = sizeof(ISC_QUAD);
            } else {
                // A VARCHAR value carries its length in 16 bits: a longer text would go in cut short.
                if (v.text.size() > kMaxVaryingBytes)
                    throw EValueDoesNotFit("String right truncation: a text of " + std::to_string(v.text.size()) +
                                               " bytes is longer than any text column or parameter holds",
                                           "22001", isc_string_truncation, v.text,
                                           "the value is longer than " + std::to_string(kMaxVaryingBytes) + " bytes");
                type = SQL_VARYING;
                // A text is sent with its own byte length, and an empty text still declares one
                // byte. For example, "abc" goes as a VARYING of length 3.
                length = static_cast<unsigned>(std::max<std::size_t>(v.text.size(), 1));
                // A text sent to a column that is not text goes in as UTF-8 for the engine to
                // convert.
                if (!IsText(dType)) charSet = kCharSetUtf8;
                subType = 0;
                scale = 0;
            }
            break;
        // The value's scale is negated into the engine's scale. A scale of 2 becomes -2, so 12345
        // is read as 123.45.
        case TKind::Integer: type = SQL_INT64, length = 8, scale = -v.scale, subType = 0, charSet = 0; break;
        case TKind::Float: type = SQL_DOUBLE, length = 8, scale = 0, subType = 0, charSet = 0; break;
        case TKind::Date: type = SQL_TYPE_DATE, length = 4, scale = 0, subType = 0, charSet = 0; break;
        case TKind::Time: type = SQL_TYPE_TIME, length = 4, scale = 0, subType = 0, charSet = 0; break;
        case TKind::TimeStamp: type = SQL_TIMESTAMP, length = 8, scale = 0, subType = 0, charSet = 0; break;
        case TKind::Boolean: type = SQL_BOOLEAN, length = 1, scale = 0, subType = 0, charSet = 0; break;
        }
        // Every field is marked nullable so that the null flag written below is honoured.
        layout.insert(layout.end(), {static_cast<int>(type | 1u), subType, static_cast<int>(length),
                                     static_cast<int>(charSet), scale});
    }
    if (shape) {
        std::lock_guard guard(shape->builtLock);
        for (const TStatementShape::TBuiltInput& kept : shape->built)
            if (kept.described == layout) {
                // The reference is added before message.meta takes the pointer, so both the kept
                // entry and the message hold one.
                kept.meta->addRef();
                message.meta.reset(kept.meta.get());
                break;
            }
    }
    if (!message.meta) {
        Firebird::IMetadataBuilder* builder = Master()->getMetadataBuilder(&status, count);
        std::unique_ptr<Firebird::IMetadataBuilder, TReleaser<Firebird::IMetadataBuilder>> guard(builder);
        for (unsigned i = 0; i < count; ++i) {
            const int* p = layout.data() + i * 5;
            builder->setType(&status, i, static_cast<unsigned>(p[0]));
            builder->setSubType(&status, i, p[1]);
            builder->setLength(&status, i, static_cast<unsigned>(p[2]));
            builder->setCharSet(&status, i, static_cast<unsigned>(p[3]));
            builder->setScale(&status, i, p[4]);
        }
        message.meta.reset(builder->getMetadata(&status));
        if (shape) {
            // A second reference is taken here for the copy that the shape keeps.
            message.meta->addRef();
            TMetaPtr kept(message.meta.get());
            std::lock_guard lock(shape->builtLock);
            // The kept layouts form a ring of kKeptInputs entries. Once it is full, each new
            // layout overwrites the slot at nextReplaced. With 4 kept, the fifth layout replaces
            // entry 0 and the sixth replaces entry 1.
            if (shape->built.size() < TStatementShape::kKeptInputs) {
                shape->built.push_back({std::move(layout), std::move(kept)});
            } else {
                shape->built[shape->nextReplaced] = {std::move(layout), std::move(kept)};
                shape->nextReplaced = (shape->nextReplaced + 1) % TStatementShape::kKeptInputs;
            }
        }
    }
    Firebird::IMessageMetadata* meta = message.meta.get();
    // The buffer starts zeroed, and all offsets come from the metadata just built or reused.
    message.buffer.assign(meta->getMessageLength(&status), 0);
    unsigned char* buffer = message.buffer.data();
    for (unsigned i = 0; i < count; ++i) {
        const TValue& v = *values[i];
        unsigned char* data = buffer + meta->getOffset(&status, i);
        // The null flag is -1 for a null and 0 otherwise.
        Store<short>(buffer + meta->getNullOffset(&status, i), v.IsNull() ? -1 : 0);
        switch (v.kind) {
        case TKind::Null: break;
        case TKind::Text:
            if ((meta->getType(&status, i) & ~1u) == SQL_BLOB) {
                ISC_QUAD id{};
                Firebird::IAttachment* attachment = db.Attachment();
                // The blob is created in the same transaction as the statement and written in
                // pieces of at most kBlobChunk bytes. Its id then goes into the message. On
                // failure the blob interface is released before the error passes on.
                Firebird::IBlob* blob = attachment->createBlob(&status, transaction, &id, 0, nullptr);
                try {
                    for (std::size_t pos = 0; pos < v.text.size(); pos += kBlobChunk) {
                        const std::size_t n = std::min<std::size_t>(kBlobChunk, v.text.size() - pos);
                        blob->putSegment(&status, static_cast<unsigned>(n), v.text.data() + pos);
                    }
                    blob->close(&status);
                } catch (...) {
                    blob->release();
                    throw;
                }
                Store<ISC_QUAD>(data, id);
            } else {
                // A 2-byte length prefix is followed by the bytes themselves. The earlier check
                // keeps the length within kMaxVaryingBytes, so it fits in the prefix.
                Store<unsigned short>(data, static_cast<unsigned short>(v.text.size()));
                std::memcpy(data + 2, v.text.data(), v.text.size());
            }
            break;
        case TKind::Integer: Store<std::int64_t>(data, v.integer); break;
        case TKind::Float: Store<double>(data, v.number); break;
        // Dates, times and timestamps are encoded from the number held in v.number.
        case TKind::Date: Store<ISC_DATE>(data, EncodeIscDate(v.number)); break;
        case TKind::Time: Store<ISC_TIME>(data, EncodeIscTime(v.number)); break;
        case TKind::TimeStamp: {
            ISC_TIMESTAMP ts{EncodeIscDate(v.number), EncodeIscTime(v.number)};
            Store<ISC_TIMESTAMP>(data, ts);
            break;
        }
        case TKind::Boolean: Store<unsigned char>(data, v.boolean ? 1 : 0); break;
        }
    }
    return message;
}

namespace {
// The counter is thread_local, so CursorsOpened returns the count of cursors opened on the calling
// thread only.
thread_local std::uint64_t t_cursorsOpened = 0;
}  // namespace

std::uint64_t CursorsOpened() { return t_cursorsOpened; }
void CountCursor() { ++t_cursorsOpened; }

}  // namespace detail

}  // namespace db
