// libstavrel.so from the built tree, as the administration pages reach it: registered with comhost regsvr, called
// with comhost call and through comhost serve.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/ComhostProcess.h"
#include "tests/support/HttpClient.h"
#include "tests/support/DataRoot.h"
#include "platform/Registry.h"
#include "tests/support/SelectValue.h"

namespace fs = std::filesystem;

namespace {

// Before each test, the library is registered with comhost regsvr. A nonzero exit stops that test.
class StavrelComhost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Comhost({"regsvr", TESSALY_STAVREL}).rc, 0); }
    testutil::TRun Comhost(const std::vector<std::string>& args)
    {
        // Standard error of each run goes to a file under the data root.
        return testutil::RunProgram(TESSALY_COMHOST, args, m_root.Root() + "stderr.txt");
    }
    // The answer, without the newline comhost call ends it with.
    std::string Call(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"call", "Stavrel.WebGlob"};
        all.insert(all.end(), args.begin(), args.end());
        testutil::TRun run = Comhost(all);
        EXPECT_EQ(run.rc, 0) << args[0] << ": " << run.err;
        // An empty output has no newline to drop, so pop_back only runs on a non-empty answer.
        if (run.out.empty()) return run.out;
        EXPECT_TRUE(run.out.ends_with('\n')) << args[0] << ": " << run.out;
        run.out.pop_back();
        return run.out;
    }

    testutil::TRegisteredDataRoot m_root;  // its registry.ini is TESSALY_REGISTRY, which the programs inherit
};

}  // namespace

TEST_F(StavrelComhost, SitesAndAdministratorThroughCallAndServe)
{
    const std::string saved = Call({"SaveSite", "MyProfiles", "Sales", "10", "x"});
    EXPECT_TRUE(saved.ends_with("Sales updated")) << saved;
    EXPECT_TRUE(fs::exists(m_root.Root() + "Addrbooks/Sales/Data.fdb"));
    const std::string select = Call({"GetDataBasesSelect", "Default"});
    EXPECT_NE(select.find("value=\"Acme\""), std::string::npos) << select;
    EXPECT_NE(select.find("value=\"Sales\""), std::string::npos) << select;
    // SiteSuspended answers "True" for an active site and "False" once SuspendSite has been
    // called.
    EXPECT_EQ(Call({"SiteSuspended", "Sales"}), "True");  // active
    Call({"SuspendSite", "MyProfiles", "Sales"});
    EXPECT_EQ(Call({"SiteSuspended", "Sales"}), "False");
    EXPECT_EQ(Call({"IsServerAdministrator", "admin", ""}), "False");
    EXPECT_EQ(Call({"SavePassword", "S3cret", "q", "a"}), "Ok");
    EXPECT_EQ(Call({"IsServerAdministrator", "admin", "s3cret"}), "True");
    EXPECT_EQ(Call({"GetBaseFolder"}), m_root.Root());

    // A count of "1; drop" is rejected. comhost exits with 1 and writes the invalid-argument
    // HRESULT first on standard error.
    const testutil::TRun bad = Comhost({"call", "Stavrel.WebGlob", "SaveSite", "G", "Counted", "1; drop", ""});
    EXPECT_EQ(bad.rc, 1);
    EXPECT_EQ(bad.err.rfind("0x80070057", 0), 0u) << bad.err;

    // Over HTTP the class answers only to the administration token: none is set, so nobody gets in.
    const std::string save = "Groupname=MyProfiles&SiteName=Web&NumAllowed=3&SessionID=";
    {
        // This server starts with no HostAdminToken set. Both the request without a header and the
        // one with a bearer token get 403, no site folder is made, and the password saved earlier
        // still works.
        testutil::TServer server(TESSALY_COMHOST, {"--data-root", m_root.Root()}, m_root.Root() + "serve.log");
        ASSERT_GT(server.Port(), 0);
        testutil::THttpConnection client(server.Port());
        for (const std::string auth : {"", "Authorization: Bearer adm-token-1\r\n"}) {
            EXPECT_EQ(client.PostForm("/Stavrel.WebGlob/SavePassword", "ThePass=x&Question=q&Answer=a", auth).status,
                      403);
            EXPECT_EQ(client.PostForm("/Stavrel.WebGlob/SaveSite", save, auth).status, 403);
        }
        EXPECT_FALSE(fs::exists(m_root.Root() + "Addrbooks/Web"));
        EXPECT_EQ(Call({"IsServerAdministrator", "admin", "s3cret"}), "True");
    }
    // The token is written before the next server starts. From then on, only requests that carry
    // it are answered.
    platform::RegWriteString(platform::kControlKey, "HostAdminToken", "adm-token-1");
    testutil::TServer server(TESSALY_COMHOST, {"--data-root", m_root.Root()}, m_root.Root() + "serve.log");
    ASSERT_GT(server.Port(), 0);
    testutil::THttpConnection client(server.Port());
    // Even with the token set, a request without the header still gets 403.
    EXPECT_EQ(client.PostForm("/Stavrel.WebGlob/SaveSite", save).status, 403);
    const std::string token = "Authorization: Bearer adm-token-1\r\n";
    const testutil::THttpAnswer suspended = client.Get("/Stavrel.WebGlob/SiteSuspended?SiteName=Sales", token);
    EXPECT_EQ(suspended.status, 200);
    EXPECT_EQ(suspended.body, "False");
    const testutil::THttpAnswer admin =
        client.PostForm("/Stavrel.WebGlob/IsServerAdministrator", "Username=admin&Password=S3CRET", token);
    EXPECT_EQ(admin.body, "True");
    const testutil::THttpAnswer saved2 = client.PostForm("/Stavrel.WebGlob/SaveSite", save, token);
    EXPECT_TRUE(saved2.body.ends_with("Web updated")) << saved2.body;
    EXPECT_TRUE(fs::exists(m_root.Root() + "Addrbooks/Web/Data.fdb"));
    // Stop returns the server's exit status, which must be 0.
    EXPECT_EQ(server.Stop(), 0);
}

