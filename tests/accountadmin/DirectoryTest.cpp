// The directory branch of AuthCRM against a slapd of the test's own on loopback. Like most directories, it lets only
// bound users read: the library binds with its own identity (DirectoryBindDN), or as the user through
// DirectoryUserDN, before it searches.
#include <memory>

#include "platform/Directory.h"
#include "tests/accountadmin/Fixture.h"
#include "tests/accountadmin/Slapd.h"

namespace {

using platform::Variant;

// Entries loaded into the suite's slapd. Member values are lower-cased where AuthenticateUser
// reports them, as in "cn=Domain Admins;", because slapd spells entry names in its own schema
// case. Tessaly Service is a person, not a user, and the expected GetAllUsers listing holds only
// the three user entries.
constexpr const char* kFixture = R"(dn: DC=office,DC=local
objectClass: domainDNS
dc: office

dn: CN=John Smith,DC=office,DC=local
objectClass: user
cn: John Smith
sAMAccountName: jsmith
givenName: John
sn: Smith
name: John Smith
userPassword: Secret1

dn: CN=Only Sn,DC=office,DC=local
objectClass: user
cn: Only Sn
sAMAccountName: osn
sn: Sn
name: Only Sn
userPassword: Pw2

dn: CN=Admin User,DC=office,DC=local
objectClass: user
cn: Admin User
sAMAccountName: dadmin
givenName: Admin
sn: User
userPassword: Pw3

dn: CN=Domain Admins,DC=office,DC=local
objectClass: group
cn: Domain Admins
sAMAccountName: Domain Admins
description: Designated administrators of the domain
member: cn=Admin User,dc=office,dc=local

dn: CN=Tessaly Service,DC=office,DC=local
objectClass: person
cn: Tessaly Service
sn: Service
userPassword: Svc-Pw9
)";

// The fixture's Tessaly Service entry. SetUp stores it as DirectoryBindDN and
// DirectoryBindPassword, so the library binds as itself before each search in this suite.
constexpr const char* kServiceDn = "CN=Tessaly Service,DC=office,DC=local";
constexpr const char* kServicePassword = "Svc-Pw9";

// One slapd per suite, shared by every DirectoryTest. The bind settings are written in each SetUp
// after TStoreTest::SetUp, so a test may change one of them for its own run without touching the
// next test.
class DirectoryTest : public testutil::TStoreTest {
protected:
    // Starts slapd once, before any SetUp reads s_slapd->Url(). TearDownTestSuite releases it
    // after the last test.
    static void SetUpTestSuite() { s_slapd = std::make_unique<testutil::TSlapd>(kFixture); }
    static void TearDownTestSuite() { s_slapd.reset(); }
    void SetUp() override
    {
        TStoreTest::SetUp();
        Setting("DirectoryServer", s_slapd->Url());
        Setting("DirectoryBindDN", kServiceDn);
        Setting("DirectoryBindPassword", kServicePassword);
    }

    // Static so the server outlives each test object. It is defined outside the class just below.
    static std::unique_ptr<testutil::TSlapd> s_slapd;
};

std::unique_ptr<testutil::TSlapd> DirectoryTest::s_slapd;

// Plain test with no server. Each filter metacharacter becomes a backslash and two hex digits, so
// "*)(cn=*" turns into "\2a\29\28cn=\2a"; a backslash itself becomes "\5c". One pair gives a bare
// filter, two are joined under "&". A bad attribute name throws EComError instead of being
// escaped.
TEST(LdapFilterTest, ValuesAreEscapedNeverSpliced)
{
    EXPECT_EQ(platform::LdapFilterValue("*)(cn=*"), "\\2a\\29\\28cn=\\2a");
    EXPECT_EQ(platform::LdapFilterValue("a\\b"), "a\\5cb");
    EXPECT_EQ(platform::LdapFilterText({{"sAMAccountName", "o'brien"}}), "(sAMAccountName=o'brien)");
    EXPECT_EQ(platform::LdapFilterText({{"objectClass", "user"}, {"sn", "x"}}), "(&(objectClass=user)(sn=x))");
    EXPECT_THROW(platform::LdapFilterText({{"cn)(x", "y"}}), platform::EComError);
    EXPECT_EQ(platform::FirstRdn("CN=Smith\\, John,DC=office"), "CN=Smith\\, John");
    EXPECT_EQ(platform::LdapPathDn("LDAP://server/DC=office,DC=local"), "DC=office,DC=local");
}

