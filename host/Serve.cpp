// comhost serve: one member call per HTTP request, the data root read-only under "/Fennary/" (a site's own files
// after the check of the request's session, host/SiteFiles.h), and the started sites of the metabase on their own
// bindings (host/Sites.h).
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "host/Access.h"
#include "host/Files.h"
#include "host/Host.h"
#include "host/HttpServer.h"
#include "host/Pages.h"
#include "host/SiteFiles.h"
#include "host/Sites.h"
#include "platform/Automation.h"
#include "platform/Environment.h"
#include "platform/Escape.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace host {

namespace {

constexpr const char* kUsage =
    "usage: comhost serve [--listen ADDRESS:PORT] [--data-root DIR] [--threads N] [--max-request-bytes N]\n"
    "                     [--max-body-memory N]\n"
    "                     [--head-timeout S] [--body-timeout S] [--idle-timeout S]\n"
    "                     [--max-connections N] [--max-connections-per-address N]\n";

// How long a stop may take (setting HostStopSeconds): the calls under way end, the libraries let the database
// engine go, and past this the process ends anyway.
constexpr std::size_t kDefaultStopSeconds = 30;

std::mutex g_logLock;

// Request text reaches the log: control characters become "?" so that one entry stays one line.
std::string LogSafe(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    return out;
}

void Log(const std::string& line)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard guard(g_logLock);
    std::cerr << stamp << " " << line << std::endl;
}

bool ParseCount(const std::string& text, std::size_t& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) return false;
    out = std::stoull(text);
    return out > 0;
}

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080"; port 0 asks for any free port.
bool ParseListen(const std::string& text, std::string& address, int& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(portText);
    if (port > 65535) return false;
    address = host;
    return true;
}

// The answer of a member goes out with the member's own type, never one the caller asks for: a text unless the
// member answers a page, JSON, XML or PDF. HTML other than the pages the system builds for its staff is shown only
// in a sandbox (no script, an origin of its own), so that text reflected into it cannot act as this host.
void SetMemberAnswer(THttpResponse& res, std::string text, platform::TAnswerKind kind)
{
    switch (kind) {
    case platform::TAnswerKind::StaffPage: res.SetText(200, std::move(text), "text/html; charset=utf-8"); return;
    case platform::TAnswerKind::Html:
        res.SetText(200, std::move(text), "text/html; charset=utf-8");
        res.SetHeader("Content-Security-Policy", kSandboxedPage);
        return;
    case platform::TAnswerKind::Json: res.SetText(200, std::move(text), "application/json; charset=utf-8"); return;
    case platform::TAnswerKind::Xml: res.SetText(200, std::move(text), "application/xml; charset=utf-8"); return;
    case platform::TAnswerKind::Pdf: res.SetText(200, std::move(text), "application/pdf"); return;
    case platform::TAnswerKind::Text: break;
    }
    res.SetText(200, std::move(text));
}

// The value of a form field or query parameter, its name compared without regard to case; the first wins. The
// value is moved out and the field marked taken: each parameter takes its own field once.
bool TakeField(THttpRequest& req, std::vector<bool>& taken, const std::string& name, std::string& value)
{
    for (std::size_t i = 0; i < req.fields.size(); ++i) {
        if (!taken[i] && platform::SameText(req.fields[i].first, name)) {
            value = std::move(req.fields[i].second);
            taken[i] = true;
            return true;
        }
    }
    return false;
}

