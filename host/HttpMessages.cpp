// The request and answer of the server core, and form bodies (URL-encoded and multipart/form-data) read as they
// arrive: what the host and its tests see of HTTP, without the HTTP library (host/HttpServer.cpp holds that).
#include <algorithm>
#include <string>
#include <string_view>

#include "host/HttpServer.h"
#include "platform/Strings.h"

namespace host {

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character; every caller
// checks for >= 0 before it multiplies the first digit by 16.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of a parameter of a header such as Content-Type ("boundary"), unquoted; "" when absent.
std::string HeaderParameter(std::string_view header, std::string_view name)
{
    // The search begins at the first ';', so the media type in front of it is never read as a
    // parameter; for example, `multipart/form-data; boundary="a b"` asked for "boundary" gives `a
    // b`.
    std::size_t pos = header.find(';');
    while (pos != std::string_view::npos) {
        std::size_t start = pos + 1;
        while (start < header.size() && (header[start] == ' ' || header[start] == '\t')) ++start;
        const auto eq = header.find('=', start);
        // A segment without '=' ends the search, so any parameter after it is never found.
        if (eq == std::string_view::npos) return "";
        const std::string key = platform::Trim(header.substr(start, eq - start));
        std::size_t valueStart = eq + 1;
        std::string value;
        // A quoted value ends at its closing quote, and a backslash takes the next character as it
        // is; the next ';' is looked for only after the quote, so a ';' inside the quotes does not
        // split the value.
        if (valueStart < header.size() && header[valueStart] == '"') {
            std::size_t i = valueStart + 1;
            for (; i < header.size() && header[i] != '"'; ++i) {
                if (header[i] == '\\' && i + 1 < header.size()) ++i;
                value += header[i];
            }
            pos = header.find(';', i);
        } else {
            pos = header.find(';', valueStart);
            // An unquoted value runs to the next ';', trimmed; when there is no next ';', npos as
            // the length takes the rest of the header.
            value = platform::Trim(header.substr(valueStart, pos == std::string_view::npos ? pos : pos - valueStart));
        }
        // When a name appears twice, the first one wins; case is ignored.
        if (platform::SameText(key, name)) return value;
    }
    return "";
}

}  // namespace

bool MediaTypeIs(std::string_view contentType, std::string_view type)
{
    // Only the part before any ';' is compared, trimmed and without regard to case, so
    // "Multipart/Form-Data ; boundary=x" matches "multipart/form-data".
    return platform::SameText(platform::Trim(contentType.substr(0, contentType.find(';'))), type);
}

std::string THttpRequest::Header(std::string_view name) const
{
    // The first matching header wins; "" stands both for an absent header and an empty one, and
    // only HasHeader tells the two apart.
    for (const auto& [key, value] : headers) {
        if (platform::SameText(key, name)) return value;
    }
    return "";
}

bool THttpRequest::HasHeader(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return platform::SameText(h.first, name); });
}

void THttpResponse::SetText(int code, std::string text, std::string contentType)
{
    status = code;
    body = std::move(text);
    // Every header set earlier is dropped, so a caller adds Retry-After or Connection only after
    // SetText.
    headers.clear();
    SetHeader("Content-Type", std::move(contentType));
}

std::string UrlDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // i + 2 < size makes sure two characters follow the '%'; otherwise, or when they are not
        // hex, the '%' stays literal, so "a%2Fb" gives "a/b" while "%zz" and a trailing "%4" are
        // kept as they are.
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

TFormParser::TFormParser(std::string_view contentType, THeaderList& fields) : m_fields(fields)
{
    // Any other content type, including the "" that ParseUrlEncoded passes, is parsed as
    // URL-encoded.
    if (MediaTypeIs(contentType, "multipart/form-data")) {
        m_multipart = true;
        const std::string boundary = HeaderParameter(contentType, "boundary");
        // A missing boundary, or one longer than 200 bytes, leaves the parser Failed, so every
        // Feed and Finish on it returns false.
        if (boundary.empty() || boundary.size() > 200) {
            m_state = TState::Failed;
        } else {
            m_delimiter = "--" + boundary;
            // The CR LF in front of each later delimiter belongs to the delimiter, not to the part
            // before it, so m_next is what ends a part's content.
            m_next = "\r\n" + m_delimiter;
        }
    }
}

// URL-encoded: each byte goes at once into the name or value of the field being read; a "%" waits for its two
// hex digits (a "%" without them stays as it is).
void TFormParser::FeedUrlEncoded(std::string_view data)
{
    for (const char c : data) {
        // A held escape survives across Feed calls: "%4" followed by "1" still gives 'A'.
        if (!m_percent.empty()) {
            if (HexValue(c) >= 0 && m_percent.size() < 3) {
                m_percent += c;
                if (m_percent.size() == 3) {
                    Target() += static_cast<char>(HexValue(m_percent[1]) * 16 + HexValue(m_percent[2]));
                    m_percent.clear();
                }
                continue;
            }
            // A character that is not a hex digit sends the held "%..." out literally and is then
            // read on its own, so "%g" gives "%g".
            Target() += m_percent;
            m_percent.clear();
        }
        if (c == '&') {
            EndPair();
        } else if (c == '=' && m_inName) {
            m_inName = false;
        } else if (c == '%') {
            m_percent = "%";
        } else {
            // Only a literal '+' becomes a space; "%2B" gives '+'.
            Target() += c == '+' ? ' ' : c;
        }
    }
}

