// The started sites of the metabase, each binding a listener of its own.
#include "host/Sites.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "host/Files.h"
#include "platform/Metabase.h"
#include "platform/Store.h"
#include "platform/Strings.h"

namespace host {

namespace {

constexpr int kStarted = 2;
constexpr auto kWatchInterval = std::chrono::milliseconds(250);
const char* const kDefaultDocuments[] = {"Default.htm", "Default.html", "index.htm", "index.html"};

// What one listener serves: the site's root folder and its virtual folders (name, folder).
struct TSiteContent {
    std::string site;  // the site number, for the log
    std::string root;
    std::vector<std::pair<std::string, std::string>> folders;

    bool operator==(const TSiteContent&) const = default;
};

// The started sites as the metabase holds them: binding ("address:port") -> what it serves.
std::map<std::string, TSiteContent> StartedSites(const std::function<void(const std::string&)>& log)
{
    std::map<std::string, TSiteContent> wanted;
    platform::ReadMetabase([&](platform::TMetaNode service) {
        for (const platform::TMetaNode& site : service.Children()) {
            if (site.Class() != "IIsWebServer" || site.GetInt("ServerState", 0) != kStarted)
                continue;
            TSiteContent content;
            content.site = site.Name();
            try {
                const platform::TMetaNode root = site.Child("ROOT");
                content.root = root.GetText("Path");
                for (const platform::TMetaNode& folder : root.Children())
                    content.folders.emplace_back(folder.Name(), folder.GetText("Path"));
            } catch (const std::exception&) {
                log("site " + content.site + ": no ROOT folder, not served");
                continue;
            }
            if (content.root.empty() || content.root.front() != '/') {
                log("site " + content.site + ": its root folder is not a full path, not served: " + content.root);
                continue;
            }
            for (const std::string& binding : site.GetList("ServerBindings")) {
                std::string address;
                int port = 0;
                if (!platform::ParseBinding(binding, address, port)) {
                    log("site " + content.site + ": not a binding: " + binding);
                    continue;
                }
                const std::string key = address + "|" + std::to_string(port);
                if (!wanted.emplace(key, content).second)
                    log("site " + content.site + ": " + binding + " is another started site's, not served twice");
            }
        }
    });
    return wanted;
}

// The file stamp that tells a changed metabase: inode, size and modification time.
struct TStamp {
    ino_t inode = 0;
    off_t size = -1;
    long long mtime = 0;
    bool operator==(const TStamp&) const = default;
};

TStamp StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// "/docs/a.htm" against the site: the folder that serves it and the path under that folder.
void Locate(const TSiteContent& content, const std::string& path, std::string& folder, std::string& relative)
{
    folder = content.root;
    relative = path.empty() ? std::string() : path.substr(1);
    const auto slash = relative.find('/');
    const std::string first = relative.substr(0, slash);
    for (const auto& [name, target] : content.folders) {
        if (!first.empty() && platform::SameText(first, name)) {
            folder = target;
            relative = slash == std::string::npos ? std::string() : relative.substr(slash + 1);
            return;
        }
    }
}

}  // namespace

struct TSites::TImpl {
    explicit TImpl(TSiteHooks h) : hooks(std::move(h)) {}

    struct TListener {
        std::string address;
        int port = 0;
        std::mutex lock;
        std::shared_ptr<const TSiteContent> content;
        std::unique_ptr<THttpServer> server;

        std::shared_ptr<const TSiteContent> Content()
        {
            std::lock_guard guard(lock);
            return content;
        }
    };

    TSiteHooks hooks;
    std::map<std::string, std::shared_ptr<TListener>> listeners;  // by binding key
    std::map<std::string, TSiteContent> failed;                     // bindings that could not listen, as wanted
    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::thread watcher;

    bool Answer(TListener& listener, const THttpRequest& req, THttpResponse& res)
    {
        if (hooks.refused && hooks.refused(req, res, listener.port))
            return true;
        if (req.method != "GET" && req.method != "HEAD") {
            res.SetText(405, "read-only\n");
            res.SetHeader("Allow", "GET, HEAD");
            return true;
        }
        const auto content = listener.Content();
        if (!content) {
            res.SetText(404, "not found\n");
            return true;
        }
        std::string folder;
        std::string relative;
        Locate(*content, req.path, folder, relative);
        const std::string range = req.Header("Range");
        const bool ifRange = req.HasHeader("If-Range");
        // A site whose root is a data root (as the unattended setup makes one) keeps the data root's rules.
        const bool dataRoot = IsDataRoot(folder);
        if (relative.empty() || relative.back() == '/') {
            for (const char* document : kDefaultDocuments) {
                res = THttpResponse();
                ServeDataFile(folder, relative + document, range, ifRange, res, dataRoot);
                if (res.status != 404)
                    return true;
            }
            return true;
        }
        ServeDataFile(folder, relative, range, ifRange, res, dataRoot);
        return true;
    }

