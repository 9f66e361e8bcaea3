// Mail HTML written back through an allow-list (MailHtml.h). Over 800 lines on purpose: the allow-list of tags,
// attributes, links and style, the style-sheet filter, the nesting bound and the writer over the parsed tree are
// one policy; split, the rules a writer applies would sit in a header apart from the only code that applies them.
#include "webmail/MailHtml.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"

namespace webmail {

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

enum class TTagRule { Keep, Drop, Unwrap };

// Elements written as they are (with their allowed attributes), elements dropped with everything inside them; any
// other element (html, body, form, label, unknown tags) gives its content only.
TTagRule TagRule(const std::string& tag)
{
    static const std::map<std::string, TTagRule> kRules = [] {
        std::map<std::string, TTagRule> rules;
        for (const char* keep :
             {"a",          "abbr", "address", "article", "aside", "b",       "bdi",        "bdo",      "big",
              "blockquote", "br",   "caption", "center",  "cite",  "code",    "col",        "colgroup", "dd",
              "del",        "dfn",  "div",     "dl",      "dt",    "em",      "figcaption", "figure",   "font",
              "footer",     "h1",   "h2",      "h3",      "h4",    "h5",      "h6",         "header",   "hr",
              "i",          "img",  "ins",     "kbd",     "li",    "main",    "mark",       "nav",      "ol",
              "p",          "pre",  "q",       "s",       "samp",  "section", "small",      "span",     "strike",
              "strong",     "sub",  "sup",     "table",   "tbody", "td",      "tfoot",      "th",       "thead",
              "tr",         "tt",   "u",       "ul",      "var",   "wbr"})
            rules[keep] = TTagRule::Keep;
        for (const char* drop :
             {"script",   "style",    "head",   "title",  "iframe", "frame",  "frameset", "object",
              "embed",    "applet",   "base",   "meta",   "link",   "svg",    "math",     "noscript",
              "template", "textarea", "select", "button", "input",  "option", "optgroup", "noembed",
              "noframes", "param",    "source", "track",  "audio",  "video",  "canvas",   "map",
              "area",     "datalist", "keygen", "output", "portal", "dialog", "xmp",      "plaintext"})
            rules[drop] = TTagRule::Drop;
        return rules;
    }();
    auto it = kRules.find(tag);
    return it == kRules.end() ? TTagRule::Unwrap : it->second;
}

// Attributes kept on any allowed element (href, src and style have rules of their own).
const std::set<std::string>& AllowedAttributes()
{
    static const std::set<std::string> kAttributes = {
        "align",   "alt",   "bgcolor", "border", "cellpadding", "cellspacing", "class",  "clear",   "color", "cols",
        "colspan", "dir",   "face",    "height", "hspace",      "lang",        "nowrap", "rowspan", "rules", "size",
        "span",    "start", "summary", "title",  "type",        "valign",      "vspace", "width"};
    return kAttributes;
}

// Each code point of text that a parser, reading it as it stands, takes as U+FFFD is made U+FFFD: a C1 control or
// a noncharacter. The tree holds them only from character references (&#x90;, &#xFDD0;), and a browser reads them
// as the parser does, so the page reads back to itself.
void AsReadBack(std::string& text)
{
    // Only a lead byte C2 (the C1 controls), EF (U+FDD0 to U+FDEF, U+FFFE, U+FFFF) or F0 to F4 (the other planes'
    // last two) starts one.
    const auto lead = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0xC2 || b == 0xEF || b >= 0xF0;
    };
    if (std::none_of(text.begin(), text.end(), lead)) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = platform::DecodeUtf8(text, pos);
        if ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
            platform::AppendUtf8(out, platform::kReplacementChar);
        else
            out.append(text, start, pos - start);
    }
    text = std::move(out);
}

// An attribute kept for the page, appended as ` name="value"`, its value as a parser reads it back.
void AppendAttribute(std::string& out, const std::string& name, std::string value)
{
    AsReadBack(value);
    out += " " + name + "=\"" + platform::HtmlAttr(value) + "\"";
}

std::string TrimUrl(std::string_view url)
{
    std::size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
    return std::string(url.substr(b, e - b));
}

