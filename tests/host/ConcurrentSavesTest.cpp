// Many clients saving one contact at once through one `comhost serve` (loopback, a few seconds): every call
// answers 200 or a clean 409 "changed by someone else, try again", never a 500 with the engine's words, and every
// save that was answered 200 is stored exactly once (one answered 409 not at all). A save of a row another
// transaction holds waits DatabaseLockTimeout in all, then answers 409.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Escape.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/RowHolder.h"
#include "tests/support/SelectValue.h"
#include "tests/support/TempDir.h"

namespace {

using dialogtest::Vars;
using testutil::THttpAnswer;

constexpr int kClients = 8;
constexpr std::chrono::seconds kLoadTime{3};

class ConcurrentSaves : public ::testing::Test {
protected:
    void SetUp() override
    {
        const testutil::TRun reg =
            testutil::RunProgram(TESSALY_COMHOST, {"regsvr", TESSALY_LUNETTA}, m_dir.Path() / "regsvr.txt");
        ASSERT_EQ(reg.rc, 0) << reg.err;
        m_admin = platform::Trim(testutil::SelectText(Site(), "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
        ASSERT_FALSE(m_admin.empty());
        m_host = std::make_unique<testutil::TServer>(
            TESSALY_COMHOST, std::vector<std::string>{"--data-root", m_root.Root(), "--threads", "8"}, Log());
        ASSERT_GT(m_host->Port(), 0) << testutil::ReadText(Log());
    }
    void TearDown() override { m_host.reset(); }

    // A new contact saved through the host: its key.
    std::string NewContact(const std::string& session, const std::string& surname)
    {
        const THttpAnswer made = Save(session, "EditContact.htm", "EditContact", "New", "", "",
                                      {"customer_name=Ann", "customer_surname=" + surname});
        std::smatch match;
        EXPECT_TRUE(std::regex_search(made.body, match, std::regex("\"unique_id\":\"([0-9]{18})\""))) << made.body;
        return match.empty() ? std::string() : match[1].str();
    }

    std::string Site() const { return m_root.Root() + "Addrbooks/Acme/Data.fdb"; }
    std::filesystem::path Log() const { return m_dir.Path() / "host.log"; }

    THttpAnswer Call(const std::string& member, const std::vector<std::pair<std::string, std::string>>& fields)
    {
        std::string body;
        for (const auto& [name, value] : fields)
            body += (body.empty() ? "" : "&") + name + "=" + platform::UrlComponent(value);
        testutil::THttpConnection client(m_host->Port(), 60000);
        return client.PostForm("/Lunetta.DIRUzez/" + member, body);
    }
    // Each client logs in with a session of its own and names it in every call.
    THttpAnswer Login(const std::string& session)
    {
        return Call("IsValidPassword", {{"DataFromPath", "Acme"},
                                        {"Username", "admin"},
                                        {"MyPassword", testutil::kTestAdminPassword},
                                        {"IP", "127.0.0.1"},
                                        {"SessionID", session},
                                        {"Language", "English"}});
    }
    THttpAnswer Save(const std::string& session, const std::string& file, const std::string& type,
                     const std::string& operation, const std::string& key, const std::string& local,
                     const std::vector<std::string>& vars)
    {
        return Call("DialogSet", {{"DataFromPath", "Acme"},
                                  {"HTMLFile", file},
                                  {"MyVars", Vars(vars)},
                                  {"Unique_ID", key},
                                  {"LocalID", local},
                                  {"TheType", type},
                                  {"Operation", operation},
                                  {"SessionID", session},
                                  {"UserID", m_admin},
                                  {"Language", "English"}});
    }

    testutil::TTempDir m_dir;
    testutil::TRegisteredDataRoot m_root;
    std::string m_admin;
    std::unique_ptr<testutil::TServer> m_host;
};

TEST_F(ConcurrentSaves, EveryCallAnswers200OrAClean409AndEveryAnsweredSaveIsStoredOnce)
{
    ASSERT_EQ(Login("load-setup-session").body.rfind("Glance", 0), 0u);
    const std::string contact = NewContact("load-setup-session", "Shared");
    ASSERT_FALSE(contact.empty());

    struct TSaved {
        std::string what;  // "company" or "note"
        std::string value;
        THttpAnswer answer;
    };
    std::mutex lock;
    std::vector<TSaved> saved;
    std::latch start(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const std::string session = "load-session-" + std::to_string(c) + "-of-eight";
            // Logins of one user at once are another matter: a client tries again until it is in.
            THttpAnswer login;
            for (int attempt = 0; attempt < 20 && login.body.rfind("Glance", 0) != 0; ++attempt) login = Login(session);
            start.arrive_and_wait();
            if (login.body.rfind("Glance", 0) != 0) {
                std::lock_guard guard(lock);
                saved.push_back({"login", session, login});
                return;
            }
            const auto end = std::chrono::steady_clock::now() + kLoadTime;
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                const std::string value = "c" + std::to_string(c) + "-" + std::to_string(i);
                // Both change the one contact: its company, and a note on it.
                THttpAnswer company = Save(session, "EditContact.htm", "EditContact", "Edit", contact, contact,
                                           {"customer_name=Ann", "customer_company=" + value});
                THttpAnswer note = Save(session, "EditNote.htm", "EditNote", "New", contact, "",
                                        {"notes_subject=note " + value, "notes_unique_id=" + contact});
                std::lock_guard guard(lock);
                saved.push_back({"company", value, std::move(company)});
                saved.push_back({"note", "note " + value, std::move(note)});
            }
        });
    }
    for (std::thread& client : clients) client.join();

