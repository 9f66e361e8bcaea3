/*
 * Keeps each JSON store in a file of its own, read whole and written whole. ParseStore turns the
 * file into an object, with a missing file reading as an empty one. UpdateStoreFile makes the
 * folder, takes the file's lock, re-reads, lets the edit change the document and saves it through
 * ReplaceFile. WriteStore takes the same path with an edit that swaps in the whole document. Every
 * failure is an EComError E_FAIL.
 */
#include "platform/Store.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/ComError.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace platform {

namespace {

[[noreturn]] void StoreFailure(const std::string& text) { throw EComError(E_FAIL, text); }

nlohmann::json ParseStore(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only a file that does not exist reads as empty, so the first update creates it; any
        // other open failure, such as a denied permission, throws instead.
        if (errno == ENOENT) return nlohmann::json::object();
        StoreFailure(ErrnoText("cannot read the store", path));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) StoreFailure(ErrnoText("cannot read the store", path));
    // Parsing with exceptions off yields a discarded value instead of throwing; a valid document
    // that is not an object, such as an array, is refused too.
    nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        StoreFailure("The store " + path + " is damaged (not a JSON object); it is left as it is");
    return document;
}

void SaveStore(const std::string& path, const nlohmann::json& document)
{
    std::string error;
    // Written with a two-space indent and a final newline, at mode 0600.
    if (!ReplaceFile(path, document.dump(2) + "\n", 0600, error)) StoreFailure(error);
}

void MakeFolder(const std::string& folder)
{
    std::error_code ec;
    // A folder that already exists returns here, so its mode is left as it is.
    if (std::filesystem::is_directory(folder, ec)) return;
    std::filesystem::create_directories(folder, ec);
    if (ec) StoreFailure("cannot make the store folder " + folder + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);
}

}  // namespace

std::string StoreFolder()
{
    std::string folder = ReadSetting("StoreFolder", "/var/lib/tessaly");
    // An empty setting falls back to the default as well.
    return folder.empty() ? std::string("/var/lib/tessaly") : folder;
}

std::string StorePath(const std::string& name) { return (std::filesystem::path(StoreFolder()) / name).string(); }

bool StoreExists(const std::string& name)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(StorePath(name), ec);
}

nlohmann::json LoadStore(const std::string& name) { return ParseStore(StorePath(name)); }

void UpdateStore(const std::string& name, const std::function<bool(nlohmann::json&)>& edit)
{
    UpdateStoreFile(StorePath(name), edit);
}

void UpdateStoreFile(const std::string& path, const std::function<bool(nlohmann::json&)>& edit)
{
    // The folder must exist before the lock is taken on the path inside it.
    MakeFolder(std::filesystem::path(path).parent_path().string());
    TFileLock lock;
    std::string error;
    if (!lock.Lock(path, 0600, error)) StoreFailure(error);
    nlohmann::json document = ParseStore(path);
    // An edit that returns false writes nothing, so a pass that only reads leaves the file
    // untouched.
    if (edit(document)) SaveStore(path, document);
}

void WriteStore(const std::string& name, const nlohmann::json& document)
{
    // This still parses the old file first, so a damaged store makes even a whole write throw.
    UpdateStore(name, [&document](nlohmann::json& doc) {
        doc = document;
        return true;
    });
}

}  // namespace platform
