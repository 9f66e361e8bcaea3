#pragma once
// The stand-in for this computer's local accounts ("WinNT:" of the account library): groups in order with their
// description, groupType and member paths, kept in the store "accounts.json"; users either in the same store
// (AccountSource=file, the default: name, full name, description, yescrypt hash) or the machine's own users
// (AccountSource=system: getpwent within UID_MIN..UID_MAX of /etc/login.defs, logins through PAM service
// PamService, default "tessaly"). Nothing here changes the machine's users or groups.
//
// Store layout:
//   {"groups": [{"name": "Administrators", "description": "...", "groupType": 4,
//                "members": ["WinNT://HOST/admin", "WinNT://OFFICE/jsmith"]}],
//    "users":  [{"name": "admin", "fullName": "...", "description": "...", "password": "$y$..."}]}
//
// Failures are EComError with the codes the account calls of the platform give.
#include <string>
#include <string_view>
#include <vector>

#include "platform/ComError.h"

namespace platform {

inline constexpr HRESULT E_LOGON_FAILURE = MakeHResult(0x8007052Eu);  // unknown user name or bad password
inline constexpr HRESULT E_BAD_NETPATH = MakeHResult(0x80070035u);    // another computer
inline constexpr HRESULT E_GROUP_NOT_FOUND = MakeHResult(0x800708ACu);
inline constexpr HRESULT E_USER_NOT_FOUND = MakeHResult(0x800708ADu);
inline constexpr HRESULT E_GROUP_EXISTS = MakeHResult(0x80070563u);
inline constexpr HRESULT E_MEMBER_IN_GROUP = MakeHResult(0x80070562u);
inline constexpr HRESULT E_MEMBER_NOT_IN_GROUP = MakeHResult(0x80070561u);
inline constexpr HRESULT E_ADS_BAD_PATHNAME = MakeHResult(0x80005000u);
inline constexpr HRESULT E_DOMAIN_UNREACHABLE = MakeHResult(0x8007054Bu);  // the directory cannot be contacted
inline constexpr HRESULT E_DIRECTORY_LOGON = MakeHResult(0x80040E09u);     // a refused directory logon

struct TLocalGroup {
    std::string name;
    std::string description;
    int groupType = 4;
    std::vector<std::string> members;  // ADsPaths, "WinNT://" + domain or computer + "/" + account
};

struct TLocalUser {
    std::string name;
    std::string fullName;
    std::string description;
};

// True for this computer's name (ComputerName(), "." or "localhost"), compared without regard to case.
bool IsThisComputer(std::string_view name);
// EComError E_BAD_NETPATH for any other computer.
void CheckThisComputer(std::string_view name);
// The account name of a member path: the text after its last "/".
std::string MemberName(std::string_view adsPath);
// The domain or computer of a member path: between "WinNT://" and the last "/" ("" when there is none).
std::string MemberDomain(std::string_view adsPath);

// One reading of the store, for one member call.
class TLocalAccounts {
public:
    TLocalAccounts();  // reads accounts.json

    const std::vector<TLocalGroup>& Groups() const { return m_groups; }
    // By name without regard to case; nullptr when there is none.
    const TLocalGroup* FindGroup(std::string_view name) const;
    // The same; EComError E_GROUP_NOT_FOUND when there is none.
    const TLocalGroup& Group(std::string_view name) const;
    // The users of the account source, in order.
    std::vector<TLocalUser> Users() const;
    // The login check: nothing when the password is right, else EComError E_LOGON_FAILURE. The user name is
    // compared without regard to case in the store (as the platform's logon does).
    void Logon(const std::string& user, const std::string& password) const;

private:
    std::vector<TLocalGroup> m_groups;
    std::vector<TLocalUser> m_users;
    std::vector<std::string> m_hashes;  // parallel to m_users
};

// Changes, each one update of the store under its lock.
void CreateLocalGroup(const std::string& name, const std::string& description, int groupType);  // E_GROUP_EXISTS
// The group prefix + n for the first n in first..last that no group has, made in the same update; "" when all
// are taken.
std::string CreateNumberedLocalGroup(const std::string& prefix, int first, int last, const std::string& description,
                                     int groupType);
void SetLocalGroupDescription(const std::string& name, const std::string& description);
void DeleteLocalGroup(const std::string& name);
void AddLocalGroupMember(const std::string& group, const std::string& adsPath);     // E_MEMBER_IN_GROUP
void RemoveLocalGroupMember(const std::string& group, const std::string& adsPath);  // E_MEMBER_NOT_IN_GROUP

// The machine's users with a UID within UID_MIN..UID_MAX of loginDefs (defaults 1000..60000), in getpwent order,
// the full name from the first field of the GECOS text.
std::vector<TLocalUser> SystemUsers(const std::string& loginDefs = "/etc/login.defs");
// The PAM login check (service PamService); the password is wiped from our buffers afterwards.
bool PamLogon(const std::string& user, const std::string& password);

}  // namespace platform
