#pragma once
// A library's members as data: one TMemberRow per member of a class's interface, in interface order. The three
// libraries declare their classes this way (pageengine/MemberTable.cpp, siteadmin/WebGlobTable.h,
// accountadmin/AuthCRMMembers.h) and build their class descriptions from the rows with TAutoClass::AddMembers
// (platform/Automation.h).
//
// The rows are constexpr data and this header includes no code to link: a program that only calls a library (the
// setup programs) includes the library's table for its ProgID and dispids and links nothing of the library.
//
//   inline constexpr platform::TMemberRow kEchoMembers[] = {
//       {201, "Echo", {"Text"}},                                         // text in, text out, result "Text"
//       {202, "Page", {"Text"}, platform::TResultType::Text, "Text", platform::TResultEncoding::Text,
//        platform::TAnswerKind::StaffPage},                              // a page the system builds
//       {203, "Count", {{"Items", platform::TParamType::Variant}, {"pvError", platform::TParamType::Variant, true}},
//        platform::TResultType::I4, "Result"},                          // typed, one by-reference parameter
//   };
//
// Columns after the parameters may be left off from the right; each has the default shown in TMemberRow.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace platform {

using DispId = std::int32_t;

enum class TParamType { Variant, Text, Bool, I2, I4 };
enum class TResultType { None, Variant, Text, Bool, I2, I4 };
// How a member's text reaches the caller: as text, or as its UTF-8 bytes. On Linux both are the same UTF-8
// bytes; the kind is kept as metadata.
enum class TResultEncoding { Text, Utf8Bytes };
// What a member's result is, for a host that sends it on: a text (the default), an HTML page the system builds for
// its staff, any other HTML (a fragment, a page holding outside content: shown only in a sandbox), JSON, XML or PDF.
enum class TAnswerKind { Text, StaffPage, Html, Json, Xml, Pdf };

// One parameter of a row: its name, its kind, and whether the member writes it back (by reference).
struct TParamRow {
    constexpr TParamRow() = default;
    constexpr TParamRow(const char* paramName, TParamType paramType = TParamType::Text, bool isByRef = false)
        : name(paramName), type(paramType), byRef(isByRef)
    {}

    std::string_view name;
    TParamType type = TParamType::Text;
    bool byRef = false;
};

// The parameters of a row, in order, written as a braced list: {"DataFromPath", "SessionID"} (texts) or
// {{"IP", TParamType::Text}, {"pvError", TParamType::Variant, true}}.
class TParamList {
public:
    static constexpr std::size_t kCapacity = 20;

    constexpr TParamList() = default;
    constexpr TParamList(std::initializer_list<TParamRow> params)
    {
        if (params.size() > kCapacity)  // in a constant expression: a compile error
            throw std::length_error("a member has at most 20 parameters");
        for (const TParamRow& param : params) m_params[m_count++] = param;
    }

    constexpr std::size_t size() const { return m_count; }
    constexpr bool empty() const { return m_count == 0; }
    constexpr const TParamRow& operator[](std::size_t index) const { return m_params[index]; }
    constexpr const TParamRow* begin() const { return m_params; }
    constexpr const TParamRow* end() const { return m_params + m_count; }

private:
    TParamRow m_params[kCapacity] = {};
    std::size_t m_count = 0;
};

struct TMemberRow {
    DispId dispid = 0;
    std::string_view name;
    TParamList params;
    TResultType result = TResultType::Text;
    std::string_view resultName = "Text";  // the [out, retval] parameter; none when result is None
    TResultEncoding encoding = TResultEncoding::Text;
    TAnswerKind answer = TAnswerKind::Text;
    // The library's own facts of the member, as bits the library defines (the page engine: which data module the
    // call frame builds, whether the result passes DoYourThing); the automation layer does not read them.
    unsigned flags = 0;
};

}  // namespace platform
