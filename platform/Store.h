#pragma once
// JSON stores of the stand-ins for the machine's account database, directory, web-server metabase and services.
// Each store is one file in the store folder (the setting StoreFolder under kControlKey, default
// /var/lib/tessaly), mode 0600. A member reads a store once per call; a change re-reads the file under its lock,
// edits it and replaces it atomically, so two processes never lose each other's writes. A file that does not
// parse fails every call and is never overwritten.
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// The setting StoreFolder, default "/var/lib/tessaly".
std::string StoreFolder();
// The full path of a store file ("accounts.json") in the store folder.
std::string StorePath(const std::string& name);
bool StoreExists(const std::string& name);

// The document of a store; an object with nothing in it when the file does not exist. EComError (E_FAIL) when
// the file cannot be read or does not parse.
nlohmann::json LoadStore(const std::string& name);
// Reads the store under its lock, lets edit change it and writes it back when edit returns true. Whatever edit
// throws leaves the file as it was. The store folder is made (0700) when it is missing.
void UpdateStore(const std::string& name, const std::function<bool(nlohmann::json&)>& edit);
// Writes a whole store (for the tools that make one).
void WriteStore(const std::string& name, const nlohmann::json& document);
// The same update on a store file named by its full path (for the tools that make a store folder before the
// setting names it); the file's folder is made when missing.
void UpdateStoreFile(const std::string& path, const std::function<bool(nlohmann::json&)>& edit);

}  // namespace platform
