/*
 * Text helpers that treat only ASCII letters as cased and bytes 0..32 as blank, so UTF-8 bytes
 * pass through every function unchanged. Splitting, joining and replacing work on byte positions,
 * and StrToFloat is built on std::from_chars.
 */
#include "platform/Strings.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/DateTime.h"

namespace platform {

namespace {
// The cast to unsigned char keeps bytes of 128 and above, which belong to UTF-8 sequences, from
// counting as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string TrimLeft(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text)
{
    size_t n = text.size();
    while (n > 0 && IsBlank(text[n - 1])) --n;
    return std::string(text.substr(0, n));
}

std::string_view TrimmedView(std::string_view text)
{
    size_t from = 0, to = text.size();
    while (from < to && IsBlank(text[from])) ++from;
    while (to > from && IsBlank(text[to - 1])) --to;
    // Text that is all blank moves from up to to, which gives an empty view.
    return text.substr(from, to - from);
}

std::string Trim(std::string_view text) { return std::string(TrimmedView(text)); }

std::string UpperCase(std::string_view text)
{
    std::string result(text);
    for (char& c : result) c = Upper(c);
    return result;
}

std::string LowerCase(std::string_view text)
{
    std::string result(text);
    for (char& c : result) c = Lower(c);
    return result;
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool StartsText(std::string_view prefix, std::string_view text)
{
    return text.size() >= prefix.size() && SameText(prefix, text.substr(0, prefix.size()));
}

bool ContainsText(std::string_view text, std::string_view part)
{
    // An empty part matches at position 0, and a part longer than text never enters the loop,
    // which answers false.
    for (size_t at = 0; at + part.size() <= text.size(); ++at)
        if (SameText(part, text.substr(at, part.size()))) return true;
    return false;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    if (from.empty()) return text;
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so a to that contains from is not replaced
        // again: ("aa", "a", "aa") gives "aaaa".
        pos += to.size();
    }
    return text;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        // CR LF is one break and a lone CR or LF is one each: "a\r\nb" gives "a", "b", while
        // "a\r\rb" gives "a", "", "b". The loop ends at the text's end, so a final break adds no
        // line.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    // Two bytes for each break between lines: {"ab", "c"} needs 2 + 3 = 5 bytes.
    std::size_t size = lines.empty() ? 0 : 2 * (lines.size() - 1);
    for (const std::string& line : lines) size += line.size();
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::vector<std::string> SplitText(std::string_view text, char delimiter)
{
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(delimiter, start);
        // A trailing delimiter gives a final empty item: "a,b," yields "a", "b", "".
        items.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return items;
}

double StrToFloat(const std::string& text)
{
    const std::string trimmed = Trim(text);
    double value = 0;
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    // from_chars accepts no '+', so one is skipped here; in "+-5" the '+' is kept, and from_chars
    // then fails on it.
    if (first != last && *first == '+' && !(last - first > 1 && first[1] == '-'))
        ++first;  // "+5", but not "+-5": one sign at most
    auto [end, error] = std::from_chars(first, last, value);
    // end != last rejects trailing text such as "5x", and isfinite rejects "inf" and "nan", which
    // from_chars accepts.
    if (trimmed.empty() || error != std::errc() || end != last || !std::isfinite(value))
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return value;
}

}  // namespace platform
