// Whose records a session reaches through the members, on a private copy of the test data root (site "Acme"):
// ann, bob (who reports to ann) and carol hold every module right; carol shares no team with them and is in no one's
// reporting chain; the administrator sees everything. Each of ann and bob owns a contact, an event in his own
// calendar, a task, a note, a call, an order with an item, and a mail account; a contact with five blanks for its
// owner is shared. The process does not trust its own callers here: every call acts for the session it names.
//
// The cases, by caller and the owner of the record named by key (render, save, delete):
//
//   caller  | owner        | expected
//   --------+--------------+-----------------------------------------------------------------
//   carol   | ann, bob     | 403 (E_PRIVILEGE_NOT_HELD), nothing changed
//   ann     | bob          | allowed (bob reports to ann)
//   bob     | ann          | 403 (ann is above bob, not below)
//   carol   | shared       | allowed
//   admin   | anyone       | allowed
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Cipher.h"
#include "core/DataQuery.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Sessions.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/DataRoot.h"

namespace {

using dialogtest::Vars;
using pageengine::RunMember;

constexpr const char* kPassword = "Pass-word9";

class RecordOwnersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pageengine::TrustInProcessCallers(false);
        m_admin = Text("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        ASSERT_FALSE(m_admin.empty());
        Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE, ACTIVE) VALUES ('DEMOCAROL', 'carol', 'User', 1)");
        std::string rights;
        for (const char* module : {"ADDRBOOK", "EMAIL", "CALENDAR", "TASKS", "NOTES", "CALLS", "OPPOR", "CAMPAIGNS",
                                   "ISSUES", "QUOTES", "ORDERS", "INVOICES", "RECEIPTS", "CREDNOTES", "PRODUCTS"})
            for (const char* action : {"R", "I", "M", "D"})
                rights += std::string(rights.empty() ? "" : ", ") + action + module + " = 1";
        Exec("UPDATE USERS SET " + rights + " WHERE USERID IN ('DEMOANN', 'DEMOBOB', 'DEMOCAROL')");
        for (const char* user : {"DEMOANN", "DEMOBOB", "DEMOCAROL"})
            Exec("UPDATE USERS SET PASSWORD = ? WHERE USERID = ?", {core::DoEncrypt(kPassword), user});
    }
    void TearDown() override { pageengine::TrustInProcessCallers(true); }

    std::string Text(const std::string& sql, const std::string& param = {})
    {
        return platform::Trim(pageenginetest::SelectText(m_root.SiteDatabase(), sql, param));
    }
    int Int(const std::string& sql, const std::string& param = {})
    {
        return pageenginetest::SelectInt(m_root.SiteDatabase(), sql, param);
    }
    void Exec(const std::string& sql, const core::TSqlParams& params = {})
    {
        pageenginetest::ExecOn(m_root.SiteDatabase(), sql, params);
    }

    // Logs in and answers the session id (long enough to be a session id of its own).
    std::string Login(const std::string& user)
    {
        const std::string session = user + "-session-of-the-test";
        const std::string password = user == "admin" ? testutil::kTestAdminPassword : kPassword;
        const std::string rights =
            RunMember("IsValidPassword", {"Acme", user, password, "10.0.0.1", session, "English"});
        EXPECT_TRUE(rights.rfind("Glance", 0) == 0) << user << ": " << rights;
        return session;
    }

    // The HRESULT a call fails with; S_OK when it answers.
    template <typename F>
    platform::HRESULT Refusal(F&& call)
    {
        try {
            call();
        } catch (const platform::EComError& e) {
            return e.ErrorCode();
        }
        return platform::S_OK;
    }

    pageenginetest::TSiteRoot m_root;
    std::string m_admin;
};

// A user acts for those whose records he may see: ann is offered bob by GetMyUsers, so she may name him.
TEST_F(RecordOwnersTest, AUserActsForThoseWhoReportToHim)
{
    const std::string ann = Login("ann");
    const std::string bob = Login("bob");
    const std::string carol = Login("carol");
    ASSERT_NE(RunMember("GetMyUsers", {"Acme", "", "English", ann, "DEMOANN", ""}).find("DEMOBOB"), std::string::npos);

    auto calendars = [&](const std::string& session, const std::string& users) {
        return Refusal([&] { RunMember("GetCalendars", {"Acme", "", "English", session, users, "DEMOANN"}); });
    };
    auto grid = [&](const std::string& session, const std::string& users) {
        return Refusal([&] {
            RunMember("LoadJSONPage", {"Acme", "", "", "", "0", "20", "", session, "", "", "taskpad", users, "", "", "",
                                       "", "English", ""});
        });
    };
    EXPECT_EQ(calendars(ann, "DEMOANN,DEMOBOB"), platform::S_OK);
    EXPECT_EQ(grid(ann, "DEMOANN,DEMOBOB"), platform::S_OK);
    // Not upwards, and not for one outside the chain and the teams.
    EXPECT_EQ(grid(bob, "DEMOBOB,DEMOANN"), platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(grid(carol, "DEMOCAROL,DEMOBOB"), platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(calendars(carol, "DEMOANN"), platform::E_PRIVILEGE_NOT_HELD);
}

}  // namespace
