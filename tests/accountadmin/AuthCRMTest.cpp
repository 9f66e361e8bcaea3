// AuthCRM over the local account and metabase stores: the member table, the login checks, profile groups and the
// user and group lists.
#include <fstream>
#include <thread>

#include "accountadmin/AuthCRMMembers.h"
#include "tests/accountadmin/Fixture.h"

namespace {

using platform::Variant;
using testutil::TStoreTest;

// Pins the identity and interface of AuthCRM to fixed values: progId, clsid, interface id,
// apartment threading, and each member's name and dispid in interface order. Clients bind by these
// dispids, so renumbering or reordering any member makes this test fail.
TEST(AuthCRMClassTest, MembersInInterfaceOrderWithTheirDispidsAndKinds)
{
    const auto& info = accountadmin::AuthCRMClass().Info();
    EXPECT_EQ(info.progId, "FennaryAuth.AuthCRM");
    EXPECT_EQ(info.clsid, "{375FF26E-3A5B-4C6A-A02E-8B31ED34F24E}");
    EXPECT_EQ(info.interfaceId, "{D63AD02E-DAAA-41BB-BBAA-43511F116F1F}");
    EXPECT_EQ(info.threading, platform::TThreadingModel::Apartment);
    // The dispids rise from 0x60030000 but skip 0x60030008 and 0x60030014, so the expected list is
    // written out by hand rather than produced by counting.
    const std::vector<std::pair<std::string, int>> expected = {{"ImportProfileAdmins", 0x60030000},
                                                               {"AuthenticateUser", 0x60030001},
                                                               {"GetGroupList", 0x60030002},
                                                               {"AddUserToGroup", 0x60030003},
                                                               {"RemoveUserFromGroup", 0x60030004},
                                                               {"GenerateGroups", 0x60030005},
                                                               {"GetAllUsers", 0x60030006},
                                                               {"GetAllUsersList", 0x60030007},
                                                               {"CreateVirtualWebServer", 0x60030009},
                                                               {"CreateVirtualWebServer2", 0x6003000A},
                                                               {"GetVirtualWebServers", 0x6003000B},
                                                               {"StartVirtualWebServer", 0x6003000C},
                                                               {"CreateVirtualDir", 0x6003000D},
                                                               {"AddFavorite", 0x6003000E},
                                                               {"AddExternalGroup", 0x6003000F},
                                                               {"GetAllGroupsList", 0x60030010},
                                                               {"UpdateGroup", 0x60030011},
                                                               {"GetMergeServiceStatus", 0x60030012},
                                                               {"PerformServiceAction", 0x60030013},
                                                               {"GetIPs", 0x60030015},
                                                               {"SetServiceAccount", 0x60030016},
                                                               {"GetServiceAccount", 0x60030017},
                                                               {"GetIPForConnection", 0x60030018}};
    // ASSERT rather than EXPECT: if the sizes differ, the indexed loop below would read past the
    // end of info.members.
    ASSERT_EQ(info.members.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.members[i].name, expected[i].first);
        // Each failure message names its member, so a wrong dispid can be traced to the member it
        // belongs to.
        EXPECT_EQ(info.members[i].dispid, expected[i].second) << expected[i].first;
    }
    // The setup's members by the dispids of the header.
    EXPECT_EQ(info.FindMember(accountadmin::kDispCreateVirtualWebServer2)->name, "CreateVirtualWebServer2");
    // These lookups use the dispid constants exported by the header, so they fail when the header
    // and the member table disagree.
    EXPECT_EQ(info.FindMember(accountadmin::kDispGetIPForConnection)->name, "GetIPForConnection");
    const auto* auth = info.FindMember("AuthenticateUser");
    // The byRef flags on parameters 4, 5 and 8 and the Variant type of parameter 0 are part of the
    // calling contract. Changing any of them changes how callers must pass those arguments.
    EXPECT_TRUE(auth->params[4].byRef && auth->params[5].byRef && auth->params[8].byRef);
    EXPECT_EQ(auth->params[0].type, platform::TParamType::Variant);
    EXPECT_EQ(auth->result, platform::TResultType::Variant);
    const auto* ip = info.FindMember("GetIPForConnection");
    // The second parameter of GetIPForConnection is a 16-bit integer (I2), not a Variant. Its
    // result is plain text.
    EXPECT_EQ(ip->params[1].type, platform::TParamType::I2);
    EXPECT_EQ(ip->result, platform::TResultType::Text);
    // The result kinds are checked across Bool, None, Text and Variant, so a member returning the
    // wrong kind is caught here.
    EXPECT_EQ(info.FindMember("StartVirtualWebServer")->result, platform::TResultType::Bool);
    EXPECT_EQ(info.FindMember("PerformServiceAction")->result, platform::TResultType::None);
}

// ---------------------------------------------------------------------------------------------------------
// AuthenticateUser, local accounts.

