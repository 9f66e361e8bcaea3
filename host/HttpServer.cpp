// The only unit that includes the HTTP library. Over 800 lines on purpose: THttpServer::TImpl is one state shared by
// every libmicrohttpd callback (connection counts per address, deadlines, suspended calls, the body budget, the
// workers); split, those callbacks would need that state and the library's types in a header of their own. What
// needs no library (requests, answers, form bodies) is in HttpMessages.cpp.
#include "host/HttpServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/Strings.h"

namespace host {

namespace {

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A connection as the deadline watch sees it. The deadline (steady milliseconds, 0 for none) is the time by
// which the connection must have sent what it owes: its request head, its body, or (kept alive) a next request.
struct TConn {
    int fd = -1;
    enum TPhase { Head, Body, Busy, Idle };
    std::atomic<int> phase{Head};
    std::atomic<std::int64_t> deadline{0};
    std::atomic<std::int64_t> since{0};  // when the phase began
    std::string address;                 // the client's address, as bytes
    bool counted = false;                // in the count of its address (under the connection lock)
    std::thread::id thread;              // the event thread that serves it (set once, under the connection lock)
    std::atomic<bool> lineIn{false};     // its request line is in, its head not yet handed over

    void Set(TPhase p, std::int64_t when)
    {
        if (phase.exchange(p, std::memory_order_relaxed) != p) since.store(NowMs(), std::memory_order_relaxed);
        deadline.store(when, std::memory_order_relaxed);
    }
    // Waiting for the client to start a request: its head not yet in, or kept alive between requests.
    bool Waiting() const
    {
        const int p = phase.load(std::memory_order_relaxed);
        return p == Head || p == Idle;
    }
};

// Stopping: how long a client has to send what it owes (a request head or body it has begun, or a next request
// on a kept-alive connection) before its connection is cut.
constexpr std::int64_t kDrainLingerMs = 1500;

// What is read and dropped of a body after it was refused, at most.
constexpr std::uint64_t kMaxDrainBytes = 1u << 20;

// The bytes of form bodies held at once, by every request together.
struct TBodyBudget {
    std::atomic<std::uint64_t> used{0};
    std::uint64_t limit = 0;

    bool Take(std::uint64_t bytes)
    {
        std::uint64_t now = used.load(std::memory_order_relaxed);
        do {
            if (now + bytes > limit) return false;
        } while (!used.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
        return true;
    }
    void Give(std::uint64_t bytes) { used.fetch_sub(bytes, std::memory_order_relaxed); }
};

// After a request that held at least this much, the freed memory is handed back to the system.
constexpr std::uint64_t kTrimAfterBytes = 1u << 20;

struct TRequestContext {
    enum class TStage { Head, Body, Draining, Working, Ready, Done };
    TStage stage = TStage::Head;
    std::string target;  // the request target as sent
    THttpRequest request;
    THttpResponse response;
    std::uint64_t bodyBytes = 0;
    std::unique_ptr<TFormParser> form;  // a form body, read as it arrives; any other body is counted and dropped
    TBodyBudget* budget = nullptr;
    std::uint64_t reserved = 0;  // taken from the budget
    std::uint64_t drained = 0;   // after a body was refused midway
    TConn* conn = nullptr;
    bool refuse = false;  // arrived while the server stops: answered 503 once its body is in

    TRequestContext() = default;
    TRequestContext(const TRequestContext&) = delete;
    TRequestContext& operator=(const TRequestContext&) = delete;
    ~TRequestContext() { ReleaseBody(); }

    // The body's fields are no longer needed (the call has run): their share of the budget is free again, and the
    // memory of a large body goes back to the system.
    void ReleaseBody()
    {
        form.reset();
        request.fields = THeaderList();
        if (budget && reserved > 0) {
            budget->Give(reserved);
            if (reserved >= kTrimAfterBytes) ::malloc_trim(0);
        }
        reserved = 0;
    }

