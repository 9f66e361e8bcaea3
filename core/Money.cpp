#include "core/Money.h"

#include <unicode/decimfmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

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

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr TUWide kMagnitudeOfMin = static_cast<TUWide>(kMax) + 1;

[[noreturn]] void RangeError(std::string_view what)
{
    throw platform::EConvertError("Money value out of range: " + std::string(what));
}

// The 64-bit value of a sign and a magnitude, or a range error naming what.
std::int64_t FromMagnitude(bool negative, TUWide magnitude, std::string_view what)
{
    if (magnitude > (negative ? kMagnitudeOfMin : static_cast<TUWide>(kMax)))
        RangeError(what);
    if (negative)
        return magnitude == kMagnitudeOfMin ? kMin : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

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
    if (remainder * 2 >= static_cast<TUWide>(denominator)) ++quotient;
    return negative ? -static_cast<TWide>(quotient) : static_cast<TWide>(quotient);
}

std::int64_t Narrow(TWide value, std::string_view what)
{
    if (value > kMax || value < kMin)
        RangeError(what);
    return static_cast<std::int64_t>(value);
}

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
    if (format.groupingSize <= 0 || format.thousandSeparator.empty())
        return digits;
    const std::size_t primary = static_cast<std::size_t>(format.groupingSize);
    const std::size_t secondary =
        format.secondaryGroupingSize > 0 ? static_cast<std::size_t>(format.secondaryGroupingSize) : primary;
    std::string out;
    std::size_t end = digits.size();
    std::size_t size = primary;
    while (end > size) {
        out.insert(0, format.thousandSeparator + digits.substr(end - size, size));
        end -= size;
        size = secondary;
    }
    return digits.substr(0, end) + out;
}

