/*
 * Implements the shared argument checks and the text forms of error reports. Check raises error -1
 * with the first message of a TArgCheck whose test matches, tested in the order Null, Empty, then
 * blank, and Raise never returns. The report helpers turn an EComError into the texts that the
 * members write to their output arguments. AsComError lets any caught std::exception feed those
 * forms.
 */
#include "accountadmin/Reports.h"

#include <cctype>

namespace accountadmin {

void Raise(const std::string& message) { throw platform::EComError(kCheckFailed, message); }

std::string TrimSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    // Both ends use the same space-only search. For "  ab " the first index is 2 and the last
    // non-space is 3, so the length 3 - 2 + 1 = 2 gives "ab". An all-space text has already
    // returned empty above.
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

void Check(const platform::Variant& value, const TArgCheck& check)
{
    if (value.IsNull()) {
        if (check.null) Raise(check.null);
        return;
    }
    if (value.IsEmpty()) {
        if (check.empty) Raise(check.empty);
        return;
    }
    // Only a value that is neither Null nor Empty reaches the blank test, so a Null or Empty value
    // never raises the blank message.
    if (check.blank && TrimSpaces(value.AsText()).empty()) Raise(check.blank);
}

std::string Arg(const platform::Variant& value)
{
    return value.IsNull() || value.IsEmpty() ? std::string() : value.AsText();
}

std::string AppendedReport(const std::string& previous, const platform::EComError& e)
{
    return previous + " - " + std::to_string(e.ErrorCode()) + "," + e.Description();
}

std::string TrimmedReport(const std::string& previous, const platform::EComError& e)
{
    return TrimSpaces(previous + " " + std::to_string(e.ErrorCode()) + " ," + e.Description());
}

std::string ErrorNoReport(const platform::EComError& e)
{
    return "Error No: " + std::to_string(e.ErrorCode()) + ", " + e.Description();
}

platform::EComError AsComError(const std::exception& e)
{
    // An EComError is copied out with its own code. Any other exception becomes E_UNEXPECTED
    // carrying its what() text.
    if (const auto* com = dynamic_cast<const platform::EComError*>(&e)) return *com;
    return platform::EComError(platform::E_UNEXPECTED, e.what());
}

bool IsPlainName(std::string_view name)
{
    if (name.empty()) return false;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

// Only the first seven characters are compared. substr clips a shorter name, so the comparison
// simply fails.
bool IsSiteGroup(std::string_view name) { return name.substr(0, 7) == "KVW3SVC"; }
bool IsProfileGroup(std::string_view name) { return IsSiteGroup(name) || name.substr(0, 7) == "KVMULTI"; }

}  // namespace accountadmin
