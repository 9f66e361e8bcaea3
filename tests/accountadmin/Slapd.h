#pragma once
// A throw-away slapd on a free loopback port: a configuration of its own in a temporary folder, a small schema
// with the directory attributes the account library reads, the fixture entries loaded with slapadd. Stopped and
// removed with the object. Nothing here talks to any address but 127.0.0.1.
// As most directories are set up, only bound users read entries; an anonymous connection may only bind (and read
// the root entry). kAnonymousReads makes one that lets anybody read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"

namespace testutil {

class TSlapd {
public:
    enum TAccess { kBoundReads, kAnonymousReads };

    explicit TSlapd(const std::string& ldif, TAccess access = kBoundReads)
    {
        const std::string dir = m_dir.Path().string();
        Write(dir + "/ad.schema", kSchema);
        Write(dir + "/fixture.ldif", ldif);
        Write(dir + "/slapd.conf",
              "include /etc/ldap/schema/core.schema\n"
              "include /etc/ldap/schema/cosine.schema\n"
              "include " +
                  dir +
                  "/ad.schema\n"
                  "pidfile " +
                  dir +
                  "/slapd.pid\n"
                  "modulepath /usr/lib/ldap\n"
                  "moduleload back_mdb\n"
                  "database mdb\n"
                  "maxsize 10485760\n"
                  "suffix \"dc=office,dc=local\"\n"
                  "rootdn \"cn=admin,dc=office,dc=local\"\n"
                  "directory " +
                  dir +
                  "/db\n"
                  "access to attrs=userPassword by anonymous auth by self read by * none\n" +
                  std::string(access == kAnonymousReads ? "access to * by * read\n"
                                                        : "access to * by users read by anonymous auth\n"));
        std::filesystem::create_directory(dir + "/db");
        const std::string load =
            "/usr/sbin/slapadd -q -f " + dir + "/slapd.conf -l " + dir + "/fixture.ldif > " + dir + "/slapadd.log 2>&1";
        if (std::system(load.c_str()) != 0) throw std::runtime_error("slapadd failed: " + Read(dir + "/slapadd.log"));
        // The port may be taken by another program between the choice and slapd's bind: slapd then ends, and
        // starts again on another one.
        for (int attempt = 1;; ++attempt) {
            m_port = FreePort();
            m_url = "ldap://127.0.0.1:" + std::to_string(m_port) + "/";
            m_pid = ::fork();
            if (m_pid == 0) {
                const std::string conf = dir + "/slapd.conf";
                const std::string log = dir + "/slapd.log";
                std::freopen(log.c_str(), "w", stderr);
                ::execl("/usr/sbin/slapd", "slapd", "-f", conf.c_str(), "-h", m_url.c_str(), "-d", "0", nullptr);
                ::_exit(127);
            }
            for (int i = 0; i < 1200; ++i) {  // half a minute: a loaded machine starts it in far less
                if (ProcessListensOn(m_pid, m_port)) return;
                if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            Stop();
            if (attempt == 5) throw std::runtime_error("slapd did not start: " + Read(dir + "/slapd.log"));
        }
    }
    ~TSlapd() { Stop(); }
    TSlapd(const TSlapd&) = delete;
    TSlapd& operator=(const TSlapd&) = delete;

    const std::string& Url() const { return m_url; }

private:
    static constexpr const char* kSchema = R"(
attributetype ( 1.2.840.113556.1.4.221 NAME 'sAMAccountName'
  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
objectclass ( 1.2.840.113556.1.5.9 NAME 'user' SUP top STRUCTURAL
  MUST cn MAY ( sAMAccountName $ sn $ givenName $ name $ userPassword $ description ) )
objectclass ( 1.2.840.113556.1.5.8 NAME 'group' SUP top STRUCTURAL
  MUST cn MAY ( sAMAccountName $ member $ description $ name ) )
objectclass ( 1.2.840.113556.1.5.67 NAME 'domainDNS' SUP top STRUCTURAL MUST dc MAY description )
)";

    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static int FreePort()
    {
        const int port = FreeLoopbackPort();
        if (port == 0) throw std::runtime_error("no free port");
        return port;
    }
    void Stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    TTempDir m_dir;
    int m_port = 0;
    std::string m_url;
    pid_t m_pid = -1;
};

}  // namespace testutil
