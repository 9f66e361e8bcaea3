#pragma once
// The test mail servers of tools/mail-sandbox (dovecot POP3/IMAP, aiosmtpd sinks, a TLS probe for another host),
// one per test binary, on loopback and free ports in a temporary folder. Tests make their own users, so they do not
// see each other's mail:
//
//   testutil::TMailSandbox& box = testutil::MailSandbox();
//   std::string user = box.NewUser();                  // password: box.Password(user)
//   box.Deliver(user, "Subject: hi\r\n\r\nbody\r\n");  // straight into the user's Maildir
//   mail::TEndpoint pop{"127.0.0.1", box.Port("pop3")};
//
// And small scripted servers on loopback for what a real server will not do (silence, no UIDL).
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/mail/Session.h"

extern char** environ;

namespace testutil {

class TMailSandbox {
public:
    // The sandbox takes free loopback ports, but a test process running beside it can bind one of them before its
    // servers do; a start that fails is tried again on new ports. Given a first port, it listens on that one and the
    // seven after it (kPorts in all; tools/mail-sandbox --first-port), once.
    static constexpr int kPorts = 8;
    explicit TMailSandbox(int firstPort = 0)
    {
        for (int attempt = 1; !TryStart(firstPort); ++attempt)
            if (attempt == 5 || firstPort > 0)
                throw std::runtime_error("the mail sandbox did not start" +
                                         (firstPort > 0 ? " on the ports from " + std::to_string(firstPort) : ""));
    }
    ~TMailSandbox()
    {
        ::close(m_input);  // the sandbox stops what it started and removes its folder
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

private:
    bool TryStart(int firstPort)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = std::string(TESSALY_SOURCE_DIR) + "/tools/mail-sandbox";
        std::string portOption = "--first-port=" + std::to_string(firstPort);
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(),
                        firstPort > 0 ? portOption.data() : nullptr, nullptr};
        if (::posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start the mail sandbox");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        if (line.empty()) {
            ::close(m_input);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            return false;
        }
        m_info = nlohmann::json::parse(line);
        return true;
    }

public:
    TMailSandbox(const TMailSandbox&) = delete;
    TMailSandbox& operator=(const TMailSandbox&) = delete;

    int Port(const char* name) const { return m_info.at(name).get<int>(); }
    std::string Value(const char* name) const { return m_info.at(name).get<std::string>(); }
    std::string CaFile() const { return Value("ca"); }

    // A user of the sandbox's pool that no other test of the binary has had, with an empty mailbox.
    std::string NewUser()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_users >= 100) throw std::runtime_error("the mail sandbox has no more users");
        return "user" + std::to_string(++m_users);
    }
    static std::string Password(const std::string& user) { return "pw-" + user; }

    // The message into the user's folder ("INBOX" or a folder name), as a new message. uidValidity, when not 0,
    // is the UIDVALIDITY a new folder gets: two folders made with the same one list the same UIDLs, as two
    // mailboxes of different servers or logins may.
    void Deliver(const std::string& user, const std::string& message, const std::string& folder = "INBOX",
                 unsigned uidValidity = 0)
    {
        namespace fs = std::filesystem;
        fs::path home = fs::path(Value("home")) / user;
        fs::path box = home / "Maildir";
        if (folder != "INBOX") box /= "." + folder;
        bool newBox = !fs::exists(box);
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
        for (const fs::path& p : {home, home / "Maildir", box, box / "cur", box / "new", box / "tmp"}) Own(p);
        if (newBox) {
            // dovecot takes the clock's second as a new mailbox's UIDVALIDITY, and its UIDLs are UID and
            // UIDVALIDITY: two boxes made in the same second would list the same UIDLs. Each box made here gets one
            // of its own, as boxes made at different times have, unless the caller names one.
            std::ofstream(box / "dovecot-uidlist")
                << "3 V" << (uidValidity ? uidValidity : 1000000 + ++m_uidValidity) << " N1\n";
            Own(box / "dovecot-uidlist");
        }
        std::string name = std::to_string(::time(nullptr)) + ".M" + std::to_string(++m_deliveries) + "P" +
                           std::to_string(::getpid()) + ".sandbox";
        fs::path tmp = box / "tmp" / name;
        std::ofstream(tmp, std::ios::binary) << message;
        Own(tmp);
        fs::rename(tmp, box / "new" / name);
    }

    // The messages an SMTP sink ("smtp", "smtp_plain", "smtp_otherhost") accepted that hold token (letters, digits
    // and "-" only), as Python's email parser reads them: for each, envelope_from, envelope_to (list), subject,
    // from, to, reply_to, cc, date, x_priority, x_mailer, message_id (header values as the parser decodes them,
    // "" when missing), date_offset (seconds east of UTC, null when the date is unreadable), text, html, and
    // attachments (name, type, size, hex of the bytes).
    nlohmann::json SinkMessages(const std::string& sink, const std::string& token) const
    {
        for (char c : token)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') throw std::runtime_error("bad token");
        std::string script = Value("folder") + "/read-sink.py";
        if (!std::filesystem::exists(script)) std::ofstream(script) << kReadSink;
        std::string command = "/usr/bin/python3 '" + script + "' '" + Value((sink + "_maildir").c_str()) + "' " + token;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot run python3");
        std::string out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        if (::pclose(pipe) != 0) throw std::runtime_error("reading the sink failed: " + out);
        return nlohmann::json::parse(out);
    }
    // Lines of the sinks' log ("<sink> SNI <name>", "<sink> AUTH <mechanism> <login> ok|refused",
    // "<sink> MAIL <from>") that hold text.
    std::vector<std::string> SmtpLog(const std::string& text) const
    {
        std::vector<std::string> lines;
        std::ifstream in(Value("smtp_log"));
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }

    // doveadm with the sandbox's configuration; its exit status.
    int Doveadm(const std::string& arguments) const
    {
        std::string command = "doveadm -c '" + Value("config") + "' " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }
    // Ends the user's sessions, as "doveadm kick" does, and returns once their processes are gone (so their
    // connections are closed): the kick itself only signals them.
    int Kick(const std::string& user) const
    {
        const std::vector<pid_t> sessions = SessionPids(user);
        const int result = Doveadm("kick " + user);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (pid_t pid : sessions)
            while (ProcessRuns(pid) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return result;
    }

private:
    // The processes of the user's sessions ("doveadm who -1": a head line, then user, protocol, pid, address).
    std::vector<pid_t> SessionPids(const std::string& user) const
    {
        std::string command = "doveadm -c '" + Value("config") + "' who -1 " + user + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot run doveadm");
        std::vector<pid_t> pids;
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) {
            char name[256] = {}, protocol[64] = {};
            int pid = 0;
            if (std::sscanf(line, "%255s %63s %d", name, protocol, &pid) == 3 && name == user && pid > 0)
                pids.push_back(pid);
        }
        ::pclose(pipe);
        return pids;
    }
    // False once the process has ended (a zombie holds no connection any more).
    static bool ProcessRuns(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }

