/*
 * Converts Variant values between their kinds following the rules in Variant.h. Each As... method
 * first looks through a reference with Target, then switches on the stored kind. Integer targets
 * go through AsInteger, which widens every source kind to int64, and then CheckedInteger, which
 * checks the range for the requested width. Failures leave through Mismatch (DISP_E_TYPEMISMATCH)
 * or the overflow throw (DISP_E_OVERFLOW), both as EComError.
 */
#include "platform/Variant.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <limits>

namespace platform {

namespace {

// Drops every byte up to and including the space (control characters too) from both ends, so "
// 12\t" gives "12". Bytes of 0x80 and above compare as unsigned and so are never dropped.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// The message names the type looked through a reference, e.g. "Type mismatch: cannot convert Null
// to I4".
[[noreturn]] void Mismatch(const Variant& value, const char* to)
{
    throw EComError(DISP_E_TYPEMISMATCH,
                    std::string("Type mismatch: cannot convert ") + VarTypeName(value.ValueType()) + " to " + to);
}

// A decimal integer (optional sign) in text; false when the text is not one. Out-of-range values saturate to
// the int64 limits, which the callers then reject as overflow.
bool ParseInteger(std::string_view text, std::int64_t& out)
{
    text = TrimBlanks(text);
    // std::from_chars accepts a leading minus but not a plus, so the plus is removed here; a lone
    // "+" then fails as empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Any character left over, including an inner blank as in "1 2", makes the whole text not a
    // number.
    if (ptr != text.data() + text.size()) return false;
    // On overflow from_chars still consumes every digit, so ptr reaches the end and only the sign
    // picks the limit: "99999999999999999999" becomes INT64_MAX, which CheckedInteger then reports
    // as overflow.
    if (ec == std::errc::result_out_of_range)
        out = text.front() == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    else if (ec != std::errc())
        return false;
    return true;
}

// Widens any integer-like value to int64 for CheckedInteger; to names the target type in the
// mismatch message.
std::int64_t AsInteger(const Variant& value, const char* to)
{
    const Variant& v = value.Target();
    switch (v.Type()) {
    case TVarType::Empty: return 0;
    // True is -1, so true converted to I2 or I4 gives -1, not 1.
    case TVarType::Bool: return v.AsBool() ? -1 : 0;
    case TVarType::I2: return v.AsI2();
    case TVarType::I4: return v.AsI4();
    case TVarType::Text: {
        std::int64_t n = 0;
        if (!ParseInteger(v.AsText(), n)) Mismatch(v, to);
        return n;
    }
    default: Mismatch(v, to);
    }
}

template <typename T>
T CheckedInteger(const Variant& value, const char* to)
{
    const std::int64_t n = AsInteger(value, to);
    // Every range checked here fits in int64, so text "40000" as I2 fails with DISP_E_OVERFLOW
    // while "32767" passes.
    if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
        throw EComError(DISP_E_OVERFLOW, std::string("Overflow: value out of range for ") + to);
    return static_cast<T>(n);
}

}  // namespace

const char* VarTypeName(TVarType type)
{
    switch (type) {
    case TVarType::Empty: return "Empty";
    case TVarType::Null: return "Null";
    case TVarType::Text: return "Text";
    case TVarType::Bool: return "Bool";
    case TVarType::I2: return "I2";
    case TVarType::I4: return "I4";
    case TVarType::ByRef: return "ByRef";
    }
    return "?";
}

// TNull is its own alternative, so Null stays distinct from the default-constructed Empty
// (monostate).
Variant Variant::Null()
{
    Variant v;
    v.m_value = TNull{};
    return v;
}

Variant Variant::Ref(Variant& target)
{
    Variant v;
    // Stores the address of target's own target, so a reference to a reference points straight at
    // the final variable and Target needs only one step.
    v.m_value = &target.Target();
    return v;
}

Variant& Variant::Target()
{
    if (auto* p = std::get_if<Variant*>(&m_value)) return **p;
    return *this;
}

const Variant& Variant::Target() const
{
    if (auto* p = std::get_if<Variant*>(&m_value)) return **p;
    return *this;
}

std::string Variant::AsText() const
{
    const Variant& v = Target();
    switch (v.Type()) {
    case TVarType::Empty: return {};
    case TVarType::Text: return std::get<std::string>(v.m_value);
    case TVarType::Bool: return std::get<bool>(v.m_value) ? "True" : "False";
    case TVarType::I2: return std::to_string(std::get<std::int16_t>(v.m_value));
    case TVarType::I4: return std::to_string(std::get<std::int32_t>(v.m_value));
    default: Mismatch(v, "Text");
    }
}

bool Variant::AsBool() const
{
    const Variant& v = Target();
    switch (v.Type()) {
    case TVarType::Empty: return false;
    case TVarType::Bool: return std::get<bool>(v.m_value);
    case TVarType::I2: return std::get<std::int16_t>(v.m_value) != 0;
    case TVarType::I4: return std::get<std::int32_t>(v.m_value) != 0;
    case TVarType::Text: {
        const std::string_view text = TrimBlanks(std::get<std::string>(v.m_value));
        // Trimmed text compares without regard to case, so " TRUE " is true; any other text must
        // be a decimal integer, where "0" is false and "-3" is true.
        if (text.size() == 4 && strncasecmp(text.data(), "true", 4) == 0) return true;
        if (text.size() == 5 && strncasecmp(text.data(), "false", 5) == 0) return false;
        std::int64_t n = 0;
        if (ParseInteger(text, n)) return n != 0;
        Mismatch(v, "Bool");
    }
    default: Mismatch(v, "Bool");
    }
}

std::int16_t Variant::AsI2() const
{
    // A stored I2 is returned directly; every other kind goes through CheckedInteger, which looks
    // through the reference itself.
    if (Target().Type() == TVarType::I2) return std::get<std::int16_t>(Target().m_value);
    return CheckedInteger<std::int16_t>(*this, "I2");
}

std::int32_t Variant::AsI4() const
{
    const Variant& v = Target();
    if (v.Type() == TVarType::I4) return std::get<std::int32_t>(v.m_value);
    // An I2 always fits in 32 bits, so it widens without a range check.
    if (v.Type() == TVarType::I2) return std::get<std::int16_t>(v.m_value);
    return CheckedInteger<std::int32_t>(*this, "I4");
}

// Compares the std::variant alternatives, so the kind counts: I2 5 and I4 5 are not equal, while
// two Nulls or two Empties are.
bool operator==(const Variant& a, const Variant& b) { return a.Target().m_value == b.Target().m_value; }

std::string DescribeVariant(const Variant& value)
{
    const Variant& v = value.Target();
    switch (v.Type()) {
    case TVarType::Empty: return "Empty";
    case TVarType::Null: return "Null";
    // Bool and integer values print through AsText, e.g. an I4 holding 7 gives "I4:7".
    default: return std::string(VarTypeName(v.Type())) + ":" + v.AsText();
    }
}

}  // namespace platform