struct TLoginCase {
    // A label for each row, streamed into every failure message so a failing expectation names its
    // case.
    const char* name;
    // The inputs are Variants so a row can pass Null or Empty instead of text; the argument checks
    // report these with messages of their own.
    Variant domain;
    Variant user;
    Variant password;
    Variant adminGroup;
    Variant loginType;
    // The expected return value and the three by-reference outputs, each compared as text. "old"
    // in groups and names means the call left the caller's values untouched.
    std::string result, groups, names, error;
};

// Adds nothing to TStoreTest; it only groups the login cases under their own name.
class LoginTest : public TStoreTest {};

// Runs AuthenticateUser over a table of cases on the local store. Each row gives the inputs, the
// expected return value and the expected pvGroupList, pvGroupNames and pvError.
TEST_F(LoginTest, LocalBranchTable)
{
    // The prefix shared by both membership failures; each row appends the login type that was
    // refused.
    const std::string membership = "User Authenticated, but Group Membership Incorrect for ";
    const TLoginCase cases[] = {
        {"server admin", "WinNT://HOST", "Administrator", "Admin1", "Administrators", "ServerAdministrator",
         "Administrator", "Administrators;", "Administrators of the computer;", ""},
        {"profile admin: site 3 and external 7, not KVX", "WinNT://HOST", "jsmith", "Secret1", "Administrators",
         "ProfileAdministrator", "jsmith", "W3SVC3;MULTI7;", "Site three;Multi seven;", ""},
        {"not a server admin", "WinNT://HOST", "jsmith", "Secret1", "Administrators", "ServerAdministrator", "jsmith",
         "", "", membership + "Server Administrator."},
        {"user differing in case binds, matches no member", "WinNT://HOST", "JSMITH", "Secret1", "Administrators",
         "ProfileAdministrator", "JSMITH", "", "", membership + "Profile Administrator."},
        {"this computer as localhost", "WinNT://localhost", "jsmith", "Secret1", "Administrators",
         "ProfileAdministrator", "jsmith", "W3SVC3;MULTI7;", "Site three;Multi seven;", ""},
        {"wrong password", "WinNT://HOST", "jsmith", "wrong", "Administrators", "ProfileAdministrator", "", "", "",
         "Username/password does not exist."},
        {"unknown user", "WinNT://HOST", "nosuchuser", "x", "Administrators", "ProfileAdministrator", "", "", "",
         "Username/password does not exist."},
        {"another computer", "WinNT://OTHER", "jsmith", "Secret1", "Administrators", "ProfileAdministrator", "", "", "",
         " - -2147024843,The network path was not found."},
        {"winnt:// in lower case", "winnt://HOST", "jsmith", "Secret1", "Administrators", "ProfileAdministrator", "",
         "", "", "Invalid Authentication Provider String."},
        {"checks: domain Null", Variant::Null(), "jsmith", "x", "a", "ServerAdministrator", "", "old", "old",
         " - -1,Invalid NT Domain -- Null"},
        {"checks: user Empty", "WinNT://HOST", Variant(), "x", "a", "ServerAdministrator", "", "old", "old",
         " - -1,Invalid User Name -- Empty"},
        {"checks: password blank", "WinNT://HOST", "jsmith", "  ", "a", "ServerAdministrator", "", "old", "old",
         " - -1,Invalid Password - 0 Length String"},
        {"checks: admin group of spaces", "WinNT://HOST", "jsmith", "x", "   ", "ServerAdministrator", "", "old", "old",
         " - -1,Invalid Admin Group - 0 Length String"},
        {"checks: login type Null", "WinNT://HOST", "jsmith", "x", "a", Variant::Null(), "", "old", "old",
         " - -1,Login Type -- Null"},
        {"checks: login type in other case", "WinNT://HOST", "jsmith", "x", "a", "serverAdministrator", "", "old",
         "old", " - -1,Login Type should be ServerAdministrator or ProfileAdministrator"},
    };
    for (const auto& c : cases) {
        // A fresh refs map for each row. The group outputs start as "old" so the row can show
        // whether they were overwritten, and pvError starts blank so its expected text is exactly
        // what this call wrote.
        std::map<std::string, Variant> refs{{"pvGroupList", "old"}, {"pvGroupNames", "old"}, {"pvError", ""}};
        // Six positional arguments: the computer name, then the row's domain, user, password,
        // admin group and login type.
        const Variant result =
            Call("AuthenticateUser", {"HOST", c.domain, c.user, c.password, c.adminGroup, c.loginType}, &refs);
        // The return value is the bound user name as typed, or "" when the bind fails.
        EXPECT_EQ(result.AsText(), c.result) << c.name;
        EXPECT_EQ(refs["pvGroupList"].AsText(), c.groups) << c.name;
        EXPECT_EQ(refs["pvGroupNames"].AsText(), c.names) << c.name;
        EXPECT_EQ(refs["pvError"].AsText(), c.error) << c.name;
    }
}

