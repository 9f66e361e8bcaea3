#pragma once
// This machine's network addresses, read only: adapters in if_nameindex order that are up and not loopback, each
// with its IPv4 addresses, then its IPv6 addresses (without a scope suffix). An adapter's connection name is its
// interface name.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct TNetAdapter {
    std::string name;
    std::vector<std::string> addresses;
};

// EComError when the system cannot list them.
std::vector<TNetAdapter> NetworkAdapters();
// Tests give the list instead of the machine (an empty function returns to the machine).
void SetNetworkAdaptersForTests(std::function<std::vector<TNetAdapter>()> source);

}  // namespace platform
