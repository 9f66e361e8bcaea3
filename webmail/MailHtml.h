#pragma once
// Mail HTML made safe to show in the CRM's pages and its viewer folder. Mail comes from anyone on the internet: the
// text is parsed as a browser parses it (gumbo, HTML5) and written back through an allow-list of formatting elements
// and attributes. Scripts, event handlers, forms and their controls, frames, objects, embeds, base and meta go;
// links keep http, https, mailto and the viewer folder's own files; a picture may also be a data: URL of a raster
// image; an inline style that holds url(, expression, a position out of the page's flow or similar goes, and a
// style sheet (of the head or the body) keeps only its rules and declarations without them.
#include <cstddef>
#include <string>
#include <string_view>

namespace webmail {

// The body of the document (its allowed content) as "<body>...</body>". ownFiles is the address prefix of the
// viewer folder ("../Addrbooks/<site>/Email/Attach/<user>/"): links and pictures under it are kept. The page reads
// back as written: sanitised again, it is itself. Nesting is bounded in depth and the parse tree in memory: markup
// however long keeps its tags; text past what the tree may take (maxNodes nodes, at roughly 200 bytes each) is cut,
// the page ends with kCutNotice, and cut (when given) tells so.
inline constexpr const char* kCutNotice =
    "This message is too long to be shown whole here. Open the attached file message.html to read all of it.";
inline constexpr std::size_t kMaxTreeNodes = 1000000;  // about 200 MB of tree at most
std::string SanitizeMailHtml(std::string_view html, std::string_view ownFiles, bool* cut = nullptr,
                             std::size_t maxNodes = kMaxTreeNodes);

}  // namespace webmail
