#pragma once
// The host's access policy: who may call at all, and who may reach the classes that change the installation.
//
// Without HostToken the host listens on loopback only and trusts loopback; a web page in a browser on this machine is
// on loopback too, so its requests are told apart by what browsers send (Host, Fetch Metadata, Origin, Referer) and
// refused (403). With HostToken every request needs "Authorization: Bearer <HostToken>" (else 401), and the host may
// listen elsewhere. The administration classes answer only to "Authorization: Bearer <HostAdminToken>" (403), none
// when the setting is empty. Tokens are compared in a time that does not tell where they differ.
#include <string>
#include <string_view>

#include "host/HttpServer.h"

namespace host {

// The bearer tokens: HostToken lets a caller in at all (when set), HostAdminToken lets a caller reach the classes
// that change the installation; its holder passes the first check too.
struct TTokens {
    std::string host;
    std::string admin;
};

// "localhost", or an IPv4 or IPv6 address of this machine's loopback (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool IsLoopback(const std::string& address);
// given equals the secret expected, which is set (an empty one admits nobody).
bool SameSecret(std::string_view given, std::string_view expected);
// The request's bearer token is HostToken or HostAdminToken.
bool MayEnter(const THttpRequest& req, const TTokens& tokens);
// The request's bearer token is HostAdminToken.
bool MayAdminister(const THttpRequest& req, const TTokens& tokens);
// The host's checks of who asks, for its own address (port) and the sites': true when refused, with the answer set.
bool Refused(const THttpRequest& req, THttpResponse& res, const TTokens& tokens, int port);

}  // namespace host
