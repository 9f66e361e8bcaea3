// Internet messages (Mime.h). Over 800 lines on purpose: header decoding, parsing and building share the
// charset conversion, the encoded words and the GMime set-up in this unit's unnamed namespace; split, those
// helpers and GMime's types would need a header of their own for three callers that are all here.
#include "platform/mail/Mime.h"

#include <gmime/gmime.h>
#include <libetpan/libetpan.h>
#include <sys/random.h>
#include <unicode/ucnv.h>

#include <cctype>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/mail/Session.h"

namespace mail {
namespace {

// Charset used whenever bytes are not valid UTF-8 and no other charset applies, so any byte
// sequence still converts to some text.
constexpr const char* kFallbackCharset = "windows-1252";

// Bytes in a named charset as UTF-8; nullopt when ICU does not know the charset.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string charset)
{
    // For example "utf-8*en" becomes "utf-8" before the lookup.
    size_t star = charset.find('*');  // RFC 2231 language suffix
    if (star != std::string::npos) charset.resize(star);
    charset = platform::Trim(charset);
    // An empty or UTF-8/ASCII label is not taken at its word: bytes that fail UTF-8 validation are
    // read as the fallback charset instead, so this branch never yields nullopt.
    if (charset.empty() || platform::SameText(charset, "utf-8") || platform::SameText(charset, "utf8") ||
        platform::SameText(charset, "us-ascii")) {
        if (platform::IsValidUtf8(bytes)) return std::string(bytes);
        return platform::AnsiToUtf8(bytes, kFallbackCharset);
    }
    // Any other label goes to the code-page converter; its ECodePageError is the only failure
    // turned into nullopt, which callers answer with RawToUtf8.
    try {
        return platform::AnsiToUtf8(bytes, charset);
    } catch (const platform::ECodePageError&) {
        return std::nullopt;
    }
}

// True when ICU can open a converter for the name; the converter is closed at once, since only the
// lookup matters. U_SUCCESS also accepts ICU warning codes.
bool KnownCharset(const std::string& charset)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset.c_str(), &status);
    if (converter) ucnv_close(converter);
    return U_SUCCESS(status) && converter;
}

// Header and address bytes with no declared charset: kept when they are valid UTF-8, otherwise
// read as the fallback charset.
std::string RawToUtf8(std::string_view bytes)
{
    if (platform::IsValidUtf8(bytes)) return std::string(bytes);
    return platform::AnsiToUtf8(bytes, kFallbackCharset);
}

// Value of one hexadecimal digit in either case, or -1 for any other character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends standard base64 to out. Each character adds 6 bits and every time 8 are held the top
// byte is emitted, e.g. "QQ==" gives 16 and 16, so 12 bits, so byte 65 ('A'), then '=' stops the
// loop. Leftover bits and anything after the first '=' are ignored; a character outside the
// alphabet returns false with out partly filled.
bool DecodeBase64(std::string_view text, std::string& out)
{
    static const std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        size_t v = kAlphabet.find(c);
        if (v == std::string_view::npos) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return true;
}

// RFC 2047 "Q" decoding, appending to out: '_' is a space, "=XX" with two hex digits is that byte
// (e.g. "=41" gives 'A'), other characters pass through; an '=' without two hex digits after it
// returns false.
bool DecodeQ(std::string_view text, std::string& out)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else if (c == '=') {
            return false;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// One encoded word at pos ("=?cs?e?text?="): its charset and decoded bytes, and where it ends.
bool ParseEncodedWord(std::string_view s, size_t pos, std::string& charset, std::string& bytes, size_t& end)
{
    // Layout checked in order: "=?", charset up to the next '?', a one-letter encoding followed by
    // '?', then text up to "?=". Every mismatch returns false without touching end.
    if (s.compare(pos, 2, "=?") != 0) return false;
    size_t q1 = s.find('?', pos + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
    char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(s[q1 + 1])));
    // Searching from q1 + 3 keeps the '?' after the encoding letter from being taken as the start
    // of "?=".
    size_t close = s.find("?=", q1 + 3);
    if (close == std::string_view::npos) return false;
    std::string_view text = s.substr(q1 + 3, close - q1 - 3);
    // Encoded text holding blanks, line breaks or '?' is not one word; rejecting it keeps a later
    // "?=" from swallowing ordinary text.
    if (text.find_first_of(" \t\r\n?") != std::string_view::npos) return false;
    charset = std::string(s.substr(pos + 2, q1 - pos - 2));
    // charset keeps this value even when the decoding below fails; callers read it only after a
    // true result.
    if (charset.empty() || charset.find_first_of(" \t") != std::string::npos) return false;
    bytes.clear();
    // Only B and Q, in either case, are encodings; any other letter fails the word, and
    // DecodeHeaderText then keeps it as plain text.
    bool ok = encoding == 'B' ? DecodeBase64(text, bytes) : encoding == 'Q' ? DecodeQ(text, bytes) : false;
    if (!ok) return false;
    end = close + 2;
    return true;
}

