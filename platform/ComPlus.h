#pragma once
// The stand-in for the COM+ administration catalog: the store "complus.json" with the applications in order, each
// with its name and identity. Setting an identity saves it; a password is never stored. Classes here run in their
// caller's process as the caller's user, so the identity changes nothing else.
//
//   {"applications": [{"name": "DIRUzez", "identity": "Interactive User"}]}
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kComPlusStore = "complus.json";
inline constexpr const char* kInteractiveUser = "Interactive User";

struct TComPlusApplication {
    std::string name;
    std::string identity;
};

// The applications in order. EComError when the store cannot be read.
std::vector<TComPlusApplication> ComPlusApplications();
// Sets the identity of the first application named exactly name (its name trimmed) and saves the catalog. False
// when there is no such application; EComError when the store cannot be read or written. The password is checked
// for nothing and kept nowhere.
bool SetComPlusIdentity(const std::string& name, const std::string& identity);

}  // namespace platform