bool StartsWithNoCase(const std::string& text, std::string_view prefix)
{
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

// A file of the viewer folder: the prefix, then one name without "/", "\" or a "..".
bool IsOwnFile(const std::string& url, std::string_view ownFiles)
{
    if (ownFiles.empty() || url.compare(0, ownFiles.size(), ownFiles) != 0) return false;
    std::string rest = url.substr(ownFiles.size());
    return !rest.empty() && rest.find_first_of("/\\") == std::string::npos && rest.find("..") == std::string::npos;
}

bool SafeLink(const std::string& url, std::string_view ownFiles)
{
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://") || StartsWithNoCase(url, "mailto:") ||
           IsOwnFile(url, ownFiles);
}

bool SafePicture(const std::string& url, std::string_view ownFiles)
{
    if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://") || IsOwnFile(url, ownFiles)) return true;
    for (const char* type : {"data:image/png;", "data:image/jpeg;", "data:image/jpg;", "data:image/gif;",
                             "data:image/webp;", "data:image/bmp;"})
        if (StartsWithNoCase(url, type)) return true;
    return false;
}

// The characters of CSS outside its comments (an unclosed comment runs to the end), each through map: the
// character to write, or 0 for none.
template <typename TMap>
std::string CssOutsideComments(std::string_view css, TMap map)
{
    std::string out;
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css.substr(i, 2) == "/*") {
            std::size_t end = css.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        if (char c = map(static_cast<unsigned char>(css[i]))) out.push_back(c);
    }
    return out;
}

// An inline style that could fetch or run something goes. CSS escapes and comments are removed before the look.
bool SafeStyle(std::string_view style)
{
    const std::string plain = CssOutsideComments(
        style, [](unsigned char c) { return c == '\\' || c <= 0x20 ? '\0' : static_cast<char>(std::tolower(c)); });
    for (const char* word :
         {"url(", "expression", "javascript:", "vbscript:", "@import", "behavior", "binding", "image-set(", "image(",
          // placed by the window, not the page: over what the page around the mail shows
          "position:fixed", "position:absolute", "position:sticky", "position:-webkit-sticky"})
        if (plain.find(word) != std::string::npos) return false;
    return true;
}

// A style sheet of a mail, kept as far as it is safe: its rules and the rules of its @media and @supports blocks,
// each with only the declarations that pass SafeStyle; other at-rules (@import, @font-face, ...), comments, empty
// rules and the characters "<" and backslash go (so the sheet never ends its element, and no escape hides a word).
// Written in one form of its own: filtered again, it is itself.
std::string FilterStyleSheet(std::string_view css)
{
    const std::string text = CssOutsideComments(css, [](unsigned char c) {
        if (c == '<' || c == '\\' || c == '\r') return '\0';
        return c == '\t' || c == '\n' || c == '\f' ? ' ' : static_cast<char>(c);
    });
    // Rules are read one after another; a block opens at "{" and closes at its "}".
    std::string out;
    std::vector<std::string> open;  // the preludes of the @media / @supports blocks open, their rules so far
    std::vector<std::string> openRules;
    std::size_t pos = 0;
    auto emit = [&](const std::string& rule) {
        if (rule.empty()) return;
        if (openRules.empty())
            out += rule;
        else
            openRules.back() += rule;
    };
    while (pos < text.size()) {
        std::size_t stop = text.find_first_of("{};", pos);
        std::string prelude =
            platform::Trim(text.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos));
        if (stop == std::string::npos) break;
        char at = text[stop];
        pos = stop + 1;
        if (at == ';') continue;  // a statement at-rule (@import, @charset) or stray text
        if (at == '}') {          // the end of an @media / @supports block
            if (open.empty()) continue;
            std::string inner = std::move(openRules.back());
            std::string head = std::move(open.back());
            open.pop_back();
            openRules.pop_back();
            if (!inner.empty()) emit(head + "{" + inner + "}");
            continue;
        }
        const std::string lower = Lower(prelude);
        if ((lower.starts_with("@media") || lower.starts_with("@supports")) && open.size() < 8 && SafeStyle(prelude)) {
            open.push_back(prelude);
            openRules.emplace_back();
            continue;
        }
        // A block of declarations up to its "}" (one of another at-rule too: it goes whole).
        std::size_t close = text.find('}', pos);
        std::string body = text.substr(pos, close == std::string::npos ? std::string::npos : close - pos);
        pos = close == std::string::npos ? text.size() : close + 1;
        if (prelude.empty() || prelude.starts_with('@') || body.find('{') != std::string::npos) continue;
        std::string kept;
        for (const std::string& declaration : platform::SplitText(body, ';')) {
            std::string d = platform::Trim(declaration);
            // A string left open would run on over the rules after it.
            const bool openString = std::count(d.begin(), d.end(), '"') % 2 || std::count(d.begin(), d.end(), '\'') % 2;
            if (d.find(':') == std::string::npos || openString || !SafeStyle(d)) continue;
            kept += (kept.empty() ? "" : ";") + d;
        }
        if (!kept.empty() && SafeStyle(prelude)) emit(prelude + "{" + kept + "}");
    }
    return out;
}

