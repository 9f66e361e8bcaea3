/*
 * Checks the serial date type, which counts whole days from 1899-12-30 as day 0 and holds the time
 * as the fraction of a day. The encode, decode, weekday, formatting and replaceable-clock
 * functions built on it are tested here.
 */
#include <gtest/gtest.h>

#include "platform/DateTime.h"

using platform::TDateTime;

TEST(DateTime, EncodesAndDecodesDays)
{
    struct Case {
        int y, m, d;
        double serial;
        int dayOfWeek;
    } cases[] = {
        {1899, 12, 30, 0, 6},   {1900, 1, 1, 2, 1},      {1900, 3, 1, 61, 4},        {2000, 1, 1, 36526, 6},
        {2013, 4, 2, 41366, 2}, {2024, 2, 29, 45351, 4}, {9999, 12, 31, 2958465, 5}, {1, 1, 1, -693593, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
        int y = 0, m = 0, d = 0;
        // A time fraction is added before decoding, to show that the time never changes the date
        // read back.
        platform::DecodeDate(platform::ComposeDateTime(c.serial, 0.75), y, m, d);
        // Packing the date as yyyymmdd gives one comparison whose failure shows the whole date.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
        EXPECT_EQ(platform::DayOfTheWeek(platform::ComposeDateTime(c.serial, 0.5)), c.dayOfWeek) << c.serial;
    }
    // Each of these is refused: February 29 outside a leap year, month 13, year 0 and April 31.
    for (auto bad : {std::array{2023, 2, 29}, std::array{2000, 13, 1}, std::array{0, 1, 1}, std::array{2000, 4, 31}})
        EXPECT_THROW(platform::EncodeDate(bad[0], bad[1], bad[2]), platform::EConvertError);
    EXPECT_THROW(platform::EncodeTime(24, 0, 0, 0), platform::EConvertError);
}

TEST(DateTime, TimeOfDayRoundTripsToTheMillisecond)
{
    const TDateTime dt = platform::EncodeDateTime(2013, 4, 2, 14, 5, 9, 123);
    int h = 0, n = 0, s = 0, ms = 0;
    platform::DecodeTime(dt, h, n, s, ms);
    EXPECT_EQ((std::array{h, n, s, ms}), (std::array{14, 5, 9, 123}));

    // Just short of midnight rounds into the next day, not to hour 24.
    const TDateTime late = 41366 + (86400000.0 - 0.2) / 86400000.0;
    int y = 0, m = 0, d = 0;
    platform::DecodeDateTime(late, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{2013, 4, 3, 0, 0, 0, 0}));

    // Before 1899-12-30 the fraction still counts forward from midnight.
    const TDateTime old = platform::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
    // Day -1 plus a quarter day is stored as -1.25, not -0.75: the fraction is taken away from the
    // integer day, yet decoding still reads 06:00.
    EXPECT_DOUBLE_EQ(old, -1.25);
    platform::DecodeDateTime(old, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array{y, m, d, h}), (std::array{1899, 12, 29, 6}));
}

TEST(DateTime, FormatsWithTheClassicLetters)
{
    const TDateTime dt = platform::EncodeDateTime(2013, 4, 2, 14, 5, 9, 7);
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"yymmddhhnnsszzz", "130402140509007"},
        {"yyyy-mm-dd hh:nn:ss", "2013-04-02 14:05:09"},
        {"d/m/yy h:n:s.z", "2/4/13 14:5:9.7"},
        {"hh:mm", "14:05"},  // m right after h is the minute
        {"ddd dddd mmm mmmm", "Tue Tuesday Apr April"},
        {"h:nn am/pm", "2:05 pm"},
        {"hh AMPM", "02 PM"},
        {"h a/p", "2 p"},
        {"YYYY'yyyy'\"mm\"", "2013yyyymm"},
        {"c", "02/04/2013 14:05:09"},
        {"", "02/04/2013 14:05:09"},
        {"ddddd t", "02/04/2013 14:05"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::FormatDateTime(c.format, dt), c.expected) << c.format;
    // A value with no time part prints only the date under "c".
    EXPECT_EQ(platform::FormatDateTime("c", platform::EncodeDate(2013, 4, 2)), "02/04/2013");
    EXPECT_EQ(platform::SqlDateTime(dt), "2013-04-02 14:05:09");
    // Hour 0 shows as 12 under am/pm.
    EXPECT_EQ(platform::FormatDateTime("h am/pm", platform::EncodeTime(0, 30, 0, 0)), "12 am");
    // Numbers are padded with zeros to their width, and keep a wider value whole.
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz yy", platform::EncodeDateTime(7, 1, 9, 0, 0, 0, 0)),
              "0007-01-09 00:00:00.000 07");
    EXPECT_EQ(platform::FormatDateTime("yy", platform::EncodeDate(9999, 12, 31)), "99");
}

TEST(DateTime, ClockIsReplaceable)
{
    const TDateTime before = platform::Now();
    EXPECT_GT(before, platform::EncodeDate(2020, 1, 1));
    // Until ResetNow, Now and Date both follow this function, so Date gives day 41366.
    platform::SetNowForTests([] { return platform::EncodeDateTime(2013, 4, 2, 14, 5, 9, 123); });
    EXPECT_EQ(platform::SqlDateTime(platform::Now()), "2013-04-02 14:05:09");
    EXPECT_EQ(platform::Date(), 41366);
    platform::ResetNow();
    EXPECT_GE(platform::Now(), before);
}