std::string& TFormParser::Target()
{
    // A field is opened by its first byte, so "a&&b" gives two fields and no empty one, while "=x"
    // gives a field with an empty name.
    if (!m_open) {
        m_fields.emplace_back();
        m_open = true;
    }
    return m_inName ? m_fields.back().first : m_fields.back().second;
}

void TFormParser::EndPair()
{
    // An unfinished escape at a '&' or at the end goes into the field as it is, opening one if
    // none is open.
    if (!m_percent.empty()) {
        Target() += m_percent;
        m_percent.clear();
    }
    m_open = false;
    m_inName = true;
}

// Multipart: only the part of the body that may still hold a delimiter waits in m_pending; a part's content
// moves into its field as soon as it is known not to be one.
bool TFormParser::FeedMultipart(std::string_view data)
{
    m_pending.append(data);
    for (;;) {
        switch (m_state) {
        case TState::Preamble: {
            const auto at = m_pending.find(m_delimiter);
            if (at == std::string::npos) {
                // delimiter.size() - 1 bytes are kept, so a delimiter split between two Feed calls
                // is still found.
                const std::size_t keep = std::min(m_pending.size(), m_delimiter.size() - 1);
                m_pending.erase(0, m_pending.size() - keep);
                return true;
            }
            m_pending.erase(0, at + m_delimiter.size());
            m_state = TState::Delimiter;
            break;
        }
        case TState::Delimiter:
            if (m_pending.size() < 2) return true;
            if (m_pending.compare(0, 2, "--") == 0) {
                m_state = TState::Done;  // the closing delimiter; an epilogue is dropped
                break;
            }
            // After a delimiter only "--" or CR LF may follow; anything else, such as blanks after
            // the boundary, fails the body.
            if (m_pending.compare(0, 2, "\r\n") != 0) {
                m_state = TState::Failed;
                return false;
            }
            m_pending.erase(0, 2);
            m_state = TState::PartHead;
            break;
        case TState::PartHead: {
            static constexpr std::size_t kMaxPartHead = 16u << 10;
            const auto end = m_pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                // The head of a part may wait for its blank line up to 16 KiB; after that the body
                // fails.
                if (m_pending.size() <= kMaxPartHead) return true;
                m_state = TState::Failed;
                return false;
            }
            m_named = false;
            // end + 2 takes in the CR LF of the last header line, and each line starts right after
            // the previous one's CR LF.
            for (std::size_t line = 0; line < end + 2;) {
                const auto eol = m_pending.find("\r\n", line);
                const std::string_view header = std::string_view(m_pending).substr(line, eol - line);
                const auto colon = header.find(':');
                if (colon != std::string_view::npos &&
                    platform::SameText(platform::Trim(header.substr(0, colon)), "Content-Disposition")) {
                    // The parameters follow a type.
                    const std::string name = HeaderParameter("x" + std::string(header.substr(colon + 1)), "name");
                    // When a part has several Content-Disposition lines, the last one decides; a
                    // part without a name has its content read and dropped.
                    m_named = !name.empty();
                    if (m_named) m_partName = name;
                }
                line = eol + 2;
            }
            m_pending.erase(0, end + 4);
            // The field is added before its content arrives, so that Content can append to
            // m_fields.back() across Feed calls.
            if (m_named) m_fields.emplace_back(m_partName, std::string());
            m_state = TState::Content;
            break;
        }
        case TState::Content: {
            const auto at = m_pending.find(m_next);
            // Bytes that may still begin m_next are held back: with boundary "b", m_next is
            // "\r\n--b" (5 bytes), so up to 4 trailing bytes wait for the next Feed.
            const std::size_t ready =
                at != std::string::npos ? at : m_pending.size() - std::min(m_pending.size(), m_next.size() - 1);
            if (m_named) m_fields.back().second.append(m_pending, 0, ready);
            m_pending.erase(0, ready);
            if (at == std::string::npos) return true;
            // Only the CR LF and the delimiter are dropped; Delimiter then decides between "--"
            // (the end) and CR LF (another part).
            m_pending.erase(0, m_next.size());
            m_state = TState::Delimiter;
            break;
        }
        // Anything after the closing delimiter is cleared and still accepted.
        case TState::Done: m_pending.clear(); return true;
        case TState::Failed: return false;
        }
    }
}

bool TFormParser::Feed(std::string_view data)
{
    if (!m_multipart) {
        FeedUrlEncoded(data);
        return true;
    }
    return FeedMultipart(data);
}

bool TFormParser::Finish()
{
    if (!m_multipart) {
        // Closes the last pair, even a lone "%" at the end.
        if (m_open || !m_percent.empty()) EndPair();
        return true;
    }
    // The swap releases the buffer's memory; true only when the closing delimiter was seen, so a
    // body that was cut short fails.
    std::string().swap(m_pending);
    return m_state == TState::Done;
}

void ParseUrlEncoded(std::string_view text, THeaderList& fields)
{
    // The "" content type selects the URL-encoded parsing, which never fails.
    TFormParser parser("", fields);
    parser.Feed(text);
    parser.Finish();
}

bool ParseMultipart(std::string_view contentType, std::string_view body, THeaderList& fields)
{
    if (!MediaTypeIs(contentType, "multipart/form-data")) return false;
    TFormParser parser(contentType, fields);
    // A failed Feed short-circuits the check, so Finish runs only on a body that was read without
    // fault.
    return parser.Feed(body) && parser.Finish();
}

}  // namespace host
