#include "webmail/MailHtml.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "platform/Escape.h"

namespace webmail {

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
             {"a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big", "blockquote", "br", "caption",
              "center", "cite", "code", "col", "colgroup", "dd", "del", "dfn", "div", "dl", "dt", "em", "figcaption",
              "figure", "font", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "i", "img", "ins", "kbd",
              "li", "main", "mark", "nav", "ol", "p", "pre", "q", "s", "samp", "section", "small", "span", "strike",
              "strong", "sub", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "tt", "u", "ul", "var",
              "wbr"})
            rules[keep] = TTagRule::Keep;
        for (const char* drop :
             {"script", "style", "head", "title", "iframe", "frame", "frameset", "object", "embed", "applet", "base",
              "meta", "link", "svg", "math", "noscript", "template", "textarea", "select", "button", "input", "option",
              "optgroup", "noembed", "noframes", "param", "source", "track", "audio", "video", "canvas", "map", "area",
              "datalist", "keygen", "output", "portal", "dialog", "xmp", "plaintext"})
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
        "align", "alt",  "bgcolor", "border", "cellpadding", "cellspacing", "class", "clear", "color",  "cols",
        "colspan", "dir", "face",   "height", "hspace",      "lang",        "nowrap", "rowspan", "rules", "size",
        "span",  "start", "summary", "title", "type",        "valign",      "vspace", "width"};
    return kAttributes;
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

// An inline style that could fetch or run something goes. CSS escapes and comments are removed before the look.
bool SafeStyle(std::string_view style)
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
    for (const char* word : {"url(", "expression", "javascript:", "vbscript:", "@import", "behavior", "binding",
                             "image-set(", "image("})
        if (plain.find(word) != std::string::npos) return false;
    return true;
}

class TWriter {
public:
    explicit TWriter(std::string_view ownFiles) : m_own(ownFiles) {}
    std::string out;

    void Children(const GumboVector& children)
    {
        for (unsigned i = 0; i < children.length; ++i) Node(static_cast<const GumboNode*>(children.data[i]));
    }

    void Node(const GumboNode* node)
    {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            out += platform::HtmlText(node->v.text.text);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            Element(node->v.element);
            break;
        default:  // comments and the document node
            break;
        }
    }

private:
    void Element(const GumboElement& element)
    {
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;  // inline svg and math
        std::string tag = element.tag == GUMBO_TAG_UNKNOWN ? std::string() : gumbo_normalized_tagname(element.tag);
        TTagRule rule = TagRule(tag);
        if (rule == TTagRule::Drop) return;
        if (rule == TTagRule::Unwrap) {
            Children(element.children);
            return;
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
            if (keep) out += " " + name + "=\"" + platform::HtmlAttr(value) + "\"";
        }
        if (tag == "a") out += " target=\"_blank\" rel=\"noopener noreferrer\"";
        out += ">";
        static const std::set<std::string> kVoid = {"br", "col", "hr", "img", "wbr"};
        if (kVoid.count(tag)) return;
        Children(element.children);
        out += "</" + tag + ">";
    }

    std::string_view m_own;
};

const GumboNode* FindBody(const GumboNode* node)
{
    if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
    if (node->v.element.tag == GUMBO_TAG_BODY) return node;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        if (const GumboNode* body = FindBody(static_cast<const GumboNode*>(children.data[i]))) return body;
    return nullptr;
}

}  // namespace

std::string SanitizeMailHtml(std::string_view html, std::string_view ownFiles)
{
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    TWriter writer(ownFiles);
    std::string bodyAttributes;
    if (const GumboNode* body = FindBody(output->root)) {
        const GumboVector& attributes = body->v.element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
            std::string name = Lower(attribute->name);
            if ((name == "bgcolor" || name == "text" || (name == "style" && SafeStyle(attribute->value))))
                bodyAttributes += " " + name + "=\"" + platform::HtmlAttr(attribute->value) + "\"";
        }
        writer.Children(body->v.element.children);
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return "<body" + bodyAttributes + ">" + writer.out + "</body>";
}

}  // namespace webmail