// Joins folded lines by dropping every CR and LF; the blank that starts a continuation line stays,
// so "a\r\n b" becomes "a b".
std::string Unfold(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

// g_mime_init runs once per process, whichever thread gets here first; each public entry point in
// this unit that builds GMime objects calls this before them.
void EnsureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct TUnref {
    T* p;
    explicit TUnref(T* object) : p(object) {}
    ~TUnref()
    {
        if (p) g_object_unref(p);
    }
    TUnref(const TUnref&) = delete;
    TUnref& operator=(const TUnref&) = delete;
};

// The header value as written in the message, not decoded by GMime, then unfolded and trimmed; ""
// when the header is absent or has no raw value.
std::string RawHeader(GMimeObject* object, const char* name)
{
    GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    if (!header) return {};
    const char* raw = g_mime_header_get_raw_value(header);
    return raw ? platform::Trim(Unfold(raw)) : std::string();
}

std::vector<TMailAddress> ParseAddresses(const std::string& raw)
{
    std::vector<TMailAddress> result;
    if (platform::Trim(raw).empty()) return result;
    size_t index = 0;
    mailimf_address_list* list = nullptr;
    // The parsed list is freed only on this success path; the fallback below never allocates one.
    if (mailimf_address_list_parse(raw.c_str(), raw.size(), &index, &list) == MAILIMF_NO_ERROR && list) {
        auto addMailbox = [&](mailimf_mailbox* mb) {
            if (!mb) return;
            TMailAddress a;
            if (mb->mb_display_name) a.name = platform::Trim(DecodeHeaderText(mb->mb_display_name));
            if (mb->mb_addr_spec) a.address = RawToUtf8(mb->mb_addr_spec);
            result.push_back(std::move(a));
        };
        for (clistiter* it = clist_begin(list->ad_list); it; it = clist_next(it)) {
            auto* address = static_cast<mailimf_address*>(clist_content(it));
            if (address->ad_type == MAILIMF_ADDRESS_MAILBOX) {
                addMailbox(address->ad_data.ad_mailbox);
            } else if (address->ad_data.ad_group && address->ad_data.ad_group->grp_mb_list) {
                for (clistiter* m = clist_begin(address->ad_data.ad_group->grp_mb_list->mb_list); m; m = clist_next(m))
                    addMailbox(static_cast<mailimf_mailbox*>(clist_content(m)));
            }
        }
        mailimf_address_list_free(list);
        return result;
    }
    // Not an address list by the grammar (raw 8-bit names, stray characters): one entry per comma, as it reads.
    size_t start = 0;
    // The whole text is decoded before it is split on commas. Example: "Ann <a@x>, b@y" gives
    // {name "Ann", address "a@x"} and {address "b@y"}.
    std::string text = DecodeHeaderText(raw);
    // A trailing comma leaves start == size, which yields an empty piece and then ends the loop
    // through the npos check.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string piece =
            platform::Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) {
            TMailAddress a;
            size_t lt = piece.rfind('<'), gt = piece.rfind('>');
            // Only the last '<' ... '>' pair is the address; the text before it, with double
            // quotes removed and trimmed, is the name.
            if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
                a.address = piece.substr(lt + 1, gt - lt - 1);
                a.name = platform::Trim(platform::ReplaceAll(piece.substr(0, lt), "\"", ""));
            } else {
                a.address = piece;
            }
            result.push_back(std::move(a));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return result;
}

// Copies out the bytes written to a GMime memory stream; the stream must be one made by
// g_mime_stream_mem_new or its variants.
std::string StreamBytes(GMimeStream* stream)
{
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return array ? std::string(reinterpret_cast<const char*>(array->data), array->len) : std::string();
}

// RFC 2045 token characters: printable ASCII but blanks and tspecials.
bool IsTokenChar(char c)
{
    return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// The part's type as RFC 2045 reads it: "type/subtype" in lower case; a header that does not say so (no subtype,
// no type, stray characters) means text/plain.
std::string ContentTypeOf(GMimeObject* object)
{
    // Only the part before the first ';' is checked: it must be token "/" token with both sides
    // non-empty, so "text", "/html" or "text/ht ml" all yield text/plain.
    std::string raw = RawHeader(object, "Content-Type");
    if (!raw.empty()) {
        std::string value = platform::Trim(raw.substr(0, raw.find(';')));
        size_t slash = value.find('/');
        bool valid = slash != std::string::npos && slash > 0 && slash + 1 < value.size();
        for (size_t i = 0; valid && i < value.size(); ++i) valid = i == slash || IsTokenChar(value[i]);
        if (!valid) return "text/plain";
    }
    // With a valid raw header, or none at all, the type comes from GMime and is lower-cased;
    // GMime's string is freed with g_free.
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type) return "text/plain";
    char* mime = g_mime_content_type_get_mime_type(type);
    std::string result = platform::LowerCase(mime ? mime : "text/plain");
    g_free(mime);
    return result;
}

