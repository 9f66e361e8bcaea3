// comhost serve against its floor: a call on a kept-alive HTTP connection to `comhost serve`, against the same
// request sent on a kept-alive connection to a minimal HTTP server of this program (one thread on a loopback socket:
// it reads the request to its end, runs the member's bare statements through the engine's own API on attachments
// held open, and sends the bytes comhost answered for the same call). What the host adds beyond the least an HTTP
// call of the member cannot do without is the ratio; timed as interleaved pairs, on the same client:
//   GetTest (a fixed text, no statement): goal 1.2 or less
//   GetMonth, the calendar's month page of one user on a site of 1,000 events, logged in: the session's statement
//   (with its user), the calendars, the month's range statement and the captions' translations: goal 1.5 or less
// Each line's CPU ratio counts this process only: the client on both sides, and the floor's work on the bare side
// (comhost's own CPU is not in it). The first argument sets the seconds each pair series runs (default 3). The two
// servers listen on the ports of TESSALY_BENCH_PORTS when it is set (bench/support/Placement.h).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/HostRoot.h"
#include "bench/support/KeptRoot.h"
#include "bench/support/PageStatements.h"
#include "bench/support/Paired.h"
#include "bench/support/Placement.h"
#include "bench/support/RawFirebird.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SelectValue.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "Bench-Pass1";
constexpr const char* kSession = "serve-bench-session";
constexpr int kEvents = 1000;

// A socket listening on 127.0.0.1:port (0: a port the kernel picks); the port taken in port.
int Listen(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the floor server cannot listen on 127.0.0.1:" + std::to_string(port));
    port = ntohs(address.sin_port);
    return fd;
}

// Reads one HTTP message (head and, by its Content-Length or chunks, body) from fd into message, what follows it
// staying in buffer; false when the peer closed first.
bool ReadMessage(int fd, std::string& buffer, std::string& message)
{
    const auto fill = [&] {
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return false;
    const std::string head = platform::LowerCase(buffer.substr(0, headEnd));
    std::size_t end = headEnd + 4;
    if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        end += std::strtoull(head.c_str() + at + 17, nullptr, 10);
        while (buffer.size() < end)
            if (!fill()) return false;
    } else if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
        for (;;) {
            std::size_t eol;
            while ((eol = buffer.find("\r\n", end)) == std::string::npos)
                if (!fill()) return false;
            const std::size_t size = std::strtoull(buffer.c_str() + end, nullptr, 16);
            end = eol + 2 + size + 2;
            while (buffer.size() < end)
                if (!fill()) return false;
            if (size == 0) break;
        }
    }
    message = buffer.substr(0, end);
    buffer.erase(0, end);
    return true;
}

// The floor: one thread serving one kept-alive connection at a time. For each request it runs the bare work of its
// path and sends the answer bytes of that path as they are.
class TFloorServer {
public:
    struct TRoute {
        std::string answer;
        std::function<void()> bare;
    };

