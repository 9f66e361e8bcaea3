// The viewer files of a message, the mail HTML sanitiser and the header decoders.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <thread>

#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"
#include "webmail/MailHtml.h"
#include "webmail/UFuncsMbox.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadText;

constexpr const char* kBase = "../Addrbooks/Acme/Email/Attach/u1";
const std::string kBom = "\xEF\xBB\xBF";

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Headers(const std::string& contentType)
{
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: " +
           contentType + "\r\n\r\n";
}

std::string Attachment(const std::string& boundary, const std::string& name, const std::string& body,
                       const std::string& cid = "", const std::string& type = "application/octet-stream")
{
    return "--" + boundary + "\r\nContent-Type: " + type + "; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n" +
           (cid.empty() ? "" : "Content-ID: <" + cid + ">\r\n") + "\r\n" + body + "\r\n";
}

std::string TextPart(const std::string& boundary, const std::string& type, const std::string& body)
{
    return "--" + boundary + "\r\nContent-Type: " + type + "; charset=utf-8\r\n\r\n" + body + "\r\n";
}

struct TFixture {
    const char* name;
    std::string message;
    std::vector<std::string> files;       // the viewer folder afterwards
    std::string page;                     // the file that holds the text
    std::vector<std::string> pageHas;     // texts the page holds
    std::vector<std::string> pageHasNot;  // and does not hold
};