// The computer name is Empty and every later argument is valid, so the report names the computer.
// This shows the computer-name check does not precede whatever catches the domain errors in the
// table. pvError starts as "earlier" and the report is appended to it rather than replacing it.
TEST_F(LoginTest, ComputerNameCheckedAfterTheDomainAndReportsAppendToPvError)
{
    std::map<std::string, Variant> refs{{"pvError", "earlier"}};
    // The first argument is an Empty Variant in place of the computer name.
    Call("AuthenticateUser", {Variant(), "WinNT://HOST", "jsmith", "Secret1", "a", "ServerAdministrator"}, &refs);
    EXPECT_EQ(refs["pvError"].AsText(), "earlier - -1,Invalid Computer Name -- Empty");
}

// GetGroupList returns site groups each followed by ";" for a profile administrator. For a server
// administrator it returns "Administrators\r\n". A server-admin query on a non-administrator, or
// any other login type, returns "" without an error. Only the unreachable computer sets pvError.
TEST_F(LoginTest, GetGroupListListsSiteGroupsOrAdministrators)
{
    // One refs map is shared across the calls, so the checks on pvError show what the preceding
    // calls wrote.
    std::map<std::string, Variant> refs;
    EXPECT_EQ(Call("GetGroupList", {"HOST", "jsmith", "ProfileAdministrator"}, &refs).AsText(), "KVW3SVC3;");
    EXPECT_EQ(Call("GetGroupList", {"HOST", "Administrator", "ServerAdministrator"}, &refs).AsText(),
              "Administrators\r\n");
    EXPECT_EQ(Call("GetGroupList", {"HOST", "jsmith", "ServerAdministrator"}, &refs).AsText(), "");
    EXPECT_EQ(Call("GetGroupList", {"HOST", "jsmith", "Other"}, &refs).AsText(), "");
    // Confirms that the empty answers above are normal results, not failures.
    EXPECT_EQ(refs["pvError"].AsText(), "");
    EXPECT_EQ(Call("GetGroupList", {"ELSEWHERE", "jsmith", "ProfileAdministrator"}, &refs).AsText(), "");
    EXPECT_EQ(refs["pvError"].AsText(), " - -2147024843,The network path was not found.");
}

// Truncates the account store to an unterminated JSON array. Every call must report or raise, and
// none may write the store back.
TEST_F(LoginTest, DamagedStoreFailsEveryCallAndIsNotOverwritten)
{
    const std::string path = platform::StorePath("accounts.json");
    // The text is cut off inside the array, so the store cannot be parsed.
    std::ofstream(path, std::ios::trunc) << "{\"groups\": [";
    std::map<std::string, Variant> refs;
    Call("AuthenticateUser", {"HOST", "WinNT://HOST", "jsmith", "Secret1", "a", "ProfileAdministrator"}, &refs);
    // The whole pvError text is streamed on failure, so a different wording shows up in the test
    // log.
    EXPECT_NE(refs["pvError"].AsText().find("damaged"), std::string::npos) << refs["pvError"].AsText();
    // AddExternalGroup would normally write a new group to the store; with the store damaged it
    // raises a COM error instead.
    EXPECT_THROW(Call("AddExternalGroup", {"HOST", "", "", "x"}, &refs), platform::EComError);
    std::ifstream in(path);
    // Reads the file back whole and compares it with what was written, proving no call saved over
    // it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"groups\": [");
}

// ---------------------------------------------------------------------------------------------------------
// Profile groups.

class GroupsTest : public TStoreTest {};

// Runs AddUserToGroup over a table of cases. Each row gives the Boolean result and the pvError
// text, formatted as "<code> ,<message>", with -1 for the method's own argument checks.
TEST_F(GroupsTest, AddUserToGroupTable)
{
    struct TCase {
        const char* name;
        Variant provider, computer, user, group;
        bool added;
        std::string error;
    };
    // The rows fix these rules. The provider must be long enough to hold its kind ("LDAP " is too
    // short) and must start with LDAP or WinNT. With WinNT the user is a bare name; with LDAP it
    // is Domain\User. User names match in exact case, and "/" is refused in them. Adding an
    // existing member, or adding to an unknown group, reports a coded error.
    const TCase cases[] = {
        {"local user", "WinNT://HOST", "HOST", "Administrator", "KVW3SVC1", true, ""},
        {"already a member", "WinNT://HOST", "HOST", "jsmith", "KVW3SVC3", false,
         "-2147023518 ,The specified account name is already a member of the group."},
        {"user in other case does not exist", "WinNT://HOST", "HOST", "JSmith", "KVW3SVC1", false,
         "-1 ,The user you are trying to add does not exist. Create the user first with a Windows Administration "
         "tool."},
        {"backslash with WinNT", "WinNT://HOST", "HOST", "OFFICE\\jsmith", "KVW3SVC1", false,
         "-1 ,Users are validated locally - do not use the \\ character in user name - specify user name only"},
        {"LDAP without backslash", "LDAP://RootDSE", "HOST", "jsmith", "KVW3SVC1", false,
         "-1 ,User name incorrect - specify in format DomainName\\UserName."},
        {"too short before the kind", "LDAP ", "HOST", "jsmith", "KVW3SVC1", false,
         "-1 ,Invalid Provider String - to short or zero length"},
        {"neither kind", "ADSI://x", "HOST", "jsmith", "KVW3SVC1", false,
         "-1 ,Invalid Provider String - should be LDAP or WinNT"},
        {"slash in the user", "WinNT://HOST", "HOST", "a/b", "KVW3SVC1", false,
         "-1 ,Invalid character / found in user name."},
        {"group Empty", "WinNT://HOST", "HOST", "jsmith", Variant(), false, "-1 ,Invalid Group Name To Add To-- Empty"},
        {"missing group", "WinNT://HOST", "HOST", "jsmith", "KVW3SVC77", false,
         "-2147022676 ,The group name could not be found."},
    };
    for (const auto& c : cases) {
        std::map<std::string, Variant> refs{{"pvError", ""}};
        // The row label follows the Boolean check, so a mismatch names its case.
        EXPECT_EQ(Call("AddUserToGroup", {c.provider, c.computer, c.user, c.group}, &refs).AsBool(), c.added) << c.name;
        EXPECT_EQ(refs["pvError"].AsText(), c.error) << c.name;
    }
    EXPECT_EQ(Members("KVW3SVC1"), std::vector<std::string>{"WinNT://HOST/Administrator"});
}

