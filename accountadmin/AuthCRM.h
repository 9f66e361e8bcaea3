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

// The directory branch's helpers, shared by the logins and the lists.
struct TDirectoryBase;

const platform::TClassDef& AuthCRMClass();

}  // namespace accountadmin
