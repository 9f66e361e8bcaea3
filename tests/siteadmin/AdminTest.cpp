// The server administrator (hashed password and answer, recovery), the language list, the user count, the version
// and folder queries of the setup program and the fixed answers.
#include <filesystem>

#include "platform/PasswordHash.h"
#include "platform/Registry.h"
#include "siteadmin/WebGlobTable.h"
#include "tests/siteadmin/WebGlobFixture.h"
#include "tests/support/ElfNote.h"
#include "tests/support/FileText.h"

namespace {

// IsAdmin calls IsServerAdministrator with the two strings. Stored reads one column of the single
// SERVERADMIN row, so the tests can look at what was written.
class Admin : public siteadmintest::TWebGlobTest {
protected:
    std::string IsAdmin(const std::string& user, const std::string& password)
    {
        return Call("IsServerAdministrator", {user, password});
    }
    std::string Stored(const char* column) { return Text(std::string("SELECT ") + column + " FROM SERVERADMIN"); }
};

struct TLogin {
    const char* user;
    const char* password;
    const char* answer;
};

}  // namespace

// The seed row holds no password, so even an empty password is refused.
TEST_F(Admin, TheSeedRowWithoutAPasswordAdmitsNobody)
{
    for (const TLogin& c : {TLogin{"admin", "", "False"}, TLogin{"", "", "False"}, TLogin{"admin", "x", "False"}})
        EXPECT_EQ(IsAdmin(c.user, c.password), c.answer) << c.user << "/" << c.password;
}

// SavePassword stores hashes of the password and the answer but keeps the question as plain text.
// GetPassData then shows only the question, between two bars.
TEST_F(Admin, SavedPasswordIsAHashAndMatchesInAnyCase)
{
    EXPECT_EQ(Call("SavePassword", {"S3cret", "q", "Blue Sky"}), "Ok");
    const std::string password = Stored("PASSWORD");
    EXPECT_TRUE(platform::IsSecretHash(password)) << password;
    EXPECT_TRUE(platform::IsSecretHash(Stored("ANSWER")));
    EXPECT_EQ(Stored("QUESTION"), "q");
    EXPECT_EQ(Call("GetPassData", {""}), "|q|");

    // The user name and the password are both compared without regard to case, so "ADMIN" with
    // "S3CRET" logs in. Another user name or an empty one is refused.
    for (const TLogin& c :
         {TLogin{"admin", "s3cret", "True"}, TLogin{"ADMIN", "S3CRET", "True"}, TLogin{"Admin", "S3cret", "True"},
          TLogin{"admin", "wrong", "False"}, TLogin{"admin", "", "False"}, TLogin{"other", "s3cret", "False"},
          TLogin{"", "s3cret", "False"}})
        EXPECT_EQ(IsAdmin(c.user, c.password), c.answer) << c.user << "/" << c.password;
    EXPECT_EQ(Stored("PASSWORD"), password);  // checks change nothing
    // A blank password is refused and the stored hash stays the same.
    EXPECT_EQ(Call("SavePassword", {"", "q2", "a2"}), "Error: Blank password");
    EXPECT_EQ(Stored("PASSWORD"), password);
}

// A wrong or empty answer returns an error and leaves the password alone. The right answer, in any
// case, sets a new password and returns it.
TEST_F(Admin, RecoveryWithTheAnswerSetsAOneTimePassword)
{
    Call("SavePassword", {"S3cret", "q", "Blue Sky"});
    const std::string password = Stored("PASSWORD");
    EXPECT_EQ(Call("GetServerPassword", {"red"}), "Error: Answer is not correct");
    EXPECT_EQ(Call("GetServerPassword", {""}), "Error: Answer is not correct");
    EXPECT_EQ(Stored("PASSWORD"), password);

    const std::string answer = Call("GetServerPassword", {"bLUE sKY"});
    ASSERT_EQ(answer.rfind("Password = ", 0), 0u) << answer;
    // The prefix "Password = " is 11 characters long, so substr(11) keeps only the new password.
    const std::string fresh = answer.substr(11);
    EXPECT_GE(fresh.size(), 12u);
    EXPECT_EQ(IsAdmin("admin", fresh), "True");
    EXPECT_EQ(IsAdmin("admin", "s3cret"), "False");
    // The new password is not stored as it is; only a hash of it is.
    EXPECT_EQ(Stored("PASSWORD").find(fresh), std::string::npos);
    EXPECT_NE(Call("GetServerPassword", {"blue sky"}).substr(11), fresh);  // another one each time
}

