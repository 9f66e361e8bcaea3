#pragma once
// UFuncsMbox: a stored message turned into the viewer files the browser shows (the message as an HTML page, each
// attachment as a file, inline pictures pointed at those files), and the header decoders the message pages use.
//
// Viewer folder: <site folder>EMail/Attach/<UserID>/, one per user, holding the files of the message the user
// opened last. Its files:
//   mimefile.asp      the message text as HTML (sanitised, see MailHtml.h), UTF-8 with byte-order mark
//   mimefiletext.asp  the text of a one-part plain message, escaped and wrapped in a pre block, UTF-8 with mark
//   test.eml          the message as stored
//   one file per attachment, under a safe name (AttachmentFileName)
// One conversion at a time per viewer folder (a lock on the folder), so two requests of one user never mix two
// messages' files.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace webmail {

// The names the viewer writes itself; attachment lists skip them.
inline constexpr const char* kMimeFile = "mimefile.asp";
inline constexpr const char* kMimeFileText = "mimefiletext.asp";
inline constexpr const char* kTestEml = "test.eml";
bool IsViewerOwnFile(std::string_view name);  // also "mimeout.eml" and "mimeattach.txt" (exact case)

struct TViewerFiles {
    std::string mimeFile;                  // full path of mimefile.asp in the folder
    std::string mimeFileText;              // full path of mimefiletext.asp in the folder
    std::vector<std::string> attachments;  // full paths of the attachments written, in order
};

// Prepares the unit before a conversion (nothing the files depend on).
void mboxInit();

// Empties the viewer folder (made when missing), under the lock a conversion takes: a view starts with it, so
// that a message that cannot be read never shows the files of the one before.
void ClearViewerFolder(const std::string& viewerFolder);

// The conversion: empties the viewer folder (made when missing), writes test.eml, the message text (every text part
// shown, of an alternative the one shown, one after the other) and every other part as a file: under its name, or
// one made up with the extension of its type (a forwarded message as "<subject>.eml"). webBase is the folder's web address without the trailing "/" ("../Addrbooks/<site>/Email/Attach/
// <user>"); with webLinks, "cid:" pictures point at ToWebFile(webBase, file), else at ToLocalFile(file). The
// mail kind is "POP3" or "IMAP" (both parse the raw message here). Throws std::runtime_error when the message cannot
// be parsed or a file cannot be written; the files written so far stay.
TViewerFiles mboxExtractMessagesToFiles(std::string_view raw, const std::string& mailKind,
                                        const std::string& viewerFolder, const std::string& webBase, bool webLinks);

// HTML text cut to start at its "<body" tag (else "<BODY"); wrapped in "<body>" ... "</body>" when the result does
// not start with a body tag.
std::string StartFromBody(const std::string& text);
// "file:///" and the path, "\" as "/", every byte outside the unreserved set percent-encoded (a blank as %20).
std::string ToLocalFile(const std::string& path);
// base, "/", and the file name of path percent-encoded as a URL component (a blank as %20).
std::string ToWebFile(const std::string& base, const std::string& path);
// Plain text as it stands in the viewer: escaped as HTML text inside "<style>pre{white-space:pre-wrap;}</style><pre>"
// and "</pre>".
std::string WrapPlainText(const std::string& text);

// The name an attachment is saved under: the decoded name cut to its base name, without separators, "..", NUL and
// control characters; "attachment" when nothing is left; a name the viewer uses itself gets the prefix "attach-";
// taken names are numbered ("a (2).pdf"). used holds the names already written (compared without regard to case).
// A name longer than kMaxAttachmentName bytes keeps its extension (up to kMaxAttachmentExtension bytes with its dot)
// and a stem cut to fit, never inside a UTF-8 character: a valid UTF-8 name gives a valid UTF-8 name. The bound
// leaves room in a file name (255 bytes) for the temporary suffix a file replacement adds.
inline constexpr std::size_t kMaxAttachmentName = 200;
inline constexpr std::size_t kMaxAttachmentExtension = 16;
std::string AttachmentFileName(const std::string& decoded, const std::vector<std::string>& used);

// Header text for display: each encoded word decoded on its own (the mail layer's decoder), each piece through
// RemoveHtmlBrackets. Plain pieces are trimmed; a decoded word keeps its own blanks.
std::string DecodeSubject(const std::string& text);
// One encoded word's text: quoted-printable for "Q"/"q" ("_" is a blank), else Base64. The bytes as they decode.
std::string DecodeString(const std::string& text, const std::string& encoding);
// One header piece for display: trimmed; with a double quote, cut before its first "<" and without double quotes; cut
// before a "<" after the first character; every "<" and ">" removed.
std::string RemoveHtmlBrackets(const std::string& text);

}  // namespace webmail
