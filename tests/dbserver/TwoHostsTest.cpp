// Two `comhost serve` processes with one data root in front of one Firebird server, as several machines would run
// them: writes through both at once land exactly once, what one wrote the other reads in its next call, a server
// restarted under the running hosts costs the calls in between and nothing else, and a refused login is answered
// clearly without the password reaching the log.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/Escape.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/support/ComhostProcess.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SelectValue.h"

namespace {

using testutil::THttpAnswer;

constexpr const char* kSession = "a-session-of-the-admin";

using dialogtest::Vars;

// What a call answers while the database server is away: what to do, not the engine's words.
constexpr const char* kNotAvailable = "HRESULT 0x800706BA: the database server is not available\n";

class TwoHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = testutil::CopyDataRoot(m_dir.Path() / "root");
        testutil::UseServer(m_root + "registry.ini", m_server);
        ::setenv("TESSALY_REGISTRY", (m_root + "registry.ini").c_str(), 1);
        const testutil::TRun reg =
            testutil::RunProgram(TESSALY_COMHOST, {"regsvr", TESSALY_LUNETTA}, m_dir.Path() / "regsvr.txt");
        ASSERT_EQ(reg.rc, 0) << reg.err;
        m_admin = platform::Trim(testutil::SelectText(Site(), "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
        ASSERT_FALSE(m_admin.empty());
        for (int i = 0; i < 2; ++i) {
            m_hosts.push_back(std::make_unique<testutil::TServer>(
                TESSALY_COMHOST, std::vector<std::string>{"--data-root", m_root, "--threads", "4"}, HostLog(i)));
            ASSERT_GT(m_hosts.back()->Port(), 0) << testutil::ReadText(HostLog(i));
        }
        // The calls act for the administrator's session kSession, which both hosts find in the site's database.
        testutil::THttpConnection client(m_hosts[0]->Port(), 120000);
        ASSERT_EQ(testutil::LoginOver(client, "Acme", "admin", testutil::kTestAdminPassword, kSession), kSession);
    }
    void TearDown() override
    {
        m_hosts.clear();
        db::DropPooledAttachments();
        ::unsetenv("TESSALY_REGISTRY");
    }

    std::string Site() const { return m_root + "Addrbooks/Acme/Data.fdb"; }
    std::string Master() const { return m_root + "Datamain/Datamain.fdb"; }
    std::filesystem::path HostLog(int host) const { return m_dir.Path() / ("host" + std::to_string(host) + ".log"); }

    static THttpAnswer Call(int port, const std::string& member,
                            const std::vector<std::pair<std::string, std::string>>& fields)
    {
        std::string body;
        for (const auto& [name, value] : fields)
            body += (body.empty() ? "" : "&") + name + "=" + platform::UrlComponent(value);
        testutil::THttpConnection client(port, 120000);
        return client.PostForm("/Lunetta.DIRUzez/" + member, body);
    }
    THttpAnswer NewContact(int host, const std::string& surname)
    {
        return Call(m_hosts[host]->Port(), "DialogSet",
                    {{"DataFromPath", "Acme"},
                     {"HTMLFile", "EditContact.htm"},
                     {"MyVars", Vars({"customer_name=Ann", "customer_surname=" + surname})},
                     {"Unique_ID", ""},
                     {"LocalID", ""},
                     {"TheType", "EditContact"},
                     {"Operation", "New"},
                     {"SessionID", kSession},
                     {"UserID", m_admin},
                     {"Language", "English"}});
    }
    THttpAnswer ShowContact(int host, const std::string& key)
    {
        return Call(m_hosts[host]->Port(), "DialogGet",
                    {{"DataFromPath", "Acme"},
                     {"HTMLFile", "PageAddressbook/EditContact.htm"},
                     {"MyVars", ""},
                     {"Unique_ID", key},
                     {"LocalID", key},
                     {"TheAction", ""},
                     {"TheType", "EditContact"},
                     {"Operation", "Edit"},
                     {"SelectedTab", ""},
                     {"Skin", ""},
                     {"Language", "English"},
                     {"SessionID", kSession},
                     {"UserID", m_admin},
                     {"readonly", ""},
                     {"Issue_id", ""}});
    }
    // A translation for the administrator's session, which may add a new text.
    THttpAnswer Translate(int host, const std::string& text)
    {
        return Call(m_hosts[host]->Port(), "Translate",
                    {{"DataFromPath", "Acme"}, {"Language", "German"}, {"LangString", text}, {"SessionID", kSession}});
    }
    // The custom fields' part of a contact's page.
    THttpAnswer ShowCustom(int host, const std::string& key)
    {
        return Call(m_hosts[host]->Port(), "DialogGet",
                    {{"DataFromPath", "Acme"},
                     {"HTMLFile", "PageAddressbook/frameAddressRightTopCustom.htm"},
                     {"MyVars", ""},
                     {"Unique_ID", key},
                     {"LocalID", key},
                     {"TheAction", ""},
                     {"TheType", "EditContact"},
                     {"Operation", "Edit"},
                     {"SelectedTab", ""},
                     {"Skin", ""},
                     {"Language", "English"},
                     {"SessionID", kSession},
                     {"UserID", m_admin},
                     {"readonly", ""},
                     {"Issue_id", ""}});
    }
    // The same, asked again until it holds text (a change another host made reaches this one through an event), for
    // at most 30 s.
    THttpAnswer ShowCustomOnceItHolds(int host, const std::string& key, const std::string& text)
    {
        THttpAnswer shown;
        for (int i = 0; i < 600; ++i) {
            shown = ShowCustom(host, key);
            if (shown.body.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return shown;
    }
    // A new custom field (a new column of CUSTVALUES) made through a host: its id, "" when it was not made.
    std::string AddCustomField(int host, const std::string& name)
    {
        const THttpAnswer made = Call(m_hosts[host]->Port(), "DialogSet",
                                      {{"DataFromPath", "Acme"},
                                       {"HTMLFile", "EditCustom.htm"},
                                       {"MyVars", Vars({"custfields_longname=" + name})},
                                       {"Unique_ID", ""},
                                       {"LocalID", ""},
                                       {"TheType", "ModifyCustom"},
                                       {"Operation", "New"},
                                       {"SessionID", kSession},
                                       {"UserID", m_admin},
                                       {"Language", "English"}});
        std::smatch match;
        return std::regex_search(made.body, match, std::regex("\"local_id\":\"(F[0-9]{18})\"")) ? match[1].str()
                                                                                                : std::string();
    }
    static std::string KeyOf(const THttpAnswer& reply)
    {
        std::smatch match;
        return std::regex_search(reply.body, match, std::regex("\"unique_id\":\"([0-9]{18})\"")) ? match[1].str()
                                                                                                 : std::string();
    }
    int Contacts(const std::string& surname)
    {
        return testutil::SelectInt(Site(), "SELECT COUNT(*) FROM ADDRBOOK WHERE SURNAME = ?", surname);
    }

    testutil::TTempDir m_dir;
    testutil::TFirebirdServer m_server;
    std::string m_root;
    std::string m_admin;
    std::vector<std::unique_ptr<testutil::TServer>> m_hosts;
};

TEST_F(TwoHosts, WritesThroughBothLandOnceAndEachReadsWhatTheOtherWrote)
{
    // New contacts through both hosts at once: every one lands, each once, with a key of its own.
    constexpr int kThreadsPerHost = 3, kContactsPerThread = 4;
    std::mutex lock;
    std::set<std::string> keys;
    std::vector<std::string> failures;
    {
        std::latch start(2 * kThreadsPerHost);
        std::vector<std::thread> threads;
        for (int host = 0; host < 2; ++host) {
            for (int t = 0; t < kThreadsPerHost; ++t) {
                threads.emplace_back([&, host, t] {
                    start.arrive_and_wait();
                    for (int i = 0; i < kContactsPerThread; ++i) {
                        const THttpAnswer reply = NewContact(host, "Twohost " + std::to_string(host) + "-" +
                                                                       std::to_string(t) + "-" + std::to_string(i));
                        std::lock_guard guard(lock);
                        if (reply.status != 200 || KeyOf(reply).empty())
                            failures.push_back(std::to_string(reply.status) + " " + reply.body);
                        else
                            keys.insert(KeyOf(reply));
                    }
                });
            }
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_TRUE(failures.empty()) << failures.front() << testutil::ReadText(HostLog(0))
                                  << testutil::ReadText(HostLog(1));
    constexpr int kAll = 2 * kThreadsPerHost * kContactsPerThread;
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(kAll));
    EXPECT_EQ(platform::Trim(testutil::SelectText(Site(), "SELECT COUNT(*) || '/' || COUNT(DISTINCT UNIQUE_ID) "
                                                          "FROM ADDRBOOK WHERE SURNAME STARTING WITH 'Twohost '")),
              std::to_string(kAll) + "/" + std::to_string(kAll));

    // The first translation of one new text, asked through both hosts at the same moment: one row, one answer.
    for (int k = 0; k < 3; ++k) {
        const std::string text = "Seen first by two hosts " + std::to_string(k);
        std::vector<THttpAnswer> answers(4);
        std::latch start(4);
        std::vector<std::thread> threads;
        for (int c = 0; c < 4; ++c)
            threads.emplace_back([&, c] {
                start.arrive_and_wait();
                answers[c] = Translate(c % 2, text);
            });
        for (std::thread& thread : threads) thread.join();
        for (const THttpAnswer& answer : answers) {
            EXPECT_EQ(answer.status, 200) << answer.body;
            EXPECT_EQ(answer.body, answers[0].body);
        }
        EXPECT_EQ(testutil::SelectInt(Master(), "SELECT COUNT(*) FROM LANGUAGE WHERE ENGLISH = ?", text), 1) << text;
    }

    // What one host wrote, the other reads in its next call (and the other way round).
    for (int writer = 0; writer < 2; ++writer) {
        const std::string surname = "Written through host " + std::to_string(writer);
        const std::string key = KeyOf(NewContact(writer, surname));
        ASSERT_FALSE(key.empty());
        const THttpAnswer shown = ShowContact(1 - writer, key);
        EXPECT_EQ(shown.status, 200);
        EXPECT_NE(shown.body.find("value=\"" + surname + "\""), std::string::npos) << shown.body;
    }
}

TEST_F(TwoHosts, ACustomFieldAddedThroughOneHostShowsInTheOthersNextDialog)
{
    const std::string key = KeyOf(NewContact(0, "Custom"));
    ASSERT_FALSE(key.empty());
    const auto showCustom = [&](int host) { return ShowCustom(host, key); };
    const auto saveCustom = [&](int host, const std::string& var) {
        return Call(m_hosts[host]->Port(), "DialogSet",
                    {{"DataFromPath", "Acme"},
                     {"HTMLFile", "EditContact.htm"},
                     {"MyVars", Vars({"customer_name=Ann", var})},
                     {"Unique_ID", key},
                     {"LocalID", key},
                     {"TheType", "EditContact"},
                     {"Operation", "Edit"},
                     {"SessionID", kSession},
                     {"UserID", m_admin},
                     {"Language", "English"}});
    };
    // The first host keeps the statements of the site's custom values, and the columns they are saved in.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(showCustom(0).status, 200);
        ASSERT_NE(saveCustom(0, "custvalues_F000000000000000000=none").body.find("\"replyCode\":202"),
                  std::string::npos);
    }

    // The second host adds a field (a new column of CUSTVALUES) and gives the contact a value in it.
    const std::string field = AddCustomField(1, "Colour");
    ASSERT_FALSE(field.empty());
    // The first host saves a value in the new field at once, whether the change has reached it or not: the value
    // is not lost.
    const THttpAnswer saved = saveCustom(0, "custvalues_" + field + "=Turquoise");
    ASSERT_NE(saved.body.find("\"replyCode\":202"), std::string::npos) << saved.body;
    EXPECT_EQ(
        platform::Trim(testutil::SelectText(Site(), "SELECT " + field + " FROM CUSTVALUES WHERE UNIQUE_ID = ?", key)),
        "Turquoise");

    // The change reaches the first host through the server as an event; once it has, its calls show the field.
    const THttpAnswer shown = ShowCustomOnceItHolds(0, key, "Turquoise");
    EXPECT_NE(shown.body.find("Turquoise"), std::string::npos) << shown.body;
    EXPECT_NE(shown.body.find("Colour"), std::string::npos) << shown.body;
}

TEST_F(TwoHosts, ServerRestartedUnderRunningHosts)
{
    ASSERT_EQ(NewContact(0, "Before the restart").status, 200);
    ASSERT_EQ(Translate(1, "Yes").status, 200);  // both hosts hold pooled attachments now

    m_server.Kill();
    for (int host = 0; host < 2; ++host) {
        const THttpAnswer down = Translate(host, "Yes");
        EXPECT_EQ(down.status, 503) << down.body;
        EXPECT_EQ(down.body, kNotAvailable);
    }
    EXPECT_EQ(NewContact(0, "While the server is down").status, 503);
    EXPECT_EQ(NewContact(1, "While the server is down").status, 503);
    // The hosts' logs say what happened and where.
    for (int host = 0; host < 2; ++host) {
        const std::string log = testutil::ReadText(HostLog(host));
        EXPECT_NE(log.find("Database server " + m_server.Address()), std::string::npos) << log;
        EXPECT_NE(log.find("Unable to complete network request"), std::string::npos) << log;
    }

    m_server.Start();
    for (int host = 0; host < 2; ++host) {
        const THttpAnswer back = Translate(host, "Yes");
        EXPECT_EQ(back.status, 200) << back.body << testutil::ReadText(HostLog(host));
    }
    const std::string key = KeyOf(NewContact(1, "After the restart"));
    ASSERT_FALSE(key.empty());
    EXPECT_NE(ShowContact(0, key).body.find("value=\"After the restart\""), std::string::npos);
    EXPECT_EQ(Contacts("Before the restart"), 1);
    EXPECT_EQ(Contacts("While the server is down"), 0);
    EXPECT_EQ(Contacts("After the restart"), 1);
}

// The database server stopped in order (SIGTERM) while both hosts hold attachments, kept statements and columns,
// and wait for its events, idle: the hosts notice within seconds and let go, so the server ends in seconds; calls
// meanwhile answer 503; once it is back, the hosts attach again (their event listeners with them) and answer with
// what the database holds, also after a change of structure made through another host.
TEST_F(TwoHosts, AServerStoppedUnderIdleHostsEndsInSecondsAndTheyComeBackWithIt)
{
    const std::string key = KeyOf(NewContact(0, "Kept"));
    ASSERT_FALSE(key.empty());
    const auto showCustom = [&](int host) { return ShowCustom(host, key); };
    for (int host = 0; host < 2; ++host) {
        ASSERT_EQ(showCustom(host).status, 200);
        ASSERT_EQ(Translate(host, "Yes").status, 200);
    }
    db::DropPooledAttachments();                                   // this process lets go of its own
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // idle

    const auto before = std::chrono::steady_clock::now();
    m_server.Stop();
    const auto stopping = std::chrono::steady_clock::now() - before;
    EXPECT_LT(stopping, std::chrono::seconds(15)) << m_server.Log();

    for (int host = 0; host < 2; ++host) {
        const THttpAnswer down = Translate(host, "Yes");
        EXPECT_EQ(down.status, 503) << down.body;
        EXPECT_EQ(down.body, kNotAvailable);
        const THttpAnswer save = NewContact(host, "While the server is stopped");
        EXPECT_EQ(save.status, 503) << save.body;
        EXPECT_EQ(save.body, kNotAvailable);
    }

    m_server.Start();
    for (int host = 0; host < 2; ++host) {
        const THttpAnswer back = Translate(host, "Yes");
        EXPECT_EQ(back.status, 200) << back.body << testutil::ReadText(HostLog(host));
        ASSERT_EQ(showCustom(host).status, 200);  // the custom values' columns kept again
    }
    // A field added through the second host reaches the first one's kept columns through its new listener.
    const std::string field = AddCustomField(1, "Hue");
    ASSERT_FALSE(field.empty());
    testutil::ExecWith(
        Site(), "UPDATE OR INSERT INTO CUSTVALUES (UNIQUE_ID, " + field + ") VALUES (?, 'Ochre') MATCHING (UNIQUE_ID)",
        {key});
    const THttpAnswer shown = ShowCustomOnceItHolds(0, key, "Ochre");
    EXPECT_NE(shown.body.find("Ochre"), std::string::npos) << shown.body;
    EXPECT_EQ(Contacts("Kept"), 1);
    EXPECT_EQ(Contacts("While the server is stopped"), 0);
}

// The database server stopped in order (SIGTERM) while both hosts serve calls on every worker: the hosts let go of
// every attachment, idle or busy (a busy one once its call ends), and of their event listeners, so the server ends
// within seconds. Meanwhile the calls answer 503, never 500 (a server that refuses logins while it shuts down is one
// that is not available); no host ends; once the server is back, both answer again.
TEST_F(TwoHosts, AServerStoppedUnderLoadEndsInSecondsAndTheHostsAnswer503ThenComeBack)
{
    const std::string key = KeyOf(NewContact(0, "Loaded"));
    ASSERT_FALSE(key.empty());
    ASSERT_EQ(ShowCustom(0, key).status, 200);  // its custom values' row is made by the first look
    enum TPhase { kServing, kStopping, kStopped, kRestarted, kPhases };
    std::atomic<int> phase{kServing};
    std::atomic<bool> done{false};
    std::mutex lock;
    std::map<int, int> statuses[kPhases];
    // Answers other than 200, 503 and 504 (a commit on its way when the server went: told as of unknown outcome).
    std::set<std::string> unexpected;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 12; ++c) {
        clients.emplace_back([&, c] {
            const int host = c % 2;
            for (int i = 0; !done; ++i) {
                const int at = phase;
                THttpAnswer answer;
                switch (i % 4) {
                case 0: answer = NewContact(host, "Under load " + std::to_string(c)); break;
                case 1: answer = Translate(host, "Yes"); break;
                case 2: answer = ShowContact(host, key); break;
                default: answer = ShowCustom(host, key); break;
                }
                ++answered;
                std::lock_guard guard(lock);
                ++statuses[at][answer.status];
                if (answer.status != 200 && answer.status != 503 && answer.status != 504)
                    unexpected.insert(std::to_string(answer.status) + " " + answer.body);
            }
        });
    }
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered < 100 && std::chrono::steady_clock::now() < loaded)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    phase = kStopping;
    const auto before = std::chrono::steady_clock::now();
    const bool ended = m_server.StopWithin(std::chrono::seconds(20));
    const auto stopping = std::chrono::steady_clock::now() - before;
    phase = kStopped;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    m_server.Start();
    phase = kRestarted;
    // Both hosts answer again within seconds of the restart.
    bool back[2] = {false, false};
    const auto restarted = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(back[0] && back[1]) && std::chrono::steady_clock::now() < restarted) {
        for (int host = 0; host < 2; ++host) back[host] = back[host] || Translate(host, "Yes").status == 200;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done = true;
    for (std::thread& client : clients) client.join();

    std::string summary;
    for (int at = 0; at < kPhases; ++at) {
        summary += "\n phase " + std::to_string(at) + ":";
        for (const auto& [status, count] : statuses[at])
            summary += " " + std::to_string(status) + "x" + std::to_string(count);
    }
    std::printf("stopped in %lld ms under load;%s\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stopping).count()),
                summary.c_str());
    EXPECT_TRUE(ended) << "the server did not end within 20 s of SIGTERM" << summary;
    for (const std::string& answer : unexpected) ADD_FAILURE() << answer << summary;
    EXPECT_GT(statuses[kServing][200], 0) << summary;
    EXPECT_GT(statuses[kStopped][503], 0) << summary;
    for (int host = 0; host < 2; ++host) {
        EXPECT_TRUE(back[host]) << "host " << host << " did not answer after the restart"
                                << testutil::ReadText(HostLog(host)).substr(0, 4000);
        EXPECT_EQ(::kill(m_hosts[host]->Pid(), 0), 0) << "host " << host << " ended";
        EXPECT_EQ(NewContact(host, "After the stop").status, 200);
        EXPECT_EQ(ShowCustom(host, key).status, 200);
    }
    EXPECT_EQ(Contacts("After the stop"), 2);
}

TEST_F(TwoHosts, WrongPasswordIsAnsweredClearlyAndNeverLogged)
{
    const std::string password = "Wrong-Pass-4711";
    const std::string registry = (m_dir.Path() / "wrong.ini").string();
    std::filesystem::copy_file(m_root + "registry.ini", registry);
    platform::TIniFile(registry).WriteString(platform::kControlKey, "DatabasePassword", password);
    ::setenv("TESSALY_REGISTRY", registry.c_str(), 1);
    testutil::TServer host(TESSALY_COMHOST, {"--data-root", m_root}, m_dir.Path() / "wrong.log");
    ::setenv("TESSALY_REGISTRY", (m_root + "registry.ini").c_str(), 1);
    ASSERT_GT(host.Port(), 0) << testutil::ReadText(m_dir.Path() / "wrong.log");

    const THttpAnswer refused =
        Call(host.Port(), "Translate",
             {{"DataFromPath", "Acme"}, {"Language", "German"}, {"LangString", "Yes"}, {"SessionID", kSession}});
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body.find(password), std::string::npos);
    host.Stop();
    const std::string log = testutil::ReadText(m_dir.Path() / "wrong.log");
    EXPECT_NE(log.find("Database server " + m_server.Address() + " (user SYSDBA"), std::string::npos) << log;
    EXPECT_NE(log.find("user name and password are not defined"), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    // The hosts with the right password still answer.
    EXPECT_EQ(Translate(0, "Yes").status, 200);
}

}  // namespace