    std::map<int, int> statuses;
    std::set<std::string> companies;  // answered 200
    for (const TSaved& save : saved) {
        ++statuses[save.answer.status];
        ASSERT_TRUE(save.answer.status == 200 || save.answer.status == 409)
            << save.what << " " << save.value << ": " << save.answer.status << " " << save.answer.body
            << testutil::ReadText(Log());
        if (save.answer.status == 409) {
            EXPECT_EQ(save.answer.body, "HRESULT 0x80040E38: changed by someone else, try again\n");
        } else {
            EXPECT_NE(save.answer.body.find("\"replyText\":\"Ok\""), std::string::npos) << save.answer.body;
            if (save.what == "company") companies.insert(save.value);
        }
        if (save.what == "note") {
            EXPECT_EQ(testutil::SelectInt(Site(), "SELECT COUNT(*) FROM NOTES WHERE SUBJECT = ?", save.value),
                      save.answer.status == 200 ? 1 : 0)
                << save.value << " answered " << save.answer.status;
        }
    }
    // The contact holds what one of the answered saves wrote, and is still one row.
    EXPECT_EQ(testutil::SelectInt(Site(), "SELECT COUNT(*) FROM ADDRBOOK WHERE UNIQUE_ID = ?", contact), 1);
    const std::string company =
        platform::Trim(testutil::SelectText(Site(), "SELECT COMPANY FROM ADDRBOOK WHERE UNIQUE_ID = ?", contact));
    EXPECT_EQ(companies.count(company), 1u) << company;
    EXPECT_GT(statuses[200], kClients);
    std::string summary;
    for (const auto& [status, count] : statuses) summary += " " + std::to_string(status) + ":" + std::to_string(count);
    std::printf("%d clients for %llds on one contact:%s\n", kClients, static_cast<long long>(kLoadTime.count()),
                summary.c_str());
}

}  // namespace

namespace {

// Clients logging in as one user at once, each tab keeping its session alive: every login answers the rights and
// opens a session of its own (a login writes a row of its own, never the user's one row), and every keep-alive
// answers.
TEST_F(ConcurrentSaves, LoginsOfOneUserAtOnceAllSucceed)
{
    std::mutex lock;
    std::map<int, int> statuses;
    std::vector<std::string> failures;
    std::set<std::string> sessions;
    std::latch start(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            start.arrive_and_wait();
            const auto end = std::chrono::steady_clock::now() + kLoadTime;
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                const std::string session = "tab-of-one-user-" + std::to_string(c) + "-" + std::to_string(i);
                const THttpAnswer login = Login(session);
                const THttpAnswer alive = Call(
                    "StayLoggedIn",
                    {{"DataFromPath", "Acme"}, {"SessionID", session}, {"Username", m_admin}, {"IP", "127.0.0.1"}});
                std::lock_guard guard(lock);
                ++statuses[login.status];
                ++statuses[alive.status];
                if (login.status != 200 || login.body.rfind("GlanceooooAddrbookxxxx", 0) != 0)
                    failures.push_back("login " + session + ": " + std::to_string(login.status) + " " + login.body);
                else
                    sessions.insert(session);
                if (alive.status != 200)
                    failures.push_back("keep-alive " + session + ": " + std::to_string(alive.status) + " " +
                                       alive.body);
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    // Every client logs in at least once; how many times more depends on how busy the machine is.
    EXPECT_GE(sessions.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(testutil::SelectInt(Site(), "SELECT COUNT(*) FROM SESSIONS WHERE USERID = ?", m_admin),
              static_cast<int>(sessions.size()));
    std::string summary;
    for (const auto& [status, count] : statuses) summary += " " + std::to_string(status) + ":" + std::to_string(count);
    std::printf("%d clients logging in as one user for %llds:%s\n", kClients, static_cast<long long>(kLoadTime.count()),
                summary.c_str());
}

}  // namespace

namespace {

// A save of a contact another transaction holds waits for it DatabaseLockTimeout in all, whatever its statements
// and runs meet (the engine's wait, the waits of its statements, the save run once more share that deadline), then
// answers 409 with nothing of it stored. The bound leaves the call's own work room on a loaded machine; waiting
// each deadline in turn took about four times the setting.
TEST_F(ConcurrentSaves, ASaveOfAHeldRowAnswers409AfterTheLockTimeoutInAll)
{
    platform::TIniFile(m_root.Root() + "registry.ini").WriteString(platform::kControlKey, "DatabaseLockTimeout", "3");
    const std::string session = "held-row-session-1";
    ASSERT_EQ(Login(session).body.rfind("Glance", 0), 0u);
    const std::string contact = NewContact(session, "Held");
    ASSERT_FALSE(contact.empty());
    testutil::TRowHolder holder(Site());
    holder.Exec("UPDATE ADDRBOOK SET COMPANY = 'Holder' WHERE UNIQUE_ID = ?", {contact});

    const auto before = std::chrono::steady_clock::now();
    const THttpAnswer save = Save(session, "EditContact.htm", "EditContact", "Edit", contact, contact,
                                  {"customer_name=Ann", "customer_company=Not stored"});
    const auto took = std::chrono::steady_clock::now() - before;
    holder.Rollback();
    EXPECT_EQ(save.status, 409) << save.body << testutil::ReadText(Log());
    EXPECT_EQ(save.body, "HRESULT 0x80040E38: changed by someone else, try again\n");
    EXPECT_GE(took, std::chrono::milliseconds(2900));  // it waited for the row
    EXPECT_LT(took, std::chrono::seconds(6)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_EQ(testutil::SelectInt(Site(), "SELECT COUNT(*) FROM ADDRBOOK WHERE COMPANY = 'Not stored'"), 0);
}

}  // namespace
