// The page engine from the built tree, as a script page reaches it: registered with comhost regsvr and called with
// comhost call.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Version.h"
#include "platform/db/Database.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/HttpClient.h"
#include "tests/support/RowHolder.h"
#include "tests/support/SelectValue.h"
#include "tests/support/TempDir.h"
#include "tools/DataRoot.h"

namespace {

// The session the tests log in with.
constexpr const char* kSession = "a-session-of-the-test";

struct TRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

class TComhost : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir.Path() / "root" / "Addrbooks");
        std::ofstream(m_dir.File("registry.ini"))
            << "[HKLM\\Software\\TessalyWeb\\Control]\nDataPath=" << m_dir.File("root") << "/\n";
    }

    TRun Comhost(const std::vector<std::string>& args)
    {
        std::string command = "TESSALY_REGISTRY=" + Quote(m_dir.File("registry.ini")) + " " + Quote(TESSALY_COMHOST);
        for (const auto& arg : args) command += " " + Quote(arg);
        command += " 2>" + Quote(m_dir.File("stderr"));
        TRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return run;
        char buffer[4096];
        size_t n;
        while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
        const int status = ::pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream errFile(m_dir.File("stderr"));
        run.err.assign(std::istreambuf_iterator<char>(errFile), std::istreambuf_iterator<char>());
        return run;
    }

    // A demo root as mkdataroot makes it, the administrator's password "Demo-Word7".
    void MakeDemoRoot()
    {
        tools::DataRootOptions options;
        options.root = m_dir.File("root");
        options.adminPassword = "Demo-Word7";
        options.demo = true;
        tools::MakeDataRoot(options);
        db::DropPooledAttachments();
    }

    testutil::TTempDir m_dir;
};

}  // namespace

TEST_F(TComhost, RegisterCallAndUnregister)
{
    ASSERT_EQ(Comhost({"regsvr", TESSALY_LUNETTA}).exitCode, 0);

    const TRun greeting = Comhost({"call", "Lunetta.DIRUzez", "GetTest", "Bob"});
    EXPECT_EQ(greeting.exitCode, 0) << greeting.err;
    EXPECT_EQ(greeting.out, "Your name is Bob\n");

    const TRun noSite = Comhost({"call", "Lunetta.DIRUzez", "LoadAddressbook", "nosuchsite", "x", "en"});
    EXPECT_NE(noSite.exitCode, 0);
    EXPECT_EQ(noSite.out, "");
    EXPECT_EQ(noSite.err.rfind("0x8", 0), 0u) << noSite.err;  // a failing HRESULT
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "root" / "Addrbooks" / "nosuchsite"));

    ASSERT_EQ(Comhost({"regsvr", "-u", TESSALY_LUNETTA}).exitCode, 0);
    EXPECT_NE(Comhost({"call", "Lunetta.DIRUzez", "GetTest", "Bob"}).exitCode, 0);
}

// The README's login on a demo root as mkdataroot makes it: the administrator's password is the one it was given.
TEST_F(TComhost, DemoAdministratorLogsIn)
{
    MakeDemoRoot();
    ASSERT_EQ(Comhost({"regsvr", TESSALY_LUNETTA}).exitCode, 0);

    const TRun login = Comhost({"call", "Lunetta.DIRUzez", "IsValidPassword", "Default", "admin", "Demo-Word7",
                                "127.0.0.1", kSession, "English"});
    EXPECT_EQ(login.exitCode, 0) << login.err;
    EXPECT_EQ(login.out.rfind("GlanceooooAddrbookxxxx", 0), 0u) << login.out;
    const TRun wrong = Comhost({"call", "Lunetta.DIRUzez", "IsValidPassword", "Default", "admin", "demo-word7",
                                "127.0.0.1", kSession, "English"});
    EXPECT_EQ(wrong.exitCode, 0) << wrong.err;
    EXPECT_EQ(wrong.out, "False\n");
}

