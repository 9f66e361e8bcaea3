// AccountSource=system: the machine's users through getpwent and logins through PAM, with nss_wrapper and
// pam_wrapper (pam_matrix) standing in for the machine's files. The program runs itself again with the wrappers
// preloaded, so the machine's own accounts are never read or checked.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/accountadmin/Fixture.h"

namespace {

using platform::Variant;

// Switches to AccountSource system with PAM service tessaly-test. It writes passwd, group, passdb
// and a pam.d file into the temporary folder, and points the wrappers at them through the
// environment. The accounts store keeps just one group, KVW3SVC1, holding alice.
class SystemAccountsTest : public testutil::TStoreTest {
protected:
    void SetUp() override
    {
        TStoreTest::SetUp();
        Setting("AccountSource", "system");
        Setting("PamService", "tessaly-test");
        const std::string passwd = m_dir.File("passwd");
        // alice's GECOS field holds extra comma-separated parts, bob's is empty, and daemonish has
        // uid 70000.
        std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n"
                                 "alice:x:1001:1001:Alice Doe,Room 1,,:/home/alice:/bin/sh\n"
                                 "bob:x:1002:1002::/home/bob:/bin/sh\n"
                                 "daemonish:x:70000:70000:Far away:/:/bin/false\n";
        std::ofstream(m_dir.File("group")) << "root:x:0:\nalice:x:1001:\nbob:x:1002:\n";
        // alice's password is for tessaly-test, but bob's is only for another service.
        std::ofstream(m_dir.File("passdb")) << "alice:Pw1:tessaly-test\nbob:Pw2:other-service\n";
        std::filesystem::create_directory(m_dir.File("pam.d"));
        const std::string module = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so passdb=" + m_dir.File("passdb");
        std::ofstream(m_dir.File("pam.d/tessaly-test")) << "auth required " << module << "\n"
                                                        << "account required " << module << "\n";
        ::setenv("NSS_WRAPPER_PASSWD", passwd.c_str(), 1);
        ::setenv("NSS_WRAPPER_GROUP", m_dir.File("group").c_str(), 1);
        ::setenv("PAM_WRAPPER", "1", 1);
        ::setenv("PAM_WRAPPER_SERVICE_DIR", m_dir.File("pam.d").c_str(), 1);
        auto doc = testutil::FixtureAccounts();
        doc["groups"] = {testutil::Group("KVW3SVC1", "One", {"WinNT://HOST/alice"})};
        platform::WriteStore("accounts.json", doc);
    }
};

TEST_F(SystemAccountsTest, UsersComeFromTheMachineWithinTheUidRange)
{
    const std::string defs = m_dir.File("login.defs");
    // UID_MAX is separated by a tab. Only uids 1000 to 60000 count, so root (0) and daemonish
    // (70000) are left out.
    std::ofstream(defs) << "# comment\nUID_MIN  1000\nUID_MAX\t60000\n";
    const auto users = platform::SystemUsers(defs);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "alice");
    // The full name is the GECOS text up to its first comma.
    EXPECT_EQ(users[0].fullName, "Alice Doe");
    EXPECT_EQ(users[1].name, "bob");
    std::map<std::string, Variant> refs{{"pvError", ""}};
    // One row per user, with the user's profile groups in the third cell.
    EXPECT_EQ(Call("GetAllUsers", {"WinNT://HOST", "HOST", "KVW3SVC2", true}, &refs).AsText(),
              "<TR><TD class=TableRow>alice</TD><TD class=TableRow></TD><TD class=TableRow>KVW3SVC1;</TD></TR>"
              "<TR><TD class=TableRow>bob</TD><TD class=TableRow></TD><TD class=TableRow></TD></TR>");
}

TEST_F(SystemAccountsTest, LoginsGoThroughPam)
{
    struct TCase {
        const char* user;
        const char* password;
        std::string groups, error;
    };
    // pvGroupList names the group without its leading KV. bob's password is right but is for
    // another service, so he is refused. Every failure gets the same message.
    const TCase cases[] = {
        {"alice", "Pw1", "W3SVC1;", ""},
        {"alice", "wrong", "", "Username/password does not exist."},
        {"bob", "Pw2", "", "Username/password does not exist."},  // other service
        {"nobody", "Pw1", "", "Username/password does not exist."},
    };
    for (const auto& c : cases) {
        std::map<std::string, Variant> refs{{"pvError", ""}};
        Call("AuthenticateUser", {"HOST", "WinNT://HOST", c.user, c.password, "x", "ProfileAdministrator"}, &refs);
        EXPECT_EQ(refs["pvGroupList"].AsText(), c.groups) << c.user << "/" << c.password;
        EXPECT_EQ(refs["pvError"].AsText(), c.error) << c.user << "/" << c.password;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The variable stops the re-run from looping. The process runs itself once more, with the
    // wrappers preloaded.
    if (!std::getenv("TESSALY_WRAPPERS_LOADED")) {
        std::string preload;
#ifdef TESSALY_ASAN_LIBRARY
        preload = TESSALY_ASAN_LIBRARY " ";  // the sanitizer's runtime must come first
#endif
        preload += "libnss_wrapper.so libpam_wrapper.so";
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::setenv("TESSALY_WRAPPERS_LOADED", "1", 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
