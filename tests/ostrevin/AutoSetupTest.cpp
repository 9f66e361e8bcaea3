// The unattended setup: INI files against the log they give (fixed clock, pauses that do not wait).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>

#include "platform/ComPlus.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Store.h"
#include "platform/Version.h"
#include "setup/AutoSetup.h"
#include "tests/ostrevin/SetupFixture.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpClient.h"

namespace {

using setuptest::TSetupRoot;

// The prefix the fixed clock puts on every log line. RunIni checks that each line begins with it
// and then strips it, so the expected lists below compare only the text after the stamp.
constexpr const char* kStamp = "2026-05-04 09:08:07 ";

// Builds on the setup root fixture: Root(), m_dir and Register() come from TSetupRoot. This class
// adds RunIni, which runs one unattended setup, and the two fields that RunIni fills in.
class TAutoSetupTest : public TSetupRoot {
protected:
    // Runs the setup on an INI text; the log's lines without their time stamp.
    std::vector<std::string> RunIni(const std::string& ini, int expectedStatus = 0)
    {
        // Each call overwrites the same setup.ini in the temporary folder. That is why the "File:
        // ... opened..." line reads the same in every run of a test.
        testutil::WriteText(m_dir.File("setup.ini"), ini);
        // The pause callback only adds the requested milliseconds to m_slept and returns without
        // waiting. Retries therefore cost no time, and CriticalErrors can check the total of the
        // pauses.
        ostrevin::TAutoSetup setup(m_dir.File("setup.ini"), [this](int ms) { m_slept += ms; }, {});
        // expectedStatus defaults to 0. CriticalErrors passes 1 for a run that aborts.
        EXPECT_EQ(setup.Run(), expectedStatus);
        // The log always lands in the data root as quorlauto.log, wherever the INI file lies.
        EXPECT_EQ(setup.LogPath(), Root() + "quorlauto.log");
        // The raw file text is kept as well as the lines. Failure messages can then print the
        // whole log, and tests can check the CRLF endings and the absence of secrets in the file
        // itself.
        m_logText = testutil::ReadText(setup.LogPath());
        std::vector<std::string> lines;
        for (const std::string& line : setup.Log().Lines()) {
            // rfind with a start position of 0 matches only at the beginning of the line, so this
            // is a "starts with" test. A line without the stamp is reported, and then cut anyway.
            EXPECT_EQ(line.rfind(kStamp, 0), 0u) << line;
            lines.push_back(line.substr(std::string(kStamp).size()));
        }
        return lines;
    }
    // Compares whole lines exactly, never substrings. Tests that look for part of a line loop over
    // the lines with find instead.
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Adds up across every RunIni call within one test, starting from zero in each fixture
    // instance.
    int m_slept = 0;
    std::string m_logText;
};

TEST_F(TAutoSetupTest, WholeRunOnAnIniWithoutSections)
{
    Register();
    // With no sections, every step runs on empty values. The network lookup fails only as a
    // non-critical error, and the run still completes.
    const std::vector<std::string> lines = RunIni("; nothing but a comment\n");
    const std::vector<std::string> expected = {
        "Automatic configuration started...",
        "File: " + m_dir.File("setup.ini") + " opened...",
        "Identity for DIRUzez COM+ package successfully set (user: )...",
        "Identity for Dunvale COM+ package successfully set (user: )...",
        "COM+ package (DIRUzez) successfully initialized...",
        "Server Administrator username set to Administrator...",
        "Version of TessalyDuzi: 3.4.0.0...",
        "Error getting IP Addresses for Network Connection: , IPIndex: 0. -> non-critical error...",
        "=> Could be that this network connection is disabled or IP Index specified does not exist...",
        "=> Please run global setup application after installation to configure web server...",
        "Account for Merging Service successfully set to LocalSystem...",
        "Organization Name set to ...",
        "Support email set to ...",
        "Support Telephone# set to ...",
        "Support Fax# set to ...",
        "Support Default Logo URL set to ...",
        "Tips will not show when users log in...",
        "Auto configuration completed...",
    };
    // The whole log is compared in order, so any extra, missing or reordered line fails the test.
    EXPECT_EQ(lines, expected);
    // The log file's lines end in CRLF, down to the last one.
    EXPECT_EQ(m_logText.substr(m_logText.size() - 2), "\r\n");
    // The log shows an empty user, yet the stored identity of the application at index 1 reads
    // Interactive User.
    EXPECT_EQ(platform::ComPlusApplications()[1].identity, "Interactive User");
}

// An INI that names some steps gets those and no other: the steps of the sections and identities it leaves out
// change nothing and log nothing. The version is named whether or not the web server is set up, and without the
// merging service program beside the data it is this build's.
TEST_F(TAutoSetupTest, AnIniWithSectionsRunsAndLogsOnlyTheStepsItNames)
{
    Register();
    // Sets every service's account to .\svc before the run. After a run whose INI has no
    // Identities section, the account must still be .\svc.
    platform::UpdateStore("services.json", [](nlohmann::json& doc) {
        for (auto& service : doc["services"]) service["account"] = ".\\svc";
        return true;
    });
    std::vector<std::string> lines =
        RunIni("[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=8081\nActionIfExists=use\n");
    const std::vector<std::string> expected = {
        "Automatic configuration started...",
        "File: " + m_dir.File("setup.ini") + " opened...",
        "COM+ package (DIRUzez) successfully initialized...",
        "Version of TessalyDuzi: 3.4.0.0...",
        "Specific IP Address will be used to create virtual web server: 127.0.0.1...",
        "Port Number to create virtual server on : 8081...",
        "Attempting to create virtual web server...",
        "=> IP Address: 127.0.0.1...",
        "=> Port: 8081...",
        "=> Root folder: " + Root() + "...",
        "=> Virtual Directory: ...",
        "=> Description: TessalyDuzi V3.4.0.0...",
        "A virtual web server is already configured on the specified IP and port....",
        "Virtual ROOT has been set to the TessalyDuzi installation folder...",
        "TessalyDuzi can be accessed at: http://127.0.0.1:8081/...",
        "Auto configuration completed...",
    };
    EXPECT_EQ(lines, expected) << m_logText;
    // Untouched, because this INI names no identities.
    EXPECT_EQ(ServiceAccount("TessalyEmail3400"), ".\\svc");
    EXPECT_EQ(platform::ComPlusApplications()[1].identity, "Interactive User");

    // Of the identities, the mail service's alone; no version file: this build's version, and the service without
    // a version number in its name.
    std::filesystem::remove(Root() + "Ulvarden3400.exe");
    // With the program removed, the version line reads this build's version. The Identities step
    // then reaches the service named without a version number.
    lines = RunIni("[Identities]\nServiceUserName=LocalSystem\n");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Automatic configuration started...",
                         "File: " + m_dir.File("setup.ini") + " opened...",
                         "COM+ package (DIRUzez) successfully initialized...",
                         "Version of TessalyDuzi: " + platform::Version() + " (this build)...",
                         "Account for Merging Service successfully set to LocalSystem...",
                         "Auto configuration completed...",
                     }))
        << m_logText;
    // Only the unnumbered service takes the new account; the numbered one keeps .\svc.
    EXPECT_EQ(ServiceAccount("TessalyEmail"), "LocalSystem");
    EXPECT_EQ(ServiceAccount("TessalyEmail3400"), ".\\svc");
    EXPECT_EQ(platform::ComPlusApplications()[1].identity, "Interactive User");
}

