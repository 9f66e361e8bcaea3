/*
 * Holds money as a signed 64-bit count of 1/10000 units and converts it to and from doubles,
 * decimal texts and database fields, and to locale currency text. Conversions that may carry more
 * than four decimals go through exact decimals (a boost cpp_int mantissa with a power-of-ten
 * exponent). They reach the 64-bit count only in RoundUnits, which rounds once and range-checks.
 * Arithmetic on amounts runs in 128-bit integers and is narrowed back by Narrow, so an overflow
 * raises EConvertError. Locale formats come from ICU and are cached per locale id and kind;
 * FormatMe writes the cent-rounded amount with them.
 */
#include "core/Money.h"

#include <unicode/decimfmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <boost/multiprecision/cpp_int.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "core/Regional.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// Exact products of two 64-bit amounts.
using TWide = __int128;
using TUWide = unsigned __int128;

// Bounds that Narrow and RoundUnits check a wide result against before it becomes a unit count.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

[[noreturn]] void RangeError(std::string_view what)
{
    throw platform::EConvertError("Money value out of range: " + std::string(what));
}

// The absolute value as an unsigned 128-bit number, widened first so that the lowest int64 value
// negates without overflow.
TUWide Magnitude(std::int64_t value)
{
    return value < 0 ? static_cast<TUWide>(-(static_cast<TWide>(value))) : static_cast<TUWide>(value);
}

// numerator / denominator rounded half away from zero (denominator > 0).
TWide DivideRounded(TWide numerator, TWide denominator)
{
    const bool negative = numerator < 0;
    TUWide magnitude = negative ? static_cast<TUWide>(-numerator) : static_cast<TUWide>(numerator);
    TUWide quotient = magnitude / static_cast<TUWide>(denominator);
    TUWide remainder = magnitude % static_cast<TUWide>(denominator);
    // A remainder of at least half the denominator rounds the magnitude up, so a tie goes away
    // from zero: -7/2 gives magnitude 7, quotient 3 and remainder 1, and 2 >= 2 makes it -4.
    if (remainder * 2 >= static_cast<TUWide>(denominator)) ++quotient;
    return negative ? -static_cast<TWide>(quotient) : static_cast<TWide>(quotient);
}

// Every checked TMoney operation ends here: a 128-bit result outside the int64 range raises
// EConvertError naming what, instead of being truncated.
std::int64_t Narrow(TWide value, std::string_view what)
{
    if (value > kMax || value < kMin) RangeError(what);
    return static_cast<std::int64_t>(value);
}

// Decimal digits of an unsigned value, most significant first; the do-while writes "0" for zero.
std::string Digits(TUWide value)
{
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return out;
}

std::string ToUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The integer digits of magnitude grouped as the format says.
std::string GroupDigits(const std::string& digits, const TCurrencyFormat& format)
{
    // A grouping size of 0 or an empty separator leaves the digits as they are.
    if (format.groupingSize <= 0 || format.thousandSeparator.empty()) return digits;
    const std::size_t primary = static_cast<std::size_t>(format.groupingSize);
    const std::size_t secondary =
        format.secondaryGroupingSize > 0 ? static_cast<std::size_t>(format.secondaryGroupingSize) : primary;
    std::string out;
    // Groups are cut from the right, the first one primary digits long and later ones secondary
    // long: "1234567" with 3 and 2 gives ",567", then ",34,567", and the remaining "12" goes in
    // front, giving "12,34,567".
    std::size_t end = digits.size();
    std::size_t size = primary;
    while (end > size) {
        out.insert(0, format.thousandSeparator + digits.substr(end - size, size));
        end -= size;
        size = secondary;
    }
    return digits.substr(0, end) + out;
}

