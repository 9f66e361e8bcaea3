#pragma once
// The stand-in for the web server's metabase ("IIS://LocalHost/W3SVC"): the store "metabase.json", a tree of
// nodes, each with a class, a name, properties and ordered children. The metabase is a record only: nothing
// serves the sites it holds.
//
//   {"W3SVC": {"class": "IIsWebService", "properties": {}, "children": [
//       {"name": "1", "class": "IIsWebServer",
//        "properties": {"ServerComment": "Default Web Site", "ServerBindings": [":80:"]},
//        "children": [{"name": "ROOT", "class": "IIsWebVirtualDir", "properties": {"Path": "/srv/www"}}]}]}}
//
// A missing or damaged store is a metabase that cannot be bound: EComError.
#include <string>
#include <vector>

#include "platform/ComError.h"

namespace platform {

inline constexpr HRESULT E_PATH_NOT_FOUND = MakeHResult(0x80070003u);
inline constexpr const char* kMetabaseStore = "metabase.json";

// A web-server site (a child of class IIsWebServer), as the metabase lists it.
struct TWebSite {
    std::string name;           // the site number as text
    std::string serverComment;  // the site's description
    std::vector<std::string> bindings;
};

// The web service's children of class IIsWebServer, in order. EComError E_PATH_NOT_FOUND when the store is
// missing; E_FAIL when it does not parse.
std::vector<TWebSite> MetabaseSites();

}  // namespace platform
