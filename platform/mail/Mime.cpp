#include "platform/mail/Mime.h"

#include <gmime/gmime.h>
#include <libetpan/libetpan.h>
#include <sys/random.h>
#include <unicode/ucnv.h>

#include <cctype>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/mail/Session.h"

namespace mail {
namespace {

constexpr const char* kFallbackCharset = "windows-1252";

// Bytes in a named charset as UTF-8; nullopt when ICU does not know the charset.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string charset)
{
    size_t star = charset.find('*');  // RFC 2231 language suffix
    if (star != std::string::npos) charset.resize(star);
    charset = platform::Trim(charset);
    if (charset.empty() || platform::SameText(charset, "utf-8") || platform::SameText(charset, "utf8") ||
        platform::SameText(charset, "us-ascii")) {
        if (platform::IsValidUtf8(bytes)) return std::string(bytes);
        return platform::AnsiToUtf8(bytes, kFallbackCharset);
    }
    try {
        return platform::AnsiToUtf8(bytes, charset);
    } catch (const platform::ECodePageError&) {
        return std::nullopt;
    }
}

bool KnownCharset(const std::string& charset)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset.c_str(), &status);
    if (converter) ucnv_close(converter);
    return U_SUCCESS(status) && converter;
}

std::string RawToUtf8(std::string_view bytes)
{
    if (platform::IsValidUtf8(bytes)) return std::string(bytes);
    return platform::AnsiToUtf8(bytes, kFallbackCharset);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    if (s.compare(pos, 2, "=?") != 0) return false;
    size_t q1 = s.find('?', pos + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
    char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(s[q1 + 1])));
    size_t close = s.find("?=", q1 + 3);
    if (close == std::string_view::npos) return false;
    std::string_view text = s.substr(q1 + 3, close - q1 - 3);
    if (text.find_first_of(" \t\r\n?") != std::string_view::npos) return false;
    charset = std::string(s.substr(pos + 2, q1 - pos - 2));
    if (charset.empty() || charset.find_first_of(" \t") != std::string::npos) return false;
    bytes.clear();
    bool ok = encoding == 'B' ? DecodeBase64(text, bytes) : encoding == 'Q' ? DecodeQ(text, bytes) : false;
    if (!ok) return false;
    end = close + 2;
    return true;
}

std::string Unfold(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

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
    std::string text = DecodeHeaderText(raw);
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string piece = platform::Trim(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                            : comma - start));
        if (!piece.empty()) {
            TMailAddress a;
            size_t lt = piece.rfind('<'), gt = piece.rfind('>');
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

std::string StreamBytes(GMimeStream* stream)
{
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return array ? std::string(reinterpret_cast<const char*>(array->data), array->len) : std::string();
}

TMailPart LeafPart(GMimeObject* object)
{
    TMailPart part;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type) {
        char* mime = g_mime_content_type_get_mime_type(type);
        part.contentType = platform::LowerCase(mime ? mime : "");
        g_free(mime);
    }
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    if (charset) part.charset = charset;
    const char* id = g_mime_object_get_content_id(object);
    if (id) part.contentId = id;
    const char* disposition = g_mime_object_get_disposition(object);
    part.attachmentDisposition = disposition && platform::SameText(disposition, "attachment");
    TUnref<GMimeStream> memory(g_mime_stream_mem_new());
    if (GMIME_IS_PART(object)) {
        GMimePart* leaf = GMIME_PART(object);
        const char* name = g_mime_part_get_filename(leaf);
        if (name) part.fileName = RawToUtf8(name);
        GMimeDataWrapper* content = g_mime_part_get_content(leaf);
        if (content) g_mime_data_wrapper_write_to_stream(content, memory.p);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, memory.p);
        const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (name) part.fileName = RawToUtf8(name);
    }
    part.bytes = StreamBytes(memory.p);
    return part;
}

// The leaf parts in document order. Multiparts nest as deep as a sender likes (the parser stops nesting at its own
// limit): the walk keeps its own stack instead of a call frame per level.
void CollectParts(GMimeObject* root, std::vector<TMailPart>& parts)
{
    struct TFrame {
        GMimeMultipart* multipart;
        int next;
    };
    if (!GMIME_IS_MULTIPART(root)) {
        parts.push_back(LeafPart(root));
        return;
    }
    std::vector<TFrame> stack{{GMIME_MULTIPART(root), 0}};
    while (!stack.empty()) {
        TFrame& top = stack.back();
        if (top.next >= g_mime_multipart_get_count(top.multipart)) {
            stack.pop_back();
            continue;
        }
        GMimeObject* child = g_mime_multipart_get_part(top.multipart, top.next++);
        if (GMIME_IS_MULTIPART(child))
            stack.push_back({GMIME_MULTIPART(child), 0});
        else
            parts.push_back(LeafPart(child));
    }
}

platform::TDateTime LocalDateTime(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return platform::EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                    0);
}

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

void CheckHeaderValue(std::string_view what, const std::string& value) { CheckProtocolText(what, value, 998); }

void AddAddresses(GMimeMessage* message, GMimeAddressType type, const std::vector<TMailAddress>& list)
{
    for (const TMailAddress& a : list) {
        CheckHeaderValue("recipient name", a.name);
        CheckHeaderValue("recipient address", a.address);
        g_mime_message_add_mailbox(message, type, a.name.c_str(), a.address.c_str());
    }
}

