#pragma once
// A raw client of the mail-service line protocol on loopback, for tests: it sends exactly the bytes it is given and
// reads CRLF lines with a time limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace testutil {

class TLineConnection {
public:
    explicit TLineConnection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to the line server");
    }
    ~TLineConnection() { ::close(m_fd); }
    TLineConnection(const TLineConnection&) = delete;
    TLineConnection& operator=(const TLineConnection&) = delete;

    void Send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void SendLine(const std::string& line) { Send(line + "\r\n"); }

    // The next line without its CRLF; nullopt when the connection closed or nothing came within the time.
    std::optional<std::string> ReadLine(int milliseconds = 30000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            std::size_t end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            if (m_closed) return std::nullopt;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                m_closed = true;
                continue;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // True when the server closed the connection within the time (lines still unread are dropped).
    bool Closed(int milliseconds = 30000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!m_closed && std::chrono::steady_clock::now() < deadline) {
            m_buffer.clear();
            ReadLine(50);
        }
        return m_closed;
    }

private:
    int m_fd = -1;
    std::string m_buffer;
    bool m_closed = false;
};

}  // namespace testutil