// What a call's fields lack or hold beyond the member's parameters: every parameter is sent (empty on purpose is a
// value; a by-reference one may be left out) and no other name is; "" when the fields fit. A parameter left out
// would otherwise reach the member as an empty text, and a misspelt name would be dropped without a word. A name
// sent twice is no fault: the first value counts.
std::string FieldsProblem(const THttpRequest& req, const std::vector<bool>& taken, const platform::TMemberInfo& member,
                          const std::vector<std::string>& missing)
{
    std::string problem;
    const auto add = [&problem](const std::string& text) { problem += (problem.empty() ? "" : "; ") + text; };
    for (const std::string& name : missing) add(name + " is missing");
    for (std::size_t i = 0; i < req.fields.size(); ++i) {
        if (taken[i]) continue;
        const std::string& name = req.fields[i].first;
        const auto colon = name.find(':');
        bool typeKnown = colon == std::string::npos;
        for (const char* type : TCallArguments::kArgTypes)
            typeKnown = typeKnown || platform::SameText(name.substr(colon + 1), type);
        if (!typeKnown || member.ParamIndex(name.substr(0, colon)) < 0)
            add(name + " is not a parameter of " + member.name);
    }
    return problem;
}

// The HTTP status of a failed call: 409 when a row the call would change was changed by someone else at the same
// time (nothing stored: try again), 502 when a mail server did not take a message, 503 while the database server
// is not available, 504 when its answer to a commit never came (the changes may or may not be stored), 507 while
// the file system of the data has no space left, else 500.
int FailureStatus(platform::HRESULT hr)
{
    if (hr == platform::RPC_E_DISCONNECTED) return 504;
    if (hr == platform::DB_E_CONCURRENCYVIOLATION) return 409;
    if (hr == platform::MAIL_E_NOT_SENT) return 502;
    if (hr == platform::RPC_E_SERVER_UNAVAILABLE) return 503;
    if (hr == platform::STG_E_MEDIUMFULL) return 507;
    return 500;
}

// A failure answers its status (FailureStatus) with the code and a short text; the description goes to the log only.
// The answer carries the member's own description, as the script page's error object would, with secrets, paths
// outside the data root and stack lines taken out.
void Fail(const THttpRequest& req, THttpResponse& res, const std::string& dataRoot, platform::HRESULT hr,
          const std::string& description)
{
    // The log keeps every path, never a secret.
    Log(req.method + " " + LogSafe(req.path) + " failed: " + platform::HResultHex(hr) + " " +
        LogSafe(platform::PublicDescription(description, "/")));
    const int status = FailureStatus(hr);
    // A caller told to try again reads what to do; the engine's words that follow are for the log. A member's own
    // failure, and the mail server's refusal, are shown as the member describes them; a full file system says which
    // and what to do: the part before the engine's own words.
    std::string shown =
        status == 500 || status == 502 ? platform::PublicDescription(description, dataRoot) : std::string();
    if (status == 507 || status == 504) shown = description.substr(0, description.find(" ("));
    res.SetText(status, "HRESULT " + platform::HResultHex(hr) + ": " +
                            (shown.empty() ? platform::HResultText(hr) : shown) + "\n");
    if (hr == platform::RPC_E_SERVER_UNAVAILABLE) res.headers.emplace_back("Retry-After", "5");
}

// "/PROGID/MEMBER": the two names, each not empty.
bool SplitCallPath(const std::string& path, std::string& progId, std::string& member)
{
    if (path.size() < 4 || path[0] != '/') return false;
    const auto slash = path.find('/', 1);
    if (slash == std::string::npos || slash == 1 || slash + 1 >= path.size() ||
        path.find('/', slash + 1) != std::string::npos)
        return false;
    progId = path.substr(1, slash - 1);
    member = path.substr(slash + 1);
    return true;
}

// The by-reference values go back as headers, which share the connection's fixed memory with the request head: a
// call whose values would not fit is refused before it runs, when its inputs already do not fit, and answers a
// clear failure instead of a lost connection when the member made them too long.
constexpr std::size_t kMaxRefHeaderBytes = 32u << 10;