// Table-driven: each case calls AuthenticateUser and checks the returned path and the three
// by-reference outputs.
TEST_F(DirectoryTest, AuthenticateUserTable)
{
    // The failure text is this prefix plus the login type in words, e.g. "Server Administrator.".
    const std::string membership = "User Authenticated, but Group Membership Incorrect for ";
    // slapd gives entry names with the attribute types as its schema spells them.
    const std::string jsmith = "LDAP://cn=John Smith,dc=office,dc=local";
    // Field meanings: result is the returned entry path, or empty on a failed logon. groups and
    // names are read back from pvGroupList and pvGroupNames. error is pvError after the call.
    struct TCase {
        const char* name;
        std::string domain, user, password, adminGroup, loginType;
        std::string result, groups, names, error;
    };
    // pvError starts as "as passed", so "as passed" in error means the call left it alone, and "as
    // passed - -1,..." shows a warning appended to it. MULTI3 appears nowhere in kFixture, so for
    // ProfileAdministrator the groups come from elsewhere than the directory. A wrong password
    // replaces pvError instead of appending to it.
    const TCase cases[] = {
        {"server admin", "LDAP://RootDSE", "dadmin", "Pw3", "Domain Admins", "ServerAdministrator",
         "LDAP://cn=Admin User,dc=office,dc=local", "cn=Domain Admins;", "Designated administrators of the domain;",
         "as passed"},
        {"not in the admin group", "LDAP://DC=office,DC=local", "jsmith", "Secret1", "Domain Admins",
         "ServerAdministrator", jsmith, "", "", membership + "Server Administrator."},
        {"domain user searched by the account part; a local jsmith gives no rights", "LDAP://RootDSE", "OFFICE\\jsmith",
         "Secret1", "x", "ProfileAdministrator", jsmith, "MULTI3;", "Multi three;", "as passed"},
        {"domain from the directory", "LDAP://RootDSE", "jsmith", "Secret1", "x", "ProfileAdministrator", jsmith,
         "MULTI3;", "Multi three;", "as passed"},
        {"another domain's jsmith", "LDAP://RootDSE", "SALES\\jsmith", "Secret1", "x", "ProfileAdministrator", jsmith,
         "", "", membership + "Profile Administrator."},
        {"wrong password", "LDAP://RootDSE", "jsmith", "nope", "x", "ProfileAdministrator", "", "", "",
         "Username/password does not exist."},
        {"filter characters match only themselves", "LDAP://RootDSE", "*)(cn=*", "Secret1", "x", "ProfileAdministrator",
         "", "", "", "Username/password does not exist."},
        {"missing admin group", "LDAP://RootDSE", "jsmith", "Secret1", "No Such Group", "ServerAdministrator", jsmith,
         "", "", "as passed - -1,Server Admin Group specified on Authentication Provider setup does not exist."},
    };
    // A fresh refs map per case, so no output of one case can pass the next one's check.
    for (const auto& c : cases) {
        std::map<std::string, Variant> refs{{"pvError", "as passed"}};
        const Variant result =
            Call("AuthenticateUser", {"HOST", c.domain, c.user, c.password, c.adminGroup, c.loginType}, &refs);
        EXPECT_EQ(result.AsText(), c.result) << c.name;
        EXPECT_EQ(refs["pvGroupList"].AsText(), c.groups) << c.name;
        EXPECT_EQ(refs["pvGroupNames"].AsText(), c.names) << c.name;
        EXPECT_EQ(refs["pvError"].AsText(), c.error) << c.name;
    }
}

// With no server, pvError gets " - " and the error code appended to its initial value. Here that
// value is "", so the text begins with " - "; compare the missing-admin-group case, which appends
// to "as passed".
TEST_F(DirectoryTest, WithoutAServerTheDomainCannotBeReached)
{
    Setting("DirectoryServer", "");
    std::map<std::string, Variant> refs{{"pvError", ""}};
    Call("AuthenticateUser", {"HOST", "LDAP://RootDSE", "jsmith", "Secret1", "x", "ProfileAdministrator"}, &refs);
    EXPECT_EQ(refs["pvError"].AsText(),
              " - -2147023541,The specified domain either does not exist or could not be contacted.");
}

