#pragma once
// Internet messages: header text decoded to UTF-8, a parsed message (GMime 3) with the header values and leaf
// parts the mail code uses, and a built message (multipart/mixed of alternative text and HTML, attachments).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace mail {

// Header text (unfolded or not) as UTF-8: each RFC 2047 encoded word decoded on its own (B or Q, any charset ICU
// knows; blanks between two encoded words dropped); other bytes as UTF-8 when they are valid UTF-8, else
// windows-1252. An encoded word that cannot be decoded stays as it is written.
std::string DecodeHeaderText(std::string_view raw);

// The text of one encoded word decoded to its bytes (charset not applied): Q ("_" is a blank) for "Q" or "q", else
// Base64. Text that does not decode stays as written.
std::string DecodeEncodedWordText(std::string_view text, char encoding);

struct TMailAddress {
    std::string name;     // decoded display name, "" when none
    std::string address;  // local part "@" domain
    // "name <address>", or the address alone.
    std::string DisplayText() const;
};

struct TMailPart {
    std::string contentType;  // "text/plain", lower case; a missing or broken type reads as "text/plain" (RFC 2045)
    std::string charset;      // as the part names it, "" when none
    std::string fileName;     // decoded, "" when none
    std::string contentId;    // without angle brackets
    bool attachmentDisposition = false;
    // In a branch of a multipart/alternative other than the one a reader shows (ShownAlternative).
    bool otherAlternative = false;
    std::string messageSubject;  // a message/rfc822 part: its message's subject, decoded
    std::string bytes;           // content with its transfer encoding undone (a message/rfc822 part: the message)
    // A part a reader shows as the message's text: no file name, no attachment disposition, and text (any text
    // type but the few that are files of their own, such as text/calendar) or a delivery or read report. Text or
    // HTML of an alternative not shown counts as shown: it says what its shown alternative says.
    bool IsText() const;
    // Every other part: a file of its own, under its name or one made up for it (see SuggestedFileName).
    bool IsAttachment() const { return !IsText(); }
    bool IsHtml() const { return contentType == "text/html"; }
    // The name the part is saved under: its own, else one made up with the extension of its type (a message
    // under its subject, "message.eml" without one).
    std::string SuggestedFileName() const;
    // Text content as UTF-8 (its charset through ICU).
    std::string Text() const;
};

struct TMailMessage {
    std::vector<TMailAddress> from;
    std::vector<TMailAddress> to;
    std::vector<TMailAddress> cc;
    std::string subject;
    std::optional<platform::TDateTime> date;  // local time; empty when missing or unreadable
    std::string messageId;                    // without angle brackets
    std::string dispositionNotificationTo;    // decoded header text
    std::string organization;
    int priority = 3;  // X-Priority 1..5, 3 when missing
    // Leaf parts in document order; a message/rfc822 part is one leaf (its message, saved whole). Of a
    // multipart/alternative the branch shown is the last that holds HTML, else the last that holds plain text,
    // else the last; the leaves of the other branches are marked otherAlternative.
    std::vector<TMailPart> parts;

    // The first sender's display text ("" when there is none).
    std::string FromText() const;
    bool HasAttachment() const;
};

// An address list as a user or a header writes it ("a@b.cc, \"Name\" <c@d.ee>", groups flattened): names decoded,
// addresses as written. Text that is no list by the grammar is split at its commas.
std::vector<TMailAddress> ParseAddressList(std::string_view text);

// A Date header value (RFC 5322, and the usual variants) as local time; nullopt when it cannot be read.
std::optional<platform::TDateTime> ParseMailDate(std::string_view text);

// Throws std::runtime_error when the bytes hold no message header at all. A header block (of the message or of a
// part) that ends without its blank line, as some old mail programs wrote it, ends at its first line that is no
// header field: that line begins the body.
TMailMessage ParseMessage(std::string_view raw);

struct TOutgoingAttachment {
    std::string fileName;  // UTF-8
    std::string contentType = "application/octet-stream";
    std::string bytes;
};

struct TOutgoingMessage {
    TMailAddress from;
    std::vector<TMailAddress> to, cc, bcc;
    std::vector<TMailAddress> replyTo;
    std::string subject;
    int priority = 0;      // X-Priority 1 (highest) .. 5 (lowest); 0 writes none
    std::string mailer;    // X-Mailer; "" writes none
    std::string textBody;  // UTF-8
    std::string htmlBody;  // UTF-8; "" for a text-only message
    std::vector<TOutgoingAttachment> attachments;
    std::string domain = "localhost";  // right side of the Message-ID
    platform::TDateTime date = 0;      // 0: now
};

// The message as 7-bit text with CRLF lines: headers encoded as UTF-8 words where needed, text parts quoted-
// printable, attachments base64 with RFC 2231 names, and a Message-ID from getrandom(). Header values are checked
// for CR, LF and NUL (EMailError Input). Returns the Message-ID (without brackets) through messageId.
std::string BuildMessage(const TOutgoingMessage& message, std::string* messageId = nullptr);

// Modified UTF-7 of IMAP mailbox names, both ways. Decode throws std::runtime_error for an ill-formed name.
std::string EncodeMailboxName(std::string_view utf8);
std::string DecodeMailboxName(std::string_view utf7);

}  // namespace mail
