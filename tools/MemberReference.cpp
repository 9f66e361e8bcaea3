/*
 * Builds the Markdown member reference straight from the three member tables, so its text follows
 * whatever the tables declare. MemberReference writes a fixed preamble and then calls WriteClass
 * once per library, in a fixed order. WriteClass writes a heading and a description. When a
 * class's members declare more than one gate, it adds a by-gate table built by WriteByGate, then a
 * table of every member in table order. The small helpers turn a gate, an answer kind, a parameter
 * list and a dispid into cell text, and Code wraps names in backticks.
 */
#include "tools/MemberReference.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "accountadmin/AuthCRMMembers.h"
#include "core/Caller.h"
#include "pageengine/MemberTable.h"
#include "platform/MemberRows.h"
#include "siteadmin/WebGlobTable.h"

namespace tools {

namespace {

using platform::TGate;
using platform::TGateAction;
using platform::TGateKind;

std::string Code(std::string_view text) { return "`" + std::string(text) + "`"; }

// The right column of a module, as the USERS row names it: "RADDRBOOK" for the view right of Addrbook.
std::string RightColumn(TGateAction action, std::string_view module)
{
    // The letter starts at 'R', so an action outside the four cases still gets a view column
    // rather than an undefined one.
    char letter = 'R';
    switch (action) {
    case TGateAction::View: letter = 'R'; break;
    case TGateAction::Insert: letter = 'I'; break;
    case TGateAction::Modify: letter = 'M'; break;
    case TGateAction::Delete: letter = 'D'; break;
    }
    std::string column(1, letter);
    // The cast to unsigned char keeps toupper defined for bytes above 127. Example: Insert with
    // "Addrbook" gives "IADDRBOOK".
    for (char c : module) column += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return column;
}

// The right columns that grant a module's right: one, or any of the order modules' for "Sales".
std::string RightColumns(TGateAction action, std::string_view module)
{
    // Only the exact name core::kSales expands to several columns; every other module maps to one.
    if (module != core::kSales) return Code(RightColumn(action, module));
    std::string columns;
    const std::span<const char* const> sales(core::kSalesModules);
    for (std::size_t i = 0; i < sales.size(); ++i) {
        // The last pair is joined with " or " and earlier ones with ", ". With three order modules
        // this gives "`RA`, `RB` or `RC`", with two "`RA` or `RB`", and with one there is no
        // separator.
        if (i > 0) columns += i + 1 == sales.size() ? " or " : ", ";
        columns += Code(RightColumn(action, sales[i]));
    }
    return columns;
}

// The gate in words. Public gates are grouped without their reasons, which the member list gives.
std::string GateText(const TGate& gate, bool withReason)
{
    const std::string action(platform::GateActionName(gate.action));
    switch (gate.kind) {
    // Without the reason, all public gates render to the same text, so WriteByGate folds them into
    // one group however many reasons there are.
    case TGateKind::Public: return withReason ? "public: " + std::string(gate.reason) : "public: no session";
    case TGateKind::Session: return "any user's session";
    case TGateKind::Right:
        return action + " right of " + Code(gate.module) + " (" + RightColumns(gate.action, gate.module) + ")";
    case TGateKind::TableRight: return action + " right of the table " + Code(gate.module) + " names";
    case TGateKind::Administrator: return "administrators";
    case TGateKind::ContactPortal: return "a user's or a contact's session (the contact portal)";
    case TGateKind::AdminToken: return "the administration token";
    case TGateKind::Undeclared: break;
    }
    // Undeclared and any value the switch does not list both end here.
    return "undeclared";
}

// Called only for members whose result is not None; WriteClass prints "none" for the rest.
std::string_view AnswerText(platform::TAnswerKind answer)
{
    switch (answer) {
    case platform::TAnswerKind::Text: return "text";
    case platform::TAnswerKind::StaffPage: return "page";
    case platform::TAnswerKind::Html: return "HTML (sandboxed)";
    case platform::TAnswerKind::Json: return "JSON";
    case platform::TAnswerKind::Xml: return "XML";
    case platform::TAnswerKind::Pdf: return "PDF";
    }
    return "text";
}

// A parameter as a request sends it: its name, with its kind when it is not a text, and "by reference" when the
// member writes it back (over HTTP as the header X-Ref-<Name>; it may be left out).
std::string ParamText(const platform::TParamRow& param)
{
    std::string text = Code(param.name);
    std::vector<std::string> notes;
    // Text and Variant add no note; I2 and I4 share "a number".
    switch (param.type) {
    case platform::TParamType::Bool: notes.emplace_back("true or false"); break;
    case platform::TParamType::I2:
    case platform::TParamType::I4: notes.emplace_back("a number"); break;
    case platform::TParamType::Text:
    case platform::TParamType::Variant: break;
    }
    if (param.byRef) notes.emplace_back("by reference");
    // Notes are joined inside one parenthesis. A by-reference I4 named X reads "`X` (a number, by
    // reference)", and a plain text parameter reads just "`X`".
    for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : ", ") + notes[i];
    if (!notes.empty()) text += ")";
    return text;
}

std::string ParamsText(const platform::TParamList& params)
{
    // An empty list prints "(none)" so that the table cell is not blank.
    if (params.empty()) return "(none)";
    std::string text;
    for (const platform::TParamRow& param : params) text += (text.empty() ? "" : ", ") + ParamText(param);
    return text;
}

std::string DispidText(platform::DispId dispid)
{
    // Dispids below 0x10000 print in decimal and larger ones in upper-case hex: 100 gives "100",
    // and 65536 gives "0x10000".
    if (dispid < 0x10000) return std::to_string(dispid);
    std::ostringstream hex;
    hex << "0x" << std::hex << std::uppercase << dispid;
    return hex.str();
}

// A class's members grouped by gate, the groups in the order of their first member.
void WriteByGate(std::ostringstream& out, std::span<const platform::TMemberRow> rows)
{
    // A vector with a linear scan keeps the groups in the order their first member appears; a map
    // keyed on the gate text would sort them instead.
    struct TGroup {
        std::string gate;
        std::string members;
    };
    std::vector<TGroup> groups;
    for (const platform::TMemberRow& row : rows) {
        const std::string gate = GateText(row.gate, false);
        TGroup* group = nullptr;
        for (TGroup& known : groups)
            if (known.gate == gate) group = &known;
        // The pointer is taken again for each row, because emplace_back may move the elements a
        // previous pointer named.
        if (!group) group = &groups.emplace_back(TGroup{gate, {}});
        group->members += (group->members.empty() ? "" : ", ") + Code(row.name);
    }
    out << "| gate | members |\n|---|---|\n";
    for (const TGroup& group : groups) out << "| " << group.gate << " | " << group.members << " |\n";
    out << "\n";
}

// One class: a heading, what it is, its members grouped by gate when it has more than one gate, and its members
// in interface order.
void WriteClass(std::ostringstream& out, std::string_view heading, std::string_view progId, std::string_view about,
                std::span<const platform::TMemberRow> rows)
{
    out << "## " << heading << ": " << Code(progId) << "\n\n" << about << "\n\n";
    // On an empty span all_of returns true without calling the lambda, so rows.front() is never
    // reached and the class counts as having one gate. The comparison is on the gate values, so
    // two public gates with different reasons count as different here even though WriteByGate puts
    // them in one group.
    const bool oneGate = std::all_of(rows.begin(), rows.end(),
                                     [&](const platform::TMemberRow& row) { return row.gate == rows.front().gate; });
    if (!oneGate) {
        out << "### By gate\n\n";
        WriteByGate(out, rows);
        out << "### Every member\n\n";
    }
    out << "| dispid | member | parameters, in order | answer | gate |\n";
    out << "|---|---|---|---|---|\n";
    for (const platform::TMemberRow& row : rows) {
        // A member with no result shows "none" whatever its answer kind says.
        out << "| " << DispidText(row.dispid) << " | " << Code(row.name) << " | " << ParamsText(row.params) << " | "
            << (row.result == platform::TResultType::None ? "none" : AnswerText(row.answer)) << " | "
            << GateText(row.gate, true) << " |\n";
    }
    out << "\n";
}

}  // namespace