    // Room in the budget for a body of that many bytes (its announced length, or what has come so far); false
    // when the bodies held at once would pass it.
    bool Reserve(std::uint64_t bytes)
    {
        if (bytes <= reserved) return true;
        if (!budget->Take(bytes - reserved)) return false;
        reserved = bytes;
        return true;
    }
};

bool IsTokenChar(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

bool IsToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return c != '\0' && IsTokenChar(static_cast<unsigned char>(c)); });
}

// A field value as the grammar has it: no control character but the tab (so no NUL, no CR or LF of a line folded or
// ended some other way).
bool IsFieldValue(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 32 && u != '\t') || u == 127;
    });
}

bool IsDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Host: uri-host [":" port], the host a bracketed IP literal or a name of unreserved, "%" and sub-delimiter
// characters, the port at most 65535.
bool IsHostValue(std::string_view text)
{
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || (close + 1 < text.size() && text[close + 1] != ':')) return false;
        host = text.substr(1, close - 1);
        constexpr std::string_view kLiteral = "0123456789abcdefABCDEF:.vV-_~!$&'()*+,;=";
        if (host.empty() || host.find_first_not_of(kLiteral) != std::string_view::npos) return false;
        port = close + 1 < text.size() ? text.substr(close + 2) : std::string_view();
    } else {
        const auto colon = text.rfind(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
        if (std::any_of(host.begin(), host.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return !std::isalnum(u) && std::strchr("-._~%!$&'()*+,;=", u) == nullptr;
            }))
            return false;
    }
    if (port.empty()) return true;
    return IsDigits(port) && port.size() <= 5 && std::stoi(std::string(port)) <= 65535;
}

// Whether the framing of a request leaves no doubt where it ends, as a proxy in front of the host would see it too:
// 0 when it does, else the status of the refusal (400, or 501 for a transfer coding other than chunked). A head
// line that is not what the grammar allows (a name that is no token, a value with a control character, a framing
// value with blanks the library may read otherwise) is a doubt too.
int FramingProblem(const THttpRequest& request, std::string_view version)
{
    int hosts = 0;
    int lengths = 0;
    std::string length;
    std::string codings;
    for (const auto& [key, value] : request.headers) {
        if (!IsToken(key) || !IsFieldValue(value)) return 400;
        if (platform::SameText(key, "Host")) {
            ++hosts;
            if (!IsHostValue(value)) return 400;
        } else if (platform::SameText(key, "Content-Length")) {
            // Digits only: a list, a sign or a blank the library reads otherwise.
            if (!IsDigits(value) || value.size() > 19) return 400;
            if (lengths++ > 0 && value != length) return 400;
            length = value;
        } else if (platform::SameText(key, "Transfer-Encoding")) {
            if (value != platform::Trim(value)) return 400;
            codings += (codings.empty() ? "" : ",") + value;
        }
    }
    if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) return 400;
    if (!request.HasHeader("Transfer-Encoding")) return 0;
    if (lengths > 0) return 400;
    int chunked = 0;
    for (std::size_t pos = 0; pos <= codings.size();) {
        auto end = codings.find(',', pos);
        if (end == std::string::npos) end = codings.size();
        const std::string coding = platform::Trim(std::string_view(codings).substr(pos, end - pos));
        if (!platform::SameText(coding, "chunked")) return coding.empty() ? 400 : 501;
        ++chunked;
        pos = end + 1;
    }
    return chunked == 1 ? 0 : 400;
}

}  // namespace

struct THttpServer::TImpl {
    THttpOptions options;
    THttpHandlers handlers;
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    int port = 0;

    std::mutex connLock;
    std::unordered_set<TConn*> conns;
    // The connections counted against the limits, by address; and how many in all.
    std::unordered_map<std::string, std::vector<TConn*>> byAddress;
    std::size_t counted = 0;

    TBodyBudget budget;

    std::mutex watchLock;
    std::condition_variable watchWake;
    bool stopping = false;
    std::thread watcher;

    // A member call waiting for a worker, its connection suspended meanwhile.
    struct TJob {
        MHD_Connection* connection = nullptr;
        TRequestContext* context = nullptr;
    };
    std::mutex jobLock;
    std::condition_variable jobWake;
    std::deque<TJob> jobs;
    bool jobsClosed = false;  // stopping: no call starts any more
    std::vector<std::thread> workers;

    // Stopping: every new request is refused, every answer closes its connection, and a connection that owes the
    // server something (a head, a body, a next request) has until drainLimit to send it.
    std::atomic<bool> draining{false};
    std::atomic<std::int64_t> drainLimit{0};

