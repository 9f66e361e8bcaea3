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
// Columns after the parameters may be left off from the right; each has the default shown in TMemberRow, except
// the gate: every row declares who may call its member, and a row without a gate does not register (a member
// nobody thought about is refused, not open). A library whose rows leave the other columns at their defaults
// declares the gate with Gated:
//
//       platform::Gated({204, "Sites", {"Text"}}, platform::Public("the login page asks it")),
//
// or, for a class whose every member has one gate, AllGated over the whole table.
#include <array>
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

// Who may call a member.
//   Public         anyone, without a session (the login page, the public lead form); the row says why.
//   Session        any live session of a user of the site (not a contact's).
//   Right          a user's session holding a module's right (view, insert, modify, delete).
//   TableRight     a user's session holding the right on the table a parameter of the call names (its name in
//                  `module`): the grids and dialogs that serve many tables.
//   Administrator  an administrator's session.
//   ContactPortal  a session of a user or of a contact; a contact reaches only its own record.
//   AdminToken     no sessions: the class changes the installation, and a host answers it only to the holder of
//                  the administration token (a shell on the machine holds it too).
enum class TGateKind : std::uint8_t {
    Undeclared,
    Public,
    Session,
    Right,
    TableRight,
    Administrator,
    ContactPortal,
    AdminToken
};
enum class TGateAction : std::uint8_t { View, Insert, Modify, Delete };

struct TGate {
    TGateKind kind = TGateKind::Undeclared;
    TGateAction action = TGateAction::View;
    // Right: the module of the rights string ("Addrbook", "Calendar", ...; "Sales" for any of the order modules,
    // "Docs", "Reports"); TableRight: the parameter that names the table.
    std::string_view module;
    std::string_view reason;  // Public: why no session is needed

    constexpr bool operator==(const TGate&) const = default;
};

constexpr TGate GateOf(TGateKind kind, TGateAction action = TGateAction::View, std::string_view module = {},
                       std::string_view reason = {})
{
    TGate gate;
    gate.kind = kind;
    gate.action = action;
    gate.module = module;
    gate.reason = reason;
    return gate;
}
constexpr TGate Public(std::string_view reason) { return GateOf(TGateKind::Public, TGateAction::View, {}, reason); }
constexpr TGate AnySession() { return GateOf(TGateKind::Session); }
constexpr TGate Needs(TGateAction action, std::string_view module) { return GateOf(TGateKind::Right, action, module); }
constexpr TGate TableNamedBy(std::string_view parameter, TGateAction action)
{
    return GateOf(TGateKind::TableRight, action, parameter);
}
constexpr TGate Administrators() { return GateOf(TGateKind::Administrator); }
constexpr TGate ContactPortal() { return GateOf(TGateKind::ContactPortal); }
constexpr TGate AdminToken() { return GateOf(TGateKind::AdminToken); }

// The kind of a gate in words, for a message or the member reference.
constexpr std::string_view GateKindName(TGateKind kind)
{
    switch (kind) {
    case TGateKind::Undeclared: return "undeclared";
    case TGateKind::Public: return "public";
    case TGateKind::Session: return "session";
    case TGateKind::Right: return "right";
    case TGateKind::TableRight: return "table right";
    case TGateKind::Administrator: return "administrators";
    case TGateKind::ContactPortal: return "contact portal";
    case TGateKind::AdminToken: return "administration token";
    }
    return "undeclared";
}
constexpr std::string_view GateActionName(TGateAction action)
{
    switch (action) {
    case TGateAction::View: return "view";
    case TGateAction::Insert: return "insert";
    case TGateAction::Modify: return "modify";
    case TGateAction::Delete: return "delete";
    }
    return "view";
}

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
    TGate gate{};
};

// A row with its gate set: for tables whose rows leave the columns before the gate at their defaults.
constexpr TMemberRow Gated(TMemberRow row, TGate gate)
{
    row.gate = gate;
    return row;
}

// Every row of a class with one gate: for the administration classes, whose every member the token guards.
template <std::size_t N>
constexpr std::array<TMemberRow, N> AllGated(std::array<TMemberRow, N> rows, TGate gate)
{
    for (TMemberRow& row : rows) row.gate = gate;
    return rows;
}

}  // namespace platform
