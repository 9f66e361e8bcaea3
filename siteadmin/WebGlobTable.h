#pragma once
// The class WebGlob (ProgID Stavrel.WebGlob) of libstavrel.so as data: its identities and its members as rows
// (platform/MemberRows.h) in interface order with their dispids and text parameters; every member answers a text
// named "Text" (the rows' default).
// Header only: the setup program includes it to call members by dispid and links nothing of the library.
#include <array>

#include "platform/MemberRows.h"

namespace siteadmin {

inline constexpr const char* kProgId = "Stavrel.WebGlob";
inline constexpr const char* kClsid = "{6D3B2A23-D9F7-43BF-A0B6-8E24F2BA21F8}";
inline constexpr const char* kInterfaceId = "{4B0CEC77-7E0B-49C8-9C7C-325BEAF5CFCB}";
inline constexpr const char* kTypeLibId = "{45077ACA-D248-4E6E-9CC2-660E6FA8C158}";
inline constexpr const char* kClassDescription = "WebGlob Object";
inline constexpr const char* kInterfaceDescription = "Dispatch interface for WebGlob Object";

// The dispids.
enum TWebGlobDispid : int {
    kGetRegValue = 201,
    kGetTheComputerName = 202,
    kIsServerAdministrator = 203,
    kGetDataBasesSelect = 204,
    kGetVersion = 210,
    kGetDisplayVersion = 211,
    kGetProductBuild = 212,
    kGetBaseFolder = 213,
    kGetLanguages = 215,
    kGetServerGroups = 216,
    kGetLogSourcesUsed = 217,
    kEditSite = 218,
    kDeleteSite = 219,
    kSuspendSite = 220,
    kSaveSite = 221,
    kSiteSuspended = 222,
    kGetUsersUsed = 224,
    kIsValidServerAdmin = 225,
    kGetPassData = 226,
    kSavePassword = 227,
    kGetServerPassword = 228,
};

// clang-format off
// Every member changes or reveals the installation: the administration token guards them all.
inline constexpr std::array<platform::TMemberRow, 21> kWebGlobMembers = platform::AllGated(std::array<platform::TMemberRow, 21>{{
    {kGetRegValue, "GetRegValue", {"TheVar"}},
    {kGetTheComputerName, "GetTheComputerName", {}},
    {kIsServerAdministrator, "IsServerAdministrator", {"Username", "Password"}},
    {kGetDataBasesSelect, "GetDataBasesSelect", {"Profile"}},
    {kGetVersion, "GetVersion", {}},
    {kGetDisplayVersion, "GetDisplayVersion", {}},
    {kGetProductBuild, "GetProductBuild", {}},
    {kGetBaseFolder, "GetBaseFolder", {}},
    {kGetLanguages, "GetLanguages", {"DefLanguage"}},
    // The site list and the profile form are pages the system builds.
    {kGetServerGroups, "GetServerGroups", {"ServerGrp", "StartAt", "ShowCount", "EditType", "Groups"},
     platform::TResultType::Text, "Text", platform::TResultEncoding::Text, platform::TAnswerKind::StaffPage},
    {kGetLogSourcesUsed, "GetLogSourcesUsed", {}},
    {kEditSite, "EditSite", {"Groupname", "SiteName", "EditType"}, platform::TResultType::Text, "Text",
     platform::TResultEncoding::Text, platform::TAnswerKind::StaffPage},
    {kDeleteSite, "DeleteSite", {"Groupname", "SiteName"}},
    {kSuspendSite, "SuspendSite", {"Groupname", "SiteName"}},
    {kSaveSite, "SaveSite", {"Groupname", "SiteName", "NumAllowed", "SessionID"}},
    {kSiteSuspended, "SiteSuspended", {"SiteName"}},
    {kGetUsersUsed, "GetUsersUsed", {"SessionID", "Language"}},
    {kIsValidServerAdmin, "IsValidServerAdmin", {"DataFromPath", "Username", "Password", "IP", "SessionID"}},
    {kGetPassData, "GetPassData", {"SessionID"}},
    {kSavePassword, "SavePassword", {"ThePass", "Question", "Answer"}},
    {kGetServerPassword, "GetServerPassword", {"Answer"}},
}}, platform::AdminToken());
// clang-format on

}  // namespace siteadmin