// Turns one non-multipart object into a TMailPart: type, charset, Content-ID, whether it is marked
// attachment, and its content written into a memory stream.
TMailPart LeafPart(GMimeObject* object)
{
    TMailPart part;
    part.contentType = ContentTypeOf(object);
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    if (charset) part.charset = charset;
    const char* id = g_mime_object_get_content_id(object);
    if (id) part.contentId = id;
    const char* disposition = g_mime_object_get_disposition(object);
    part.attachmentDisposition = disposition && platform::SameText(disposition, "attachment");
    TUnref<GMimeStream> memory(g_mime_stream_mem_new());
    // An ordinary part contributes its filename and its content; a leaf of neither kind below
    // keeps empty bytes.
    if (GMIME_IS_PART(object)) {
        GMimePart* leaf = GMIME_PART(object);
        const char* name = g_mime_part_get_filename(leaf);
        if (name) part.fileName = RawToUtf8(name);
        GMimeDataWrapper* content = g_mime_part_get_content(leaf);
        if (content) g_mime_data_wrapper_write_to_stream(content, memory.p);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) {
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, memory.p);
            part.messageSubject = platform::Trim(DecodeHeaderText(RawHeader(GMIME_OBJECT(inner), "Subject")));
        }
        const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (!name) name = g_mime_object_get_content_type_parameter(object, "name");
        if (name) part.fileName = RawToUtf8(name);
    }
    part.bytes = StreamBytes(memory.p);
    return part;
}

// What a branch of a multipart/alternative holds, by its first leaf (a multipart/related or mixed branch starts with
// its text; one deeper than a few levels counts as no text): 2 HTML, 1 plain text, 0 anything else.
int AlternativeKind(GMimeObject* branch)
{
    // A few levels down at most: alternatives nested without end cost no more than their count.
    for (int level = 0; level < 8 && GMIME_IS_MULTIPART(branch); ++level) {
        // An empty multipart on the way down counts as no text.
        if (g_mime_multipart_get_count(GMIME_MULTIPART(branch)) == 0) return 0;
        branch = g_mime_multipart_get_part(GMIME_MULTIPART(branch), 0);
    }
    // Still a multipart after eight levels: treated as anything else (0).
    if (GMIME_IS_MULTIPART(branch)) return 0;
    std::string type = ContentTypeOf(branch);
    if (type == "text/html") return 2;
    return type == "text/plain" ? 1 : 0;
}

// The branch of a multipart/alternative a reader shows: the last of the best kind.
int ShownAlternative(GMimeMultipart* alternative)
{
    // shown stays -1 only for an alternative with no branches. ">=" lets later branches win ties:
    // kinds plain, html give 1; html, plain give 0; two HTML branches give the second.
    int shown = -1, best = -1;
    for (int i = 0, n = g_mime_multipart_get_count(alternative); i < n; ++i) {
        int kind = AlternativeKind(g_mime_multipart_get_part(alternative, i));
        if (kind >= best) {
            best = kind;
            shown = i;
        }
    }
    return shown;
}

// The leaf parts in document order. Multiparts nest as deep as a sender likes (the parser stops nesting at its own
// limit): the walk keeps its own stack instead of a call frame per level.
void CollectParts(GMimeObject* root, std::vector<TMailPart>& parts)
{
    // One frame per open multipart; next is the index of the next child to visit, so the walk
    // resumes there once a nested multipart is done.
    struct TFrame {
        GMimeMultipart* multipart;
        int next;
        int shown;   // the alternative shown, -1 for another kind of multipart
        bool other;  // the frame stands in an alternative not shown
    };
    // A single-part body is its own only leaf and is never flagged as another alternative.
    if (!GMIME_IS_MULTIPART(root)) {
        parts.push_back(LeafPart(root));
        return;
    }
    // Alternatives are ranked when their frame is made; other is inherited, so every leaf under a
    // hidden branch, however deep, is flagged.
    auto frameOf = [](GMimeObject* object, bool other) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        bool alternative = type && g_mime_content_type_is_type(type, "multipart", "alternative");
        return TFrame{multipart, 0, alternative ? ShownAlternative(multipart) : -1, other};
    };
    std::vector<TFrame> stack{frameOf(root, false)};
    while (!stack.empty()) {
        // top refers into the vector; it is used only before push_back, which may reallocate.
        TFrame& top = stack.back();
        if (top.next >= g_mime_multipart_get_count(top.multipart)) {
            stack.pop_back();
            continue;
        }
        // next advances before a child frame is pushed, so popping the child returns to its next
        // sibling.
        const int index = top.next++;
        // Example: in alternative(plain, html) shown is 1, so the plain leaf at index 0 gets other
        // = true and the HTML leaf false.
        const bool other = top.other || (top.shown >= 0 && index != top.shown);
        GMimeObject* child = g_mime_multipart_get_part(top.multipart, index);
        if (GMIME_IS_MULTIPART(child)) {
            stack.push_back(frameOf(child, other));
        } else {
            parts.push_back(LeafPart(child));
            parts.back().otherAlternative = other;
        }
    }
}

