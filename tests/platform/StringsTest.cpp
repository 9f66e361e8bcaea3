/*
 * Tests the text helpers in tables of input and expected output: replacing, trimming, parsing a
 * number with one sign, splitting and joining lines and items, and cutting UTF-8 text to a count
 * of whole characters.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "platform/DateTime.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"

TEST(Strings, ReplaceAll)
{
    struct Case {
        std::string text, from, to, expected;
    };
    // For "aaa" the first match covers positions 0 and 1, and the search resumes at position 2,
    // where "a" alone cannot match, so the result is "ba" and not "bb".
    const Case cases[] = {
        {"In Progress now", " ", "&nbsp;", "In&nbsp;Progress&nbsp;now"},
        {"say \"hi\"", "\"", "\"\"", "say \"\"hi\"\""},  // the replacement is not searched again
        {"aaa", "aa", "b", "ba"},                        // left to right, no overlaps
        {"a&nbsp;&nbsp;b", "&nbsp;", " ", "a  b"},
        {"", "x", "y", ""},
        {"abc", "", "x", "abc"},  // an empty pattern changes nothing
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ReplaceAll(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(Strings, TrimTakesBlanksAndControlsFromBothEnds)
{
    // Only blanks and control bytes at the ends are trimmed, so the 0xA0 byte after "x" stays.
    const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                   {" \t\r\n", ""},
                                                                   {"a", "a"},
                                                                   {"  a b \x01", "a b"},
                                                                   {"\x1f"
                                                                    "x",
                                                                    "x"},
                                                                   {"x\xa0", "x\xa0"}};
    // Each case is checked through all three forms, so the view, the copy and the two one-sided
    // trims must agree.
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(platform::TrimmedView(text), trimmed);
        EXPECT_EQ(platform::Trim(text), trimmed);
        EXPECT_EQ(platform::TrimLeft(platform::TrimRight(text)), trimmed);
    }
}

// Blanks around the whole number are allowed, but a blank between the sign and the digits, a lone
// sign or two signs of any kind throw EConvertError.
TEST(Strings, StrToFloatTakesOneSignAtMost)
{
    EXPECT_EQ(platform::StrToFloat(" +2.5 "), 2.5);
    EXPECT_EQ(platform::StrToFloat("-2.5"), -2.5);
    for (const char* text : {"+-2147", "+-0", "-+1", "--1", "++1", "+", "-", "+ 1"})
        EXPECT_THROW(platform::StrToFloat(text), platform::EConvertError) << text;
}

TEST(Strings, SplitLinesAndItems)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(platform::SplitLines(""), V{});
    EXPECT_EQ(platform::SplitLines("u1"), V{"u1"});
    // CRLF, LF and a lone CR each end a line, and a final break adds no empty line.
    EXPECT_EQ(platform::SplitLines("u1\r\nu2\nu3\ru4\r\n"), (V{"u1", "u2", "u3", "u4"}));
    EXPECT_EQ(platform::SplitLines("a\n\nb\n\n"), (V{"a", "", "b", ""}));
    EXPECT_EQ(platform::JoinLines(V{}), "");
    EXPECT_EQ(platform::JoinLines(V{"u1"}), "u1");
    // JoinLines puts CRLF only between items, so a trailing empty item ends the text with CRLF.
    EXPECT_EQ(platform::JoinLines(V{"a", "", "b", ""}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(platform::SplitLines(platform::JoinLines(V{"u1", "u2"})), (V{"u1", "u2"}));
    EXPECT_EQ(platform::SplitText("", ','), V{});
    EXPECT_EQ(platform::SplitText("a", ','), V{"a"});
    // Unlike SplitLines, SplitText keeps blanks and every empty item, trailing ones included.
    EXPECT_EQ(platform::SplitText(" a ,b,,", ','), (V{" a ", "b", "", ""}));
}

TEST(Utf8Prefix, CutsAtWholeCharacters)
{
    // The count is in characters, not bytes: 2 keeps "M" and the whole two-byte character after
    // it.
    EXPECT_EQ(platform::Utf8Prefix("M\xC3\xBCller", 2), "M\xC3\xBC");
    EXPECT_EQ(platform::Utf8Prefix("M\xC3\xBCller", 1), "M");
    EXPECT_EQ(platform::Utf8Prefix("\xE6\x97\xA5\xE6\x9C\xAC", 1), "\xE6\x97\xA5");
    // A count past the end returns the text whole.
    EXPECT_EQ(platform::Utf8Prefix("short", 50), "short");
    EXPECT_EQ(platform::Utf8Prefix("abc", 0), "");
}
