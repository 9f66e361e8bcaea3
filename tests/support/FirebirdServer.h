#pragma once
// A Firebird server of the test's own, for tests that run the access layer against a real server instead of the
// embedded engine: /usr/sbin/firebird started with a configuration root in a temporary folder (its firebird.conf
// listens on 127.0.0.1 only, on a free port; its own security database, whose SYSDBA password is the
// DatabasePassword setting; its own lock and temporary folders, so that it shares nothing with the embedded engine
// of the tests or with a packaged server), stopped by its process id at the end.
//
//   testutil::TFirebirdServer server;                      // started; throws when it cannot be
//   testutil::UseServer(root + "registry.ini", server);    // DatabaseServer=127.0.0.1/PORT
//   server.Kill(); server.Start();                         // gone at once, and back on the same port
//
// The server runs as the user of the test, so it opens the test's database files by their path as they are.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace testutil {

inline constexpr const char* kFirebirdServerProgram = "/usr/sbin/firebird";
inline constexpr const char* kFirebirdIsqlProgram = "/usr/bin/isql-fb";

// True when something accepts a connection on the loopback port.
inline bool LoopbackPortAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

class TFirebirdServer {
public:
    // port: the loopback port to listen on; 0 takes a free one.
    explicit TFirebirdServer(std::string password = platform::ReadSetting("DatabasePassword", "plovertin"),
                             int port = 0)
        : m_password(std::move(password))
    {
        for (const char* program : {kFirebirdServerProgram, kFirebirdIsqlProgram}) {
            if (::access(program, X_OK) != 0)
                throw std::runtime_error(std::string(program) +
                                         " is missing: the tests against a Firebird server need the packages "
                                         "firebird3.0-server and firebird3.0-utils (run tools/install-deps)");
        }
        const std::filesystem::path root = m_dir.Path();
        std::filesystem::create_directories(root / "lock");
        std::filesystem::create_directories(root / "tmp");
        CopyMessageFile();
        m_port = port > 0 ? port : FreeLoopbackPort();
        WriteConfiguration();
        MakeSecurityDatabase();
        // A free port may have been taken between asking and listening: another one then.
        for (int attempt = 0;; ++attempt) {
            try {
                Start();
                return;
            } catch (const std::runtime_error&) {
                if (port > 0 || attempt == 4 || LoopbackPortAccepts(m_port) == false) throw;
                m_port = FreeLoopbackPort();
                WriteConfiguration();
            }
        }
    }
    ~TFirebirdServer() { Stop(); }
    TFirebirdServer(const TFirebirdServer&) = delete;
    TFirebirdServer& operator=(const TFirebirdServer&) = delete;

    int Port() const { return m_port; }
    // The DatabaseServer setting that names this server.
    std::string Address() const { return "127.0.0.1/" + std::to_string(m_port); }
    // SYSDBA's password in the server's own security database.
    const std::string& Password() const { return m_password; }
    pid_t Pid() const { return m_pid; }
    const std::filesystem::path& Root() const { return m_dir.Path(); }
    bool Running() const { return m_pid > 0; }
    // What the server wrote: its own log file and its output.
    std::string Log() const { return ReadText(m_dir.Path() / "firebird.log") + ReadText(m_dir.Path() / "server.out"); }

    // Starts the server (again, on the same port) and waits until it accepts connections.
    //
    // The Firebird 3 server starts the thread that acts on SIGTERM before it tells that thread where to wait; when
    // the new thread runs first (often on a busy machine) it ends at once, and the server then ignores SIGTERM for
    // the rest of its life: a stop would wait out its minute. Such a server is one thread short when it starts to
    // listen (the main thread, the signal thread and the thread of its timers), so it is killed and started again.
    void Start()
    {
        for (int attempt = 1;; ++attempt) {
            StartOnce();
            if (FewestThreads() >= kThreadsOfAServerThatHearsSigterm || attempt == 10) return;
            std::fprintf(stderr, "The Firebird server started without its signal thread; starting it again\n");
            Kill();
        }
    }

    // Gone at once, as after a crash or a power cut: no attachment is told.
    void Kill() { End(SIGKILL, std::chrono::seconds(60)); }
    // Shut down in order (SIGTERM); killed when it takes longer than a minute.
    void Stop() { End(SIGTERM, std::chrono::seconds(60)); }
    // The same, killed when it takes longer than bound: true when it ended by itself in time.
    bool StopWithin(std::chrono::seconds bound) { return End(SIGTERM, bound); }

private:
    static constexpr int kThreadsOfAServerThatHearsSigterm = 3;

    // The fewest threads the server has over a tenth of a second after it began to listen: a thread of its own
    // may come and go meanwhile, the signal thread stays.
    int FewestThreads() const
    {
        int fewest = ThreadCount();
        for (int look = 0; look < 5; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fewest = std::min(fewest, ThreadCount());
        }
        return fewest;
    }

