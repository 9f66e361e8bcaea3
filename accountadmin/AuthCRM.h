#pragma once
// The class AuthCRM of libkellisant.so: account, profile-group, web-server and service administration for the
// administration pages and the setup programs. The class keeps no state; each member stands alone and reads the
// stores it needs once per call.
#include <string>

#include "platform/Automation.h"

namespace accountadmin {

class TAuthCRM {};

using platform::TArgs;
using platform::Variant;

// Logins (the members' arguments in the order of accountadmin/AuthCRMMembers.h).
Variant AuthenticateUser(TArgs& args);
Variant GetGroupList(TArgs& args);
// The group list itself, for GetAllUsers: "" and the appended report in error on a failure.
std::string GroupList(const std::string& computer, const std::string& userName, const std::string& loginType,
                      std::string& error);

// Profile groups.
Variant ImportProfileAdmins(TArgs& args);
Variant AddUserToGroup(TArgs& args);
Variant RemoveUserFromGroup(TArgs& args);
Variant GenerateGroups(TArgs& args);
Variant AddExternalGroup(TArgs& args);
Variant UpdateGroup(TArgs& args);

// User and group lists.
Variant GetAllUsers(TArgs& args);
Variant GetAllUsersList(TArgs& args);
Variant GetAllGroupsList(TArgs& args);

// Web-server sites and virtual folders.
Variant CreateVirtualWebServer(TArgs& args);
Variant CreateVirtualWebServer2(TArgs& args);
Variant GetVirtualWebServers(TArgs& args);
Variant StartVirtualWebServer(TArgs& args);
Variant CreateVirtualDir(TArgs& args);
Variant AddFavorite(TArgs& args);

// Services and network addresses.
Variant GetMergeServiceStatus(TArgs& args);
Variant PerformServiceAction(TArgs& args);
Variant GetIPs(TArgs& args);
Variant SetServiceAccount(TArgs& args);
Variant GetServiceAccount(TArgs& args);
Variant GetIPForConnection(TArgs& args);

const platform::TClassDef& AuthCRMClass();
// IISNamespace: no members; its creation succeeds only when the metabase store is there and readable (the
// web-server presence test of the setup programs).
const platform::TClassDef& IISNamespaceClass();

}  // namespace accountadmin
