#pragma once
// The files and folders of a site: where a contact's photo and files, the company and user libraries, the global
// image and the import files lie on disk, and the web addresses that lead to them. A site's folder is
// <data root>Addrbooks/<site>/; the web application reaches the data root as "/Fennary/", and pages one level
// below the application reach the site folders as "../Addrbooks/<site>".
//
// Every disk path made from request or stored text goes through the path helper (platform/Paths.h): "\" reads as
// "/", components match what exists without regard to letter case, and a path that would leave the site's folder
// (or a site that does not exist) fails with EComError E_INVALIDARG before anything on disk is touched, and so does a
// folder of a contact or user that the site does not have (CheckFolderOwner).
//
//   std::string files = pageengine::GetDiskPath("Default", "/Communications/" + key + "/Files");
//   std::string link = pageengine::GetRelativePath("Default", "/Library/price list.pdf");
//   std::string file = pageengine::RelativeToAbsolute("Default", "/Fennary/Addrbooks/Default/Library/a.pdf");
#include <string>

namespace core {
class TDM;
}

namespace pageengine {

// The site's folder followed by relative (a path inside it, "\" or "/" separated, usually beginning with a
// separator), spelt as the disk spells it, without a trailing "/". With createFolders every missing folder of
// the path is made (one spelling for what it makes). Throws EComError E_INVALIDARG when site is not one folder
// name or names no site folder, or when relative holds "..", NUL or would otherwise leave the site's folder.
std::string GetDiskPath(const std::string& site, const std::string& relative, bool createFolders = false);

// "../Addrbooks/" + site + relative, with "\" written as "/": a web address for a page one level below the
// application. Only composes text.
std::string GetRelativePath(const std::string& site, const std::string& relative);

// The disk path of a web address of a site's file or folder: the part after its first "/Fennary/" (the virtual
// folder of the data root) read under the data root, spelt as the disk spells it, without a trailing "/". Throws
// EComError E_INVALIDARG when the address holds no "/Fennary/" or leads anywhere but into that site's folder.
std::string RelativeToAbsolute(const std::string& site, const std::string& webAddress);

// Folders that belong to a contact or a user are made, and their paths answered, only for one the site's database
// holds: for a disk path inside the site's folder (as GetDiskPath answers it) below Communications/<contact key>,
// Import/<user id>, LibraryUser/<user id> or EMail/AttachSend/<user id>, throws EComError E_INVALIDARG when the site
// has no such contact or user. Any other path passes.
void CheckFolderOwner(const std::string& site, const std::string& path);
// For a path as CheckFolderOwner takes it: throws core::EAccessDenied when the folder's contact or user is one whose
// records dm.Caller may not see (core/RecordOwners.h). Any other path passes.
void RequireFolderVisible(core::TDM& dm, const std::string& site, const std::string& path);

// True when text is one plain path component (a record key, a user id, a file name): not blank, not "." or
// "..", no "/" or "\", no control character.
bool IsPlainPathName(const std::string& text);

}  // namespace pageengine
