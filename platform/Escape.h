#pragma once
// The one set of escaping helpers: text from the database, from mail or from a request is escaped for the place it
// lands, here and nowhere else. Each returns the escaped content without surrounding quotes. Ill-formed UTF-8
// becomes U+FFFD in all but UrlComponent (which encodes bytes as they are).
#include <string>
#include <string_view>

namespace platform {

// Between tags: & < > " ' as entities; control characters other than tab, line feed and carriage return become
// U+FFFD.
std::string HtmlText(std::string_view text);
// Inside a quoted attribute value (either quote): as HtmlText, plus ` and line breaks as character references so
// that they survive attribute normalisation.
std::string HtmlAttr(std::string_view text);
// Inside a JavaScript string literal in either quote, in a <script> element: backslash escapes for quotes,
// backslash and control characters; < > & as \u003C \u003E \u0026 (so "</script>" and "<!--" cannot occur);
// U+2028 and U+2029 as \u2028 \u2029. Inside an event-handler attribute, put HtmlAttr around the result.
std::string JsString(std::string_view text);
// Inside a JSON string: the JSON escapes, with < > & U+2028 U+2029 as \u escapes so the document may sit in a page.
std::string JsonString(std::string_view text);
// HtmlText, HtmlAttr, JsString and JsonString of text appended to out, for a page or document written in one piece.
void AppendHtmlText(std::string& out, std::string_view text);
void AppendHtmlAttr(std::string& out, std::string_view text);
void AppendJsString(std::string& out, std::string_view text);
void AppendJsonString(std::string& out, std::string_view text);
// A URL path segment or query value: every byte but A-Z a-z 0-9 - _ . ~ as %XX.
std::string UrlComponent(std::string_view text);
// A query value as the classic form encoder writes it: letters, digits and @ ! $ ' ( ) * - . _ as they are, a blank
// as "+", every other byte as %XX. Put HtmlAttr around the URL where it lands in an attribute.
std::string FormQueryValue(std::string_view text);

}  // namespace platform
