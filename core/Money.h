#pragma once
// Money: whole units of 1/10000 of the currency in a 64-bit integer, and its currency text by locale.
//
//   core::TMoney price = core::TMoney::FromDouble(query.FieldByName("UNITPRICE").AsFloat());   // 12.345 -> 123450
//   core::TMoney line = core::TMoney::Multiply(price, core::TMoney::FromDouble(quantity));
//   std::string text = core::FormatMe(core::TCurrencyFormat::ForLocale(1033), line);          // "$24.69"
//
// A stored DOUBLE is read once through its shortest round-trip decimal digits and rounded there to four decimals,
// half away from zero; it is never scaled in binary. Texts come from the integer (two decimals, half away from zero),
// so no binary floating point stands between the column and the text. Values beyond the 64-bit range raise
// platform::EConvertError instead of wrapping.
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace db {
class TField;
}  // namespace db

namespace core {

class TMoney {
public:
    static constexpr std::int64_t kScale = 10000;

    constexpr TMoney() = default;
    static constexpr TMoney FromUnits(std::int64_t units) { return TMoney(units); }
    // Whole currency units (12 -> 12.0000).
    static TMoney FromInteger(std::int64_t value);
    // The shortest decimal digits that read back as value, rounded to four decimals half away from zero. Throws
    // platform::EConvertError for NaN, infinities and values outside the range.
    static TMoney FromDouble(double value);
    // A decimal text: blanks around it, a sign, digits with an optional "." and an optional exponent ("1.5e3").
    // Rounded to four decimals half away from zero. Throws platform::EConvertError for anything else or a value
    // outside the range.
    static TMoney Parse(std::string_view text);
    // The value of a column: NULL is 0; DOUBLE and FLOAT through FromDouble; integers as whole units; NUMERIC and
    // DECIMAL and texts through their decimal text.
    static TMoney FromField(const db::TField& field);

    constexpr std::int64_t Units() const { return m_units; }
    // The nearest double (for writing a DOUBLE column).
    double ToDouble() const;
    // The amount rounded to 1/100, half away from zero, as a count of hundredths.
    std::int64_t Cents() const;
    // "-1234.57": the amount rounded to decimals (0 to 4) places, half away from zero, "." as separator, no grouping.
    std::string ToText(int decimals = 2) const;
    // The shortest "." text of the amount: 15.25, 2.5, 0 (as a stored amount is written).
    std::string ToShortText() const;

    // Checked arithmetic: a result outside the range raises platform::EConvertError.
    TMoney operator+(TMoney other) const;
    TMoney operator-(TMoney other) const;
    TMoney operator-() const;
    TMoney& operator+=(TMoney other) { return *this = *this + other; }
    TMoney& operator-=(TMoney other) { return *this = *this - other; }
    constexpr auto operator<=>(const TMoney&) const = default;

    // a x b, both read as four-decimal numbers (a price times a quantity), rounded to four decimals half away from
    // zero; the product is exact before rounding.
    static TMoney Multiply(TMoney a, TMoney b);
    // value x numerator / denominator, exact before one rounding (half away from zero). Throws platform::EConvertError
    // for a zero denominator.
    static TMoney MulDiv(TMoney value, std::int64_t numerator, std::int64_t denominator);
    // rate percent of value (value x rate / 100, rate a four-decimal number), rounded as Multiply.
    static TMoney Percent(TMoney value, TMoney rate);

private:
    constexpr explicit TMoney(std::int64_t units) : m_units(units) {}
    std::int64_t m_units = 0;
};

// An exact decimal number for totals that round once: a double is read through its shortest round-trip digits,
// sums, differences and products stay exact (of any width), and RoundHalfEven turns the result into a money amount
// with one rounding, halves to the even unit.
//
//   core::TExactDecimal net = (core::TExactDecimal::FromInteger(100) - discount) * quantity * price;
//   core::TMoney units = (core::TExactDecimal::FromMoney(sum) + net.Shifted(-2)).RoundHalfEven();
class TExactDecimal {
public:
    TExactDecimal();  // 0
    ~TExactDecimal();
    TExactDecimal(const TExactDecimal& other);
    TExactDecimal& operator=(const TExactDecimal& other);

    // The shortest decimal digits that read back as value. Throws platform::EConvertError for NaN and infinities.
    static TExactDecimal FromDouble(double value);
    static TExactDecimal FromInteger(std::int64_t value);
    static TExactDecimal FromMoney(TMoney value);
    // The value of a column: NULL is 0; DOUBLE and FLOAT through FromDouble; others through their decimal text.
    static TExactDecimal FromField(const db::TField& field);

    TExactDecimal operator+(const TExactDecimal& other) const;
    TExactDecimal operator-(const TExactDecimal& other) const;
    TExactDecimal operator*(const TExactDecimal& other) const;
    // The value times 10^powerOfTen.
    TExactDecimal Shifted(int powerOfTen) const;
    // The value as a money amount: rounded to a whole unit of 1/10000, a half to the even unit. Throws
    // platform::EConvertError when the amount is outside the 64-bit range of TMoney.
    TMoney RoundHalfEven() const;
    // The same with a half rounded away from zero (as amounts are read).
    TMoney RoundHalfAwayFromZero() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

// How a locale writes an amount of its currency: the texts before and after the digits (the symbol, its blank,
// the minus sign), the separators and the digit groups (3 for 1,234,567; an Indian secondary size of 2 gives
// 12,34,567; 0 for no grouping).
struct TCurrencyFormat {
    std::string positivePrefix;
    std::string positiveSuffix;
    std::string negativePrefix = "-";
    std::string negativeSuffix;
    std::string thousandSeparator = ",";
    std::string decimalSeparator = ".";
    int groupingSize = 3;
    int secondaryGroupingSize = 3;

    // The currency format of a Windows locale id from ICU's data, with the locale's currency; an id that is not
    // known takes the server's default locale (TgtRegionalSettings::SystemDefaultLocaleID), and failing that 1033.
    // Formats are kept per id.
    static TCurrencyFormat ForLocale(int localeId);
    // The plain number format of a Windows locale id (its grouping and decimal separators, no symbol, "-" before a
    // negative number), with the same fallbacks: "1.234,50" for de-DE.
    static TCurrencyFormat NumberForLocale(int localeId);
};

// MyFloat as money: rounded to four decimals, written with two decimals (half away from zero) in the currency
// format of settings.
std::string FormatMe(const TCurrencyFormat& settings, TMoney MyFloat);
std::string FormatMe(const TCurrencyFormat& settings, double MyFloat);
// FormatMe under the currency format of the locale LocaleId.
std::string FormatMeComplete(TMoney MyFloat, int LocaleId);
std::string FormatMeComplete(double MyFloat, int LocaleId);

}  // namespace core