    void Open(const std::string& key, const TSiteContent& content, const std::string& address, int port)
    {
        if (hooks.mayListen && !hooks.mayListen(address)) {
            hooks.log("site " + content.site + ": " + address + ":" + std::to_string(port) +
                      " is not loopback and no HostToken is set: not served");
            failed[key] = content;
            return;
        }
        auto listener = std::make_shared<TListener>();
        listener->address = address;
        listener->port = port;
        listener->content = std::make_shared<const TSiteContent>(content);
        THttpOptions options = hooks.limits;
        options.address = address;
        options.port = port;
        options.workers = 1;  // files only: every answer is given on the event thread
        THttpHandlers handlers;
        TListener* raw = listener.get();
        handlers.head = [this, raw](const THttpRequest& req, THttpResponse& res) { return Answer(*raw, req, res); };
        handlers.call = [](const THttpRequest&, THttpResponse& res) { res.SetText(404, "not found\n"); };
        const std::string site = content.site;
        handlers.answered = [this, site](const THttpRequest& req, int status) {
            if (hooks.answered) {
                THttpRequest shown;
                shown.method = req.method;
                shown.path = "site " + site + " " + req.path;
                hooks.answered(shown, status);
            }
        };
        listener->server = std::make_unique<THttpServer>(std::move(options), std::move(handlers));
        std::string error;
        if (!listener->server->Start(error)) {
            hooks.log("site " + content.site + ": cannot listen on " + address + ":" + std::to_string(port) + ": " +
                      error);
            failed[key] = content;
            return;
        }
        failed.erase(key);
        hooks.log("site " + content.site + " serving " + content.root + " on " + address + ":" +
                  std::to_string(port));
        listeners[key] = std::move(listener);
    }

    void Apply(const std::map<std::string, TSiteContent>& wanted)
    {
        for (auto it = listeners.begin(); it != listeners.end();) {
            const auto found = wanted.find(it->first);
            if (found == wanted.end()) {
                const auto content = it->second->Content();
                // Logged first: whoever sees the listener closed finds the line.
                hooks.log("site " + (content ? content->site : std::string("?")) + " stopped on " +
                          it->second->address + ":" + std::to_string(it->second->port));
                it->second->server->Stop();
                it = listeners.erase(it);
                continue;
            }
            TListener& listener = *it->second;
            if (!listener.content || !(*listener.content == found->second)) {
                std::lock_guard guard(listener.lock);
                listener.content = std::make_shared<const TSiteContent>(found->second);
            }
            ++it;
        }
        for (auto it = failed.begin(); it != failed.end();)
            it = wanted.count(it->first) ? std::next(it) : failed.erase(it);
        for (const auto& [key, content] : wanted) {
            if (listeners.count(key))
                continue;
            const auto failure = failed.find(key);
            if (failure != failed.end() && failure->second == content)
                continue;  // tried as it stands: again only once it changes
            const std::string address = key.substr(0, key.rfind('|'));
            Open(key, content, address, std::stoi(key.substr(key.rfind('|') + 1)));
        }
    }

    void Load(bool& damagedLogged)
    {
        std::map<std::string, TSiteContent> wanted;
        try {
            if (platform::StoreExists(platform::kMetabaseStore))
                wanted = StartedSites(hooks.log);
        } catch (const std::exception& e) {
            if (!damagedLogged)
                hooks.log(std::string("the metabase cannot be read, the sites stay as they are: ") + e.what());
            damagedLogged = true;
            return;
        }
        damagedLogged = false;
        Apply(wanted);
    }

    void Watch()
    {
        TStamp seen{};
        bool first = true;
        bool damagedLogged = false;
        std::unique_lock guard(stopLock);
        while (!stopping) {
            guard.unlock();
            TStamp now{};
            try {
                now = StampOf(platform::StorePath(platform::kMetabaseStore));
            } catch (const std::exception&) {
            }
            if (first || !(now == seen)) {
                seen = now;
                first = false;
                Load(damagedLogged);
            }
            guard.lock();
            stopSignal.wait_for(guard, kWatchInterval, [this] { return stopping; });
        }
    }
};

TSites::TSites(TSiteHooks hooks) : m_impl(std::make_unique<TImpl>(std::move(hooks))) {}

TSites::~TSites() { Stop(); }

void TSites::Start()
{
    m_impl->watcher = std::thread([impl = m_impl.get()] { impl->Watch(); });
}

void TSites::Stop()
{
    {
        std::lock_guard guard(m_impl->stopLock);
        m_impl->stopping = true;
    }
    m_impl->stopSignal.notify_all();
    if (m_impl->watcher.joinable())
        m_impl->watcher.join();
    for (auto& [key, listener] : m_impl->listeners)
        listener->server->Stop();
    m_impl->listeners.clear();
}

}  // namespace host
