// The template engine's line pass and its escapers, on hostile template text and hostile data.
//  - A hostile template line runs through FillLine (the data module has no database: a placeholder that needs one
//    ends the fill with a database error, as an unknown column does). A fill that completes leaves no placeholder
//    its scanner would find: placeholders are filled once and a line of this size never reaches the cap.
//  - Hostile data (skin, translations, contact key) filled into fixed lines of HTML text and attributes: no
//    placeholder, "{0}"/"{1}" character or viewer word comes from data, and the markup characters of the result
//    are those of the same line filled with harmless data; each value is there, escaped.
//  - EscapeTemplateValue: no raw < > " ' ` or line break, every "&" starts a character reference, no brace, "Ü",
//    "Ý" or viewer word; the references read back to the value (ill-formed UTF-8 and control characters as U+FFFD).
//  - InertMarkup: no brace, "Ü", "Ý" or viewer word; markup without them passes unchanged.
//  - InertJsString: read as the inside of a JavaScript string in either quote it never ends the string nor the
//    script ("<" never occurs), holds no brace, "Ü", "Ý" or viewer word, and its escapes read back to the text.
//  - NormaliseToken: a token without "_" stays as written; one with "_" has no capital letter and is a beginning of
//    the trimmed, lower-cased token.
// The input: template text, then NUL-separated data values (skin, translation, contact key).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataWeb.h"
#include "core/FieldValues.h"
#include "core/TemplateEngine.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"

namespace {

constexpr std::string_view kViewerWord = "XXXemailMsg";

void Check(bool ok)
{
    if (!ok) std::abort();
}

bool Holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::size_t Count(std::string_view text, std::string_view part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A placeholder as the line pass finds one: the first "{" with the first "}" after it (none when the first "}"
// stands before the first "{").
bool HasPlaceholder(std::string_view line)
{
    const std::size_t open = line.find('{');
    const std::size_t close = line.find('}');
    return open != std::string_view::npos && close != std::string_view::npos && close > open;
}

// Nothing in text that the final pass would turn into "{0}"/"{1}" or the viewer text, and no brace.
bool Inert(std::string_view text)
{
    return text.find_first_of("{}") == std::string_view::npos && !Holds(text, "\xC3\x9C") && !Holds(text, "\xC3\x9D") &&
           !Holds(text, kViewerWord);
}

// The value HtmlAttr stands for: ill-formed UTF-8 and control characters but tab, LF and CR as U+FFFD.
std::string AsEscaped(std::string_view value)
{
    std::string out;
    for (std::size_t pos = 0; pos < value.size();) {
        const char32_t cp = platform::DecodeUtf8(value, pos);
        const bool control = (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F;
        platform::AppendUtf8(out, control ? platform::kReplacementChar : cp);
    }
    return out;
}

// The text an HTML reader sees in escaped text; false when an "&" starts no reference of the escaper's.
bool ReadReferences(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) return false;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name.size() >= 2 && name.size() <= 8 && name[0] == '#') {
            char32_t cp = 0;
            for (char c : name.substr(1)) {
                if (c < '0' || c > '9') return false;
                cp = cp * 10 + static_cast<char32_t>(c - '0');
            }
            platform::AppendUtf8(out, cp);
        } else {
            return false;
        }
        i = end + 1;
    }
    return true;
}

void EscapedValue(std::string_view value)
{
    const std::string escaped = core::EscapeTemplateValue(value);
    Check(escaped.find_first_of("<>\"'`") == std::string::npos);
    Check(Inert(escaped));
    Check(platform::IsValidUtf8(escaped));
    for (unsigned char c : escaped) Check(c >= 0x20 && c != 0x7F);
    std::string read;
    Check(ReadReferences(escaped, read));
    Check(read == AsEscaped(value));
}

void InertMarkupText(std::string_view markup)
{
    const std::string inert = core::InertMarkup(markup);
    Check(Inert(inert));
    if (Inert(markup)) Check(inert == markup);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inside of a JavaScript string literal as a script reader takes it; false where it would end the string or
// the script, or holds an escape that is not whole.
bool ReadJsString(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'' || c == '\n' || c == '\r' || c == '<') return false;
        if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) return false;
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return false;  // would escape the closing quote
        const char e = text[i + 1];
        i += 2;
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '\\':
        case '"':
        case '\'': out += e; break;
        case 'u': {
            if (i + 4 > text.size()) return false;
            char32_t cp = 0;
            for (int k = 0; k < 4; ++k) {
                const int d = HexDigit(text[i + k]);
                if (d < 0) return false;
                cp = cp * 16 + static_cast<char32_t>(d);
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) return false;
            platform::AppendUtf8(out, cp);
            i += 4;
            break;
        }
        default: return false;
        }
    }
    return true;
}

