/*
 * Lists the machine's network adapters by matching each entry of if_nameindex against every
 * getifaddrs address of the same name, unless a test has installed its own source. NetworkAdapters
 * copies the installed function under g_sourceLock and calls it after the lock is released, so a
 * slow source does not block SetNetworkAdaptersForTests.
 */
#include "platform/Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ComError.h"

namespace platform {

namespace {

std::mutex g_sourceLock;
std::function<std::vector<TNetAdapter>()> g_source;

std::vector<TNetAdapter> MachineAdapters()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        throw EComError(E_FAIL, std::string("cannot list the network addresses: ") + std::strerror(errno));
    // Both system lists are freed on every return, including when a later step throws.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> hold(list, ::freeifaddrs);
    std::unique_ptr<struct if_nameindex, void (*)(struct if_nameindex*)> names(::if_nameindex(), ::if_freenameindex);
    if (!names) throw EComError(E_FAIL, std::string("cannot list the network adapters: ") + std::strerror(errno));
    std::vector<TNetAdapter> adapters;
    // The if_nameindex array ends with an entry whose index is 0.
    for (const struct if_nameindex* n = names.get(); n->if_index != 0; ++n) {
        TNetAdapter adapter{n->if_name, {}};
        std::vector<std::string> v6;
        bool up = false;
        for (const ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_name || std::strcmp(a->ifa_name, n->if_name) != 0 || !a->ifa_addr) continue;
            // An adapter counts as up only through a matching address entry that is up and not
            // loopback.
            if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
            up = true;
            char text[INET6_ADDRSTRLEN] = {};
            if (a->ifa_addr->sa_family == AF_INET) {
                ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
                adapter.addresses.emplace_back(text);
            } else if (a->ifa_addr->sa_family == AF_INET6) {
                ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                            sizeof text);
                v6.emplace_back(text);
            }
        }
        // IPv6 addresses go after all IPv4 ones, whatever order the system listed them in.
        adapter.addresses.insert(adapter.addresses.end(), v6.begin(), v6.end());
        // For example, an adapter that is up but has only link-layer entries has no addresses and
        // is left out.
        if (up && !adapter.addresses.empty()) adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace

std::vector<TNetAdapter> NetworkAdapters()
{
    std::function<std::vector<TNetAdapter>()> source;
    {
        std::lock_guard lock(g_sourceLock);
        source = g_source;
    }
    // An empty function tests false, so the machine is read again.
    return source ? source() : MachineAdapters();
}

void SetNetworkAdaptersForTests(std::function<std::vector<TNetAdapter>()> source)
{
    std::lock_guard lock(g_sourceLock);
    g_source = std::move(source);
}

}  // namespace platform