// Markup nested without end is bounded before gumbo sees it: its tree builder looks through the open elements at
// most tags (so time grows with the square of the depth) and frees the tree by recursion. The bound follows the
// tree builder closely enough: elements it closes by themselves (p, li, td, ...) are closed here too, and
// formatting elements it opens again later (b, i, font, ...) still count until their own end tag. A start tag past
// the bound goes with its end tag (its text stays). The tree's memory is bounded too: by the nodes the builder makes
// (elements, texts, and the formatting elements it makes again before each text), at roughly 200 bytes each; a text
// that would make more is cut there (cut() tells), and never loses its markup before. Formatting elements made
// again are what lets a small text make a large tree: past kMaxMadeAgain of them, those left open are closed (their
// end tags written) and no more are left to be made again, so the rest keeps its markup at its own size.
class TNestingBound {
public:
    static constexpr std::size_t kMaxDepth = 256;
    static constexpr std::size_t kMaxReopened = 16;       // formatting elements left open that the builder reopens
    static constexpr std::size_t kMaxMadeAgain = 200000;  // formatting elements made again, all texts together

    explicit TNestingBound(std::size_t maxNodes = kMaxTreeNodes) : m_maxNodes(maxNodes) {}
    bool cut() const { return m_cut; }

    // Whether a start tag of name closes a paragraph open in its scope.
    static bool ClosesP(const std::string& name)
    {
        return In(name, {"address", "article", "aside",    "blockquote", "center", "details", "dialog",    "dir",
                         "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "form",      "h1",
                         "h2",      "h3",      "h4",       "h5",         "h6",     "header",  "hgroup",    "hr",
                         "main",    "menu",    "nav",      "ol",         "p",      "pre",     "section",   "summary",
                         "table",   "ul",      "li",       "dd",         "dt",     "listing", "plaintext", "xmp"});
    }
    // Whether a start tag of name, among the open elements (outermost first), makes the tree builder close one of
    // them by itself other than a paragraph (see ClosesP).
    static bool ClosesAnotherOpenElement(const std::string& name, const std::vector<std::string>& open)
    {
        return OtherOpenElementClosedBy(name, open).has_value();
    }

    std::string Run(std::string_view html)
    {
        std::string out;
        out.reserve(std::min<std::size_t>(html.size(), 1 << 20));
        std::size_t i = 0;
        while (i < html.size()) {
            if (m_elements >= m_maxNodes) {
                m_cut = true;
                break;
            }
            std::size_t lt = html.find('<', i);
            if (lt == std::string_view::npos) lt = html.size();
            if (lt > i) {
                std::string_view text = html.substr(i, lt - i);
                out += text;
                if (text.find_first_not_of(" \t\r\n\f") != std::string_view::npos) Made(out);
                i = lt;
                continue;
            }
            i = Tag(html, i, out);
        }
        return out;
    }

private:
    static bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