// An empty answer is stored empty, not hashed, and an empty reply does not match it.
TEST_F(Admin, AnEmptyStoredAnswerNeverMatches)
{
    Call("SavePassword", {"S3cret", "q", ""});
    EXPECT_EQ(Stored("ANSWER"), "");
    EXPECT_EQ(Call("GetServerPassword", {""}), "Error: Answer is not correct");
}

// With no row, every check fails and GetPassData gives "||". SavePassword then inserts exactly one
// row, which admits the lowered password.
TEST_F(Admin, WithoutARow)
{
    Exec("DELETE FROM SERVERADMIN");
    EXPECT_EQ(IsAdmin("", ""), "False");
    EXPECT_EQ(Call("GetPassData", {""}), "||");
    EXPECT_EQ(Call("GetServerPassword", {""}), "Error: Answer is not correct");
    EXPECT_EQ(Call("SavePassword", {"Pw", "q", "a"}), "Ok");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SERVERADMIN"), 1);
    EXPECT_EQ(IsAdmin("admin", "pw"), "True");
}

// An older row holds plain text. A wrong password leaves it untouched. The right password, in any
// case, is accepted, and then both the password and the answer are stored as hashes.
TEST_F(Admin, APlainRowOfAnOlderDatabaseIsAcceptedOnceThenHashed)
{
    Exec("UPDATE SERVERADMIN SET PASSWORD = 'Legacy', QUESTION = 'q', ANSWER = 'Blue'");
    EXPECT_EQ(IsAdmin("admin", "wrong"), "False");
    EXPECT_EQ(Stored("PASSWORD"), "Legacy");
    EXPECT_EQ(IsAdmin("ADMIN", "lEGACY"), "True");
    EXPECT_TRUE(platform::IsSecretHash(Stored("PASSWORD")));
    EXPECT_TRUE(platform::IsSecretHash(Stored("ANSWER")));
    EXPECT_EQ(IsAdmin("admin", "legacy"), "True");
    EXPECT_EQ(Call("GetServerPassword", {"blue"}).rfind("Password = ", 0), 0u);

    // A plain answer alone is also hashed when it recovers the password.
    Exec("UPDATE SERVERADMIN SET ANSWER = 'Green'");
    // Recovering with a plain answer, here in another case, also replaces it with its hash.
    EXPECT_EQ(Call("GetServerPassword", {"GREEN"}).rfind("Password = ", 0), 0u);
    EXPECT_TRUE(platform::IsSecretHash(Stored("ANSWER")));
}

// GetLanguages builds a select element. The option whose value matches the argument without regard
// to case is marked with two blanks and "selected". An empty argument marks no option.
TEST_F(Admin, LanguageList)
{
    const std::string english = Call("GetLanguages", {"english"});
    EXPECT_EQ(english.rfind("<select id=\"selLanguage\" name=\"selLanguage\" class=\"LoginText\" size=\"1\" "
                            "data-mini=\"true\">\r\n<option value=\"Afrikaans\" >Afrikaans</option>\r\n",
                            0),
              0u);
    EXPECT_NE(english.find("<option value=\"English\"  selected >English</option>\r\n"), std::string::npos);
    EXPECT_TRUE(english.ends_with("<option value=\"Test\" >Test</option>\r\n</select>\r\n"));
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = english.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    // Each of the 67 CRLF-ended lines is one line of the select: the opening tag, 65 options and
    // the closing tag.
    EXPECT_EQ(lines, 67u);
    EXPECT_EQ(Call("GetLanguages", {""}).find("selected"), std::string::npos);
    const std::string test = Call("GetLanguages", {"Test"});
    EXPECT_TRUE(test.ends_with("<option value=\"Test\"  selected >Test</option>\r\n</select>\r\n"));
    // The first and last "selected" are at the same place, so exactly one option is marked.
    EXPECT_EQ(test.find("selected"), test.rfind("selected"));
}

// GetUsersUsed adds NUMUSED over the sites that are not suspended, with NULL counting as 0. Here
// Acme gives 3 and the suspended Beta's 4 is left out, so the answer is "3". With all sites
// suspended or no rows, the answer is "0".
TEST_F(Admin, UsersUsedCountsActiveSites)
{
    Exec("UPDATE SSITE SET NUMUSED = NULL");
    EXPECT_EQ(Call("GetUsersUsed", {"", ""}), "0");
    Exec("UPDATE SSITE SET NUMUSED = 3 WHERE SITENAME = 'Acme'");
    Exec("UPDATE SSITE SET NUMUSED = 4, SUSPEND = 1 WHERE SITENAME = 'Beta'");
    EXPECT_EQ(Call("GetUsersUsed", {"", ""}), "3");
    Exec("UPDATE SSITE SET SUSPEND = 1");
    EXPECT_EQ(Call("GetUsersUsed", {"", "German"}), "0");
    Exec("DELETE FROM SSITE");
    EXPECT_EQ(Call("GetUsersUsed", {"", ""}), "0");
}