    explicit TFloorServer(int port) : m_port(port), m_listen(Listen(m_port))
    {
        m_thread = std::thread([this] { Serve(); });
    }
    ~TFloorServer()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    int Port() const { return m_port; }
    // Set before the first request on the path.
    void Route(const std::string& path, TRoute route) { m_routes[path] = std::move(route); }

private:
    void Serve()
    {
        while (!m_stopping) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string buffer, request;
            while (!m_stopping && ReadMessage(fd, buffer, request)) {
                const std::size_t space = request.find(' ');
                const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
                auto route = m_routes.find(path);
                if (route == m_routes.end()) std::abort();
                route->second.bare();
                const std::string& answer = route->second.answer;
                for (std::size_t sent = 0; sent < answer.size();) {
                    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            ::close(fd);
        }
    }

    int m_port;
    int m_listen;
    std::atomic<bool> m_stopping{false};
    std::map<std::string, TRoute> m_routes;
    std::thread m_thread;
};

// The bytes of comhost's answer to the request, as it sent them (status line, headers, body).
std::string AnswerBytes(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("comhost serve does not answer");
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("comhost serve closed");
        sent += static_cast<std::size_t>(n);
    }
    std::string buffer, answer;
    const bool read = ReadMessage(fd, buffer, answer);
    ::close(fd);
    if (!read || answer.rfind("HTTP/1.1 200 ", 0) != 0)
        throw std::runtime_error("comhost serve answered: " + answer.substr(0, answer.find("\r\n\r\n") + 200));
    return answer;
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + value;
    return body;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    const fs::path dir = fs::temp_directory_path() / ("tessaly-serve-bench-" + std::to_string(::getpid()));
    if (!benchutil::MakeBenchHostRoot(dir, LUNETTA_LIBRARY, kPassword)) return 1;
    const std::string root = (dir / "root").string() + "/";
    const std::string siteFile = root + "Addrbooks/Bench/Data.fdb";
    const std::string masterFile = root + "Datamain/Datamain.fdb";
    const std::string admin =
        platform::Trim(testutil::SelectText(siteFile, "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
    {
        // 1,000 events spread over five years from 2025, of the administrator and two more users, every tenth
        // shared; one calendar.
        db::TDatabase site;
        site.SetFileName(siteFile);
        site.Open();
        // clang-format off
        benchutil::ExecStatement(site, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) "
                                       "VALUES ('SB1', '" + admin + "', '#00ff99', 1, 0, 0)");
        benchutil::InsertSpreadEvents(site, kEvents, "EVENTID, CALID, USERID, CAPTION, CONTACT, FSTART, FINISH, ALLDAY",
                                      "'SB' || lpad(:i, 16, '0'), 'SB1', iif(mod(:i, 10) = 9, '     ', iif(mod(:i, "
                                      "3) = 0, '" + admin + "', 'SBU' || mod(:i, 3))), 'Event ' || :i, 'Contact ' || "
                                      ":i, :s, dateadd(1 hour to :s), 0");
        // clang-format on
    }
    db::DropPooledAttachments();

    testutil::TServer host(COMHOST_PROGRAM, {"--threads", "4"}, dir / "serve.log", benchutil::NextPort());
    if (host.Port() <= 0) {
        std::cerr << "comhost serve did not start\n";
        return 1;
    }
    TFloorServer floor(benchutil::NextPort());
    testutil::THttpConnection toHost(host.Port(), 60000), toFloor(floor.Port(), 60000);
    if (testutil::LoginOver(toHost, "Bench", "admin", kPassword, kSession) != kSession) {
        std::cerr << "cannot log in through comhost serve\n";
        return 1;
    }

    benchutil::TRawFirebird site(siteFile), master(masterFile);
    struct TCase {
        std::string label, path, form;
        std::function<void()> bare;
        double goal;
    };
    const std::string month = "SELECT EVENTID, CALID, FSTART, FINISH, CAPTION, CONTACT FROM EVENTS WHERE FSTART >= ? "
                              "AND FSTART < ? AND ((USERID = ?) or (USERID = '     ')) ORDER BY FSTART DESC, EVENTID "
                              "DESC";
    const std::vector<TCase> cases = {
        {"GetTest", "/Lunetta.DIRUzez/GetTest", Form({{"TheName", "Bob"}}), [] {}, 1.2},
        {"GetMonth (1,000 events)", "/Lunetta.DIRUzez/GetMonth",
         Form({{"DataFromPath", "Bench"},
               {"Year", "2027"},
               {"Month", "6"},
               {"Skin", "Blue"},
               {"Language", "English"},
               {"SessionID", kSession},
               {"Users", admin}}),
         [&] {
             master.Begin();
             site.Begin();
             benchutil::RunSession(site, kSession);
             site.Run("SELECT CALID, RESCOLOR, ACTIVE FROM RESOURCE ORDER BY RESID");
             site.Run(month, {"2027-06-01", "2027-07-01", admin});
             benchutil::RunCaptions(master, {"Events", "Month"});
             site.Commit();
             master.Commit();
         },
         1.5},
    };
    const std::string contentType = "Content-Type: application/x-www-form-urlencoded\r\n";
    for (const TCase& c : cases) {
        const std::string answer = AnswerBytes(
            host.Port(), testutil::THttpConnection::Build("POST", c.path, host.Port(), contentType, c.form, true));
        floor.Route(c.path, {answer, c.bare});
        const std::size_t bodySize = answer.size() - answer.find("\r\n\r\n") - 4;
        const auto call = [&c, bodySize](testutil::THttpConnection& client) {
            return [&c, &client, bodySize] {
                const testutil::THttpAnswer a = client.PostForm(c.path, c.form);
                if (a.status != 200 || a.body.size() != bodySize) std::abort();
            };
        };
        benchutil::RunPairs(c.label + " through comhost serve / its floor (same bytes, bare statements)", call(toHost),
                            call(toFloor), c.goal, seconds);
    }
    host.Stop();
    db::DropPooledAttachments();
    fs::remove_all(dir);
    return 0;
}