// The flag picks the layout. With false, each row links the account into updateField, whose
// JavaScript string literal carries the backslash doubled. With true, a third cell holds the
// account's group list, empty for osn and dadmin. Rows follow the fixture's order. refs is shared,
// so pvError is checked only after both calls.
TEST_F(DirectoryTest, GetAllUsersOfTheDirectory)
{
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_EQ(Call("GetAllUsers", {"LDAP://RootDSE", "HOST", "KVW3SVC1", false}, &refs).AsText(),
              "<TR><TD class=TableRow><a href=\"JavaScript:updateField('OFFICE\\\\jsmith','KVW3SVC1');\">"
              "OFFICE\\jsmith</a></TD><TD class=TableRow>John Smith</TD></TR>"
              "<TR><TD class=TableRow><a href=\"JavaScript:updateField('OFFICE\\\\osn','KVW3SVC1');\">OFFICE\\osn</a>"
              "</TD><TD class=TableRow>Only Sn</TD></TR>"
              "<TR><TD class=TableRow><a href=\"JavaScript:updateField('OFFICE\\\\dadmin','KVW3SVC1');\">"
              "OFFICE\\dadmin</a></TD><TD class=TableRow>Admin User</TD></TR>");
    EXPECT_EQ(Call("GetAllUsers", {"LDAP://DC=office,DC=local", "HOST", "KVW3SVC1", true}, &refs).AsText(),
              "<TR><TD class=TableRow>OFFICE\\jsmith</TD><TD class=TableRow>John Smith</TD>"
              "<TD class=TableRow>KVW3SVC3;</TD></TR>"
              "<TR><TD class=TableRow>OFFICE\\osn</TD><TD class=TableRow>Only Sn</TD><TD class=TableRow></TD></TR>"
              "<TR><TD class=TableRow>OFFICE\\dadmin</TD><TD class=TableRow>Admin User</TD>"
              "<TD class=TableRow></TD></TR>");
    EXPECT_EQ(refs["pvError"].AsText(), "");
}