// The X-Ref-<Name> headers of the values, or false when together they are too long.
bool RefHeaders(const std::vector<std::pair<std::string, std::string>>& values, THeaderList& headers,
                std::string& tooLong)
{
    std::size_t total = 0;
    for (const auto& [name, value] : values) {
        if (value.empty()) continue;  // the HTTP library writes no header without a value
        std::string encoded = platform::UrlComponent(value);
        total += name.size() + encoded.size() + 10;
        if (total > kMaxRefHeaderBytes) {
            tooLong = name;
            return false;
        }
        headers.emplace_back("X-Ref-" + name, std::move(encoded));
    }
    return true;
}

// A caller's value that the member refused before it wrote anything, or that the host refused before the call.
void Refuse(const THttpRequest& req, THttpResponse& res, const std::string& text)
{
    Log(req.method + " " + LogSafe(req.path) + " refused: " + LogSafe(text));
    res.SetText(400, text + "\n");
}

// The failures that mean the caller's value does not fit its parameter: the description names the parameter.
bool IsBadValue(platform::HRESULT hr) { return hr == platform::E_INVALIDARG; }

void ServeCall(THttpRequest& req, THttpResponse& res, const TTokens& tokens, const std::string& dataRoot)
{
    std::string progId;
    std::string memberName;
    SplitCallPath(req.path, progId, memberName);
    try {
        if (const TStandInPage* page = FindStandInPage(progId, memberName)) return ServeStandInPage(*page, req, res);
        platform::TComObject object;
        std::string description;
        const platform::HRESULT hr = platform::TryCreateObject(progId, object, &description);
        if (platform::Failed(hr)) return Fail(req, res, dataRoot, hr, description);
        if (object.ClassInfo().hostOnly) {
            res.SetText(404, progId + " answers this host's own calls only\n");
            return;
        }
        if (object.ClassInfo().administration && !MayAdminister(req, tokens)) {
            Log(req.method + " " + LogSafe(req.path) + " refused: no administration token");
            res.SetText(403, "this class answers only to holders of the administration token (HostAdminToken)\n");
            return;
        }
        const platform::TMemberInfo* member = object.ClassInfo().FindMember(memberName);
        if (!member && IsFrontEndPageName(memberName)) {
            // A page a member's answer links to, relative to the member's address.
            res.SetText(404, memberName +
                                 " is a page of the web front end, which is not part of this server: it "
                                 "answers the members of " +
                                 progId + " as /" + progId + "/MEMBER\n");
            return;
        }
        if (!member) return Fail(req, res, dataRoot, platform::DISP_E_UNKNOWNNAME, "Unknown name: " + memberName);
        TCallArguments args(*member);
        std::vector<bool> taken(req.fields.size(), false);
        const std::vector<std::string> missing = args.BindByName(
            [&req, &taken](const std::string& name, std::string& value) { return TakeField(req, taken, name, value); });
        if (const std::string problem = FieldsProblem(req, taken, *member, missing); !problem.empty())
            return Refuse(req, res, problem);
        THeaderList refHeaders;
        std::string tooLong;
        if (!RefHeaders(args.ByRefValues(), refHeaders, tooLong))
            return Refuse(req, res, tooLong + ": the value is too long for a by-reference parameter");
        // The session of a member without a SessionID parameter of its own comes as a header; the library learns
        // the peer's address (the guessing brake counts by it) and whether the caller holds the administration token.
        const platform::TCallerSessionScope session(req.Header("X-Session-ID"), req.peer, MayAdminister(req, tokens));
        std::string text = ResultText(object.Invoke(member->dispid, args.Args()));
        refHeaders.clear();
        if (!RefHeaders(args.ByRefValues(), refHeaders, tooLong)) {
            Log(req.method + " " + LogSafe(req.path) + " ran, but its by-reference value " + tooLong +
                " is too long to return");
            res.SetText(500, "the member ran, but its by-reference values are too long to return (" + tooLong + ")\n");
            return;
        }
        THttpResponse cookie;
        SetLoginCookie(object.ClassInfo(), *member, args, text, dataRoot, cookie);
        SetMemberAnswer(res, std::move(text), member->answer);
        for (auto& header : refHeaders) res.headers.push_back(std::move(header));
        for (auto& header : cookie.headers) res.headers.push_back(std::move(header));
    } catch (const EBadArgument& e) {
        Refuse(req, res, e.what());
    } catch (const platform::EComError& e) {
        if (IsBadValue(e.ErrorCode())) return Refuse(req, res, e.Description());
        if (e.ErrorCode() == platform::E_ACCESSDENIED || e.ErrorCode() == platform::E_PRIVILEGE_NOT_HELD) {
            const bool noSession = e.ErrorCode() == platform::E_ACCESSDENIED;
            Log(req.method + " " + LogSafe(req.path) + " refused: " + LogSafe(e.Description()));
            res.SetText(noSession ? 401 : 403, e.Description() + "\n");
            if (noSession) res.SetHeader("WWW-Authenticate", "Session");
            return;
        }
        Fail(req, res, dataRoot, e.ErrorCode(), e.Description());
    } catch (const std::exception& e) {
        Fail(req, res, dataRoot, platform::E_UNEXPECTED, e.what());
    }
}

