#pragma once
// Small text helpers with the classic rules: case changes and comparisons touch ASCII letters only (bytes of
// UTF-8 sequences pass unchanged), trimming drops blanks and control characters (codes up to 32).
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string Trim(std::string_view text);
// As Trim, as a view into text.
std::string_view TrimmedView(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view text);
// Whether part occurs in text, letter case aside (ASCII), without copying either.
bool ContainsText(std::string_view text, std::string_view part);
// text with every occurrence of from replaced by to, left to right; an empty from changes nothing.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
// The lines of a text as a string list takes them: each line break (CR LF, LF or CR) ends a line, and a break at
// the very end adds no empty line; "" gives no line.
std::vector<std::string> SplitLines(std::string_view text);
// The lines joined with CR LF between them (none after the last), in one buffer of the right size.
std::string JoinLines(const std::vector<std::string>& lines);
// The items of text between the delimiters, in order, kept as they are (empty ones too); "" gives no item.
std::vector<std::string> SplitText(std::string_view text, char delimiter);
// Strict conversion: the whole text (blanks around it and a leading "+" allowed) must be the number; anything else
// throws EConvertError (platform/DateTime.h).
double StrToFloat(const std::string& text);

}  // namespace platform