    static bool In(const std::string& name, std::initializer_list<std::string_view> names)
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    static bool Void(const std::string& name)
    {
        return In(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                         "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
    }
    static bool Formatting(const std::string& name)
    {
        return In(name,
                  {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
    }
    // Elements whose content is text up to their own end tag.
    static bool RawText(const std::string& name)
    {
        return In(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"});
    }
    static bool ScopeEdge(const std::string& name)
    {
        return In(name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "button"});
    }
    static bool IsHeading(const std::string& name)
    {
        return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    }

    // The open paragraph a start tag of name closes, if any.
    static std::optional<std::size_t> OpenParagraphClosedBy(const std::string& name,
                                                            const std::vector<std::string>& open)
    {
        return ClosesP(name) ? OpenInScope(open, {"p"}, true) : std::nullopt;
    }
    // Any other open element a start tag of name closes (with the elements above it), if any.
    static std::optional<std::size_t> OtherOpenElementClosedBy(const std::string& name,
                                                               const std::vector<std::string>& open)
    {
        if (name == "li") return OpenInScope(open, {"li"}, true, {"ol", "ul"});
        if (name == "dd" || name == "dt") return OpenInScope(open, {"dd", "dt"}, true, {"dl"});
        if (name == "tr") return OpenInScope(open, {"tr"}, false, {"table", "html", "template"});
        if (name == "td" || name == "th")
            return OpenInScope(open, {"td", "th"}, false, {"tr", "table", "html", "template"});
        if (name == "tbody" || name == "thead" || name == "tfoot")
            return OpenInScope(open, {"tbody", "thead", "tfoot"}, false, {"table", "html", "template"});
        if (name == "option" || name == "optgroup") return OpenInScope(open, {"option"}, true);
        if (name == "a" || name == "nobr" || name == "button") return OpenInScope(open, {name}, name == "button");
        if (IsHeading(name) && !open.empty() && IsHeading(open.back())) return open.size() - 1;
        return std::nullopt;
    }

    // The tag name at pos (lower case) and where the tag ends (after its ">", or the end of the text).
    static std::string Name(std::string_view html, std::size_t& pos)
    {
        std::string name;
        while (pos < html.size() && !std::isspace(static_cast<unsigned char>(html[pos])) && html[pos] != '/' &&
               html[pos] != '>')
            name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(html[pos++]))));
        return name;
    }
    static std::size_t TagEnd(std::string_view html, std::size_t pos)
    {
        while (pos < html.size()) {
            char c = html[pos];
            if (c == '>') return pos + 1;
            if (c == '=') {
                ++pos;
                while (pos < html.size() && std::isspace(static_cast<unsigned char>(html[pos]))) ++pos;
                if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                    std::size_t close = html.find(html[pos], pos + 1);
                    if (close == std::string_view::npos) return html.size();
                    pos = close + 1;
                }
                continue;
            }
            ++pos;
        }
        return html.size();
    }

    // Pops the open elements down to and with index; formatting elements above it stay to be reopened, or, past
    // their bound, are closed here by an end tag of their own.
    void PopTo(std::size_t index, std::string& out)
    {
        while (m_open.size() > index + 1) {
            std::string name = std::move(m_open.back());
            m_open.pop_back();
            if (!Formatting(name)) continue;
            if (!m_closeFormatting && m_reopenCount < kMaxReopened) {
                ++m_reopen[name];
                ++m_reopenCount;
            } else {
                out += "</" + name + ">";
            }
        }
        m_open.pop_back();
    }
    // One node made (a text or an element), with the formatting elements left open made again before it. Past
    // kMaxMadeAgain of those, each left open is closed by an end tag of its own (which takes it off the builder's
    // list), unless one of its name is open (the end tag would close that one), and none is left open again.
    void Made(std::string& out)
    {
        m_elements += 1 + m_reopenCount;
        m_madeAgain += m_reopenCount;
        if (m_closeFormatting || m_madeAgain < kMaxMadeAgain) return;
        m_closeFormatting = true;
        for (auto& [name, count] : m_reopen) {
            if (std::find(m_open.begin(), m_open.end(), name) != m_open.end()) continue;
            for (; count > 0; --count, --m_reopenCount) out += "</" + name + ">";
        }
    }

    // The nearest of the open elements named as one of names, looking no further than a scope edge (when asked) or
    // one of the extra edges.
    static std::optional<std::size_t> OpenInScope(const std::vector<std::string>& open,
                                                  std::initializer_list<std::string_view> names, bool stopAtEdges,
                                                  std::initializer_list<std::string_view> extraEdges = {})
    {
        for (std::size_t k = open.size(); k-- > 0;) {
            const std::string& n = open[k];
            if (std::find(names.begin(), names.end(), n) != names.end()) return k;
            if ((stopAtEdges && ScopeEdge(n)) || std::find(extraEdges.begin(), extraEdges.end(), n) != extraEdges.end())
                return std::nullopt;
        }
        return std::nullopt;
    }

    // What the tree builder closes by itself when name starts.
    void ImpliedEnds(const std::string& name, std::string& out)
    {
        if (auto k = OpenParagraphClosedBy(name, m_open)) PopTo(*k, out);
        if (auto k = OtherOpenElementClosedBy(name, m_open)) PopTo(*k, out);
    }

    std::size_t Tag(std::string_view html, std::size_t lt, std::string& out)
    {
        std::string_view rest = html.substr(lt);
        if (rest.substr(0, 4) == "<!--") {
            std::size_t end = html.find("-->", lt + 4);
            end = end == std::string_view::npos ? html.size() : end + 3;
            out += html.substr(lt, end - lt);
            return end;
        }
        bool endTag = rest.size() > 2 && rest[1] == '/' && IsLetter(rest[2]);
        if (rest.size() < 2 || (!endTag && !IsLetter(rest[1]))) {
            if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?' || rest[1] == '/')) {  // a bogus comment
                std::size_t end = html.find('>', lt);
                end = end == std::string_view::npos ? html.size() : end + 1;
                // A CDATA section is one only inside svg and math, which are not kept; anywhere else it is this
                // bogus comment already. Written as one everywhere: gumbo's tree builder aborts the process on a
                // CDATA section inside an svg or math text element in a table ("<table><math><mi><![CDATA[x]]>y").
                constexpr std::string_view kCData = "<![CDATA[";
                if (rest.substr(0, kCData.size()) == kCData) {
                    out += "<![cdata[";
                    lt += kCData.size();
                }
                out += html.substr(lt, end - lt);
                return end;
            }
            out.push_back('<');  // text
            return lt + 1;
        }
        std::size_t pos = lt + (endTag ? 2 : 1);
        std::string name = Name(html, pos);
        std::size_t end = TagEnd(html, pos);
        std::string_view tag = html.substr(lt, end - lt);
        if (endTag) {
            EndTag(name, tag, out);
            return end;
        }
        // The content of a raw-text element goes with its start tag, kept or not.
        std::size_t contentEnd = end;
        if (RawText(name) || name == "plaintext") {
            contentEnd = html.size();
            if (name != "plaintext")
                for (std::size_t at = html.find("</", end); at != std::string_view::npos; at = html.find("</", at + 2))
                    if (Lower(html.substr(at + 2, name.size())) == name) {
                        contentEnd = at;
                        break;
                    }
        }
        bool keep = m_open.size() + m_reopenCount < kMaxDepth;
        if (keep) {
            ImpliedEnds(name, out);
            keep = m_open.size() + m_reopenCount < kMaxDepth;
        }
        if (!keep) {
            if (!Void(name) && !RawText(name) && name != "plaintext") ++m_dropped[name];
            if (contentEnd == end) return end;
            return RawText(name) ? contentEnd : html.size();
        }
        Made(out);
        out += html.substr(lt, contentEnd - lt);
        if (!Void(name) && !RawText(name) && name != "plaintext") m_open.push_back(name);
        return contentEnd;
    }

    void EndTag(const std::string& name, std::string_view tag, std::string& out)
    {
        auto dropped = m_dropped.find(name);
        if (dropped != m_dropped.end() && dropped->second > 0) {
            --dropped->second;
            return;
        }
        out += tag;
        if (auto k = OpenInScope(m_open, {name}, false)) {
            PopTo(*k, out);
        } else if (auto r = m_reopen.find(name); r != m_reopen.end() && r->second > 0) {
            --r->second;
            --m_reopenCount;
        }
    }

    std::vector<std::string> m_open;
    std::map<std::string, std::size_t> m_dropped, m_reopen;
    std::size_t m_reopenCount = 0;
    std::size_t m_maxNodes;
    std::size_t m_elements = 0;
    std::size_t m_madeAgain = 0;
    bool m_closeFormatting = false;  // formatting elements the builder pops are closed, not left to be made again
    bool m_cut = false;
};

