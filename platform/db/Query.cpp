#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"
#include "platform/db/Impl.h"

namespace db {

using detail::TFieldDesc;
using detail::TMessage;
using detail::TMetaPtr;
using detail::TQuietStatus;
using detail::TStatus;
using detail::TValue;
using TKind = TValue::TKind;

namespace detail {
namespace {

constexpr unsigned kCharSetNone = 0;
constexpr unsigned kCharSetOctets = 1;
constexpr unsigned kCharSetUtf8 = 4;
constexpr unsigned kBlobChunk = 32768;
constexpr std::size_t kMaxVaryingBytes = 32765;  // the longest VARCHAR the engine declares

int BytesPerChar(unsigned charSet) {
    switch (charSet & 0xFF) {
    case 3: return 3;  // UNICODE_FSS
    case 4: return 4;  // UTF8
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

TFieldType KindOf(unsigned type, int subType, int scale) {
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
    case SQL_BLOB: return subType == 1 ? TFieldType::TextBlob : TFieldType::BinaryBlob;
    default: return TFieldType::Unknown;
    }
}

bool IsText(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

bool IsNumber(unsigned type) {
    return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64 || type == SQL_FLOAT || type == SQL_DOUBLE ||
           type == SQL_D_FLOAT;
}

// The engine could not take a value: a text too long, not in the column's character set, or no number.
bool IsValueFailure(const Firebird::IStatus* status) {
    const intptr_t* v = status->getErrors();
    for (std::size_t i = 0; v[i] != isc_arg_end; i += v[i] == isc_arg_cstring ? 3 : 2) {
        if (v[i] != isc_arg_gds) continue;
        switch (v[i + 1]) {
        case isc_string_truncation:
        case isc_arith_except:
        case isc_convert_error:
        case isc_malformed_string:
        case isc_transliteration_failed: return true;
        default: break;
        }
    }
    return false;
}

// A decimal number as the engine reads one from a text (blanks around it, a sign, digits with one point, an
// exponent).
bool IsNumberText(std::string_view given) {
    const std::string trimmed = platform::Trim(given);
    const std::string_view text = trimmed;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') digits = true;
        else if (text[i] == '.' && !point) point = true;
        else break;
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

std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// What is wrong with a text parameter value for the parameter as the statement describes it; "" when nothing is.
std::string TextValueProblem(const std::string& text, Firebird::IMessageMetadata* described, unsigned index) {
    TStatus status;
    const unsigned type = described->getType(&status, index) & ~1u;
    if (IsText(type)) {
        const unsigned charSet = described->getCharSet(&status, index) & 0xFF;
        if (charSet == kCharSetUtf8 && !platform::IsValidUtf8(text)) return "the value is not valid UTF-8";
        const std::string trimmed = TrimBlanks(text);  // the engine drops blanks that do not fit
        const std::size_t chars = charSet == kCharSetUtf8 ? Utf8Length(trimmed) : trimmed.size();
        const unsigned most = described->getLength(&status, index) / static_cast<unsigned>(BytesPerChar(charSet));
        if (chars > most) return "the value is longer than " + std::to_string(most) + " characters";
    } else if (IsNumber(type) && !IsNumberText(text)) {
        return "the value is not a number";
    }
    return "";
}

}  // namespace

// A failed statement: when the engine could not take a value, the text parameter it could not take is found by
// checking each against how the statement describes it, and the failure names it (EValueDoesNotFit).
[[noreturn]] void FailOnValues(TDatabase::TImpl& db, const Firebird::FbException& error,
                               Firebird::IMessageMetadata* described, const std::vector<const TValue*>& values) {
    std::string culprit;
    std::string problem;
    if (described && IsValueFailure(error.getStatus())) {
        TStatus status;
        const unsigned count = described->getCount(&status);
        for (unsigned i = 0; i < count && i < values.size() && problem.empty(); ++i) {
            if (values[i]->kind != TKind::Text || (described->getType(&status, i) & ~1u) == SQL_BLOB) continue;
            problem = TextValueProblem(values[i]->text, described, i);
            culprit = values[i]->text;
        }
    }
    try {
        db.Fail(error);
    } catch (const EDatabaseError& e) {
        if (problem.empty()) throw;
        throw EValueDoesNotFit(e.what(), e.SqlState(), e.GdsCode(), culprit, problem);
    }
}

namespace {

template <class T>
T Load(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// A blob an expression made is kept by the engine until its transaction ends, read or not: the transaction ends
// with the call. Such a blob has no table (the upper half of its id, a stored blob's table, is 0); reading a stored
// blob leaves nothing behind.
bool MadeByExpression(const ISC_QUAD& id) { return id.gds_quad_high == 0; }

template <class T>
void Store(unsigned char* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

std::size_t Utf8Length(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::vector<TFieldDesc> Describe(Firebird::IMessageMetadata* meta) {
    TStatus status;
    std::vector<TFieldDesc> fields(meta->getCount(&status));
    for (unsigned i = 0; i < fields.size(); ++i) {
        TFieldDesc& f = fields[i];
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
        if (IsText(f.type)) f.chars = static_cast<int>(f.length) / BytesPerChar(f.charSet);
    }
    return fields;
}

// The metadata of a message holding the given fields of a described one, in that order.
TMetaPtr SubsetMeta(Firebird::IMessageMetadata* meta, const std::vector<std::size_t>& indexes) {
    TStatus status;
    Firebird::IMetadataBuilder* builder = Master()->getMetadataBuilder(&status, static_cast<unsigned>(indexes.size()));
    std::unique_ptr<Firebird::IMetadataBuilder, TReleaser<Firebird::IMetadataBuilder>> guard(builder);
    for (unsigned k = 0; k < indexes.size(); ++k) {
        const unsigned i = static_cast<unsigned>(indexes[k]);
        builder->setType(&status, k, meta->getType(&status, i) | 1u);
        builder->setSubType(&status, k, meta->getSubType(&status, i));
        builder->setLength(&status, k, meta->getLength(&status, i));
        builder->setCharSet(&status, k, meta->getCharSet(&status, i));
        builder->setScale(&status, k, meta->getScale(&status, i));
    }
    return TMetaPtr(builder->getMetadata(&status));
}

// Copies one value (with its null flag) between two messages whose fields have the same type.
void CopyField(const TFieldDesc& from, const unsigned char* source, const TFieldDesc& to, unsigned char* target) {
    const short null = Load<short>(source + from.nullOffset);
    Store<short>(target + to.nullOffset, null);
    if (null) return;
    std::size_t size = from.length;
    if (from.type == SQL_VARYING) size = 2 + Load<unsigned short>(source + from.offset);
    std::memcpy(target + to.offset, source + from.offset, size);
}

}  // namespace

TShapePtr DescribeStatement(Firebird::IStatement* statement, const std::string& text) {
    TStatus status;
    auto shape = std::make_shared<TStatementShape>();
    shape->type = statement->getType(&status);
    shape->in.reset(statement->getInputMetadata(&status));
    shape->out.reset(statement->getOutputMetadata(&status));
    shape->inCount = shape->in->getCount(&status);
    shape->outLength = shape->out->getMessageLength(&status);
    shape->fields = Describe(shape->out.get());
    shape->anyBlob = std::any_of(shape->fields.begin(), shape->fields.end(),
                                 [](const TFieldDesc& f) { return f.type == SQL_BLOB; });
    shape->readsTransactionState =
        platform::ContainsText(text, "MON$") || platform::ContainsText(text, "RDB$SET_CONTEXT");
    return shape;
}

void FreeStatement(Firebird::IStatement*& statement) {
    if (!statement) return;
    TQuietStatus status;
    statement->free(&status);
    if (status.Failed()) statement->release();
    statement = nullptr;
}

void CloseCursor(Firebird::IResultSet*& cursor) {
    if (!cursor) return;
    TQuietStatus status;
    cursor->close(&status);
    if (status.Failed()) cursor->release();
    cursor = nullptr;
}

TMessage BuildInput(TDatabase::TImpl& db, Firebird::ITransaction* transaction, Firebird::IMessageMetadata* described,
                    const std::vector<const TValue*>& given, const TStatementShape* shape) {
    TMessage message;
    if (given.empty()) return message;
    TStatus status;
    const unsigned count = static_cast<unsigned>(given.size());
    std::vector<TValue> converted(count);
    std::vector<const TValue*> values(given);
    // Each parameter as the values go in: five numbers each (type, subtype, length, character set, scale).
    std::vector<int> layout;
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
                                           "the value is longer than " + std::to_string(kMaxVaryingBytes) +
                                               " bytes");
                type = SQL_VARYING;
                length = static_cast<unsigned>(std::max<std::size_t>(v.text.size(), 1));
                if (!IsText(dType)) charSet = kCharSetUtf8;
                subType = 0;
                scale = 0;
            }
            break;
        case TKind::Integer:
            type = SQL_INT64, length = 8, scale = -v.scale, subType = 0, charSet = 0;
            break;
        case TKind::Float: type = SQL_DOUBLE, length = 8, scale = 0, subType = 0, charSet = 0; break;
        case TKind::Date: type = SQL_TYPE_DATE, length = 4, scale = 0, subType = 0, charSet = 0; break;
        case TKind::Time: type = SQL_TYPE_TIME, length = 4, scale = 0, subType = 0, charSet = 0; break;
        case TKind::TimeStamp: type = SQL_TIMESTAMP, length = 8, scale = 0, subType = 0, charSet = 0; break;
        case TKind::Boolean: type = SQL_BOOLEAN, length = 1, scale = 0, subType = 0, charSet = 0; break;
        }
        layout.insert(layout.end(), {static_cast<int>(type | 1u), subType, static_cast<int>(length),
                                     static_cast<int>(charSet), scale});
    }
    if (shape) {
        std::lock_guard guard(shape->builtLock);
        for (const TStatementShape::TBuiltInput& kept : shape->built)
            if (kept.described == layout) {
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
            message.meta->addRef();
            TMetaPtr kept(message.meta.get());
            std::lock_guard lock(shape->builtLock);
            if (shape->built.size() < TStatementShape::kKeptInputs) {
                shape->built.push_back({std::move(layout), std::move(kept)});
            } else {
                shape->built[shape->nextReplaced] = {std::move(layout), std::move(kept)};
                shape->nextReplaced = (shape->nextReplaced + 1) % TStatementShape::kKeptInputs;
            }
        }
    }
    Firebird::IMessageMetadata* meta = message.meta.get();
    message.buffer.assign(meta->getMessageLength(&status), 0);
    unsigned char* buffer = message.buffer.data();
    for (unsigned i = 0; i < count; ++i) {
        const TValue& v = *values[i];
        unsigned char* data = buffer + meta->getOffset(&status, i);
        Store<short>(buffer + meta->getNullOffset(&status, i), v.IsNull() ? -1 : 0);
        switch (v.kind) {
        case TKind::Null: break;
        case TKind::Text:
            if ((meta->getType(&status, i) & ~1u) == SQL_BLOB) {
                ISC_QUAD id{};
                Firebird::IAttachment* attachment = db.Attachment();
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
                Store<unsigned short>(data, static_cast<unsigned short>(v.text.size()));
                std::memcpy(data + 2, v.text.data(), v.text.size());
            }
            break;
        case TKind::Integer: Store<std::int64_t>(data, v.integer); break;
        case TKind::Float: Store<double>(data, v.number); break;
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
thread_local std::uint64_t t_cursorsOpened = 0;
}  // namespace

std::uint64_t CursorsOpened() { return t_cursorsOpened; }
void CountCursor() { ++t_cursorsOpened; }

}  // namespace detail

// ---- TParam --------------------------------------------------------------------------------------------------

TParam::TParam(std::string name) : m_name(std::move(name)), m_value(std::make_unique<TValue>()) {}
TParam::~TParam() = default;
bool TParam::IsNull() const { return m_value->IsNull(); }
void TParam::Clear() { *m_value = TValue::Null(); }
void TParam::SetAsString(const std::string& value) { *m_value = TValue::Text(value); }
void TParam::SetAsInteger(int value) { *m_value = TValue::Integer(value); }
void TParam::SetAsInt64(std::int64_t value) { *m_value = TValue::Integer(value); }
void TParam::SetAsFloat(double value) { *m_value = TValue::Float(value); }
void TParam::SetAsDateTime(platform::TDateTime value) { *m_value = TValue::TimeStamp(value); }
void TParam::SetAsDate(platform::TDateTime value) { *m_value = TValue::Date(platform::DateOf(value)); }
void TParam::SetAsBoolean(bool value) { *m_value = TValue::Boolean(value); }
void TParam::SetAsBlob(const std::string& bytes) { *m_value = TValue::Text(bytes); }
void TParam::SetFromField(const TField& field) { *m_value = field.m_owner.Impl().Value(field.m_index); }

// ---- TField --------------------------------------------------------------------------------------------------

TField::TField(TQuery& owner, std::size_t index) : m_owner(owner), m_index(index) {}
const std::string& TField::Name() const { return m_owner.Impl().Field(m_index).name; }
TFieldType TField::DataType() const { return m_owner.Impl().Field(m_index).kind; }
int TField::Size() const { return m_owner.Impl().Field(m_index).chars; }
int TField::Scale() const {
    return DataType() == TFieldType::Numeric ? -m_owner.Impl().Field(m_index).scale : 0;
}
bool TField::IsNull() const { return m_owner.Impl().IsNull(m_index); }
std::string TField::AsString() const { return detail::ToString(m_owner.Impl().Value(m_index)); }
int TField::AsInteger() const {
    const std::int64_t value = AsInt64();
    if (value < INT32_MIN || value > INT32_MAX)
        throw EDatabaseError("The value of field '" + Name() + "' is out of the integer range");
    return static_cast<int>(value);
}
std::int64_t TField::AsInt64() const { return detail::ToInt64(m_owner.Impl().Value(m_index)); }
double TField::AsFloat() const { return detail::ToFloat(m_owner.Impl().Value(m_index)); }
platform::TDateTime TField::AsDateTime() const { return detail::ToDateTime(m_owner.Impl().Value(m_index)); }
bool TField::AsBoolean() const { return detail::ToBoolean(m_owner.Impl().Value(m_index)); }
std::string TField::AsBlob() const { return AsString(); }
void TField::Clear() { m_owner.Impl().SetValue(m_index, TValue::Null()); }
void TField::SetAsString(const std::string& value) { m_owner.Impl().SetValue(m_index, TValue::Text(value)); }
void TField::SetAsInteger(int value) { m_owner.Impl().SetValue(m_index, TValue::Integer(value)); }
void TField::SetAsInt64(std::int64_t value) { m_owner.Impl().SetValue(m_index, TValue::Integer(value)); }
void TField::SetAsFloat(double value) { m_owner.Impl().SetValue(m_index, TValue::Float(value)); }
void TField::SetAsDateTime(platform::TDateTime value) { m_owner.Impl().SetValue(m_index, TValue::TimeStamp(value)); }
void TField::SetAsBoolean(bool value) { m_owner.Impl().SetValue(m_index, TValue::Boolean(value)); }
void TField::SetAsBlob(const std::string& bytes) { m_owner.Impl().SetValue(m_index, TValue::Text(bytes)); }

// ---- TQuery internals ----------------------------------------------------------------------------------------

TDatabase::TImpl& TQuery::TImpl::Db() const {
    if (!database) throw EDatabaseError("The database of this query no longer exists");
    return database->Impl();
}

TTransaction::TImpl& TQuery::TImpl::Tr() const {
    if (!transaction) throw EDatabaseError("The transaction of this query no longer exists");
    return transaction->Impl();
}

void TQuery::TImpl::Parse() {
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
        if (index == params.size()) params.push_back(std::make_unique<TParam>(name));
        slotParam.push_back(index);
    }
    parsed = true;
}

void TQuery::TImpl::EnsurePrepared() {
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
                statement = attachment->prepare(&status, tra, 0, statementText.c_str(), 3,
                                                Firebird::IStatement::PREPARE_PREFETCH_METADATA);
                db.unchecked = false;
            }
            shape = kept ? std::move(kept) : detail::DescribeStatement(statement, statementText);
            statementType = shape->type;
            if (shape->inCount != slotParam.size())
                throw EDatabaseError("The statement's parameters do not match its text");
            fields = shape->fields;
            // Field objects live as long as the query (a caller may still hold one of an earlier statement).
            for (std::size_t i = fieldObjects.size(); i < fields.size(); ++i)
                fieldObjects.push_back(std::make_unique<TField>(*self, i));
            bufferLength = shape->outLength;
            rowBuffers = std::make_unique_for_overwrite<unsigned char[]>(2 * bufferLength);
            buffer = rowBuffers.get();
            fetchBuffer = buffer + bufferLength;
            return;
        } catch (const Firebird::FbException& e) {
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

void TQuery::TImpl::OpenIfPending() {
    if (!openPending) return;
    openPending = false;
    self->Open();
}

void TQuery::TImpl::CloseCursorState() {
    openPending = false;
    detail::CloseCursor(cursor);
    GiveBack(keyedStatement, keyedText);
    active = false;
    exhausted = false;
    rows.clear();
    rows.shrink_to_fit();
    current = 0;
    eof = bof = true;
    blobCache.clear();
    edits.clear();
    state = TDataSetState::Inactive;
}

void TQuery::TImpl::GiveBack(Firebird::IStatement*& kept, const std::string& text, detail::TShapePtr keptShape) {
    if (!kept) return;
    if (database && !database->Impl().broken)
        detail::KeepStatement(database->Impl().attachment, text, kept, std::move(keptShape));
    else
        detail::FreeStatement(kept);
}

void TQuery::TImpl::FreeStatements() {
    CloseCursorState();
    for (auto& [text, postStatement] : postStatements) GiveBack(postStatement, text);
    postStatements.clear();
    if (statementType == isc_info_sql_stmt_ddl)
        detail::FreeStatement(statement);  // run once; kept statements are for what runs again
    else
        GiveBack(statement, statementText, std::move(shape));
    shape.reset();
    statementType = 0;
}

std::vector<const TValue*> TQuery::TImpl::SlotValues() const {
    std::vector<const TValue*> values;
    for (std::size_t index : slotParam) values.push_back(&params[index]->Value());
    return values;
}

// A row is kept packed: per field a null byte, then the value (a VARCHAR only as long as its text).
// The row is measured first and its room taken at once: appended field by field, its text grew several times.
void TQuery::TImpl::Pack(const unsigned char* b, std::string& packed) const {
    const auto valueSize = [b](const TFieldDesc& f) -> std::size_t {
        if (detail::Load<short>(b + f.nullOffset) != 0) return 0;
        return f.type == SQL_VARYING ? 2 + detail::Load<unsigned short>(b + f.offset) : f.length;
    };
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
void UnpackOne(const TFieldDesc& f, const std::string& packed, std::size_t& pos, unsigned char* b, bool write) {
    const bool null = packed[pos++] != 0;
    if (write) detail::Store<short>(b + f.nullOffset, null ? -1 : 0);
    if (null) return;
    std::size_t size = f.length;
    if (f.type == SQL_VARYING)
        size = 2 + detail::Load<unsigned short>(reinterpret_cast<const unsigned char*>(packed.data() + pos));
    if (write) std::memcpy(b + f.offset, packed.data() + pos, size);
    pos += size;
}

}  // namespace

void TQuery::TImpl::Unpack(const std::string& packed) {
    std::size_t pos = 0;
    for (const TFieldDesc& f : fields) UnpackOne(f, packed, pos, buffer, true);
    blobCache.assign(fields.size(), std::nullopt);
}

// Only field index of a packed row into the current row's buffer, for a look at that field alone: the row is
// unpacked whole before anything else reads it.
void TQuery::TImpl::UnpackField(const std::string& packed, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i <= index; ++i) UnpackOne(fields[i], packed, pos, buffer, i == index);
}

bool TQuery::TImpl::FetchOne() {
    if (exhausted || !cursor) {
        exhausted = true;
        return false;
    }
    try {
        TStatus status;
        if (cursor->fetchNext(&status, fetchBuffer) != Firebird::IStatus::RESULT_OK) {
            exhausted = true;
            detail::CloseCursor(cursor);
            return false;
        }
    } catch (const Firebird::FbException& e) {
        Db().Fail(e);
    }
    rows.emplace_back();
    Pack(fetchBuffer, rows.back());
    // A blob an expression made stays with the transaction until it ends, read or not.
    if (AnyBlob())
        for (const TFieldDesc& f : fields)
            if (f.type == SQL_BLOB && detail::Load<short>(fetchBuffer + f.nullOffset) == 0 &&
                detail::MadeByExpression(detail::Load<ISC_QUAD>(fetchBuffer + f.offset)))
                Tr().readerTied = true;
    return true;
}

void TQuery::TImpl::MoveTo(std::size_t index) {
    current = index;
    Unpack(rows[index]);
}

void TQuery::TImpl::CheckActive() const {
    if (!active) throw EDatabaseError("The query is not open");
}

void TQuery::TImpl::CheckBrowse() {
    if (state == TDataSetState::Edit || state == TDataSetState::Insert) self->Post();
}

std::size_t TQuery::TImpl::FieldIndex(const std::string& name) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (platform::SameText(fields[i].name, name)) return i;
    return fields.size();
}

const TFieldDesc& TQuery::TImpl::Field(std::size_t index) const {
    if (index >= fields.size()) throw EDatabaseError("The field belongs to an earlier statement of the query");
    return fields[index];
}

bool TQuery::TImpl::IsNull(std::size_t index) const {
    CheckActive();
    Field(index);
    if ((state == TDataSetState::Edit || state == TDataSetState::Insert) && edits[index]) return edits[index]->IsNull();
    if (state == TDataSetState::Insert || rows.empty()) return true;
    return detail::Load<short>(buffer + fields[index].nullOffset) != 0;
}

TValue TQuery::TImpl::Value(std::size_t index) {
    CheckActive();
    Field(index);
    if ((state == TDataSetState::Edit || state == TDataSetState::Insert) && edits[index]) return *edits[index];
    if (state == TDataSetState::Insert || rows.empty()) return TValue::Null();
    return DecodeCurrent(index, true);
}

TValue TQuery::TImpl::DecodeCurrent(std::size_t index, bool readBlob) {
    const TFieldDesc& f = fields[index];
    const unsigned char* b = buffer;
    if (detail::Load<short>(b + f.nullOffset) != 0) return TValue::Null();
    const unsigned char* p = b + f.offset;
    const int decimals = -f.scale;
    switch (f.type) {
    case SQL_VARYING: {
        const unsigned short length = detail::Load<unsigned short>(p);
        return TValue::Text(std::string(reinterpret_cast<const char*>(p + 2), length));
    }
    case SQL_TEXT: {
        std::string text(reinterpret_cast<const char*>(p), f.length);
        if ((f.charSet & 0xFF) == detail::kCharSetOctets) return TValue::Text(std::move(text));
        // The engine pads to the byte length; the value is padded to the declared characters.
        text = detail::TrimBlanks(std::move(text));
        const std::size_t chars =
            (f.charSet & 0xFF) == detail::kCharSetNone ? text.size() : detail::Utf8Length(text);
        if (chars < static_cast<std::size_t>(f.chars)) text.append(f.chars - chars, ' ');
        return TValue::Text(std::move(text));
    }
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
        if (!readBlob) return TValue::Null();
        if (blobCache.size() != fields.size()) blobCache.assign(fields.size(), std::nullopt);
        if (!blobCache[index]) blobCache[index] = ReadBlob(detail::Load<ISC_QUAD>(p));
        return TValue::Text(*blobCache[index]);
    }
    default: return TValue::Null();
    }
}

std::string TQuery::TImpl::ReadBlob(const ISC_QUAD& id) {
    TDatabase::TImpl& db = Db();
    std::string bytes;
    try {
        TStatus status;
        ISC_QUAD blobId = id;
        if (detail::MadeByExpression(id)) Tr().readerTied = true;
        Firebird::IBlob* blob = db.Attachment()->openBlob(&status, Tr().Active(), &blobId, 0, nullptr);
        try {
            std::vector<char> chunk(detail::kBlobChunk);
            for (;;) {
                unsigned length = 0;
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

void TQuery::TImpl::SetValue(std::size_t index, const TValue& value) {
    if (state != TDataSetState::Edit && state != TDataSetState::Insert)
        throw EDatabaseError("The query is not in edit or insert state");
    const TFieldDesc& f = Field(index);
    if (f.relation.empty() || f.kind == TFieldType::Unknown)
        throw EDatabaseError("Field '" + f.name + "' cannot be modified");
    edits[index] = detail::ConvertForField(value, f.kind, -f.scale);
}

bool TQuery::TImpl::CanLocateByKey(std::size_t index, std::string& table, std::string& orderBy) const {
    if (!slotParam.empty() || !detail::IsWholeTableSelect(sql, table, orderBy)) return false;
    const TFieldDesc& f = fields[index];
    return f.relation == table && !f.column.empty() && f.type != SQL_BLOB;
}

bool TQuery::TImpl::KeyedLocate(std::size_t index, const std::string& value, const std::string& table,
                                const std::string& orderBy) {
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
        if (keyedCursor->fetchNext(&status, fetchBuffer) != Firebird::IStatus::RESULT_OK) {
            detail::CloseCursor(keyedCursor);
            GiveBack(keyed, keyedSql);
            return false;
        }
    } catch (const Firebird::FbException& e) {
        detail::CloseCursor(keyedCursor);
        detail::FreeStatement(keyed);
        // A value that the column cannot hold (too long, no number) is in no row, as the search through the rows
        // read finds too.
        if (keyedIn && detail::IsValueFailure(e.getStatus()) && !detail::TextValueProblem(value, keyedIn.get(), 0).empty())
            return false;
        db.Fail(e);
    } catch (const EValueDoesNotFit&) {
        detail::CloseCursor(keyedCursor);
        detail::FreeStatement(keyed);
        return false;
    } catch (...) {
        detail::CloseCursor(keyedCursor);
        detail::FreeStatement(keyed);
        throw;
    }
    // The query now shows the rows of the keyed select.
    detail::CloseCursor(cursor);
    GiveBack(keyedStatement, keyedText);
    keyedStatement = keyed;
    keyedText = keyedSql;
    cursor = keyedCursor;
    exhausted = false;
    rows.clear();
    rows.emplace_back();
    Pack(fetchBuffer, rows.back());
    MoveTo(0);
    eof = false;
    bof = true;
    return true;
}

// The query stands on the row the keyed select found, as after an open and a search. When no row holds the value,
// the open stays put off until the query's first use, and the query then stands on the table's first row, as after
// a search that finds none. Through a server this saves opening the table and fetching its first rows, which a
// dialog that locates its record, or finds that it has none yet, never reads.
std::optional<bool> TQuery::TImpl::LocateUnopened(const std::string& column, const std::string& value) {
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

void TQuery::TImpl::RunPost() {
    // The one table the query reads.
    std::string table;
    for (const TFieldDesc& f : fields) {
        if (f.relation.empty()) continue;
        if (table.empty()) table = f.relation;
        if (f.relation != table) throw EDatabaseError("The query reads more than one table and cannot be written");
    }
    if (table.empty()) throw EDatabaseError("The query reads no table and cannot be written");
    std::vector<std::size_t> tableFields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].relation == table && !fields[i].column.empty() && fields[i].kind != TFieldType::Unknown)
            tableFields.push_back(i);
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
                values.push_back(&*edits[i]);
            }
            text = "insert into " + detail::QuoteName(table) + " (" + columns + ") values (" + marks + ")";
        }
    } else {
        if (changed.empty()) return;
        std::string sets;
        for (std::size_t i : changed) {
            sets += (sets.empty() ? "" : ", ") + detail::QuoteName(fields[i].column) + " = ?";
            values.push_back(&*edits[i]);
        }
        // The row is found by its primary key; a table without one by all its other values.
        std::vector<std::size_t> keyFields;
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
                if (fields[i].type == SQL_BLOB) continue;
                keyFields.push_back(i);
                where += (where.empty() ? "" : " and ") + detail::QuoteName(fields[i].column) + " is not distinct from ?";
            }
        }
        keyValues.reserve(keyFields.size());
        for (std::size_t i : keyFields) keyValues.push_back(DecodeCurrent(i, false));
        for (const TValue& v : keyValues) values.push_back(&v);
        text = "update " + detail::QuoteName(table) + " set " + sets + " where " + where;
    }
    std::string returning;
    for (std::size_t i : tableFields) returning += (returning.empty() ? "" : ", ") + detail::QuoteName(fields[i].column);
    text += " returning " + returning;

    TDatabase::TImpl& db = Db();
    Firebird::ITransaction* tra = Tr().ActiveForWrite();
    TMetaPtr described;
    try {
        TStatus status;
        Firebird::IStatement*& post = postStatements[text];
        if (!post) post = detail::TakeStatement(db.Attachment(), text);
        if (!post) post = db.Attachment()->prepare(&status, tra, 0, text.c_str(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        described.reset(post->getInputMetadata(&status));
        TMessage input = detail::BuildInput(db, tra, described.get(), values);
        TMetaPtr outSubset = detail::SubsetMeta(OutMeta(), tableFields);
        std::vector<unsigned char> output(outSubset->getMessageLength(&status), 0);
        Tr().WaitingForRows([&] {
            post->execute(&status, tra, input.meta.get(), input.buffer.empty() ? nullptr : input.buffer.data(),
                          outSubset.get(), output.data());
        });
        if (!inserting && post->getAffectedRecords(&status) == 0)
            throw EDatabaseError("The row to update was not found: another user changed or deleted it");
        const std::vector<TFieldDesc> returned = detail::Describe(outSubset.get());
        if (inserting) {
            std::fill_n(buffer, bufferLength, 0);
            for (const TFieldDesc& f : fields) detail::Store<short>(buffer + f.nullOffset, -1);
        }
        for (std::size_t k = 0; k < tableFields.size(); ++k)
            detail::CopyField(returned[k], output.data(), fields[tableFields[k]], buffer);
        Tr().wrote = true;
    } catch (const Firebird::FbException& e) {
        detail::FailOnValues(db, e, described.get(), values);
    }
    blobCache.assign(fields.size(), std::nullopt);
    if (inserting) {
        rows.emplace_back();
        current = rows.size() - 1;
        eof = bof = false;
    }
    Pack(buffer, rows[current]);
}

// ---- TQuery --------------------------------------------------------------------------------------------------

TQuery::TQuery(TDatabase& database, TTransaction& transaction) : TQuery(database, transaction, nullptr) { Make(); }

TQuery::TQuery(TDatabase& database, TTransaction& transaction, const char* standingSql)
    : m_database(&database), m_transaction(&transaction), m_standingSql(standingSql) {
    if (&transaction.Database() != &database)
        throw EDatabaseError("A query's transaction must belong to the query's database");
}

TQuery::TImpl& TQuery::Make() const {
    auto impl = std::make_unique<TImpl>();
    impl->self = const_cast<TQuery*>(this);
    impl->database = m_database;
    impl->transaction = m_transaction;
    if (m_standingSql) impl->sql = m_standingSql;
    m_database->Impl().queries.push_back(impl.get());
    m_impl = std::move(impl);
    return *m_impl;
}

TQuery::~TQuery() {
    if (m_impl && m_impl->database) {
        m_impl->FreeStatements();
        // Queries mostly end in the reverse order of their making: looked for from the back.
        auto& queries = m_impl->database->Impl().queries;
        const auto found = std::find(queries.rbegin(), queries.rend(), m_impl.get());
        if (found != queries.rend()) queries.erase(std::next(found).base());
    }
}

TDatabase& TQuery::Database() const {
    if (!I().database) throw EDatabaseError("The database of this query no longer exists");
    return *I().database;
}

TTransaction& TQuery::Transaction() const {
    if (!I().transaction) throw EDatabaseError("The transaction of this query no longer exists");
    return *I().transaction;
}

void TQuery::SetSQL(std::string sql) {
    Close();
    Unprepare();
    I().sql = std::move(sql);
    I().parsed = false;
    I().params.clear();
    I().slotParam.clear();
    I().fields.clear();
}

const std::string& TQuery::SQL() const { return I().sql; }

void TQuery::SetParamCheck(bool check) {
    if (check == I().paramCheck) return;
    Close();
    Unprepare();
    I().paramCheck = check;
    I().parsed = false;
}

void TQuery::SetUniDirectional(bool uniDirectional) {
    I().OpenIfPending();
    I().uniDirectional = uniDirectional;
}

std::size_t TQuery::ParamCount() {
    I().OpenIfPending();
    I().Parse();
    return I().params.size();
}

TParam& TQuery::Param(std::size_t index) {
    I().OpenIfPending();
    I().Parse();
    if (index >= I().params.size())
        throw EDatabaseError("Parameter index " + std::to_string(index) + " is out of range");
    return *I().params[index];
}

TParam& TQuery::ParamByName(const std::string& name) {
    I().OpenIfPending();
    I().Parse();
    for (auto& param : I().params)
        if (!param->Name().empty() && platform::SameText(param->Name(), name)) return *param;
    throw EDatabaseError("Parameter '" + name + "' not found");
}

void TQuery::Prepare() {
    I().OpenIfPending();
    I().EnsurePrepared();
}

void TQuery::Unprepare() {
    I().openPending = false;
    if (I().database) I().FreeStatements();
    I().fields.clear();
}

bool TQuery::Prepared() const {
    I().OpenIfPending();
    return I().statement != nullptr;
}

void TQuery::OpenOnFirstUse() {
    if (!I().active) I().openPending = true;
}

void TQuery::Open() {
    I().openPending = false;
    if (I().active) return;
    I().EnsurePrepared();
    auto& impl = I();
    if (impl.statementType != isc_info_sql_stmt_select && impl.statementType != isc_info_sql_stmt_select_for_upd) {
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
    for (;;) {
        Firebird::ITransaction* tra =
            retried || impl.statementType == isc_info_sql_stmt_select_for_upd ? impl.Tr().ActiveForWrite()
                                                                              : impl.Tr().Active();
        try {
            TStatus status;
            TMessage input = detail::BuildInput(db, tra, impl.InMeta(), impl.SlotValues(), impl.shape.get());
            impl.cursor = impl.statement->openCursor(&status, tra, input.meta.get(),
                                                     input.buffer.empty() ? nullptr : input.buffer.data(),
                                                     impl.OutMeta(), 0);
            detail::CountCursor();
        } catch (const Firebird::FbException& e) {
            if (detail::IsLostConnection(e.getStatus()) && replace()) continue;
            detail::FailOnValues(db, e, impl.InMeta(), impl.SlotValues());
        }
        impl.active = true;
        impl.state = TDataSetState::Browse;
        impl.exhausted = false;
        impl.rows.clear();
        impl.bof = true;
        try {
            impl.eof = !impl.FetchOne();
        } catch (const ELostConnection&) {
            if (replace()) continue;
            throw;
        } catch (const EDatabaseError& e) {
            if (retried || impl.Tr().writable || e.GdsCode() != isc_read_only_trans) throw;
            impl.CloseCursorState();
            retried = true;
            continue;
        }
        db.unchecked = false;
        break;
    }
    if (!impl.eof) impl.MoveTo(0);
}

void TQuery::ExecSQL() {
    auto& impl = I();
    Close();
    impl.EnsurePrepared();
    switch (impl.statementType) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd: Open(); return;
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback: throw EDatabaseError("Transactions are controlled through TTransaction");
    default: break;
    }
    TDatabase::TImpl& db = impl.Db();
    Firebird::ITransaction* tra = impl.Tr().ActiveForWrite();
    try {
        TStatus status;
        TMessage input = detail::BuildInput(db, tra, impl.InMeta(), impl.SlotValues(), impl.shape.get());
        const bool hasRow = !impl.fields.empty();
        impl.Tr().WaitingForRows([&] {
            impl.statement->execute(&status, tra, input.meta.get(),
                                    input.buffer.empty() ? nullptr : input.buffer.data(),
                                    hasRow ? impl.OutMeta() : nullptr, hasRow ? impl.buffer : nullptr);
        });
        impl.rowsAffected = 0;
        impl.Tr().wrote = true;  // anything but a select may change data
        if (impl.statementType == isc_info_sql_stmt_ddl) {
            detail::MetadataChanged();
            impl.Tr().changedMetadata = true;
        }
        if (impl.statementType == isc_info_sql_stmt_insert || impl.statementType == isc_info_sql_stmt_update ||
            impl.statementType == isc_info_sql_stmt_delete)
            impl.rowsAffected = static_cast<std::int64_t>(impl.statement->getAffectedRecords(&status));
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

void TQuery::Close() {
    I().openPending = false;
    if (I().database) {
        I().CloseCursorState();
    } else {
        I().active = false;
        I().state = TDataSetState::Inactive;
    }
}

bool TQuery::OpenOrPending() const { return I().active || I().openPending; }

bool TQuery::Active() const {
    I().OpenIfPending();
    return I().active;
}

std::int64_t TQuery::RowsAffected() const { return I().rowsAffected; }

void TQuery::First() {
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    impl.bof = true;
    impl.eof = impl.rows.empty();
    if (!impl.rows.empty()) impl.MoveTo(0);
}

void TQuery::Next() {
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    if (impl.uniDirectional && !impl.rows.empty() && impl.current + 1 >= impl.rows.size()) {
        if (impl.FetchOne()) {
            impl.rows.erase(impl.rows.begin(), impl.rows.end() - 1);
            impl.MoveTo(0);
            impl.bof = false;
            impl.eof = false;
        } else {
            impl.eof = true;
        }
        return;
    }
    if (impl.current + 1 < impl.rows.size() || (!impl.rows.empty() && impl.FetchOne())) {
        impl.MoveTo(impl.current + 1);
        impl.bof = false;
        impl.eof = false;
    } else {
        impl.eof = true;
    }
}

void TQuery::Prior() {
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    if (impl.current > 0) {
        impl.MoveTo(impl.current - 1);
        impl.eof = false;
    } else {
        impl.bof = true;
    }
}

void TQuery::Last() {
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    while (impl.FetchOne()) {
    }
    if (!impl.rows.empty()) {
        impl.MoveTo(impl.rows.size() - 1);
        impl.bof = impl.rows.size() == 1;
    }
    impl.eof = true;
}

bool TQuery::Eof() const {
    I().OpenIfPending();
    return !I().active || I().eof;
}

bool TQuery::Bof() const {
    I().OpenIfPending();
    return !I().active || I().bof;
}

bool TQuery::IsEmpty() const {
    I().OpenIfPending();
    return !I().active || (I().rows.empty() && I().state != TDataSetState::Insert);
}

int TQuery::RecNo() const {
    I().OpenIfPending();
    const auto& impl = I();
    if (!impl.active) return 0;
    if (impl.state == TDataSetState::Insert) return static_cast<int>(impl.rows.size()) + 1;
    return impl.rows.empty() ? 0 : static_cast<int>(impl.current) + 1;
}

std::size_t TQuery::FieldCount() const {
    I().OpenIfPending();
    return I().fields.size();
}

TField& TQuery::Field(std::size_t index) {
    I().OpenIfPending();
    if (index >= I().fields.size())
        throw EDatabaseError("Field index " + std::to_string(index) + " is out of range");
    return *I().fieldObjects[index];
}

TField& TQuery::FieldByName(const std::string& name) {
    I().OpenIfPending();
    const std::size_t index = I().FieldIndex(name);
    if (index >= I().fieldObjects.size()) throw EDatabaseError("Field '" + name + "' not found");
    return *I().fieldObjects[index];
}

bool TQuery::FieldExists(const std::string& name) const {
    I().OpenIfPending();
    return I().FieldIndex(name) < I().fields.size();
}

std::vector<std::string> TQuery::FieldNames() const {
    I().OpenIfPending();
    std::vector<std::string> names;
    for (const TFieldDesc& f : I().fields) names.push_back(f.name);
    return names;
}

bool TQuery::Locate(const std::string& column, const std::string& value) {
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

TDataSetState TQuery::State() const {
    I().OpenIfPending();
    return I().state;
}

void TQuery::Append() {
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    impl.CheckBrowse();
    impl.edits.assign(impl.fields.size(), std::nullopt);
    impl.state = TDataSetState::Insert;
    if (AfterAppend) AfterAppend(*this);
}

void TQuery::Edit() {
    auto& impl = I();
    impl.OpenIfPending();
    impl.CheckActive();
    if (impl.state == TDataSetState::Edit || impl.state == TDataSetState::Insert) return;
    impl.edits.assign(impl.fields.size(), std::nullopt);
    impl.state = impl.rows.empty() ? TDataSetState::Insert : TDataSetState::Edit;
}

void TQuery::Cancel() {
    auto& impl = I();
    impl.OpenIfPending();
    if (impl.state != TDataSetState::Edit && impl.state != TDataSetState::Insert) return;
    impl.edits.clear();
    impl.state = TDataSetState::Browse;
}

void TQuery::Post() {
    auto& impl = I();
    impl.OpenIfPending();
    if (impl.state != TDataSetState::Edit && impl.state != TDataSetState::Insert)
        throw EDatabaseError("The query is not in edit or insert state");
    if (BeforePost) BeforePost(*this);
    impl.RunPost();
    impl.edits.clear();
    impl.state = TDataSetState::Browse;
}

}  // namespace db
