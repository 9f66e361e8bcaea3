#pragma once
// The web server core of comhost serve, on libmicrohttpd: a few event threads read and write every connection
// (epoll), so that a slow or idle client holds no thread; the request head and the body each have a deadline; the
// connections are bounded in total and per address, with places kept for addresses that hold few, each in a fixed
// amount of memory (which bounds the size and number of header lines); a request whose framing is in doubt is
// refused and its connection closed; a body is counted as it arrives, whatever its framing, and cut off at the
// limit; form bodies are parsed as they arrive, within a budget for all of them together; the member calls run on a
// pool of workers while their connections wait suspended.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

struct THttpRequest {
    std::string method;  // as sent ("GET", "POST", ...)
    std::string path;    // percent-decoded, without the query
    std::string query;   // as sent, without the "?"
    THeaderList headers;
    std::string peer;  // the client's address
    // The form fields: the query string's, then the URL-encoded or multipart body's, in the order sent (a name may
    // come more than once: the first one counts).
    THeaderList fields;

    // The first header of that name (compared without regard to case), "" when there is none.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

struct THttpResponse {
    int status = 200;
    THeaderList headers;  // besides Content-Length, Date, Connection (the core's) and nosniff (always)
    std::string body;
    // A file answer: the core sends length bytes of fileFd from offset and closes it (body is then unused).
    int fileFd = -1;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;

    void SetText(int code, std::string text, std::string contentType = "text/plain; charset=utf-8");
    void SetHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

struct THttpOptions {
    std::string address = "127.0.0.1";
    int port = 8080;                             // 0: any free port
    std::size_t workers = 64;                    // member calls at once
    std::size_t maxBodyBytes = 32u << 20;        // form bodies and uploads
    std::size_t maxBodiesInFlight = 256u << 20;  // form bodies held at once, all requests together (503 past it)
    unsigned headTimeout = 10;                   // seconds to send the request head, from connect or last answer
    unsigned bodyTimeout = 120;                  // seconds to send the body once the head is in
    unsigned idleTimeout = 5;                    // seconds a kept-alive connection may wait for its next request
    unsigned maxConnections = 1024;
    unsigned maxPerAddress = 256;
    std::size_t connectionMemory = 64u << 10;  // per connection: the head and the I/O buffers
    std::size_t maxHeaders = 100;
};

struct THttpHandlers {
    // On an event thread, once the request head is in: answer at once (files, refusals; return true), or return
    // false to have the body read and call run.
    std::function<bool(const THttpRequest&, THttpResponse&)> head;
    // On a worker, with the body's fields read (the handler may move them out).
    std::function<void(THttpRequest&, THttpResponse&)> call;
    // Each answer, for the log.
    std::function<void(const THttpRequest&, int status)> answered;
};

class THttpServer {
public:
    THttpServer(THttpOptions options, THttpHandlers handlers);
    ~THttpServer();  // Stop
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds and starts serving; false with the reason in error.
    bool Start(std::string& error);
    int Port() const;
    // Stops taking connections, lets the running calls finish and closes every connection.
    void Stop();

    struct TImpl;

private:
    std::unique_ptr<TImpl> m_impl;
};

// The media type of a Content-Type value (its parameters aside) is type, without regard to case.
bool MediaTypeIs(std::string_view contentType, std::string_view type);
// Percent-decoding of a URL component; with plusIsSpace ("+" in form fields) "+" is a blank. A "%" without two
// hex digits stays as it is.
std::string UrlDecode(std::string_view text, bool plusIsSpace);
// "a=1&b=2" into fields, in order; a name without "=" has an empty value.
void ParseUrlEncoded(std::string_view text, THeaderList& fields);
// The fields of a multipart/form-data body (a file part's value is its content); false when it is malformed.
bool ParseMultipart(std::string_view contentType, std::string_view body, THeaderList& fields);

// Reads a form body (URL-encoded, or multipart/form-data by its content type) piece by piece as it arrives,
// straight into the fields: the body is never held whole, so a body costs its fields and no second copy. Only the
// tail that may still hold a multipart delimiter waits (a few hundred bytes beyond the piece fed).
class TFormParser {
public:
    TFormParser(std::string_view contentType, THeaderList& fields);
    // False once the body is malformed.
    bool Feed(std::string_view data);
    // The body is complete: false when a multipart body ended before its closing delimiter.
    bool Finish();
    // The bytes waiting for more of the body.
    std::size_t PendingBytes() const { return m_pending.size() + m_percent.size(); }

private:
    enum class TState { Preamble, Delimiter, PartHead, Content, Done, Failed };
    void FeedUrlEncoded(std::string_view data);
    bool FeedMultipart(std::string_view data);
    std::string& Target();
    void EndPair();

    THeaderList& m_fields;
    bool m_multipart = false;
    // URL-encoded
    bool m_open = false;
    bool m_inName = true;
    std::string m_percent;
    // multipart
    TState m_state = TState::Preamble;
    std::string m_delimiter;
    std::string m_next;
    std::string m_pending;
    std::string m_partName;
    bool m_named = false;
};

}  // namespace host