// A style element as written: its sheet filtered; "" when nothing of it is left.
std::string StyleElement(const GumboElement& element)
{
    std::string css;
    for (unsigned i = 0; i < element.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) css += child->v.text.text;
    }
    std::string sheet = FilterStyleSheet(css);
    return sheet.empty() ? std::string() : "<style>" + sheet + "</style>";
}

// Writes the allowed part of a tree. The walk keeps its own stack, so a deep tree costs heap, not call frames.
// The tree is written no deeper than kMaxWrittenDepth elements (the body counted), so that the output read again
// stays within the nesting bound (open formatting elements that bound counts included) and sanitises to itself:
// a deeper element gives its content only. A table, row group or row is written only with room for its cells below
// it, so the content of the cells past the bound stays in a cell; text that would still stand right in a table,
// row group or row (where a parser would move it out of the table) goes.
class TWriter {
public:
    static constexpr std::size_t kMaxWrittenDepth = TNestingBound::kMaxDepth - TNestingBound::kMaxReopened - 2;

    explicit TWriter(std::string_view ownFiles) : m_own(ownFiles) {}
    std::string out;
    // Whether the page written may read back as another tree: the tree builder repaired markup that is written
    // (reopened formatting elements, adopted or foster-parented nodes, end tags taken as start tags), or the writer
    // left out tags whose content it kept. Otherwise the page is the parsed tree, written tag for tag.
    bool unsure = false;