// Each rejected name must give an error that does not repeat the name. No folder may appear under
// Addrbooks, and SSITE keeps its two seeded rows. The names tried include markup, SQL quotes,
// format specifiers, a leading dot, a path, a trailing blank, "aux" and 101 characters.
TEST_F(StavrelComhost, SiteNamesThatNoFolderHoldsSafelyMakeNothing)
{
    const auto tree = [&] {
        std::set<std::string> entries;
        for (const auto& entry : fs::directory_iterator(m_root.Root() + "Addrbooks"))
            entries.insert(entry.path().filename().string());
        return entries;
    };
    const std::set<std::string> before = tree();
    for (const std::string& name : {std::string("\"><img src=x onerror=alert(1)>"), std::string("O'Brien' OR '1'='1"),
                                    std::string("%s%s%n%x"), std::string(".hidden"), std::string("a/../b"),
                                    std::string("Sales Team "), std::string("aux"), std::string(101, 'x')}) {
        const std::string answer = Call({"SaveSite", "MyProfiles", name, "5", ""});
        EXPECT_EQ(answer.rfind("Error: ", 0), 0u) << name << ": " << answer;
        EXPECT_EQ(answer.find(name), std::string::npos) << name << ": " << answer;
    }
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(testutil::SelectInt(m_root.MasterDatabase(), "SELECT COUNT(*) FROM SSITE"), 2);
    // The alphabet itself: letters of any script, digits, and blanks, "@", "-", "_" and "." inside.
    for (const std::string name : {"North-2_b.eu", "Sales Team", "a@b", "Müller"}) {
        EXPECT_TRUE(Call({"SaveSite", "MyProfiles", name, "5", ""}).ends_with(name + " updated")) << name;
        EXPECT_TRUE(fs::exists(m_root.Root() + "Addrbooks/" + name + "/Data.fdb")) << name;
    }
}
