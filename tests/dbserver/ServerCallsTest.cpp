// Member calls against a Firebird server of the test's own instead of the engine in this process: the same answers
// as on the embedded engine, both databases of a call reached through the server, a server that goes away in the
// middle of a call or while attachments wait in the pool, wrong credentials, and a data root made for a server.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "core/DataWeb.h"
#include "platform/ComError.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Engine.h"
#include "platform/db/Impl.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/SelectValue.h"
#include "tools/DataRoot.h"

namespace {

using pageengine::RunMember;
using testutil::SelectInt;
using testutil::SelectText;

using dialogtest::Vars;

class ServerCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new testutil::TFirebirdServer(); }
    static void TearDownTestSuite()
    {
        db::DropPooledAttachments();
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_server->Running()) << s_server->Log();
        m_root = testutil::CopyDataRoot(m_dir.Path() / "server");
        testutil::UseServer(m_root + "registry.ini", *s_server);
        ::setenv("TESSALY_REGISTRY", (m_root + "registry.ini").c_str(), 1);
    }
    void TearDown() override
    {
        db::DropPooledAttachments();
        ::unsetenv("TESSALY_REGISTRY");
    }

    std::string Site() const { return m_root + "Addrbooks/Acme/Data.fdb"; }
    std::string Master() const { return m_root + "Datamain/Datamain.fdb"; }

    // This process's attachments of a database that came to the server over TCP, the asking one included (which
    // the pool lends when it holds one).
    static int OwnAttachments(const std::string& file)
    {
        return SelectInt(file, "select count(*) from MON$ATTACHMENTS where MON$REMOTE_PROTOCOL = 'TCPv4' "
                               "and MON$REMOTE_PID = " +
                                   std::to_string(::getpid()));
    }
    // Every idle attachment of the file in this process's pool is a connection to the server.
    static void ExpectPooledThroughTheServer(const std::string& file)
    {
        const std::size_t idle = IdleAttachments(file);
        EXPECT_GE(idle, 1u) << file;
        EXPECT_EQ(OwnAttachments(file), static_cast<int>(idle)) << file;
    }

    static std::size_t IdleAttachments(const std::string& file)
    {
        return db::detail::IdleAttachmentCount(db::detail::ReadConnectParams(file).PoolKey());
    }

    static testutil::TFirebirdServer* s_server;
    testutil::TTempDir m_dir;
    std::string m_root;
};

testutil::TFirebirdServer* ServerCalls::s_server = nullptr;

