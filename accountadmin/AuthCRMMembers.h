#pragma once
// The members of the interface _AuthCRM, as data in interface (vtable) order with their dispids. The order is
// binding: the setup programs call members by the dispids of this table (they include this header and link
// nothing). Parameter kinds: V = Variant, S = text, B = boolean, I2 = 16-bit integer; a trailing "&" marks a
// by-reference parameter.
#include <array>
#include <cstdint>

namespace accountadmin {

enum class TKind { None, V, S, B, I2 };

struct TAuthParam {
    const char* name;
    TKind kind;
    bool byRef;
};

struct TAuthMember {
    const char* name;
    std::int32_t dispid;
    TKind result;
    std::array<TAuthParam, 9> params;  // the first paramCount are used
    int paramCount;
};

namespace members_detail {
constexpr TAuthParam V(const char* n) { return {n, TKind::V, false}; }
constexpr TAuthParam VRef(const char* n) { return {n, TKind::V, true}; }
constexpr TAuthParam S(const char* n) { return {n, TKind::S, false}; }
constexpr TAuthParam SRef(const char* n) { return {n, TKind::S, true}; }
constexpr TAuthParam I2(const char* n) { return {n, TKind::I2, false}; }
}  // namespace members_detail

inline constexpr const char* kAuthProgId = "FennaryAuth.AuthCRM";
inline constexpr const char* kAuthClsid = "{375FF26E-3A5B-4C6A-A02E-8B31ED34F24E}";
inline constexpr const char* kAuthIid = "{D63AD02E-DAAA-41BB-BBAA-43511F116F1F}";

// The dispids the setup programs call.
inline constexpr std::int32_t kDispCreateVirtualWebServer2 = 0x6003000A;
inline constexpr std::int32_t kDispStartVirtualWebServer = 0x6003000C;
inline constexpr std::int32_t kDispSetServiceAccount = 0x60030016;
inline constexpr std::int32_t kDispGetServiceAccount = 0x60030017;
inline constexpr std::int32_t kDispGetIPForConnection = 0x60030018;

using namespace members_detail;
inline constexpr std::array<TAuthMember, 23> kAuthMembers{{
    {"ImportProfileAdmins", 0x60030000, TKind::V, {V("psFileName"), V("psAuthString"), V("psComputerName")}, 3},
    {"AuthenticateUser", 0x60030001, TKind::V,
     {V("psComputerName"), V("psNTDomain"), V("psUserName"), V("psPassword"), VRef("pvGroupList"),
      VRef("pvGroupNames"), V("psAdminGroup"), V("psLoginType"), VRef("pvError")}, 9},
    {"GetGroupList", 0x60030002, TKind::V, {V("sNTDomain"), V("sUserName"), V("sLoginType"), VRef("pvError")}, 4},
    {"AddUserToGroup", 0x60030003, TKind::V,
     {V("psUserProvider"), V("psComputerName"), V("psUserToAdd"), V("psGroupToAddTo"), VRef("pvError")}, 5},
    {"RemoveUserFromGroup", 0x60030004, TKind::V,
     {V("psNTDomain"), V("psUserToRemove"), V("psGroupToRemoveFrom"), VRef("pvError")}, 4},
    {"GenerateGroups", 0x60030005, TKind::V,
     {V("sNTDomain"), V("sUserName"), V("sPassword"), V("sRemoveRedundant"), VRef("pvError")}, 5},
    {"GetAllUsers", 0x60030006, TKind::V,
     {V("psUserProvider"), V("psComputerName"), V("psCurrentGroup"), V("psShowGroups"), VRef("pvError")}, 5},
    {"GetAllUsersList", 0x60030007, TKind::V, {V("sNTDomain"), V("sUserName"), V("sPassword"), VRef("pvError")}, 4},
    {"CreateVirtualWebServer", 0x60030009, TKind::S,
     {S("IP"), S("Port"), S("RootDir"), S("ServerComment"), SRef("pvError")}, 5},
    {"CreateVirtualWebServer2", 0x6003000A, TKind::S,
     {S("IP"), S("Port"), S("RootDir"), S("ServerComment"), S("VirtualDirectoryName"), S("ActionIfExists"),
      SRef("pvError")}, 7},
    {"GetVirtualWebServers", 0x6003000B, TKind::S, {SRef("pvError")}, 1},
    {"StartVirtualWebServer", 0x6003000C, TKind::B, {SRef("ServerName"), SRef("pvError")}, 2},
    {"CreateVirtualDir", 0x6003000D, TKind::B,
     {SRef("ServerName"), SRef("VirtDirName"), SRef("DirPath"), SRef("pvError")}, 4},
    {"AddFavorite", 0x6003000E, TKind::B, {SRef("pURL"), SRef("pTitle"), SRef("pvError")}, 3},
    {"AddExternalGroup", 0x6003000F, TKind::V,
     {V("sNTDomain"), V("sUserName"), V("sPassword"), V("sGroupDescription"), VRef("pvError")}, 5},
    {"GetAllGroupsList", 0x60030010, TKind::V, {V("sNTDomain"), V("sUserName"), V("sPassword"), VRef("pvError")}, 4},
    {"UpdateGroup", 0x60030011, TKind::V,
     {V("sNTDomain"), V("sUserName"), V("sPassword"), V("sGroupName"), V("sGroupDescription"), V("sAction"),
      VRef("pvError")}, 7},
    {"GetMergeServiceStatus", 0x60030012, TKind::S,
     {V("pComputerName"), V("pPrefix"), V("pVersion"), VRef("pvError")}, 4},
    {"PerformServiceAction", 0x60030013, TKind::None,
     {V("pComputerName"), V("pPrefix"), V("pVersion"), V("pAction"), VRef("pvError")}, 5},
    {"GetIPs", 0x60030015, TKind::S, {SRef("pvError")}, 1},
    {"SetServiceAccount", 0x60030016, TKind::S,
     {V("pPrefix"), V("pVersion"), V("pUserName"), V("pPassword"), VRef("pvError")}, 5},
    {"GetServiceAccount", 0x60030017, TKind::S, {V("pPrefix"), V("pVersion"), VRef("pvError")}, 3},
    {"GetIPForConnection", 0x60030018, TKind::S, {S("ConnectionName"), I2("IPIndex"), SRef("pvError")}, 3},
}};

}  // namespace accountadmin