    std::int64_t After(unsigned seconds) const { return NowMs() + static_cast<std::int64_t>(seconds) * 1000; }

    // Queues the call with its connection suspended; false when the server is stopping (nothing queued).
    bool Post(MHD_Connection* connection, TRequestContext& context)
    {
        {
            std::lock_guard guard(jobLock);
            if (jobsClosed) return false;
            MHD_suspend_connection(connection);
            jobs.push_back({connection, &context});
        }
        jobWake.notify_one();
        return true;
    }

    void Run(const TJob& job)
    {
        try {
            handlers.call(job.context->request, job.context->response);
        } catch (const std::exception&) {
            job.context->response = THttpResponse();
            job.context->response.SetText(500, "internal error\n");
        }
        job.context->ReleaseBody();
        job.context->stage = TRequestContext::TStage::Ready;
        MHD_resume_connection(job.connection);
    }

    void Work()
    {
        for (;;) {
            TJob job;
            {
                std::unique_lock guard(jobLock);
                jobWake.wait(guard, [this] { return jobsClosed || !jobs.empty(); });
                if (jobs.empty()) return;  // closed and drained
                job = jobs.front();
                jobs.pop_front();
            }
            Run(job);
        }
    }

    // The answer to a request the stopping server does not start.
    static void SetStopping(THttpResponse& response)
    {
        response = THttpResponse();
        response.SetText(503, "the server is stopping\n");
        response.SetHeader("Retry-After", "5");
        response.SetHeader("Connection", "close");
    }

    // Stopping: the calls that wait for a worker are not started but answered 503; the ones running finish.
    void CloseJobs()
    {
        std::deque<TJob> waiting;
        {
            std::lock_guard guard(jobLock);
            jobsClosed = true;
            waiting.swap(jobs);
        }
        jobWake.notify_all();
        for (const TJob& job : waiting) {
            SetStopping(job.context->response);
            job.context->ReleaseBody();
            job.context->stage = TRequestContext::TStage::Ready;
            MHD_resume_connection(job.connection);
        }
    }

    // Cuts the connections that are late with what they owe; the event thread then sees the end and closes them.
    void Watch()
    {
        std::unique_lock guard(watchLock);
        while (!stopping) {
            watchWake.wait_for(guard, std::chrono::milliseconds(200));
            const std::int64_t now = NowMs();
            std::lock_guard connGuard(connLock);
            const bool stopping = draining.load();
            const std::int64_t limit = drainLimit.load();
            for (TConn* conn : conns) {
                std::int64_t deadline = conn->deadline.load(std::memory_order_relaxed);
                // Stopping: what a client owes is due by the drain limit; an answer being sent is not cut.
                if (stopping && conn->phase.load(std::memory_order_relaxed) != TConn::Busy)
                    deadline = deadline == 0 ? limit : std::min(deadline, limit);
                if (deadline != 0 && now > deadline) {
                    conn->deadline.store(0, std::memory_order_relaxed);
                    ::shutdown(conn->fd, SHUT_RDWR);  // still open: the close notice takes connLock first
                }
            }
        }
    }

    static TConn* ConnOf(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<TConn*>(info->socket_context) : nullptr;
    }

    // The connection places. An address may hold maxPerAddress of them, and all addresses together maxConnections;
    // the last eighth of those is kept for addresses that hold only a few. A connection that would pass a limit
    // takes the place of the connection of its own address that has waited longest without starting a request (a
    // slow head, or an idle kept-alive one), so that hundreds of slow heads from one address cannot shut out a
    // client of that address either; when none of them waits, the new connection is refused. At the limit of all
    // places even an address that holds few connections takes a waiting place of the address holding the most.
    std::size_t ReservedPlaces() const { return std::max<std::size_t>(1, options.maxConnections / 8); }
    std::size_t FewPlaces() const
    {
        return std::max<std::size_t>(1, std::min<std::size_t>(8, options.maxPerAddress / 4));
    }

    void Uncount(TConn* conn)
    {
        if (!conn->counted) return;
        conn->counted = false;
        --counted;
        auto found = byAddress.find(conn->address);
        if (found == byAddress.end()) return;
        auto& list = found->second;
        list.erase(std::remove(list.begin(), list.end(), conn), list.end());
        if (list.empty()) byAddress.erase(found);
    }