    void Children(const GumboVector& children)
    {
        struct TFrame {
            const GumboVector* children;
            unsigned next;
            std::string close;
            std::size_t depth;    // written elements around the children, the body counted
            std::string context;  // the nearest written element around them
            bool tooDeep;         // the children are past kMaxWrittenDepth
            bool inLink;          // the children are in a written link (no cell or caption in between)
            bool inP;             // the children are in a written paragraph (no table or cell in between)
        };
        std::vector<TFrame> stack;
        stack.push_back({&children, 0, {}, 1, "body", false, false, false});
        m_written.clear();
        while (!stack.empty()) {
            TFrame& top = stack.back();
            if (top.next == top.children->length) {
                out += top.close;
                if (!top.close.empty()) m_written.pop_back();
                stack.pop_back();
                continue;
            }
            const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
            switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                if (!top.tooDeep || !TableContext(top.context)) {
                    // Text in a table, read again, moves before the table.
                    if (node->type == GUMBO_NODE_TEXT && TableContext(top.context)) unsure = true;
                    std::string text = node->v.text.text;
                    // A form feed in blanks is a blank: escaped as a control character it would be text, which in
                    // a table, read again, moves before the table.
                    if (node->type == GUMBO_NODE_WHITESPACE) std::replace(text.begin(), text.end(), '\f', ' ');
                    // A parser drops the line break right after <pre>: a text written there that begins with one
                    // keeps it behind another (what stood before it in the pre, a comment or a dropped element, is
                    // not written).
                    if (out.size() == m_afterPre && text.starts_with('\n')) out += '\n';
                    AsReadBack(text);
                    std::string shown = platform::HtmlText(text);
                    // A CR in the tree came from a reference (a parser reads a line break as LF): it is written
                    // as one.
                    if (shown.find('\r') != std::string::npos)
                        shown = platform::ReplaceAll(std::move(shown), "\r", "&#13;");
                    out += shown;
                }
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                constexpr unsigned kRepaired =
                    GUMBO_INSERTION_CONVERTED_FROM_END_TAG | GUMBO_INSERTION_FROM_ISINDEX | GUMBO_INSERTION_FROM_IMAGE |
                    GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED |
                    GUMBO_INSERTION_ADOPTION_AGENCY_MOVED | GUMBO_INSERTION_FOSTER_PARENTED;
                if (node->parse_flags & kRepaired) unsure = true;
                const bool roomy = !top.tooDeep && top.depth + 1 + RoomBelow(node->v.element) <= kMaxWrittenDepth;
                // A link in a link (which the tree builder's repairs can leave) gives its content only: the start
                // tag of the inner one, read again, would close the outer one.
                const bool nestedLink = top.inLink && node->v.element.tag == GUMBO_TAG_A;
                const std::size_t before = out.size();
                if (std::optional<std::string> close = Open(node->v.element, roomy && !nestedLink)) {
                    TFrame frame{&node->v.element.children,
                                 0,
                                 std::move(*close),
                                 top.depth,
                                 top.context,
                                 !roomy,
                                 top.inLink,
                                 top.inP};
                    if (!frame.close.empty()) {
                        ++frame.depth;
                        frame.context = frame.close.substr(2, frame.close.size() - 3);
                        if (frame.context == "a") frame.inLink = true;
                        if (frame.context == "td" || frame.context == "th" || frame.context == "caption")
                            frame.inLink = false;
                    }
                    if (out.size() != before) NoteWritten(top, frame.context, frame.inP);
                    if (!frame.close.empty()) m_written.push_back(frame.context);
                    stack.push_back(std::move(frame));
                } else if (out.size() != before) {  // a void element
                    bool inP = top.inP;
                    NoteWritten(top, gumbo_normalized_tagname(node->v.element.tag), inP);
                }
                break;
            }
            default:  // comments and the document node
                break;
            }
        }
    }