// The boundaries of every multipart of the message, nested messages included.
std::set<std::string> Boundaries(GMimeObject* root)
{
    // Collected across nested messages too, so a part boundary inside an attached message is also
    // recognised by WithHeaderBlocksEnded.
    std::set<std::string> boundaries;
    std::vector<GMimeObject*> stack{root};
    while (!stack.empty()) {
        GMimeObject* object = stack.back();
        stack.pop_back();
        // Children are pushed in order and popped in reverse; order does not matter for a set.
        if (GMIME_IS_MULTIPART(object)) {
            const char* boundary = g_mime_multipart_get_boundary(GMIME_MULTIPART(object));
            if (boundary) boundaries.insert(boundary);
            for (int i = 0, n = g_mime_multipart_get_count(GMIME_MULTIPART(object)); i < n; ++i)
                stack.push_back(g_mime_multipart_get_part(GMIME_MULTIPART(object), i));
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (inner && g_mime_message_get_mime_part(inner)) stack.push_back(g_mime_message_get_mime_part(inner));
        }
    }
    return boundaries;
}

// A header field line: a name of printable characters, then ":".
bool IsFieldLine(std::string_view line)
{
    // "Subject: x" counts; ": x", "Sub ject: x" and a line with no colon do not.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i)
        if (static_cast<unsigned char>(line[i]) <= 0x20 || static_cast<unsigned char>(line[i]) >= 0x7F) return false;
    return true;
}

// The text with a blank line put before the first line of each header block (the message's, and each part's after
// its boundary line) that is neither a header field nor its continuation; nullopt when every block ends as it
// should.
std::optional<std::string> WithHeaderBlocksEnded(std::string_view raw, const std::set<std::string>& boundaries)
{
    // out is built only from raw slices plus inserted newlines; copied marks how much of raw is
    // already in out.
    std::string out;
    size_t copied = 0;
    bool repaired = false, inHeader = true, first = true;
    // Each line is cut from raw with its terminator; bare drops the trailing CR/LF for the tests
    // below.
    for (size_t pos = 0; pos < raw.size();) {
        size_t end = raw.find('\n', pos);
        size_t next = end == std::string_view::npos ? raw.size() : end + 1;
        std::string_view line = raw.substr(pos, next - pos);
        size_t last = line.find_last_not_of("\r\n");
        std::string_view bare = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
        if (inHeader) {
            // Continuation lines count only after the block's first line; the mbox "From " line is
            // accepted only as the very first line of the text.
            bool field = IsFieldLine(bare) || (!first && (bare.starts_with(' ') || bare.starts_with('\t'))) ||
                         (first && pos == 0 && bare.starts_with("From "));  // an mbox separator
            // An empty line ends the block as it should; nothing is repaired.
            if (bare.empty()) {
                inHeader = false;
            } else if (!field) {
                // The first line that is neither field nor continuation gets a blank line before
                // it, in the text's newline style: CRLF when this line or the one before ends in
                // CRLF, otherwise LF. The block then counts as ended.
                out.append(raw.substr(copied, pos - copied));
                out += line.ends_with("\r\n") || (pos >= 2 && raw.substr(pos - 2, 2) == "\r\n") ? "\r\n" : "\n";
                copied = pos;
                repaired = true;
                inHeader = false;
            }
            first = false;
        } else if (bare.starts_with("--")) {
            std::string_view name = bare.substr(2);
            // For an all-blank name find_last_not_of gives npos and npos + 1 wraps to 0, leaving
            // an empty name.
            name = name.substr(0, name.find_last_not_of(" \t") + 1);
            if (boundaries.count(std::string(name))) {
                inHeader = true;
                first = true;
            }
        }
        pos = next;
    }
    // nullopt when no block needed a blank line, so ParseMessage skips the second parse.
    if (!repaired) return std::nullopt;
    out.append(raw.substr(copied));
    return out;
}

// Breaks a Unix time into local calendar fields with localtime_r and encodes them with
// milliseconds 0.
platform::TDateTime LocalDateTime(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return platform::EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}

// Inverse of LocalDateTime; tm_isdst = -1 lets mktime decide whether daylight saving applies at
// that local time. Milliseconds are dropped.
std::time_t UnixTimeOf(platform::TDateTime local)
{
    int y, mo, d, h, mi, s, ms;
    platform::DecodeDateTime(local, y, mo, d, h, mi, s, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Random bytes as lowercase hex, two digits each, so 16 bytes give 32 characters. getrandom may
// return fewer bytes than asked, hence the loop; a negative result throws.
std::string RandomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) throw std::runtime_error("getrandom failed");
        got += static_cast<size_t>(n);
    }
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// Outgoing header values go through CheckProtocolText with 998 as the bound before they are added
// to the message.
void CheckHeaderValue(std::string_view what, const std::string& value) { CheckProtocolText(what, value, 998); }

