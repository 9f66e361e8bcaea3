#pragma once
// The gate of each member, as its row in the member table declares it (platform/MemberRows.h): checked by the call
// frame once the call's session is resolved, before the member reads or writes anything. Fails closed: a row
// without a gate does not register, a contact's session passes only the contact portal's gates, and a grid or
// dialog that names its table by a parameter passes only for a table whose module the caller holds the right of.
#include <string>

namespace core {
class TDM;
}

namespace pageengine {

class TCall;
struct TMemberInfo;

// Whether the member answers without a session (its gate is public).
bool IsPublicGate(const TMemberInfo& member);

// Throws core::EAccessDenied when the caller the data module holds may not pass the member's gate, or
// platform::EComError E_INVALIDARG naming the parameter when a table-named gate is given a word that names no table.
void CheckGate(core::TDM& DM, const TCall& call);

}  // namespace pageengine
