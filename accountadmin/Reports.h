#pragma once
// The report forms and argument checks the members of AuthCRM share.
#include <string>
#include <string_view>

#include "platform/Automation.h"

namespace accountadmin {

// The number of a failed check.
inline constexpr platform::HRESULT kCheckFailed = -1;

// Ends the member with the check's message as error -1.
[[noreturn]] void Raise(const std::string& message);

// The three texts of one argument check: Null, Empty, and a text that is empty once its spaces are trimmed.
// A null pointer skips that test.
struct TArgCheck {
    const char* null;
    const char* empty;
    const char* blank;
};
void Check(const platform::Variant& value, const TArgCheck& check);

// The text of an argument (Null and Empty give "").
std::string Arg(const platform::Variant& value);
// Spaces trimmed on both sides (only spaces, as the checks trim).
std::string TrimSpaces(std::string_view text);

// Report forms of an error (number in decimal).
// appended: previous + " - " + number + "," + description
std::string AppendedReport(const std::string& previous, const platform::EComError& e);
// trimmed: (previous + " " + number + " ," + description), trimmed
std::string TrimmedReport(const std::string& previous, const platform::EComError& e);
// "Error No: " + number + ", " + description
std::string ErrorNoReport(const platform::EComError& e);

// Whatever a step throws, as an EComError (a non-COM exception becomes E_UNEXPECTED).
platform::EComError AsComError(const std::exception& e);

// A name where the markup takes it unquoted: letters, digits, "_", "-", "." only.
bool IsPlainName(std::string_view name);

// Profile groups: "KVW3SVC" + site number, "KVMULTI" + number (the first seven characters, case included).
bool IsSiteGroup(std::string_view name);
bool IsProfileGroup(std::string_view name);

}  // namespace accountadmin
