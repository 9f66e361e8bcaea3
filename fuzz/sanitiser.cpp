// Mail HTML through the sanitiser the web mail shows messages with (gumbo underneath). What must hold, read from the
// output parsed again as a browser parses it (the walk keeps its own stack, so deep trees cost no call frames):
// no script, style, frame, object, embed, form control, base or meta element; no event-handler attribute (on...);
// no attribute outside the allow-list; no javascript:, vbscript: or data: URL in an attribute a browser reads as a
// URL, except a data: URL of a raster image in a picture's src; links only to http, https, mailto or the viewer
// folder's own files; no inline style that could fetch or run something. And the output sanitised again is the
// output itself (it parses to itself).
// Inputs are bounded (sanitiser.options): the deep seeds of formatting left open take seconds each under the
// sanitisers at full size (the tree builder is quadratic in them), and their first 4 KiB nest far past the
// sanitiser's own bound already.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webmail/MailHtml.h"

namespace {

// A broken invariant: the line of its check, then a fault the engine reports.
[[noreturn]] void Broken(int line)
{
    std::fprintf(stderr, "invariant broken: fuzz/%s.cpp line %d\n", "sanitiser", line);
    std::abort();
}

constexpr std::string_view kOwnFiles = "../Addrbooks/site/Email/Attach/u1/";

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A URL as a browser reads its scheme: tabs and line breaks anywhere removed, leading and trailing controls and
// blanks trimmed, lower case.
std::string UrlAsRead(std::string_view value)
{
    std::string url;
    for (char c : value)
        if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
    std::size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
    return Lower(std::string_view(url).substr(b, e - b));
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The style as a CSS reader could read it: escapes, blanks and comments aside.
bool StyleRunsNothing(std::string_view style)
{
    std::string plain;
    for (std::size_t i = 0; i < style.size(); ++i) {
        if (style.substr(i, 2) == "/*") {
            std::size_t end = style.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(style[i]);
        if (c == '\\' || c <= 0x20) continue;
        plain.push_back(static_cast<char>(std::tolower(c)));
    }
    for (const char* word : {"url(", "expression", "javascript:", "vbscript:", "@import", "behavior", "binding"})
        if (plain.find(word) != std::string::npos) return false;
    return true;
}

void CheckAttribute(const std::string& tag, const GumboAttribute& attribute)
{
    static const std::set<std::string> kAllowed = {
        "align", "alt",     "bgcolor", "border", "cellpadding", "cellspacing", "class", "clear",  "color",
        "cols",  "colspan", "dir",     "face",   "height",      "hspace",      "lang",  "nowrap", "rowspan",
        "rules", "size",    "span",    "start",  "summary",     "title",       "type",  "valign", "vspace",
        "width", "style",   "href",    "src",    "target",      "rel",         "text"};
    // The attributes a browser reads as URLs; the allow-list above lets only href and src of them through. Text
    // attributes (title, alt, class) may hold any text, "javascript:" too: no browser runs it.
    static const std::set<std::string> kUrls = {
        "href",   "src",    "background", "action",   "formaction", "poster", "cite", "longdesc", "dynsrc",
        "lowsrc", "srcset", "xlink:href", "codebase", "usemap",     "ping",   "data", "icon",     "manifest"};
    const std::string name = Lower(attribute.name);
    if (StartsWith(name, "on") || !kAllowed.count(name)) Broken(__LINE__);
    if (!kUrls.count(name)) {
        if (name == "style" && !StyleRunsNothing(attribute.value)) Broken(__LINE__);
        return;
    }
    const std::string url = UrlAsRead(attribute.value);
    if (StartsWith(url, "javascript:") || StartsWith(url, "vbscript:")) Broken(__LINE__);
    if (name == "src") {
        if (tag != "img") Broken(__LINE__);
        bool raster = false;
        for (const char* type : {"data:image/png;", "data:image/jpeg;", "data:image/jpg;", "data:image/gif;",
                                 "data:image/webp;", "data:image/bmp;"})
            raster = raster || StartsWith(url, type);
        if (!raster && !StartsWith(url, "http://") && !StartsWith(url, "https://") &&
            !StartsWith(attribute.value, kOwnFiles))
            Broken(__LINE__);
    } else if (StartsWith(url, "data:")) {
        Broken(__LINE__);
    }
    if (name == "href") {
        if (tag != "a") Broken(__LINE__);
        if (!StartsWith(url, "http://") && !StartsWith(url, "https://") && !StartsWith(url, "mailto:") &&
            !StartsWith(attribute.value, kOwnFiles))
            Broken(__LINE__);
    }
}

void CheckTree(const GumboNode* root)
{
    static const std::set<std::string> kDenied = {
        "script",   "iframe",   "frame", "frameset",  "object", "embed",  "applet", "base",   "meta",
        "link",     "form",     "input", "textarea",  "select", "button", "option", "svg",    "math",
        "noscript", "template", "xmp",   "plaintext", "audio",  "video",  "source", "portal", "dialog"};
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_DOCUMENT) {
            for (unsigned i = 0; i < node->v.document.children.length; ++i)
                stack.push_back(static_cast<const GumboNode*>(node->v.document.children.data[i]));
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
        const GumboElement& element = node->v.element;
        std::string tag;
        if (element.tag == GUMBO_TAG_UNKNOWN) {
            GumboStringPiece original = element.original_tag;
            gumbo_tag_from_original_text(&original);
            tag = Lower(std::string_view(original.data, original.length));
        } else {
            tag = gumbo_normalized_tagname(element.tag);
        }
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML || kDenied.count(tag)) Broken(__LINE__);
        // A style sheet is kept, filtered: what it holds runs nothing and loads nothing.
        if (tag == "style") {
            for (unsigned i = 0; i < element.children.length; ++i) {
                const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
                if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                    child->type == GUMBO_NODE_CDATA) {
                    if (!StyleRunsNothing(child->v.text.text)) Broken(__LINE__);
                } else {
                    Broken(__LINE__);
                }
            }
        }
        for (unsigned i = 0; i < element.attributes.length; ++i)
            CheckAttribute(tag, *static_cast<const GumboAttribute*>(element.attributes.data[i]));
        for (unsigned i = 0; i < element.children.length; ++i)
            stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const std::string out = webmail::SanitizeMailHtml(html, kOwnFiles);
    if (!StartsWith(out, "<body") || out.size() < 13 || out.substr(out.size() - 7) != "</body>") Broken(__LINE__);
    GumboOutput* parsed = gumbo_parse_with_options(&kGumboDefaultOptions, out.data(), out.size());
    CheckTree(parsed->document);
    gumbo_destroy_output(&kGumboDefaultOptions, parsed);
    if (const std::string again = webmail::SanitizeMailHtml(out, kOwnFiles); again != out) {
        const auto [a, b] = std::mismatch(out.begin(), out.end(), again.begin(), again.end());
        const std::size_t at = static_cast<std::size_t>(a - out.begin());
        const std::size_t from = at > 60 ? at - 60 : 0;
        std::fprintf(stderr, "sanitised once:  ...%s\nsanitised twice: ...%s\n", out.substr(from, 120).c_str(),
                     again.substr(from, 120).c_str());
        Broken(__LINE__);
    }
    return 0;
}
