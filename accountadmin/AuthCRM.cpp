// The class AuthCRM: its identity and its members from the table of accountadmin/AuthCRMMembers.h.
#include "accountadmin/AuthCRM.h"

#include <map>
#include <string_view>

#include "accountadmin/AuthCRMMembers.h"
#include "platform/Metabase.h"

namespace accountadmin {

namespace {

using THandler = Variant (*)(TArgs&);

platform::TParamType ParamType(TKind kind)
{
    switch (kind) {
    case TKind::S:
        return platform::TParamType::Text;
    case TKind::B:
        return platform::TParamType::Bool;
    case TKind::I2:
        return platform::TParamType::I2;
    default:
        return platform::TParamType::Variant;
    }
}

platform::TResultType ResultType(TKind kind)
{
    switch (kind) {
    case TKind::None:
        return platform::TResultType::None;
    case TKind::S:
        return platform::TResultType::Text;
    case TKind::B:
        return platform::TResultType::Bool;
    case TKind::I2:
        return platform::TResultType::I2;
    default:
        return platform::TResultType::Variant;
    }
}

const std::map<std::string_view, THandler>& Handlers()
{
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

const platform::TClassDef& AuthCRMClass()
{
    static const auto cls = [] {
        platform::TAutoClass<TAuthCRM> def(kAuthProgId, kAuthClsid, kAuthIid, platform::TThreadingModel::Apartment,
                                           "AuthCRM Object");
        def.Administration();
        for (const TAuthMember& member : kAuthMembers) {
            std::vector<platform::TParamInfo> params;
            for (int i = 0; i < member.paramCount; ++i) {
                const TAuthParam& p = member.params[static_cast<std::size_t>(i)];
                params.emplace_back(p.name, ParamType(p.kind), p.byRef);
            }
            const auto found = Handlers().find(member.name);
            const THandler handler = found == Handlers().end() ? nullptr : found->second;
            const std::string name = member.name;
            def.AddMember(member.dispid, member.name, std::move(params), ResultType(member.result),
                          [handler, name](TAuthCRM&, TArgs& args) -> Variant {
                              if (!handler)
                                  throw platform::EComError(platform::E_NOTIMPL, name + " is not implemented");
                              return handler(args);
                          },
                          [&] {
                              platform::TMemberOptions options(platform::TResultEncoding::Text, "Result");
                              options.implemented = handler != nullptr;
                              return options;
                          }());
        }
        return def;
    }();
    return cls;
}

class TIISNamespace {
public:
    TIISNamespace() { platform::MetabaseSites(); }  // throws when the metabase is missing or unreadable
};

const platform::TClassDef& IISNamespaceClass()
{
    static const auto cls = platform::TAutoClass<TIISNamespace>("IISNamespace", "{4B6C9F20-3E51-4D8A-9B7E-1F2A3C4D5E60}",
                                                                "{4B6C9F20-3E51-4D8A-9B7E-1F2A3C4D5E61}",
                                                                platform::TThreadingModel::Both, "Web server namespace")
                                .Administration();
    return cls;
}

}  // namespace accountadmin