    static TConn* LongestWaiting(const std::vector<TConn*>& list, const TConn* besides)
    {
        TConn* oldest = nullptr;
        for (TConn* c : list) {
            if (c != besides && c->Waiting() &&
                (!oldest || c->since.load(std::memory_order_relaxed) < oldest->since.load(std::memory_order_relaxed)))
                oldest = c;
        }
        return oldest;
    }

    // Under connLock, with conn counted already.
    void Admit(TConn* conn)
    {
        const std::size_t limit = options.maxConnections;
        const std::size_t mine = byAddress[conn->address].size();
        const bool heavy = mine > FewPlaces();
        const bool over =
            mine > options.maxPerAddress || (heavy && counted + ReservedPlaces() > limit) || counted > limit;
        if (!over) return;
        const std::vector<TConn*>* from = &byAddress[conn->address];
        if (!heavy && mine <= options.maxPerAddress) {
            std::size_t most = 0;
            for (const auto& [address, list] : byAddress) {
                if (list.size() > most) {
                    most = list.size();
                    from = &list;
                }
            }
        }
        TConn* victim = LongestWaiting(*from, conn);
        if (!victim) victim = conn;
        Uncount(victim);
        ::shutdown(victim->fd, SHUT_RDWR);  // the library sees the end and closes it
    }

    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code)
    {
        auto& self = *static_cast<TImpl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* conn = new TConn;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            conn->fd = info ? info->connect_fd : -1;
            const int one = 1;
            ::setsockopt(conn->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            conn->Set(TConn::Head, self.After(self.options.headTimeout));
            conn->since.store(NowMs(), std::memory_order_relaxed);
            if (const MHD_ConnectionInfo* peer =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
                peer && peer->client_addr) {
                const sockaddr* address = peer->client_addr;
                if (address->sa_family == AF_INET6) {
                    const auto& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
                    conn->address.assign(reinterpret_cast<const char*>(&a), sizeof a);
                } else if (address->sa_family == AF_INET) {
                    const auto& a = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
                    conn->address.assign(reinterpret_cast<const char*>(&a), sizeof a);
                }
            }
            {
                std::lock_guard guard(self.connLock);
                conn->thread = std::this_thread::get_id();
                self.conns.insert(conn);
                self.byAddress[conn->address].push_back(conn);
                conn->counted = true;
                ++self.counted;
                self.Admit(conn);
            }
            *socketContext = conn;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto* conn = static_cast<TConn*>(*socketContext);
            if (!conn) return;
            {
                std::lock_guard guard(self.connLock);
                self.Uncount(conn);
                self.conns.erase(conn);
            }
            delete conn;
            *socketContext = nullptr;
        }
    }

    // The request line is in: the rest of the head must follow within its time.
    static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection)
    {
        auto& self = *static_cast<TImpl*>(cls);
        auto* context = new TRequestContext;
        context->budget = &self.budget;
        context->target = uri ? uri : "";
        context->conn = ConnOf(connection);
        if (context->conn && context->conn->phase.load(std::memory_order_relaxed) == TConn::Idle)
            context->conn->Set(TConn::Head, self.After(self.options.headTimeout));
        if (context->conn) context->conn->lineIn = true;
        return context;
    }

    static void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode)
    {
        auto& self = *static_cast<TImpl*>(cls);
        delete static_cast<TRequestContext*>(*requestContext);
        *requestContext = nullptr;
        if (TConn* conn = ConnOf(connection)) conn->Set(TConn::Idle, self.After(self.options.idleTimeout));
    }

    // The library refuses two requests itself, before the host sees them, and badly: a Content-Length that is not
    // a number (or too large) gets its own 400 (413) with the head written twice, and a chunk line longer than the
    // connection's memory its 500 page. It says so in its log, on the event thread of the connection, just before
    // it answers: when exactly one connection of this thread can be the one (its head being read, or its body), it
    // gets the host's answer first and is closed, so that the library's never goes out; otherwise the library's
    // answer stands.
    void OverrideLibraryRefusal(std::string_view message)
    {
        const bool length = message.find("`Content-Length' header") != std::string_view::npos ||
                            message.find("'Content-Length' header") != std::string_view::npos;
        const bool chunkLine = message.find("HTTP response code is 500") != std::string_view::npos;
        if (!length && !chunkLine) return;
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard guard(connLock);
        TConn* found = nullptr;
        for (TConn* conn : conns) {
            if (conn->thread != self) continue;
            const bool candidate = length ? conn->lineIn.load() : conn->phase.load() == TConn::Body;
            if (!candidate) continue;
            if (found) return;  // not certain which
            found = conn;
        }
        if (!found || found->fd < 0) return;
        found->lineIn = false;
        const std::string answer =
            message.find("Too large value") != std::string_view::npos
                ? RawAnswer(413, "Content Too Large", "request body too large\n")
                : RawAnswer(400, "Bad Request", length ? "bad request length\n" : "chunk line too long\n");
        if (::send(found->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
            ::shutdown(found->fd, SHUT_RDWR);
    }

    static void OnLibraryMessage(void* cls, const char* format, va_list args)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        static_cast<TImpl*>(cls)->OverrideLibraryRefusal(text);
        std::string line = "http: " + std::string(text);
        if (line.find("Application reported internal error") != std::string::npos)
            return;  // a refused body's connection closing; its answer is in the log already
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 32) c = '?';
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    MHD_Result Answer(MHD_Connection* connection, TRequestContext& context)
    {
        context.stage = TRequestContext::TStage::Done;
        if (context.conn) context.conn->Set(TConn::Busy, 0);  // sending: the library's own inactivity limit holds
        THttpResponse& answer = context.response;
        MHD_Response* response = nullptr;
        if (answer.fileFd >= 0) {
            response = MHD_create_response_from_fd_at_offset64(answer.fileLength, answer.fileFd,
                                                               static_cast<int64_t>(answer.fileOffset));
            if (!response) ::close(answer.fileFd);
            answer.fileFd = -1;
        } else {
            response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
        }
        if (!response) return MHD_NO;
        bool closing = false;
        for (const auto& [name, value] : answer.headers) {
            MHD_add_response_header(response, name.c_str(), value.c_str());
            closing = closing || platform::SameText(name, "Connection");
        }
        if (!closing && draining.load())
            MHD_add_response_header(response, "Connection", "close");  // the last answer on its connection
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
        MHD_destroy_response(response);
        if (handlers.answered) handlers.answered(context.request, answer.status);
        return queued;
    }

    // An answer given once the head is in. A request without a body has it sent on the library's next call, so
    // that the connection stays open for the next request; one with a body has it at once, and the body is not
    // read (the library closes the connection after the answer).
    MHD_Result AnswerHead(MHD_Connection* connection, TRequestContext& context)
    {
        const THttpRequest& request = context.request;
        const std::string length = request.Header("Content-Length");
        const bool body = request.HasHeader("Transfer-Encoding") || (!length.empty() && length != "0");
        if (body) return Answer(connection, context);
        context.stage = TRequestContext::TStage::Ready;
        if (context.conn) context.conn->Set(TConn::Busy, 0);
        return MHD_YES;
    }

    // A body that grows past the limit while it arrives. The library takes an answer only before the body or
    // after all of it, so the 413 goes out on the socket here, with the end of our side; what the client still has
    // in flight is read and dropped for a short while (so that the answer is not lost to a reset), then the
    // connection closes.
    // An answer written on the socket by the host itself (where the library takes none), closing the connection.
    static std::string RawAnswer(int status, std::string_view reason, std::string_view text)
    {
        return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
               "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "X-Content-Type-Options: nosniff\r\nContent-Length: " +
               std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
    }

    MHD_Result RefuseMidBody(TRequestContext& context, int status)
    {
        const std::string answer = status == 413
                                       ? RawAnswer(413, "Content Too Large", "request body too large\n")
                                       : RawAnswer(status, "Service Unavailable", "too many large requests at once\n");
        context.stage = TRequestContext::TStage::Draining;
        context.form.reset();
        context.request.fields = THeaderList();
        if (!context.conn || context.conn->fd < 0) return MHD_NO;
        if (::send(context.conn->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(answer.size()))
            return MHD_NO;
        ::shutdown(context.conn->fd, SHUT_WR);
        context.conn->Set(TConn::Body, After(2));
        if (handlers.answered) handlers.answered(context.request, status);
        return MHD_YES;
    }

    // A refusal; with close, the connection ends after it (the request's framing is in doubt, or its body unread).
    MHD_Result Refuse(MHD_Connection* connection, TRequestContext& context, int status, const std::string& text,
                      bool close = false)
    {
        context.response = THttpResponse();
        context.response.SetText(status, text);
        if (close) context.response.SetHeader("Connection", "close");
        return context.stage == TRequestContext::TStage::Head ? AnswerHead(connection, context)
                                                              : Answer(connection, context);
    }

    // Whether the library read the head line by line as it was sent. The library leaves the head where it read it,
    // in one buffer, each line end made NULs, and hands out pointers into it: the target follows the method after
    // one blank, the first name starts after the request line's CR LF, each value follows its name's ":" and
    // blanks, each next name starts after the value's CR LF, and the head ends after the last one's and the empty
    // line's. A line the library joined to the name before it (obs-fold), a NUL that cut a line or the method
    // short (the library's values end at the first NUL), a line ended by a lone LF, or blanks between the words of
    // the request line break that chain, so that the library and a proxy in front may read the request apart.
    static bool HeadReadAsSent(MHD_Connection* connection, const char* method, const char* url, const char* version)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        if (!info || !method || !url || !version) return false;
        const auto at = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
        const std::uintptr_t start = at(method);
        const std::uintptr_t end = start + info->header_size;
        if (at(url) != start + std::strlen(method) + 1 || at(version) <= at(url) || at(version) >= end) return false;
        struct TChain {
            std::uintptr_t next;  // where the next name must start
            std::uintptr_t end;
            bool sound = true;
        } chain{at(version) + std::strlen(version) + 2, end};
        MHD_get_connection_values_n(
            connection, MHD_HEADER_KIND,
            [](void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value, size_t valueSize) {
                auto& c = *static_cast<TChain*>(cls);
                const std::uintptr_t name = reinterpret_cast<std::uintptr_t>(key);
                const std::uintptr_t text = reinterpret_cast<std::uintptr_t>(value);
                c.sound = name == c.next && text > name + keySize && text + valueSize + 2 <= c.end &&
                          std::all_of(key + keySize + 1, value, [](char b) { return b == ' ' || b == '\t'; });
                c.next = text + valueSize + 2;
                return c.sound ? MHD_YES : MHD_NO;
            },
            &chain);
        return chain.sound && chain.next + 2 == chain.end;
    }

    // The head is in: the request as the handlers see it, and the early answers.
    MHD_Result OnHead(MHD_Connection* connection, const char* method, const char* url, const char* version,
                      TRequestContext& context)
    {
        THttpRequest& request = context.request;
        if (context.conn) context.conn->lineIn = false;
        request.method = method ? method : "";
        const auto question = context.target.find('?');
        request.path = UrlDecode(std::string_view(context.target).substr(0, question), false);
        if (question != std::string::npos) request.query = context.target.substr(question + 1);
        // Names and values whole, a NUL in them included.
        MHD_get_connection_values_n(
            connection, MHD_HEADER_KIND,
            [](void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value, size_t valueSize) {
                auto& list = *static_cast<THeaderList*>(cls);
                list.emplace_back(key ? std::string(key, keySize) : "", value ? std::string(value, valueSize) : "");
                return MHD_YES;
            },
            &request.headers);
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            info && info->client_addr) {
            char host[NI_MAXHOST] = "";
            const socklen_t length =
                info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            if (::getnameinfo(info->client_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                request.peer = host;
        }
        if (context.conn) context.conn->Set(TConn::Body, After(options.bodyTimeout));

        if (!HeadReadAsSent(connection, method, url, version))
            return Refuse(connection, context, 400, "malformed request head\n", true);
        if (request.headers.size() > options.maxHeaders)
            return Refuse(connection, context, 431, "too many header fields\n");
        if (request.path.find('\0') != std::string::npos) return Refuse(connection, context, 400, "bad request\n");
        if (const int problem = FramingProblem(request, version ? version : ""))
            return Refuse(connection, context, problem,
                          problem == 501 ? "transfer coding not implemented\n" : "ambiguous request framing\n", true);
        const std::string length = request.Header("Content-Length");
        if (draining.load()) {
            // Not started: refused once its body (if any) is in, so that the answer is not lost to a reset.
            context.refuse = true;
            if (request.HasHeader("Transfer-Encoding") || (!length.empty() && length != "0")) {
                context.stage = TRequestContext::TStage::Body;
                return MHD_YES;
            }
            SetStopping(context.response);
            return AnswerHead(connection, context);
        }
        ParseUrlEncoded(request.query, request.fields);
        try {
            if (handlers.head(request, context.response)) return AnswerHead(connection, context);
        } catch (const std::exception&) {
            return Refuse(connection, context, 500, "internal error\n");
        }

        // A call: its body is read, within the limit; a form body within the budget of bodies held at once.
        std::uint64_t announced = 0;
        if (!length.empty()) {
            const bool number = length.size() <= 19 && length.find_first_not_of("0123456789") == std::string::npos;
            if (number) announced = std::stoull(length);
            if (!number || announced > options.maxBodyBytes)
                return Refuse(connection, context, number ? 413 : 400,
                              number ? "request body too large\n" : "bad request\n");
        }
        const std::string type = request.Header("Content-Type");
        if (MediaTypeIs(type, "application/x-www-form-urlencoded") || MediaTypeIs(type, "multipart/form-data")) {
            if (!context.Reserve(announced)) {
                context.response = THttpResponse();
                context.response.SetText(503, "too many large requests at once\n");
                context.response.SetHeader("Retry-After", "5");
                context.response.SetHeader("Connection", "close");
                return AnswerHead(connection, context);
            }
            context.form = std::make_unique<TFormParser>(type, request.fields);
        }
        context.stage = TRequestContext::TStage::Body;
        return MHD_YES;
    }

    MHD_Result OnBodyEnd(MHD_Connection* connection, TRequestContext& context)
    {
        if (context.form && !context.form->Finish())
            return Refuse(connection, context, 400, "malformed multipart body\n");
        context.form.reset();
        if (context.conn) context.conn->Set(TConn::Busy, 0);
        context.stage = TRequestContext::TStage::Working;
        if (context.refuse || !Post(connection, context)) {
            SetStopping(context.response);
            context.ReleaseBody();
            return Answer(connection, context);
        }
        return MHD_YES;
    }

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* uploadData, size_t* uploadSize, void** requestContext)
    {
        auto& self = *static_cast<TImpl*>(cls);
        auto* context = static_cast<TRequestContext*>(*requestContext);
        if (!context) {
            context = new TRequestContext;
            context->budget = &self.budget;
            *requestContext = context;
        }
        using TStage = TRequestContext::TStage;
        switch (context->stage) {
        case TStage::Head: return self.OnHead(connection, method, url, version, *context);
        case TStage::Body:
            if (*uploadSize == 0) return self.OnBodyEnd(connection, *context);
            context->bodyBytes += *uploadSize;
            if (context->bodyBytes > self.options.maxBodyBytes) {
                *uploadSize = 0;
                return self.RefuseMidBody(*context, 413);
            }
            if (context->form) {
                if (!context->Reserve(context->bodyBytes)) {
                    *uploadSize = 0;
                    return self.RefuseMidBody(*context, 503);
                }
                if (!context->form->Feed(std::string_view(uploadData, *uploadSize))) {
                    *uploadSize = 0;
                    return self.Refuse(connection, *context, 400, "malformed multipart body\n", true);
                }
            }
            *uploadSize = 0;
            return MHD_YES;
        case TStage::Draining:
            // Answered already: the rest is dropped, up to a bound, and the connection closes.
            context->drained += *uploadSize;
            if (*uploadSize == 0 || context->drained > kMaxDrainBytes) return MHD_NO;
            *uploadSize = 0;
            return MHD_YES;
        case TStage::Working: return MHD_YES;  // not reached: the connection waits suspended
        case TStage::Ready: return self.Answer(connection, *context);
        case TStage::Done: *uploadSize = 0; return MHD_YES;
        }
        return MHD_NO;
    }

    bool Listen(std::string& error)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(options.port);
        if (const int rc = ::getaddrinfo(options.address.c_str(), service.c_str(), &hints, &found); rc != 0) {
            error = gai_strerror(rc);
            return false;
        }
        for (addrinfo* a = found; a && listenFd < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 511) == 0) {
                listenFd = fd;
                sockaddr_storage bound{};
                socklen_t size = sizeof bound;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
                port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                         : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
            } else {
                error = std::strerror(errno);
                ::close(fd);
            }
        }
        ::freeaddrinfo(found);
        return listenFd >= 0;
    }
};