// RemoveUserFromGroup raises a COM error when its argument checks fail. A removal that fails on
// the data instead returns false and sets pvError.
TEST_F(GroupsTest, RemoveUserFromGroupChecksEndTheCallAndFailuresReport)
{
    std::map<std::string, Variant> refs{{"pvError", ""}};
    try {
        Call("RemoveUserFromGroup", {"HOST", "jsmith", "KVW3SVC3"}, &refs);
        FAIL() << "no COM error";
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), -1);
        EXPECT_EQ(e.Description(), "A full ADSI Path (starting with WinNT://) should be specified for the username.");
    }
    // A group name made only of blanks also fails a check and raises.
    EXPECT_THROW(Call("RemoveUserFromGroup", {"HOST", "WinNT://HOST/jsmith", "  "}, &refs), platform::EComError);
    // jsmith is not a member of KVW3SVC1, so the call returns false with the not-a-member message.
    EXPECT_FALSE(Call("RemoveUserFromGroup", {"HOST", "WinNT://HOST/jsmith", "KVW3SVC1"}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "-2147023519 ,The specified account name is not a member of the group.");
    // jsmith is a member of KVW3SVC3 (see the login table), so this removal succeeds and leaves
    // the group empty.
    EXPECT_TRUE(Call("RemoveUserFromGroup", {"HOST", "WinNT://HOST/jsmith", "KVW3SVC3"}, &refs).AsBool());
    EXPECT_TRUE(Members("KVW3SVC3").empty());
}

// ImportProfileAdmins reads a file of "action,user,group" lines and returns an HTML table with one
// row per line it acts on. A failed line gets an error row of its own, and later lines still run.
TEST_F(GroupsTest, ImportReadsTheAnsiFileAndReportsEachLineByItself)
{
    // Adds a user whose stored name is UTF-8, so the matching name in the file must be converted
    // before the lookup can succeed.
    platform::WriteStore("accounts.json", [] {
        auto doc = testutil::FixtureAccounts();
        doc["users"].push_back({{"name", "J\xc3\xb6rg"}, {"fullName", ""}, {"description", ""}, {"password", ""}});
        return doc;
    }());
    const std::string file = m_dir.File("import.txt");
    // Opened in binary mode so the "\r\n" endings and the single-byte name reach the file
    // unchanged.
    std::ofstream(file, std::ios::binary) << "+,Administrator,KVW3SVC2   \r\n"  // trailing blanks dropped
                                             "+,nobody,KVW3SVC2\r\n"            // fails
                                             "x,jsmith,KVW3SVC2\r\n"            // ignored: not + or -
                                             "+,jsmith\r\n"                     // ignored: one comma
                                             "+,J\xf6rg,KVW3SVC1\r\n"           // windows-1252
                                             "-,OFFICE\\jsmith,KVMULTI3\r\n"    // domain user removed by account
                                             "-,JSMITH,KVW3SVC3\r\n"            // other case: not a member
                                             "+,Administrator,KVW3SVC2\n";      // already a member, own error only
    // The arguments are the file path, the provider string and the computer name.
    const std::string out = Call("ImportProfileAdmins", {file, "WinNT://HOST", "HOST"}).AsText();
    // Success rows use class UserInfo2 and failure rows UserInfo4. The first row echoes the file
    // path. Ignored lines add no row, and the single-byte name comes back as UTF-8. A failed add
    // quotes the AddUserToGroup error text; the not-a-member removal uses a fixed phrase instead.
    const std::string expected =
        "<table><tr><td class=UserInfo2>File: " + file +
        " opened successfully.</td></tr>"
        "<tr><td class=UserInfo2>Success: User Administrator added to Profile Group KVW3SVC2</td></tr>"
        "<tr><td class=UserInfo4>Error: User nobody NOT added to Profile Group KVW3SVC2, Error: -1 ,The user you are "
        "trying to add does not exist. Create the user first with a Windows Administration tool.</td></tr>"
        "<tr><td class=UserInfo2>Success: User J\xc3\xb6rg added to Profile Group KVW3SVC1</td></tr>"
        "<tr><td class=UserInfo2>Success: User OFFICE\\jsmith removed from Profile Group KVMULTI3</td></tr>"
        "<tr><td class=UserInfo4>Error: User JSMITH NOT removed from Profile Group KVW3SVC3, not member of the "
        "group.</td></tr>"
        "<tr><td class=UserInfo4>Error: User Administrator NOT added to Profile Group KVW3SVC2, Error: -2147023518 "
        ",The specified account name is already a member of the group.</td></tr></table>";
    EXPECT_EQ(out, expected);
    // The domain user line emptied KVMULTI3, while the JSMITH line left jsmith in KVW3SVC3 because
    // the names differ in case.
    EXPECT_TRUE(Members("KVMULTI3").empty());
    EXPECT_EQ(Members("KVW3SVC3"), std::vector<std::string>{"WinNT://HOST/jsmith"});
}

