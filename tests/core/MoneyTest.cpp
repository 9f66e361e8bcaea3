/*
 * Tests TMoney, a fixed-point amount kept as a 64-bit count of ten-thousandths, and the FormatMe
 * currency formatters. FromDouble reads a double through its shortest decimal text and rounds the
 * fifth decimal half away from zero. Parse reads decimal text exactly, and both throw
 * EConvertError when the value is out of range. The remaining tests cover rounded text output,
 * checked arithmetic, and locale-driven formatting with grouping, signs and a fallback for unknown
 * locales.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/Money.h"
#include "platform/DateTime.h"

namespace {

using core::TCurrencyFormat;
using core::TMoney;

// In these units the int64 limits are 922337203685477.5807 and -922337203685477.5808.
constexpr std::int64_t kMaxUnits = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinUnits = std::numeric_limits<std::int64_t>::min();

TEST(Money, ADoubleIsReadThroughItsShortestDigitsAndRoundedHalfAwayFromZero)
{
    // Trace: 12.345 gives 123450 units, 0.00005 rounds up to 1 unit, 1e-5 (0.00001) rounds to 0,
    // and 1e14 becomes 10^18 units.
    const struct {
        double value;
        std::int64_t units;
    } cases[] = {
        {12.345, 123450},
        {2.675, 26750},     // 2.67499999... in binary: the digits decide, not the binary value
        {0.1 + 0.2, 3000},  // 0.30000000000000004
        {1.00005, 10001},   // the fifth decimal rounds half away from zero
        {-1.00005, -10001},
        {1.00004999, 10000},
        {0.00005, 1},
        {1e-5, 0},  // written "1e-05"
        {-0.0, 0},
        {1e14, 1000000000000000000},
        {922337203685477.5, 9223372036854775000},  // the largest amount a DOUBLE column gives that fits
        {-922337203685477.5, -9223372036854775000},
    };
    for (const auto& c : cases) EXPECT_EQ(TMoney::FromDouble(c.value).Units(), c.units) << c.value;
}

TEST(Money, ValuesBeyondTheRangeOrNotNumbersAreErrors)
{
    // Just past the top of the range fails, and infinity and NaN are rejected in the same way.
    for (double value : {922337203685477.6, -922337203685477.7, 1e20, -1e300, std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_THROW(TMoney::FromDouble(value), platform::EConvertError) << value;
}

TEST(Money, ParseReadsDecimalTextExactly)
{
    const struct {
        const char* text;
        std::int64_t units;
    } cases[] = {
        {"12.345", 123450},
        {" 1.5e3 ", 15000000},
        {"+1", 10000},
        {"1.", 10000},
        {".5", 5000},
        {"-0.00005", -1},
        {"0.000049", 0},
        {"1E-4", 1},
        {"922337203685477.5807", kMaxUnits},
        {"-922337203685477.5808", kMinUnits},
        {"000000000000000000000000001", 10000},
        {"0e99999", 0},
    };
    // Parse allows surrounding spaces, a plus sign, no digits on one side of the point, and
    // exponents. Digits past the fourth decimal round half away from zero, so -0.00005 gives -1
    // and 0.000049 gives 0. Leading zeros, or zero with a huge exponent, do not overflow.
    for (const auto& c : cases) EXPECT_EQ(TMoney::Parse(c.text).Units(), c.units) << c.text;
    // Rejected: empty text, stray characters, thousands or currency marks, inner spaces, and any
    // value that leaves the int64 range. The trailing 5 in -...58085 rounds away from zero, past
    // the minimum.
    for (const char* bad : {"", " ", "abc", "1e", "--1", "1.2.3", "1,5", "$1", "1 2", "922337203685477.5808",
                            "-922337203685477.58085", "1e15", "9e99999"})
        EXPECT_THROW(TMoney::Parse(bad), platform::EConvertError) << bad;
}

TEST(Money, TextsRoundTheIntegerHalfAwayFromZero)
{
    const struct {
        double value;
        const char* two;
        const char* four;
        const char* none;
    } cases[] = {
        {12.345, "12.35", "12.3450", "12"},
        {-12.345, "-12.35", "-12.3450", "-12"},
        {0.005, "0.01", "0.0050", "0"},
        {-0.004, "0.00", "-0.0040", "0"},
        {2.5, "2.50", "2.5000", "3"},
        {-2.5, "-2.50", "-2.5000", "-3"},
        {1234567.891, "1234567.89", "1234567.8910", "1234568"},
    };
    // A value that rounds to zero prints with no minus sign, so -0.004 at two decimals prints 0.00
    // but keeps its sign at four.
    for (const auto& c : cases) {
        const TMoney money = TMoney::FromDouble(c.value);
        EXPECT_EQ(money.ToText(2), c.two) << c.value;
        EXPECT_EQ(money.ToText(4), c.four) << c.value;
        EXPECT_EQ(money.ToText(0), c.none) << c.value;
    }
    // ToText with no argument gives two decimals.
    EXPECT_EQ(TMoney::FromUnits(kMaxUnits).ToText(), "922337203685477.58");
    EXPECT_EQ(TMoney::FromUnits(kMinUnits).ToText(), "-922337203685477.58");
    // Four decimals print even the int64 minimum exactly.
    EXPECT_EQ(TMoney::FromUnits(kMinUnits).ToText(4), "-922337203685477.5808");
    EXPECT_EQ(TMoney::FromDouble(12.345).ToDouble(), 12.345);
}

TEST(Money, ArithmeticIsExactAndChecked)
{
    const TMoney price = TMoney::FromDouble(2.675);
    // 2.675 is 26750 units, and three times that is exactly 80250.
    EXPECT_EQ(TMoney::Multiply(price, TMoney::FromInteger(3)).Units(), 80250);
    EXPECT_EQ(TMoney::Multiply(TMoney::Parse("0.3333"), TMoney::FromInteger(3)).ToText(4), "0.9999");
    EXPECT_EQ(TMoney::Multiply(TMoney::Parse("0.0001"), TMoney::Parse("0.5")).Units(), 1);  // 0.00005
    EXPECT_EQ(TMoney::Multiply(TMoney::Parse("-0.0001"), TMoney::Parse("0.5")).Units(), -1);
    // Percent(a, p) is a × p / 100, so 19.99 at 16 gives 3.1984.
    EXPECT_EQ(TMoney::Percent(TMoney::FromInteger(100), TMoney::Parse("7.5")).ToText(), "7.50");
    EXPECT_EQ(TMoney::Percent(TMoney::Parse("19.99"), TMoney::Parse("16")).ToText(4), "3.1984");
    // MulDiv(a, m, d) rounds a × m / d to the nearest unit. A negative divisor flips the sign, and
    // zero throws.
    EXPECT_EQ(TMoney::MulDiv(TMoney::FromInteger(10), 1, 3).ToText(4), "3.3333");
    EXPECT_EQ(TMoney::MulDiv(TMoney::FromInteger(10), 2, -3).ToText(4), "-6.6667");
    EXPECT_THROW(TMoney::MulDiv(TMoney::FromInteger(1), 1, 0), platform::EConvertError);
    EXPECT_EQ((TMoney::Parse("0.1") + TMoney::Parse("0.2")).ToText(4), "0.3000");
    EXPECT_LT(TMoney::Parse("-1"), TMoney());

    // Every overflow, including negating the minimum, throws EConvertError instead of wrapping.
    const TMoney max = TMoney::FromUnits(kMaxUnits);
    EXPECT_THROW(max + TMoney::FromUnits(1), platform::EConvertError);
    EXPECT_THROW(TMoney::FromUnits(kMinUnits) - TMoney::FromUnits(1), platform::EConvertError);
    EXPECT_THROW(-TMoney::FromUnits(kMinUnits), platform::EConvertError);
    EXPECT_THROW(TMoney::Multiply(max, TMoney::FromInteger(2)), platform::EConvertError);
    // FromInteger scales by 10000, so kMaxUnits / 1000 overflows.
    EXPECT_THROW(TMoney::FromInteger(kMaxUnits / 1000), platform::EConvertError);
    EXPECT_EQ(TMoney::Multiply(max, TMoney::FromInteger(1)), max);
}

TEST(Money, FormatMeWritesTheCurrencyOfTwoLocales)
{
    // A non-breaking space separates the amount from the euro sign in locale 1031.
    const std::string nbsp = "\u00A0";
    const struct {
        int locale;
        double value;
        std::string text;
    } cases[] = {
        {1033, 1234.567, "$1,234.57"},
        {1033, -1234.567, "-$1,234.57"},
        {1033, 0, "$0.00"},
        {1033, -0.004, "$0.00"},
        {1033, 12.345, "$12.35"},
        {1033, 999.995, "$1,000.00"},
        {1033, 922337203685477.5, "$922,337,203,685,477.50"},
        {1033, -922337203685477.5, "-$922,337,203,685,477.50"},
        {1031, 1234.567, "1.234,57" + nbsp + "€"},
        {1031, -1234567.891, "-1.234.567,89" + nbsp + "€"},
        {1031, 0.5, "0,50" + nbsp + "€"},
    };
    // FormatMe with the format from ForLocale must give the same text as FormatMeComplete. Amounts
    // round to two decimals, so 999.995 carries into a new group and -0.004 shows no sign.
    for (const auto& c : cases) {
        EXPECT_EQ(core::FormatMeComplete(c.value, c.locale), c.text) << c.locale << " " << c.value;
        EXPECT_EQ(core::FormatMe(TCurrencyFormat::ForLocale(c.locale), c.value), c.text);
    }
    EXPECT_THROW(core::FormatMeComplete(1e20, 1033), platform::EConvertError);
}

TEST(Money, FormatMeGroupsDigitsAsTheFormatSays)
{
    TCurrencyFormat indian;
    indian.positivePrefix = "Rs ";
    // With secondaryGroupingSize 2, digits are grouped in pairs after the first group of three.
    indian.secondaryGroupingSize = 2;
    EXPECT_EQ(core::FormatMe(indian, 1234567.891), "Rs 12,34,567.89");
    EXPECT_EQ(core::FormatMe(indian, 123.4), "Rs 123.40");
    TCurrencyFormat plain;
    // groupingSize 0 turns grouping off, and the negative prefix and suffix take the place of the
    // minus sign.
    plain.groupingSize = 0;
    plain.negativePrefix = "(";
    plain.negativeSuffix = ")";
    EXPECT_EQ(core::FormatMe(plain, -1234567.891), "(1234567.89)");
    EXPECT_EQ(TCurrencyFormat::ForLocale(0x4009).secondaryGroupingSize, 2);  // English (India)
}

TEST(Money, AnUnknownLocaleTakesTheServersDefault)
{
    ::unsetenv("TESSALY_REGISTRY");
    ::setenv("TESSALY_REGISTRY", "/nonexistent/registry.ini", 1);
    // With no registry file, an unknown locale number and a negative one both fall back to the
    // dollar format. FormatMeComplete also accepts a TMoney.
    EXPECT_EQ(core::FormatMeComplete(1.0, 0x7FFF), "$1.00");
    EXPECT_EQ(core::FormatMeComplete(TMoney::FromInteger(1), -5), "$1.00");
    ::unsetenv("TESSALY_REGISTRY");
}

}  // namespace