// Fills format from ICU for a locale name, as a currency format or, with currency false, as a
// plain number format. It returns false for an empty name or when ICU gives no DecimalFormat, and
// then leaves format untouched.
bool FromIcu(const std::string& localeName, TCurrencyFormat& format, bool currency = true)
{
    if (localeName.empty()) return false;
    // A language without a country takes the currency of its likely country.
    char full[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_addLikelySubtags(localeName.c_str(), full, sizeof full, &status);
    // When the likely-subtag lookup fails, the name is used as given.
    const icu::Locale locale(U_SUCCESS(status) ? full : localeName.c_str());
    // The status is reset so that a failed lookup does not make the format creation fail as well.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> number(currency ? icu::NumberFormat::createCurrencyInstance(locale, status)
                                                       : icu::NumberFormat::createInstance(locale, status));
    auto* decimal = dynamic_cast<icu::DecimalFormat*>(number.get());
    if (U_FAILURE(status) || decimal == nullptr) return false;
    if (!currency) {
        const icu::DecimalFormatSymbols* symbols = decimal->getDecimalFormatSymbols();
        // The plain number format starts from the defaults, so its prefixes and suffixes stay
        // empty with "-" before a negative number; only the separators and group sizes come from
        // the locale.
        format = TCurrencyFormat();
        format.thousandSeparator = ToUtf8(symbols->getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
        format.decimalSeparator = ToUtf8(symbols->getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
        // Grouping turned off in the locale is stored as 0, which GroupDigits reads as no
        // grouping.
        format.groupingSize = decimal->isGroupingUsed() ? decimal->getGroupingSize() : 0;
        format.secondaryGroupingSize = decimal->getSecondaryGroupingSize();
        return true;
    }
    // The currency path keeps the symbol and the minus sign inside the prefix and suffix texts ICU
    // gives for positive and negative amounts. It uses the monetary separators, which may differ
    // from the plain number ones.
    icu::UnicodeString text;
    format.positivePrefix = ToUtf8(decimal->getPositivePrefix(text));
    format.positiveSuffix = ToUtf8(decimal->getPositiveSuffix(text));
    format.negativePrefix = ToUtf8(decimal->getNegativePrefix(text));
    format.negativeSuffix = ToUtf8(decimal->getNegativeSuffix(text));
    const icu::DecimalFormatSymbols* symbols = decimal->getDecimalFormatSymbols();
    format.thousandSeparator =
        ToUtf8(symbols->getConstSymbol(icu::DecimalFormatSymbols::kMonetaryGroupingSeparatorSymbol));
    format.decimalSeparator = ToUtf8(symbols->getConstSymbol(icu::DecimalFormatSymbols::kMonetarySeparatorSymbol));
    format.groupingSize = decimal->isGroupingUsed() ? decimal->getGroupingSize() : 0;
    format.secondaryGroupingSize = decimal->getSecondaryGroupingSize();
    return true;
}


boost::multiprecision::cpp_int PowerOfTen(unsigned long n)
{
    return boost::multiprecision::pow(boost::multiprecision::cpp_int(10), static_cast<unsigned>(n));
}

// Both mantissas on the smaller exponent.
void Align(boost::multiprecision::cpp_int& a, long& ea, boost::multiprecision::cpp_int& b, long& eb)
{
    // The operand with the larger exponent is scaled up so no digit is lost: 1.5 as (15, -1) and 2
    // as (2, 0) become (15, -1) and (20, -1), which then add to (35, -1).
    if (ea > eb) {
        a *= PowerOfTen(static_cast<unsigned long>(ea - eb));
        ea = eb;
    } else if (eb > ea) {
        b *= PowerOfTen(static_cast<unsigned long>(eb - ea));
        eb = ea;
    }
}

// A decimal text (digits, an optional "." and exponent) as mantissa and exponent; false when it is not one.
bool ParseDecimal(std::string_view text, boost::multiprecision::cpp_int& mantissa, long& exponent)
{
    std::size_t i = 0;
    bool negative = false;
    // An optional sign comes first; after it only digits, one "." and then an exponent may follow.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;
    long fraction = 0;
    bool point = false;
    // A second "." or any other character ends the digit run; the end check below then refuses the
    // text unless an exponent follows and takes the rest.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            if (point) ++fraction;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A lone sign or "." has no digits and is refused, while "5." and ".5" are read.
    if (digits.empty()) return false;
    long power = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativePower = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativePower = text[i++] == '-';
        const std::size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (power < 100000) power = power * 10 + (text[i] - '0');
        if (i == start) return false;
        if (negativePower) power = -power;
    }
    if (i != text.size()) return false;
    // Leading zeros are dropped before cpp_int reads the digits, since its text constructor takes
    // a leading 0 as an octal prefix; all zeros give 0.
    const std::size_t first = digits.find_first_not_of('0');
    mantissa = first == std::string::npos ? boost::multiprecision::cpp_int(0)
                                          : boost::multiprecision::cpp_int(digits.substr(first));
    if (negative) mantissa = -mantissa;
    // Each digit after the point lowers the exponent by one: "-12.50e1" gives digits 1250,
    // fraction 2 and power 1, so mantissa -1250 and exponent -1.
    exponent = power - fraction;
    return true;
}


// mantissa x 10^exponent as a count of units of 1/10000, rounded to a whole unit (a half to the even unit, or away
// from zero); a range error naming what when it does not fit.
TMoney RoundUnits(const boost::multiprecision::cpp_int& mantissa, long exponent, bool halfEven, std::string_view what)
{
    using boost::multiprecision::cpp_int;
    // Example: "12.345" is (12345, -3), so shift 1 gives 123450 units; "0.00005" is (5, -5), so
    // shift is -1 and the division branch runs.
    const long shift = exponent + 4;  // units = mantissa x 10^shift
    if (mantissa == 0) return TMoney();
    cpp_int units;
    if (shift >= 0) {
        // Past 10^19 units no amount fits, whatever the mantissa.
        if (shift > 19) RangeError(what);
        units = mantissa * PowerOfTen(static_cast<unsigned long>(shift));
    } else {
        const bool negative = mantissa < 0;
        const cpp_int magnitude = negative ? cpp_int(-mantissa) : mantissa;
        // A value below a tenth of a unit rounds to 0 either way (and 10^shift need not be made).
        if (static_cast<unsigned long>(-shift) > boost::multiprecision::msb(magnitude) / 3 + 2) return TMoney();
        const cpp_int divisor = PowerOfTen(static_cast<unsigned long>(-shift));
        cpp_int quotient = magnitude / divisor;
        const cpp_int twice = (magnitude % divisor) * 2;
        // At a tie, "0.00005" leaves quotient 0 and twice the remainder equal to the divisor 10.
        // Half away from zero then gives 1 unit, while half to even keeps the even 0; "0.00015"
        // gives 2 units either way.
        if (twice > divisor || (twice == divisor && (!halfEven || (quotient & 1) != 0))) ++quotient;
        units = negative ? cpp_int(-quotient) : quotient;
    }
    // The count is checked against the int64 range after rounding, so a value that rounds onto a
    // bound still fits.
    if (units > kMax || units < kMin) RangeError(what);
    return TMoney::FromUnits(static_cast<std::int64_t>(units));
}
}  // namespace

