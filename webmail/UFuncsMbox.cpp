#include "webmail/UFuncsMbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "core/Helpers.h"
#include "platform/Escape.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/mail/Mime.h"
#include "webmail/MailHtml.h"

namespace webmail {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void WriteViewerFile(const std::string& path, std::string_view content)
{
    std::string error;
    if (!platform::ReplaceFile(path, content, 0640, error)) throw std::runtime_error(error);
}

// The viewer folder locked for one conversion: flock on the folder itself, so no file of its own is listed.
class TFolderLock {
public:
    explicit TFolderLock(const std::string& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0) throw std::runtime_error(platform::ErrnoText("cannot open the viewer folder", folder));
        while (::flock(m_fd, LOCK_EX) != 0)
            if (errno != EINTR) throw std::runtime_error(platform::ErrnoText("cannot lock the viewer folder", folder));
    }
    ~TFolderLock() { ::close(m_fd); }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int m_fd;
};

// RemoveHtmlBrackets without its first trim (a decoded word keeps its own blanks).
std::string StripBrackets(std::string text)
{
    if (text.find('"') != std::string::npos) {
        std::size_t lt = text.find('<');
        if (lt != std::string::npos) text.erase(lt);
        text = platform::ReplaceAll(text, "\"", "");
    }
    std::size_t lt = text.find('<');
    if (lt != std::string::npos && lt > 0) text.erase(lt);
    text = platform::ReplaceAll(text, "<", "");
    return platform::ReplaceAll(text, ">", "");
}

// HTML to show as a page: a text/html part, or an HTML document in a part of another text type (mail programs that
// wrote HTML without saying so). Any other text, "<" first or not ("<user@host>: unknown" of a bounce), is text.
bool IsHtmlText(const mail::TMailPart& part, const std::string& text)
{
    if (part.IsHtml()) return true;
    const std::string start = platform::LowerCase(platform::TrimLeft(text).substr(0, 14));
    return start.starts_with("<html") || start.starts_with("<!doctype html") || start.starts_with("<body");
}

// The text cut to at most size bytes, before a UTF-8 character it would split (at most three bytes back: other
// bytes are no UTF-8 character).
std::string CutUtf8(std::string text, std::size_t size)
{
    if (text.size() <= size) return text;
    for (int back = 0; back < 3 && size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80; ++back) --size;
    text.resize(size);
    return text;
}

}  // namespace

bool IsViewerOwnFile(std::string_view name)
{
    for (const char* own : {"mimeout.eml", "mimeattach.txt", kMimeFileText, kTestEml, kMimeFile})
        if (name == own) return true;
    return false;
}

void mboxInit() {}

std::string StartFromBody(const std::string& text)
{
    std::size_t at = text.find("<body");
    if (at == std::string::npos) at = text.find("<BODY");
    std::string result = at == std::string::npos ? text : text.substr(at);
    if (platform::UpperCase(result.substr(0, 5)) != "<BODY") result = "<body>" + result + "</body>";
    return result;
}

std::string ToLocalFile(const std::string& path)
{
    std::string out = "file://";
    for (const std::string& part : platform::SplitText(platform::ReplaceAll(path, "\\", "/"), '/'))
        if (!part.empty()) out += "/" + platform::UrlComponent(part);
    return out;
}

std::string ToWebFile(const std::string& base, const std::string& path)
{
    std::string unix = platform::ReplaceAll(path, "\\", "/");
    return base + "/" + platform::UrlComponent(std::filesystem::path(unix).filename().string());
}

std::string WrapPlainText(const std::string& text)
{
    return "<style>pre{white-space:pre-wrap;}</style><pre>" + platform::HtmlText(text) + "</pre>";
}

std::string AttachmentFileName(const std::string& decoded, const std::vector<std::string>& used)
{
    std::string name = platform::ReplaceAll(decoded, "\\", "/");
    std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::string clean;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean.push_back(c);
    while (clean.find("..") != std::string::npos) clean = platform::ReplaceAll(clean, "..", ".");
    clean = platform::Trim(clean);
    if (clean.empty() || clean == ".") clean = "attachment";
    auto notOwn = [](std::string& name) {
        for (const char* own : {"mimeout.eml", "mimeattach.txt", kMimeFileText, kTestEml, kMimeFile})
            if (platform::SameText(name, own)) name = "attach-" + name;
    };
    notOwn(clean);
    std::size_t dot = clean.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? clean : clean.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : clean.substr(dot);
    // Stem, suffix and extension; past kMaxAttachmentName bytes the stem is cut (with a long extension as part of
    // it) and loses the blanks and dots it then ends with.
    auto fit = [&](const std::string& suffix) {
        if (stem.size() + suffix.size() + ext.size() <= kMaxAttachmentName) return stem + suffix + ext;
        const bool keepExt = ext.size() <= kMaxAttachmentExtension;
        const std::string tail = keepExt ? suffix + ext : suffix;
        std::string head = CutUtf8(keepExt ? stem : stem + ext, kMaxAttachmentName - tail.size());
        while (!head.empty() && (head.back() == '.' || head.back() == ' ')) head.pop_back();
        return (head.empty() ? std::string("attachment") : head) + tail;
    };
    clean = fit("");
    notOwn(clean);  // a cut name too
    auto taken = [&](const std::string& candidate) {
        for (const std::string& u : used)
            if (platform::SameText(u, candidate)) return true;
        return false;
    };
    if (!taken(clean)) return clean;
    for (int n = 2;; ++n) {
        std::string candidate = fit(" (" + std::to_string(n) + ")");
        if (!taken(candidate)) return candidate;
    }
}

