/*
 * Keeps a tree of web-service settings as JSON in the store kMetabaseStore and gives access to its
 * nodes through TMetaNode. Each node is a JSON object with "name", "class", "properties" and
 * "children", and the tree starts at the "W3SVC" node. ReadMetabase and UpdateMetabase load the
 * store, wrap the service node and hand it to a callback. A TMetaNode therefore points into a
 * document that lives only during that call and must not be kept after it. Node names compare
 * without regard to case; classes compare exactly.
 */
#include "platform/Metabase.h"

#include <nlohmann/json.hpp>

#include "platform/Store.h"
#include "platform/Strings.h"

namespace platform {

namespace {

// Empty for a missing key or for a value that is not a string.
std::string Text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void CheckPresent()
{
    // The store is never created here; a missing store fails every read and update alike.
    if (!StoreExists(kMetabaseStore)) throw EComError(E_PATH_NOT_FOUND, "The system cannot find the path specified.");
}

nlohmann::json& Service(nlohmann::json& doc)
{
    auto& service = doc["W3SVC"];
    // A missing or non-object W3SVC is replaced by an empty web service node, so callers always
    // get an object.
    if (!service.is_object()) service = {{"class", "IIsWebService"}, {"properties", nlohmann::json::object()}};
    return service;
}

nlohmann::json& Properties(nlohmann::json& node)
{
    auto& props = node["properties"];
    // Read accessors go through this too, so reading a node adds an empty "properties" object to
    // it when missing; ChildList does the same for "children".
    if (!props.is_object()) props = nlohmann::json::object();
    return props;
}

nlohmann::json& ChildList(nlohmann::json& node)
{
    auto& children = node["children"];
    if (!children.is_array()) children = nlohmann::json::array();
    return children;
}

}  // namespace

std::string TMetaNode::Class() const { return Text(*m_node, "class"); }
std::string TMetaNode::Name() const { return Text(*m_node, "name"); }

std::vector<TMetaNode> TMetaNode::Children() const
{
    std::vector<TMetaNode> children;
    // Entries of the array that are not objects are skipped.
    for (auto& child : ChildList(*m_node)) {
        if (child.is_object()) children.emplace_back(child);
    }
    return children;
}

TMetaNode TMetaNode::Child(std::string_view name) const
{
    for (const TMetaNode& child : Children()) {
        // Answers the first child whose name matches without regard to case.
        if (SameText(child.Name(), name)) return child;
    }
    throw EComError(E_PATH_NOT_FOUND, "The system cannot find the path specified.");
}

TMetaNode TMetaNode::Create(const std::string& cls, const std::string& name)
{
    for (const TMetaNode& child : Children()) {
        if (SameText(child.Name(), name))
            throw EComError(E_ALREADY_EXISTS, "Cannot create a file when that file already exists.");
    }
    auto& children = ChildList(*m_node);
    // push_back may move the elements of the array, so nodes taken from Children() before this
    // call should not be used after it.
    children.push_back({{"name", name},
                        {"class", cls},
                        {"properties", nlohmann::json::object()},
                        {"children", nlohmann::json::array()}});
    return TMetaNode(children.back());
}

std::string TMetaNode::GetText(const std::string& property) const
{
    return Text(Properties(*m_node), property.c_str());
}

std::vector<std::string> TMetaNode::GetList(const std::string& property) const
{
    std::vector<std::string> values;
    const auto& props = Properties(*m_node);
    if (const auto it = props.find(property); it != props.end() && it->is_array()) {
        for (const auto& v : *it) {
            if (v.is_string()) values.push_back(v.get<std::string>());
        }
    }
    return values;
}

int TMetaNode::GetInt(const std::string& property, int defaultValue) const
{
    const auto& props = Properties(*m_node);
    const auto it = props.find(property);
    // Only integer JSON numbers count; a text such as "80" answers defaultValue.
    return it != props.end() && it->is_number_integer() ? it->get<int>() : defaultValue;
}

void TMetaNode::Put(const std::string& property, const std::string& value) { Properties(*m_node)[property] = value; }
void TMetaNode::Put(const std::string& property, bool value) { Properties(*m_node)[property] = value; }
void TMetaNode::Put(const std::string& property, int value) { Properties(*m_node)[property] = value; }
void TMetaNode::Put(const std::string& property, const std::vector<std::string>& value)
{
    Properties(*m_node)[property] = value;
}

void TMetaNode::AppCreate2(int mode)
{
    Put("AppIsolated", mode);
    // AppRoot is set to the node's own name, not to a path through its parents.
    Put("AppRoot", Name());
}

void TMetaNode::Start() { Put("ServerState", 2); }
void TMetaNode::Stop() { Put("ServerState", 4); }

void ReadMetabase(const std::function<void(TMetaNode service)>& read)
{
    CheckPresent();
    nlohmann::json doc = LoadStore(kMetabaseStore);
    read(TMetaNode(Service(doc)));
}

void UpdateMetabase(const std::function<bool(TMetaNode service)>& edit)
{
    CheckPresent();
    // The answer of edit is passed on to UpdateStore unchanged.
    UpdateStore(kMetabaseStore, [&edit](nlohmann::json& doc) { return edit(TMetaNode(Service(doc))); });
}

std::vector<TWebSite> MetabaseSites()
{
    std::vector<TWebSite> sites;
    ReadMetabase([&sites](TMetaNode service) {
        for (const TMetaNode& child : service.Children()) {
            // The class compares exactly, unlike names.
            if (child.Class() == "IIsWebServer")
                sites.push_back({child.Name(), child.GetText("ServerComment"), child.GetList("ServerBindings")});
        }
    });
    return sites;
}

// Parses "address:port:host" or "[IPv6]:port:host". address and port may already be written when
// it then answers false.
bool ParseBinding(const std::string& binding, std::string& address, int& port)
{
    std::string rest = binding;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return false;
        address = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
    } else {
        const auto colon = rest.find(':');
        if (colon == std::string::npos) return false;
        address = rest.substr(0, colon);
        rest = rest.substr(colon);
    }
    if (rest.empty() || rest.front() != ':') return false;
    // Takes the characters up to the next colon, or to the end: ":8080:site" gives "8080", and
    // "[::1]:443" gives "443".
    const std::string portText = rest.substr(1, rest.find(':', 1) - 1);
    // At most five digits, so stoi cannot overflow; the range check comes below.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(portText);
    if (address.empty()) address = "0.0.0.0";
    return port >= 1 && port <= 65535;
}

}  // namespace platform
