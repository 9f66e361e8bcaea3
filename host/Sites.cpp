// The started sites of the metabase, each binding a listener of its own.
#include "host/Sites.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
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

// The started sites as the metabase holds them: binding ("address:port") -> what it serves; every site of the
// metabase, started or not, in all.
std::map<std::string, TSiteContent> StartedSites(const std::function<void(const std::string&)>& log,
                                                 std::set<std::string>& all)
{
    std::map<std::string, TSiteContent> wanted;
    platform::ReadMetabase([&](platform::TMetaNode service) {
        for (const platform::TMetaNode& site : service.Children()) {
            if (site.Class() != "IIsWebServer") continue;
            all.insert(site.Name());
            if (site.GetInt("ServerState", 0) != kStarted) continue;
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
    if (::stat(path.c_str(), &st) != 0) return {};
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

// The lock file of a site in the store folder: the site name with letters, digits, "-" and "_" as they are and any
// other byte as "%XX".
std::string LockName(const std::string& site)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "metabase.site-";
    for (const unsigned char c : site) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + ".lock";
}

// Which of the hosts sharing a store serves a site: the one that holds the site's lock file (an flock, let go when
// the process ends) in the store folder. A host takes the lock of every site of the metabase it can and keeps it
// while it runs, whether the site is started or not, so that a site's bindings stay with one process while sites
// start and stop; the other hosts take it over only when that process ends.
class TSiteLock {
public:
    explicit TSiteLock(std::string path) : m_path(std::move(path)) {}
    ~TSiteLock()
    {
        if (m_fd >= 0) ::close(m_fd);  // the lock goes with it
    }
    TSiteLock(const TSiteLock&) = delete;
    TSiteLock& operator=(const TSiteLock&) = delete;

    bool Held() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    // Why the last TryTake could not open the lock file ("" when it could): then no host is known to serve the site.
    const std::string& Unopened() const { return m_unopened; }

    // Takes the lock when no other process holds it; when one does, holder names it (its process id).
    bool TryTake(std::string& holder)
    {
        if (m_fd >= 0) return true;
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_unopened = std::strerror(errno);
            return false;
        }
        m_unopened.clear();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // The holder wrote "PID HOST" (hosts before the host name: "PID").
            char text[300] = "";
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            const std::string note = n > 0 ? platform::Trim(std::string_view(text, static_cast<std::size_t>(n))) : "";
            const auto space = note.find(' ');
            holder = note.empty()                 ? "a process that has not written its name yet"
                     : space == std::string::npos ? "pid " + note
                                                  : "pid " + note.substr(0, space) + " on " + note.substr(space + 1);
            ::close(fd);
            return false;
        }
        char host[256] = "";
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        const std::string pid = std::to_string(::getpid()) + (host[0] ? std::string(" ") + host : "") + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
            // The lock holds without the note of who holds it.
        }
        m_fd = fd;
        return true;
    }

private:
    std::string m_path;
    std::string m_unopened;
    int m_fd = -1;
};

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
    // The locks of the sites of the metabase (taken or not), by site name, and the holder last logged of each site
    // another host serves.
    std::map<std::string, std::unique_ptr<TSiteLock>> locks;
    std::map<std::string, std::string> elsewhere;
    std::map<std::string, std::shared_ptr<TListener>> listeners;  // by binding key
    std::map<std::string, TSiteContent> failed;                   // bindings that could not listen, as wanted
    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::thread watcher;

    // The answer on the event thread (gate null: false for a site's own file, which a worker answers with the gate),
    // or on a worker.
    bool Answer(TListener& listener, const THttpRequest& req, THttpResponse& res, const TFileGate* gate = nullptr)
    {
        if (hooks.refused && hooks.refused(req, res, listener.port)) return true;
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
                if (!ServeDataFile(folder, relative + document, range, ifRange, res, dataRoot, gate)) return false;
                if (res.status != 404) return true;
            }
            return true;
        }
        return ServeDataFile(folder, relative, range, ifRange, res, dataRoot, gate);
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
        options.workers = 2;  // files only: on the event thread, but a site's own file after its check on a worker
        THttpHandlers handlers;
        TListener* raw = listener.get();
        handlers.head = [this, raw](const THttpRequest& req, THttpResponse& res) { return Answer(*raw, req, res); };
        handlers.call = [this, raw](const THttpRequest& req, THttpResponse& res) {
            const TFileGate gate = hooks.fileGate ? hooks.fileGate(req) : TFileGate();
            if (!Answer(*raw, req, res, &gate)) res.SetText(403, "this file needs a session of its site\n");
        };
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
        hooks.log("site " + content.site + " serving " + content.root + " on " + address + ":" + std::to_string(port));
        listeners[key] = std::move(listener);
    }

    // Takes the locks of the sites no other host holds; true when one was taken.
    bool TakeLocks()
    {
        bool taken = false;
        for (auto& [site, lock] : locks) {
            if (lock->Held()) continue;
            std::string holder;
            if (lock->TryTake(holder)) {
                taken = true;
                elsewhere.erase(site);
                continue;
            }
            // Logged once per holder: a lock file nobody can open says so, and does not blame another host.
            const std::string said = lock->Unopened().empty() ? holder : "unopened: " + lock->Unopened();
            auto [at, added] = elsewhere.emplace(site, said);
            if (!added && at->second == said) continue;
            at->second = said;
            if (!lock->Unopened().empty())
                hooks.log("site " + site + ": not served here: its lock file " + lock->Path() + " cannot be opened (" +
                          lock->Unopened() + ")");
            else
                hooks.log("site " + site + ": served by another host (" + holder + "), not here; the lock file " +
                          lock->Path() + " names it, and the site moves here when that process ends");
        }
        return taken;
    }

    bool Held(const std::string& site) const
    {
        const auto found = locks.find(site);
        return found != locks.end() && found->second->Held();
    }

    void Apply(std::map<std::string, TSiteContent> wanted)
    {
        // A site another host serves is not wanted here.
        for (auto it = wanted.begin(); it != wanted.end();)
            it = Held(it->second.site) ? std::next(it) : wanted.erase(it);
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
            if (listeners.count(key)) continue;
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
        std::set<std::string> all;
        try {
            if (platform::StoreExists(platform::kMetabaseStore)) wanted = StartedSites(hooks.log, all);
            for (const std::string& site : all) {
                if (!locks.count(site))
                    locks.emplace(site, std::make_unique<TSiteLock>(platform::StorePath(LockName(site))));
            }
        } catch (const std::exception& e) {
            if (!damagedLogged)
                hooks.log(std::string("the metabase cannot be read, the sites stay as they are: ") + e.what());
            damagedLogged = true;
            return;
        }
        damagedLogged = false;
        TakeLocks();
        Apply(std::move(wanted));
        // The lock of a site gone from the metabase goes too, after its listeners closed.
        for (auto it = locks.begin(); it != locks.end();) {
            if (all.count(it->first)) {
                ++it;
                continue;
            }
            elsewhere.erase(it->first);
            it = locks.erase(it);
        }
    }

    static TStamp MetabaseStamp()
    {
        try {
            return StampOf(platform::StorePath(platform::kMetabaseStore));
        } catch (const std::exception&) {
            return {};
        }
    }

    // After the first load (seen is the metabase it read).
    void Watch(TStamp seen, bool damagedLogged)
    {
        std::unique_lock guard(stopLock);
        while (!stopping) {
            stopSignal.wait_for(guard, kWatchInterval, [this] { return stopping; });
            if (stopping) break;
            guard.unlock();
            const TStamp now = MetabaseStamp();
            // A changed metabase is read again; so is an unchanged one when a site another host served is free.
            if (!(now == seen) || TakeLocks()) {
                seen = now;
                Load(damagedLogged);
            }
            guard.lock();
        }
    }
};

TSites::TSites(TSiteHooks hooks) : m_impl(std::make_unique<TImpl>(std::move(hooks))) {}

TSites::~TSites() { Stop(); }

void TSites::Start()
{
    // The sites this host serves are taken before Start returns; the watch follows the changes.
    const TStamp seen = TImpl::MetabaseStamp();
    bool damagedLogged = false;
    m_impl->Load(damagedLogged);
    m_impl->watcher = std::thread([impl = m_impl.get(), seen, damagedLogged] { impl->Watch(seen, damagedLogged); });
}

void TSites::Stop()
{
    {
        std::lock_guard guard(m_impl->stopLock);
        m_impl->stopping = true;
    }
    m_impl->stopSignal.notify_all();
    if (m_impl->watcher.joinable()) m_impl->watcher.join();
    for (auto& [key, listener] : m_impl->listeners) listener->server->Stop();
    m_impl->listeners.clear();
    // Only now, with every listener closed, may another host take the sites over.
    m_impl->locks.clear();
}

}  // namespace host
