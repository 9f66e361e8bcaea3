#include <gtest/gtest.h>

#include "platform/Strings.h"

TEST(Strings, ReplaceAll)
{
    struct Case {
        std::string text, from, to, expected;
    };
    const Case cases[] = {
        {"In Progress now", " ", "&nbsp;", "In&nbsp;Progress&nbsp;now"},
        {"say \"hi\"", "\"", "\"\"", "say \"\"hi\"\""},  // the replacement is not searched again
        {"aaa", "aa", "b", "ba"},                         // left to right, no overlaps
        {"a&nbsp;&nbsp;b", "&nbsp;", " ", "a  b"},
        {"", "x", "y", ""},
        {"abc", "", "x", "abc"},  // an empty pattern changes nothing
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ReplaceAll(c.text, c.from, c.to), c.expected) << c.text;
}