TEST_F(DirectoryTest, AddUserToGroupFromTheDirectory)
{
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_TRUE(Call("AddUserToGroup", {"LDAP://RootDSE", "HOST", "OFFICE\\jsmith", "KVW3SVC1"}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "");
    EXPECT_EQ(Members("KVW3SVC1"), std::vector<std::string>{"WinNT://OFFICE/jsmith"});
    EXPECT_FALSE(Call("AddUserToGroup", {"LDAP://RootDSE", "HOST", "OFFICE\\ghost", "KVW3SVC1"}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "-1 ,The user to add does not exist on the domain.");
}

// The service identity is refused, so nothing can be searched: the logon gives an empty result.
// The error names the setting but never echoes the password, and it is not the user's
// logon-failure text.
TEST_F(DirectoryTest, ARefusedOwnIdentityIsReportedWithoutItsPassword)
{
    Setting("DirectoryBindPassword", "Wrong-Svc-Pw");
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_EQ(
        Call("AuthenticateUser", {"HOST", "LDAP://RootDSE", "jsmith", "Secret1", "x", "ProfileAdministrator"}, &refs)
            .AsText(),
        "");
    const std::string error = refs["pvError"].AsText();
    EXPECT_NE(error.find("DirectoryBindDN"), std::string::npos) << error;
    EXPECT_EQ(error.find("Wrong-Svc-Pw"), std::string::npos) << error;
    // The logon-failure text is the user's, not the library's own identity's.
    EXPECT_EQ(error.find("Username/password does not exist."), std::string::npos) << error;
    // Cleared so the next check sees only GetAllUsers's own error text.
    refs["pvError"] = Variant("");
    Call("GetAllUsers", {"LDAP://RootDSE", "HOST", "KVW3SVC1", false}, &refs);
    EXPECT_NE(refs["pvError"].AsText().find("DirectoryBindDN"), std::string::npos) << refs["pvError"].AsText();
}

// Without an identity of its own the library binds as the user, by the DN the setting DirectoryUserDN makes of the
// account name, and searches as that user.
constexpr const char* kUserDnFixture = R"(dn: DC=office,DC=local
objectClass: domainDNS
dc: office

dn: CN=kjones,DC=office,DC=local
objectClass: user
cn: kjones
sAMAccountName: kjones
userPassword: Pw4

dn: CN=Domain Admins,DC=office,DC=local
objectClass: group
cn: Domain Admins
sAMAccountName: Domain Admins
description: Designated administrators of the domain
member: CN=kjones,DC=office,DC=local
)";

// No DirectoryBindDN here: the library builds the user's DN from the DirectoryUserDN template and
// binds with the user's own password.
class DirectoryUserBindTest : public testutil::TStoreTest {
protected:
    static void SetUpTestSuite() { s_slapd = std::make_unique<testutil::TSlapd>(kUserDnFixture); }
    static void TearDownTestSuite() { s_slapd.reset(); }
    void SetUp() override
    {
        TStoreTest::SetUp();
        Setting("DirectoryServer", s_slapd->Url());
        // %s takes the account part of the name: "OFFICE\kjones" gives
        // CN=kjones,DC=office,DC=local.
        Setting("DirectoryUserDN", "CN=%s,DC=office,DC=local");
    }

    static std::unique_ptr<testutil::TSlapd> s_slapd;
};

std::unique_ptr<testutil::TSlapd> DirectoryUserBindTest::s_slapd;

TEST_F(DirectoryUserBindTest, TheUserBindsThroughTheTemplate)
{
    struct TCase {
        const char* name;
        std::string user, password;
        std::string result, groups, error;
    };
    // "kjones,DC=office" has its comma escaped when put into the template, so the DN names no
    // entry and the bind fails. Filter characters fail the same way.
    const TCase cases[] = {
        {"right password", "OFFICE\\kjones", "Pw4", "LDAP://cn=kjones,dc=office,dc=local", "cn=Domain Admins;", ""},
        {"wrong password", "kjones", "nope", "", "", "Username/password does not exist."},
        {"DN characters are escaped", "kjones,DC=office", "Pw4", "", "", "Username/password does not exist."},
        {"filter characters", "*)(cn=*", "Pw4", "", "", "Username/password does not exist."},
    };
    // Fresh refs per case, as in AuthenticateUserTable.
    for (const auto& c : cases) {
        std::map<std::string, Variant> refs{{"pvError", ""}};
        EXPECT_EQ(Call("AuthenticateUser",
                       {"HOST", "LDAP://RootDSE", c.user, c.password, "Domain Admins", "ServerAdministrator"}, &refs)
                      .AsText(),
                  c.result)
            << c.name;
        EXPECT_EQ(refs["pvGroupList"].AsText(), c.groups) << c.name;
        EXPECT_EQ(refs["pvError"].AsText(), c.error) << c.name;
    }
}

// A directory that lets anybody read: with neither setting the user's entry is found anonymously, then bound.
class DirectoryAnonymousReadsTest : public testutil::TStoreTest {
protected:
    // The server lets unbound clients read, and SetUp gives no bind identity or template.
    static void SetUpTestSuite()
    {
        s_slapd = std::make_unique<testutil::TSlapd>(kFixture, testutil::TSlapd::kAnonymousReads);
    }
    static void TearDownTestSuite() { s_slapd.reset(); }
    void SetUp() override
    {
        TStoreTest::SetUp();
        // Only the server is set, so the user's entry must be found by an anonymous search.
        Setting("DirectoryServer", s_slapd->Url());
    }

    static std::unique_ptr<testutil::TSlapd> s_slapd;
};

std::unique_ptr<testutil::TSlapd> DirectoryAnonymousReadsTest::s_slapd;

// The entry is found anonymously, then the user's password is checked by binding as that entry. A
// wrong password still gives the plain logon-failure text.
TEST_F(DirectoryAnonymousReadsTest, SearchesThenBindsAsTheUser)
{
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_EQ(
        Call("AuthenticateUser", {"HOST", "LDAP://RootDSE", "jsmith", "Secret1", "x", "ProfileAdministrator"}, &refs)
            .AsText(),
        "LDAP://cn=John Smith,dc=office,dc=local");
    EXPECT_EQ(refs["pvGroupList"].AsText(), "MULTI3;");
    EXPECT_EQ(refs["pvError"].AsText(), "");
    // Reset so the second call's error is not mixed with the first's.
    refs["pvError"] = Variant("");
    EXPECT_EQ(Call("AuthenticateUser", {"HOST", "LDAP://RootDSE", "jsmith", "nope", "x", "ProfileAdministrator"}, &refs)
                  .AsText(),
              "");
    EXPECT_EQ(refs["pvError"].AsText(), "Username/password does not exist.");
}

}  // namespace