TMoney TMoney::FromInteger(std::int64_t value)
{
    // Multiplied in 128 bits, so a value beyond the int64 maximum divided by 10000 raises instead
    // of wrapping.
    return TMoney(Narrow(static_cast<TWide>(value) * kScale, std::to_string(value)));
}

// Goes through the exact decimal of the shortest digits, so 0.1 is read as 1 x 10^-1 and becomes
// exactly 1000 units.
TMoney TMoney::FromDouble(double value) { return TExactDecimal::FromDouble(value).RoundHalfAwayFromZero(); }

TMoney TMoney::Parse(std::string_view input)
{
    // Blanks are trimmed before parsing, but the error message shows the input as given.
    const std::string text = platform::Trim(input);
    boost::multiprecision::cpp_int mantissa;
    long exponent = 0;
    if (!ParseDecimal(text, mantissa, exponent))
        throw platform::EConvertError("'" + std::string(input) + "' is not a valid amount");
    return RoundUnits(mantissa, exponent, false, text);
}

TMoney TMoney::FromField(const db::TField& field) { return TExactDecimal::FromField(field).RoundHalfAwayFromZero(); }

// The value goes through its four-decimal text, so strtod returns the double nearest to that
// decimal: 123450 units give the double nearest to 12.345.
double TMoney::ToDouble() const { return std::strtod(ToText(4).c_str(), nullptr); }

