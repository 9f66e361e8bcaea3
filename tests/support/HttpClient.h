#pragma once
// A small HTTP/1.1 client on a raw loopback socket, for tests and benchmarks of comhost serve: it sends exactly the
// bytes it is given (hostile requests included) and reads one answer at a time from a kept-alive connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testutil {

struct THttpAnswer {
    int status = 0;  // 0: no answer (closed, timed out or garbled)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string Header(std::string_view name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                }))
                return value;
        }
        return "";
    }
};

class THttpConnection {
public:
    // from: the loopback address to connect from ("127.0.0.2": another client address on this machine).
    explicit THttpConnection(int port, int timeoutMs = 15000, const char* from = nullptr)
        : m_port(port), m_timeoutMs(timeoutMs)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        const int one = 1;
        if (m_fd >= 0) ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~THttpConnection()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    THttpConnection(const THttpConnection&) = delete;
    THttpConnection& operator=(const THttpConnection&) = delete;

    bool Connected() const { return m_fd >= 0; }
    int Port() const { return m_port; }

    // False when the peer has closed or reset the connection.
    bool Send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // A request with Host and, for a body, Content-Length; extra holds further header lines, each ending "\r\n".
    static std::string Build(std::string_view method, std::string_view target, int port, std::string_view extra = "",
                             std::string_view body = "", bool withBody = false)
    {
        std::string text = std::string(method) + " " + std::string(target) +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + std::string(extra);
        if (withBody || !body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "\r\n" + std::string(body);
    }

    THttpAnswer Request(std::string_view method, std::string_view target, std::string_view extra = "",
                        std::string_view body = "", bool withBody = false)
    {
        THttpAnswer answer;
        if (Send(Build(method, target, m_port, extra, body, withBody))) Read(answer, method == "HEAD");
        return answer;
    }
    THttpAnswer Get(std::string_view target, std::string_view extra = "") { return Request("GET", target, extra); }
    THttpAnswer PostForm(std::string_view target, std::string_view body, std::string_view extra = "")
    {
        return Request("POST", target, std::string("Content-Type: application/x-www-form-urlencoded\r\n") += extra,
                       body, true);
    }

    // One answer; a HEAD answer has no body whatever its Content-Length says.
    bool Read(THttpAnswer& answer, bool head = false)
    {
        answer = THttpAnswer();
        std::size_t headEnd;
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return false;
        }
        const std::string headText = m_buffer.substr(0, headEnd);
        m_buffer.erase(0, headEnd + 4);
        std::size_t lineEnd = headText.find("\r\n");
        const std::string statusLine = headText.substr(0, lineEnd);
        if (statusLine.size() < 12 || statusLine.rfind("HTTP/1.", 0) != 0) return false;
        answer.status = std::atoi(statusLine.c_str() + 9);
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = headText.find("\r\n", start);
            const std::string line = headText.substr(start, lineEnd == std::string::npos ? lineEnd : lineEnd - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
            answer.headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
        }
        if (head || answer.status == 204 || answer.status == 304 || answer.status / 100 == 1) return true;
        const std::string length = answer.Header("Content-Length");
        if (!length.empty()) {
            const std::size_t size = std::stoull(length);
            while (m_buffer.size() < size) {
                if (!Fill()) return false;
            }
            answer.body = m_buffer.substr(0, size);
            m_buffer.erase(0, size);
            return true;
        }
        if (answer.Header("Transfer-Encoding").find("chunked") != std::string::npos) {
            for (;;) {
                std::size_t eol;
                while ((eol = m_buffer.find("\r\n")) == std::string::npos) {
                    if (!Fill()) return false;
                }
                const std::size_t size = std::stoull(m_buffer.substr(0, eol), nullptr, 16);
                while (m_buffer.size() < eol + 2 + size + 2) {
                    if (!Fill()) return false;
                }
                answer.body += m_buffer.substr(eol + 2, size);
                m_buffer.erase(0, eol + 2 + size + 2);
                if (size == 0) return true;
            }
        }
        while (Fill()) {}
        answer.body = std::move(m_buffer);
        m_buffer.clear();
        return true;
    }

    // Whether the server closes (or resets) the connection within waitMs, reading what it sends: into rest when
    // given (with what was read already beyond the last answer), else dropped.
    bool ClosedWithin(int waitMs, std::string* rest = nullptr)
    {
        if (rest) *rest = std::move(m_buffer);
        m_buffer.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        char chunk[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return true;
            if (rest) rest->append(chunk, static_cast<std::size_t>(n));
        }
        return false;
    }

private:
    bool Fill()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, m_timeoutMs) <= 0) return false;
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    int m_port = 0;
    int m_timeoutMs = 15000;
    std::string m_buffer;
};

// Logs a user in through the served page engine (IsValidPassword) and answers the session it opened; the
// members then take it as their SessionID, or, for those without one, as the header "X-Session-ID: <id>".
inline std::string LoginOver(THttpConnection& client, const std::string& site, const std::string& user,
                             const std::string& password, const std::string& session = "a-session-of-the-test")
{
    const THttpAnswer answer = client.PostForm(
        "/Lunetta.DIRUzez/IsValidPassword", "DataFromPath=" + site + "&Username=" + user + "&MyPassword=" + password +
                                                "&IP=127.0.0.1&SessionID=" + session + "&Language=English");
    return answer.status == 200 && answer.body.rfind("Glance", 0) == 0 ? session : std::string();
}

}  // namespace testutil