private:
    // A written start tag that another parse would read as something else: one that closes a written element around
    // it (an open paragraph, a list item, a heading, ...: the builder can move an element out of a table into such
    // an element without marking the move), or an element the table it stands in would move out. inP becomes
    // whether the element's children are in a paragraph.
    template <typename TFrameOf>
    void NoteWritten(const TFrameOf& parent, const std::string& tag, bool& inP)
    {
        static const std::set<std::string> kTableParts = {"caption", "colgroup", "col", "tbody", "thead",
                                                          "tfoot",   "tr",       "td",  "th",    "style"};
        if (parent.inP && TNestingBound::ClosesP(tag)) unsure = true;
        if (TNestingBound::ClosesAnotherOpenElement(tag, m_written)) unsure = true;
        if (TableContext(parent.context) && !kTableParts.count(tag)) unsure = true;
        if (tag == "p")
            inP = true;
        else if (tag == "table" || tag == "td" || tag == "th" || tag == "caption" || tag == "button" ||
                 tag == "object" || tag == "marquee" || tag == "applet")
            inP = false;
    }

    // The elements a table part needs below it down to a cell.
    static std::size_t RoomBelow(const GumboElement& element)
    {
        switch (element.tag) {
        case GUMBO_TAG_TABLE: return 3;
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT: return 2;
        case GUMBO_TAG_TR: return 1;
        default: return 0;
        }
    }

    static bool TableContext(const std::string& tag)
    {
        return tag == "table" || tag == "tbody" || tag == "thead" || tag == "tfoot" || tag == "tr" || tag == "colgroup";
    }

    // Writes the element's start tag when it is kept (and writeTag); the end tag to write after its children ("" for
    // an element that gives its content only), or nullopt when its children are not written (dropped and void
    // elements).
    std::optional<std::string> Open(const GumboElement& element, bool writeTag)
    {
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return std::nullopt;  // inline svg and math
        if (element.tag == GUMBO_TAG_STYLE) {
            out += StyleElement(element);
            return std::nullopt;
        }
        std::string tag = element.tag == GUMBO_TAG_UNKNOWN ? std::string() : gumbo_normalized_tagname(element.tag);
        TTagRule rule = TagRule(tag);
        if (rule == TTagRule::Drop) return std::nullopt;
        if (rule == TTagRule::Unwrap || !writeTag) {
            unsure = true;
            return std::string();
        }
        out += "<" + tag;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            std::string name = Lower(attribute->name);
            std::string value = attribute->value;
            bool keep = false;
            if (name == "href" && tag == "a") {
                value = TrimUrl(value);
                keep = SafeLink(value, m_own);
            } else if (name == "src" && tag == "img") {
                value = TrimUrl(value);
                keep = SafePicture(value, m_own);
            } else if (name == "style") {
                keep = SafeStyle(value);
            } else {
                keep = AllowedAttributes().count(name) > 0;
            }
            if (keep) AppendAttribute(out, name, std::move(value));
        }
        if (tag == "a") out += " target=\"_blank\" rel=\"noopener noreferrer\"";
        out += ">";
        if (tag == "pre") m_afterPre = out.size();
        static const std::set<std::string> kVoid = {"br", "col", "hr", "img", "wbr"};
        if (kVoid.count(tag)) return std::nullopt;
        return "</" + tag + ">";
    }

    std::string_view m_own;
    std::vector<std::string> m_written;          // the written elements open around the next node, outermost first
    std::size_t m_afterPre = std::string::npos;  // where the output stood right after the last <pre> start tag
};

