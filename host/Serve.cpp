// comhost serve: one member call per HTTP request, and the data root read-only under "/Fennary/".
// The only unit that includes the HTTP library.
#include <arpa/inet.h>
#include <pthread.h>
#include <strings.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "host/Host.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Store.h"
#include "platform/Strings.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: comhost serve [--listen ADDRESS:PORT] [--data-root DIR] [--threads N] [--max-request-bytes N]\n";

struct TServeOptions {
    std::string address = "127.0.0.1";
    int port = 8080;
    std::string dataRoot;
    bool dataRootGiven = false;
    std::size_t threads = 64;                  // member calls may block for seconds (mail fetching up to ten)
    std::size_t maxRequestBytes = 32u << 20;   // form bodies and uploads
};

std::mutex g_logLock;

// Request text reaches the log: control characters become "?" so that one entry stays one line.
std::string LogSafe(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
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
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12)
        return false;
    out = std::stoull(text);
    return out > 0;
}

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080"; port 0 asks for any free port.
bool ParseListen(const std::string& text, std::string& address, int& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(portText);
    if (port > 65535)
        return false;
    address = host;
    return true;
}

bool IsLoopback(const std::string& address)
{
    if (platform::SameText(address, "localhost"))
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

// Compares without leaking where the texts differ.
bool SameSecret(std::string_view given, std::string_view expected)
{
    if (expected.empty())
        return false;
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
    return diff == 0;
}

bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

// The body's type: the first media type the caller's Accept header names, when it names a concrete one
// (no wildcard); otherwise HTML. Text types get the UTF-8 charset.
std::string ResultContentType(const httplib::Request& req)
{
    const std::string accept = req.get_header_value("Accept");
    std::string first = platform::Trim(accept.substr(0, accept.find_first_of(",;")));
    const auto slash = first.find('/');
    bool ok = slash != std::string::npos && slash > 0 && slash + 1 < first.size() && first.size() <= 100;
    for (std::size_t i = 0; ok && i < first.size(); ++i)
        ok = i == slash || IsTokenChar(first[i]);
    if (!ok)
        return "text/html; charset=utf-8";
    first = platform::LowerCase(first);
    const bool text = first.starts_with("text/") || first == "application/json" ||
                      first == "application/javascript" || first == "application/xml" || first.ends_with("+json") ||
                      first.ends_with("+xml");
    return text ? first + "; charset=utf-8" : first;
}

std::string FileContentType(const std::string& path)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".js", "application/javascript; charset=utf-8"},
        {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},           {".csv", "text/csv; charset=utf-8"},
        {".png", "image/png"},                 {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
        {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
        {".pdf", "application/pdf"},           {".eml", "message/rfc822"},
        {".zip", "application/zip"},           {".woff", "font/woff"},
        {".woff2", "font/woff2"},
    };
    const std::string ext = platform::LowerCase(fs::path(path).extension().string());
    for (const auto& [e, type] : kTypes) {
        if (ext == e)
            return type;
    }
    return "application/octet-stream";
}

// Files of the data root that hold the system's own data and settings are not web content: the databases and
// their backups, INI and registry files (database password, keys, the host token), logs.
bool IsPrivateFile(const fs::path& file)
{
    static const char* const kPrivate[] = {".fdb", ".gdb", ".fbk", ".ini", ".log"};
    const std::string ext = platform::LowerCase(file.extension().string());
    for (const char* e : kPrivate) {
        if (ext == e)
            return true;
    }
    std::error_code ec;
    const fs::path registry = fs::canonical(platform::RegistryFilePath(), ec);
    if (!ec && registry == file)
        return true;
    // The stores of accounts, directory, metabase and services (password hashes among them).
    fs::path stores;
    try {
        stores = fs::canonical(platform::StoreFolder(), ec);
    } catch (const std::exception&) {
        return true;  // settings that cannot be read serve nothing that might be private
    }
    if (ec)
        return false;
    for (fs::path p = file; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p == stores)
            return true;
    }
    return false;
}

void NotFound(httplib::Response& res)
{
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
}

// A file of the data root, read-only; nothing outside it (no "..", no link leading out), no folder listings,
// no private file.
void ServeFile(const std::string& root, const std::string& relative, httplib::Response& res)
{
    if (root.empty())
        return NotFound(res);
    std::string resolved;
    try {
        resolved = platform::ResolvePath(root, relative);
    } catch (const platform::EPathError&) {
        return NotFound(res);
    }
    std::error_code ec;
    const fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec)
        return NotFound(res);
    const fs::path file = fs::canonical(resolved, ec);
    if (ec || !fs::is_regular_file(file, ec) || IsPrivateFile(file))
        return NotFound(res);
    const std::string rootText = canonicalRoot.string();
    const std::string fileText = file.string();
    if (fileText.size() <= rootText.size() || fileText.compare(0, rootText.size(), rootText) != 0 ||
        (rootText.back() != '/' && fileText[rootText.size()] != '/'))
        return NotFound(res);
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*stream)
        return NotFound(res);
    const std::size_t size = fs::file_size(file, ec);
    if (ec)
        return NotFound(res);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content_provider(size, FileContentType(fileText),
                             [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char buffer[64 * 1024];
                                 stream->clear();
                                 stream->seekg(static_cast<std::streamoff>(offset));
                                 const auto want = std::min(length, sizeof buffer);
                                 stream->read(buffer, static_cast<std::streamsize>(want));
                                 const auto got = static_cast<std::size_t>(stream->gcount());
                                 if (got == 0)
                                     return false;
                                 sink.write(buffer, got);
                                 return true;
                             });
}

