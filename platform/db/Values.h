#pragma once
// Inside the access layer: the value a parameter or an edited field holds, its conversions between kinds, and the
// engine's date and time encoding. Not for use outside platform/db.
#include <cstdint>
#include <string>

#include "platform/DateTime.h"
#include "platform/db/Database.h"

namespace db {

struct TParam::TValue {
    enum class TKind { Null, Text, Integer, Float, Date, Time, TimeStamp, Boolean };

    TKind kind = TKind::Null;
    std::string text;          // Text (also the bytes of a blob)
    std::int64_t integer = 0;  // Integer: the value times 10^scale
    int scale = 0;             // digits after the decimal point of an Integer
    double number = 0;         // Float, and the TDateTime of Date, Time and TimeStamp
    bool boolean = false;

    bool IsNull() const { return kind == TKind::Null; }
    static TValue Null() { return {}; }
    static TValue Text(std::string value);
    static TValue Integer(std::int64_t value, int scale = 0);
    static TValue Float(double value);
    static TValue Date(platform::TDateTime value);
    static TValue Time(platform::TDateTime value);
    static TValue TimeStamp(platform::TDateTime value);
    static TValue Boolean(bool value);
};

namespace detail {

using TValue = TParam::TValue;

// Conversions; each throws EDatabaseError when the value has no meaning in the asked kind.
std::string ToString(const TValue& value);
// The same for a value that is done with: its text is moved out, not copied.
std::string ToString(TValue&& value);
std::int64_t ToInt64(const TValue& value);
double ToFloat(const TValue& value);
platform::TDateTime ToDateTime(const TValue& value);
bool ToBoolean(const TValue& value);

// The value in the kind a field of this type holds (NULL stays NULL).
TValue ConvertForField(const TValue& value, TFieldType type, int scale);
// Equality after ConvertForField of both sides; texts ignore trailing blanks as SQL comparisons do.
bool SameValue(const TValue& fieldValue, const TValue& wanted);

// Days since 1858-11-17 and 1/10000 seconds since midnight, as the engine stores them.
std::int32_t EncodeIscDate(platform::TDateTime value);
std::uint32_t EncodeIscTime(platform::TDateTime value);
platform::TDateTime DecodeIscDate(std::int32_t days);
platform::TDateTime DecodeIscTime(std::uint32_t fractions);
platform::TDateTime DecodeIscTimeStamp(std::int32_t days, std::uint32_t fractions);

// Trailing spaces dropped (the SQL rule for comparing texts).
std::string TrimBlanks(std::string text);

}  // namespace detail
}  // namespace db