// One INI case for IniCases. The lines in present must appear in the given order; the lines in
// absent must appear nowhere in the log.
struct TCase {
    const char* name;
    std::string ini;
    std::vector<std::string> present;  // lines of the log, in this order (others may lie between)
    std::vector<std::string> absent;
    std::string fennary = {};  // Fennary.url's address, when it is written
    // DUVAza.url's address. It is checked only when fennary is non-empty.
    std::string duvaza = {};
};

// True when another program holds the loopback port (a web server of the machine on port 80, say).
bool LoopbackPortHeld(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // errno is read only when bind has failed, because && evaluates its right side only when the
    // left one holds.
    const bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return held;
}

TEST_F(TAutoSetupTest, IniCases)
{
    Register();
    const std::string root = Root();
    // A started site is one that can be served: its port is a free one of the test's own (80 is the one the
    // address leaves out, checked only while no program of the machine holds it).
    const std::string port = std::to_string(testutil::FreeLoopbackPort());
    const TCase cases[] = {
        {"local provider in capitals",
         "[Authentication]\nProvider=LOCAL\n",
         {"Authentication provider string set to WinNT://HOST...",
          "Server Administrator group set to Administrators..."},
         {}},
        {"local provider with blanks",
         "[Authentication]\nProvider= local \nServerAdministratorGroup=Admins\n",
         {"Authentication provider string set to WinNT://HOST...", "Server Administrator group set to Admins..."},
         {}},
        {"domain provider",
         "[Authentication]\nProvider=Domain\n",
         {"Authentication provider string set to LDAP://RootDSE...",
          "Server Administrator group set to Domain Admins..."},
         {}},
        {"another provider",
         "[Authentication]\nProvider=ldap\nServerAdministratorGroup=G\n",
         {"Authentication provider group not specified. -> non-critical error...",
          "=> Fix in Global Setup Application - Authentication tab after install..."},
         {"Server Administrator group set to G..."}},
        {"IPIndex not a number",
         "[Virtual Web Server]\nIPIndex=x\nIPAddress=127.0.0.1\nTCPPortNumber=8080\n",
         {"IPIndex value not numeric.. -> non-critical error...",
          "=> Please run global setup application after installation to configure web server..."},
         {"Attempting to create virtual web server...",
          "Account for Merging Service successfully set to LocalSystem..."}},
        {"port from the version number",
         "[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=8<VersionAsNumber>\n",
         {"Specific IP Address will be used to create virtual web server: 127.0.0.1...",
          "Port Number to create virtual server on : 83400...",
          "Port number not numeric (value: 83400). -> non-critical error...",
          "=> Please run global setup application after installation to configure virtual web server..."},
         {"Attempting to create virtual web server..."}},
        {"port 80",
         "[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=80\nVirtualWebDirectoryName=Fennary\n",
         {"Attempting to create virtual web server...", "=> IP Address: 127.0.0.1...", "=> Port: 80...",
          "=> Root folder: " + root + "...", "=> Virtual Directory: Fennary...",
          "=> Description: TessalyDuzi V3.4.0.0...", "Virtual web server created (server number: 2)...",
          "Virtual ROOT has been set to the TessalyDuzi installation folder...",
          "Note: Virtual directory (Fennary) not created because virtual ROOT was pointed to installation folder...",
          "An Attempt will be made to start the virtual web server...",
          "TessalyDuzi can be accessed at: http://127.0.0.1/..."},
         {},
         "http://127.0.0.1/",
         "http://127.0.0.1//mobi"},
        {"another port",
         "[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=" + port + "\n",
         {"TessalyDuzi can be accessed at: http://127.0.0.1:" + port + "/..."},
         {},
         "http://127.0.0.1:" + port + "/",
         "http://127.0.0.1:" + port + "//mobi"},
        {"reused site with a folder",
         "[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=8081\nActionIfExists=Use\n"
         "VirtualWebDirectoryName=Fennary\n",
         {"A virtual web server is already configured on the specified IP and port....",
          "Virtual directory: Fennary has been set to the TessalyDuzi installation folder...",
          "TessalyDuzi can be accessed at: http://127.0.0.1:8081/Fennary..."},
         {},
         "http://127.0.0.1:8081/Fennary",
         "http://127.0.0.1:8081/Fennary/mobi"},
        {"occupied binding",
         "[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=8081\n",
         {"Attempting to create virtual web server..."},
         {"TessalyDuzi can be accessed at: http://127.0.0.1:8081/..."}},
        {"information",
         "[Information]\nOrganizationName=Acme; Inc\nShowTips= TRUE \n",
         {"Organization Name set to Acme; Inc...", "Tips will show when users log in..."},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The port 80 case is skipped only when another program is listening there; an
        // unprivileged run still tries it.
        if (std::string(c.name) == "port 80" && LoopbackPortHeld(80)) {
            std::cerr << "port 80 is held by a program of this machine: its case is left out\n";
            continue;
        }
        // Both shortcuts are removed before each case, so whether they exist afterwards reflects
        // that case alone.
        std::filesystem::remove(Root() + "Fennary.url");
        std::filesystem::remove(Root() + "DUVAza.url");
        // The metabase is saved before the run and restored after it. A site made by one case,
        // such as server number 2 on port 80, then cannot turn a later case's binding into
        // "already configured".
        const nlohmann::json metabase = platform::LoadStore("metabase.json");
        const std::vector<std::string> lines = RunIni(c.ini);
        platform::WriteStore("metabase.json", metabase);
        // at only moves forward: each present line is searched from the previous match, which
        // enforces their order. Once one line is missing, at stays at end, and every later present
        // line is reported as missing too.
        auto at = lines.begin();
        for (const std::string& line : c.present) {
            at = std::find(at, lines.end(), line);
            EXPECT_NE(at, lines.end()) << line << "\n" << m_logText;
        }
        for (const std::string& line : c.absent) EXPECT_FALSE(Has(lines, line)) << line;
        // Non-critical errors still end the log with the completion line.
        EXPECT_EQ(lines.back(), "Auto configuration completed...");
        if (!c.fennary.empty()) {
            EXPECT_EQ(testutil::ReadText(Root() + "Fennary.url"),
                      std::string("[InternetShortcut]\r\nURL=") + c.fennary + "\r\n");
            EXPECT_EQ(testutil::ReadText(Root() + "DUVAza.url"),
                      std::string("[InternetShortcut]\r\nURL=") + c.duvaza + "\r\n");
        } else {
            // With no expected address, Fennary.url must not exist; DUVAza.url is not checked in
            // that case.
            EXPECT_FALSE(std::filesystem::exists(Root() + "Fennary.url"));
        }
    }
}

// The occupied binding's line is the library's own text; "Use" reaches the library in lower case (it reused the
// site above); a missing service is a non-critical error; no password reaches the log.
TEST_F(TAutoSetupTest, LibraryErrorsAndSecrets)
{
    Register();
    // Port 8081 again without ActionIfExists. The line that reports the occupied binding contains
    // the library's "'No Action' option selected" text and is marked non-critical.
    std::vector<std::string> lines = RunIni("[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=8081\n");
    bool occupied = false;
    for (const std::string& line : lines)
        occupied = occupied || (line.find("'No Action' option selected") != std::string::npos &&
                                line.find("non-critical error") != std::string::npos);
    EXPECT_TRUE(occupied);

    // An empty services list, so setting the service account fails and must be logged as a
    // non-critical error.
    platform::WriteStore("services.json", {{"services", nlohmann::json::array()}});
    // The values have surrounding blanks, and ';' and '#' inside them. The user name must come out
    // trimmed ("OFFICE\svc"), and the passwords must stay whole.
    lines = RunIni("[Identities]\nCOMPlusUserName= OFFICE\\svc \nCOMPlusPassword=Pa;ss#1\nServiceUserName=svc\n"
                   "ServicePassword=Serv;ice2\n[Authentication]\nServerPassword=Serv3r;pw\n");
    EXPECT_TRUE(Has(lines, "Identity for DIRUzez COM+ package successfully set (user: OFFICE\\svc)..."));
    bool serviceError = false;
    for (const std::string& line : lines)
        serviceError = serviceError || line.find(". -> non-critical error...") != std::string::npos;
    EXPECT_TRUE(serviceError);
    EXPECT_FALSE(Has(lines, "Account for Merging Service successfully set to svc..."));
    EXPECT_EQ(platform::ComPlusApplications()[1].identity, "OFFICE\\svc");
    // The shortened "Pa;ss" also catches a first password cut off at its '#'.
    for (const char* secret : {"Pa;ss#1", "Serv;ice2", "Serv3r;pw", "Pa;ss", "lintwerk"})
        EXPECT_EQ(m_logText.find(secret), std::string::npos) << secret;
    // The COM+ store holds no part of the password either.
    EXPECT_EQ(platform::LoadStore("complus.json").dump().find("Pa;ss"), std::string::npos);
}

// Where systemd runs the machine, the setup writes the mail service's unit (its program, this registry file, the
// account, a restart after a failure) and systemd verifies it; the password is in no file. systemctl is one of
// the test's own.
TEST_F(TAutoSetupTest, UnderSystemdTheMailServiceIsAUnitThatVerifies)
{
    Register();
    const std::string dir = m_dir.File("systemd");
    std::filesystem::create_directories(dir + "/units");
    testutil::WriteText(dir + "/systemctl",
                        "#!/bin/sh\n"
                        "echo \"$*\" >> '" +
                            dir +
                            "/calls'\n"
                            "[ \"$1\" = show ] && printf 'LoadState=loaded\\nActiveState=inactive\\nUser=\\n"
                            "FragmentPath=" +
                            dir +
                            "/units/TessalyEmail3400.service\\n'\n"
                            "exit 0\n");
    // owner_all includes the execute bit, which the script needs to run.
    std::filesystem::permissions(dir + "/systemctl", std::filesystem::perms::owner_all);
    // The unit's Environment line must name this same registry file.
    platform::TIniFile registry(m_dir.File("registry.ini"));
    registry.WriteString(platform::kControlKey, "ServiceManager", "systemd");
    registry.WriteString(platform::kControlKey, "SystemctlProgram", dir + "/systemctl");
    registry.WriteString(platform::kControlKey, "SystemdUnitFolder", dir + "/units");
    registry.WriteString(platform::kControlKey, "MailServiceProgram", SALLOWBY_PROGRAM);

    // An account of this computer (every Debian system has it): the service account must exist.
    const std::vector<std::string> lines = RunIni("[Identities]\nServiceUserName=daemon\nServicePassword=Serv;ice2\n");
    EXPECT_TRUE(Has(lines, "Account for Merging Service successfully set to daemon...")) << m_logText;
    const std::string unitFile = dir + "/units/TessalyEmail3400.service";
    const std::string unit = testutil::ReadText(unitFile);
    EXPECT_NE(unit.find("ExecStart=" SALLOWBY_PROGRAM "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Environment=TESSALY_REGISTRY=" + m_dir.File("registry.ini") + "\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("User=daemon\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos) << unit;
    EXPECT_EQ(testutil::ReadText(dir + "/units/TessalyEmail3400.service.d/account.conf"),
              "# The logon account, set by SetServiceAccount.\n[Service]\nUser=daemon\n");
    // Every regular file under the folder is scanned for the password, the calls log of systemctl
    // included.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(testutil::ReadText(entry.path()).find("Serv;ice2"), std::string::npos) << entry.path();
        }
    }

    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed: the unit file was not verified";
    const testutil::TRun verify =
        testutil::RunProgram("/bin/sh", {"-c", "systemd-analyze verify \"$0\" 2>&1", unitFile}, m_dir.File("err"));
    EXPECT_EQ(verify.rc, 0) << verify.out;
    EXPECT_EQ(verify.out, "") << unit;
}