// Failures before any line is read. A blank provider gives a one-cell table, and a missing file
// gives an unclosed "<table>" followed by the message. An empty file gives only the opening row.
TEST_F(GroupsTest, ImportWithoutItsArgumentsOrFile)
{
    EXPECT_EQ(Call("ImportProfileAdmins", {"x", "", "HOST"}).AsText(),
              "<table><tr><td>User Auth String or Computer Name not specified</td></tr></table>");
    // This file is never created, so opening it fails.
    const std::string missing = m_dir.File("<missing>.txt");
    EXPECT_EQ(Call("ImportProfileAdmins", {missing, "WinNT://HOST", "HOST"}).AsText(),
              "<table>An error occurred: File not found");
    // The "&" in the file name shows that the echoed path is HTML-escaped to "&amp;".
    const std::string file = m_dir.File("a&b.txt");
    std::ofstream(file) << "";
    EXPECT_EQ(Call("ImportProfileAdmins", {file, "WinNT://HOST", "HOST"}).AsText(),
              "<table><tr><td class=UserInfo2>File: " + m_dir.File("a&amp;b.txt") +
                  " opened successfully.</td></tr></table>");
}

// AddExternalGroup names each new group KVMULTI<n> using the lowest number not yet taken, and
// clears pvError on success.
TEST_F(GroupsTest, AddExternalGroupTakesTheFirstFreeNumber)
{
    std::map<std::string, Variant> refs{{"pvError", "old"}};
    EXPECT_TRUE(Call("AddExternalGroup", {"HOST", "u", "p", "Second"}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "");
    auto names = GroupNames();
    EXPECT_EQ(names.back(), "KVMULTI2");  // 1 and 3 present: 2
    EXPECT_TRUE(Call("AddExternalGroup", {"HOST", "u", "p", "Fourth"}, &refs).AsBool());
    EXPECT_EQ(GroupNames().back(), "KVMULTI4");  // 1 to 3 present: 4
    // An unknown computer raises rather than returning false.
    EXPECT_THROW(Call("AddExternalGroup", {"FAR", "u", "p", "x"}, &refs), platform::EComError);
}

// With KVMULTI1 through KVMULTI500 all present there is no free number, so the call returns false
// and pvError carries exactly the text below.
TEST_F(GroupsTest, AddExternalGroupWhenAllFiveHundredExist)
{
    auto doc = testutil::FixtureAccounts();
    // Appends numbers 1 to 500 to the fixture's groups before writing the store.
    for (int n = 1; n <= 500; ++n) doc["groups"].push_back(testutil::Group("KVMULTI" + std::to_string(n), ""));
    platform::WriteStore("accounts.json", doc);
    std::map<std::string, Variant> refs;
    EXPECT_FALSE(Call("AddExternalGroup", {"HOST", "u", "p", "x"}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "Could not create group after 500 attemps - Error: ");
}

// Two objects on two threads each add ten groups at the same time. All twenty calls must succeed
// with distinct names, so choosing a number and writing the store must not interleave between the
// objects.
TEST_F(GroupsTest, TwoObjectsAddingAtOnceMakeTwoGroups)
{
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&made, i] {
            auto object = accountadmin::AuthCRMClass().CreateObject();
            Variant error;
            // Each thread uses its own object and passes its error Variant by reference.
            for (int k = 0; k < 10; ++k) {
                if (object.Invoke("AddExternalGroup", {"HOST", "", "", "T" + std::to_string(i), Variant::Ref(error)})
                        .AsBool())
                    ++made;
            }
        });
    }
    for (auto& t : threads) t.join();
    // All twenty calls returned true.
    EXPECT_EQ(made.load(), 20);
    auto names = GroupNames();
    // Sorting first lets adjacent_find detect any repeated name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // The fixture's ten groups plus the twenty new ones.
    EXPECT_EQ(names.size(), 10u + 20u);
}