public:
private:
    static constexpr const char* kReadSink = R"(import email, email.policy, email.utils, json, mailbox, sys
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
out = []
for key in sorted(box.keys()):
    raw = box.get_bytes(key)
    if sys.argv[2].encode() not in raw:
        continue
    m = email.message_from_bytes(raw, policy=email.policy.default)
    def h(name):
        v = m.get(name)
        return "" if v is None else str(v)
    try:
        offset = int(email.utils.parsedate_to_datetime(h("Date")).utcoffset().total_seconds())
    except Exception:
        offset = None
    body = {"text": "", "html": ""}
    for kind in ("plain", "html"):
        part = m.get_body(preferencelist=(kind,))
        if part is not None and part.get_content_subtype() == kind:
            body["text" if kind == "plain" else "html"] = part.get_content()
    attachments = []
    for part in m.iter_attachments():
        data = part.get_payload(decode=True) or b""
        attachments.append({"name": part.get_filename() or "", "type": part.get_content_type(), "size": len(data),
                            "hex": data.hex()})
    out.append({"envelope_from": h("X-Envelope-From"),
                "envelope_to": [a.strip() for a in h("X-Envelope-To").split(",") if a.strip()],
                "subject": h("Subject"), "from": h("From"), "to": h("To"), "cc": h("Cc"), "reply_to": h("Reply-To"),
                "date": h("Date"), "date_offset": offset, "x_priority": h("X-Priority"), "x_mailer": h("X-Mailer"),
                "message_id": h("Message-ID"), "text": body["text"], "html": body["html"],
                "attachments": attachments})
print(json.dumps(out))
)";

    void Own(const std::filesystem::path& p) const
    {
        if (::chown(p.c_str(), m_info.at("uid").get<int>(), m_info.at("gid").get<int>()) != 0) {}
    }

    pid_t m_pid = 0;
    int m_input = -1;
    nlohmann::json m_info;
    std::mutex m_mutex;
    int m_users = 0;
    std::atomic<int> m_deliveries{0};
    std::atomic<unsigned> m_uidValidity{0};
};

inline TMailSandbox& MailSandbox()
{
    static TMailSandbox sandbox;
    return sandbox;
}

// Settings of the mail layer for the sandbox's servers: a short timeout, and the sandbox's CA trusted.
inline mail::TMailSettings SandboxSettings(int timeoutSeconds = 5)
{
    mail::TMailSettings settings;
    settings.timeoutSeconds = timeoutSeconds;
    settings.caFile = MailSandbox().CaFile();
    return settings;
}

// A loopback server that runs handler(fd) for each accepted connection on its own thread and closes the socket
// afterwards. handler gets the connection and the server's stop flag.
class TScriptedServer {
public:
    using THandler = std::function<void(int fd, const std::atomic<bool>& stopping)>;
    explicit TScriptedServer(THandler handler) : m_handler(std::move(handler))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_accept = std::thread([this] { AcceptLoop(); });
    }
    ~TScriptedServer()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_accept.join();
        for (std::thread& t : m_connections) t.join();
    }
    int Port() const { return m_port; }
    int Accepted() const { return m_accepted; }

    // Helpers for handlers: one CRLF line (without it), "" at the end or on stop; and a write.
    static std::string ReadLine(int fd, const std::atomic<bool>& stopping)
    {
        std::string line;
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fd, &c, 1) != 1) return line;
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            line.push_back(c);
        }
        return line;
    }
    static void Write(int fd, const std::string& text)
    {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        (void)n;
    }

private:
    void AcceptLoop()
    {
        while (!m_stopping) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++m_accepted;
            m_connections.emplace_back([this, fd] {
                m_handler(fd, m_stopping);
                ::close(fd);
            });
        }
    }

    THandler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::thread m_accept;
    std::vector<std::thread> m_connections;
};

// A server that accepts and then says nothing until it is stopped.
inline TScriptedServer::THandler SilentHandler()
{
    return [](int, const std::atomic<bool>& stopping) {
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
}

}  // namespace testutil
