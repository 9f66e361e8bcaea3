// Conversions of values between text and the field kinds, without the engine.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/DateTime.h"
#include "platform/db/Values.h"

namespace {

using db::TFieldType;
using db::detail::ConvertForField;
using db::detail::ToString;
using db::detail::TValue;

TEST(Values, TextIntoNumericColumnsRoundsHalfAwayFromZero)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0.05", "0.05"}, {"-0.05", "-0.05"}, {"-0.004", "0"},     {"12.345", "12.35"}, {"-12.345", "-12.35"},
        {" +7 ", "7"},    {"1e3", "1000"},    {"100.10", "100.1"}, {".5", "0.5"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(ToString(ConvertForField(TValue::Text(text), TFieldType::Numeric, 2)), shown) << text;
    for (const char* bad : {"", "abc", "1.2.3", "12a", "1e400"})
        EXPECT_THROW(ConvertForField(TValue::Text(bad), TFieldType::Numeric, 2), db::EDatabaseError) << bad;
    // An integer that no longer fits once scaled is an error, not a wrapped-around value.
    EXPECT_EQ(ToString(ConvertForField(TValue::Integer(-92233720368547758LL), TFieldType::Numeric, 2)),
              "-92233720368547758");
    EXPECT_THROW(ConvertForField(TValue::Integer(92233720368547759LL), TFieldType::Numeric, 2), db::EDatabaseError);
}

TEST(Values, TextIntoDatesTimesAndBooleans)
{
    using platform::EncodeDate;
    using platform::EncodeTime;
    EXPECT_NEAR(ConvertForField(TValue::Text("2024-02-29 13:14:15.5"), TFieldType::TimeStamp, 0).number,
                EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 500), 1e-9);
    EXPECT_EQ(ConvertForField(TValue::Text("2024-02-29T13:14"), TFieldType::Date, 0).number, EncodeDate(2024, 2, 29));
    EXPECT_NEAR(ConvertForField(TValue::Text("07:08"), TFieldType::Time, 0).number, EncodeTime(7, 8, 0, 0), 1e-9);
    for (const char* bad : {"2023-02-29", "2023-1-5", "24:00", "2023-01-05 7:00", "tomorrow"})
        EXPECT_THROW(ConvertForField(TValue::Text(bad), TFieldType::TimeStamp, 0), db::EDatabaseError) << bad;
    for (const char* yes : {"True", "t", "1", "Y"})
        EXPECT_TRUE(ConvertForField(TValue::Text(yes), TFieldType::Boolean, 0).boolean) << yes;
    for (const char* no : {"false", "F", "0", "n"})
        EXPECT_FALSE(ConvertForField(TValue::Text(no), TFieldType::Boolean, 0).boolean) << no;
    EXPECT_THROW(ConvertForField(TValue::Text("maybe"), TFieldType::Boolean, 0), db::EDatabaseError);
}

TEST(Values, EngineDateEncodingAroundDayZero)
{
    // Day 0 is 1899-12-30; before it the fraction still counts forwards from midnight.
    const double values[] = {0.0, 0.5, 45000.25, -1.25, -700000.75, 2958465.999988426};
    for (double value : values) {
        const auto days = db::detail::EncodeIscDate(value);
        const auto time = db::detail::EncodeIscTime(value);
        EXPECT_NEAR(db::detail::DecodeIscTimeStamp(days, time), value, 1e-8) << value;
    }
    EXPECT_EQ(db::detail::EncodeIscDate(0.0), 15018);  // days from 1858-11-17
}

TEST(Values, ATimeThatRoundsToMidnightBelongsToTheNextDay)
{
    // Sums of hours and minutes can land a hair below midnight; the engine must get the next day at 00:00, not
    // the day before at 23:59:59.9999.
    const double midnight = platform::EncodeDate(2024, 1, 2);
    const double below = std::nextafter(midnight, 0.0);
    EXPECT_EQ(db::detail::EncodeIscDate(below), db::detail::EncodeIscDate(midnight));
    EXPECT_EQ(db::detail::EncodeIscTime(below), 0u);
    EXPECT_EQ(db::detail::EncodeIscTime(std::nextafter(1.0, 0.0)), 0u);  // a time alone wraps to 00:00
    // Before day 0 (where the fraction counts forwards from midnight) the day after 1899-12-29 is day 0.
    EXPECT_EQ(db::detail::EncodeIscDate(std::nextafter(-2.0, 0.0)), db::detail::EncodeIscDate(0.0));
    // The last day the engine holds keeps its last moment instead of moving to a year it cannot store.
    const double last = std::nextafter(platform::EncodeDate(9999, 12, 31) + 1.0, 0.0);
    EXPECT_EQ(db::detail::EncodeIscDate(last), db::detail::EncodeIscDate(platform::EncodeDate(9999, 12, 31)));
    EXPECT_EQ(db::detail::EncodeIscTime(last), 863999999u);
}

}  // namespace