THttpServer::THttpServer(THttpOptions options, THttpHandlers handlers) : m_impl(std::make_unique<TImpl>())
{
    m_impl->options = std::move(options);
    m_impl->handlers = std::move(handlers);
}

THttpServer::~THttpServer() { Stop(); }

int THttpServer::Port() const { return m_impl->port; }

bool THttpServer::Start(std::string& error)
{
    TImpl& impl = *m_impl;
    // Every connection is a descriptor: let the process have as many as its hard limit allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (!impl.Listen(error)) return false;
    const unsigned eventThreads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    // The library's own limit for a connection that neither sends nor takes anything (a stalled download).
    const unsigned inactivity = std::max({60u, impl.options.headTimeout, impl.options.idleTimeout});
    // The places are given out by Admit; the library's own limit leaves room for a connection that arrives while
    // the one whose place it takes is still closing.
    const unsigned libraryLimit = impl.options.maxConnections + std::max(16u, impl.options.maxConnections / 8);
    // One body of the largest size always fits in the budget.
    impl.budget.limit = std::max<std::uint64_t>(impl.options.maxBodiesInFlight, impl.options.maxBodyBytes);
    // Large buffers come from their own mappings, which go back to the system when freed; a threshold that is set
    // stays where it is, instead of growing with the largest block freed so far (which kept freed bodies in the
    // heap).
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    impl.daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr,
        nullptr, &TImpl::OnRequest, &impl, MHD_OPTION_EXTERNAL_LOGGER, &TImpl::OnLibraryMessage, &impl,
        MHD_OPTION_LISTEN_SOCKET, impl.listenFd, MHD_OPTION_THREAD_POOL_SIZE, eventThreads, MHD_OPTION_CONNECTION_LIMIT,
        libraryLimit, MHD_OPTION_CONNECTION_MEMORY_LIMIT, impl.options.connectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
        inactivity, MHD_OPTION_NOTIFY_CONNECTION, &TImpl::OnConnection, &impl, MHD_OPTION_URI_LOG_CALLBACK,
        &TImpl::OnRequestLine, &impl, MHD_OPTION_NOTIFY_COMPLETED, &TImpl::OnCompleted, &impl, MHD_OPTION_END);
    if (!impl.daemon) {
        error = "the HTTP library did not start";
        ::close(impl.listenFd);
        impl.listenFd = -1;
        return false;
    }
    for (std::size_t i = 0; i < impl.options.workers; ++i) impl.workers.emplace_back([&impl] { impl.Work(); });
    impl.watcher = std::thread([&impl] { impl.Watch(); });
    return true;
}

void THttpServer::Stop()
{
    TImpl& impl = *m_impl;
    if (!impl.daemon) return;
    // No new connection: the listening socket closes at once, so that a client is refused instead of waiting.
    impl.drainLimit = NowMs() + kDrainLingerMs;
    impl.draining = true;
    const MHD_socket listening = MHD_quiesce_daemon(impl.daemon);
    if (listening != MHD_INVALID_SOCKET) ::close(listening);
    impl.listenFd = -1;
    // The calls that wait are answered 503; the ones running finish and resume their connections, so that none
    // is left suspended when the library stops.
    impl.CloseJobs();
    for (std::thread& worker : impl.workers) worker.join();
    impl.workers.clear();
    // Every answer closes its connection; what is still open once its client had its time is cut.
    const std::int64_t end = impl.drainLimit.load() + 1000;
    for (;;) {
        {
            std::lock_guard guard(impl.connLock);
            if (impl.conns.empty()) break;
        }
        if (NowMs() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard guard(impl.watchLock);
        impl.stopping = true;
    }
    impl.watchWake.notify_all();
    impl.watcher.join();
    MHD_stop_daemon(impl.daemon);
    impl.daemon = nullptr;
}

}  // namespace host