// The value of a form field or query parameter, its name compared without regard to case; the first wins.
bool FindField(const httplib::Request& req, const std::string& name, std::string& value)
{
    for (const auto& [key, v] : req.params) {
        if (platform::SameText(key, name)) {
            value = v;
            return true;
        }
    }
    for (const auto& [key, part] : req.files) {
        if (platform::SameText(key, name)) {
            value = part.content;
            return true;
        }
    }
    return false;
}

// A failure answers 500 with the code and a short text; the description goes to the log only.
void Fail(const httplib::Request& req, httplib::Response& res, platform::HRESULT hr, const std::string& description)
{
    Log(req.method + " " + LogSafe(req.path) + " failed: " + platform::HResultHex(hr) + " " + LogSafe(description));
    res.status = 500;
    res.set_content("HRESULT " + platform::HResultHex(hr) + ": " + platform::HResultText(hr) + "\n",
                    "text/plain; charset=utf-8");
}

void ServeCall(const httplib::Request& req, httplib::Response& res)
{
    const std::string progId = req.matches[1];
    const std::string memberName = req.matches[2];
    try {
        platform::TComObject object;
        std::string description;
        const platform::HRESULT hr = platform::TryCreateObject(progId, object, &description);
        if (platform::Failed(hr))
            return Fail(req, res, hr, description);
        const platform::TMemberInfo* member = object.ClassInfo().FindMember(memberName);
        if (!member)
            return Fail(req, res, platform::DISP_E_UNKNOWNNAME, "Unknown name: " + memberName);
        TCallArguments args(*member);
        args.BindByName([&req](const std::string& name, std::string& value) { return FindField(req, name, value); });
        const std::string text = ResultText(object.Invoke(member->dispid, args.Args()));
        for (const auto& [name, value] : args.ByRefValues())
            res.set_header("X-Ref-" + name, platform::UrlComponent(value));
        res.set_content(text, ResultContentType(req));
    } catch (const platform::EComError& e) {
        Fail(req, res, e.ErrorCode(), e.Description());
    } catch (const std::exception& e) {
        Fail(req, res, platform::E_UNEXPECTED, e.what());
    }
}

}  // namespace

int RunServe(const std::vector<std::string>& args)
{
    TServeOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--listen" && hasValue) {
            if (!ParseListen(args[++i], options.address, options.port)) {
                std::cerr << "comhost: --listen takes ADDRESS:PORT\n";
                return 2;
            }
        } else if (a == "--data-root" && hasValue) {
            options.dataRoot = args[++i];
            options.dataRootGiven = true;
        } else if (a == "--threads" && hasValue) {
            if (!ParseCount(args[++i], options.threads)) {
                std::cerr << kUsage;
                return 2;
            }
        } else if (a == "--max-request-bytes" && hasValue) {
            if (!ParseCount(args[++i], options.maxRequestBytes)) {
                std::cerr << kUsage;
                return 2;
            }
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }

    std::string token;
    try {
        token = platform::Trim(platform::ReadSetting("HostToken", ""));
        if (!options.dataRootGiven)
            options.dataRoot = platform::Trim(platform::ReadSetting("DataPath", ""));
    } catch (const std::exception& e) {
        std::cerr << "comhost: cannot read the settings: " << e.what() << "\n";
        return 1;
    }
    if (!IsLoopback(options.address) && token.empty()) {
        std::cerr << "comhost: listening on " << options.address
                  << " (not loopback) needs a bearer token: set HostToken under " << platform::kControlKey << "\n";
        return 2;
    }

    // SIGINT and SIGTERM stop the server; the threads made from here on inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    const std::size_t threads = options.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_payload_max_length(options.maxRequestBytes);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    server.set_keep_alive_timeout(5);

    server.set_pre_routing_handler([token](const httplib::Request& req, httplib::Response& res) {
        if (token.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        const std::string auth = req.get_header_value("Authorization");
        if (auth.size() > 7 && strncasecmp(auth.c_str(), "Bearer ", 7) == 0 &&
            SameSecret(platform::Trim(auth.substr(7)), token))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        res.set_content("unauthorized\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        // The path only: query strings and bodies may carry passwords.
        Log(req.method + " " + LogSafe(req.path) + " " + std::to_string(res.status));
    });
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        Fail(req, res, platform::E_UNEXPECTED, what);
    });

    const std::string root = options.dataRoot;
    const char* const kFilePattern = R"(/[Ff][Ee][Nn][Nn][Aa][Rr][Yy]/(.*))";
    server.Get(kFilePattern, [root](const httplib::Request& req, httplib::Response& res) {
        ServeFile(root, req.matches[1], res);
    });
    server.Post(kFilePattern, [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("read-only\n", "text/plain; charset=utf-8");
    });
    const char* const kCallPattern = R"(/([^/]+)/([^/]+))";
    server.Get(kCallPattern, ServeCall);
    server.Post(kCallPattern, ServeCall);

    int port = options.port;
    if (port == 0)
        port = server.bind_to_any_port(options.address);
    else if (!server.bind_to_port(options.address, port))
        port = -1;
    if (port < 0) {
        std::cerr << "comhost: cannot listen on " << options.address << ":" << options.port << "\n";
        return 1;
    }
    const std::string shownHost =
        options.address.find(':') != std::string::npos ? "[" + options.address + "]" : options.address;
    std::cout << "comhost: listening on http://" << shownHost << ":" << port << "/" << std::endl;
    Log("serving " + (root.empty() ? std::string("no data root") : "data root " + root) + " under /Fennary/" +
        (token.empty() ? "" : ", bearer token required"));

    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    stopper.detach();
    const bool ok = server.listen_after_bind();
    Log("stopped");
    return ok ? 0 : 1;
}

}  // namespace host
