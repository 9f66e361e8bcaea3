/*
 * Decides whether the caller held by the data module may run a member, going by the gate kind in
 * the member's row. A system caller passes everything. A contact reaches only contact-portal and
 * public gates. A right gate needs the caller's right for the gate's action on its module. A table
 * gate first resolves a table from a call argument and then needs the right on that table's
 * module. An administrator gate needs an administrator. Undeclared and admin-token gates are
 * refused.
 */
#include "pageengine/Gates.h"

#include "core/Caller.h"
#include "core/DataWeb.h"
#include "core/RecordWriter.h"
#include "pageengine/Builders.h"
#include "pageengine/MemberTable.h"
#include "platform/ComError.h"
#include "platform/Strings.h"

namespace pageengine {

namespace {

// A value outside the four actions falls through the switch and maps to View.
core::TRight RightOf(platform::TGateAction action)
{
    switch (action) {
    case platform::TGateAction::View: return core::TRight::View;
    case platform::TGateAction::Insert: return core::TRight::Insert;
    case platform::TGateAction::Modify: return core::TRight::Modify;
    case platform::TGateAction::Delete: return core::TRight::Delete;
    }
    return core::TRight::View;
}

void Refuse(const std::string& message)
{
    throw core::EAccessDenied(core::EAccessDenied::TKind::NoRight, "Access denied: " + message);
}

// The right on the table a parameter names: the table word of the grids and record actions ("addrbook", "task").
// A word that names no table is refused before the member runs.
void RequireNamedTable(core::TDM& DM, const core::TCaller& caller, const TCall& call, const platform::TGate& gate)
{
    // For a table gate, gate.module holds the name of the call argument that carries the table
    // word, not a module.
    const std::string parameter(gate.module);
    std::string word = platform::LowerCase(platform::Trim(call.Arg(parameter)));
    // E.g. the argument " Task " is trimmed and lowered to "task", then looked up as "taskpad".
    if (word == "task") word = "taskpad";
    db::TQuery* query = DM.FindTheTable(word);
    std::string table, key;
    // An unknown word and a table GetTableAndKey cannot resolve are both reported with the
    // argument as given.
    if (!query || !core::GetTableAndKey(DM, *query, table, key))
        throw platform::EComError(platform::E_INVALIDARG,
                                  parameter + ": '" + call.Arg(parameter) + "' names no table of the site");
    const std::string module = core::ModuleOfTable(table);
    if (module == "*") return;  // lookup lists: any user
    if (module.empty()) {
        // The administration pages' own tables: read by every user, written by administrators.
        if (gate.action == platform::TGateAction::View) return;
        return caller.RequireAdministrator("change " + table);
    }
    caller.Require(RightOf(gate.action), module);
}

}  // namespace

bool IsPublicGate(const TMemberInfo& member) { return member.gate.kind == platform::TGateKind::Public; }

void CheckGate(core::TDM& DM, const TCall& call)
{
    const core::TCaller& caller = DM.Caller;
    // A system caller passes every gate, the contact rule included.
    if (caller.IsSystem()) return;
    const platform::TGate& gate = call.Member().gate;
    using K = platform::TGateKind;
    // Checked before the switch, so a contact never passes a session, right, table or
    // administrator gate.
    if (caller.IsContact() && gate.kind != K::ContactPortal && gate.kind != K::Public)
        Refuse("a contact's session reaches only the contact portal, not " + call.Member().name);
    switch (gate.kind) {
    case K::Public:
    case K::Session:
    case K::ContactPortal: return;
    case K::Right: return caller.Require(RightOf(gate.action), std::string(gate.module));
    case K::TableRight: return RequireNamedTable(DM, caller, call, gate);
    case K::Administrator: return caller.RequireAdministrator("call " + call.Member().name);
    case K::Undeclared:
    // Both fall through to the refusal below, as does any gate kind the switch does not list.
    case K::AdminToken: break;
    }
    Refuse(call.Member().name + " declares no gate a session passes");
}

}  // namespace pageengine