    int ThreadCount() const
    {
        std::error_code ec;
        int count = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++count;
        return count;
    }

    void StartOnce()
    {
        if (m_pid > 0) return;
        m_pid = SpawnWithRoot({kFirebirdServerProgram}, "server.out", -1);
        if (m_pid < 0) throw std::runtime_error(std::string("cannot start ") + kFirebirdServerProgram);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!ProcessListensOn(m_pid, m_port)) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("the Firebird server ended at its start: " + Log());
            }
            if (std::chrono::steady_clock::now() > deadline) {
                Kill();
                throw std::runtime_error("the Firebird server did not accept connections within 90 seconds: " + Log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool End(int signal, std::chrono::seconds bound)
    {
        if (m_pid <= 0) return true;
        ::kill(m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        int status = 0;
        bool ended = true;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                ended = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        // The port is free again once the server is gone.
        const auto free = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (LoopbackPortAccepts(m_port) && std::chrono::steady_clock::now() < free)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ended;
    }

    void CopyMessageFile() const
    {
        for (const char* dir : {"/usr/lib/x86_64-linux-gnu/firebird/3.0", "/usr/lib/aarch64-linux-gnu/firebird/3.0",
                                "/usr/lib/firebird/3.0", "/usr/share/firebird/3.0"}) {
            const std::filesystem::path file = std::filesystem::path(dir) / "firebird.msg";
            std::error_code ec;
            if (std::filesystem::exists(file, ec)) {
                std::filesystem::copy_file(file, m_dir.Path() / "firebird.msg", ec);
                return;
            }
        }
    }

    std::string SecurityDatabase() const { return (m_dir.Path() / "security3.fdb").string(); }

    void WriteConfiguration() const
    {
        const std::string root = m_dir.Path().string();
        std::ofstream(m_dir.Path() / "firebird.conf", std::ios::trunc)
            << "# A server of one test: loopback only, its own port, users, locks and temporary files.\n"
            << "ServerMode = Super\n"
            << "RemoteBindAddress = 127.0.0.1\n"
            << "RemoteServicePort = " << m_port << "\n"
            << "SecurityDatabase = " << SecurityDatabase() << "\n"
            << "AuthServer = Srp\n"
            << "UserManager = Srp\n"
            << "WireCrypt = Enabled\n"
            << "TempDirectories = " << root << "/tmp\n"
            << "UdfAccess = None\n"
            << "ExternalFileAccess = None\n";
        std::ofstream(m_dir.Path() / "databases.conf", std::ios::trunc)
            << "security.db = " << SecurityDatabase() << "\n{\n\tRemoteAccess = false\n}\n";
    }

    // The security database with SYSDBA's password, made by the engine of the command-line tool in a process of
    // its own (this process's engine has its configuration root already). The password goes in on standard input.
    void MakeSecurityDatabase() const
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const pid_t pid = SpawnWithRoot({kFirebirdIsqlProgram, "-q", "-user", "SYSDBA"}, "setup.out", in[0]);
        ::close(in[0]);
        std::string quoted;
        for (char c : m_password) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        const std::string sql = "create database '" + SecurityDatabase() +
                                "';\ncreate or alter user SYSDBA password '" + quoted +
                                "' using plugin Srp;\ncommit;\nquit;\n";
        const ::sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
        for (std::size_t sent = 0; pid > 0 && sent < sql.size();) {
            const ssize_t n = ::write(in[1], sql.data() + sent, sql.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
        ::signal(SIGPIPE, previous);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            !std::filesystem::exists(SecurityDatabase())) {
            std::string output = ReadText(m_dir.Path() / "setup.out");
            for (std::size_t at; !m_password.empty() && (at = output.find(m_password)) != std::string::npos;)
                output.replace(at, m_password.size(), "***");
            throw std::runtime_error("the Firebird server's security database could not be made: " + output);
        }
    }

    // Runs a program with FIREBIRD, FIREBIRD_LOCK and FIREBIRD_TMP naming this server's folders, in its folder,
    // with its output in outFile and its input from inFd (or /dev/null).
    pid_t SpawnWithRoot(const std::vector<std::string>& command, const std::string& outFile, int inFd) const
    {
        const std::string root = m_dir.Path().string();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("FIREBIRD", 0) == 0 || entry.rfind("ISC_", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("FIREBIRD=" + root);
        env.push_back("FIREBIRD_LOCK=" + root + "/lock");
        env.push_back("FIREBIRD_TMP=" + root + "/tmp");
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = command;
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (inFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, inFd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string out = root + "/" + outFile;
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    TTempDir m_dir;
    std::string m_password;
    int m_port = 0;
    pid_t m_pid = -1;
};

// Names the server in a registry file (a data root's registry.ini): its databases are then opened through it.
inline void UseServer(const std::string& registryFile, const TFirebirdServer& server)
{
    platform::TIniFile(registryFile).WriteString(platform::kControlKey, "DatabaseServer", server.Address());
}

}  // namespace testutil