// "/Fennary/..." for a path whose first part is a folder that "/Fennary/" serves ("/Help/HelpSite/x.htm"), each part
// encoded again and the query as sent; "" for any other path. A page a member answers sits one level below the top,
// as the script pages sat one level below "/Fennary/": the front end's folders that it names as "../Help/...",
// "../Images/..." or "../Addrbooks/<site>/..." are those of the data root.
std::string FennaryAddress(const THttpRequest& req)
{
    if (req.path.size() < 2 || req.path[0] != '/') return "";
    const std::vector<std::string> parts = platform::SplitText(req.path.substr(1), '/');
    if (parts.size() < 2 || !IsServedFolder(parts[0])) return "";
    if (parts.size() == 2 && FindStandInPage(parts[0], parts[1])) return "";  // a page the host stands in for
    std::string target = "/Fennary";
    for (const std::string& part : parts) target += "/" + platform::UrlComponent(part);
    return req.query.empty() ? target : target + "?" + req.query;
}

constexpr std::string_view kFiles = "/Fennary/";

bool IsFilePath(const std::string& path)
{
    return path.size() >= kFiles.size() && platform::SameText(std::string_view(path).substr(0, kFiles.size()), kFiles);
}

// A file of the data root; gate: the check of a site's own files, which only a worker may make (ServeDataFile).
bool ServeFile(const THttpRequest& req, THttpResponse& res, const std::string& root, const TFileGate* gate)
{
    return ServeDataFile(root, req.path.substr(kFiles.size()), req.Header("Range"), req.HasHeader("If-Range"), res,
                         true, gate);
}

// The answers given on the event thread: refusals, public files; false for a member call or a site's own file.
bool Route(const THttpRequest& req, THttpResponse& res, const TTokens& tokens, const std::string& root, int port)
{
    if (Refused(req, res, tokens, port)) return true;
    if (IsFilePath(req.path)) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.SetText(405, "read-only\n");
            res.SetHeader("Allow", "GET, HEAD");
            return true;
        }
        return ServeFile(req, res, root, nullptr);
    }
    if (const std::string target = FennaryAddress(req); !target.empty()) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.SetText(405, "read-only\n");
            res.SetHeader("Allow", "GET, HEAD");
            return true;
        }
        res.SetText(308, "the data root's files are under /Fennary/: " + target + "\n");
        res.SetHeader("Location", target);
        return true;
    }
    std::string progId;
    std::string member;
    if (!SplitCallPath(req.path, progId, member)) {
        res.SetText(404, "not found\n");
        return true;
    }
    // A member runs for GET and POST only: HEAD would run it and throw its answer away.
    if (req.method != "GET" && req.method != "POST") {
        res.SetText(405, "method not allowed\n");
        res.SetHeader("Allow", "GET, POST");
        return true;
    }
    return false;
}