// A value longer than its column is the caller's fault, found before the call wrote anything: the call fails with
// E_INVALIDARG naming the parameter (comhost serve answers 400), not with the engine's error.
TEST_F(TComhost, AValueThatDoesNotFitItsColumnIsRefusedNamingItsParameter)
{
    MakeDemoRoot();
    ASSERT_EQ(Comhost({"regsvr", TESSALY_LUNETTA}).exitCode, 0);
    const std::string longId(30, 'n');
    ASSERT_EQ(Comhost({"call", "Lunetta.DIRUzez", "IsValidPassword", "Default", "admin", "Demo-Word7", "127.0.0.1",
                       kSession, "English"})
                  .exitCode,
              0);

    // A read, and a statement that would write (the settings of a user).
    const TRun read =
        Comhost({"call", "Lunetta.DIRUzez", "GetAccountName", "Default", "F1", kSession, longId, "English"});
    EXPECT_NE(read.exitCode, 0);
    EXPECT_EQ(read.err.rfind("0x80070057 AccountID: the value is longer than 18 characters", 0), 0u) << read.err;
    const TRun write =
        Comhost({"call", "Lunetta.DIRUzez", "LoadCalendarSettings", "Default", kSession, longId, "English"});
    EXPECT_NE(write.exitCode, 0);
    EXPECT_EQ(write.err.rfind("0x80070057 UserID: the value is longer than 18 characters", 0), 0u) << write.err;

    ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1);
    testutil::TServer server(TESSALY_COMHOST, {"--data-root", m_dir.File("root")}, m_dir.File("serve.log"));
    ::unsetenv("TESSALY_REGISTRY");
    ASSERT_GT(server.Port(), 0);
    testutil::THttpConnection client(server.Port(), 30000);
    const std::string fields = "DataFromPath=Default&SessionID=" + std::string(kSession) + "&Language=English&UserID=";
    const testutil::THttpAnswer refused = client.PostForm("/Lunetta.DIRUzez/LoadCalendarSettings", fields + longId);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "UserID: the value is longer than 18 characters\n");
    const testutil::THttpAnswer fits = client.PostForm("/Lunetta.DIRUzez/LoadCalendarSettings", fields + "U1");
    EXPECT_EQ(fits.status, 200) << fits.body;
}

// A save that meets a row another program holds past the lock time-out (and again when it runs once more) fails
// with the distinct "changed by someone else" code, not the engine's error, and stores nothing.
TEST_F(TComhost, ASaveOfARowHeldElsewhereFailsWithTheConflictCode)
{
    MakeDemoRoot();
    ASSERT_EQ(Comhost({"regsvr", TESSALY_LUNETTA}).exitCode, 0);
    std::ofstream(m_dir.File("registry.ini"), std::ios::app) << "DatabaseLockTimeout=1\n";
    const std::string site = m_dir.File("root") + "/Addrbooks/Default/Data.fdb";
    ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1);
    const std::string contact = testutil::SelectText(site, "SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK");
    ASSERT_EQ(Comhost({"call", "Lunetta.DIRUzez", "IsValidPassword", "Default", "admin", "Demo-Word7", "127.0.0.1",
                       kSession, "English"})
                  .exitCode,
              0);
    testutil::TRowHolder holder(site);
    holder.Exec("UPDATE ADDRBOOK SET COMPANY = 'Held' WHERE UNIQUE_ID = ?", {contact});

    const TRun save =
        Comhost({"call", "Lunetta.DIRUzez", "DialogSet", "Default", "EditContact.htm", "customer_company=Not stored",
                 contact, contact, "EditContact", "Edit", kSession, "", "English"});
    EXPECT_NE(save.exitCode, 0);
    EXPECT_EQ(save.out, "");
    EXPECT_EQ(save.err.rfind("0x80040E38 changed by someone else, try again", 0), 0u) << save.err;
    holder.Rollback();
    EXPECT_EQ(testutil::SelectInt(site, "SELECT COUNT(*) FROM ADDRBOOK WHERE COMPANY = 'Not stored'"), 0);
    db::DropPooledAttachments();
    ::unsetenv("TESSALY_REGISTRY");
}