std::string MemberReference()
{
    std::ostringstream out;
    out << "# Members\n\n"
        << "Every member of the three libraries, with its parameters, its answer and the gate it declares. "
           "Written by `tools/memberref` from the member tables (`pageengine/MemberTable.cpp`, "
           "`siteadmin/WebGlobTable.h`, `accountadmin/AuthCRMMembers.h`): change the tables, not this file, and "
           "write it again with\n\n"
        << "```sh\n"
        << kMemberReferenceCommand << "\n"
        << "```\n\n"
        << "(the unit tests fail while it differs from the tables).\n\n"
        << "A member is called over HTTP as `GET` or `POST /PROGID/MEMBER` with its parameters by name, or as "
           "`comhost call PROGID MEMBER VALUE...` with its values in the order below ([Calling a "
           "member](../README.md#calling-a-member)). Every parameter is sent, empty where there is nothing to say; "
           "a parameter marked \"by reference\" may be left out, and its value comes back as the header "
           "`X-Ref-<Name>` (`comhost call` prints it on a line of its own). A page engine member names its session "
           "in `SessionID` or `Session_ID`, or, when it has neither, in the header `X-Session-ID` ([Sessions]"
           "(../README.md#sessions)).\n\n"
        << "The answer is the body's type over HTTP: text, a page the system builds for its staff, other HTML "
           "(sent with a sandbox policy), JSON, XML or PDF.\n\n"
        << "The gate is checked before the member reads or writes anything ([Who may call what]"
           "(../README.md#who-may-call-what)): public (no session; the member list says why), any user's session, "
           "a module's right (the right columns of the user's USERS row that grant it), the right of the table a "
           "parameter names (the lookup lists: any user; the administration pages' tables: administrators to "
           "change them), administrators, the contact portal (a user's session or a contact's, which reaches only "
           "its own record), or the administration token (the classes that change the installation know no "
           "sessions).\n\n";

    // The page engine's rows come from a function, while the other two tables are passed directly
    // as constants.
    const std::span<const platform::TMemberRow> pageEngine = pageengine::MemberRows();
    WriteClass(out, "Page engine", pageengine::kProgId, "The members every page calls, in interface order.",
               pageEngine);
    WriteClass(out, "Site administration", siteadmin::kProgId,
               "Sites and the server administrator; every member answers a text.", siteadmin::kWebGlobMembers);
    WriteClass(out, "Account administration", accountadmin::kAuthProgId,
               "Local accounts and groups, the directory, web-server sites and services; the failure a member "
               "reports comes back in `pvError`.",
               accountadmin::kAuthMembers);
    std::string text = out.str();
    // Each WriteClass ends with a blank line, leaving "\n\n" at the end; dropping one character
    // leaves a single final newline.
    text.pop_back();  // one newline at the end of the file
    return text;
}

}  // namespace tools