// Each address is checked just before it is added, so a bad recipient throws midway and
// BuildMessage's TUnref drops the half-built message.
void AddAddresses(GMimeMessage* message, GMimeAddressType type, const std::vector<TMailAddress>& list)
{
    for (const TMailAddress& a : list) {
        CheckHeaderValue("recipient name", a.name);
        CheckHeaderValue("recipient address", a.address);
        g_mime_message_add_mailbox(message, type, a.name.c_str(), a.address.c_str());
    }
}

// A new UTF-8, quoted-printable text part; the caller owns the returned reference.
GMimeObject* TextPart(const char* subtype, const std::string& text)
{
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text.c_str());
    g_mime_text_part_set_charset(part, "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return GMIME_OBJECT(part);
}

}  // namespace

// Decodes the text of one encoded word: 'Q' or 'q' selects Q, any other letter base64. On failure
// the text comes back undecoded, never half-decoded.
std::string DecodeEncodedWordText(std::string_view text, char encoding)
{
    std::string out;
    bool decoded = encoding == 'Q' || encoding == 'q' ? DecodeQ(text, out) : DecodeBase64(text, out);
    return decoded ? out : std::string(text);
}

// Decodes RFC 2047 words in a header value to UTF-8, leaving the other text as written, read
// through RawToUtf8.
std::string DecodeHeaderText(std::string_view input)
{
    std::string raw = Unfold(input);
    std::string_view s = raw;
    std::string out;
    std::string pendingBytes, pendingCharset;  // adjacent words of one charset are joined before conversion
    // flush converts the bytes gathered for one charset at once, so a character whose bytes are
    // split across two adjacent words still decodes; an unconvertible charset falls back to
    // RawToUtf8.
    auto flush = [&] {
        if (pendingCharset.empty()) return;
        std::optional<std::string> text = CharsetToUtf8(pendingBytes, pendingCharset);
        out += text ? *text : RawToUtf8(pendingBytes);
        pendingBytes.clear();
        pendingCharset.clear();
    };
    size_t pos = 0;
    bool lastWasEncoded = false;
    while (pos < s.size()) {
        size_t next = s.find("=?", pos);
        std::string charset, bytes;
        size_t end = 0;
        // A "=?" that does not start a valid word is skipped and the search resumes two characters
        // on; it stays in the gap as plain text.
        while (next != std::string_view::npos && !ParseEncodedWord(s, next, charset, bytes, end))
            next = s.find("=?", next + 2);
        // No more words: pending bytes are flushed before the rest is appended, keeping output
        // order.
        if (next == std::string_view::npos) {
            flush();
            out += RawToUtf8(s.substr(pos));
            break;
        }
        std::string_view gap = s.substr(pos, next - pos);
        // An empty gap counts as blank too, so two words written back to back also join.
        bool blankGap = gap.find_first_not_of(" \t") == std::string_view::npos;
        std::string name = charset.substr(0, charset.find('*'));
        bool knownCharset =
            platform::SameText(name, "utf-8") || platform::SameText(name, "us-ascii") || KnownCharset(name);
        // Whitespace between two encoded words is dropped; any other gap ends the pending run and
        // is copied. Example: "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab", while "x =?utf-8?Q?a?="
        // gives "x a".
        if (!(lastWasEncoded && blankGap)) {
            flush();
            out += RawToUtf8(gap);
        }
        // lastWasEncoded still becomes true below, so a blank gap between this literal word and a
        // following one is dropped as well.
        if (!knownCharset) {  // the word as written, its bytes read as any other header text
            flush();
            out += RawToUtf8(s.substr(next, end - next));
        } else {
            // Bytes are joined only while the charset label matches, ignoring case; a different
            // label converts the run so far first.
            if (!pendingCharset.empty() && !platform::SameText(pendingCharset, charset)) flush();
            pendingCharset = charset;
            pendingBytes += bytes;
        }
        lastWasEncoded = true;
        pos = end;
    }
    flush();
    return out;
}

// "Name <address>", or the bare address when there is no name.
std::string TMailAddress::DisplayText() const
{
    if (name.empty()) return address;
    return name + " <" + address + ">";
}

// The part's bytes in its charset as UTF-8; an unknown charset falls back to RawToUtf8.
std::string TMailPart::Text() const
{
    std::optional<std::string> text = CharsetToUtf8(bytes, charset);
    return text ? *text : RawToUtf8(bytes);
}

// Display text of the first From address only; "" when there is none.
std::string TMailMessage::FromText() const { return from.empty() ? std::string() : from.front().DisplayText(); }