TEST(ViewerFiles, FixturesGiveTheirFiles)
{
    const std::string b = "XYZ";
    std::vector<TFixture> fixtures = {
        {"plain text",
         Headers("text/plain; charset=utf-8") + "Hello <you> & all\r\n",
         {"mimefiletext.asp", "test.eml"},
         "mimefiletext.asp",
         {kBom + "<style>pre{white-space:pre-wrap;}</style><pre>Hello &lt;you&gt; &amp; all</pre>"},
         {}},
        {"HTML with head and body",
         Headers("text/html; charset=utf-8") +
             "<html><head><title>T</title></head><body bgcolor=\"#fff\"><p>Hi</p></body></html>\r\n",
         {"mimefile.asp", "test.eml"},
         "mimefile.asp",
         {kBom + "<body bgcolor=\"#fff\"><p>Hi</p>"},
         {"<title>", "T</"}},
        {"fragment without body",
         Headers("text/html; charset=utf-8") + "<b>bold</b>\r\n",
         {"mimefile.asp", "test.eml"},
         "mimefile.asp",
         {kBom + "<body><b>bold</b>", "</body>"},
         {}},
        {"alternative with HTML last",
         Headers("multipart/alternative; boundary=" + b) + TextPart(b, "text/plain", "plain version") +
             TextPart(b, "text/html", "<p>html version</p>") + "--" + b + "--\r\n",
         {"mimefile.asp", "test.eml"},
         "mimefile.asp",
         {"html version"},
         {"plain version"}},
        {"related parts with one cid used twice",
         Headers("multipart/related; boundary=" + b) +
             TextPart(b, "text/html", "<img src=\"cid:pic1\"><img src=\"cid:pic1\">") +
             Attachment(b, "pic.png", "PNGDATA", "pic1", "image/png") + "--" + b + "--\r\n",
         {"mimefile.asp", "pic.png", "test.eml"},
         "mimefile.asp",
         {"<img src=\"../Addrbooks/Acme/Email/Attach/u1/pic.png\"><img>"},
         {"cid:"}},
        {"an attachment with a blank",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/html", "<a href=\"cid:doc\">doc</a>") +
             Attachment(b, "a b.pdf", "PDF", "doc") + "--" + b + "--\r\n",
         {"a b.pdf", "mimefile.asp", "test.eml"},
         "mimefile.asp",
         {"href=\"../Addrbooks/Acme/Email/Attach/u1/a%20b.pdf\""},
         {}},
        {"a name that leaves the folder",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/plain", "see attached") +
             Attachment(b, "../../x.asp", "<%evil%>") + "--" + b + "--\r\n",
         {"mimefile.asp", "test.eml", "x.asp"},
         "mimefile.asp",
         {"see attached"},
         {}},
        {"an attachment named like the viewer page",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/plain", "the real text") +
             Attachment(b, "mimefile.asp", "<script>alert(1)</script>") + "--" + b + "--\r\n",
         {"attach-mimefile.asp", "mimefile.asp", "test.eml"},
         "mimefile.asp",
         {"the real text"},
         {"<script"}},
        {"two attachments of one name",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/plain", "two") +
             Attachment(b, "a.txt", "first") + Attachment(b, "A.txt", "second") + "--" + b + "--\r\n",
         {"A (2).txt", "a.txt", "mimefile.asp", "test.eml"},
         "mimefile.asp",
         {"two"},
         {}},
        // Parts without a name are files under a name made for them, listed with the others.
        {"a forwarded message and a PDF without names",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/plain", "see the attached message") + "--" + b +
             "\r\nContent-Type: message/rfc822\r\n\r\nSubject: Minutes\r\n\r\nthe minutes\r\n--" + b +
             "\r\nContent-Type: message/rfc822\r\n\r\nFrom: x@example.com\r\n\r\nno subject\r\n--" + b +
             "\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\n%PDF-1.4\r\n--" + b +
             "--\r\n",
         {"Minutes.eml", "attachment.pdf", "message.eml", "mimefile.asp", "test.eml"},
         "mimefile.asp",
         {"see the attached message"},
         {"the minutes"}},
        {"a picture without a name, shown where the HTML puts it",
         Headers("multipart/related; boundary=" + b) + TextPart(b, "text/html", "<p>logo <img src=\"cid:logo\"></p>") +
             "--" + b + "\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\n\r\nPNG\r\n--" + b + "--\r\n",
         {"attachment.png", "mimefile.asp", "test.eml"},
         "mimefile.asp",
         {"<img src=\"../Addrbooks/Acme/Email/Attach/u1/attachment.png\">"},
         {"cid:"}},
        // A list's footer after the message: both texts, one after the other.
        {"a message and a list's footer",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/plain", "the message itself") +
             TextPart(b, "text/plain", "list footer: unsubscribe") + "--" + b + "--\r\n",
         {"mimefile.asp", "test.eml"},
         "mimefile.asp",
         {"<pre>the message itself</pre><hr><style>", "list footer: unsubscribe"},
         {}},
        // What a strict parser would refuse reads as RFC 2045 says.
        {"a type without subtype",
         Headers("text") + "old client text\r\n",
         {"mimefiletext.asp", "test.eml"},
         "mimefiletext.asp",
         {"old client text"},
         {}},
        {"a header block without its blank line",
         "From: a@example.com\r\nSubject: s\r\nContent-Type: text/plain\r\nthe body right after\r\n",
         {"mimefiletext.asp", "test.eml"},
         "mimefiletext.asp",
         {"the body right after"},
         {}},
    };
    for (const TFixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        testutil::TTempDir dir;
        fs::path folder = dir.Path() / "site" / "EMail" / "Attach" / "u1";
        fs::create_directories(folder);
        testutil::WriteText(folder / "old-message.pdf", "left from the message before");
        webmail::TViewerFiles files =
            webmail::mboxExtractMessagesToFiles(f.message, "POP3", folder.string(), kBase, true);
        EXPECT_EQ(Names(folder), f.files);
        EXPECT_EQ(ReadText(folder / "test.eml"), f.message);
        EXPECT_EQ(files.mimeFile, folder.string() + "/mimefile.asp");
        std::string page = ReadText(folder / f.page);
        for (const std::string& has : f.pageHas) EXPECT_NE(page.find(has), std::string::npos) << has << "\n" << page;
        for (const std::string& hasNot : f.pageHasNot)
            EXPECT_EQ(page.find(hasNot), std::string::npos) << hasNot << "\n" << page;
        EXPECT_FALSE(fs::exists(dir.Path() / "x.asp"));
        EXPECT_FALSE(fs::exists(dir.Path() / "site" / "x.asp"));
    }
}

