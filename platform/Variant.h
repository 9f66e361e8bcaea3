#pragma once
// The argument and result value of the automation layer: Empty, Null, text (UTF-8), bool, 16- and 32-bit
// integers, or a reference to another Variant (a by-reference argument: the member reads and writes the
// caller's variable through it).
//
// Conversions follow the classic automation rules:
//   to text:  Empty -> "", bool -> "True"/"False", integers in decimal;
//   to bool:  Empty -> false, integers -> not zero, text "True"/"False" (any case) or a number;
//   to I2/I4: Empty -> 0, bool -> -1/0, text holding a decimal integer (blanks around it allowed).
// Null converts to nothing (DISP_E_TYPEMISMATCH); a text that is not a number gives DISP_E_TYPEMISMATCH, a number
// out of range DISP_E_OVERFLOW. Each conversion throws EComError with that code.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/ComError.h"

namespace platform {

enum class TVarType { Empty, Null, Text, Bool, I2, I4, ByRef };

// "Empty", "Null", "Text", "Bool", "I2", "I4", "ByRef".
const char* VarTypeName(TVarType type);

class Variant {
public:
    Variant() = default;
    Variant(const char* text) : m_value(std::string(text)) {}
    Variant(std::string text) : m_value(std::move(text)) {}
    Variant(std::string_view text) : m_value(std::string(text)) {}
    Variant(bool value) : m_value(value) {}
    Variant(std::int16_t value) : m_value(value) {}
    Variant(std::int32_t value) : m_value(value) {}

    static Variant Null();
    // A by-reference argument to target; target must outlive the call.
    static Variant Ref(Variant& target);

    // The type of this value itself (ByRef for a reference).
    TVarType Type() const { return static_cast<TVarType>(m_value.index()); }
    // The type of the value, looking through a reference.
    TVarType ValueType() const { return Target().Type(); }
    bool IsEmpty() const { return ValueType() == TVarType::Empty; }
    bool IsNull() const { return ValueType() == TVarType::Null; }
    bool IsRef() const { return Type() == TVarType::ByRef; }

    // The referenced variable for a reference, else this value.
    Variant& Target();
    const Variant& Target() const;
    // A copy of the value, looking through a reference.
    Variant Value() const { return Target(); }

    std::string AsText() const;
    bool AsBool() const;
    std::int16_t AsI2() const;
    std::int32_t AsI4() const;

    // Same type and same value (references compare by what they point to).
    friend bool operator==(const Variant& a, const Variant& b);

private:
    struct TNull {
        bool operator==(const TNull&) const = default;
    };
    std::variant<std::monostate, TNull, std::string, bool, std::int16_t, std::int32_t, Variant*> m_value;
};

// For messages and tests: "Empty", "Null", "Text:abc", "Bool:True", "I2:5", "I4:7".
std::string DescribeVariant(const Variant& value);

}  // namespace platform