// The body element: a child of the document's html element (gumbo always makes both), found without recursion.
const GumboNode* FindBody(const GumboNode* root)
{
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        if (node->v.element.tag == GUMBO_TAG_BODY) return node;
        const GumboVector& children = node->v.element.children;
        for (unsigned i = children.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
    return nullptr;
}

// One round: the bounded text parsed, its allowed part written. unsure tells whether the page may read back as
// another tree (see TWriter::unsure; the bound cut markup).
std::string SanitizeOnce(std::string_view html, std::string_view ownFiles, bool& unsure, bool* cut = nullptr,
                         std::size_t maxNodes = kMaxTreeNodes)
{
    TNestingBound bound(maxNodes);
    const std::string bounded = bound.Run(html);
    if (cut) *cut = bound.cut();
    unsure = bounded != html;
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, bounded.data(), bounded.size());
    TWriter writer(ownFiles);
    std::string bodyAttributes;
    if (const GumboNode* body = FindBody(output->root)) {
        const GumboVector& attributes = body->v.element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
            std::string name = Lower(attribute->name);
            if (name == "bgcolor" || name == "text" || (name == "style" && SafeStyle(attribute->value)))
                AppendAttribute(bodyAttributes, name, attribute->value);
        }
        // The style sheets of the head go first in the body, where a page read again keeps them.
        const GumboNode* html = body->parent;
        for (unsigned i = 0; html && i < html->v.element.children.length; ++i) {
            const auto* head = static_cast<const GumboNode*>(html->v.element.children.data[i]);
            if (head->type != GUMBO_NODE_ELEMENT || head->v.element.tag != GUMBO_TAG_HEAD) continue;
            for (unsigned j = 0; j < head->v.element.children.length; ++j) {
                const auto* node = static_cast<const GumboNode*>(head->v.element.children.data[j]);
                if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_STYLE) {
                    writer.out += StyleElement(node->v.element);
                    unsure = true;
                }
            }
        }
        writer.Children(body->v.element.children);
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    unsure = unsure || writer.unsure;
    return "<body" + bodyAttributes + ">" + writer.out + "</body>";
}

// The text of a page this file wrote, its tags left out and its blocks and line breaks written as line breaks. Its
// text is escaped and its attribute values are quoted, so a tag ends at the first ">" outside quotes.
std::string TextOfPage(std::string_view page)
{
    std::string text;
    std::size_t i = 0;
    while (i < page.size()) {
        if (page[i] != '<') {
            text.push_back(page[i++]);
            continue;
        }
        std::size_t pos = i + 1;
        const bool endTag = pos < page.size() && page[pos] == '/';
        if (endTag) ++pos;
        std::string name;
        while (pos < page.size() && std::isalnum(static_cast<unsigned char>(page[pos])))
            name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(page[pos++]))));
        for (char quote = 0; pos < page.size() && (quote || page[pos] != '>'); ++pos)
            if (page[pos] == '"' || page[pos] == '\'') quote = quote == page[pos] ? 0 : quote ? quote : page[pos];
        i = pos + 1;
        if (name == "style" && !endTag) {
            std::size_t end = page.find("</style>", i);  // a sheet this file wrote: no "<" in it
            i = end == std::string_view::npos ? page.size() : end + 8;
            continue;
        }
        static const std::set<std::string> kBreaks = {"br", "p",  "div", "tr", "li", "table", "blockquote", "pre", "h1",
                                                      "h2", "h3", "h4",  "h5", "h6", "hr",    "dd",         "dt"};
        if (kBreaks.count(name) && !text.ends_with("<br>")) text += "<br>";
    }
    return "<body>" + text + "</body>";
}

}  // namespace

std::string SanitizeMailHtml(std::string_view html, std::string_view ownFiles, bool* cut, std::size_t maxNodes)
{
    // The tree builder's repairs of misnested markup (formatting elements around blocks and tables) can make a tree
    // that writes out as markup another parse builds differently. The page is sanitised again until it reads back
    // to itself, so what a browser builds from it is the tree written; a few rounds settle any such markup. A page
    // written from a tree without such repairs reads back to itself: it takes one round.
    constexpr int kMaxRounds = 4;
    bool unsure = false, cutHere = false;
    std::string out = SanitizeOnce(html, ownFiles, unsure, &cutHere, maxNodes);
    if (cut) *cut = cutHere;
    bool settled = !unsure;
    for (int round = 1; !settled && round < kMaxRounds; ++round) {
        std::string again = SanitizeOnce(out, ownFiles, unsure);
        settled = again == out || !unsure;
        out = std::move(again);
    }
    // Markup that has not settled by then (formatting elements the builder keeps reopening around tables) is shown
    // as its text, its blocks as line breaks: that reads back to itself.
    if (!settled) out = TextOfPage(out);
    // Past what the tree may take the text was cut: the page says so where it ends.
    if (cutHere) out.insert(out.size() - 7, std::string("<p><b>") + kCutNotice + "</b></p>");
    return out;
}

}  // namespace webmail
