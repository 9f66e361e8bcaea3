/*
 * Converts text between UTF-8 and the installation's ANSI code page (the AnsiCodePage setting,
 * windows-1252 when unset) with ICU converters, and decodes file bytes by their byte-order mark.
 * Convert turns a whole buffer from one page to another. Utf8ToAnsi first makes its input valid
 * UTF-8, then encodes it one code point at a time so that any character the page lacks becomes
 * that page's own question mark; UTF-16LE is written by hand instead. DecodeText and ReadTextFile
 * send marked text to UTF-8 and everything unmarked through AnsiToUtf8.
 */
#include "platform/CodePage.h"

#include <unicode/ucnv.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/Registry.h"
#include "platform/Utf8.h"

namespace platform {

namespace {

struct TConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using TConverter = std::unique_ptr<UConverter, TConverterCloser>;

TConverter OpenConverter(const std::string& name)
{
    UErrorCode status = U_ZERO_ERROR;
    TConverter converter(ucnv_open(name.c_str(), &status));
    // An unknown page name throws ECodePageError; the unique_ptr closes the converter on every
    // path out.
    if (U_FAILURE(status) || !converter) throw ECodePageError("unknown code page: " + name);
    return converter;
}

// Converts between two code pages in one go (ICU goes through UTF-16).
std::string Convert(std::string_view input, const std::string& from, const std::string& to)
{
    // Empty input returns at once, without calling ucnv_convert on a zero-length buffer.
    if (input.empty()) return std::string();
    // The first guess is four output bytes per input byte plus 16, e.g. 56 bytes for 10 input
    // bytes. On U_BUFFER_OVERFLOW_ERROR the returned length is the size needed, so the buffer
    // grows to it plus 16 and the whole conversion runs again.
    std::vector<char> out(input.size() * 4 + 16);
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucnv_convert(to.c_str(), from.c_str(), out.data(), static_cast<int32_t>(out.size()),
                                            input.data(), static_cast<int32_t>(input.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(length) + 16);
            continue;
        }
        if (U_FAILURE(status))
            throw ECodePageError("cannot convert from " + from + " to " + to + ": " + u_errorName(status));
        return std::string(out.data(), static_cast<size_t>(length));
    }
}

}  // namespace

std::string AnsiCodePage() { return ReadSetting("AnsiCodePage", "windows-1252"); }

std::string AnsiToUtf8(std::string_view ansi) { return AnsiToUtf8(ansi, AnsiCodePage()); }

std::string AnsiToUtf8(std::string_view ansi, const std::string& codePage) { return Convert(ansi, codePage, "UTF-8"); }

std::string Utf8ToAnsi(std::string_view utf8) { return Utf8ToAnsi(utf8, AnsiCodePage()); }

std::string Utf8ToAnsi(std::string_view utf8, const std::string& codePage)
{
    const std::string valid = ToValidUtf8(utf8);
    std::string result;
    // Each code point goes out as its low byte, then its high byte. One at or above 0x10000
    // becomes a surrogate pair: U+1F600 gives 0xF600 after subtracting 0x10000, so 0xD83D then
    // 0xDE00. A replacement character is written as "?".
    if (codePage == "UTF-16LE") {
        // Every character has its units here: written directly, without a converter.
        result.reserve(valid.size() * 2);
        auto unit = [&result](char32_t u) {
            result += static_cast<char>(u & 0xFF);
            result += static_cast<char>(u >> 8);
        };
        for (size_t pos = 0; pos < valid.size();) {
            const char32_t cp = DecodeUtf8(valid, pos);
            if (cp == kReplacementChar) {
                unit(U'?');
            } else if (cp >= 0x10000) {
                unit(0xD800 + ((cp - 0x10000) >> 10));
                unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                unit(cp);
            }
        }
        return result;
    }
    // Unicode to the code page, character by character, so that anything it lacks is "?" as the page writes it.
    TConverter target = OpenConverter(codePage);
    UErrorCode status = U_ZERO_ERROR;
    // The STOP callback makes an unmappable character fail the encode instead of being substituted
    // silently, so the code can write its own question mark.
    ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) throw ECodePageError("cannot set converter callback");
    auto encode = [&target](const UChar* units, int32_t count, std::string& out) {
        char buffer[16];
        UErrorCode failed = U_ZERO_ERROR;
        // The reset keeps a failed character from leaving converter state behind for the next one;
        // 16 bytes hold the output for one character.
        ucnv_resetFromUnicode(target.get());
        const int32_t n = ucnv_fromUChars(target.get(), buffer, sizeof buffer, units, count, &failed);
        if (U_FAILURE(failed)) return false;
        out.append(buffer, static_cast<size_t>(n));
        return true;
    };
    const UChar mark = u'?';
    std::string question;
    // This is the question mark as the target page encodes it, which may be more than one byte. It
    // falls back to a plain ASCII "?" when the page cannot encode it.
    if (!encode(&mark, 1, question)) question = "?";
    size_t pos = 0;
    while (pos < valid.size()) {
        const char32_t cp = DecodeUtf8(valid, pos);
        UChar units[2];
        int32_t count = 0;
        if (cp >= 0x10000) {
            units[0] = static_cast<UChar>(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<UChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            count = 2;
        } else {
            units[0] = static_cast<UChar>(cp);
            count = 1;
        }
        // A replacement character from decoding, or one the page cannot encode, is written as that
        // question mark.
        if (cp == kReplacementChar || !encode(units, count, result)) result += question;
    }
    return result;
}

std::string DecodeText(std::string_view bytes)
{
    // A UTF-8 mark is stripped and the rest is made valid. FF FE means UTF-16LE and FE FF means
    // UTF-16BE. Bytes with no mark are read as the configured ANSI page.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ToValidUtf8(bytes.substr(3));
    if (bytes.substr(0, 2) == "\xFF\xFE") return Convert(bytes.substr(2), "UTF-16LE", "UTF-8");
    if (bytes.substr(0, 2) == "\xFE\xFF") return Convert(bytes.substr(2), "UTF-16BE", "UTF-8");
    return AnsiToUtf8(bytes);
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The file is read in binary, so the mark and every byte reach DecodeText unchanged.
    if (!in) throw ECodePageError("cannot read " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return DecodeText(buffer.str());
}

}  // namespace platform