namespace {

// The extension of a file of the type ("" when the type names none of the usual ones).
std::string ExtensionOf(const std::string& type)
{
    static const std::pair<const char*, const char*> kExtensions[] = {
        {"application/pdf", ".pdf"},
        {"image/png", ".png"},
        {"image/jpeg", ".jpg"},
        {"image/jpg", ".jpg"},
        {"image/pjpeg", ".jpg"},
        {"image/gif", ".gif"},
        {"image/bmp", ".bmp"},
        {"image/tiff", ".tif"},
        {"image/webp", ".webp"},
        {"image/svg+xml", ".svg"},
        {"text/plain", ".txt"},
        {"text/html", ".html"},
        {"text/calendar", ".ics"},
        {"application/ics", ".ics"},
        {"text/csv", ".csv"},
        {"text/vcard", ".vcf"},
        {"text/x-vcard", ".vcf"},
        {"text/directory", ".vcf"},
        {"text/rtf", ".rtf"},
        {"application/rtf", ".rtf"},
        {"text/xml", ".xml"},
        {"application/xml", ".xml"},
        {"application/json", ".json"},
        {"application/zip", ".zip"},
        {"application/x-zip-compressed", ".zip"},
        {"application/gzip", ".gz"},
        {"application/x-gzip", ".gz"},
        {"application/msword", ".doc"},
        {"application/vnd.ms-excel", ".xls"},
        {"application/vnd.ms-powerpoint", ".ppt"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
        {"application/vnd.oasis.opendocument.text", ".odt"},
        {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
        {"audio/mpeg", ".mp3"},
        {"audio/wav", ".wav"},
        {"audio/x-wav", ".wav"},
        {"video/mp4", ".mp4"},
        {"application/pgp-signature", ".asc"},
        {"application/pgp-encrypted", ".asc"},
        {"application/pgp-keys", ".asc"},
        {"application/pkcs7-signature", ".p7s"},
        {"application/x-pkcs7-signature", ".p7s"},
        {"application/pkcs7-mime", ".p7m"},
        {"application/x-pkcs7-mime", ".p7m"},
        {"application/ms-tnef", ".dat"},
        {"application/vnd.ms-tnef", ".dat"},
        {"message/rfc822", ".eml"},
        {"message/global", ".eml"},
        {"message/delivery-status", ".txt"},
        {"message/disposition-notification", ".txt"},
        {"text/rfc822-headers", ".txt"},
    };
    // Exact, case-sensitive match, searched in table order; ContentTypeOf already yields lower
    // case.
    for (const auto& [name, extension] : kExtensions)
        if (type == name) return extension;
    return {};
}

// Text types that are files of their own (an invitation, a contact card, a table), not text to read.
bool IsFileTextType(const std::string& type)
{
    // These text/ types are treated as files, so IsText returns false for them.
    for (const char* file : {"text/calendar", "text/csv", "text/vcard", "text/x-vcard", "text/directory", "text/rtf"})
        if (type == file) return true;
    return false;
}

}  // namespace

// Any attachment disposition or filename makes a part a file whatever its type; remaining text/
// types and four message/ report types are text to read.
bool TMailPart::IsText() const
{
    if (attachmentDisposition || !fileName.empty()) return false;
    if (contentType.rfind("text/", 0) == 0) return !IsFileTextType(contentType);
    return contentType == "message/delivery-status" || contentType == "message/disposition-notification" ||
           contentType == "message/feedback-report" || contentType == "message/global-delivery-status";
}

std::string TMailPart::SuggestedFileName() const
{
    if (!fileName.empty()) return fileName;
    std::string extension = ExtensionOf(contentType);
    // e.g. message/rfc822 with subject "a/b" gives "a-b.eml", with a blank subject "message.eml".
    // A nameless part of an unknown type gets "attachment.bin".
    if (extension == ".eml") {  // the subject as a name: no separators
        std::string stem = platform::ReplaceAll(platform::ReplaceAll(messageSubject, "/", "-"), "\\", "-");
        return (platform::Trim(stem).empty() ? std::string("message") : stem) + extension;
    }
    return "attachment" + (extension.empty() ? std::string(".bin") : extension);
}

// True as soon as any part reports IsAttachment; false for a message with no parts.
bool TMailMessage::HasAttachment() const
{
    for (const TMailPart& p : parts)
        if (p.IsAttachment()) return true;
    return false;
}

// Unfolded and trimmed first; GMime parses the date with its zone and the instant is returned as
// local time. nullopt for empty or unparseable text.
std::optional<platform::TDateTime> ParseMailDate(std::string_view text)
{
    std::string date = platform::Trim(Unfold(text));
    if (date.empty()) return std::nullopt;
    EnsureGMime();
    GDateTime* parsed = g_mime_utils_header_decode_date(date.c_str());
    if (!parsed) return std::nullopt;
    platform::TDateTime result = LocalDateTime(static_cast<std::time_t>(g_date_time_to_unix(parsed)));
    g_date_time_unref(parsed);
    return result;
}

namespace {

// Parses raw with GMime; stream and parser references drop on return, and the message, or nullptr
// when GMime cannot build one, is the caller's to unref.
GMimeMessage* ConstructMessage(std::string_view raw)
{
    TUnref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    TUnref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    return g_mime_parser_construct_message(parser.p, nullptr);
}

}  // namespace

TMailMessage ParseMessage(std::string_view raw)
{
    EnsureGMime();
    TUnref<GMimeMessage> message(ConstructMessage(raw));
    if (!message.p) throw std::runtime_error("not an Internet message");
    // A header block without its blank line: the parser takes the body's first lines as broken header lines and
    // drops them. Read again with the blank line put where the header block ends.
    std::set<std::string> boundaries;
    // Boundaries come from the first parse, which knows the multipart structure even when it lost
    // body lines.
    if (GMimeObject* body = g_mime_message_get_mime_part(message.p)) boundaries = Boundaries(body);
    if (std::optional<std::string> repaired = WithHeaderBlocksEnded(raw, boundaries)) {
        // If the repaired text does not parse, the first result is kept; the old message is
        // released by hand before p takes the new one, since TUnref releases only what p holds at
        // the end.
        if (GMimeMessage* again = ConstructMessage(*repaired)) {
            g_object_unref(message.p);
            message.p = again;
        }
    }
    GMimeObject* object = GMIME_OBJECT(message.p);
    TMailMessage result;
    result.from = ParseAddresses(RawHeader(object, "From"));
    result.to = ParseAddresses(RawHeader(object, "To"));
    result.cc = ParseAddresses(RawHeader(object, "Cc"));
    result.subject = DecodeHeaderText(RawHeader(object, "Subject"));
    result.date = ParseMailDate(RawHeader(object, "Date"));
    // GMime's own reading of Message-ID, not RawHeader.
    const char* id = g_mime_message_get_message_id(message.p);
    if (id) result.messageId = id;
    result.dispositionNotificationTo = DecodeHeaderText(RawHeader(object, "Disposition-Notification-To"));
    result.organization = DecodeHeaderText(RawHeader(object, "Organization"));
    std::string priority = RawHeader(object, "X-Priority");
    // Only the first character counts, e.g. "3 (Normal)" gives 3; any other start leaves priority
    // as it was.
    if (!priority.empty() && priority[0] >= '1' && priority[0] <= '5') result.priority = priority[0] - '0';
    GMimeObject* body = g_mime_message_get_mime_part(message.p);
    if (body) CollectParts(body, result.parts);
    return result;
}

// Same parsing as incoming headers, comma fallback included.
std::vector<TMailAddress> ParseAddressList(std::string_view text) { return ParseAddresses(std::string(text)); }

std::string BuildMessage(const TOutgoingMessage& in, std::string* messageId)
{
    EnsureGMime();
    // These values are checked before any GMime object exists, so a rejection here throws without
    // building anything.
    CheckHeaderValue("subject", in.subject);
    CheckHeaderValue("sender name", in.from.name);
    CheckHeaderValue("sender address", in.from.address);
    CheckHeaderValue("domain", in.domain);
    TUnref<GMimeMessage> message(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(message.p, GMIME_ADDRESS_TYPE_FROM, in.from.name.c_str(), in.from.address.c_str());
    AddAddresses(message.p, GMIME_ADDRESS_TYPE_TO, in.to);
    AddAddresses(message.p, GMIME_ADDRESS_TYPE_CC, in.cc);
    AddAddresses(message.p, GMIME_ADDRESS_TYPE_REPLY_TO, in.replyTo);
    if (in.priority >= 1 && in.priority <= 5)
        g_mime_object_set_header(GMIME_OBJECT(message.p), "X-Priority", std::to_string(in.priority).c_str(), nullptr);
    if (!in.mailer.empty()) {
        CheckHeaderValue("mailer", in.mailer);
        g_mime_object_set_header(GMIME_OBJECT(message.p), "X-Mailer", in.mailer.c_str(), "utf-8");
    }
    // Bcc addresses are checked but never added to the message.
    for (const TMailAddress& a : in.bcc) CheckHeaderValue("recipient address", a.address);  // never a header
    g_mime_message_set_subject(message.p, in.subject.c_str(), "utf-8");
    // date 0 means now; otherwise the local TDateTime is converted through mktime.
    GDateTime* date = g_date_time_new_from_unix_local(in.date == 0 ? std::time(nullptr) : UnixTimeOf(in.date));
    g_mime_message_set_date(message.p, date);
    g_date_time_unref(date);
    // Message-ID of 32 random hex digits at the domain, or at "localhost" without one; also handed
    // back through messageId when asked.
    std::string id = RandomHex(16) + "@" + (in.domain.empty() ? std::string("localhost") : in.domain);
    g_mime_message_set_message_id(message.p, id.c_str());
    if (messageId) *messageId = id;

    // Body: the plain part alone, or multipart/alternative of plain then HTML when there is HTML;
    // with attachments that body becomes the first child of multipart/mixed. Each add takes its
    // own reference, hence the unref right after.
    GMimeObject* body = TextPart("plain", in.textBody);
    if (!in.htmlBody.empty()) {
        GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
        g_mime_multipart_add(alternative, body);
        g_object_unref(body);
        GMimeObject* html = TextPart("html", in.htmlBody);
        g_mime_multipart_add(alternative, html);
        g_object_unref(html);
        body = GMIME_OBJECT(alternative);
    }
    if (!in.attachments.empty()) {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, body);
        g_object_unref(body);
        for (const TOutgoingAttachment& a : in.attachments) {
            CheckHeaderValue("attachment name", a.fileName);
            CheckHeaderValue("attachment type", a.contentType);
            // A type with no '/' becomes application/octet-stream, so the split below always has
            // both halves.
            std::string type =
                a.contentType.find('/') == std::string::npos ? "application/octet-stream" : a.contentType;
            size_t slash = type.find('/');
            GMimePart* part = g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
            TUnref<GMimeStream> content(g_mime_stream_mem_new_with_buffer(a.bytes.data(), a.bytes.size()));
            TUnref<GMimeDataWrapper> wrapper(
                g_mime_data_wrapper_new_with_stream(content.p, GMIME_CONTENT_ENCODING_DEFAULT));
            g_mime_part_set_content(part, wrapper.p);
            // Attachments are always base64, whatever their content.
            g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
            g_mime_part_set_filename(part, a.fileName.c_str());
            g_mime_multipart_add(mixed, GMIME_OBJECT(part));
            g_object_unref(part);
        }
        body = GMIME_OBJECT(mixed);
    }
    // After the unref, message holds the only reference to body.
    g_mime_message_set_mime_part(message.p, body);
    g_object_unref(body);

    // CRLF line ends, and RFC 2231 encoding for parameters such as non-ASCII filenames.
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    TUnref<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message.p), options, out.p);
    g_mime_format_options_free(options);
    return StreamBytes(out.p);
}

