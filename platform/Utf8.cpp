/*
 * Decodes and encodes UTF-8 strictly: a lead byte that is malformed, truncated, overlong, a
 * surrogate or past U+10FFFF becomes U+FFFD and consumes one byte. IsValidUtf8, ToValidUtf8 and
 * Utf8Prefix all step through text with DecodeUtf8.
 */
#include "platform/Utf8.h"

namespace platform {

// pos must be below text.size(): the lead byte is read without a check.
char32_t DecodeUtf8(std::string_view text, size_t& pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so those
    // leads fall to the replacement.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return kReplacementChar;
    }
    // Only the lead byte is consumed, so the bytes after it are decoded on their own.
    if (pos + length > text.size()) {
        ++pos;
        return kReplacementChar;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacementChar;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms fail the minimum: E0 80 80 decodes to 0, below 0x800, and gives the
    // replacement.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacementChar;
    }
    pos += length;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        // A genuine U+FFFD (EF BF BD) advances by 3, while an error advances by 1, which is what
        // tells them apart.
        if (DecodeUtf8(text, pos) == kReplacementChar && !(pos - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD"))
            return false;
    }
    return true;
}

std::string ToValidUtf8(std::string_view text)
{
    if (IsValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    size_t pos = 0;
    while (pos < text.size()) AppendUtf8(out, DecodeUtf8(text, pos));
    return out;
}

std::string Utf8Prefix(std::string_view text, size_t maxChars)
{
    size_t pos = 0;
    // A malformed byte counts as one character; the bytes returned are the original ones, not
    // replaced, and maxChars 0 gives "".
    for (size_t chars = 0; chars < maxChars && pos < text.size(); ++chars) DecodeUtf8(text, pos);
    return std::string(text.substr(0, pos));
}

}  // namespace platform