void JsText(std::string_view text)
{
    const std::string script = core::InertJsString(text);
    Check(Inert(script));
    Check(platform::IsValidUtf8(script));
    std::string read;
    Check(ReadJsString(script, read));
    Check(read == platform::ToValidUtf8(text));
}

void Token(const std::string& token)
{
    const std::string normal = core::NormaliseToken(token);
    if (token.find('_') == std::string::npos) {
        Check(normal == token);
        return;
    }
    for (char c : normal) Check(c < 'A' || c > 'Z');
    Check(platform::LowerCase(platform::Trim(token)).rfind(normal, 0) == 0);
}

std::string g_root;

core::TDM& Module()
{
    static core::TDM dm;  // never connected: whatever needs the database fails
    return dm;
}

core::TFillState State(const std::string& skin, const std::string& translation, const std::string& key,
                       const std::string& line)
{
    core::TFillState state;
    state.Args.Skin = skin;
    state.Args.Unique_id = key;
    state.Args.Language = "ENGLISH";
    state.Args.SelectedTab = "DefaultFields";
    for (std::size_t end = line.find("_lan}"); end != std::string::npos; end = line.find("_lan}", end + 1)) {
        const std::size_t open = line.rfind('{', end);
        if (open != std::string::npos)
            state.Translations[core::LanguagePlaceholderText(line.substr(open, end + 5 - open))] = translation;
    }
    return state;
}

void HostileLine(const std::string& line, const std::string& skin, const std::string& translation,
                 const std::string& key)
{
    core::TFillState state = State(skin, translation, key, line);
    std::string filled;
    try {
        filled = core::FillLine(Module(), state, platform::Trim(line));
    } catch (const db::EDatabaseError&) {
        return;  // a placeholder that needs the database
    }
    Check(!HasPlaceholder(filled));
}

// Fixed lines of HTML text and attributes whose every placeholder takes data or loses its braces.
const char* const kLines[] = {
    "<td class=\"{skin}\" title='{Save_lan}'>{Name_lan}: {Customer_City}</td>",
    "<input type=\"text\" name=\"q\" value=\"{skin}\"><span {DefaultFields}>{Memo_lan}</span>",
    "<a href=\"x\" title=\"{Skin}\">\xC3{Save_lan} {skin}\xC3</a>",
    "<p>{Skin} {Save_lan} {skin}</p>",
    "{customer_profilephoto}",  // the whole line becomes the contact's picture
};

std::string Markup(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (std::string_view("<>\"'`").find(c) != std::string_view::npos) out += c;
    return out;
}

void FixedLines(const std::string& skin, const std::string& translation, const std::string& key)
{
    const std::string harmless = "x";
    for (const char* line : kLines) {
        core::TFillState state = State(skin, translation, key, line);
        core::TFillState plain =
            State(skin.empty() ? "" : harmless, translation.empty() ? "" : harmless, key.empty() ? "" : harmless, line);
        const std::string filled = core::FillLine(Module(), state, line);
        const std::string reference = core::FillLine(Module(), plain, line);
        Check(!HasPlaceholder(filled) && filled.find_first_of("{}") == std::string::npos);
        Check(Count(filled, "\xC3\x9C") == 0 && Count(filled, "\xC3\x9D") == 0 && !Holds(filled, kViewerWord));
        Check(Markup(filled) == Markup(reference));
        if (Holds(line, "{skin}")) Check(Holds(filled, core::EscapeTemplateValue(skin)));
        if (Holds(line, "_lan}") && !translation.empty()) Check(Holds(filled, core::EscapeTemplateValue(translation)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-template-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    g_root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    });
    // The registry of this process: the data root is the temporary folder (the contact photo looks there).
    const std::string registry = g_root + "/registry.ini";
    std::ofstream(registry) << "[HKLM\\Software\\TessalyWeb\\Control]\nDataPath=" << g_root << "/\n";
    ::setenv("TESSALY_REGISTRY", registry.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find('\0', start);
        parts.emplace_back(input.substr(start, end == std::string_view::npos ? input.npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    parts.resize(std::max<std::size_t>(parts.size(), 4));
    const std::string& text = parts[0];

    for (const std::string& line : platform::SplitLines(text)) {
        HostileLine(line, parts[1], parts[2], parts[3]);
        for (std::size_t open = line.find('{'); open != std::string::npos; open = line.find('{', open + 1)) {
            const std::size_t close = line.find('}', open);
            if (close == std::string::npos) break;
            Token(line.substr(open + 1, close - open - 1));
        }
    }
    for (const std::string& value : parts) {
        EscapedValue(value);
        InertMarkupText(value);
        JsText(value);
    }
    FixedLines(parts[1], parts[2], parts[3]);
    return 0;
}
