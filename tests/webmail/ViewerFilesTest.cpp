// The viewer files of a message, the mail HTML sanitiser and the header decoders.
#include <gtest/gtest.h>

#include <algorithm>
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
    std::vector<std::string> files;        // the viewer folder afterwards
    std::string page;                      // the file that holds the text
    std::vector<std::string> pageHas;      // texts the page holds
    std::vector<std::string> pageHasNot;   // and does not hold
};

TEST(ViewerFiles, FixturesGiveTheirFiles)
{
    const std::string b = "XYZ";
    std::vector<TFixture> fixtures = {
        {"plain text", Headers("text/plain; charset=utf-8") + "Hello <you> & all\r\n", {"mimefiletext.asp", "test.eml"},
         "mimefiletext.asp", {kBom + "<style>pre{white-space:pre-wrap;}</style><pre>Hello &lt;you&gt; &amp; all</pre>"}, {}},
        {"HTML with head and body",
         Headers("text/html; charset=utf-8") + "<html><head><title>T</title></head><body bgcolor=\"#fff\"><p>Hi</p></body></html>\r\n",
         {"mimefile.asp", "test.eml"}, "mimefile.asp", {kBom + "<body bgcolor=\"#fff\"><p>Hi</p>"}, {"<title>", "T</"}},
        {"fragment without body", Headers("text/html; charset=utf-8") + "<b>bold</b>\r\n", {"mimefile.asp", "test.eml"},
         "mimefile.asp", {kBom + "<body><b>bold</b>", "</body>"}, {}},
        {"alternative with HTML last",
         Headers("multipart/alternative; boundary=" + b) + TextPart(b, "text/plain", "plain version") +
             TextPart(b, "text/html", "<p>html version</p>") + "--" + b + "--\r\n",
         {"mimefile.asp", "test.eml"}, "mimefile.asp", {"html version"}, {"plain version"}},
        {"related parts with one cid used twice",
         Headers("multipart/related; boundary=" + b) +
             TextPart(b, "text/html", "<img src=\"cid:pic1\"><img src=\"cid:pic1\">") +
             Attachment(b, "pic.png", "PNGDATA", "pic1", "image/png") + "--" + b + "--\r\n",
         {"mimefile.asp", "pic.png", "test.eml"}, "mimefile.asp",
         {"<img src=\"../Addrbooks/Acme/Email/Attach/u1/pic.png\"><img>"}, {"cid:"}},
        {"an attachment with a blank",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/html", "<a href=\"cid:doc\">doc</a>") +
             Attachment(b, "a b.pdf", "PDF", "doc") + "--" + b + "--\r\n",
         {"a b.pdf", "mimefile.asp", "test.eml"}, "mimefile.asp",
         {"href=\"../Addrbooks/Acme/Email/Attach/u1/a%20b.pdf\""}, {}},
        {"a name that leaves the folder",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/plain", "see attached") +
             Attachment(b, "../../x.asp", "<%evil%>") + "--" + b + "--\r\n",
         {"mimefile.asp", "test.eml", "x.asp"}, "mimefile.asp", {"see attached"}, {}},
        {"an attachment named like the viewer page",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/plain", "the real text") +
             Attachment(b, "mimefile.asp", "<script>alert(1)</script>") + "--" + b + "--\r\n",
         {"attach-mimefile.asp", "mimefile.asp", "test.eml"}, "mimefile.asp", {"the real text"}, {"<script"}},
        {"two attachments of one name",
         Headers("multipart/mixed; boundary=" + b) + TextPart(b, "text/plain", "two") + Attachment(b, "a.txt", "first") +
             Attachment(b, "A.txt", "second") + "--" + b + "--\r\n",
         {"A (2).txt", "a.txt", "mimefile.asp", "test.eml"}, "mimefile.asp", {"two"}, {}},
    };
    for (const TFixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        testutil::TTempDir dir;
        fs::path folder = dir.Path() / "site" / "EMail" / "Attach" / "u1";
        fs::create_directories(folder);
        testutil::WriteText(folder / "old-message.pdf", "left from the message before");
        webmail::TViewerFiles files = webmail::mboxExtractMessagesToFiles(f.message, "POP3", folder.string(), kBase, true);
        EXPECT_EQ(Names(folder), f.files);
        EXPECT_EQ(ReadText(folder / "test.eml"), f.message);
        EXPECT_EQ(files.mimeFile, folder.string() + "/mimefile.asp");
        std::string page = ReadText(folder / f.page);
        for (const std::string& has : f.pageHas) EXPECT_NE(page.find(has), std::string::npos) << has << "\n" << page;
        for (const std::string& hasNot : f.pageHasNot) EXPECT_EQ(page.find(hasNot), std::string::npos) << hasNot << "\n" << page;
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
        for (const char* bad : {"<script", "onerror", "onload", "javascript:", "data:text", "data:image/svg", "<svg",
                                "<base", "<meta", "<iframe", "<form", "<input", "<style", "<object", "<embed", "url(",
                                "expression", "evil.example"})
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
    EXPECT_EQ(kept,
              "<body><table border=\"1\"><tbody><tr><td style=\"color:red\"><a href=\"https://example.com/?a=1&amp;b=2\" "
              "target=\"_blank\" rel=\"noopener noreferrer\">link</a><img src=\"data:image/png;base64,iVBORw0KGgo=\" "
              "alt=\"p\"><a href=\"mailto:x@example.com\" target=\"_blank\" rel=\"noopener noreferrer\">m</a>"
              "<img src=\"../Addrbooks/Acme/Email/Attach/u1/pic.png\"><img></td></tr></tbody></table></body>");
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
        {"a\x01" "b\x7f.txt", {}, "ab.txt"},
        {"..", {}, "attachment"},
        {"", {}, "attachment"},
        {"x..y", {}, "x.y"},
        {"TEST.EML", {}, "attach-TEST.EML"},
        {"mimefiletext.asp", {}, "attach-mimefiletext.asp"},
        {"a.pdf", {"A.PDF"}, "a (2).pdf"},
        {"a.pdf", {"a.pdf", "a (2).pdf"}, "a (3).pdf"},
        {"noext", {"noext"}, "noext (2)"},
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
    EXPECT_EQ(webmail::DecodeString("Gr=FC=DFe_aus", "Q"), "Gr\xFC\xDF" "e aus");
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
