#pragma once
// The system ANSI code page, for files and texts written without a byte-order mark. It is the setting
// "AnsiCodePage" under the Control key (an ICU converter name such as "windows-1252", the default).
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class ECodePageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string AnsiCodePage();

// Throw ECodePageError for a code page ICU does not know.
std::string AnsiToUtf8(std::string_view ansi);
std::string AnsiToUtf8(std::string_view ansi, const std::string& codePage);
// Characters the code page cannot hold become "?"; ill-formed UTF-8 counts as such a character.
std::string Utf8ToAnsi(std::string_view utf8);
std::string Utf8ToAnsi(std::string_view utf8, const std::string& codePage);

// A text file as UTF-8: a UTF-8 mark is dropped, UTF-16 (either byte order) with its mark is converted, anything
// else is read as ANSI. Throws ECodePageError when the file cannot be read.
std::string ReadTextFile(const std::string& path);
// The same rule applied to bytes already in memory.
std::string DecodeText(std::string_view bytes);

}  // namespace platform