GMimeObject* TextPart(const char* subtype, const std::string& text)
{
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text.c_str());
    g_mime_text_part_set_charset(part, "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return GMIME_OBJECT(part);
}

}  // namespace

std::string DecodeEncodedWordText(std::string_view text, char encoding)
{
    std::string out;
    bool decoded = encoding == 'Q' || encoding == 'q' ? DecodeQ(text, out) : DecodeBase64(text, out);
    return decoded ? out : std::string(text);
}

std::string DecodeHeaderText(std::string_view input)
{
    std::string raw = Unfold(input);
    std::string_view s = raw;
    std::string out;
    std::string pendingBytes, pendingCharset;  // adjacent words of one charset are joined before conversion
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
        while (next != std::string_view::npos && !ParseEncodedWord(s, next, charset, bytes, end))
            next = s.find("=?", next + 2);
        if (next == std::string_view::npos) {
            flush();
            out += RawToUtf8(s.substr(pos));
            break;
        }
        std::string_view gap = s.substr(pos, next - pos);
        bool blankGap = gap.find_first_not_of(" \t") == std::string_view::npos;
        std::string name = charset.substr(0, charset.find('*'));
        bool knownCharset = platform::SameText(name, "utf-8") || platform::SameText(name, "us-ascii") ||
                            KnownCharset(name);
        if (!(lastWasEncoded && blankGap)) {
            flush();
            out += RawToUtf8(gap);
        }
        if (!knownCharset) {  // the word as written, its bytes read as any other header text
            flush();
            out += RawToUtf8(s.substr(next, end - next));
        } else {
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

std::string TMailAddress::DisplayText() const
{
    if (name.empty()) return address;
    return name + " <" + address + ">";
}

std::string TMailPart::Text() const
{
    std::optional<std::string> text = CharsetToUtf8(bytes, charset);
    return text ? *text : RawToUtf8(bytes);
}

std::string TMailMessage::FromText() const { return from.empty() ? std::string() : from.front().DisplayText(); }

bool TMailMessage::HasAttachment() const
{
    for (const TMailPart& p : parts)
        if (p.IsAttachment()) return true;
    return false;
}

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

TMailMessage ParseMessage(std::string_view raw)
{
    EnsureGMime();
    TUnref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    TUnref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    TUnref<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
    if (!message.p) throw std::runtime_error("not an Internet message");
    GMimeObject* object = GMIME_OBJECT(message.p);
    TMailMessage result;
    result.from = ParseAddresses(RawHeader(object, "From"));
    result.to = ParseAddresses(RawHeader(object, "To"));
    result.cc = ParseAddresses(RawHeader(object, "Cc"));
    result.subject = DecodeHeaderText(RawHeader(object, "Subject"));
    result.date = ParseMailDate(RawHeader(object, "Date"));
    const char* id = g_mime_message_get_message_id(message.p);
    if (id) result.messageId = id;
    result.dispositionNotificationTo = DecodeHeaderText(RawHeader(object, "Disposition-Notification-To"));
    result.organization = DecodeHeaderText(RawHeader(object, "Organization"));
    std::string priority = RawHeader(object, "X-Priority");
    if (!priority.empty() && priority[0] >= '1' && priority[0] <= '5') result.priority = priority[0] - '0';
    GMimeObject* body = g_mime_message_get_mime_part(message.p);
    if (body) CollectParts(body, result.parts);
    return result;
}

std::vector<TMailAddress> ParseAddressList(std::string_view text) { return ParseAddresses(std::string(text)); }

std::string BuildMessage(const TOutgoingMessage& in, std::string* messageId)
{
    EnsureGMime();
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
    for (const TMailAddress& a : in.bcc) CheckHeaderValue("recipient address", a.address);  // never a header
    g_mime_message_set_subject(message.p, in.subject.c_str(), "utf-8");
    GDateTime* date = g_date_time_new_from_unix_local(in.date == 0 ? std::time(nullptr) : UnixTimeOf(in.date));
    g_mime_message_set_date(message.p, date);
    g_date_time_unref(date);
    std::string id = RandomHex(16) + "@" + (in.domain.empty() ? std::string("localhost") : in.domain);
    g_mime_message_set_message_id(message.p, id.c_str());
    if (messageId) *messageId = id;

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
            std::string type = a.contentType.find('/') == std::string::npos ? "application/octet-stream"
                                                                             : a.contentType;
            size_t slash = type.find('/');
            GMimePart* part = g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
            TUnref<GMimeStream> content(g_mime_stream_mem_new_with_buffer(a.bytes.data(), a.bytes.size()));
            TUnref<GMimeDataWrapper> wrapper(
                g_mime_data_wrapper_new_with_stream(content.p, GMIME_CONTENT_ENCODING_DEFAULT));
            g_mime_part_set_content(part, wrapper.p);
            g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
            g_mime_part_set_filename(part, a.fileName.c_str());
            g_mime_multipart_add(mixed, GMIME_OBJECT(part));
            g_object_unref(part);
        }
        body = GMIME_OBJECT(mixed);
    }
    g_mime_message_set_mime_part(message.p, body);
    g_object_unref(body);

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    TUnref<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message.p), options, out.p);
    g_mime_format_options_free(options);
    return StreamBytes(out.p);
}

std::string EncodeMailboxName(std::string_view utf8)
{
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::u16string run;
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
        for (size_t i = 0; i < bytes.size(); i += 2)
            units.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                  static_cast<unsigned char>(bytes[i + 1])));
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
