/*
 * Reads and edits the application list kept in the JSON store named by kComPlusStore. Reading and
 * editing both treat a missing or non-array "applications" entry as no applications, and both skip
 * items that are not objects.
 */
#include "platform/ComPlus.h"

#include <nlohmann/json.hpp>

#include "platform/Store.h"
#include "platform/Strings.h"

namespace platform {

std::vector<TComPlusApplication> ComPlusApplications()
{
    const nlohmann::json store = LoadStore(kComPlusStore);
    std::vector<TComPlusApplication> applications;
    if (!store.contains("applications") || !store["applications"].is_array()) return applications;
    for (const nlohmann::json& item : store["applications"]) {
        if (!item.is_object()) continue;
        // A missing name or identity reads as "", and names come back untrimmed, although
        // SetComPlusIdentity compares them trimmed.
        applications.push_back({item.value("name", ""), item.value("identity", "")});
    }
    return applications;
}

bool SetComPlusIdentity(const std::string& name, const std::string& identity)
{
    bool found = false;
    UpdateStore(kComPlusStore, [&](nlohmann::json& store) {
        if (!store.contains("applications") || !store["applications"].is_array()) return false;
        for (nlohmann::json& item : store["applications"]) {
            if (!item.is_object() || Trim(item.value("name", "")) != name) continue;
            item["identity"] = identity;
            found = true;
            return true;
        }
        return false;
    });
    return found;
}

}  // namespace platform
