// The file and folder path members: disk paths and web addresses of a site's photo, file, library, image and
// import folders, folders made on demand, and library files deleted. None builds a data module.
#include "pageengine/FilePaths.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/FuncsWeb.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "core/RecordOwners.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

namespace pageengine {

namespace fs = std::filesystem;

namespace {

const char* const kVirtualFolder = "/Fennary/";
const char* const kNoPhoto = "No profile photo has been uploaded";

[[noreturn]] void Refuse(const std::string& why) { throw platform::EComError(platform::E_INVALIDARG, why); }

// The site's folder, spelt as on disk, without a trailing "/".
std::string SiteFolderOrRefuse(const std::string& site)
{
    if (!IsSiteFolderName(site)) Refuse("'" + site + "' is not a site name");
    std::string folder = FindSiteFolder(site);
    if (folder.empty()) Refuse("The site '" + site + "' does not exist");
    folder.pop_back();
    return folder;
}

std::string PlainNameOrRefuse(const std::string& text, const char* what)
{
    if (!IsPlainPathName(text)) Refuse(std::string("'") + text + "' is not a " + what);
    return text;
}

// path is folder itself or lies below it.
bool Inside(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// Position of the first occurrence of part in text, without regard to case; npos when absent.
std::size_t FindText(const std::string& text, std::string_view part)
{
    return platform::LowerCase(text).find(platform::LowerCase(part));
}

std::string FilePart(const std::string& path) { return fs::path(path).filename().string(); }

std::string FolderPart(const std::string& path) { return fs::path(path).parent_path().string(); }

// Makes the folder with its parents; "" when it is there, else why it could not be made. existed, when given, tells
// whether something was there already under that name.
std::string MakeFolder(const std::string& site, const std::string& relative, std::string& path, bool* existed = nullptr)
{
    path = GetDiskPath(site, relative);  // refuses before anything is made
    CheckFolderOwner(site, path);
    std::error_code looked;
    if (existed) *existed = fs::exists(fs::symlink_status(path, looked));
    try {
        path = GetDiskPath(site, relative, true);
    } catch (const platform::EPathError& error) {
        return error.what();
    }
    std::error_code error;
    if (!fs::is_directory(path, error)) return FilePart(path) + " is not a folder";
    return {};
}

// The answer of a member that makes a folder: its path, whether or not it could be made (the caller's upload then
// fails there); a folder that could not be made is logged.
std::string MadeFolderAnswer(const std::string& site, const std::string& relative)
{
    std::string path;
    const std::string error = MakeFolder(site, relative, path);
    if (!error.empty()) core::LogIgnoredError("Folder " + path, error);
    return path;
}

// The photo tag of a folder of the site: the newest file of the folder (GetPhotoFilename), or the no-photo text.
std::string ImageTag(const std::string& site, const std::string& relative, const std::string& extra)
{
    const std::string folder = GetDiskPath(site, relative);
    std::error_code error;
    if (!fs::is_directory(folder, error)) return kNoPhoto;
    const std::string photo = core::GetPhotoFilename(folder);
    if (!fs::is_regular_file(folder + "/" + photo, error)) return kNoPhoto;
    // The address as the disk spells it, one URL segment at a time.
    std::string address = "../Addrbooks";
    const std::string siteFolder = SiteFolderOrRefuse(site);
    const std::string below = fs::path(folder + "/" + photo).lexically_relative(FolderPart(siteFolder)).string();
    for (const std::string& segment : platform::SplitText(below, '/')) address += "/" + platform::UrlComponent(segment);
    return "<img src=\"" + platform::HtmlAttr(address) + "\"  " + extra + ">";
}

// The part of a library address from its marker on ("/Library" or "/LibraryUser"); refused without the marker.
std::string LibraryPart(const std::string& myDir, std::string_view marker)
{
    const std::size_t at = myDir.find(marker);
    if (at == std::string::npos) Refuse("'" + myDir + "' is not a folder of the library");
    return myDir.substr(at);
}

// The disk path of a library file's web address; only files in Library or LibraryUser of the site.
std::string LibraryFileOrRefuse(const std::string& site, const std::string& webAddress)
{
    const std::string path = RelativeToAbsolute(site, webAddress);
    const std::string siteFolder = SiteFolderOrRefuse(site);
    for (const char* library : {"Library", "LibraryUser"}) {
        std::string folder;
        try {
            folder = platform::ResolvePath(siteFolder, library);
        } catch (const platform::EPathError&) {
            continue;
        }
        if (path != folder && Inside(path, folder)) return path;
    }
    Refuse("'" + webAddress + "' is not a file of the library");
}

std::string DeleteLibraryFileFinal(const std::string& site, const std::string& myFile)
{
    const std::string path = LibraryFileOrRefuse(site, myFile);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) return "Error: " + FilePart(path) + " does not exist";
    if (fs::is_directory(status)) return "Error: " + FilePart(path) + " is not a file";
    if (!fs::remove(path, error))
        return "Error: " + (error ? error.message() : std::string("the file could not be deleted"));
    return FilePart(path);
}

// The folder CreateFolder makes, as a path inside the site's folder: "Addrbooks/<site>/..." under the data root. A
// blank name, which would name the current folder itself, is refused.
std::string NewFolderInSite(const std::string& site, const std::string& currentFolder, const std::string& name)
{
    if (platform::Trim(name).empty()) Refuse("FolderName: the new folder needs a name");
    const std::size_t at = FindText(currentFolder, "Addrbooks");
    const std::string text = (at == std::string::npos ? currentFolder : currentFolder.substr(at)) + name;
    std::string relative = platform::ReplaceAll(text, "\\", "/");
    const std::string prefix = "Addrbooks/" + site;
    if (!platform::StartsText(prefix, relative) || (relative.size() > prefix.size() && relative[prefix.size()] != '/'))
        Refuse("'" + currentFolder + "' is not a folder of the site " + site);
    return relative.substr(prefix.size());
}

std::string CreateFolderFinal(const std::string& site, const std::string& currentFolder, const std::string& name)
{
    std::string path;
    bool existed = false;
    const std::string error = MakeFolder(site, NewFolderInSite(site, currentFolder, name), path, &existed);
    if (!error.empty()) return "Error: " + error;
    return existed ? "Error: " + FilePart(path) + " exists already" : path;
}

// The options of a member whose arguments name a folder of the site (the disk path folderOf answers): the folder's
// contact or user is checked for the caller before the member runs.
TBuilderOptions FolderOwnerChecked(std::function<std::string(const TCall&)> folderOf)
{
    TBuilderOptions options;
    options.recordCheck = [folderOf = std::move(folderOf)](core::TDM& dm, const TCall& call) {
        RequireFolderVisible(dm, call.Arg("DataFromPath"), folderOf(call));
    };
    return options;
}

// The same for a member that names a contact's folder by the contact's key.
TBuilderOptions ContactChecked(const char* keyParam)
{
    TBuilderOptions options;
    options.recordCheck = [keyParam](core::TDM& dm, const TCall& call) {
        core::RequireRecordVisible(dm, "ADDRBOOK", call.Arg(keyParam));
    };
    return options;
}

std::string ArgSite(const TCall& call) { return call.Arg("DataFromPath"); }

const TBuilderRegistration kGetPhotoPath(
    "GetPhotoPath",
    [](TCall& call) {
        return MadeFolderAnswer(ArgSite(call),
                                "/Communications/" + PlainNameOrRefuse(call.Arg("UniqueID"), "record key"));
    },
    ContactChecked("UniqueID"));

const TBuilderRegistration kGetImgPath(
    "GetImgPath",
    [](TCall& call) {
        return ImageTag(ArgSite(call), "/Communications/" + PlainNameOrRefuse(call.Arg("Unique_ID"), "record key"),
                        "width=\"200\" ");
    },
    ContactChecked("Unique_ID"));

const TBuilderRegistration kGetFilesPath(
    "GetFilesPath",
    [](TCall& call) {
        return MadeFolderAnswer(ArgSite(call),
                                "/Communications/" + PlainNameOrRefuse(call.Arg("Unique_ID"), "record key") + "/Files");
    },
    ContactChecked("Unique_ID"));

const TBuilderRegistration kGetFilesImportPath("GetFilesImportPath", [](TCall& call) {
    return MadeFolderAnswer(ArgSite(call), "/Import/" + PlainNameOrRefuse(call.Arg("UserID"), "user id"));
});

const TBuilderRegistration kGetLibraryPath("GetLibraryPath", [](TCall& call) {
    const std::string site = ArgSite(call);
    SiteFolderOrRefuse(site);
    const std::string& path = call.Arg("Path");
    const std::size_t at = path.find("PageAt");
    // The part before "PageAt" is the address or folder of the calling page: a path, never markup.
    if (at != std::string::npos &&
        std::any_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(at),
                    [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"'; }))
        Refuse("The page path is not a path");
    const std::string text =
        (at == std::string::npos ? std::string() : path.substr(0, at)) + "Addrbooks/" + site + "/Library/";
    return platform::ReplaceAll(text, "\\", "/");
});

const TBuilderRegistration kGetGlobalLibraryPathRelative("GetGlobalLibraryPathRelative", [](TCall& call) {
    const std::string site = ArgSite(call);
    SiteFolderOrRefuse(site);
    return std::string(kVirtualFolder) + "Addrbooks/" + site + "/Library/";
});

const TBuilderRegistration kGetGlobalLibraryPath("GetGlobalLibraryPath", [](TCall& call) {
    return MadeFolderAnswer(ArgSite(call), LibraryPart(call.Arg("MyDir"), "/Library"));
});

const TBuilderRegistration kGetUserLibraryPathRelative("GetUserLibraryPathRelative", [](TCall& call) {
    const std::string site = ArgSite(call);
    const std::string user = PlainNameOrRefuse(call.Arg("UserID"), "user id");
    CheckFolderOwner(site, GetDiskPath(site, "/LibraryUser/" + user));
    return std::string(kVirtualFolder) + "Addrbooks/" + site + "/LibraryUser/" + user + "/";
});

const TBuilderRegistration kGetUserLibraryPath(
    "GetUserLibraryPath",
    [](TCall& call) { return MadeFolderAnswer(ArgSite(call), LibraryPart(call.Arg("MyDir"), "/LibraryUser")); },
    FolderOwnerChecked([](const TCall& call) {
        return GetDiskPath(ArgSite(call), LibraryPart(call.Arg("MyDir"), "/LibraryUser"));
    }));

const TBuilderRegistration kCreateFolder(
    "CreateFolder",
    [](TCall& call) { return CreateFolderFinal(ArgSite(call), call.Arg("CurrentFolder"), call.Arg("FolderName")); },
    FolderOwnerChecked([](const TCall& call) {
        const std::string site = ArgSite(call);
        return GetDiskPath(site, NewFolderInSite(site, call.Arg("CurrentFolder"), call.Arg("FolderName")));
    }));

const TBuilderRegistration kGetAbsFilename("GetAbsFilename", [](TCall& call) {
    return FilePart(RelativeToAbsolute(ArgSite(call), call.Arg("Filename")));
});

const TBuilderRegistration kGetAbsPath("GetAbsPath", [](TCall& call) {
    return FolderPart(RelativeToAbsolute(ArgSite(call), call.Arg("Filename")));
});

const TBuilderRegistration kDeleteLibraryFile(
    "DeleteLibraryFile", [](TCall& call) { return DeleteLibraryFileFinal(ArgSite(call), call.Arg("MyFile")); },
    FolderOwnerChecked([](const TCall& call) { return LibraryFileOrRefuse(ArgSite(call), call.Arg("MyFile")); }));

const TBuilderRegistration kGetGlobalPhotoPath("GetGlobalPhotoPath", [](TCall& call) {
    return MadeFolderAnswer(ArgSite(call), "/ImagesGlobal");
});

const TBuilderRegistration kGetGlobalImgPath("GetGlobalImgPath",
                                             [](TCall& call) { return ImageTag(ArgSite(call), "/ImagesGlobal", ""); });

}  // namespace

bool IsPlainPathName(const std::string& text) { return core::IsSiteFolderName(text); }

namespace {

// The contact or user a folder of the site belongs to: Communications/<contact key>, Import/<user id>,
// LibraryUser/<user id> and EMail/AttachSend/<user id>; nothing for another folder.
struct TFolderOwner {
    bool owned = false;
    core::TSiteKey kind = core::TSiteKey::User;
    std::string key;
};

TFolderOwner FolderOwnerOf(const std::string& siteFolder, const std::string& path)
{
    std::vector<std::string> parts;
    for (const auto& part : fs::path(path).lexically_relative(siteFolder)) parts.push_back(part.string());
    const auto is = [&](std::size_t i, const char* name) {
        return parts.size() > i && platform::SameText(parts[i], name);
    };
    if (is(0, "Communications") && parts.size() >= 2) return {true, core::TSiteKey::Contact, parts[1]};
    if ((is(0, "Import") || is(0, "LibraryUser")) && parts.size() >= 2) return {true, core::TSiteKey::User, parts[1]};
    if (is(0, "EMail") && is(1, "AttachSend") && parts.size() >= 3) return {true, core::TSiteKey::User, parts[2]};
    return {};
}

}  // namespace

void CheckFolderOwner(const std::string& site, const std::string& path)
{
    const std::string siteFolder = SiteFolderOrRefuse(site);
    const TFolderOwner owner = FolderOwnerOf(siteFolder, path);
    if (!owner.owned || core::SiteHasKey(siteFolder + "/", owner.kind, owner.key)) return;
    Refuse(owner.kind == core::TSiteKey::Contact ? "The site " + site + " has no contact with that key"
                                                 : "The site " + site + " has no user with that id");
}

void RequireFolderVisible(core::TDM& dm, const std::string& site, const std::string& path)
{
    const TFolderOwner owner = FolderOwnerOf(SiteFolderOrRefuse(site), path);
    if (!owner.owned) return;
    if (owner.kind == core::TSiteKey::Contact)
        core::RequireRecordVisible(dm, "ADDRBOOK", owner.key);
    else
        core::RequireOwnerVisible(dm, owner.key, "this folder");
}

std::string GetDiskPath(const std::string& site, const std::string& relative, bool createFolders)
{
    const std::string siteFolder = SiteFolderOrRefuse(site);
    std::string inside = platform::ReplaceAll(relative, "\\", "/");
    while (!inside.empty() && inside.front() == '/') inside.erase(0, 1);
    if (createFolders)
        return platform::ResolvePath(siteFolder, inside, true);  // EPathError when a folder cannot be made
    try {
        return platform::ResolvePath(siteFolder, inside);
    } catch (const platform::EPathError& error) {
        Refuse("'" + relative + "' is not a path inside the site " + site + ": " + error.what());
    }
}

std::string GetRelativePath(const std::string& site, const std::string& relative)
{
    return "../Addrbooks/" + site + platform::ReplaceAll(relative, "\\", "/");
}

std::string RelativeToAbsolute(const std::string& site, const std::string& webAddress)
{
    const std::string siteFolder = SiteFolderOrRefuse(site);
    const std::size_t at = FindText(webAddress, kVirtualFolder);
    if (at == std::string::npos) Refuse("'" + webAddress + "' is not an address of the data root");
    const std::string relative = webAddress.substr(at + std::string_view(kVirtualFolder).size());
    std::string root = DataRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string path;
    try {
        path = platform::ResolvePath(root, relative);
    } catch (const platform::EPathError& error) {
        Refuse("'" + webAddress + "' is not an address inside the site " + site + ": " + error.what());
    }
    if (path == siteFolder || !Inside(path, siteFolder))
        Refuse("'" + webAddress + "' is not an address inside the site " + site);
    return path;
}

}  // namespace pageengine
