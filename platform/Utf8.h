#pragma once
// UTF-8 decoding with the strict rules (no overlong forms, no surrogates, nothing above U+10FFFF). Every byte that
// does not start a well-formed sequence counts as one U+FFFD.
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The code point at pos, advancing pos past it; an ill-formed byte gives kReplacementChar and advances by one.
char32_t DecodeUtf8(std::string_view text, size_t& pos);
void AppendUtf8(std::string& out, char32_t codePoint);
bool IsValidUtf8(std::string_view text);
// The text with each ill-formed byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);
// The first maxChars characters of well-formed UTF-8 text (the whole text when it is shorter): a text cut to a
// column's declared size in characters, never inside a sequence.
std::string Utf8Prefix(std::string_view text, size_t maxChars);

}  // namespace platform
