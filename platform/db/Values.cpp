/*
 * Builds the tagged values that parameters and edited fields carry, converts them between kinds,
 * and moves date-times between the day-count double and the engine's day-and-ticks encoding. The
 * factory functions set only the member their kind uses. The To* conversions switch on kind and
 * throw EDatabaseError through ThrowConversion when text does not parse or a kind has no meaning
 * in the target. ConvertForField picks a conversion by field type; for Numeric fields it yields an
 * Integer carrying the field's scale, and SameValue relies on that scale when it rescales the
 * wanted value before comparing. Plain decimal text is parsed digit by digit, so it does not pass
 * through a double.
 */
#include "platform/db/Values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Strings.h"

namespace db {

using TKind = TParam::TValue::TKind;

namespace {

// A value held as a double: a float, or a date and time as days since 1899-12-30.
TParam::TValue Number(TKind kind, double value)
{
    // Only kind and number are set; text, integer, scale and boolean keep their defaults.
    TParam::TValue v;
    v.kind = kind;
    v.number = value;
    return v;
}

}  // namespace

TParam::TValue TParam::TValue::Text(std::string value)
{
    TValue v;
    v.kind = TKind::Text;
    v.text = std::move(value);
    return v;
}

// The stored integer is the value times 10^scale, so Integer(12345, 2) stands for 123.45; scale 0
// is a whole number.
TParam::TValue TParam::TValue::Integer(std::int64_t value, int scale)
{
    TValue v;
    v.kind = TKind::Integer;
    v.integer = value;
    v.scale = scale;
    return v;
}

TParam::TValue TParam::TValue::Float(double value) { return Number(TKind::Float, value); }

TParam::TValue TParam::TValue::Date(platform::TDateTime value) { return Number(TKind::Date, value); }

TParam::TValue TParam::TValue::Time(platform::TDateTime value) { return Number(TKind::Time, value); }

TParam::TValue TParam::TValue::TimeStamp(platform::TDateTime value) { return Number(TKind::TimeStamp, value); }

TParam::TValue TParam::TValue::Boolean(bool value)
{
    TValue v;
    v.kind = TKind::Boolean;
    v.boolean = value;
    return v;
}

namespace detail {
namespace {

constexpr std::int32_t kIscDateOfDay0 = 15018;    // 1899-12-30 counted from 1858-11-17
constexpr double kTimeUnitsPerDay = 864000000.0;  // 1/10000 seconds

// The message quotes the text it is given, and the exception leaves the current conversion.
[[noreturn]] void ThrowConversion(const std::string& text, const char* what)
{
    throw EDatabaseError("'" + text + "' is not a valid " + what);
}

// Repeated multiplication: n of 0 or less gives 1, and n of 18 gives 10^18, the largest power of
// ten that fits in int64.
std::int64_t Pow10(int n)
{
    std::int64_t result = 1;
    for (int i = 0; i < n; ++i) result *= 10;
    return result;
}

// Decimal text into an integer scaled by 10^scale, rounded half away from zero. False when it is no number.
bool ParseScaled(const std::string& raw, int scale, std::int64_t& result)
{
    // Surrounding whitespace is ignored, and an optional sign is taken before the digits.
    const std::string text = platform::Trim(raw);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::string intDigits, fracDigits;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) intDigits += text[pos++];
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) fracDigits += text[pos++];
    }
    // Leftover characters, or no digits at all (a bare sign or a lone point), send the text to the
    // double path, where from_chars must consume all of it.
    if (pos != text.size() || (intDigits.empty() && fracDigits.empty())) {
        // Exponent forms and the like go through the floating-point reading.
        double value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
            return false;
        // Example: '1.5e2' at scale 2 gives 150 * 100 = 15000. The 9.2e18 bound keeps llround
        // inside int64.
        const long double scaled = static_cast<long double>(value) * Pow10(scale);
        if (std::fabs(scaled) >= 9.2e18L) return false;
        result = std::llround(scaled);
        return true;
    }
    bool roundUp = false;
    // Only the first dropped digit decides the rounding: '2.345' at scale 2 keeps '34', sees '5'
    // and rounds 234 up to 235. The sign is applied afterwards, so '-2.345' gives -235, half away
    // from zero.
    if (static_cast<int>(fracDigits.size()) > scale) {
        roundUp = fracDigits[scale] >= '5';
        fracDigits.resize(scale);
    }
    // Pads the fraction to exactly scale digits, so the concatenation below is the value times
    // 10^scale: '7.5' at scale 3 becomes '7' + '500' = 7500.
    fracDigits.append(scale - fracDigits.size(), '0');
    const std::string digits = intDigits + fracDigits;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        // Stops before magnitude * 10 + 9 could wrap uint64; the int64 check below rejects
        // anything that still does not fit.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    // Rounding up can carry into a new digit: '9.99' at scale 1 gives 99 + 1 = 100, that is 10.0.
    if (roundUp) ++magnitude;
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    // The magnitude is at most INT64_MAX here, so negating it cannot overflow, and '-0' gives 0.
    result = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// Writes plain decimal text and drops trailing fraction zeros: 12300 at scale 3 gives '12.3', 5 at
// scale 3 gives '0.005', and 1200 at scale 2 gives '12'.
std::string ScaledToString(std::int64_t value, int scale)
{
    // Plain character buffers: the engine's scales are 0..18, so everything fits.
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude has no int64 form.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[24];
    const std::size_t n =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    // Scales are clamped to 0..18, so a negative scale prints the integer as it stands.
    const std::size_t places = static_cast<std::size_t>(std::clamp(scale, 0, 18));
    const std::size_t intLength = n > places ? n - places : 0;
    char out[48];
    std::size_t o = 0;
    if (negative) out[o++] = '-';
    if (intLength == 0) {
        out[o++] = '0';
    } else {
        std::memcpy(out + o, digits, intLength);
        o += intLength;
    }
    char fraction[24];
    std::size_t f = 0;
    // Leading fraction zeros come first when the number has fewer digits than places: 5 at scale 3
    // puts two zeros before the '5'.
    for (std::size_t i = n - intLength; i < places; ++i) fraction[f++] = '0';
    std::memcpy(fraction + f, digits + intLength, n - intLength);
    f += n - intLength;
    while (f > 0 && fraction[f - 1] == '0') --f;
    if (f > 0) {
        out[o++] = '.';
        std::memcpy(out + o, fraction, f);
        o += f;
    }
    if (negative && o == 2 && out[1] == '0') return "0";
    return std::string(out, o);
}

// Moves a scaled integer between scales. Going up multiplies and throws EDatabaseError on
// overflow; going down divides and rounds half away from zero. Example: -12355 from scale 3 to 1
// has divisor 100, quotient -123 and remainder -55; 110 >= 100, so the result is -124.
std::int64_t RoundScaled(std::int64_t value, int fromScale, int toScale)
{
    if (fromScale == toScale) return value;
    if (toScale > fromScale) {
        std::int64_t result = 0;
        // The compiler builtin reports overflow instead of wrapping the product.
        if (__builtin_mul_overflow(value, Pow10(toScale - fromScale), &result))
            throw EDatabaseError("Numeric overflow: " + ScaledToString(value, fromScale) + " does not fit " +
                                 std::to_string(toScale) + " decimal places");
        return result;
    }
    const std::int64_t divisor = Pow10(fromScale - toScale);
    std::int64_t quotient = value / divisor;
    const std::int64_t remainder = value % divisor;
    if (2 * (remainder < 0 ? -remainder : remainder) >= divisor) quotient += value < 0 ? -1 : 1;
    return quotient;
}

// Reads exactly digits decimal digits starting at pos and moves pos past them; fewer digits fail.
// On failure pos is left where reading stopped, and callers give up the parse.
bool ReadNumber(const std::string& text, std::size_t& pos, int digits, int& result)
{
    result = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
        result = result * 10 + (text[pos] - '0');
    }
    return true;
}