// The address the setup writes into its shortcuts answers: the running host serves the site it made and started.
TEST_F(TAutoSetupTest, TheShortcutsAddressAnswers)
{
    Register();
    testutil::WriteText(Root() + "Default.htm", "<html>Tessaly</html>");
    // A running host that serves the site the setup makes and starts.
    testutil::TServer host(COMHOST_PROGRAM, {}, m_dir.File("serve.log"));
    ASSERT_GT(host.Port(), 0);
    const int port = testutil::FreeLoopbackPort();
    const std::vector<std::string> lines =
        RunIni("[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=" + std::to_string(port) + "\n");
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    ASSERT_TRUE(Has(lines, "TessalyDuzi can be accessed at: " + address + "...")) << m_logText;
    EXPECT_EQ(testutil::ReadText(Root() + "Fennary.url"), "[InternetShortcut]\r\nURL=" + address + "\r\n");
    testutil::THttpAnswer answer;
    // Up to 1200 tries, 50 ms apart: about a minute at most. A status of 0 means no answer yet.
    for (int i = 0; i < 1200 && answer.status == 0; ++i) {  // the host takes up the start within a second
        answer = testutil::THttpConnection(port).Get("/");
        if (answer.status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer.status, 200) << testutil::ReadText(m_dir.File("serve.log"));
    EXPECT_EQ(answer.body, "<html>Tessaly</html>");
}

TEST_F(TAutoSetupTest, CriticalErrors)
{
    // The two arguments leave out the site administration library, so the COM+ step fails.
    Register(false, true);  // no site administration library
    std::vector<std::string> lines = RunIni("", 1);
    // A critical error ends the log with two lines: the error and the hint to run the setup
    // manually.
    const std::vector<std::string> tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "COM+ package (DIRUzez) cannot be initialized. -> critical error - auto config aborted...",
                        " -> Please run global setup application manually from TessalyDuzi program group..."}));
    EXPECT_FALSE(Has(lines, "COM+ package (DIRUzez) successfully initialized..."));
    // That makes 12000 ms in all, counted by the callback without any real waiting.
    EXPECT_EQ(m_slept, 4 * 1000 + 4 * 2000);  // four attempts, each with its pause, two seconds apart

    Register();
    // A store whose only application is "Other", so DIRUzez is not found.
    platform::WriteStore("complus.json", {{"applications", {{{"name", "Other"}, {"identity", "x"}}}}});
    lines = RunIni("", 1);
    // The critical line is the second to last, with the hint line after it.
    EXPECT_EQ(lines.at(lines.size() - 2),
              "Pellmoor COM+ package: DIRUzez not found. -> critical error - auto config aborted...");
}

