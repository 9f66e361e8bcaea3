/*
 * Escapes text for HTML text, HTML attributes, JavaScript and JSON strings, and URLs. The HTML and
 * script escapers share AppendEscaped: a compile-time table of plain bytes lets runs of safe ASCII
 * be copied whole, and every other byte starts a UTF-8 decode whose code point goes to a
 * per-context escape function. The URL encoders work byte by byte instead, with a keep test that
 * says which bytes stay literal.
 */
#include "platform/Escape.h"

#include <cstdio>
#include <string>

#include "platform/Utf8.h"

namespace platform {

namespace {

std::string HexEscape(char32_t cp)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
    return buffer;
}

// The bytes an escaper passes through as they are: printable ASCII but the ones in escaped, and the control
// characters in kept.
struct TPlainBytes {
    bool plain[256] = {};
};

constexpr TPlainBytes PlainBytes(std::string_view escaped, std::string_view kept = {})
{
    TPlainBytes bytes;
    // Only printable ASCII and the kept control bytes can be plain. Bytes from 0x80 up never are,
    // so every non-ASCII sequence goes through DecodeUtf8.
    for (unsigned b = 0x20; b < 0x7F; ++b)
        bytes.plain[b] = escaped.find(static_cast<char>(b)) == std::string_view::npos;
    for (char c : kept) bytes.plain[static_cast<unsigned char>(c)] = true;
    return bytes;
}

// Tab, line feed and carriage return pass through only in text mode; attribute mode also escapes
// the backtick.
constexpr TPlainBytes kHtmlTextPlain = PlainBytes("&<>\"'", "\t\n\r");
constexpr TPlainBytes kHtmlAttrPlain = PlainBytes("&<>\"'`");
constexpr TPlainBytes kJsPlain = PlainBytes("\\\"'<>&");
constexpr TPlainBytes kJsonPlain = PlainBytes("\\\"<>&");

// The text character by character (ill-formed UTF-8 as U+FFFD), each one appended to out by escape(out, cp); runs
// of the plain bytes, which escape would append unchanged, are copied whole.
template <typename TEscape>
void AppendEscaped(std::string& out, std::string_view text, const TPlainBytes& plain, TEscape escape)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && plain.plain[static_cast<unsigned char>(text[end])]) ++end;
        out.append(text.data() + pos, end - pos);
        pos = end;
        // The loop makes progress only because the decode moves pos past what it consumed.
        if (pos < text.size()) escape(out, DecodeUtf8(text, pos));
    }
}

template <typename TEscape>
std::string EscapeEach(std::string_view text, const TPlainBytes& plain, TEscape escape)
{
    std::string out;
    // An eighth more than the input is reserved as headroom for a few escapes.
    out.reserve(text.size() + text.size() / 8);
    AppendEscaped(out, text, plain, escape);
    return out;
}

void AppendHtml(std::string& out, std::string_view text, bool attribute)
{
    AppendEscaped(out, text, attribute ? kHtmlAttrPlain : kHtmlTextPlain, [attribute](std::string& out, char32_t cp) {
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // In attribute mode these become numeric references: backtick "&#96;", line feed "&#10;",
        // carriage return "&#13;", tab "&#9;".
        case '`':
        case '\n':
        case '\r':
        case '\t':
            // kept as they are between tags; character references inside an attribute value
            if (attribute)
                out += "&#" + std::to_string(static_cast<unsigned>(cp)) + ";";
            else
                out += static_cast<char>(cp);
            break;
        default:
            // Other control characters, including those DecodeUtf8 yields from multibyte forms,
            // become U+FFFD; every other code point, U+FFFD from ill-formed input among them, is
            // re-encoded as UTF-8.
            if (cp < 0x20 || cp == 0x7F)
                AppendUtf8(out, kReplacementChar);
            else
                AppendUtf8(out, cp);
        }
    });
}

std::string Html(std::string_view text, bool attribute)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    AppendHtml(out, text, attribute);
    return out;
}

// The escape of one character that is not plain in a script string (json: in a JSON string).
void ScriptEscape(std::string& out, char32_t cp, bool json)
{
    switch (cp) {
    case '\\': out += "\\\\"; break;
    case '"': out += "\\\""; break;
    // JSON has no \' escape, so in a JSON string the quote stays literal.
    case '\'':
        if (json)
            out += '\'';
        else
            out += "\\'";
        break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '<':
    case '>':
    case '&':
    case 0x2028:
    // U+2028 and U+2029 end a line in older JavaScript, so they are written as escapes.
    case 0x2029: out += HexEscape(cp); break;
    default:
        if (cp < 0x20 || cp == 0x7F)
            out += HexEscape(cp);
        else
            AppendUtf8(out, cp);
    }
}

std::string Script(std::string_view text, bool json)
{
    return EscapeEach(text, json ? kJsonPlain : kJsPlain,
                      [json](std::string& out, char32_t cp) { ScriptEscape(out, cp, json); });
}

}  // namespace

std::string HtmlText(std::string_view text) { return Html(text, false); }
std::string HtmlAttr(std::string_view text) { return Html(text, true); }
std::string JsString(std::string_view text) { return Script(text, false); }
std::string JsonString(std::string_view text) { return Script(text, true); }

void AppendHtmlText(std::string& out, std::string_view text) { AppendHtml(out, text, false); }
void AppendHtmlAttr(std::string& out, std::string_view text) { AppendHtml(out, text, true); }

void AppendJsString(std::string& out, std::string_view text)
{
    AppendEscaped(out, text, kJsPlain, [](std::string& into, char32_t cp) { ScriptEscape(into, cp, false); });
}

void AppendJsonString(std::string& out, std::string_view text)
{
    AppendEscaped(out, text, kJsonPlain, [](std::string& into, char32_t cp) { ScriptEscape(into, cp, true); });
}

namespace {

// Every byte that keep() rejects as %XX; a blank as "+" when plusForBlank.
template <typename TKeep>
std::string PercentEncode(std::string_view text, TKeep keep, bool plusForBlank)
{
    // Two upper-case hex digits per byte, so "&" becomes "%26" and UTF-8 "é" becomes "%C3%A9";
    // three bytes each is the worst case reserved.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || keep(b)) {
            out += c;
        } else if (plusForBlank && b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

}  // namespace

std::string UrlComponent(std::string_view text)
{
    return PercentEncode(
        text, [](unsigned char b) { return b == '-' || b == '_' || b == '.' || b == '~'; }, false);
}

std::string FormQueryValue(std::string_view text)
{
    return PercentEncode(
        text,
        [](unsigned char b) {
            return std::string_view("@!$'()*-._").find(static_cast<char>(b)) != std::string_view::npos;
        },
        true);
}

}  // namespace platform