// Encodes a UTF-8 name as IMAP modified UTF-7: printable ASCII stays, '&' becomes "&-", and each
// run of other characters becomes '&', modified base64 (',' instead of '/') of its UTF-16
// big-endian units, then '-'.
std::string EncodeMailboxName(std::string_view utf8)
{
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::u16string run;
    // Worked: "é" (U+00E9) gives bytes 00 E9; the 6-bit groups are 0 and 14, then the 4 leftover
    // bits padded with zeros give 36, so the run is written "&AOk-".
    auto flush = [&] {
        if (run.empty()) return;
        out.push_back('&');
        unsigned buffer = 0;
        int bits = 0;
        for (char16_t unit : run) {
            for (int shift : {8, 0}) {
                buffer = (buffer << 8) | ((unit >> shift) & 0xFF);
                bits += 8;
                while (bits >= 6) {
                    bits -= 6;
                    out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
                }
            }
        }
        if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
        out.push_back('-');
        run.clear();
    };
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = platform::DecodeUtf8(utf8, pos);
        if (cp >= 0x20 && cp <= 0x7E) {
            flush();
            if (cp == '&')
                out += "&-";
            else
                out.push_back(static_cast<char>(cp));
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            run.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            run.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            run.push_back(static_cast<char16_t>(cp));
        }
    }
    flush();
    return out;
}