// The program itself: no window, the status texts on standard output, the log in the data root.
TEST_F(TAutoSetupTest, Program)
{
    Register();
    const std::string port = std::to_string(testutil::FreeLoopbackPort());
    testutil::WriteText(m_dir.File("setup.ini"),
                        "[Virtual Web Server]\nIPAddress=127.0.0.1\nTCPPortNumber=" + port + "\nActionIfExists=use\n");
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    // Standard output comes back in run.out; standard error goes to the err file, which is printed
    // on failure.
    const testutil::TRun run = testutil::RunProgram(OSTREVIN_PROGRAM, {m_dir.File("setup.ini")}, m_dir.File("err"));
    EXPECT_EQ(run.rc, 0) << testutil::ReadText(m_dir.File("err"));
    EXPECT_NE(run.out.find("Auto configuration completed..."), std::string::npos) << run.out;
    const std::string log = testutil::ReadText(Root() + "quorlauto.log");
    // The log file ends its lines in CRLF, as it does for RunIni.
    EXPECT_NE(log.find("Auto configuration completed...\r\n"), std::string::npos);
    EXPECT_EQ(testutil::ReadText(Root() + "Fennary.url"),
              "[InternetShortcut]\r\nURL=http://127.0.0.1:" + port + "/\r\n");
}

}  // namespace