// Over HTTP: a session id no session can have answers 400 naming SessionID (a login with it, and a member that
// reads a session), a login never takes over another's live session, and failed logins are counted by the address
// the host sees, whatever address the caller sends.
TEST_F(TComhost, SessionIdsAndGuessingOverHttp)
{
    MakeDemoRoot();
    ASSERT_EQ(Comhost({"regsvr", TESSALY_LUNETTA}).exitCode, 0);
    const std::string site = m_dir.File("root") + "/Addrbooks/Default/Data.fdb";
    const std::string contact = testutil::SelectText(site, "SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK");
    db::DropPooledAttachments();
    ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1);
    testutil::TServer server(TESSALY_COMHOST, {"--data-root", m_dir.File("root")}, m_dir.File("serve.log"));
    ::unsetenv("TESSALY_REGISTRY");
    ASSERT_GT(server.Port(), 0);
    const auto login = [&](testutil::THttpConnection& client, const std::string& user, const std::string& password,
                           const std::string& ip, const std::string& session) {
        return client.PostForm("/Lunetta.DIRUzez/IsValidPassword", "DataFromPath=Default&Username=" + user +
                                                                       "&MyPassword=" + password + "&IP=" + ip +
                                                                       "&SessionID=" + session + "&Language=English");
    };
    testutil::THttpConnection client(server.Port(), 30000);
    for (const std::string& id : {std::string("1"), std::string("%25"), std::string(15, 's'), std::string(65, 's')}) {
        SCOPED_TRACE(id);
        const testutil::THttpAnswer refused = login(client, "admin", "Demo-Word7", "127.0.0.1", id);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body.rfind("SessionID: ", 0), 0u) << refused.body;
        const testutil::THttpAnswer call =
            client.PostForm("/Lunetta.DIRUzez/LoadCalendarSettings",
                            "DataFromPath=Default&SessionID=" + id + "&Language=English&UserID=");
        EXPECT_EQ(call.status, 400);
        EXPECT_EQ(call.body.rfind("SessionID: ", 0), 0u) << call.body;
    }
    ASSERT_EQ(login(client, "admin", "Demo-Word7", "127.0.0.1", kSession).status, 200);
    const testutil::THttpAnswer taken = login(client, contact, "any", "127.0.0.1", kSession);
    EXPECT_EQ(taken.status, 400);
    EXPECT_EQ(taken.body, "SessionID: the session id is in use\n");
    EXPECT_EQ(client
                  .PostForm("/Lunetta.DIRUzez/IsValidSession",
                            "DataFromPath=Default&UserID=" + contact + "&SessionID=" + kSession + "&Language=English")
                  .body,
              "False");

    // Twenty failures from one address, each saying another: that address is braked, another is not.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(login(client, "nobody" + std::to_string(i), "Guess-Word1", "10.1.0." + std::to_string(i),
                        "a-session-that-fails-" + std::to_string(i))
                      .body,
                  "False");
    EXPECT_EQ(login(client, "admin", "Demo-Word7", "127.0.0.1", "a-session-of-the-admin").body, "False");
    testutil::THttpConnection other(server.Port(), 30000, "127.0.0.2");
    EXPECT_EQ(login(other, "admin", "Demo-Word7", "127.0.0.1", "a-session-of-the-admin").body.rfind("Glance", 0), 0u);
}

// GetVersionNumber answers anyone, but upgrades a site only for the administration token (or an administrator's
// session); mkdataroot records the version of the sites it makes, so a fresh site needs no upgrade.
TEST_F(TComhost, OnlyAnAdministratorStartsASiteUpgrade)
{
    MakeDemoRoot();
    ASSERT_EQ(Comhost({"regsvr", TESSALY_LUNETTA}).exitCode, 0);
    const std::string siteFolder = m_dir.File("root") + "/Addrbooks/Default/";
    const auto version = [&] {
        return platform::TIniFile(siteFolder + "Tessaly.ini").ReadString("Address Book Version", "Version", "");
    };
    const auto inode = [&] {
        struct stat st {};
        return ::stat((siteFolder + "Data.fdb").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const std::string libraryVersion = platform::FileVersionText(TESSALY_LUNETTA);
    ASSERT_FALSE(libraryVersion.empty());
    EXPECT_EQ(version(), libraryVersion);

    platform::TIniFile(siteFolder + "Tessaly.ini").WriteString("Address Book Version", "Version", "0.0.1.0");
    const ino_t before = inode();
    platform::TIniFile(m_dir.File("registry.ini"))
        .WriteString(platform::kControlKey, "HostAdminToken", "an-administration-token");
    ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1);
    testutil::TServer server(TESSALY_COMHOST, {"--data-root", m_dir.File("root")}, m_dir.File("serve.log"));
    ::unsetenv("TESSALY_REGISTRY");
    ASSERT_GT(server.Port(), 0);
    testutil::THttpConnection client(server.Port(), 60000);
    const testutil::THttpAnswer anonymous =
        client.PostForm("/Lunetta.DIRUzez/GetVersionNumber", "DataFromPath=Default");
    EXPECT_EQ(anonymous.status, 200);
    EXPECT_EQ(anonymous.body, "Ok");
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(version(), "0.0.1.0");

    const testutil::THttpAnswer administrator =
        client.PostForm("/Lunetta.DIRUzez/GetVersionNumber", "DataFromPath=Default",
                        "Authorization: Bearer an-administration-token\r\n");
    EXPECT_EQ(administrator.status, 200);
    EXPECT_EQ(administrator.body, "Ok");
    EXPECT_NE(inode(), before) << testutil::ReadText(m_dir.File("serve.log"));
    EXPECT_EQ(version(), libraryVersion);
}