// The same calls on a copy of the root opened by the engine of this process and on one opened through the server.
TEST_F(ServerCalls, SameAnswersAsTheEmbeddedEngine)
{
    const std::string embedded = testutil::CopyDataRoot(m_dir.Path() / "embedded");
    const auto calls = [&](const std::string& root, bool throughServer) {
        ::setenv("TESSALY_REGISTRY", (root + "registry.ini").c_str(), 1);
        const std::string site = root + "Addrbooks/Acme/Data.fdb";
        const std::string admin = platform::Trim(SelectText(site, "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
        const std::string smith =
            platform::Trim(SelectText(site, "SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'"));
        std::vector<std::string> answers;
        // The frame with both databases: the login reads the master's site row and the site's user.
        answers.push_back(RunMember("IsValidPassword", {"Acme", "admin", testutil::kTestAdminPassword, "127.0.0.1",
                                                        "a-session-of-the-admin", "English"}));
        answers.push_back(
            RunMember("IsValidPassword", {"Acme", "admin", "wrong", "127.0.0.1", "a-session-of-the-admin", "English"}));
        // A grid, paged in the database.
        answers.push_back(RunMember("LoadJSONPage", {"Acme", "surname", "", "", "0", "20", "", "", "", "", "addrbook",
                                                     admin, "", "", "", "", "English", ""}));
        // A dialog: the demo contact, a new one saved, and rendered back.
        const auto get = [&](const std::string& key, const std::string& operation) {
            return RunMember("DialogGet", {"Acme", "PageAddressbook/EditContact.htm", "", key, key, "", "EditContact",
                                           operation, "", "", "English", "a-session-of-the-admin", admin, "", ""});
        };
        answers.push_back(get(smith, "Edit"));
        const std::string reply = RunMember(
            "DialogSet", {"Acme", "EditContact.htm",
                          Vars({"customer_name=Zo\xC3\xAB", "customer_surname=O'Neil <b>", "customer_city=Serverton"}),
                          "", "", "EditContact", "New", "a-session-of-the-admin", admin, "English"});
        std::smatch match;
        EXPECT_TRUE(std::regex_search(reply, match, std::regex("\"unique_id\":\"([0-9]{18})\""))) << reply;
        const std::string key = match[1];
        answers.push_back(std::regex_replace(reply, std::regex(key), "KEY"));
        answers.push_back(std::regex_replace(get(key, "Edit"), std::regex(key), "KEY"));
        // A text seen for the first time: added to the master once.
        answers.push_back(
            RunMember("Translate", {"", "German", "A text first seen by the server test", "a-session-nobody-has"}));
        answers.push_back(
            std::to_string(SelectInt(root + "Datamain/Datamain.fdb", "SELECT COUNT(*) FROM LANGUAGE WHERE ENGLISH = ?",
                                     "A text first seen by the server test")));
        answers.push_back(std::to_string(SelectInt(site, "SELECT COUNT(*) FROM ADDRBOOK")));
        if (throughServer) {
            // Both databases of the calls were opened through the server; their attachments wait in the pool.
            ExpectPooledThroughTheServer(site);
            ExpectPooledThroughTheServer(root + "Datamain/Datamain.fdb");
        }
        db::DropPooledAttachments();
        return answers;
    };
    const std::vector<std::string> local = calls(embedded, false);
    const std::vector<std::string> remote = calls(m_root, true);
    EXPECT_EQ(local, remote);
    EXPECT_EQ(remote[0].rfind("GlanceooooAddrbookxxxx", 0), 0u) << remote[0];
    EXPECT_EQ(remote[1], "False");
    EXPECT_NE(remote[2].find("\"Smith\""), std::string::npos) << remote[2];
    EXPECT_NE(remote[5].find("value=\"Zo\xC3\xAB\""), std::string::npos) << remote[5];
    EXPECT_EQ(remote[7], "1");
}

// A server that goes away in the middle of a call fails the call as a lost connection, its attachment is not pooled
// again, calls fail clearly while it is down, and the first call after its restart attaches anew.
// The test server counts as started only once it holds its port: a port that merely accepts may belong to another
// program that took it between the choice and the server's bind.
TEST_F(ServerCalls, TheTestServerIsReadyOnlyOnAPortItHolds)
{
    EXPECT_TRUE(testutil::ProcessListensOn(s_server->Pid(), s_server->Port()));
    int port = 0;
    const int other = testutil::ListenOnLoopback(port);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(testutil::LoopbackPortAccepts(port));
    EXPECT_FALSE(testutil::ProcessListensOn(s_server->Pid(), port));
    EXPECT_TRUE(testutil::ProcessListensOn(::getpid(), port));
    EXPECT_FALSE(testutil::ProcessListensOn(::getpid(), s_server->Port()));
    ::close(other);
    EXPECT_FALSE(testutil::ProcessListensOn(::getpid(), port));
}

TEST_F(ServerCalls, ServerGoneMidCallAndRestarted)
{
    // Attachments of an earlier call wait in the pool when the server goes.
    ASSERT_EQ(RunMember("Translate", {"", "German", "Yes", "a-session-nobody-has"}).empty(), false);
    const std::size_t masterIdle = IdleAttachments(Master());
    ASSERT_GE(masterIdle, 1u);

    std::string inCall;
    pageenginetest::TScopedBuilder builder("GetYear", [&](pageengine::TCall& call) -> std::string {
        core::TDM& dm = call.DM();
        dm.QueryOpen(dm.Query1, "SELECT COUNT(*) FROM ADDRBOOK");
        inCall = dm.Query1.Field(0).AsString();
        s_server->Kill();
        dm.QueryExec(dm.Query2, "INSERT INTO TITLE (TITLE) VALUES (?)", {"Never written"});
        return "never";
    });
    try {
        RunMember("GetYear", {"Acme", "2024", "", "en", "an-unknown-session", ""});
        FAIL() << "a call whose server went away answered";
    } catch (const platform::EComError& e) {
        EXPECT_NE(e.Description().find("connection"), std::string::npos) << e.Description();
    }
    EXPECT_FALSE(inCall.empty());
    // The attachment that found the server gone (the master's) was not given back. The site's, which made no
    // round trip after, was: it holds its read-only transaction, and its next first statement finds it lost.
    EXPECT_EQ(IdleAttachments(Master()), masterIdle - 1);

    // While the server is down: a clear failure naming the server, nothing else.
    try {
        RunMember("Translate", {"Acme", "German", "Yes", "a-session-nobody-has"});
        FAIL() << "a call answered without its server";
    } catch (const platform::EComError& e) {
        EXPECT_NE(e.Description().find(s_server->Address()), std::string::npos) << e.Description();
        EXPECT_NE(e.Description().find("Unable to complete network request"), std::string::npos) << e.Description();
    }

    s_server->Start();
    // The pooled attachments of before are dead: the next call attaches anew and answers.
    EXPECT_EQ(RunMember("Translate", {"Acme", "German", "Yes|No", "a-session-nobody-has"}).empty(), false);
    EXPECT_EQ(SelectInt(Site(), "SELECT COUNT(*) FROM TITLE WHERE TITLE = 'Never written'"), 0);
    ExpectPooledThroughTheServer(Master());
}

// The server stopped in order (SIGTERM) while this process holds attachments idle in the pool and one in a call with
// a cursor open, and lets go of its idle ones again and again meanwhile: the server ends within seconds, the call
// and the others meanwhile answer that the server is not available, nothing of the process breaks (the test tree
// runs under AddressSanitizer), and the calls answer again once the server is back.
TEST_F(ServerCalls, AServerStoppedWhileAttachmentsAreIdleBusyAndLetGoEndsInSeconds)
{
    const std::vector<std::string> translate = {"Acme", "German", "Yes", "server-stop-session-1"};
    ASSERT_FALSE(RunMember("Translate", translate).empty());  // attachments of both databases wait in the pool
    std::atomic<bool> opened{false}, stopping{false};
    std::string inCall;
    pageenginetest::TScopedBuilder builder("GetYear", [&](pageengine::TCall& call) -> std::string {
        core::TDM& dm = call.DM();
        dm.QueryOpen(dm.Query1, "SELECT UNIQUE_ID FROM ADDRBOOK");
        opened = true;
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the server stops meanwhile
        for (; !dm.Query1.Eof(); dm.Query1.Next()) inCall += dm.Query1.Field(0).AsString();
        dm.QueryExec(dm.Query2, "INSERT INTO TITLE (TITLE) VALUES (?)", {"Never written"});
        return "never";
    });
    platform::HRESULT inCallCode = 0;
    std::thread busy([&] {
        try {
            RunMember("GetYear", {"Acme", "2024", "", "en", "server-stop-session-2", ""});
        } catch (const platform::EComError& e) {
            inCallCode = e.ErrorCode();
        }
    });
    for (int i = 0; i < 3000 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(opened);

    std::atomic<bool> ended{false};
    bool endedInTime = false;
    std::thread stopper([&] {
        endedInTime = s_server->StopWithin(std::chrono::seconds(20));
        ended = true;
    });
    stopping = true;
    int answered = 0, unavailable = 0;
    while (!ended) {
        try {
            RunMember("Translate", translate);
            ++answered;
        } catch (const platform::EComError& e) {
            EXPECT_EQ(e.ErrorCode(), platform::RPC_E_SERVER_UNAVAILABLE) << e.Description();
            ++unavailable;
        }
        db::DropPooledAttachments();
    }
    stopper.join();
    busy.join();
    EXPECT_TRUE(endedInTime) << "the server did not end within 20 s of SIGTERM";
    EXPECT_EQ(inCallCode, platform::RPC_E_SERVER_UNAVAILABLE);
    EXPECT_GT(unavailable, 0);

    s_server->Start();
    EXPECT_FALSE(RunMember("Translate", translate).empty());
    EXPECT_EQ(SelectInt(Site(), "SELECT COUNT(*) FROM TITLE WHERE TITLE = 'Never written'"), 0);
}

// Attachments given back a moment ago go out of the pool without a ping; where the server was restarted since, the
// start of the call's first transaction finds them lost and takes new ones before anything has run: the first call
// after the restart answers, and writes once.
TEST_F(ServerCalls, ServerRestartedWhileAttachmentsWaitInThePool)
{
    const auto run = [&](const std::string& sql) {
        db::TDatabase database;
        database.SetFileName(Site());
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL(sql);
        query.ExecSQL();
        transaction.Commit();
    };
    ASSERT_EQ(RunMember("Translate", {"Acme", "German", "Yes", "a-session-nobody-has"}).empty(), false);
    run("UPDATE TITLE SET TITLE = TITLE WHERE 1 = 0");
    ASSERT_GE(IdleAttachments(Site()), 1u);
    ASSERT_GE(IdleAttachments(Master()), 1u);
    s_server->Kill();
    s_server->Start();

    // A call that starts by writing, with a statement the lost attachment kept.
    EXPECT_NO_THROW(run("UPDATE TITLE SET TITLE = TITLE WHERE 1 = 0"));
    EXPECT_EQ(RunMember("Translate", {"Acme", "German", "Yes|No", "a-session-nobody-has"}).empty(), false);
    run("INSERT INTO TITLE (TITLE) VALUES ('After the restart')");
    EXPECT_EQ(SelectInt(Site(), "SELECT COUNT(*) FROM TITLE WHERE TITLE = 'After the restart'"), 1);
    ExpectPooledThroughTheServer(Site());
    ExpectPooledThroughTheServer(Master());
}

// The access layer itself: a lost attachment is an ELostConnection and never pooled; a refused login is a plain
// database error that names the server and the user, never the password.
TEST_F(ServerCalls, LostAttachmentsAndWrongCredentials)
{
    {
        db::TDatabase database;
        database.SetFileName(Site());
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL("SELECT COUNT(*) FROM ADDRBOOK");
        query.Open();
        query.Close();
        s_server->Kill();
        EXPECT_THROW(query.Open(), db::ELostConnection);
        database.Close();
        EXPECT_EQ(IdleAttachments(Site()), 0u);
        EXPECT_THROW(database.Open(), db::ELostConnection);
        s_server->Start();
        query.Open();
        EXPECT_GT(query.Field(0).AsInteger(), 0);
    }

    const std::string password = "Not-the-Server's-7";
    platform::RegWriteString(platform::kControlKey, "DatabasePassword", password);
    db::DropPooledAttachments();
    db::TDatabase database;
    database.SetFileName(Site());
    try {
        database.Open();
        FAIL() << "attached with a wrong password";
    } catch (const db::ELostConnection& e) {
        FAIL() << "a refused login is no lost connection: " << e.what();
    } catch (const db::EDatabaseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("user name and password are not defined"), std::string::npos) << message;
        EXPECT_NE(message.find(s_server->Address()), std::string::npos) << message;
        EXPECT_NE(message.find("SYSDBA"), std::string::npos) << message;
        EXPECT_EQ(message.find(password), std::string::npos) << message;
    }
    try {
        RunMember("Translate", {"Acme", "German", "Yes", "a-session-nobody-has"});
        FAIL() << "a call answered with a wrong password";
    } catch (const platform::EComError& e) {
        EXPECT_NE(e.Description().find("user name and password"), std::string::npos) << e.Description();
        EXPECT_EQ(e.Description().find(password), std::string::npos) << e.Description();
    }
}

// A commit whose answer never comes (the server stopped with the commit on its way, then gone) cannot say whether
// the change was stored: it says so, as its own error, and never as "not available", which promises nothing was
// stored. A transaction that changed nothing has nothing unknown.
TEST_F(ServerCalls, ACommitWhoseAnswerIsLostSaysTheOutcomeIsUnknown)
{
    for (const bool changes : {true, false}) {
        SCOPED_TRACE(changes ? "a transaction that changed a row" : "a transaction that only read");
        db::TDatabase database;
        database.SetFileName(Site());
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL(changes ? "UPDATE ADDRBOOK SET CITY = 'Lost answer' WHERE UNIQUE_ID = (SELECT MIN(UNIQUE_ID) "
                               "FROM ADDRBOOK)"
                             : "SELECT COUNT(*) FROM ADDRBOOK");
        changes ? query.ExecSQL() : query.Open();
        if (!changes) query.Close();
        ASSERT_EQ(::kill(s_server->Pid(), SIGSTOP), 0);
        std::exception_ptr thrown;
        std::thread committer([&] {
            try {
                transaction.Commit();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        s_server->Kill();  // the stopped server goes, with the commit unanswered
        committer.join();
        // A transaction that only read may end without asking the server at all.
        EXPECT_TRUE(thrown || !changes) << "a commit of changes answered without its server";
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const db::ECommitOutcomeUnknown& e) {
            EXPECT_TRUE(changes) << "a read-only commit is no unknown outcome: " << e.what();
        } catch (const db::ELostConnection& e) {
            EXPECT_FALSE(changes) << "a lost commit answer read as a plain lost connection: " << e.what();
        }
        s_server->Start();
        ASSERT_TRUE(s_server->Running()) << s_server->Log();
        db::DropPooledAttachments();
    }
}

// mkdataroot --server: every database made through the server, which the registry file then names.
TEST_F(ServerCalls, DataRootMadeThroughTheServer)
{
    // Without a server the registry file names none.
    EXPECT_FALSE(platform::TIniFile(testutil::SharedDataRoot().registryFile)
                     .ValueExists(platform::kControlKey, "DatabaseServer"));

    tools::DataRootOptions options;
    options.root = (m_dir.Path() / "made").string();
    options.sites = {"Solo"};
    options.adminPassword = "Solo-Pass9";
    options.server = s_server->Address();
    options.databasePassword = s_server->Password();
    for (const char* bad : {"127.0.0.1:3050", "host/0", "host/70000", "a b", "/3050", "host/", "host/12x"}) {
        tools::DataRootOptions wrong = options;
        wrong.server = bad;
        EXPECT_THROW(tools::MakeDataRoot(wrong), tools::EDataRootError) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "made"));

    const tools::DataRootResult made = tools::MakeDataRoot(options);
    EXPECT_EQ(platform::TIniFile(made.registryFile).ReadString(platform::kControlKey, "DatabaseServer", ""),
              s_server->Address());
    ::setenv("TESSALY_REGISTRY", made.registryFile.c_str(), 1);
    EXPECT_EQ(
        RunMember("IsValidPassword", {"Solo", "admin", "Solo-Pass9", "127.0.0.1", "a-session-of-the-admin", "English"})
            .rfind("GlanceooooAddrbookxxxx", 0),
        0u);
    ExpectPooledThroughTheServer(made.masterFile);
    // Made again: kept as it is, through the server.
    db::DropPooledAttachments();
    const tools::DataRootResult again = tools::MakeDataRoot(options);
    EXPECT_FALSE(again.masterCreated);
    EXPECT_FALSE(again.sites.at(0).created);
}

// mkdataroot --server on a machine with no settings yet, as the README's several-hosts section runs it: the server's
// password is asked for by its option or variable, a wrong one is told apart, nothing is left behind after a
// refusal, and the registry file it writes lets the hosts log in as the tool did.
TEST_F(ServerCalls, TheToolTakesTheServersLoginAndSaysWhatIsMissing)
{
    const std::string savedRegistry = std::getenv("TESSALY_REGISTRY");
    ::setenv("TESSALY_REGISTRY", (m_dir.Path() / "no-settings-yet.ini").c_str(), 1);
    ::unsetenv("TESSALY_DB_PASSWORD");
    const std::string root = (m_dir.Path() / "fresh").string();
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {root, "--site", "Solo", "--admin-password", "Solo-Pass9"});
        return testutil::RunProgram(TESSALY_MKDATAROOT, args, m_dir.Path() / "mkdataroot.err");
    };

    testutil::TRun refused = run({"--server", s_server->Address()});
    EXPECT_EQ(refused.rc, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("needs the password of its user SYSDBA"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--db-password"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(root)) << "a refused run left the root behind";

    refused = run({"--server", s_server->Address(), "--db-password", "Not-the-Server's-7"});
    EXPECT_EQ(refused.rc, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("refused the login"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("Not-the-Server's-7"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(root)) << "a refused run left the root behind";

    refused = run({"--db-user", "SYSDBA"});
    EXPECT_EQ(refused.rc, 2) << refused.err;
    EXPECT_NE(refused.err.find("go with --server"), std::string::npos) << refused.err;

    const std::string password = s_server->Password();
    ::setenv("TESSALY_DB_PASSWORD", password.c_str(), 1);
    const testutil::TRun made = run({"--server", s_server->Address(), "--db-user", "SYSDBA"});
    ::unsetenv("TESSALY_DB_PASSWORD");
    ASSERT_EQ(made.rc, 0) << made.out << made.err;
    const std::string registry = root + ".settings/registry.ini";
    const platform::TIniFile settings(registry);
    EXPECT_EQ(settings.ReadString(platform::kControlKey, "DatabaseServer", ""), s_server->Address());
    EXPECT_EQ(settings.ReadString(platform::kControlKey, "DatabaseUser", ""), "SYSDBA");
    EXPECT_EQ(settings.ReadString(platform::kControlKey, "DatabasePassword", ""), password);
    EXPECT_EQ(std::filesystem::status(root + ".settings").permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    ::setenv("TESSALY_REGISTRY", registry.c_str(), 1);
    db::DropPooledAttachments();
    EXPECT_EQ(
        RunMember("IsValidPassword", {"Solo", "admin", "Solo-Pass9", "127.0.0.1", "a-session-of-the-admin", "English"})
            .rfind("GlanceooooAddrbookxxxx", 0),
        0u);
    ExpectPooledThroughTheServer(root + "/Datamain/Datamain.fdb");
    ::setenv("TESSALY_REGISTRY", savedRegistry.c_str(), 1);
}

}  // namespace

// Through the server too, a pooled attachment keeps the statements of its calls: the next call of the same text
// takes the kept one instead of preparing it again (a wait for structure changes that the server let go had
// counted as a change, and emptied the cache at every statement).
TEST_F(ServerCalls, StatementsAreKeptBetweenCalls)
{
    db::TDatabase database;
    database.SetFileName(Site());
    Firebird::IAttachment* attachment = nullptr;
    const auto call = [&] {
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL("select USERID from USERS");
        query.Open();
        Firebird::IStatement* statement = query.Impl().statement;
        attachment = database.Impl().attachment;
        transaction.Commit();
        database.Close();
        return statement;
    };
    // A new attachment's wait may first report the changes made before it: its statements are let go once.
    Firebird::IStatement* first = call();
    Firebird::IStatement* next = call();
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (next != first && std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first = next;
        next = call();
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(call(), first);
        EXPECT_EQ(db::detail::CachedStatementCount(attachment), 1u);
    }
}

// Through the server, a grid keeps its count between calls, and lets it go when another connection writes the
// table: here one of the engine's own interface, outside this code, whose commit only its event can tell of.
TEST_F(ServerCalls, AKeptCountFollowsWhatAnotherConnectionWrites)
{
    const std::string admin = platform::Trim(SelectText(Site(), "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
    int total = 0;
    const auto page = [&] {
        const std::uint64_t before = db::detail::CursorsOpened();
        const std::string text = RunMember("LoadJSONPage", {"Acme", "surname", "", "", "0", "1", "", "", "", "",
                                                            "addrbook", admin, "", "", "", "", "English", ""});
        std::smatch match;
        EXPECT_TRUE(std::regex_search(text, match, std::regex("\"totalRecords\":([0-9]+)"))) << text;
        total = std::stoi(match[1]);
        return db::detail::CursorsOpened() - before;
    };
    const auto write = [&](const std::string& sql) {
        const db::detail::TConnectParams params = db::detail::ReadConnectParams(Site());
        const std::vector<unsigned char> dpb = db::detail::BuildDpb(params);
        db::detail::TStatus status;
        Firebird::IAttachment* attachment = db::detail::Provider()->attachDatabase(
            &status, params.Target().c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
        Firebird::ITransaction* transaction = attachment->startTransaction(&status, 0, nullptr);
        attachment->execute(&status, transaction, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
        transaction->commit(&status);
        attachment->detach(&status);
    };
    // Counted once, then kept: the fewest statements a page takes, the same three times once the first waits have
    // reported the events of before them.
    std::uint64_t kept = page(), same = 0;
    const int before = total;
    for (int i = 0; i < 300 && same < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::uint64_t now = page();
        same = now == kept ? same + 1 : 0;
        kept = std::min(kept, now);
    }
    EXPECT_EQ(same, 3u);
    ASSERT_GE(before, 2);  // a page of one row that does not hold them all: its rows are counted

    write("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, IDSTATUS, USERID) VALUES ('RAW1', 'Raw', 'Lead', '" + admin +
          "')");
    bool followed = false;
    for (int i = 0; i < 3000 && !followed; ++i) {
        const std::uint64_t cost = page();
        followed = total == before + 1;
        if (followed) {
            EXPECT_EQ(cost, kept + 1);  // the count kept until then, counted anew
        } else {
            EXPECT_EQ(total, before);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(followed);
    write("DELETE FROM ADDRBOOK WHERE UNIQUE_ID = 'RAW1'");
    followed = false;
    for (int i = 0; i < 3000 && !followed; ++i) {
        page();
        followed = total == before;
        if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(followed);
}
