#include "platform/Metabase.h"

#include <nlohmann/json.hpp>

#include "platform/Store.h"

namespace platform {

namespace {

std::string Text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The document of the store; E_PATH_NOT_FOUND when there is none (no web server).
nlohmann::json LoadMetabase()
{
    if (!StoreExists(kMetabaseStore))
        throw EComError(E_PATH_NOT_FOUND, "The system cannot find the path specified.");
    return LoadStore(kMetabaseStore);
}

}  // namespace

std::vector<TWebSite> MetabaseSites()
{
    const nlohmann::json doc = LoadMetabase();
    std::vector<TWebSite> sites;
    const auto service = doc.find("W3SVC");
    if (service == doc.end() || !service->is_object())
        return sites;
    const auto children = service->find("children");
    if (children == service->end() || !children->is_array())
        return sites;
    for (const auto& child : *children) {
        if (!child.is_object() || Text(child, "class") != "IIsWebServer")
            continue;
        TWebSite site;
        site.name = Text(child, "name");
        if (const auto props = child.find("properties"); props != child.end() && props->is_object()) {
            site.serverComment = Text(*props, "ServerComment");
            if (const auto b = props->find("ServerBindings"); b != props->end() && b->is_array()) {
                for (const auto& binding : *b) {
                    if (binding.is_string())
                        site.bindings.push_back(binding.get<std::string>());
                }
            }
        }
        sites.push_back(std::move(site));
    }
    return sites;
}

}  // namespace platform