// "HH:MM[:SS[.ffff]]" from pos to the end.
bool ParseTime(const std::string& text, std::size_t pos, platform::TDateTime& result)
{
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (!ReadNumber(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !ReadNumber(text, pos, 2, minute))
        return false;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!ReadNumber(text, pos, 2, second)) return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            // Fraction digits are weighted 100, 10 and 1 ms in turn. Later digits must still be
            // digits but add nothing, so '.5' is 500 ms and '.12345' is 123 ms.
            int scale = 1000;
            const std::size_t start = pos;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
                scale /= 10;
                if (scale > 0) msec += (text[pos] - '0') * scale;
                ++pos;
            }
            if (pos == start) return false;
        }
    }
    // The whole text must be consumed, and a failing TryEncodeTime fails the parse.
    return pos == text.size() && platform::TryEncodeTime(hour, minute, second, msec, result);
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.ffff]]" (or with "T"), or a time alone.
bool ParseDateTime(const std::string& raw, platform::TDateTime& result)
{
    const std::string text = platform::Trim(raw);
    // A ':' as the third character means the text starts with 'HH:', so it is read as a time
    // alone; date forms have a digit there.
    if (text.size() >= 5 && text[2] == ':') return ParseTime(text, 0, result);
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0;
    if (!ReadNumber(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
        !ReadNumber(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' || !ReadNumber(text, pos, 2, day))
        return false;
    platform::TDateTime date = 0;
    if (!platform::TryEncodeDate(year, month, day, date)) return false;
    if (pos == text.size()) {
        result = date;
        return true;
    }
    // One space or 'T' separates the date from the time, and ParseTime starts right after it.
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    platform::TDateTime time = 0;
    if (!ParseTime(text, pos + 1, time)) return false;
    result = platform::ComposeDateTime(date, time);
    return true;
}

// Matching ignores case and surrounding whitespace; any other word, the empty string included,
// returns false.
bool ParseBoolean(const std::string& raw, bool& result)
{
    const std::string text = platform::LowerCase(platform::Trim(raw));
    if (text == "true" || text == "t" || text == "1" || text == "yes" || text == "y") {
        result = true;
        return true;
    }
    if (text == "false" || text == "f" || text == "0" || text == "no" || text == "n") {
        result = false;
        return true;
    }
    return false;
}

std::string FloatToString(double value)
{
    char buffer[64];
    // 15 significant digits in general format: 0.1 prints as '0.1' rather than its full binary
    // expansion, and 1e20 prints as '1e+20'.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

// Only space characters are removed; tabs and other whitespace stay.
std::string TrimBlanks(std::string text)
{
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string ToString(const TValue& value)
{
    switch (value.kind) {
    // NULL and empty text both read as the empty string.
    case TKind::Null: return {};
    case TKind::Text: return value.text;
    case TKind::Integer: return ScaledToString(value.integer, value.scale);
    case TKind::Float: return FloatToString(value.number);
    case TKind::Date: return platform::FormatDateTime("yyyy-mm-dd", value.number);
    case TKind::Time: return platform::FormatDateTime("hh:nn:ss", value.number);
    case TKind::TimeStamp: return platform::SqlDateTime(value.number);
    case TKind::Boolean: return value.boolean ? "True" : "False";
    }
    return {};
}

std::string ToString(TValue&& value)
{
    if (value.kind == TKind::Text) return std::move(value.text);
    return ToString(static_cast<const TValue&>(value));
}

// NULL reads as 0. Text must be a whole number, and other kinds are rounded or truncated as each
// case shows.
std::int64_t ToInt64(const TValue& value)
{
    switch (value.kind) {
    case TKind::Null: return 0;
    case TKind::Text: {
        const std::string text = platform::Trim(value.text);
        // from_chars does not accept a leading '+', so it is stepped over. Text such as '1.5'
        // fails because parsing must reach the end.
        const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
        std::int64_t result = 0;
        auto [end, ec] = std::from_chars(begin, text.data() + text.size(), result);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            ThrowConversion(value.text, "integer value");
        return result;
    }
    // A scaled integer rounds half away from zero: 250 at scale 2 (2.50) gives 3.
    case TKind::Integer: return RoundScaled(value.integer, value.scale, 0);
    case TKind::Float:
        // NaN, infinities and magnitudes past int64 throw; everything else rounds to nearest with
        // halves away from zero, so 2.5 gives 3.
        if (!std::isfinite(value.number) || std::fabs(value.number) >= 9.2e18)
            ThrowConversion(ToString(value), "integer value");
        return std::llround(value.number);
    case TKind::Date:
    case TKind::Time:
    // Only the day count is kept, truncated toward zero.
    case TKind::TimeStamp: return static_cast<std::int64_t>(std::trunc(value.number));
    case TKind::Boolean: return value.boolean ? 1 : 0;
    }
    return 0;
}

double ToFloat(const TValue& value)
{
    switch (value.kind) {
    case TKind::Null: return 0;
    case TKind::Text: {
        const std::string text = platform::Trim(value.text);
        const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
        double result = 0;
        auto [end, ec] = std::from_chars(begin, text.data() + text.size(), result);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            ThrowConversion(value.text, "floating point value");
        return result;
    }
    // Divides in long double before narrowing: 12345 at scale 2 gives 123.45.
    case TKind::Integer: return static_cast<double>(static_cast<long double>(value.integer) / Pow10(value.scale));
    case TKind::Float:
    case TKind::Date:
    case TKind::Time:
    case TKind::TimeStamp: return value.number;
    case TKind::Boolean: return value.boolean ? 1 : 0;
    }
    return 0;
}

platform::TDateTime ToDateTime(const TValue& value)
{
    switch (value.kind) {
    case TKind::Null: return 0;
    case TKind::Text: {
        platform::TDateTime result = 0;
        if (!ParseDateTime(value.text, result)) ThrowConversion(value.text, "date and time");
        return result;
    }
    case TKind::Integer:
    // The number is taken as a TDateTime day count.
    case TKind::Float: return ToFloat(value);
    case TKind::Date:
    case TKind::Time:
    case TKind::TimeStamp: return value.number;
    case TKind::Boolean: ThrowConversion(ToString(value), "date and time");
    }
    return 0;
}

bool ToBoolean(const TValue& value)
{
    switch (value.kind) {
    case TKind::Null: return false;
    case TKind::Text: {
        bool result = false;
        if (!ParseBoolean(value.text, result)) ThrowConversion(value.text, "boolean value");
        return result;
    }
    case TKind::Integer: return value.integer != 0;
    case TKind::Float: return value.number != 0;
    case TKind::Date:
    case TKind::Time:
    case TKind::TimeStamp: ThrowConversion(ToString(value), "boolean value");
    case TKind::Boolean: return value.boolean;
    }
    return false;
}

TValue ConvertForField(const TValue& value, TFieldType type, int scale)
{
    // NULL passes through unchanged whatever the field type.
    if (value.IsNull()) return value;
    switch (type) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    // Integer field types take ToInt64's result at scale 0, so text must be a whole number and
    // scaled numbers are rounded.
    case TFieldType::BigInt: return TValue::Integer(ToInt64(value));
    case TFieldType::Numeric: {
        std::int64_t scaled = 0;
        switch (value.kind) {
        case TKind::Text:
            // Text is parsed exactly at the field's scale, not through a double: '1.005' at scale
            // 2 gives 101.
            if (!ParseScaled(value.text, scale, scaled)) ThrowConversion(value.text, "numeric value");
            break;
        case TKind::Integer: scaled = RoundScaled(value.integer, value.scale, scale); break;
        default: {
            // Floats, booleans and date-times go through ToFloat. The product gets the same
            // finiteness and int64 bound as ParseScaled's double path before llround.
            const long double x = static_cast<long double>(ToFloat(value)) * Pow10(scale);
            if (!std::isfinite(static_cast<double>(x)) || std::fabs(x) >= 9.2e18L)
                ThrowConversion(ToString(value), "numeric value");
            scaled = std::llround(x);
        }
        }
        return TValue::Integer(scaled, scale);
    }
    case TFieldType::Float:
    case TFieldType::Double: return TValue::Float(ToFloat(value));
    case TFieldType::Date: return TValue::Date(platform::DateOf(ToDateTime(value)));
    case TFieldType::Time: return TValue::Time(platform::TimeOf(ToDateTime(value)));
    case TFieldType::TimeStamp: return TValue::TimeStamp(ToDateTime(value));
    case TFieldType::Boolean: return TValue::Boolean(ToBoolean(value));
    case TFieldType::Char:
    case TFieldType::VarChar:
    case TFieldType::TextBlob:
    case TFieldType::BinaryBlob:
    // Character and blob fields hold text; other kinds are spelled by ToString, so Boolean true
    // becomes 'True'.
    case TFieldType::Unknown: return value.kind == TKind::Text ? value : TValue::Text(ToString(value));
    }
    return value;
}

bool SameValue(const TValue& fieldValue, const TValue& wanted)
{
    // NULL matches nothing, NULL included, and differing kinds never match.
    if (fieldValue.IsNull() || wanted.IsNull() || fieldValue.kind != wanted.kind) return false;
    switch (fieldValue.kind) {
    case TKind::Null: return false;
    case TKind::Text: return TrimBlanks(fieldValue.text) == TrimBlanks(wanted.text);
    // The wanted value is rescaled to the field's scale: 1.235 (1235 at scale 3) against a field
    // at scale 2 rounds to 124. Rescaling upward can throw on overflow.
    case TKind::Integer: return RoundScaled(wanted.integer, wanted.scale, fieldValue.scale) == fieldValue.integer;
    case TKind::Float: return fieldValue.number == wanted.number;
    case TKind::Date:
    case TKind::Time:
    // Date-times match within half a millisecond, that is 0.5 / 86400000 of a day.
    case TKind::TimeStamp: return std::fabs(fieldValue.number - wanted.number) < 0.5 / 86400000.0;
    case TKind::Boolean: return fieldValue.boolean == wanted.boolean;
    }
    return false;
}

namespace {

constexpr std::int32_t kLastIscDate = 2958465 + kIscDateOfDay0;  // 9999-12-31

// The day and the time of day in the engine's units. A time that rounds up to a whole day is midnight of the
// next day (a value a hair below midnight, as sums of hours and minutes give, is not left on the day before).
struct TIscParts {
    std::int32_t days;
    std::uint32_t units;
};

TIscParts SplitIsc(platform::TDateTime value)
{
    // The fraction's magnitude is used, so a day count below zero also yields a time of day, which
    // DecodeIscTimeStamp subtracts again.
    const double whole = std::trunc(value);
    const long long perDay = static_cast<long long>(kTimeUnitsPerDay);
    long long units = std::llround(std::fabs(value - whole) * kTimeUnitsPerDay);
    // Example: TDateTime 1.25 gives days 1 + 15018 = 15019 and units 216000000 (06:00).
    std::int32_t days = static_cast<std::int32_t>(whole) + kIscDateOfDay0;
    if (units >= perDay) {
        if (days < kLastIscDate) {
            ++days;
            units = 0;
        } else {
            units = perDay - 1;  // the last moment the engine can hold
        }
    }
    return {days, static_cast<std::uint32_t>(units)};
}

}  // namespace

std::int32_t EncodeIscDate(platform::TDateTime value) { return SplitIsc(value).days; }

std::uint32_t EncodeIscTime(platform::TDateTime value) { return SplitIsc(value).units; }

// The inverse of the day part: 15018 decodes to day 0 of TDateTime.
platform::TDateTime DecodeIscDate(std::int32_t days) { return static_cast<platform::TDateTime>(days - kIscDateOfDay0); }

platform::TDateTime DecodeIscTime(std::uint32_t fractions) { return fractions / kTimeUnitsPerDay; }

platform::TDateTime DecodeIscTimeStamp(std::int32_t days, std::uint32_t fractions)
{
    const double day = DecodeIscDate(days);
    const double time = DecodeIscTime(fractions);
    // Before day 0 the time is subtracted: -1.25 encodes as day -1 plus 6 hours and decodes back
    // to -1 - 0.25 = -1.25.
    return day >= 0 ? day + time : day - time;
}

}  // namespace detail
}  // namespace db