TEST(ViewerFiles, HostileHtmlDoesNotSurvive)
{
    const char* hostile[] = {
        "<script>alert(1)</script>",
        "<ScRiPt>alert(1)</sCrIpT>",
        "<img src=x onerror=alert(1)>",
        "<a href=\"javascript:alert(1)\">x</a>",
        "<a href=\" JaVaScRiPt:alert(1)\">x</a>",
        "<a href=\"java&#x09;script:alert(1)\">x</a>",
        "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
        "<img src=\"data:image/svg+xml;base64,PHN2Zz48c2NyaXB0PmFsZXJ0KDEpPC9zY3JpcHQ+PC9zdmc+\">",
        "<svg><script>alert(1)</script></svg>",
        "<svg onload=alert(1)>",
        "<base href=\"http://evil.example/\">",
        "<meta http-equiv=\"refresh\" content=\"0;url=http://evil.example/\">",
        "<p>x</p><!-- unclosed comment <script>alert(1)</script>",
        "<iframe src=\"http://evil.example/\"></iframe>",
        "<form action=\"http://evil.example/\"><input name=a></form>",
        "<div style=\"background:url(javascript:alert(1))\">x</div>",
        "<div style=\"width: expression(alert(1))\">x</div>",
        "<div style=\"background:u\\rl(http://evil.example/)\">x</div>",
        "<style>body{background:url(http://evil.example/)}</style>",
        "<object data=\"x.swf\"></object><embed src=\"x.swf\">",
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    };
    for (const char* html : hostile) {
        SCOPED_TRACE(html);
        std::string out = webmail::SanitizeMailHtml(html, "../Addrbooks/Acme/Email/Attach/u1/");
        std::string lower = out;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* bad :
             {"<script", "onerror", "onload", "javascript:", "data:text", "data:image/svg", "<svg", "<base", "<meta",
              "<iframe", "<form", "<input", "<style", "<object", "<embed", "url(", "expression", "evil.example"})
            EXPECT_EQ(lower.find(bad), std::string::npos) << bad << " in " << out;
    }
    // Markup inside an attribute stays text of that attribute.
    EXPECT_EQ(webmail::SanitizeMailHtml("<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">", ""),
              "<body><p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p></body>");
    // What mail needs stays.
    std::string kept = webmail::SanitizeMailHtml(
        "<table border=1><tr><td style=\"color:red\"><a href=\"https://example.com/?a=1&b=2\">link</a>"
        "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"p\"><a href=\"mailto:x@example.com\">m</a>"
        "<img src=\"../Addrbooks/Acme/Email/Attach/u1/pic.png\"><img src=\"../Addrbooks/Acme/Email/Attach/u1/../../x\">"
        "</td></tr></table>",
        "../Addrbooks/Acme/Email/Attach/u1/");
    EXPECT_EQ(
        kept,
        "<body><table border=\"1\"><tbody><tr><td style=\"color:red\"><a href=\"https://example.com/?a=1&amp;b=2\" "
        "target=\"_blank\" rel=\"noopener noreferrer\">link</a><img src=\"data:image/png;base64,iVBORw0KGgo=\" "
        "alt=\"p\"><a href=\"mailto:x@example.com\" target=\"_blank\" rel=\"noopener noreferrer\">m</a>"
        "<img src=\"../Addrbooks/Acme/Email/Attach/u1/pic.png\"><img></td></tr></tbody></table></body>");
}

// Runs fn on a thread with a 1 MB stack: a walk whose call frames grow with the depth of its input overflows it
// long before the inputs below end.
void OnSmallStack(std::function<void()> fn)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* f) -> void* {
                      (*static_cast<std::function<void()>*>(f))();
                      return nullptr;
                  },
                  &fn),
              0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