void ClearViewerFolder(const std::string& viewerFolder)
{
    std::string folder = core::AddBackSlash(viewerFolder);
    std::filesystem::create_directories(folder);
    TFolderLock lock(folder);
    core::DeleteAllFilesFromDir(folder);
}

TViewerFiles mboxExtractMessagesToFiles(std::string_view raw, const std::string& mailKind,
                                        const std::string& viewerFolder, const std::string& webBase, bool webLinks)
{
    (void)mailKind;  // both kinds arrive as raw text and are parsed here
    std::string folder = core::AddBackSlash(viewerFolder);
    std::filesystem::create_directories(folder);
    TFolderLock lock(folder);
    core::DeleteAllFilesFromDir(folder);
    // The folder's own web address: links to its files are kept by the sanitiser.
    std::string ownFiles = webBase + "/";

    mail::TMailMessage message = mail::ParseMessage(raw);
    WriteViewerFile(folder + kTestEml, raw);
    TViewerFiles files;
    files.mimeFile = folder + kMimeFile;
    files.mimeFileText = folder + kMimeFileText;

    const std::vector<mail::TMailPart>& parts = message.parts;
    // A message of one text part (no attachment).
    if (parts.size() == 1 && parts[0].IsText()) {
        std::string text = platform::Trim(parts[0].Text());
        const bool html = IsHtmlText(parts[0], text);
        if (html) text = StartFromBody(text);
        bool cut = false;
        if (html)
            WriteViewerFile(files.mimeFile, std::string(kBom) + SanitizeMailHtml(text, ownFiles, &cut));
        else
            WriteViewerFile(files.mimeFileText, std::string(kBom) + WrapPlainText(text));
        if (cut) {  // the page says where it ends; the whole text is a file
            WriteViewerFile(folder + "message.html", parts[0].bytes);
            files.attachments.push_back(folder + "message.html");
        }
        return files;
    }

    // First pass: every part that is no text to read is a file, under its own name or one made up for it (a
    // forwarded message, a picture or document without a name).
    struct TSaved {
        std::string contentId, path;
        bool referenced = false;
    };
    std::vector<TSaved> saved;
    std::vector<std::string> names;
    for (const mail::TMailPart& part : parts) {
        if (!part.IsAttachment()) continue;
        std::string name = AttachmentFileName(part.SuggestedFileName(), names);
        names.push_back(name);
        std::string path = platform::ResolveFilePath(folder, name);
        WriteViewerFile(path, part.bytes);
        saved.push_back({platform::Trim(part.contentId), path});
        files.attachments.push_back(path);
    }
    // Second pass: the text parts shown (of an alternative, the one shown), each with the first reference of each
    // picture pointed at its file, one after the other.
    std::vector<std::string> pages;
    for (const mail::TMailPart& part : parts) {
        if (!part.IsText() || part.otherAlternative) continue;
        std::string text = part.Text();
        const bool html = IsHtmlText(part, text);
        for (TSaved& s : saved) {
            if (s.contentId.empty()) continue;
            std::string id = s.contentId;
            if (id.front() == '<' && id.size() >= 2) id = id.substr(1, id.size() - 2);
            std::string reference = "cid:" + id;
            std::size_t at = text.find(reference);
            if (at == std::string::npos) continue;
            text.replace(at, reference.size(), webLinks ? ToWebFile(webBase, s.path) : ToLocalFile(s.path));
            s.referenced = true;
        }
        bool cut = false;
        pages.push_back(html ? SanitizeMailHtml(text, ownFiles, &cut) : WrapPlainText(text));
        if (cut) {  // the page says where it ends; the whole text is a file
            std::string name = AttachmentFileName("message.html", names);
            names.push_back(name);
            WriteViewerFile(platform::ResolveFilePath(folder, name), part.bytes);
            files.attachments.push_back(platform::ResolveFilePath(folder, name));
        }
    }
    if (pages.size() == 1) {
        WriteViewerFile(files.mimeFile, std::string(kBom) + pages.front());
    } else if (!pages.empty()) {
        // Several texts (a list's footer after the message, text around a picture): one page, a rule between them.
        std::string joined;
        for (const std::string& page : pages) {
            std::string_view inner = page;
            if (inner.starts_with("<body")) {
                inner.remove_prefix(inner.find('>') + 1);
                if (inner.ends_with("</body>")) inner.remove_suffix(7);
            }
            joined += (joined.empty() ? "" : "<hr>") + std::string(inner);
        }
        WriteViewerFile(files.mimeFile, std::string(kBom) + "<body>" + joined + "</body>");
    } else {  // no text at all (a digest, a file alone): an empty page, not a missing one
        WriteViewerFile(files.mimeFileText, std::string(kBom) + WrapPlainText(""));
    }
    return files;
}

std::string DecodeString(const std::string& text, const std::string& encoding)
{
    return mail::DecodeEncodedWordText(text, encoding.empty() ? 'B' : encoding[0]);
}

std::string RemoveHtmlBrackets(const std::string& text) { return StripBrackets(platform::Trim(text)); }

std::string DecodeSubject(const std::string& text)
{
    std::string result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("?=", start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
        start = end == std::string::npos ? text.size() : end + 2;
        std::size_t word = piece.find("=?");
        if (word == std::string::npos) {
            result += platform::Trim(RemoveHtmlBrackets(piece));
            continue;
        }
        result += platform::Trim(RemoveHtmlBrackets(piece.substr(0, word)));
        // The encoded word through the mail layer's decoder (its charset through ICU); one it cannot read stays as
        // written.
        result += StripBrackets(mail::DecodeHeaderText(piece.substr(word)));
    }
    return result;
}

}  // namespace webmail