TEST_F(Admin, VersionOfTheMergingProgram)
{
    EXPECT_EQ(Call("GetVersion"), "");  // no such file
    const std::string file = Root() + "Ulvarden3400.exe";
    testutil::WriteText(file, "MZ a program of another system, without a version note");
    EXPECT_EQ(Call("GetVersion"), "");  // no version to read: not ".0.0", which would name a service "TessalyEmail.00"
    testutil::WriteText(file, testutil::ElfWithVersionNote(3, 4, 5, 6));
    EXPECT_EQ(Call("GetVersion"), "3.4.0.0");
}

// GetBuild takes the version from built. It sets prod to the first two numbers followed by ".0.0",
// and built to the fourth number. With three parts, built keeps the whole string. With one or two
// parts, prod is just ".0.0" and built is the last part. A fourth part longer than 20 characters
// is cut to its first 20.
TEST(GetBuild, TakesTheFirstTwoNumbersAndTheBuild)
{
    const struct {
        const char* version;
        const char* prod;
        const char* built;
    } cases[] = {
        {"1.2.3.4", "1.2.0.0", "4"},
        {"10.20.30.40", "10.20.0.0", "40"},
        {"1.2.3", "1.2.0.0", "1.2.3"},
        {"1.2", ".0.0", "2"},
        {"7", ".0.0", "7"},
        {"", ".0.0", ""},
        {"1.2.3.123456789012345678901234", "1.2.0.0", "12345678901234567890"},
    };
    for (const auto& c : cases) {
        // Whatever prod holds before the call is thrown away and overwritten.
        std::string prod = "ignored";
        std::string built = c.version;
        siteadmin::TWebGlob::GetBuild(prod, built);
        EXPECT_EQ(prod, c.prod) << c.version;
        EXPECT_EQ(built, c.built) << c.version;
    }
}

// GetBaseFolder gives the data root. A computer name of 15 characters is returned, and one of 16
// gives "". Once DataPath is deleted, both the folder and the version come back empty.
TEST_F(Admin, FolderComputerNameAndFixedAnswers)
{
    EXPECT_EQ(Call("GetBaseFolder"), Root());
    platform::RegWriteString(platform::kControlKey, "ComputerName", "FIFTEEN-CHARS-X");
    EXPECT_EQ(Call("GetTheComputerName"), "FIFTEEN-CHARS-X");
    platform::RegWriteString(platform::kControlKey, "ComputerName", "SIXTEEN-CHARS-XY");
    EXPECT_EQ(Call("GetTheComputerName"), "");
    EXPECT_EQ(Call("GetRegValue", {"DataPath"}), "Test");
    EXPECT_EQ(Call("GetDisplayVersion"), "2011.1.1");
    EXPECT_EQ(Call("GetProductBuild"), "1234");
    EXPECT_EQ(Call("GetLogSourcesUsed"), "bob");
    EXPECT_EQ(Call("IsValidServerAdmin", {"Default", "admin", "x", "127.0.0.1", "s"}), "False");

    platform::RegDeleteValue(platform::kControlKey, "DataPath");
    EXPECT_EQ(Call("GetBaseFolder"), "");
    EXPECT_EQ(Call("GetVersion"), "");
}

TEST(WebGlobClass, IdentityAndMembersInInterfaceOrder)
{
    const platform::TClassInfo& info = siteadmin::WebGlobClass().Info();
    EXPECT_EQ(info.progId, "Stavrel.WebGlob");
    EXPECT_EQ(info.clsid, "{6D3B2A23-D9F7-43BF-A0B6-8E24F2BA21F8}");
    EXPECT_EQ(info.interfaceId, "{4B0CEC77-7E0B-49C8-9C7C-325BEAF5CFCB}");
    EXPECT_EQ(info.description, "WebGlob Object");
    EXPECT_EQ(info.threading, platform::TThreadingModel::Both);
    // The class lists 21 members, and the last one has dispid 228.
    ASSERT_EQ(info.members.size(), 21u);
    EXPECT_EQ(info.members.front().name, "GetRegValue");
    EXPECT_EQ(info.members.back().dispid, 228);
    const platform::TMemberInfo* save = info.FindMember(siteadmin::kSaveSite);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->name, "SaveSite");
    // The parameter is looked up by the lower-case name "numallowed", and its index is 2.
    EXPECT_EQ(save->ParamIndex("numallowed"), 2);
    EXPECT_EQ(save->resultName, "Text");
    for (std::size_t i = 1; i < info.members.size(); ++i)
        EXPECT_LT(info.members[i - 1].dispid, info.members[i].dispid);  // interface order follows the dispids here
}