std::string Repeat(const std::string& piece, std::size_t n)
{
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// The deepest nesting of the sanitiser's output (every element it writes is closed, void ones aside).
std::size_t Depth(const std::string& html)
{
    std::size_t depth = 0, deepest = 0;
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        if (html.compare(at, 2, "</") == 0) {
            --depth;
            continue;
        }
        std::size_t end = html.find_first_of(" >", at);
        std::string name = html.substr(at + 1, end - at - 1);
        if (name != "br" && name != "col" && name != "hr" && name != "img" && name != "wbr")
            deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

std::size_t Count(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The page written reads back to itself: the line break right after <pre>, which a parser drops, is kept behind
// another; markup the tree builder repairs (a paragraph or list item moved out of a table, formatting around blocks)
// settles, and a link inside a link gives its content only.
TEST(MailHtml, TheWrittenPageReadsBackToItself)
{
    EXPECT_EQ(webmail::SanitizeMailHtml("<pre>\n\nkept line</pre><pre>\nx</pre><pre>y</pre>", ""),
              "<body><pre>\n\nkept line</pre><pre>x</pre><pre>y</pre></body>");
    for (const std::string& html :
         {std::string("<pre>\n\nkept line</pre>"), std::string("<p><table><p>x"),
          // a line break that is not the first thing in the pre but becomes it in the page (what stood before it
          // is not written)
          std::string("<pre><!>\n"), std::string("<pre><!-- c -->\nx</pre>"),
          std::string("<pre><script>s</script>\nx</pre>"), std::string("<pre><label>\nx</label></pre>"),
          // characters that references put in the tree and a parser does not read back as they stand: a CR, a C1
          // control, noncharacters
          std::string("a&#13;b<pre>&#13;x</pre>"), std::string("&#x90;<p title=\"&#x9D;\">x"),
          std::string("&#xFDD0;&#x1FFFE;<img alt=\"&#xFFFF;\" src=\"https://example.com/p.png\">"),
          std::string("<p>a<table><p>b</table>c"),
          // an element the builder moves out of a table to before it, where its start tag, read again, closes an
          // element around it (the builder marks no such move)
          std::string("<li><table><li>"), std::string("<ul><li>one<table><li>two<li>three</ul>"),
          std::string("<dd><table><dt>x"), std::string("<h1><table><h2>x"), std::string("<li><div><table><li>x"),
          std::string("<b><i>bi</b>i</i><p><b>x<p>y</b><table><b>t<tr><td>z</td></tr></table><font>f<p>g"),
          // a link the tree builder leaves inside a link (its repairs stop after a few levels)
          "<a>" + Repeat("<blockquote>&gt; ", 40) + "<a>z",
          // formatting elements the builder reopens around a table, which with some builds settle in no round
          "<p><noscript><b><b title=2></p><b title=0><p><b><b title>" + Repeat("<b title>", 4) + "<b>" +
              Repeat("<b title>", 11) + "<table>"}) {
        for (const char* ownFiles : {"", "../Addrbooks/Acme/Email/Attach/u1/"}) {
            const std::string out = webmail::SanitizeMailHtml(html, ownFiles);
            EXPECT_EQ(webmail::SanitizeMailHtml(out, ownFiles), out) << html;
        }
    }
}

// Markup that stops gumbo's tree builder (an assertion that aborts the process) is read as a browser reads it:
// a CDATA section in an svg or math text element in a table.
TEST(MailHtml, MarkupThatAbortsTheTreeBuilderIsReadAsABrowserReadsIt)
{
    for (const char* html : {"<table><math><mi></><![CDATA[x]]>\n", "<table><svg><desc><![CDATA[ ]]>y",
                             "<table><tr><td><math><mtext><![CDATA[x]]>z</td></tr></table>after"}) {
        SCOPED_TRACE(html);
        const std::string out = webmail::SanitizeMailHtml(html, "");
        EXPECT_EQ(out.find("CDATA"), std::string::npos) << out;
        EXPECT_EQ(webmail::SanitizeMailHtml(out, ""), out);
    }
    // Outside svg and math a CDATA section is a comment up to its first ">", as before.
    EXPECT_EQ(webmail::SanitizeMailHtml("<p>a<![CDATA[b]]>c<![CDATA[d>e]]>f</p>", ""),
              "<body><p>ace]]&gt;f</p></body>");
    // A form feed between table parts stays a blank there.
    EXPECT_EQ(webmail::SanitizeMailHtml("<table>\f", ""), "<body><table> </table></body>");
}

TEST(MailHtml, DeepNestingGivesABoundedPage)
{
    struct TCase {
        const char* name;
        std::string html;
        const char* element;  // the element nested
    } cases[] = {
        {"20,000 divs", Repeat("<div>", 20000) + "deep text", "<div>"},
        {"20,000 divs closed", Repeat("<div>", 20000) + "deep text" + Repeat("</div>", 20000), "<div>"},
        {"1,000,000 divs", Repeat("<div>", 1000000) + "deep text", "<div>"},
        {"nested tables", Repeat("<table><tr><td>", 20000) + "deep text", "<td>"},
        {"formatting left open in paragraphs", Repeat("<p><b class=x>", 20000) + "deep text", "<b "},
        {"formatting reopened in each paragraph",
         [] {
             std::string html;
             for (int i = 0; i < 20000; ++i) html += "<p><b title=" + std::to_string(i) + ">t</p>";
             return html + "deep text";
         }(),
         "<b "},
        {"nested blockquotes", Repeat("<blockquote>&gt; ", 100000) + "deep text", "<blockquote>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        OnSmallStack([&] { out = webmail::SanitizeMailHtml(c.html, ""); });
        EXPECT_EQ(out.rfind("<body>", 0), 0u);
        EXPECT_EQ(out.size() - out.rfind("</body>"), 7u);
        EXPECT_NE(out.find("deep text"), std::string::npos);
        // The nesting kept is bounded, not cut to nothing.
        EXPECT_GE(Count(out, c.element), 20u);
        EXPECT_LE(Depth(out), 1024u);
        EXPECT_LT(out.size(), 4u << 20);
        // The page read again is within the bound: it sanitises to itself.
        std::string again;
        OnSmallStack([&] { again = webmail::SanitizeMailHtml(out, ""); });
        EXPECT_EQ(again, out);
    }
    // Past the bound a start tag goes with its end tag; its text stays, and what follows is as it was.
    std::string out =
        webmail::SanitizeMailHtml(Repeat("<div>", 400) + "x" + Repeat("</div>", 400) + "<b>after</b>", "");
    EXPECT_EQ(Count(out, "<div>"), Count(out, "</div>"));
    EXPECT_LE(Count(out, "<div>"), 256u);
    EXPECT_GE(Count(out, "<div>"), 200u);
    EXPECT_NE(out.find("x" + Repeat("</div>", Count(out, "<div>")) + "<b>after</b></body>"), std::string::npos);
    // Long mail of sibling elements keeps every one: paragraphs, list items, cells, links and headings close by
    // themselves.
    std::string siblings = Repeat("<p>para", 3000) + "<ul>" + Repeat("<li>item", 3000) + "</ul><table>" +
                           Repeat("<tr><td>a<td>b", 3000) + "</table>" + Repeat("<b>x</b>", 3000) +
                           Repeat("<a href=\"https://example.com/\">link", 3000) + Repeat("<h2>title", 3000);
    out = webmail::SanitizeMailHtml(siblings, "");
    EXPECT_EQ(Count(out, "<p>"), 3000u);
    EXPECT_EQ(Count(out, "<li>"), 3000u);
    EXPECT_EQ(Count(out, "<td>"), 6000u);
    EXPECT_EQ(Count(out, "<b>"), 3000u);
    EXPECT_EQ(Count(out, "<a href"), 3000u);
    EXPECT_EQ(Count(out, "<h2>"), 3000u);
}

// Long flat mail keeps its markup to the end: a report of 30,000 rows, and paragraphs of links in a <font> that is
// never closed (each paragraph opens it again).
TEST(MailHtml, LongFlatMailKeepsItsMarkup)
{
    std::string report = "<table>";
    for (int row = 0; row < 30000; ++row)
        report += "<tr><td><b>r" + std::to_string(row) +
                  "</b></td><td>a</td><td>b</td><td>c</td><td>d</td><td>e</td>"
                  "<td>f</td><td>g</td></tr>";
    report += "</table>";
    std::string out = webmail::SanitizeMailHtml(report, "");
    EXPECT_EQ(Count(out, "<tr>"), 30000u);
    EXPECT_EQ(Count(out, "<td>"), 240000u);
    EXPECT_NE(out.find("<td><b>r29999</b></td><td>a</td>"), std::string::npos);

    std::string letter;
    while (letter.size() < 290000)
        letter += "<p><font face=\"Arial\">Paragraph " + std::to_string(letter.size()) +
                  " with <a href=\"https://example.com/" + std::to_string(letter.size()) + "\">a link</a> and text.";
    out = webmail::SanitizeMailHtml(letter, "");
    const std::size_t paragraphs = Count(letter, "<p>");
    EXPECT_GT(paragraphs, 2417u);
    EXPECT_EQ(Count(out, "<p>"), paragraphs);
    EXPECT_EQ(Count(out, "<a href"), paragraphs);
    EXPECT_EQ(out.find(webmail::kCutNotice), std::string::npos);
}

// Past what the parse tree may take the text is cut, and the page says so (a bound of 20,000 nodes here, the
// server's being 1,000,000: a paragraph and its text are two).
TEST(MailHtml, MailPastTheTreeBoundIsCutAndSaysSo)
{
    bool cut = false;
    std::string out = webmail::SanitizeMailHtml(Repeat("<p>x", 12000), "", &cut, 20000);
    EXPECT_TRUE(cut);
    EXPECT_NE(out.find(std::string("<p><b>") + webmail::kCutNotice + "</b></p></body>"), std::string::npos);
    EXPECT_EQ(Count(out, "<p>x"), 10000u);
    cut = true;
    webmail::SanitizeMailHtml("<p>short", "", &cut);
    EXPECT_FALSE(cut);
}

// A style sheet stays, with only what a style attribute may hold: no fetches, no script, no position out of the
// page's flow, no other at-rules; and it reads back to itself.
TEST(MailHtml, StyleSheetsAreKeptFiltered)
{
    const std::string html =
        "<html><head><style type=\"text/css\">\n/* newsletter */\nbody { margin:0; color:#333 }\n"
        ".box{background:url(http://evil.example/t.gif);padding:4px}\n@import url(http://evil.example/x.css);\n"
        "@font-face{font-family:X;src:url(http://evil.example/f.woff)}\n"
        "@media only screen and (max-width:600px){.col{width:100% !important}.bad{width:expression(alert(1))}}\n"
        ".over{position:fixed;top:0}.rel{position:relative;left:2px}\n"
        "a[href^=\"javascript:\"]{color:red}\n.esc{back\\ground:u\\rl(http://evil.example/)}"
        "p:after{content:\"</style><script>alert(1)</script>\"}</style></head>"
        "<body><style>td{font-size:12px;behavior:url(x.htc)}</style><table><tr><td class=\"box\">x</td></tr></table>"
        "<div style=\"position:absolute;top:0\">over</div><div style=\"position: relative\">kept</div></body></html>";
    std::string out = webmail::SanitizeMailHtml(html, "");
    EXPECT_EQ(out.rfind("<body><style>body{margin:0;color:#333}.box{padding:4px}"
                        "@media only screen and (max-width:600px){.col{width:100% !important}}"
                        ".over{top:0}.rel{position:relative;left:2px}</style>",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("<style>td{font-size:12px}</style>"), std::string::npos) << out;
    EXPECT_NE(out.find("<div style=\"position: relative\">kept</div>"), std::string::npos) << out;
    EXPECT_NE(out.find("<div>over</div>"), std::string::npos) << out;
    std::string lower = out;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* bad : {"url(", "evil.example", "expression", "@import", "@font-face", "javascript", "fixed",
                            "absolute", "behavior", "<script", "\\"})
        EXPECT_EQ(lower.find(bad), std::string::npos) << bad << " in " << out;
    EXPECT_EQ(Count(out, "<style>"), Count(out, "</style>"));
    EXPECT_EQ(webmail::SanitizeMailHtml(out, ""), out);
}

TEST(ViewerFiles, ADeeplyNestedMessageGivesItsViewerFiles)
{
    std::string nested;
    for (int i = 0; i < 1000; ++i)
        nested += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                  std::to_string(i) + "\r\n";
    std::string message = "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + nested +
                          "Content-Type: text/html; charset=utf-8\r\n\r\n" + Repeat("<div>", 20000) + "deep text\r\n";
    testutil::TTempDir dir;
    fs::path folder = dir.Path() / "site" / "EMail" / "Attach" / "u1";
    fs::create_directories(folder);
    OnSmallStack([&] { webmail::mboxExtractMessagesToFiles(message, "POP3", folder.string() + "/", kBase, true); });
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"mimefile.asp", "test.eml"}));
    EXPECT_NE(ReadText((folder / "mimefile.asp").string()).find("deep text"), std::string::npos);
}

TEST(ViewerFiles, WebAndLocalAddresses)
{
    EXPECT_EQ(webmail::ToWebFile("../A/u1", "/x/y/a b&c\"<.pdf"), "../A/u1/a%20b%26c%22%3C.pdf");
    EXPECT_EQ(webmail::ToLocalFile("/data/Attach/a b.pdf"), "file:///data/Attach/a%20b.pdf");
    EXPECT_EQ(webmail::StartFromBody("<html><BODY>x</BODY></html>"), "<BODY>x</BODY></html>");
    EXPECT_EQ(webmail::StartFromBody("<p>x</p>"), "<body><p>x</p></body>");
}

TEST(ViewerFiles, AttachmentNames)
{
    struct {
        std::string decoded;
        std::vector<std::string> used;
        std::string name;
    } cases[] = {
        {"report.pdf", {}, "report.pdf"},
        {"../../etc/passwd", {}, "passwd"},
        {"C:\\Users\\x\\evil.exe", {}, "evil.exe"},
        {"a\x01"
         "b\x7f.txt",
         {},
         "ab.txt"},
        {"..", {}, "attachment"},
        {"", {}, "attachment"},
        {"x..y", {}, "x.y"},
        {"TEST.EML", {}, "attach-TEST.EML"},
        {"mimefiletext.asp", {}, "attach-mimefiletext.asp"},
        {"a.pdf", {"A.PDF"}, "a (2).pdf"},
        {"a.pdf", {"a.pdf", "a (2).pdf"}, "a (3).pdf"},
        {"noext", {"noext"}, "noext (2)"},
        // too long for a file name: the stem is cut (never inside a character), a short extension stays
        {std::string(300, 'a') + ".pdf", {}, std::string(196, 'a') + ".pdf"},
        {std::string(300, 'a') + ".pdf", {std::string(196, 'a') + ".pdf"}, std::string(192, 'a') + " (2).pdf"},
        {Repeat("\xC3\xA9", 150) + ".txt", {}, Repeat("\xC3\xA9", 98) + ".txt"},
        {"a. " + std::string(300, 'x'), {}, "a. " + std::string(197, 'x')},
        {std::string(199, 'a') + ".." + std::string(20, 'b'), {}, std::string(199, 'a')},
        // bytes that are no UTF-8 are cut where they stand, never back to a name of the viewer's own
        {"mimeattach.txt\xC3" + std::string(250, '\x9E'), {}, "mimeattach.txt\xC3" + std::string(182, '\x9E')},
    };
    for (const auto& c : cases) EXPECT_EQ(webmail::AttachmentFileName(c.decoded, c.used), c.name) << c.decoded;
}

TEST(ViewerFiles, DecodeSubjectAndFriends)
{
    struct {
        std::string text, shown;
    } cases[] = {
        {"Re: =?UTF-8?B?SGVsbG8=?=", "Re:Hello"},
        {"=?UTF-8?B?SGVsbG8g?= =?UTF-8?B?d29ybGQ=?=", "Hello world"},
        {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_Berlin?=", "Grüße aus Berlin"},
        {"=?ISO-8859-1?Q?Gr=FC=DFe?=", "Grüße"},
        {"=?ISO-8859-1?B?R3L832U=?=", "Grüße"},
        {"a < b", "a"},
        {"\"John Doe\" <john@example.com>", "John Doe"},
        {"<john@example.com>", "john@example.com"},
        {"  plain  ", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(webmail::DecodeSubject(c.text), c.shown) << c.text;
    EXPECT_EQ(webmail::DecodeString("Gr=FC=DFe_aus", "Q"), "Gr\xFC\xDF"
                                                           "e aus");
    EXPECT_EQ(webmail::DecodeString("SGVsbG8=", "B"), "Hello");
    EXPECT_EQ(webmail::RemoveHtmlBrackets(" \"A\" <a@b> "), "A ");
}

TEST(ViewerFiles, TwoConversionsOfOneUserLeaveOneWholeSet)
{
    testutil::TTempDir dir;
    std::string folder = (dir.Path() / "u1").string();
    auto message = [](const std::string& tag) {
        return Headers("multipart/mixed; boundary=B") + TextPart("B", "text/plain", "text of " + tag) +
               Attachment("B", tag + "-1.txt", tag) + Attachment("B", tag + "-2.txt", tag) + "--B--\r\n";
    };
    for (int round = 0; round < 20; ++round) {
        std::thread a([&] { webmail::mboxExtractMessagesToFiles(message("a"), "POP3", folder, kBase, true); });
        std::thread b([&] { webmail::mboxExtractMessagesToFiles(message("b"), "POP3", folder, kBase, true); });
        a.join();
        b.join();
        std::vector<std::string> names = Names(folder);
        std::string tag = ReadText(folder + "/test.eml").find("text of a") != std::string::npos ? "a" : "b";
        EXPECT_EQ(names, (std::vector<std::string>{tag + "-1.txt", tag + "-2.txt", "mimefile.asp", "test.eml"}));
        EXPECT_NE(ReadText(folder + "/mimefile.asp").find("text of " + tag), std::string::npos);
    }
}

}  // namespace
