#pragma once
// The members of the page engine's interface IDIRUzez. They are declared once, as rows (platform/MemberRows.h) in
// pageengine/MemberTable.cpp, in interface (vtable) order, which is not dispid order. DIRUzezClass enters the rows
// into the class's description for the automation layer; everything in the engine that needs to know a member (the
// call frame, the builder registry) reads the view below, made from the same rows.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MemberRows.h"

namespace pageengine {

// The ProgID of the class the rows make.
inline constexpr const char* kProgId = "Lunetta.DIRUzez";

// Which data module a member builds for its call.
enum class TDataModule { Site, Master, None };

struct TMemberInfo {
    int dispid;
    std::string name;
    std::vector<std::string> params;  // the [in] text parameters, in order
    std::string resultName;           // the [out, retval] parameter
    // The interface's encoding column: U is Utf8Bytes (the UTF-8 byte result), W is Text (the plain text result).
    // On Linux both reach the caller as the same UTF-8 bytes; the kind is kept as metadata.
    platform::TResultEncoding encoding;
    bool passesDoYourThing;
    TDataModule dataModule;
    // Text (a BSTR), or Variant (a VARIANT holding a text) for GetHTML and GetEmailView.
    platform::TResultType result;
    // What the result is, for the host that sends it: a text; a whole page the engine builds for staff from its own
    // templates and code; other HTML (a fragment, a page holding mail or a visitor's form: shown in a sandbox);
    // JSON; XML.
    platform::TAnswerKind answer;
    // Who may call it (pageengine/Gates.h checks it).
    platform::TGate gate;

    // Index of a parameter, compared without regard to case; -1 when the member has none of that name.
    int ParamIndex(std::string_view paramName) const;
};

// The rows of all 147 members in interface order, as the class is made of them.
std::span<const platform::TMemberRow> MemberRows();

// All 147 members in interface order.
const std::vector<TMemberInfo>& MemberTable();

// The member of that name, compared without regard to case; nullptr when there is none.
const TMemberInfo* FindMember(std::string_view name);

// The member with that dispid; nullptr when there is none.
const TMemberInfo* FindMemberByDispid(int dispid);

}  // namespace pageengine
