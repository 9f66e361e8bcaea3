#pragma once
// The web-server sites of the metabase, served by `comhost serve` beside its own address: every started site
// (ServerState 2) listens on each of its bindings ("address:port:host"; an empty address is every address) and
// serves its root folder at "/" and each of its virtual folders under its name, read-only under the rules of the
// data root (host/Files.h: a site's own files only to a session that may see them), after the host's own checks of
// who asks. A folder answers its default document
// (Default.htm, Default.html, index.htm, index.html). The metabase file is watched: a site started or stopped
// there, or a binding or folder changed, takes effect within a second. Hosts that share a store serve each site
// from one of them: the one holding the site's lock file in the store folder, which it keeps while it runs; the
// others say so in their log and take the site over when that host ends.
#include <functional>
#include <memory>
#include <string>

#include "host/Files.h"
#include "host/HttpServer.h"

namespace host {

struct TSiteHooks {
    // The host's checks of the asker (token, requests of foreign web pages): true when refused, with the answer
    // set. port is the listener's.
    std::function<bool(const THttpRequest& req, THttpResponse& res, int port)> refused;
    // Whether an address may be listened on (a non-loopback one needs a token).
    std::function<bool(const std::string& address)> mayListen;
    // The gate of a site's own files for a request, when a site's root is a data root (host/Files.h): asked on a
    // worker of the listener.
    std::function<TFileGate(const THttpRequest& req)> fileGate;
    std::function<void(const std::string& line)> log;
    std::function<void(const THttpRequest& req, int status)> answered;
    // The limits of every listener (address, port and workers are the site's own).
    THttpOptions limits;
};

class TSites {
public:
    explicit TSites(TSiteHooks hooks);
    ~TSites();  // Stop
    TSites(const TSites&) = delete;
    TSites& operator=(const TSites&) = delete;

    // Serves the started sites as the metabase holds them now (those another host serves aside), then watches it.
    void Start();
    // Closes every site's listeners.
    void Stop();

    struct TImpl;

private:
    std::unique_ptr<TImpl> m_impl;
};

}  // namespace host
