// Posted values as a browser (or anyone) sends them, and the texts a dialog save turns into column values.
//  - SplitVars and GetValFromVars read any text; for a text without line breaks they agree: the value of the first
//    item of a name is the one GetValFromVars answers for it.
//  - Items joined as the pages join them (name "=" value, U+00FF between items) are read back as written: names
//    without "=", line breaks or U+00FF, values without CR or U+00FF (a lone item without "&", since a text without
//    U+00FF is split at "&"). SplitVars carries a LF of a value as "CRLF".
//  - The number and date readers of UpdateTheField: StrToInt accepts exactly a whole number within 32 bits (blanks
//    around it, one optional sign), StrToFloat accepts only a decimal number and reads back what it accepted, and
//    ParsePostedDateTime answers the date and time the text names (or refuses it), which reads again to itself.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/Helpers.h"
#include "core/PostedValues.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"

namespace {

constexpr std::string_view kSep = "\xC3\xBF";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void Check(bool ok)
{
    if (!ok) std::abort();
}

// Without any occurrence of part, also those that a removal joins together.
std::string WithoutAll(std::string text, std::string_view part)
{
    for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

std::string WithoutChars(std::string text, std::string_view chars)
{
    std::string out;
    for (char c : text)
        if (chars.find(c) == std::string_view::npos) out += c;
    return out;
}

// SplitVars and GetValFromVars on the raw text.
void RawText(const std::string& text)
{
    std::vector<std::string> names{"stale"}, values{"stale"};
    core::SplitVars(text, names, values);
    Check(names.size() == values.size() && !names.empty());
    if (text.find_first_of("\r\n") != std::string::npos) return;
    Check(names.size() == core::VarItems(text).size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j) first = names[j] != names[i];
        if (first) Check(core::GetValFromVars(names[i], text) == values[i]);
    }
}

// Items from the input (NUL between items, the first \1 between name and value), made writable, joined and read.
void JoinedItems(std::string_view input)
{
    std::vector<std::string> names, values;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = input.find('\0', start);
        const std::string_view record = input.substr(start, end == std::string_view::npos ? input.npos : end - start);
        const std::size_t cut = record.find('\1');
        std::string name(record.substr(0, cut));
        std::string value(cut == std::string_view::npos ? std::string_view() : record.substr(cut + 1));
        names.push_back(WithoutAll(WithoutChars(std::move(name), std::string_view("=\r\n", 3)), kSep));
        values.push_back(WithoutAll(WithoutChars(std::move(value), "\r"), kSep));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::string vars;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) vars += kSep;
        vars += names[i] + "=" + values[i];
    }
    if (names.size() == 1 && vars.find('&') != std::string::npos) return;  // read as items split at "&"

    std::vector<std::string> readNames, readValues;
    core::SplitVars(vars, readNames, readValues);
    Check(readNames == names);
    Check(readValues.size() == values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        Check(readValues[i] == platform::ReplaceAll(values[i], "\n", "CRLF"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        std::size_t first = 0;
        while (names[first] != names[i]) ++first;
        Check(core::GetValFromVars(names[i], vars) == values[first]);
    }
}

// The strict reading of a whole number: blanks (codes up to 32) around it, one optional sign, decimal digits.
bool WholeNumber(const std::string& text, int& value)
{
    const std::string t = platform::Trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return false;
    long long n = 0;
    for (; i < t.size(); ++i) {
        if (!IsDigit(t[i])) return false;
        n = n * 10 + (t[i] - '0');
        if (n > 2147483648LL) return false;
    }
    if (negative) n = -n;
    if (n > 2147483647LL) return false;
    value = static_cast<int>(n);
    return true;
}

// A decimal number as a user types one: one optional sign, digits with an optional point (a digit on either side),
// an optional exponent.
bool DecimalShape(const std::string& text)
{
    const std::string t = platform::Trim(text);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < t.size() && IsDigit(t[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == t.size();
}

void Numbers(const std::string& text)
{
    int expected = 0;
    const bool whole = WholeNumber(text, expected);
    try {
        const int value = core::StrToInt(text);
        Check(whole && value == expected);
    } catch (const platform::EConvertError&) {
        Check(!whole);
    }
    try {
        const double value = platform::StrToFloat(text);
        Check(DecimalShape(text) && std::isfinite(value));
        char written[40];
        std::snprintf(written, sizeof written, "%.17g", value);
        Check(platform::StrToFloat(written) == value);
    } catch (const platform::EConvertError&) {}
}

// "dddd-dd-dd", optionally " dd:dd" or " dd:dd:dd", all digits: the parts it names.
bool CanonicalDate(const std::string& t, int (&part)[6])
{
    const std::size_t n = t.size();
    if (n != 10 && n != 16 && n != 19) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = t[i];
        const bool ok = i == 4 || i == 7 ? c == '-' : i == 10 ? c == ' ' : i == 13 || i == 16 ? c == ':' : IsDigit(c);
        if (!ok) return false;
    }
    const std::size_t at[6] = {0, 5, 8, 11, 14, 17};
    const std::size_t width[6] = {4, 2, 2, 2, 2, 2};
    for (int k = 0; k < 6; ++k) part[k] = at[k] < n ? std::stoi(t.substr(at[k], width[k])) : 0;
    return true;
}

void Dates(const std::string& text)
{
    platform::TDateTime value = 0;
    try {
        value = core::ParsePostedDateTime(text);
    } catch (const platform::EConvertError&) {
        return;
    }
    Check(std::isfinite(value));
    int y, mo, d, h, mi, s, ms;
    platform::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    int part[6];
    if (CanonicalDate(text, part))
        Check(y == part[0] && mo == part[1] && d == part[2] && h == part[3] && mi == part[4] && s == part[5] &&
              ms == 0);
    // What was read, written in the same shape, reads again to the same moment.
    const std::string again = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
    try {
        Check(core::ParsePostedDateTime(again) == value);
    } catch (const platform::EConvertError&) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    RawText(text);
    JoinedItems(text);
    Numbers(text);
    Dates(text);
    return 0;
}