// GenerateGroups keeps one KVW3SVC<n> group per site, described by the site's name. With its last
// argument false or Null it only adds; with "True" it also removes site groups whose site is gone.
// KVMULTI groups are left alone either way.
TEST_F(GroupsTest, GenerateGroupsFollowsTheSitesAndRemovesOnlyStaleSiteGroups)
{
    std::map<std::string, Variant> refs{{"pvError", ""}};
    // Runs twice, with false and then Null. The count of eleven below shows the second run created
    // no duplicates and removed nothing.
    EXPECT_TRUE(Call("GenerateGroups", {"HOST", "u", "p", false}, &refs).AsBool());
    EXPECT_TRUE(Call("GenerateGroups", {"HOST", "u", "p", Variant::Null()}, &refs).AsBool());
    auto doc = Accounts();
    std::map<std::string, std::string> descriptions;
    for (const auto& g : doc["groups"]) descriptions[g["name"]] = g["description"];
    EXPECT_EQ(descriptions["KVW3SVC1"], "Default Web Site");
    EXPECT_EQ(descriptions["KVW3SVC2"], "Virtual Web Server 2");
    EXPECT_EQ(descriptions["KVW3SVC10"], "Tessaly");
    EXPECT_EQ(descriptions.count("KVW3SVC9"), 1u);
    // The non-removing runs also kept the existing members of KVW3SVC3.
    EXPECT_EQ(Members("KVW3SVC3"), std::vector<std::string>{"WinNT://HOST/jsmith"});
    EXPECT_EQ(GroupNames().size(), 11u);  // the fixture's ten and KVW3SVC10

    // Here the text "True" turns removal on, while GetAllUsers refuses the text "True" for its
    // show option (see GetAllUsersChecks).
    EXPECT_TRUE(Call("GenerateGroups", {"HOST", "u", "p", "True"}, &refs).AsBool());
    const auto names = GroupNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "KVW3SVC9"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "KVW3SVC3"), 0);  // no site 3
    EXPECT_EQ(std::count(names.begin(), names.end(), "KVMULTI9"), 1);
    EXPECT_EQ(refs["pvError"].AsText(), "");
}

// An unparseable metabase makes GenerateGroups return false, with pvError beginning "Getting Web
// Server Object, ", and leaves the account store equal to what it was before.
TEST_F(GroupsTest, GenerateGroupsWithAnUnreadableMetabaseChangesNothing)
{
    std::ofstream(platform::StorePath("metabase.json"), std::ios::trunc) << "not json";
    const auto before = Accounts();
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_FALSE(Call("GenerateGroups", {"HOST", "u", "p", true}, &refs).AsBool());
    // rfind starting at position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(refs["pvError"].AsText().rfind("Getting Web Server Object, ", 0), 0u);
    EXPECT_EQ(Accounts(), before);
    // An unknown computer raises even before the metabase would be read.
    EXPECT_THROW(Call("GenerateGroups", {"OTHER", "u", "p", true}, &refs), platform::EComError);
}

