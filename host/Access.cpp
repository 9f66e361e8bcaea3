#include "host/Access.h"

#include <arpa/inet.h>
#include <strings.h>

#include "platform/PasswordHash.h"
#include "platform/Strings.h"

namespace host {

namespace {

// "localhost", "127.0.0.1:8080", "[::1]:8080": a Host header (or an origin's host) that names this machine's
// loopback, with an optional port (given back in port, 0 when absent). A name another machine's DNS answers
// (rebinding) never passes.
bool IsLoopbackHost(std::string_view host, int& port)
{
    port = 0;
    std::string name;
    std::string_view portText;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = std::string(host.substr(1, close - 1));
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return false;
            portText = host.substr(close + 2);
        }
    } else {
        const auto colon = host.find(':');
        name = std::string(host.substr(0, colon));
        if (colon != std::string_view::npos) portText = host.substr(colon + 1);
    }
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string_view::npos) return false;
        port = std::stoi(std::string(portText));
    }
    if (!name.empty() && name.back() == '.') name.pop_back();
    return !name.empty() && IsLoopback(name);
}

// "http://HOST[:PORT]..." naming this server (an Origin, or the start of a Referer).
bool IsThisServer(std::string_view url, int serverPort)
{
    if (!platform::StartsText("http://", url)) return false;  // "null", another scheme
    url.remove_prefix(7);
    const std::string_view host = url.substr(0, url.find_first_of("/?#"));
    int port = 0;
    return IsLoopbackHost(host, port) && (port == 0 ? 80 : port) == serverPort;
}

// Without a token the host trusts loopback; a web page in a browser on this machine is on loopback too. Its
// requests are told apart by what browsers send: a Host naming another site (DNS rebinding); Fetch Metadata
// saying anything but this origin or the user's own navigation (another port of 127.0.0.1 is same-site, not
// same-origin); and, from a browser without Fetch Metadata, an Origin or Referer that is not this server.
bool IsForeignBrowserRequest(const THttpRequest& req, int serverPort)
{
    int port = 0;
    if (req.HasHeader("Host") && !IsLoopbackHost(req.Header("Host"), port)) return true;
    if (req.HasHeader("Sec-Fetch-Site")) {
        const std::string site = platform::Trim(req.Header("Sec-Fetch-Site"));
        if (!platform::SameText(site, "same-origin") && !platform::SameText(site, "none")) return true;
    }
    if (req.HasHeader("Origin") && !IsThisServer(platform::Trim(req.Header("Origin")), serverPort)) return true;
    if (req.HasHeader("Referer") && !IsThisServer(platform::Trim(req.Header("Referer")), serverPort)) return true;
    return false;
}

std::string Bearer(const THttpRequest& req)
{
    const std::string auth = req.Header("Authorization");
    if (auth.size() <= 7 || strncasecmp(auth.c_str(), "Bearer ", 7) != 0) return "";
    return platform::Trim(auth.substr(7));
}

}  // namespace

bool IsLoopback(const std::string& address)
{
    if (platform::SameText(address, "localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

bool SameSecret(std::string_view given, std::string_view expected)
{
    return !expected.empty() && platform::SameSecretText(given, expected);
}

bool MayEnter(const THttpRequest& req, const TTokens& tokens)
{
    const std::string given = Bearer(req);
    return SameSecret(given, tokens.host) || SameSecret(given, tokens.admin);
}

bool MayAdminister(const THttpRequest& req, const TTokens& tokens) { return SameSecret(Bearer(req), tokens.admin); }

bool Refused(const THttpRequest& req, THttpResponse& res, const TTokens& tokens, int port)
{
    if (!tokens.host.empty()) {
        if (!MayEnter(req, tokens)) {
            res.SetText(401, "unauthorized\n");
            res.SetHeader("WWW-Authenticate", "Bearer");
            return true;
        }
    } else if (IsForeignBrowserRequest(req, port)) {
        res.SetText(403, "forbidden\n");
        return true;
    }
    return false;
}

}  // namespace host
