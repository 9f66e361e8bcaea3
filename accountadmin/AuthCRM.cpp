// The class AuthCRM: its identity and its members from the table of accountadmin/AuthCRMMembers.h.
#include "accountadmin/AuthCRM.h"

#include <map>
#include <string_view>

#include "accountadmin/AuthCRMMembers.h"
#include "platform/Metabase.h"

namespace accountadmin {

namespace {

using THandler = Variant (*)(TArgs&);

// Maps each member name in kAuthMembers to its free function. AuthCRMClass looks rows up here by
// name, so renaming a row or a function means changing both places.
const std::map<std::string_view, THandler>& Handlers()
{
    // The function-local static is built on the first call only; C++ guarantees that concurrent
    // first calls initialize it once, and every later call shares the same map.
    static const std::map<std::string_view, THandler> handlers = {
        {"ImportProfileAdmins", &ImportProfileAdmins},
        {"AuthenticateUser", &AuthenticateUser},
        {"GetGroupList", &GetGroupList},
        {"AddUserToGroup", &AddUserToGroup},
        {"RemoveUserFromGroup", &RemoveUserFromGroup},
        {"GenerateGroups", &GenerateGroups},
        {"GetAllUsers", &GetAllUsers},
        {"GetAllUsersList", &GetAllUsersList},
        {"AddExternalGroup", &AddExternalGroup},
        {"GetAllGroupsList", &GetAllGroupsList},
        {"UpdateGroup", &UpdateGroup},
        {"CreateVirtualWebServer", &CreateVirtualWebServer},
        {"CreateVirtualWebServer2", &CreateVirtualWebServer2},
        {"GetVirtualWebServers", &GetVirtualWebServers},
        {"StartVirtualWebServer", &StartVirtualWebServer},
        {"CreateVirtualDir", &CreateVirtualDir},
        {"AddFavorite", &AddFavorite},
        {"GetMergeServiceStatus", &GetMergeServiceStatus},
        {"PerformServiceAction", &PerformServiceAction},
        {"GetIPs", &GetIPs},
        {"SetServiceAccount", &SetServiceAccount},
        {"GetServiceAccount", &GetServiceAccount},
        {"GetIPForConnection", &GetIPForConnection},
    };
    return handlers;
}

}  // namespace

// Builds the class definition once: identity and threading come from the constants, then the
// administration marking, then one code object per row of kAuthMembers.
const platform::TClassDef& AuthCRMClass()
{
    static const auto cls =
        platform::TAutoClass<TAuthCRM>(kAuthProgId, kAuthClsid, kAuthIid, platform::TThreadingModel::Apartment,
                                       "AuthCRM Object")
            .Administration()
            .AddMembers(kAuthMembers, [](const platform::TMemberRow& row) -> platform::TMemberCode<TAuthCRM> {
                // The handler is found by the row's name, not by its dispid or position, so the
                // order of this map has no effect on dispids.
                const auto found = Handlers().find(row.name);
                // A row whose name has no handler gets an empty code object.
                if (found == Handlers().end()) return {};
                // The handler pointer is captured by value, and the TAuthCRM instance is ignored
                // because the members keep no per-object state.
                return [handler = found->second](TAuthCRM&, TArgs& args) { return handler(args); };
            });
    return cls;
}

class TIISNamespace {
public:
    TIISNamespace() { platform::MetabaseSites(); }  // throws when the metabase is missing or unreadable
};

// Unlike AuthCRM, this class uses the Both threading model and adds no member rows; its only work
// is the metabase read done by the TIISNamespace constructor.
const platform::TClassDef& IISNamespaceClass()
{
    static const auto cls =
        platform::TAutoClass<TIISNamespace>("IISNamespace", "{4B6C9F20-3E51-4D8A-9B7E-1F2A3C4D5E60}",
                                            "{4B6C9F20-3E51-4D8A-9B7E-1F2A3C4D5E61}", platform::TThreadingModel::Both,
                                            "Web server namespace")
            .Administration();
    return cls;
}

}  // namespace accountadmin
