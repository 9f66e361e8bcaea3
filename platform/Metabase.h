#pragma once
// The stand-in for the web server's metabase ("IIS://LocalHost/W3SVC"): the store "metabase.json", a tree of
// nodes, each with a class, a name, properties and ordered children. `comhost serve` serves the sites it holds
// that are started (host/Sites.h); paths in it are stored as given.
//
//   {"W3SVC": {"class": "IIsWebService", "properties": {}, "children": [
//       {"name": "1", "class": "IIsWebServer",
//        "properties": {"ServerComment": "Default Web Site", "ServerBindings": [":80:"]},
//        "children": [{"name": "ROOT", "class": "IIsWebVirtualDir", "properties": {"Path": "/srv/www"}}]}]}}
//
// A missing store is a web server that is not there (E_PATH_NOT_FOUND); a damaged one fails (E_FAIL).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/ComError.h"

namespace platform {

inline constexpr HRESULT E_PATH_NOT_FOUND = MakeHResult(0x80070003u);
inline constexpr HRESULT E_ALREADY_EXISTS = MakeHResult(0x800700B7u);
inline constexpr const char* kMetabaseStore = "metabase.json";

// A web-server site (a child of class IIsWebServer), as the metabase lists it.
struct TWebSite {
    std::string name;           // the site number as text
    std::string serverComment;  // the site's description
    std::vector<std::string> bindings;
};

// One node of the tree, valid inside ReadMetabase or UpdateMetabase.
class TMetaNode {
public:
    explicit TMetaNode(nlohmann::json& node) : m_node(&node) {}

    std::string Class() const;
    std::string Name() const;
    std::vector<TMetaNode> Children() const;
    // The child of that name (without regard to case); E_PATH_NOT_FOUND when there is none.
    TMetaNode Child(std::string_view name) const;
    // A new last child; E_ALREADY_EXISTS when one of that name is there.
    TMetaNode Create(const std::string& cls, const std::string& name);

    std::string GetText(const std::string& property) const;               // "" when absent or not a text
    std::vector<std::string> GetList(const std::string& property) const;  // the texts of a list
    int GetInt(const std::string& property, int defaultValue) const;      // defaultValue when absent or not a number
    void Put(const std::string& property, const std::string& value);
    void Put(const std::string& property, const char* value) { Put(property, std::string(value)); }
    void Put(const std::string& property, bool value);
    void Put(const std::string& property, int value);
    void Put(const std::string& property, const std::vector<std::string>& value);

    // A web application at this folder: AppIsolated = mode (2 = pooled), AppRoot = the node's name.
    void AppCreate2(int mode);
    // A site's start: ServerState 2 (started); `comhost serve` serves the started sites. A stop: ServerState 4.
    void Start();
    void Stop();

private:
    nlohmann::json* m_node;
};

// Reads the metabase once; read gets the web service node.
void ReadMetabase(const std::function<void(TMetaNode service)>& read);
// Changes it in one update under the store's lock: edit gets the web service node; nothing is written when edit
// throws or returns false.
void UpdateMetabase(const std::function<bool(TMetaNode service)>& edit);

// A site's binding "1.2.3.4:80:", "[::1]:8080:", ":80:" (every address, as "0.0.0.0"): the address and port; false
// when it is not one.
bool ParseBinding(const std::string& binding, std::string& address, int& port);

// The web service's children of class IIsWebServer, in order.
std::vector<TWebSite> MetabaseSites();

}  // namespace platform
