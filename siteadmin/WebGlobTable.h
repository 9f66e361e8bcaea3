#pragma once
// The class WebGlob (ProgID Stavrel.WebGlob) of libstavrel.so as data: its identities and its members in
// interface order with their dispids and text parameters; every member answers a text named "Text".
// Header only: the setup program includes it to call members by dispid and links nothing of the library.
#include <array>
#include <cstddef>
#include <string_view>

namespace siteadmin {

inline constexpr const char* kProgId = "Stavrel.WebGlob";
inline constexpr const char* kClsid = "{6D3B2A23-D9F7-43BF-A0B6-8E24F2BA21F8}";
inline constexpr const char* kInterfaceId = "{4B0CEC77-7E0B-49C8-9C7C-325BEAF5CFCB}";
inline constexpr const char* kTypeLibId = "{45077ACA-D248-4E6E-9CC2-660E6FA8C158}";
inline constexpr const char* kClassDescription = "WebGlob Object";
inline constexpr const char* kInterfaceDescription = "Dispatch interface for WebGlob Object";
inline constexpr const char* kResultName = "Text";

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

struct TWebGlobMember {
    TWebGlobDispid dispid;
    std::string_view name;
    std::array<std::string_view, 5> params;  // the first paramCount are used
    std::size_t paramCount;
};

inline constexpr std::array<TWebGlobMember, 21> kWebGlobMembers = {{
    {kGetRegValue, "GetRegValue", {"TheVar"}, 1},
    {kGetTheComputerName, "GetTheComputerName", {}, 0},
    {kIsServerAdministrator, "IsServerAdministrator", {"Username", "Password"}, 2},
    {kGetDataBasesSelect, "GetDataBasesSelect", {"Profile"}, 1},
    {kGetVersion, "GetVersion", {}, 0},
    {kGetDisplayVersion, "GetDisplayVersion", {}, 0},
    {kGetProductBuild, "GetProductBuild", {}, 0},
    {kGetBaseFolder, "GetBaseFolder", {}, 0},
    {kGetLanguages, "GetLanguages", {"DefLanguage"}, 1},
    {kGetServerGroups, "GetServerGroups", {"ServerGrp", "StartAt", "ShowCount", "EditType", "Groups"}, 5},
    {kGetLogSourcesUsed, "GetLogSourcesUsed", {}, 0},
    {kEditSite, "EditSite", {"Groupname", "SiteName", "EditType"}, 3},
    {kDeleteSite, "DeleteSite", {"Groupname", "SiteName"}, 2},
    {kSuspendSite, "SuspendSite", {"Groupname", "SiteName"}, 2},
    {kSaveSite, "SaveSite", {"Groupname", "SiteName", "NumAllowed", "SessionID"}, 4},
    {kSiteSuspended, "SiteSuspended", {"SiteName"}, 1},
    {kGetUsersUsed, "GetUsersUsed", {"SessionID", "Language"}, 2},
    {kIsValidServerAdmin, "IsValidServerAdmin", {"DataFromPath", "Username", "Password", "IP", "SessionID"}, 5},
    {kGetPassData, "GetPassData", {"SessionID"}, 1},
    {kSavePassword, "SavePassword", {"ThePass", "Question", "Answer"}, 3},
    {kGetServerPassword, "GetServerPassword", {"Answer"}, 1},
}};

}  // namespace siteadmin