// ---- RunServe, step by step

// What the command line and the settings give the server.
struct TServeConfig {
    THttpOptions options;
    std::string dataRoot;
    bool dataRootGiven = false;
    bool threadsGiven = false;
    TTokens tokens;
    std::size_t stopSeconds = kDefaultStopSeconds;
};

// The command line into config; 0, or the exit code after the usage or the fault went to standard error.
int ParseServeArgs(const std::vector<std::string>& args, TServeConfig& config)
{
    THttpOptions& options = config.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        std::size_t count = 0;
        const auto countArg = [&](auto& target) {
            if (!hasValue || !ParseCount(args[++i], count) || count > 1000000) return false;
            target = static_cast<std::remove_reference_t<decltype(target)>>(count);
            return true;
        };
        bool ok = true;
        if (a == "--listen" && hasValue) {
            if (!ParseListen(args[++i], options.address, options.port)) {
                std::cerr << "comhost: --listen takes ADDRESS:PORT\n";
                return 2;
            }
        } else if (a == "--data-root" && hasValue) {
            config.dataRoot = args[++i];
            config.dataRootGiven = true;
        } else if (a == "--threads") {
            ok = countArg(options.workers) && options.workers <= 4096;
            config.threadsGiven = true;
        } else if (a == "--max-request-bytes") {
            ok = hasValue && ParseCount(args[++i], options.maxBodyBytes);
        } else if (a == "--max-body-memory") {
            ok = hasValue && ParseCount(args[++i], options.maxBodiesInFlight);
        } else if (a == "--head-timeout") {
            ok = countArg(options.headTimeout);
        } else if (a == "--body-timeout") {
            ok = countArg(options.bodyTimeout);
        } else if (a == "--idle-timeout") {
            ok = countArg(options.idleTimeout);
        } else if (a == "--max-connections") {
            ok = countArg(options.maxConnections);
        } else if (a == "--max-connections-per-address") {
            ok = countArg(options.maxPerAddress);
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << kUsage;
            return 2;
        }
    }
    return 0;
}

// The settings (tokens, data root, workers, stop time) into config, then the checks that the access policy holds:
// two different tokens, and a token wherever the host listens beyond loopback. 0, or the exit code.
int ReadServeSettings(TServeConfig& config)
{
    try {
        config.tokens.host = platform::Trim(platform::ReadSetting("HostToken", ""));
        config.tokens.admin = platform::Trim(platform::ReadSetting("HostAdminToken", ""));
        if (!config.dataRootGiven) config.dataRoot = platform::Trim(platform::ReadSetting("DataPath", ""));
        // One count for the workers here and the database pool's idle attachments per file in the libraries.
        if (config.threadsGiven) platform::SetEnv("TESSALY_HOST_WORKERS", std::to_string(config.options.workers));
        config.options.workers = platform::HostWorkers();
        config.stopSeconds = platform::ReadCountSetting("HostStopSeconds", kDefaultStopSeconds, 3600);
    } catch (const std::exception& e) {
        std::cerr << "comhost: cannot read the settings: " << e.what() << "\n";
        return 1;
    }
    if (!config.tokens.admin.empty() && SameSecret(config.tokens.admin, config.tokens.host)) {
        std::cerr << "comhost: HostAdminToken must differ from HostToken\n";
        return 2;
    }
    if (!IsLoopback(config.options.address) && config.tokens.host.empty()) {
        std::cerr << "comhost: listening on " << config.options.address
                  << " (not loopback) needs a bearer token: set HostToken under " << platform::kControlKey << "\n";
        return 2;
    }
    return 0;
}

// SIGINT and SIGTERM stop the server: blocked here, so that the threads made from here on inherit the mask and
// only sigwait takes them.
sigset_t BlockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

