#pragma once
// Files of a data root that hold the system's own data and settings (the databases, the INI and registry files
// with the database password, keys and the host token, logs, lock files) and every copy an editor, a backup or a
// writer leaves beside them. Nothing that faces a user (the web folder, mail attachments, file stores) may hand
// one of them out: they all ask here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// By the name alone: a name that begins with "." (hidden files, editor swap files), or whose name carries a
// database, INI, log or lock extension anywhere after its first dot, with or without a suffix after it
// ("Data.fdb.old", "registry.ini~", "Tessaly.ini.save", "Tessaly.ini.tmp123_4", "#Tessaly.ini#").
bool IsPrivateFileName(std::string_view name);

// IsPrivateFileName, or the registry file (RegistryFilePath) or a copy of it beside it ("keys.cfg.bak"), or a file
// anywhere in the store folder (StoreFolder: accounts, directory, metabase and services).
bool IsPrivateFile(const std::string& path);

// ---- A site's own files

// The data root's public files are the page folders, skins, images, browser libraries and help; a site's files
// (everything in Addrbooks/<site>/, and the mail folder trees of its users, PageEmail/XTree/temp/<site>/<user>.js)
// are its users' and contacts' and go only to a live session of that site whose caller may see their owner. What the
// path tells of the owner:
enum class TFileOwner {
    User,         // a user's own folder, key the user id: Email/Attach/<id> (the mail viewer's output),
                  // Email/AttachSend/<id>, Import/<id>, LibraryUser/<id>, Email/Temp/<account>/<id> (an IMAP work
                  // folder), and the user's mail folder tree
    Contact,      // Communications/<key>: the contact's photo and files, key its UNIQUE_ID
    MailAccount,  // Email/Accounts/<id> (collected messages) and Email/Temp/<id> (its folder tree), key its ACCOUNTID
    Order,        // Temp/<key>.<extension>: the invoice of the order key names (OUNIQUE_ID)
    Library,      // Library: the site's shared library
    SiteUsers,    // Templates, Email/Templates, ImagesGlobal: what the pages of every user of the site load
    Unknown,      // anything else of the site (exports, imports, lists, documents...): an owner nobody can name
};

struct TSiteFile {
    std::string site;  // the site's folder name, as the path spells it
    TFileOwner owner = TFileOwner::Unknown;
    std::string key;  // the user id, contact key, account id or order key the path names; "" for the others
};

// The site a file of the data root belongs to, and what names its owner, for its path below the data root split into
// its parts ("Addrbooks", "Acme", "Temp", "K1.pdf"; names compared without regard to case); nothing for a file of no
// site, which the rules of the data root's public folders decide.
std::optional<TSiteFile> SiteFileOf(const std::vector<std::string>& parts);

// The page engine's class that tells whether a session may read a site's file (the host asks it, as only the page
// engine reaches a site's database); no host answers its members over HTTP. Its member MayReadFile(Path, SessionID)
// takes the path below the data root ("Addrbooks/Acme/Temp/K1.pdf") and answers an HTTP status: 200 (may read), 401
// (no live session of the file's site), 403 (the caller may not see the file's owner) or 404 (no such site).
inline constexpr const char* kFileAccessProgId = "Lunetta.FileAccess";

}  // namespace platform
