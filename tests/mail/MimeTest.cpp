/*
 * Exercises the MIME layer on fixed inputs: header text with encoded words, modified UTF-7 mailbox
 * names in both directions, raw messages parsed into decoded header fields and leaf parts, and
 * each part's choice between text shown and file saved. It also covers the bound on nesting depth,
 * and building outgoing messages that are 7-bit, parse back to what was given and refuse line
 * breaks or NUL in header values.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/Strings.h"
#include "platform/mail/Mime.h"
#include "platform/mail/Session.h"

namespace {

// Whitespace between two encoded words is dropped, so "Hello W" and "orld" join as "Hello World",
// while plain text after a word keeps its space. Bytes of neighbouring words are joined before
// conversion, so a UTF-8 character split over two words comes back whole. An underscore in a Q
// word is a space, an unknown charset or an unterminated word stays as written, and a CRLF fold is
// removed, leaving the space after it.
TEST(DecodeHeaderText, DecodesEachWordOnItsOwn)
{
    struct TCase {
        const char* raw;
        const char* text;
    } cases[] = {
        // base64 word ending in "=" padding, then another word: both survive
        {"=?UTF-8?B?SGVsbG8gVw==?= =?UTF-8?B?b3JsZA==?=", "Hello World"},
        {"=?utf-8?B?w6k=?= =?utf-8?B?w6k=?= tail", "\xC3\xA9\xC3\xA9 tail"},
        // a UTF-8 character split across two words
        {"=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "\xC3\xA9"},
        {"=?ISO-8859-1?Q?Andr=E9_Pirard?=", "Andr\xC3\xA9 Pirard"},
        {"caf\xE9 au lait", "caf\xC3\xA9 au lait"},  // raw Latin-1 (not UTF-8): windows-1252
        {"caf\xC3\xA9", "caf\xC3\xA9"},              // raw UTF-8 stays
        {"=?KOI8-R?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"a =?utf-8?q?b?= c", "a b c"},
        {"=?x-unknown?Q?abc?= d", "=?x-unknown?Q?abc?= d"},
        // a word of an unknown charset stays as written, its raw bytes read as any other header text's
        {"=?x-unkn\xE9?Q?caf=E9?=", "=?x-unkn\xC3\xA9?Q?caf=E9?="},
        {"Re: plain\r\n folded", "Re: plain folded"},
        {"=?utf-8?Q?broken", "=?utf-8?Q?broken"},
    };
    for (const TCase& c : cases) EXPECT_EQ(mail::DecodeHeaderText(c.raw), c.text) << c.raw;
}

// An ampersand is written "&-". Each run of non-ASCII text becomes "&", the base64 of its UTF-16
// with "," in place of "/", then "-". A character outside the BMP takes two UTF-16 units in its
// run.
TEST(MailboxName, ModifiedUtf7BothWays)
{
    struct TCase {
        const char* utf8;
        const char* utf7;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"A&B", "A&-B"},
        {"Entw\xC3\xBC rfe", "Entw&APw- rfe"},
        {"\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-"},
        {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xF0\x9F\x98\x80", "&2D3eAA-"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(mail::EncodeMailboxName(c.utf8), c.utf7);
        EXPECT_EQ(mail::DecodeMailboxName(c.utf7), c.utf8);
    }
    // Malformed input throws std::runtime_error instead of returning partial text: an ampersand
    // with no closing dash, a control character, and two runs whose contents are refused.
    for (const char* bad : {"&", "&U,B-", "a\x01", "&2D0-"})
        EXPECT_THROW(mail::DecodeMailboxName(bad), std::runtime_error) << bad;
}

TEST(ParseMessage, HeaderValuesAndParts)
{
    // Each header is there for one field: a quoted display name holding a comma, a To list whose
    // second name is an encoded word, and a subject of two encoded words then plain text. The body
    // has two parts, a quoted-printable Latin-1 text and a base64 attachment named in the RFC 2231
    // form.
    std::string raw = "From: \"Doe, John\" <john@example.com>\r\n"
                      "To: a@example.com, =?utf-8?B?w4lsb2TDrWU=?= <b@example.com>\r\n"
                      "Cc: c@example.com\r\n"
                      "Subject: =?UTF-8?B?SGVsbG8gVw==?= =?UTF-8?B?b3JsZA==?= it's\r\n"
                      "Date: Tue, 01 Jul 2025 10:20:30 +0000\r\n"
                      "Message-ID: <abc@host>\r\n"
                      "Disposition-Notification-To: john@example.com\r\n"
                      "Organization: Acme\r\n"
                      "X-Priority: 1 (Highest)\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                      "\r\n"
                      "--b1\r\n"
                      "Content-Type: text/plain; charset=iso-8859-1\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n"
                      "\r\n"
                      "caf=E9\r\n"
                      "--b1\r\n"
                      "Content-Type: application/octet-stream\r\n"
                      "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.bin\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "\r\n"
                      "AAEC/w==\r\n"
                      "--b1--\r\n";
    mail::TMailMessage m = mail::ParseMessage(raw);
    // FromText drops the quotes around the name but keeps the comma inside it, and that comma does
    // not split the address.
    EXPECT_EQ(m.FromText(), "Doe, John <john@example.com>");
    ASSERT_EQ(m.to.size(), 2u);
    EXPECT_EQ(m.to[1].name, "\xC3\x89lod\xC3\xAD"
                            "e");
    EXPECT_EQ(m.to[1].address, "b@example.com");
    EXPECT_EQ(m.subject, "Hello World it's");
    ASSERT_TRUE(m.date.has_value());
    // The angle brackets of Message-ID are removed, and X-Priority keeps only its leading number,
    // 1.
    EXPECT_EQ(m.messageId, "abc@host");
    EXPECT_EQ(m.dispositionNotificationTo, "john@example.com");
    EXPECT_EQ(m.organization, "Acme");
    EXPECT_EQ(m.priority, 1);
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].contentType, "text/plain");
    // Text undoes quoted-printable and then converts the part's charset to UTF-8.
    EXPECT_EQ(m.parts[0].Text(), "caf\xC3\xA9");
    EXPECT_FALSE(m.parts[0].IsAttachment());
    EXPECT_EQ(m.parts[1].fileName, "r\xC3\xA9sum\xC3\xA9.bin");
    // The length 4 keeps the NUL byte, at which the literal alone would end.
    EXPECT_EQ(m.parts[1].bytes, std::string("\x00\x01\x02\xFF", 4));
    EXPECT_TRUE(m.HasAttachment());
}

// Messages as other mail programs write them: every leaf with the type a reader gives it (RFC 2045: a broken or
// incomplete type is text/plain), what is shown as text, what is a file and under what name.
TEST(ParseMessage, PartsAsOtherMailProgramsWriteThem)
{
    // One expected leaf part: its type after defaults, how it is shown, and a prefix of its
    // decoded bytes.
    struct TPart {
        std::string type;
        bool text;              // shown as the message's text
        bool otherAlternative;  // an alternative not shown
        std::string name;       // the name it is saved under ("" for a text)
        std::string content;    // what its bytes begin with
    };
    const std::string h = "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
    // The cases pin these rules. A type without a subtype, or without a type, is text/plain.
    // Without the blank line, the first line that is not a header starts the body. An mbox From
    // line is read with the headers, and digest parts default to message/rfc822. An alternative
    // not chosen is flagged otherAlternative, and a calendar there is also a file. The pictures of
    // a related HTML branch go with the shown branch, and a bounce's status parts are text.
    struct {
        const char* name;
        std::string raw;
        std::vector<TPart> parts;
        bool attachment;  // HasAttachment (ATH)
    } cases[] = {
        {"a type without subtype",
         h + "Content-Type: text\r\n\r\nHello text\r\n",
         {{"text/plain", true, false, "", "Hello text"}},
         false},
        {"a type without type",
         h + "Content-Type: /html; charset=us-ascii\r\n\r\n<b>x</b>\r\n",
         {{"text/plain", true, false, "", "<b>x</b>"}},
         false},
        {"a header block without its blank line",
         h + "Content-Type: text/plain\r\nHello body\r\nsecond: line\r\n",
         {{"text/plain", true, false, "", "Hello body\r\nsecond: line"}},
         false},
        {"a part's header block without its blank line",
         h + "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\nfirst part\r\n"
             "--B\r\nContent-Type: text/plain\r\n\r\nsecond part\r\n--B--\r\n",
         {{"text/plain", true, false, "", "first part"}, {"text/plain", true, false, "", "second part"}},
         false},
        {"an mbox separator stays a header line",
         "From a@example.com Tue Jul  1 10:20:30 2025\r\n" + h + "\r\nbody\r\n",
         {{"text/plain", true, false, "", "body"}},
         false},
        {"a forwarded message without a name, and a PDF without one",
         h + "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nsee below\r\n"
             "--B\r\nContent-Type: message/rfc822\r\n\r\nSubject: Quarterly / report\r\n\r\ninner\r\n"
             "--B\r\nContent-Type: message/rfc822\r\n\r\nFrom: x@example.com\r\n\r\nno subject\r\n"
             "--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\n%PDF-1.4\r\n--B--\r\n",
         {{"text/plain", true, false, "", "see below"},
          {"message/rfc822", false, false, "Quarterly - report.eml", "Subject: Quarterly / report"},
          {"message/rfc822", false, false, "message.eml", "From: x@example.com"},
          {"application/pdf", false, false, "attachment.pdf", "%PDF-1.4"}},
         true},
        {"a digest: its parts are messages by default",
         h + "Content-Type: multipart/digest; boundary=D\r\n\r\n--D\r\n\r\nSubject: one\r\n\r\nfirst\r\n"
             "--D\r\n\r\nSubject: two\r\n\r\nsecond\r\n--D--\r\n",
         {{"message/rfc822", false, false, "one.eml", "Subject: one"},
          {"message/rfc822", false, false, "two.eml", "Subject: two"}},
         true},
        {"an invitation: HTML shown, the calendar a file",
         h + "Content-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
             "--A\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
             "--A\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\n--A--\r\n",
         {{"text/plain", true, true, "", "plain"},
          {"text/html", true, false, "", "<p>html</p>"},
          {"text/calendar", false, true, "attachment.ics", "BEGIN:VCALENDAR"}},
         true},
        {"an alternative of related HTML: the pictures go with it",
         h + "Content-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
             "--A\r\nContent-Type: multipart/related; boundary=R\r\n\r\n--R\r\nContent-Type: text/html\r\n\r\n"
             "<img src=cid:p>\r\n--R\r\nContent-Type: image/png\r\nContent-ID: <p>\r\n\r\nPNG\r\n--R--\r\n--A--\r\n",
         {{"text/plain", true, true, "", "plain"},
          {"text/html", true, false, "", "<img src=cid:p>"},
          {"image/png", false, false, "attachment.png", "PNG"}},
         true},
        {"a bounce",
         h + "Content-Type: multipart/report; report-type=delivery-status; boundary=R\r\n\r\n"
             "--R\r\nContent-Type: text/plain\r\n\r\nI'm sorry to have to inform you\r\n"
             "--R\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.com\r\n"
             "--R\r\nContent-Type: text/rfc822-headers\r\n\r\nSubject: lost\r\n--R--\r\n",
         {{"text/plain", true, false, "", "I'm sorry"},
          {"message/delivery-status", true, false, "", "Reporting-MTA"},
          {"text/rfc822-headers", true, false, "", "Subject: lost"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mail::TMailMessage m = mail::ParseMessage(c.raw);
        ASSERT_EQ(m.parts.size(), c.parts.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            SCOPED_TRACE(i);
            const mail::TMailPart& got = m.parts[i];
            EXPECT_EQ(got.contentType, c.parts[i].type);
            EXPECT_EQ(got.IsText(), c.parts[i].text);
            // In every case here, a part is an attachment exactly when it is not text.
            EXPECT_EQ(got.IsAttachment(), !c.parts[i].text);
            EXPECT_EQ(got.otherAlternative, c.parts[i].otherAlternative);
            // An attached message is named after its subject with "/" written "-", plus ".eml", or
            // "message.eml" when it has no subject. Other files are named "attachment." plus an
            // extension for their type.
            if (!c.parts[i].text) {
                EXPECT_EQ(got.SuggestedFileName(), c.parts[i].name);
            }
            // rfind at position 0 is a prefix test, so the rest of the bytes does not matter.
            EXPECT_EQ(got.bytes.rfind(c.parts[i].content, 0), 0u) << got.bytes;
        }
        EXPECT_EQ(m.HasAttachment(), c.attachment);
    }
}

// Multiparts and attached messages nested deeper than anyone writes them: the parse ends with the leaf parts,
// on a thread with a 1 MB stack.
TEST(ParseMessage, DeepNestingEndsOnASmallStack)
{
    // Each multipart level opens with its own boundary, from b0 outermost to b19999 innermost,
    // then its first delimiter, so one leaf sits 20000 levels down.
    std::string multiparts = "From: a@example.com\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
    for (int i = 0; i < 20000; ++i)
        multiparts += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                      std::to_string(i) + "\r\n";
    multiparts += "Content-Type: text/plain\r\n\r\nleaf\r\n";
    // Closing delimiters come innermost first, the reverse of the opening order.
    for (int i = 19999; i >= 0; --i) multiparts += "--b" + std::to_string(i) + "--\r\n";
    std::string messages;
    // Here each level is a whole message whose body is the next one, so the outer subject is m0.
    for (int i = 0; i < 20000; ++i)
        messages += "From: a@example.com\r\nSubject: m" + std::to_string(i) +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n";
    messages += "Content-Type: text/plain\r\n\r\nleaf\r\n";
    // Alternatives in alternatives: choosing the branch shown looks a few levels down, not to the bottom.
    std::string alternatives = platform::ReplaceAll(multiparts, "multipart/mixed", "multipart/alternative");
    for (const std::string* raw : {&multiparts, &messages, &alternatives}) {
        mail::TMailMessage m;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // 1 << 20 is 1,048,576 bytes, and the parse must finish within that stack whatever the
        // input's depth.
        pthread_attr_setstacksize(&attr, 1 << 20);
        // TJob carries the input and the output through the single void pointer. The lambda
        // captures nothing, so it converts to the function pointer that pthread_create takes.
        struct TJob {
            const std::string* raw;
            mail::TMailMessage* out;
        } job{raw, &m};
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attr,
                      [](void* p) -> void* {
                          auto* j = static_cast<TJob*>(p);
                          *j->out = mail::ParseMessage(*j->raw);
                          return nullptr;
                      },
                      &job),
                  0);
        pthread_attr_destroy(&attr);
        // Joining before reading m makes the thread's write visible and keeps job and m alive for
        // the whole run.
        pthread_join(thread, nullptr);
        EXPECT_EQ(m.subject, raw == &messages ? "m0" : "deep") << m.parts.size();
        // The parser keeps nesting up to its own depth: the innermost multipart it keeps is empty, the outer
        // attached message is one leaf part.
        EXPECT_EQ(m.parts.size(), raw == &messages ? 1u : 0u);
    }
}

TEST(BuildMessage, RoundTripAndRefusedHeaders)
{
    // The inputs hold what must be encoded or quoted: non-ASCII text and quotes in the sender's
    // name, a comma in a recipient's name, and a long non-ASCII subject past the fold limit. There
    // is also an LF-ended text body, HTML, and an attachment of all 256 byte values under a
    // non-ASCII name.
    mail::TOutgoingMessage out;
    out.from = {"Zo\xC3\xAB \"Q\" Smith", "zoe@example.com"};
    out.to = {{"", "a@example.com"}, {"B, C", "b@example.com"}};
    out.subject = "Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x82\xAC and a long subject that goes on and on past the fold limit";
    out.textBody = "Hello \xE2\x82\xAC\n";
    out.htmlBody = "<p>Hello \xE2\x82\xAC</p>";
    std::string binary;
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    out.attachments = {{"\xC3\xA9t\xC3\xA9 r\xC3\xA9sum\xC3\xA9.bin", "application/octet-stream", binary}};
    std::string id;
    std::string raw = mail::BuildMessage(out, &id);
    // Every byte of the output is below 0x80, so each of those values went through an encoding.
    for (unsigned char c : raw) ASSERT_LT(c, 0x80) << "the message is 7-bit";
    EXPECT_NE(id.find("@localhost"), std::string::npos);
    // The id is 32 characters, then "@localhost", ten more, for 42 in all.
    EXPECT_EQ(id.size(), 32 + 10u);

    mail::TMailMessage back = mail::ParseMessage(raw);
    EXPECT_EQ(back.subject, out.subject);
    EXPECT_EQ(back.from[0].name, out.from.name);
    ASSERT_EQ(back.to.size(), 2u);
    EXPECT_EQ(back.to[1].name, "B, C");
    EXPECT_EQ(back.messageId, id);
    // Three leaf parts come back: the text, the HTML and the attachment.
    ASSERT_EQ(back.parts.size(), 3u);
    EXPECT_EQ(back.parts[0].Text(), "Hello \xE2\x82\xAC\r\n");  // the message has CRLF lines
    EXPECT_EQ(back.parts[1].contentType, "text/html");
    EXPECT_EQ(back.parts[2].fileName, out.attachments[0].fileName);
    EXPECT_EQ(back.parts[2].bytes, binary);

    // A CR or LF in a subject or an address could end its header line and begin another, such as
    // the Bcc in the first value. Each is refused with EMailError.
    for (const char* bad : {"a\r\nBcc: x@y", "a\nb", "a\rb"}) {
        mail::TOutgoingMessage m = out;
        m.subject = bad;
        EXPECT_THROW(mail::BuildMessage(m), mail::EMailError);
        m = out;
        m.to[0].address = bad;
        EXPECT_THROW(mail::BuildMessage(m), mail::EMailError);
    }
    mail::TOutgoingMessage m = out;
    // The length 3 keeps the NUL in the middle of the value.
    m.subject = std::string("a\0b", 3);
    EXPECT_THROW(mail::BuildMessage(m), mail::EMailError);
}

}  // namespace