// Whole hundredths, half away from zero: 12345 units (1.2345) leave remainder 45, below half of
// 100, so 123; -50 units give -1.
std::int64_t TMoney::Cents() const { return static_cast<std::int64_t>(DivideRounded(m_units, 100)); }

std::string TMoney::ToText(int decimals) const
{
    // Decimals outside 0 to 4 are clamped rather than refused.
    if (decimals < 0) decimals = 0;
    if (decimals > 4) decimals = 4;
    TWide divisor = 1;
    for (int i = decimals; i < 4; ++i) divisor *= 10;
    // Rounding divides the units by 10^(4 - decimals): 123450 units with 2 decimals are divided by
    // 100, and the tie 1234.5 goes to 1235, written "12.35".
    const TWide rounded = DivideRounded(m_units, divisor);
    const TUWide magnitude = rounded < 0 ? static_cast<TUWide>(-rounded) : static_cast<TUWide>(rounded);
    std::string digits = Digits(magnitude);
    if (decimals > 0) {
        // Short digit strings are padded so that a digit stands before the point: -50 units at 2
        // decimals round to -1, and "1" becomes "001", then "-0.01".
        if (digits.size() <= static_cast<std::size_t>(decimals))
            digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
    }
    // The sign follows the rounded value, so an amount that rounds to zero is written without "-".
    return (rounded < 0 ? "-" : "") + digits;
}

std::string TMoney::ToShortText() const
{
    // Starts from the four-decimal text, which always has a point, so trimming zeros stops there:
    // "2.5000" becomes "2.5" and "15.0000" becomes "15".
    std::string text = ToText(4);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// ---- Exact decimals: value = mantissa x 10^exponent

struct TExactDecimal::TImpl {
    // The value is mantissa x 10^exponent exactly; nothing normalises it, so equal values may be
    // held with different exponents.
    boost::multiprecision::cpp_int mantissa;
    long exponent = 0;
};


TExactDecimal::TExactDecimal() : m_impl(std::make_unique<TImpl>()) {}
TExactDecimal::~TExactDecimal() = default;
// Each copy holds its own TImpl, so the operators below can change a copy's mantissa and exponent
// without touching the operand.
TExactDecimal::TExactDecimal(const TExactDecimal& other) : m_impl(std::make_unique<TImpl>(*other.m_impl)) {}
TExactDecimal& TExactDecimal::operator=(const TExactDecimal& other)
{
    *m_impl = *other.m_impl;
    return *this;
}

TExactDecimal TExactDecimal::FromDouble(double value)
{
    if (!std::isfinite(value)) throw platform::EConvertError("Money value is not a number");
    char buffer[64];
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // possibly with an exponent such as "1e+20", which ParseDecimal accepts.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) throw platform::EConvertError("Money value cannot be written");
    TExactDecimal result;
    ParseDecimal(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), result.m_impl->mantissa,
                 result.m_impl->exponent);
    return result;
}

TExactDecimal TExactDecimal::FromInteger(std::int64_t value)
{
    TExactDecimal result;
    result.m_impl->mantissa = value;
    return result;
}

TExactDecimal TExactDecimal::FromMoney(TMoney value)
{
    TExactDecimal result;
    result.m_impl->mantissa = value.Units();
    result.m_impl->exponent = -4;
    return result;
}