// The server's handlers: the checks and files on the event thread, member calls on the workers, one log line per
// answer. config and port stay in the caller's frame for as long as the server runs.
THttpHandlers MakeHandlers(const TServeConfig& config, const std::atomic<int>& port)
{
    THttpHandlers handlers;
    handlers.head = [&config, &port](const THttpRequest& req, THttpResponse& res) {
        return Route(req, res, config.tokens, config.dataRoot, port);
    };
    handlers.call = [&config](THttpRequest& req, THttpResponse& res) {
        if (IsFilePath(req.path)) {
            const TFileGate gate = SiteFileGate(req);
            ServeFile(req, res, config.dataRoot, &gate);
            return;
        }
        ServeCall(req, res, config.tokens, config.dataRoot);
    };
    handlers.answered = [](const THttpRequest& req, int status) {
        // The path only: query strings and bodies may carry passwords.
        Log(LogSafe(req.method) + " " + LogSafe(req.path) + " " + std::to_string(status));
    };
    return handlers;
}

// The started sites of the metabase hold to the same policy as the host's own address.
TSiteHooks MakeSiteHooks(const TServeConfig& config, const THttpHandlers& handlers)
{
    const TTokens& tokens = config.tokens;
    return TSiteHooks{
        [&tokens](const THttpRequest& req, THttpResponse& res, int sitePort) {
            return Refused(req, res, tokens, sitePort);
        },
        [&tokens](const std::string& siteAddress) { return IsLoopback(siteAddress) || !tokens.host.empty(); },
        SiteFileGate,
        Log,
        handlers.answered,
        config.options};
}

void AnnounceListening(const TServeConfig& config, const std::string& address, int port)
{
    const std::string shownHost = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    std::cout << "comhost: listening on http://" << shownHost << ":" << port << "/" << std::endl;
    Log("serving " + (config.dataRoot.empty() ? std::string("no data root") : "data root " + config.dataRoot) +
        " under /Fennary/" + (config.tokens.host.empty() ? "" : ", bearer token required") +
        (config.tokens.admin.empty() ? ", administration classes refused" : ", administration token set"));
}

// The stop is bounded: whatever a call or the database engine does meanwhile, the process ends by the deadline.
void EndProcessAfter(std::size_t stopSeconds)
{
    std::thread([stopSeconds] {
        std::this_thread::sleep_for(std::chrono::seconds(stopSeconds));
        const std::string text = "comhost: the stop did not finish in time (HostStopSeconds " +
                                 std::to_string(stopSeconds) + "): ending without waiting any longer\n";
        if (::write(2, text.data(), text.size()) < 0) {
            // Nothing more to tell.
        }
        ::_exit(1);
    }).detach();
}

}  // namespace

int RunServe(const std::vector<std::string>& args)
{
    TServeConfig config;
    if (const int code = ParseServeArgs(args, config)) return code;
    if (const int code = ReadServeSettings(config)) return code;
    const sigset_t stopSignals = BlockStopSignals();

    std::atomic<int> port{0};
    THttpHandlers handlers = MakeHandlers(config, port);
    TSiteHooks siteHooks = MakeSiteHooks(config, handlers);
    const std::string address = config.options.address;
    const int askedPort = config.options.port;
    THttpServer server(config.options, std::move(handlers));
    std::string error;
    if (!server.Start(error)) {
        std::cerr << "comhost: cannot listen on " << address << ":" << askedPort << ": " << error << "\n";
        return 1;
    }
    port = server.Port();
    // The started sites of the metabase, each on its own bindings, taken before the host says it listens.
    TSites sites(std::move(siteHooks));
    sites.Start();
    AnnounceListening(config, address, port);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    Log("stopping: no new connections; the calls under way finish, the others are answered 503");
    EndProcessAfter(config.stopSeconds);
    sites.Stop();
    server.Stop();
    // The libraries let go of their pooled attachments, then of the database engine (on a thread no signal reaches).
    platform::StopLoadedLibraries();
    Log("stopped");
    return 0;
}

}  // namespace host
