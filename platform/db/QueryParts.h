#pragma once
// What the units of the query component (Query.cpp, QueryBind.cpp, QueryFetch.cpp, QueryLocate.cpp, QueryPost.cpp)
// share among themselves. Internal to platform/db.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Impl.h"

namespace db::detail {

inline constexpr unsigned kCharSetNone = 0;
inline constexpr unsigned kCharSetOctets = 1;
inline constexpr unsigned kCharSetUtf8 = 4;
inline constexpr unsigned kBlobChunk = 32768;

template <class T>
T Load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T>
void Store(unsigned char* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

// A blob an expression made is kept by the engine until its transaction ends, read or not: the transaction ends
// with the call. Such a blob has no table (the upper half of its id, a stored blob's table, is 0); reading a stored
// blob leaves nothing behind.
inline bool MadeByExpression(const ISC_QUAD& id) { return id.gds_quad_high == 0; }

// The engine refused a value (truncation, conversion, a malformed or untransliterable string).
bool IsValueFailure(const Firebird::IStatus* status);
// What is wrong with a text parameter value for the parameter as the statement describes it; "" when nothing is.
std::string TextValueProblem(const std::string& text, Firebird::IMessageMetadata* described, unsigned index);

// Characters of a UTF-8 text (its bytes that do not continue a character).
std::size_t Utf8Length(std::string_view text);

// The fields of a message as the engine describes them.
std::vector<TFieldDesc> Describe(Firebird::IMessageMetadata* meta);

// The metadata of a message holding the given fields of a described one, in that order.
TMetaPtr SubsetMeta(Firebird::IMessageMetadata* meta, const std::vector<std::size_t>& indexes);

// Copies one value (with its null flag) between two messages whose fields have the same type.
void CopyField(const TFieldDesc& from, const unsigned char* source, const TFieldDesc& to, unsigned char* target);

// A failed statement: when the engine could not take a value, the text parameter it could not take is found by
// checking each against how the statement describes it, and the failure names it (EValueDoesNotFit).
[[noreturn]] void FailOnValues(TDatabase::TImpl& db, const Firebird::FbException& error,
                               Firebird::IMessageMetadata* described, const std::vector<const TValue*>& values);

}  // namespace db::detail

namespace db {

// The names every unit of the query component uses, without their namespace.
using detail::TFieldDesc;
using detail::TMessage;
using detail::TMetaPtr;
using detail::TQuietStatus;
using detail::TStatus;
using detail::TValue;
using TKind = TValue::TKind;

}  // namespace db