TExactDecimal TExactDecimal::FromField(const db::TField& field)
{
    // A NULL column is the default value 0.
    if (field.IsNull()) return TExactDecimal();
    switch (field.DataType()) {
    case db::TFieldType::Float:
    case db::TFieldType::Double: return FromDouble(field.AsFloat());
    case db::TFieldType::SmallInt:
    case db::TFieldType::Integer:
    case db::TFieldType::BigInt: return FromInteger(field.AsInt64());
    default: {
        // NUMERIC, DECIMAL and text columns are read from their trimmed text; a text that is not a
        // decimal, an empty one included, raises EConvertError.
        const std::string text = platform::Trim(field.AsString());
        TExactDecimal result;
        if (!ParseDecimal(text, result.m_impl->mantissa, result.m_impl->exponent))
            throw platform::EConvertError("'" + text + "' is not a valid amount");
        return result;
    }
    }
}

TExactDecimal TExactDecimal::operator+(const TExactDecimal& other) const
{
    // Both operands are copied and aligned on the smaller exponent, so the sum is exact and keeps
    // that exponent.
    TExactDecimal a(*this), b(other);
    Align(a.m_impl->mantissa, a.m_impl->exponent, b.m_impl->mantissa, b.m_impl->exponent);
    a.m_impl->mantissa += b.m_impl->mantissa;
    return a;
}

TExactDecimal TExactDecimal::operator-(const TExactDecimal& other) const
{
    TExactDecimal a(*this), b(other);
    Align(a.m_impl->mantissa, a.m_impl->exponent, b.m_impl->mantissa, b.m_impl->exponent);
    a.m_impl->mantissa -= b.m_impl->mantissa;
    return a;
}

TExactDecimal TExactDecimal::operator*(const TExactDecimal& other) const
{
    TExactDecimal result;
    // Exact product: the mantissas multiply and the exponents add, so (15, -1) x (3, -2) gives
    // (45, -3), that is 1.5 x 0.03 = 0.045.
    result.m_impl->mantissa = m_impl->mantissa * other.m_impl->mantissa;
    result.m_impl->exponent = m_impl->exponent + other.m_impl->exponent;
    return result;
}

TExactDecimal TExactDecimal::Shifted(int powerOfTen) const
{
    TExactDecimal result(*this);
    // Only the exponent moves, so a shift of -2 turns a percentage into a fraction without any
    // rounding.
    result.m_impl->exponent += powerOfTen;
    return result;
}

// The name passed to RoundUnits is the one its range error shows.
TMoney TExactDecimal::RoundHalfEven() const { return RoundUnits(m_impl->mantissa, m_impl->exponent, true, "total"); }

TMoney TExactDecimal::RoundHalfAwayFromZero() const
{
    return RoundUnits(m_impl->mantissa, m_impl->exponent, false, "amount");
}

TMoney TMoney::operator+(TMoney other) const
{
    return TMoney(Narrow(static_cast<TWide>(m_units) + other.m_units, "sum"));
}

TMoney TMoney::operator-(TMoney other) const
{
    return TMoney(Narrow(static_cast<TWide>(m_units) - other.m_units, "difference"));
}

TMoney TMoney::operator-() const { return TMoney(Narrow(-static_cast<TWide>(m_units), "negation")); }

TMoney TMoney::Multiply(TMoney a, TMoney b)
{
    // Both factors carry four decimals, so the exact 128-bit product has eight and is divided by
    // 10000 once: 123450 x 20000 = 2469000000 gives 246900 units (12.345 x 2 = 24.69).
    return TMoney(Narrow(DivideRounded(static_cast<TWide>(a.m_units) * b.m_units, kScale), "product"));
}