bool FromIcu(const std::string& localeName, TCurrencyFormat& format)
{
    if (localeName.empty())
        return false;
    // A language without a country takes the currency of its likely country.
    char full[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_addLikelySubtags(localeName.c_str(), full, sizeof full, &status);
    const icu::Locale locale(U_SUCCESS(status) ? full : localeName.c_str());
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> number(icu::NumberFormat::createCurrencyInstance(locale, status));
    auto* decimal = dynamic_cast<icu::DecimalFormat*>(number.get());
    if (U_FAILURE(status) || decimal == nullptr)
        return false;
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

}  // namespace

TMoney TMoney::FromInteger(std::int64_t value)
{
    return TMoney(Narrow(static_cast<TWide>(value) * kScale, std::to_string(value)));
}

TMoney TMoney::FromDouble(double value)
{
    if (!std::isfinite(value))
        throw platform::EConvertError("Money value is not a number");
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        throw platform::EConvertError("Money value cannot be written");
    return Parse(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

TMoney TMoney::Parse(std::string_view input)
{
    const std::string text = platform::Trim(input);
    auto fail = [&]() -> TMoney { throw platform::EConvertError("'" + std::string(input) + "' is not a valid amount"); };
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;  // every mantissa digit, without the point
    long fractionDigits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            if (point) ++fractionDigits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return fail();
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        const std::size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        if (i == start) return fail();
        if (negativeExponent) exponent = -exponent;
    }
    if (i != text.size()) return fail();

    // The digits that stand before the fourth decimal; the next one decides the rounding.
    const long kept = static_cast<long>(digits.size()) - fractionDigits + exponent + 4;
    const TUWide limit = kMagnitudeOfMin;
    TUWide magnitude = 0;
    for (long d = 0; d < kept; ++d) {
        const int digit = d < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(d)] - '0' : 0;
        if (magnitude == 0 && digit == 0) continue;
        magnitude = magnitude * 10 + static_cast<TUWide>(digit);
        if (magnitude > limit) RangeError(text);
    }
    if (kept >= 0 && kept < static_cast<long>(digits.size()) && digits[static_cast<std::size_t>(kept)] >= '5')
        ++magnitude;
    return TMoney(FromMagnitude(negative, magnitude, text));
}

TMoney TMoney::FromField(const db::TField& field)
{
    if (field.IsNull())
        return TMoney();
    switch (field.DataType()) {
    case db::TFieldType::Float:
    case db::TFieldType::Double:
        return FromDouble(field.AsFloat());
    case db::TFieldType::SmallInt:
    case db::TFieldType::Integer:
    case db::TFieldType::BigInt:
        return FromInteger(field.AsInt64());
    default:
        return Parse(field.AsString());
    }
}

double TMoney::ToDouble() const
{
    return std::strtod(ToText(4).c_str(), nullptr);
}

std::int64_t TMoney::Cents() const
{
    return static_cast<std::int64_t>(DivideRounded(m_units, 100));
}

std::string TMoney::ToText(int decimals) const
{
    if (decimals < 0) decimals = 0;
    if (decimals > 4) decimals = 4;
    TWide divisor = 1;
    for (int i = decimals; i < 4; ++i) divisor *= 10;
    const TWide rounded = DivideRounded(m_units, divisor);
    const TUWide magnitude = rounded < 0 ? static_cast<TUWide>(-rounded) : static_cast<TUWide>(rounded);
    std::string digits = Digits(magnitude);
    if (decimals > 0) {
        if (digits.size() <= static_cast<std::size_t>(decimals))
            digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
    }
    return (rounded < 0 ? "-" : "") + digits;
}

TMoney TMoney::operator+(TMoney other) const
{
    return TMoney(Narrow(static_cast<TWide>(m_units) + other.m_units, "sum"));
}

TMoney TMoney::operator-(TMoney other) const
{
    return TMoney(Narrow(static_cast<TWide>(m_units) - other.m_units, "difference"));
}

TMoney TMoney::operator-() const
{
    return TMoney(Narrow(-static_cast<TWide>(m_units), "negation"));
}

TMoney TMoney::Multiply(TMoney a, TMoney b)
{
    return TMoney(Narrow(DivideRounded(static_cast<TWide>(a.m_units) * b.m_units, kScale), "product"));
}

TMoney TMoney::MulDiv(TMoney value, std::int64_t numerator, std::int64_t denominator)
{
    if (denominator == 0)
        throw platform::EConvertError("Money value divided by zero");
    TWide product = static_cast<TWide>(value.m_units) * numerator;
    TWide divisor = denominator;
    if (divisor < 0) {
        divisor = -divisor;
        product = -product;
    }
    return TMoney(Narrow(DivideRounded(product, divisor), "quotient"));
}

TMoney TMoney::Percent(TMoney value, TMoney rate)
{
    return TMoney(Narrow(DivideRounded(static_cast<TWide>(value.m_units) * rate.m_units, kScale * 100), "percentage"));
}

TCurrencyFormat TCurrencyFormat::ForLocale(int localeId)
{
    static std::mutex mutex;
    static std::map<int, TCurrencyFormat> cache;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = cache.find(localeId);
        if (found != cache.end()) return found->second;
    }
    TCurrencyFormat format;
    if (!FromIcu(TgtRegionalSettings::LocaleNameForID(localeId), format) &&
        !FromIcu(TgtRegionalSettings::LocaleNameForID(TgtRegionalSettings::SystemDefaultLocaleID()), format))
        FromIcu(TgtRegionalSettings::LocaleNameForID(1033), format);
    std::lock_guard<std::mutex> guard(mutex);
    return cache.emplace(localeId, format).first->second;
}

std::string FormatMe(const TCurrencyFormat& settings, TMoney MyFloat)
{
    const std::int64_t cents = MyFloat.Cents();
    const TUWide magnitude = Magnitude(cents);
    std::string number = GroupDigits(Digits(magnitude / 100), settings) + settings.decimalSeparator;
    const int hundredths = static_cast<int>(magnitude % 100);
    number += static_cast<char>('0' + hundredths / 10);
    number += static_cast<char>('0' + hundredths % 10);
    if (cents < 0)
        return settings.negativePrefix + number + settings.negativeSuffix;
    return settings.positivePrefix + number + settings.positiveSuffix;
}

std::string FormatMe(const TCurrencyFormat& settings, double MyFloat)
{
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
