#pragma once
// The members of the interface _AuthCRM, as rows (platform/MemberRows.h) in interface (vtable) order with their
// dispids. The order is binding: the setup programs call members by the dispids of this table (they include this
// header and link nothing). Parameter kinds: V = Variant, S = text, I2 = 16-bit integer; a "Ref" suffix marks a
// by-reference parameter. Every result is named "Result".
#include <array>
#include <cstdint>

#include "platform/MemberRows.h"

namespace accountadmin {

namespace members_detail {
using platform::TParamRow;
using platform::TParamType;
constexpr TParamRow V(const char* n) { return {n, TParamType::Variant, false}; }
constexpr TParamRow VRef(const char* n) { return {n, TParamType::Variant, true}; }
constexpr TParamRow S(const char* n) { return {n, TParamType::Text, false}; }
constexpr TParamRow SRef(const char* n) { return {n, TParamType::Text, true}; }
constexpr TParamRow I2(const char* n) { return {n, TParamType::I2, false}; }
constexpr auto kNone = platform::TResultType::None;
constexpr auto kVariant = platform::TResultType::Variant;
constexpr auto kText = platform::TResultType::Text;
constexpr auto kBool = platform::TResultType::Bool;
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

// The table is written in members_detail, where the short parameter notation is in scope.
namespace members_detail {
// clang-format off
// Every member changes or reveals the machine's accounts, sites and services: the administration token guards them.
inline constexpr std::array<platform::TMemberRow, 23> kAuthMembers = platform::AllGated(std::array<platform::TMemberRow, 23>{{
    {0x60030000, "ImportProfileAdmins", {V("psFileName"), V("psAuthString"), V("psComputerName")}, kVariant,
     "Result"},
    {0x60030001, "AuthenticateUser",
     {V("psComputerName"), V("psNTDomain"), V("psUserName"), V("psPassword"), VRef("pvGroupList"),
      VRef("pvGroupNames"), V("psAdminGroup"), V("psLoginType"), VRef("pvError")}, kVariant, "Result"},
    {0x60030002, "GetGroupList", {V("sNTDomain"), V("sUserName"), V("sLoginType"), VRef("pvError")}, kVariant,
     "Result"},
    {0x60030003, "AddUserToGroup",
     {V("psUserProvider"), V("psComputerName"), V("psUserToAdd"), V("psGroupToAddTo"), VRef("pvError")}, kVariant,
     "Result"},
    {0x60030004, "RemoveUserFromGroup",
     {V("psNTDomain"), V("psUserToRemove"), V("psGroupToRemoveFrom"), VRef("pvError")}, kVariant, "Result"},
    {0x60030005, "GenerateGroups",
     {V("sNTDomain"), V("sUserName"), V("sPassword"), V("sRemoveRedundant"), VRef("pvError")}, kVariant, "Result"},
    {0x60030006, "GetAllUsers",
     {V("psUserProvider"), V("psComputerName"), V("psCurrentGroup"), V("psShowGroups"), VRef("pvError")}, kVariant,
     "Result"},
    {0x60030007, "GetAllUsersList", {V("sNTDomain"), V("sUserName"), V("sPassword"), VRef("pvError")}, kVariant,
     "Result"},
    {0x60030009, "CreateVirtualWebServer",
     {S("IP"), S("Port"), S("RootDir"), S("ServerComment"), SRef("pvError")}, kText, "Result"},
    {0x6003000A, "CreateVirtualWebServer2",
     {S("IP"), S("Port"), S("RootDir"), S("ServerComment"), S("VirtualDirectoryName"), S("ActionIfExists"),
      SRef("pvError")}, kText, "Result"},
    {0x6003000B, "GetVirtualWebServers", {SRef("pvError")}, kText, "Result"},
    {0x6003000C, "StartVirtualWebServer", {SRef("ServerName"), SRef("pvError")}, kBool, "Result"},
    {0x6003000D, "CreateVirtualDir", {SRef("ServerName"), SRef("VirtDirName"), SRef("DirPath"), SRef("pvError")},
     kBool, "Result"},
    {0x6003000E, "AddFavorite", {SRef("pURL"), SRef("pTitle"), SRef("pvError")}, kBool, "Result"},
    {0x6003000F, "AddExternalGroup",
     {V("sNTDomain"), V("sUserName"), V("sPassword"), V("sGroupDescription"), VRef("pvError")}, kVariant, "Result"},
    {0x60030010, "GetAllGroupsList", {V("sNTDomain"), V("sUserName"), V("sPassword"), VRef("pvError")}, kVariant,
     "Result"},
    {0x60030011, "UpdateGroup",
     {V("sNTDomain"), V("sUserName"), V("sPassword"), V("sGroupName"), V("sGroupDescription"), V("sAction"),
      VRef("pvError")}, kVariant, "Result"},
    {0x60030012, "GetMergeServiceStatus", {V("pComputerName"), V("pPrefix"), V("pVersion"), VRef("pvError")}, kText,
     "Result"},
    {0x60030013, "PerformServiceAction",
     {V("pComputerName"), V("pPrefix"), V("pVersion"), V("pAction"), VRef("pvError")}, kNone, "Result"},
    {0x60030015, "GetIPs", {SRef("pvError")}, kText, "Result"},
    {0x60030016, "SetServiceAccount",
     {V("pPrefix"), V("pVersion"), V("pUserName"), V("pPassword"), VRef("pvError")}, kText, "Result"},
    {0x60030017, "GetServiceAccount", {V("pPrefix"), V("pVersion"), VRef("pvError")}, kText, "Result"},
    {0x60030018, "GetIPForConnection", {S("ConnectionName"), I2("IPIndex"), SRef("pvError")}, kText, "Result"},
}}, platform::AdminToken());
// clang-format on
}  // namespace members_detail

using members_detail::kAuthMembers;

}  // namespace accountadmin
