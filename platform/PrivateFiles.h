#pragma once
// Files of a data root that hold the system's own data and settings (the databases, the INI and registry files
// with the database password, keys and the host token, logs, lock files) and every copy an editor, a backup or a
// writer leaves beside them. Nothing that faces a user (the web folder, mail attachments, file stores) may hand
// one of them out: they all ask here.
#include <string>
#include <string_view>

namespace platform {

// By the name alone: a name that begins with "." (hidden files, editor swap files), or whose name carries a
// database, INI, log or lock extension anywhere after its first dot, with or without a suffix after it
// ("Data.fdb.old", "registry.ini~", "Tessaly.ini.save", "Tessaly.ini.tmp123_4", "#Tessaly.ini#").
bool IsPrivateFileName(std::string_view name);

// IsPrivateFileName, or the registry file (RegistryFilePath) or a copy of it beside it ("keys.cfg.bak"), or a file
// anywhere in the store folder (StoreFolder: accounts, directory, metabase and services).
bool IsPrivateFile(const std::string& path);

}  // namespace platform