// Inverse of EncodeMailboxName; input outside that form, such as a non-printable byte, a '&' with
// no '-' or a character outside the alphabet, throws runtime_error.
std::string DecodeMailboxName(std::string_view utf7)
{
    static const std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    size_t pos = 0;
    while (pos < utf7.size()) {
        char c = utf7[pos];
        if (c != '&') {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                throw std::runtime_error("mailbox name is not modified UTF-7");
            out.push_back(c);
            ++pos;
            continue;
        }
        size_t dash = utf7.find('-', pos + 1);
        if (dash == std::string_view::npos) throw std::runtime_error("mailbox name is not modified UTF-7");
        // "&-" stands for a literal '&'.
        if (dash == pos + 1) {
            out.push_back('&');
            pos = dash + 1;
            continue;
        }
        unsigned buffer = 0;
        int bits = 0;
        std::u16string units;
        std::string bytes;
        for (size_t i = pos + 1; i < dash; ++i) {
            size_t v = kAlphabet.find(utf7[i]);
            if (v == std::string_view::npos) throw std::runtime_error("mailbox name is not modified UTF-7");
            buffer = (buffer << 6) | static_cast<unsigned>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
            }
        }
        // Whole UTF-16 units, and the bits left over are zero.
        if (bytes.size() % 2 || bits >= 6 || (buffer & ((1u << bits) - 1)) != 0)
            throw std::runtime_error("mailbox name is not modified UTF-7");
        // Units are read big-endian, two bytes each.
        for (size_t i = 0; i < bytes.size(); i += 2)
            units.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                  static_cast<unsigned char>(bytes[i + 1])));
        // A high surrogate followed by a low one joins into one code point; any other surrogate is
        // rejected.
        for (size_t i = 0; i < units.size(); ++i) {
            char32_t cp = units[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                throw std::runtime_error("mailbox name is not modified UTF-7");
            }
            platform::AppendUtf8(out, cp);
        }
        pos = dash + 1;
    }
    return out;
}

}  // namespace mail
