#pragma once
// The members of the page engine's interface IDIRUzez, as data: one row per member, in interface
// (vtable) order, which is not dispid order. Everything that needs to know a member (the class's
// member list for the automation layer, the call frame, the builder registry) reads this table.

#include <string>
#include <string_view>
#include <vector>

namespace pageengine {

// How a member's text reaches the caller. U: the UTF-8 byte result; W: the plain text result.
// On Linux both reach the caller as the same UTF-8 bytes; the kind is kept as metadata.
enum class TEncoding { U, W };

// Which data module a member builds for its call.
enum class TDataModule { Site, Master, None };

// The result parameter is a text (BSTR) or, for GetHTML and GetEmailView, a VARIANT holding a text.
enum class TResultKind { Text, Variant };

// What the result is, for the host that sends it: a text; a whole page the engine builds for staff from its own
// templates and code; other HTML (a fragment, a page holding mail or a visitor's form: shown in a sandbox); JSON;
// XML.
enum class TAnswer { Text, StaffPage, Html, Json, Xml };

struct TMemberInfo {
    int dispid;
    std::string name;
    std::vector<std::string> params;   // the [in] text parameters, in order
    std::string resultName;            // the [out, retval] parameter
    TEncoding encoding;
    bool passesDoYourThing;
    TDataModule dataModule;
    TResultKind resultKind;
    TAnswer answer = TAnswer::Text;

    // Index of a parameter, compared without regard to case; -1 when the member has none of that name.
    int ParamIndex(std::string_view paramName) const;
};

// All 147 members in interface order.
const std::vector<TMemberInfo>& MemberTable();

// The member of that name, compared without regard to case; nullptr when there is none.
const TMemberInfo* FindMember(std::string_view name);

// The member with that dispid; nullptr when there is none.
const TMemberInfo* FindMemberByDispid(int dispid);

} // namespace pageengine
