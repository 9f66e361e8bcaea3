/*
 * Checks the escaping of UTF-8 text for HTML text and attributes, JavaScript and JSON string
 * literals, URL components and form query values. Each string escaper has an Append form, which
 * must add the same result after the text already in the buffer and leave that text as it was. In
 * the HTML, JavaScript and JSON forms, ill-formed UTF-8 becomes replacement characters.
 */
#include <gtest/gtest.h>

#include "platform/Escape.h"

namespace {

struct Case {
    std::string input;
    std::string expected;
};

const std::string kInvalid = "a\xC3(\xFF\xED\xA0\x80z";  // broken sequence, stray byte, encoded surrogate
// Stands in the expected results for each refused byte or control character.
const std::string kFffd = "\xEF\xBF\xBD";

}  // namespace

TEST(Escape, HtmlTextAndAttribute)
{
    // In text, CR, LF and tab pass unchanged, while NUL, 0x01 and 0x7F each give one replacement.
    // The bad input gives one replacement per bad byte, three for the encoded surrogate, and
    // "&amp;" is escaped again.
    const Case text[] = {
        {"Tom & \"Jerry\" <b>'x'</b>", "Tom &amp; &quot;Jerry&quot; &lt;b&gt;&#39;x&#39;&lt;/b&gt;"},
        {"</script><script>alert(1)</script>", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"line1\r\nline2\tend", "line1\r\nline2\tend"},
        {std::string("a\0b\x01\x7F", 5), "a" + kFffd + "b" + kFffd + kFffd},
        {kInvalid, "a" + kFffd + "(" + kFffd + kFffd + kFffd + kFffd + "z"},
        {"Grüße 日本 \xF0\x9F\x98\x80", "Grüße 日本 \xF0\x9F\x98\x80"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : text) {
        EXPECT_EQ(platform::HtmlText(c.input), c.expected) << c.input;
        std::string page = "<b>";
        platform::AppendHtmlText(page, c.input);
        EXPECT_EQ(page, "<b>" + c.expected) << c.input;
    }

    // In an attribute, the backtick, CR, LF and tab also become numeric references.
    const Case attr[] = {
        {"\" onmouseover=\"alert(1)", "&quot; onmouseover=&quot;alert(1)"},
        {"' onfocus='x`", "&#39; onfocus=&#39;x&#96;"},
        {"a\nb\rc\td", "a&#10;b&#13;c&#9;d"},
    };
    for (const auto& c : attr) {
        EXPECT_EQ(platform::HtmlAttr(c.input), c.expected) << c.input;
        std::string page = "<a href=\"";
        platform::AppendHtmlAttr(page, c.input);
        EXPECT_EQ(page, "<a href=\"" + c.expected) << c.input;
    }
}

TEST(Escape, JavaScriptAndJsonStrings)
{
    const Case js[] = {
        {"it's \"quoted\" \\ done", "it\\'s \\\"quoted\\\" \\\\ done"},
        {"</script><!--", "\\u003C/script\\u003E\\u003C!--"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("\0\x01\x1F\x7F", 4), "\\u0000\\u0001\\u001F\\u007F"},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
        {"a & b", "a \\u0026 b"},
        {kInvalid, "a" + kFffd + "(" + kFffd + kFffd + kFffd + kFffd + "z"},
        {"Grüße", "Grüße"},
    };
    for (const auto& c : js) {
        EXPECT_EQ(platform::JsString(c.input), c.expected) << c.input;
        std::string script = "var a = \"";
        platform::AppendJsString(script, c.input);
        EXPECT_EQ(script, "var a = \"" + c.expected) << c.input;
    }

    // JSON leaves the single quote alone and also uses short forms for backspace and form feed.
    const Case json[] = {
        {"it's \"quoted\" \\", "it's \\\"quoted\\\" \\\\"},  // a single quote needs no escape in JSON
        {"</script>", "\\u003C/script\\u003E"},
        {std::string("\b\f\n\r\t\0", 6), "\\b\\f\\n\\r\\t\\u0000"},
        {"\xE2\x80\xA8", "\\u2028"},
        {kInvalid, "a" + kFffd + "(" + kFffd + kFffd + kFffd + kFffd + "z"},
    };
    for (const auto& c : json) {
        EXPECT_EQ(platform::JsonString(c.input), c.expected) << c.input;
        std::string document = "{\"a\":\"";
        platform::AppendJsonString(document, c.input);
        EXPECT_EQ(document, "{\"a\":\"" + c.expected) << c.input;
    }
}

TEST(Escape, UrlComponent)
{
    // Only letters, digits and "-_.~" stay as they are. Every other byte, an invalid one included,
    // becomes % and two upper-case hex digits.
    const Case url[] = {
        {"AZaz09-_.~", "AZaz09-_.~"},        {"a b&c=d/e?f#g+h%", "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25"},
        {"\r\n\"'<>", "%0D%0A%22%27%3C%3E"}, {"é\xFF", "%C3%A9%FF"},
        {std::string("\0", 1), "%00"},
    };
    for (const auto& c : url) EXPECT_EQ(platform::UrlComponent(c.input), c.expected) << c.input;
}

TEST(Escape, FormQueryValue)
{
    // Form values differ: a space becomes "+", "~" and "," are encoded, and "@!$'()*" stay.
    const Case form[] = {
        {"AZaz09@!$'()*-._", "AZaz09@!$'()*-._"},
        {"1 Main St,Köln", "1+Main+St%2CK%C3%B6ln"},
        {"a&b=c/d?e#f+g%~", "a%26b%3Dc%2Fd%3Fe%23f%2Bg%25%7E"},
        {"\"<>\r\n", "%22%3C%3E%0D%0A"},
        {std::string("\0", 1), "%00"},
    };
    for (const auto& c : form) EXPECT_EQ(platform::FormQueryValue(c.input), c.expected) << c.input;
}