TMoney TMoney::MulDiv(TMoney value, std::int64_t numerator, std::int64_t denominator)
{
    if (denominator == 0) throw platform::EConvertError("Money value divided by zero");
    TWide product = static_cast<TWide>(value.m_units) * numerator;
    TWide divisor = denominator;
    // A negative denominator is moved onto the product, so DivideRounded always gets a positive
    // divisor.
    if (divisor < 0) {
        divisor = -divisor;
        product = -product;
    }
    // 10.0000 x 1 / 3 is 100000 / 3 = 33333.3 units, rounded to 33333.
    return TMoney(Narrow(DivideRounded(product, divisor), "quotient"));
}

TMoney TMoney::Percent(TMoney value, TMoney rate)
{
    // value x rate has eight decimals and the rate is a percentage, so the divisor is 10000 x 100:
    // 200 at 7.5 percent is 2000000 x 75000 / 1000000 = 150000 units, that is 15.0000.
    return TMoney(Narrow(DivideRounded(static_cast<TWide>(value.m_units) * rate.m_units, kScale * 100), "percentage"));
}

namespace {

// The format of a locale id (currency or plain number), kept per id and kind.
TCurrencyFormat CachedFormat(int localeId, bool currency)
{
    // Static, so the cache lasts for the process; the mutex guards only the map, and ICU is called
    // outside it.
    static std::mutex mutex;
    static std::map<std::pair<int, bool>, TCurrencyFormat> cache;
    const std::pair<int, bool> key(localeId, currency);
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = cache.find(key);
        if (found != cache.end()) return found->second;
    }
    TCurrencyFormat format;
    // Tries the given id, then the server default, then 1033. When all three fail, format keeps
    // the defaults of TCurrencyFormat: "," in groups of 3, "." and "-" before a negative amount.
    if (!FromIcu(TgtRegionalSettings::LocaleNameForID(localeId), format, currency) &&
        !FromIcu(TgtRegionalSettings::LocaleNameForID(TgtRegionalSettings::SystemDefaultLocaleID()), format, currency))
        FromIcu(TgtRegionalSettings::LocaleNameForID(1033), format, currency);
    std::lock_guard<std::mutex> guard(mutex);
    // If another thread cached the same key while this one asked ICU, emplace keeps the earlier
    // entry and returns it, so every caller sees one format per key.
    return cache.emplace(key, format).first->second;
}

}  // namespace

TCurrencyFormat TCurrencyFormat::ForLocale(int localeId) { return CachedFormat(localeId, true); }

TCurrencyFormat TCurrencyFormat::NumberForLocale(int localeId) { return CachedFormat(localeId, false); }

std::string FormatMe(const TCurrencyFormat& settings, TMoney MyFloat)
{
    // The amount is rounded to cents once; the whole part is grouped and the hundredths are always
    // two digits, so -1234.56 with the defaults is "-1,234.56".
    const std::int64_t cents = MyFloat.Cents();
    const TUWide magnitude = Magnitude(cents);
    std::string number = GroupDigits(Digits(magnitude / 100), settings) + settings.decimalSeparator;
    const int hundredths = static_cast<int>(magnitude % 100);
    number += static_cast<char>('0' + hundredths / 10);
    number += static_cast<char>('0' + hundredths % 10);
    // The sign comes from the rounded cents, so an amount less than half a cent below zero is
    // written in the positive form.
    if (cents < 0) return settings.negativePrefix + number + settings.negativeSuffix;
    return settings.positivePrefix + number + settings.positiveSuffix;
}

std::string FormatMe(const TCurrencyFormat& settings, double MyFloat)
{
    // FromDouble rounds the double to four decimals first and the formatter then rounds to cents;
    // NaN, infinities and out-of-range values raise EConvertError.
    return FormatMe(settings, TMoney::FromDouble(MyFloat));
}

std::string FormatMeComplete(TMoney MyFloat, int LocaleId)
{
    return FormatMe(TCurrencyFormat::ForLocale(LocaleId), MyFloat);
}

std::string FormatMeComplete(double MyFloat, int LocaleId)
{
    return FormatMeComplete(TMoney::FromDouble(MyFloat), LocaleId);
}

}  // namespace core