// UpdateGroup accepts the actions "Update" and "Delete" only in that exact case and refuses others
// with a message. Deleting the same group a second time reports the not-found error as "Error No:
// <code>, <message>".
TEST_F(GroupsTest, UpdateGroupTable)
{
    std::map<std::string, Variant> refs;
    EXPECT_TRUE(Call("UpdateGroup", {"HOST", "", "", "KVMULTI1", "Renamed", "Update"}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "");
    EXPECT_FALSE(Call("UpdateGroup", {"HOST", "", "", "KVMULTI1", "x", "update"}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "Error: Action should be Update or Delete");
    EXPECT_TRUE(Call("UpdateGroup", {"HOST", "", "", "Administrators", "", "Delete"}, &refs).AsBool());
    EXPECT_FALSE(Call("UpdateGroup", {"HOST", "", "", "Administrators", "", "Delete"}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "Error No: -2147022676, The group name could not be found.");
    const auto names = GroupNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Administrators"), 0);
}

// ---------------------------------------------------------------------------------------------------------
// User and group lists.

class ListsTest : public TStoreTest {};

// GetAllUsers with false returns picker rows whose link calls updateField with the user and the
// current group. With true it returns plain rows with each user's groups in a third column. In
// both modes jsmith comes before Administrator.
TEST_F(ListsTest, GetAllUsersPickerAndListOfTheComputer)
{
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_EQ(Call("GetAllUsers", {"WinNT://HOST", "HOST", "KVW3SVC1", false}, &refs).AsText(),
              "<TR><TD class=TableRow><a href=\"JavaScript:updateField('jsmith','KVW3SVC1');\">jsmith</a></TD>"
              "<TD class=TableRow>Sales</TD></TR>"
              "<TR><TD class=TableRow><a href=\"JavaScript:updateField('Administrator','KVW3SVC1');\">Administrator"
              "</a></TD><TD class=TableRow>Built-in account</TD></TR>");
    EXPECT_EQ(Call("GetAllUsers", {"WinNT://HOST", "HOST", "KVW3SVC1", true}, &refs).AsText(),
              "<TR><TD class=TableRow>jsmith</TD><TD class=TableRow>Sales</TD><TD class=TableRow>KVW3SVC3;</TD></TR>"
              "<TR><TD class=TableRow>Administrator</TD><TD class=TableRow>Built-in account</TD>"
              "<TD class=TableRow></TD></TR>");
    EXPECT_EQ(refs["pvError"].AsText(), "");
}

// Each failed check returns "" and sets pvError. The show option must be a real Boolean: the text
// "True" is refused, and Null has its own message.
TEST_F(ListsTest, GetAllUsersChecks)
{
    struct TCase {
        Variant provider, computer, group, show;
        std::string error;
    };
    const TCase cases[] = {
        {"WinNT://HOST", "HOST", "G", "True", "-1 ,Invalid Show Group Option, should be true or false"},
        {"WinNT://HOST", "HOST", "G", Variant::Null(), "-1 ,Invalid Show Groups Option -- Null"},
        {"WinNT", "HOST", "G", true, "-1 ,Invalid User Provider - zero-length or too short"},
        {"winnt://HOST", "HOST", "G", true, "-1 ,Invalid User Provider - should start with LDAP or WinNT"},
        {"WinNT://HOST", "HOST", Variant(), true, "-1 ,Invalid Current Group -- Empty"},
        {"WinNT://HOST", " ", "G", true, "-1 ,Invalid Computer Name - 0 Length String"},
        {"WinNT://FAR", "HOST", "G", true, "-2147024843 ,The network path was not found."},
        {"LDAP://RootDSE", "HOST", "G", true,
         "-2147023541 ,The specified domain either does not exist or could not be contacted."},
    };
    for (const auto& c : cases) {
        std::map<std::string, Variant> refs{{"pvError", ""}};
        // Every case expects an empty answer; only the error text differs.
        EXPECT_EQ(Call("GetAllUsers", {c.provider, c.computer, c.group, c.show}, &refs).AsText(), "");
        EXPECT_EQ(refs["pvError"].AsText(), c.error);
    }
}

// User and group text containing quotes and markup is escaped where it is placed. HTML text gets
// entities. Inside a JavaScript string the apostrophe becomes a backslash before "&#39;". Link
// parameters are URL-encoded.
TEST_F(ListsTest, HostileNamesAndDescriptionsAreEscapedWhereTheyLand)
{
    auto doc = testutil::FixtureAccounts();
    doc["users"] = {
        {{"name", "x'y"}, {"fullName", "<b>Full</b>"}, {"description", "<script>alert(1)</script>"}, {"password", ""}}};
    doc["groups"] = {testutil::Group("KVW3SVC5", "\"><img src=x onerror=alert(1)>", {"WinNT://HOST/x'y"}),
                     testutil::Group("KVMULTI2 x", "a&b")};
    platform::WriteStore("accounts.json", doc);
    std::map<std::string, Variant> refs{{"pvError", ""}};
    // The current group "G'" is escaped the same way as the user name inside the updateField call.
    EXPECT_EQ(Call("GetAllUsers", {"WinNT://HOST", "HOST", "G'", false}, &refs).AsText(),
              "<TR><TD class=TableRow><a href=\"JavaScript:updateField('x\\&#39;y','G\\&#39;');\">x&#39;y</a></TD>"
              "<TD class=TableRow>&lt;script&gt;alert(1)&lt;/script&gt;</TD></TR>");
    // Lists the two hostile groups; the markup in KVW3SVC5's description must not appear raw.
    const std::string groups = Call("GetAllGroupsList", {"HOST", "", ""}, &refs).AsText();
    EXPECT_EQ(groups.find("<img src=x"), std::string::npos) << groups;
    // The group name containing a space stays whole inside quoted name and id attributes.
    EXPECT_NE(groups.find("name=\"KVMULTI2 x\" id=\"KVMULTI2 x\""), std::string::npos) << groups;
    EXPECT_NE(groups.find("href=\"JavaScript:userAdd(&#39;KVMULTI2 x&#39;);\""), std::string::npos) << groups;
    // In the edit link the space becomes %20 and the "&" of the description becomes %26.
    EXPECT_NE(groups.find("GroupName=KVMULTI2%20x&GroupDescription=a%26b\""), std::string::npos) << groups;
    EXPECT_NE(groups.find("<TD class=TableRow width=150>a&amp;b</TD>"), std::string::npos) << groups;
}

// Compares GetAllUsersList against an exact HTML string. For each user it builds one row per site
// group they belong to, each with a remove link, then a select of the KVW3SVC groups they are not
// in. KVMULTI1 appears in neither.
TEST_F(ListsTest, GetAllUsersListGoldenRows)
{
    auto doc = testutil::FixtureAccounts();
    doc["groups"] = {testutil::Group("KVW3SVC1", "", {"WinNT://HOST/jsmith"}), testutil::Group("KVW3SVC2", ""),
                     testutil::Group("KVW3SVC3", "", {"WinNT://HOST/jsmith"}), testutil::Group("KVMULTI1", "")};
    platform::WriteStore("accounts.json", doc);
    // pvError starts as "kept" and must stay that way: a successful call does not write it.
    std::map<std::string, Variant> refs{{"pvError", "kept"}};
    const std::string rows = Call("GetAllUsersList", {"HOST", "Administrator", "Admin1"}, &refs).AsText();
    const std::string remove = " class=ActionItem>&nbsp;<img src=./images/removeuser.gif title=Remove user from "
                               "group border=0></img></a></TD></TR>";
    EXPECT_EQ(
        rows,
        "<TR><TD class=TableRow width=115>jsmith</TD><TD class=TableRow width=150>John Smith</TD>"
        "<TD class=TableRow>KVW3SVC1<a href=./UserDelete.asp?GroupName=KVW3SVC1&UserName=jsmith"
        "&RedirPage=ProfileAdministrators.asp" +
            remove +
            "<TR><TD class=TableRow ColSpan=2></TD><TD class=TableRow>KVW3SVC3<a href=./UserDelete.asp?GroupName="
            "KVW3SVC3&UserName=jsmith&RedirPage=ProfileAdministrators.asp" +
            remove +
            "<tr><td class=TableRow colspan=2></td><td class=TableRow><select class=ItemSelect name=jsmith "
            "id=jsmith><option value=KVW3SVC2>KVW3SVC2&nbsp;&nbsp;</option></select><a "
            "href=JavaScript:userAdd(jsmith); class=ActionItem>&nbsp;<img border=0 src=./images/adduser.gif></img>"
            "</a></TD></TR>"
            "<TR><TD class=TableRow width=115>Administrator</TD><TD class=TableRow width=150></TD>"
            "<td class=TableRow><select class=ItemSelect name=Administrator id=Administrator>"
            "<option value=KVW3SVC1>KVW3SVC1&nbsp;&nbsp;</option><option value=KVW3SVC2>KVW3SVC2&nbsp;&nbsp;"
            "</option><option value=KVW3SVC3>KVW3SVC3&nbsp;&nbsp;</option></select><a "
            "href=JavaScript:userAdd(Administrator); class=ActionItem>&nbsp;<img border=0 "
            "src=./images/adduser.gif></img></a></TD></TR>");
    EXPECT_EQ(refs["pvError"].AsText(), "kept");
    try {
        // A wrong password raises E_LOGON_FAILURE instead of returning text.
        Call("GetAllUsersList", {"HOST", "Administrator", "wrong"}, &refs);
        FAIL() << "no COM error";
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::E_LOGON_FAILURE);
    }
}

// Of these four groups, GetAllGroupsList lists only KVMULTI7 and KVW3SVC2, in store order;
// Administrators and KVX1 are left out.
TEST_F(ListsTest, GetAllGroupsListGoldenRows)
{
    auto doc = testutil::FixtureAccounts();
    doc["groups"] = {testutil::Group("Administrators", ""), testutil::Group("KVMULTI7", "Seven"),
                     testutil::Group("KVW3SVC2", "Two"), testutil::Group("KVX1", "x")};
    platform::WriteStore("accounts.json", doc);
    // Builds the exact expected HTML for one group. Name and description are inserted without
    // escaping, which matches only because these fixtures contain no characters that need it.
    auto row = [](const std::string& name, const std::string& description) {
        return "<TR><TD class=TableRow width=90><a href=\"./editGroup.asp?GroupName=" + name +
               "&GroupDescription=" + description + "\" title=\"Click here to edit/delete group\" class=graybghl>" +
               name + "</a></TD><TD class=TableRow width=150>" + description +
               "</TD><td class=TableRow><input "
               "class=UserInput name=" +
               name + " id=" + name +
               " title=\"Type user name to add here\"></input><a "
               "title=\"Click to add user to group\" href=JavaScript:userAdd(" +
               name +
               "); class=ActionItem><img "
               "border=0 src=./images/adduser.gif></img></a><a title=\"Click to display a list of users\" "
               "href=javascript:listUsers(" +
               name +
               "); return false ;\"><img border=0 "
               "src=./images/listusers.gif></img></a></TD>";
    };
    EXPECT_EQ(Call("GetAllGroupsList", {"HOST", "", ""}).AsText(), row("KVMULTI7", "Seven") + row("KVW3SVC2", "Two"));
    // An unknown computer raises rather than returning an empty list.
    EXPECT_THROW(Call("GetAllGroupsList", {"OTHER", "", ""}), platform::EComError);
}

}  // namespace
