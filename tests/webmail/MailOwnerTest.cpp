// Whose mail a session reaches. Every web-mail member that names a mail account, a message or a folder by key is
// called by three sessions on the administrator's mail:
//   carol  every right of every module, in no team, outside the reporting chain: refused (403), nothing changed,
//          nothing fetched from the mail server, nothing of the administrator's mail in her viewer folder;
//   ann    in the administrator's team "Sales": served;
//   admin  the owner: served.
// The cases are the table kCases below, one row a call, with what each of the three gets. A stored mail password
// never comes back in a page, and the account dialog saved with its password fields empty keeps them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/Caller.h"
#include "core/Cipher.h"
#include "core/PostedValues.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Sessions.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/MailSandbox.h"
#include "tests/webmail/TestCollector.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pageengine::RunMember;
using testutil::MailSandbox;

// The subject of OM1, the body of its file, the source OS1, the contact's address and the event's
// caption all carry this text, so finding it in a page or in a file under carol's attach folder
// shows that the administrator's mail reached her.
constexpr const char* kSecret = "Quarterly-secret-figures";
// An IMAP key of the form the collector lists (UID, then the mailbox's digits).
constexpr const char* kImapKey = "000000000100000001";

// What a caller gets: refused with E_PRIVILEGE_NOT_HELD (HTTP 403), an answer, or the row is not run for him.
enum class TOutcome { Refused, Served, NotRun };
// The single letters keep each row of kCases on one line; the three outcome columns read carol,
// ann, admin.
constexpr TOutcome R = TOutcome::Refused, S = TOutcome::Served, N = TOutcome::NotRun;

// One call: the member and its arguments in parameter order, "$S" standing for the caller's session and "$U" for
// his user id; then what carol, ann and the administrator get.
struct TCase {
    // Printed beside the member when an expectation fails, so a failing row can be told from the
    // other rows that call the same member.
    const char* why;
    const char* member;
    // Filled copies this per call, so the table keeps its "$S" and "$U" placeholders for the next
    // caller.
    std::vector<std::string> args;
    // Neither test below reads the carol column: AnotherUsersMailIsRefusedAndLeftAsItIs expects
    // every row refused for her, and TheOwnerAndWhoMaySeeHimAreServed picks only ann and admin.
    TOutcome carol, ann, admin;
};

// The administrator's mail: POP3 account OA1 with the message OM1 (its file too) in folder 1 and the folder OF9
// "Secret plans", the source OS1 of no message, the contact OC1, the event OE1, and the IMAP account OI1 (a mailbox
// of the sandbox holding one message). Carol's own: POP3 account CA1 with the message CM1.
// clang-format off
const TCase kCases[] = {
    // why                                       member                   arguments                                                                         carol ann admin
    {"open by message key",                      "GetEmailViewSubj",      {"Acme", "OM1", "1", "$S", "", "$U", "English", ""},                              R, S, S},
    {"open by key and account",                  "GetEmailViewSubj",      {"Acme", "OM1", "1", "$S", "", "$U", "English", "OA1"},                           R, S, S},
    {"another's key under one's own account",    "GetEmailViewSubj",      {"Acme", "OM1", "1", "$S", "", "$U", "English", "CA1"},                           R, N, N},
    {"fetch from another's IMAP account",        "GetEmailViewSubj",      {"Acme", kImapKey, "INBOX", "$S", "", "$U", "English", "OI1"},                    R, N, N},
    {"message text",                             "GetEmailMsg",           {"Acme", "OM1", "", "", "$S", "$U", "English"},                                   R, S, S},
    {"conversion by key and account",            "ParseEmail",            {"Acme", "OM1", "", "", "$U", "$S", "OA1", "English"},                            R, S, S},
    {"conversion under one's own account",       "ParseEmail",            {"Acme", "OM1", "", "", "$U", "$S", "CA1", "English"},                            R, N, N},
    {"source of a message",                      "GetEmailSource",        {"Acme", "OM1", "", "", "$S", "English"},                                         R, S, S},
    {"source of no message of anybody's",        "GetEmailSource",        {"Acme", "OS1", "", "", "$S", "English"},                                         R, R, S},
    {"reply head",                               "GetEmailDetails",       {"Acme", "OM1", "", "English", "$S", "Reply", "", "$U"},                          R, S, S},
    {"new message to another's contact",         "GetEmailDetails",       {"Acme", "undefined", "", "English", "$S", "Create", "OC1", "$U"},                R, S, S},
    {"mark as read",                             "UpdateEmail",           {"Acme", "markas", "Read", "OM1", "$S", "$U", "$U", "1", "OA1", "English"},       R, S, S},
    {"one's own and another's key together",     "UpdateEmail",           {"Acme", "markas", "Read", "CM1|OM1", "$S", "$U", "$U", "1", "CA1", "English"},   R, N, N},
    {"move on another's IMAP server",            "UpdateEmail",           {"Acme", "moveto", "Archive", kImapKey, "$S", "$U", "$U", "INBOX", "OI1", "English"}, R, N, N},
    {"message list",                             "LoadEmailJSONPage",     {"Acme", "", "", "", "", "", "1", "", "$S", "$U", "OA1", "$U", "English"},        R, S, S},
    {"IMAP message list",                        "LoadEmailJSONPage",     {"Acme", "", "", "", "", "", "INBOX", "", "$S", "$U", "OI1", "$U", "English"},    R, N, N},
    {"folder added to another's account",        "GetMyEmailFolders",     {"Acme", "English", "$U", "$S", "Add", "", "Mine", "", "OA1", "$U"},              R, S, S},
    {"another's folder renamed",                 "GetMyEmailFolders",     {"Acme", "English", "$U", "$S", "Rename", "Secret plans", "Secret plans", "OF9", "OA1", "$U"}, R, S, S},
    {"another's folder deleted",                 "GetMyEmailFolders",     {"Acme", "English", "$U", "$S", "Delete", "", "", "OF9", "OA1", "$U"},            R, N, N},
    {"POP3 folder tree",                         "GetMyEmailFoldersPOP3", {"Acme", "English", "$U", "$S", "", "", "", "", "OA1"},                           R, S, S},
    {"IMAP folder tree",                         "GetMyEmailFoldersIMAP", {"Acme", "English", "$U", "$S", "", "", "", "", "OI1"},                           R, N, N},
    {"move-to list of folders",                  "GetSelectMoveTo",       {"Acme", "$U", "$S", "English", "OA1"},                                           R, S, S},
    {"folder name",                              "GetFolderName",         {"Acme", "OF9", "$S", "", "English"},                                             R, S, S},
    {"account name",                             "GetAccountName",        {"Acme", "", "$S", "OA1", "English"},                                             R, S, S},
    {"reply marks another's message",            "SendEmail",             {"Acme", "$U", "", "English", "carol@example.com", "x@example.com", "Re", "b", "$S", "Reply", "OM1"}, R, N, N},
    {"compose dialog on another's event",        "GetEMailDialog",        {"Acme", "InviteEvent", "OE1", "", "English", "$S"},                              R, S, S},
    {"message dialog",                           "DialogGet",             {"Acme", "PageEMail/ViewEmail.htm", "", "", "OM1", "", "ViewEmail", "Edit", "", "", "English", "$S", "$U", "", ""}, R, S, S},
    {"message saved through its dialog",         "DialogSet",             {"Acme", "ViewEmail.htm", "email_flag=3", "", "OM1", "ViewEmail", "Edit", "$S", "$U", "English"}, R, S, S},
    {"message deleted",                          "DeleteRecordAjax",      {"Acme", "email", "", "", "OM1", "$S"},                                           R, S, S},
};
// clang-format on

std::vector<std::string> Filled(std::vector<std::string> args, const std::string& session, const std::string& user)
{
    // Each argument is matched whole, so an argument that merely contains "$S" stays as it is; the
    // vector is taken by value and returned as a fresh copy.
    for (std::string& arg : args) {
        if (arg == "$S") arg = session;
        if (arg == "$U") arg = user;
    }
    return args;
}

// The HRESULT a call fails with; S_OK when it answers.
platform::HRESULT Result(const std::function<void()>& call)
{
    // Only EComError is caught; any other exception leaves Result and fails the test as an error
    // rather than as a wrong code.
    try {
        call();
    } catch (const platform::EComError& e) {
        return e.ErrorCode();
    }
    // A member that answers with a page gives S_OK here, while a refusal gives
    // E_PRIVILEGE_NOT_HELD from ErrorCode.
    return platform::S_OK;
}

// Every file under the folder whose text holds the secret.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text)
{
    std::vector<std::string> found;
    std::error_code error;
    // A folder that does not exist gives an empty list, which matches the expected empty vector
    // when carol's attach folder was never made; the error_code overload keeps exists from
    // throwing.
    if (!fs::exists(folder, error)) return found;
    // Each regular file is read whole as text and matched by substring; directories and other
    // entries are skipped.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && testutil::ReadText(entry.path().string()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// The suite shares one site root and one set of rows across its tests: SetUpTestSuite fills them
// once, and SetUp logs the three sessions in again before each test.
class MailOwner : public webmailtest::TMailSiteSuite {
protected:
    static void SetUpTestSuite()
    {
        s_root = new pageenginetest::TSiteRoot;
        // The administrator's id is read from the seeded user named admin rather than fixed, so
        // every row below is keyed by whatever id the site root gave that user.
        s_admin = Value("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        // Carol: every right column of every module, in no team, reporting to nobody and nobody to her.
        std::string rights;
        // The column names come from the Firebird system table RDB$RELATION_FIELDS, where they are
        // padded with blanks, hence TRIM; LIST joins them with commas for SplitText.
        for (const std::string& column : platform::SplitText(
                 Value("SELECT LIST(TRIM(RDB$FIELD_NAME), ',') FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                       "'USERS'"),
                 ',')) {
            // A column counts when IsGrantColumn accepts it and its first letter is R, I, M or D;
            // ALLUSERACC and ALLUSERSEL are left out, so carol gets no reach over all users'
            // records.
            if (core::IsGrantColumn(column) && std::string("RIMD").find(column[0]) != std::string::npos &&
                column != "ALLUSERACC" && column != "ALLUSERSEL")
                rights += ", " + column + " = 1";
        }
        Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE, ACTIVE) VALUES ('CAROL', 'carol', 'User', 1)");
        // Each right arrives as ", COLUMN = 1", so the text follows the first assignment directly;
        // ALLUSERACC is set to 0 explicitly, so it is off whatever the inserted row held.
        Exec("UPDATE USERS SET ALLUSERACC = 0" + rights + " WHERE USERID = 'CAROL'");
        Exec("UPDATE USERS SET DEMAIL = 1 WHERE USERID = 'DEMOANN'");  // ann may delete mail too
        // Both get the password Login uses for ann and carol; the administrator signs in with the
        // test password of testutil.
        for (const char* user : {"CAROL", "DEMOANN"})
            Exec("UPDATE USERS SET PASSWORD = ? WHERE USERID = ?", {core::DoEncrypt("Pass-word9"), user});

        // StoredMailPasswordsAreNeverSentBack checks that none of these three password values
        // appears in the account dialog and that saving empty fields keeps them.
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID, POPSERVER, USERNAME, PASSWORD, SMTPPASS, "
             "AUTHPASS) VALUES ('OA1', 'boss@example.com', 'POP3', ?, 'pop.example.com', 'boss', 'Stored-Secret1', "
             "'Smtp-Secret2', 'Auth-Secret3')",
             {s_admin});
        // OF9 is the folder the Rename and Delete rows of kCases and the folder-name row name by
        // key.
        Exec("INSERT INTO EMAILFOLDERS (ACCOUNTID, FOLDERID, FOLDERNAME) VALUES ('OA1', 'OF9', 'Secret plans')");
        // RED 0 leaves OM1 unread, so a "mark as read" call let through would change the text
        // MailRows returns.
        Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, MTO, MFROM, SBJ, RED) VALUES ('OM1', 'OA1', '1', "
             "'boss@example.com', 'cfo@example.com', ?, 0)",
             {kSecret});
        // OS1 has an INBOX row but no EMAIL row, so no account ties it to an owner; the table
        // expects ann refused and the administrator served for it.
        Exec("INSERT INTO INBOX (UNIQ_EMAIL, MSG) VALUES ('OS1', ?)",
             {std::string("Subject: ") + kSecret + "\r\n\r\nx\r\n"});
        // The contact's address carries the secret, so a "Create" details page built for carol
        // would show it.
        Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, EMAIL, USERID) VALUES ('OC1', 'Hidden', ?, ?)",
             {std::string(kSecret) + "@example.com", s_admin});
        // Carol's own account, which the "under one's own account" rows pair with the
        // administrator's message key.
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID, SMTPSERVER, SMTPPORT) VALUES ('CA1', "
             "'carol@example.com', 'POP3', 'CAROL', '127.0.0.1', 1)");
        Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, SBJ, RED) VALUES ('CM1', 'CA1', '1', 'mine', 0)");
        const std::string files = s_root->SiteFolder() + "Email/Accounts/";
        fs::create_directories(files + "OA1");
        fs::create_directories(files + "CA1");
        // The message texts lie as Email/Accounts/<account>/<key>.eml, the same layout in which a
        // fetched IMAP message is looked for below.
        testutil::WriteText(files + "OA1/OM1.eml",
                            std::string("Subject: ") + kSecret + "\r\n\r\nThe figures: " + kSecret + "\r\n");
        testutil::WriteText(files + "CA1/CM1.eml", "Subject: mine\r\n\r\ncarol's own\r\n");
        // Each template holds one placeholder, so a DialogGet or GetEMailDialog call that is
        // served shows the subject or the event caption, both holding the secret.
        fs::create_directories(s_root->Root() + "PageEMail");
        testutil::WriteText(s_root->Root() + "PageEMail/ViewEmail.htm", "<p>{email_sbj_val}</p>\r\n");
        testutil::WriteText(s_root->Root() + "PageEMail/InviteEvent.htm", "<p>{events_caption_val}</p>\r\n");
        // OE1 is the event the "compose dialog on another's event" row names.
        Exec("INSERT INTO EVENTS (EVENTID, USERID, CAPTION) VALUES ('OE1', ?, ?)", {s_admin, kSecret});

        // The administrator's IMAP mailbox, with one message.
        s_imapUser = MailSandbox().NewUser();
        MailSandbox().Deliver(s_imapUser, std::string("Subject: ") + kSecret + "\r\n\r\nimap body\r\n");
        // The account points at the sandbox's local IMAP port with the generated login and
        // password, with SECUREIN and POPUSETLS both 0.
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID, POPSERVER, POPPORT, USERNAME, PASSWORD, "
             "SECUREIN, POPUSETLS) VALUES ('OI1', 'boss-imap@example.com', 'IMAP', ?, '127.0.0.1', ?, ?, ?, 0, 0)",
             {s_admin, std::to_string(MailSandbox().Port("imap")), s_imapUser, MailSandbox().Password(s_imapUser)});
    }

    void SetUp() override
    {
        // With in-process callers no longer trusted, each member call is judged by the session and
        // user it names; TearDown sets it back to true after each test.
        pageengine::TrustInProcessCallers(false);
        // The sessions are created again before every test under the fixed ids below.
        Login("admin", testutil::kTestAdminPassword, kAdminSession);
        Login("ann", "Pass-word9", kAnnSession);
        Login("carol", "Pass-word9", kCarolSession);
    }
    void TearDown() override { pageengine::TrustInProcessCallers(true); }

    static void Login(const std::string& user, const std::string& password, const std::string& session)
    {
        const std::string rights =
            RunMember("IsValidPassword", {"Acme", user, password, "10.0.0.1", session, "English"});
        // An accepted login answers with a text that starts with "Glance"; any other answer is
        // shown with the user's name.
        ASSERT_EQ(rights.rfind("Glance", 0), 0u) << user << ": " << rights;
    }
    static platform::HRESULT Call(const TCase& c, const std::string& session, const std::string& user)
    {
        // The arguments are filled for this caller, and the call's outcome is reduced to its
        // HRESULT.
        return Result([&] { RunMember(c.member, Filled(c.args, session, user)); });
    }
    // The rows the calls could change, as one text.
    static std::string MailRows()
    {
        // One line per message (account, key, folder, read, replied, flag) and per folder
        // (account, id, name), each list ordered so two snapshots compare as text; COALESCE keeps
        // a NULL column from making the whole line NULL, so OM1 reads "OA1:OM1:1:0::" at the
        // start.
        return Value("SELECT LIST(R, ' ') FROM (SELECT ACCOUNTID || ':' || UNIQ_EMAIL || ':' || COALESCE(FOLDERID, '') "
                     "|| ':' || COALESCE(RED, '') || ':' || COALESCE(REPLIED, '') || ':' || COALESCE(FLAG, '') AS R "
                     "FROM EMAIL "
                     "ORDER BY 1)") +
               "|" +
               Value("SELECT LIST(R, ' ') FROM (SELECT ACCOUNTID || ':' || FOLDERID || ':' || FOLDERNAME AS R FROM "
                     "EMAILFOLDERS ORDER BY 1)");
    }

    // Fixed session ids that Login registers and the tests put in place of "$S".
    static inline const std::string kAdminSession = "admin-session-0000001";
    static inline const std::string kAnnSession = "ann-session-000000001";
    static inline const std::string kCarolSession = "carol-session-0000001";
    // Filled once in SetUpTestSuite and used as the administrator's "$U".
    static inline std::string s_admin;
    static inline std::string s_imapUser;
};

// Every row of kCases is run as carol and must fail with E_PRIVILEGE_NOT_HELD, whatever its own
// carol column holds.
TEST_F(MailOwner, AnotherUsersMailIsRefusedAndLeftAsItIs)
{
    // The collector runs: an IMAP call let through would log in to the administrator's mailbox and leave its files.
    auto collector = std::make_unique<webmailtest::TTestCollector>(s_root->Root());
    // Taken before the refused calls; equal text afterwards shows that none of them changed a
    // message or folder row.
    const std::string before = MailRows();
    for (const TCase& c : kCases)
        EXPECT_EQ(Call(c, kCarolSession, "CAROL"), platform::E_PRIVILEGE_NOT_HELD) << c.member << ": " << c.why;

    EXPECT_EQ(MailRows(), before);
    // Such folders appear only when a member reaches the account's mail: GetMyEmailFoldersPOP3
    // writes Email/Temp/<account>/GetTree.xml, as MailListTest checks.
    EXPECT_FALSE(fs::exists(s_root->SiteFolder() + "Email/Temp/OI1")) << "the IMAP mailbox was opened";
    EXPECT_FALSE(fs::exists(s_root->SiteFolder() + "Email/Accounts/OI1")) << "an IMAP message was fetched";
    EXPECT_FALSE(fs::exists(s_root->SiteFolder() + "Email/Temp/OA1")) << "the POP3 tree was written";
    // The attach folder may not exist; FilesHolding then returns an empty list, which passes.
    EXPECT_EQ(FilesHolding(s_root->SiteFolder() + "Email/Attach/CAROL", kSecret), std::vector<std::string>());
    // Her own mail she reads.
    EXPECT_NE(
        RunMember("GetEmailViewSubj", {"Acme", "CM1", "1", kCarolSession, "", "CAROL", "English", "CA1"}).find("mine"),
        std::string::npos);
    // Shows the refusals come from the account's owner, not from carol's session being unable to
    // call these members at all.
    EXPECT_EQ(RunMember("GetAccountName", {"Acme", "", kCarolSession, "CA1", "English"}), "carol@example.com");
}

TEST_F(MailOwner, TheOwnerAndWhoMaySeeHimAreServed)
{
    // The caller's column is read through a pointer to member; ann's pass runs first, so the
    // administrator's calls on OM1 find it where ann's delete left it.
    for (const auto& [session, user, pick] : {std::tuple{kAnnSession, std::string("DEMOANN"), &TCase::ann},
                                              std::tuple{kAdminSession, s_admin, &TCase::admin}}) {
        for (const TCase& c : kCases) {
            // An S row expects S_OK and an R row a refusal, as ann's "source of no message" row
            // does; N rows are not called.
            if (c.*pick == N) continue;
            EXPECT_EQ(Call(c, session, user), c.*pick == S ? platform::S_OK : platform::E_PRIVILEGE_NOT_HELD)
                << user << " " << c.member << ": " << c.why;
        }
    }
    // Ann's delete moved the message to the deleted items, the administrator's removed it.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM EMAIL WHERE UNIQ_EMAIL = 'OM1'"), "0");
    // OF9 still answers for ann after both passes, since the row that deletes it is N for ann and
    // for the administrator.
    EXPECT_EQ(RunMember("GetFolderName", {"Acme", "OF9", kAnnSession, "", "English"}), "Secret plans");
}

TEST_F(MailOwner, AnotherUsersImapMailboxIsNeverOpened)
{
    // A new account OI2 is made here, so this test lists a mailbox of its own rather than OI1.
    auto collector = std::make_unique<webmailtest::TTestCollector>(s_root->Root());
    const std::string user = MailSandbox().NewUser();
    MailSandbox().Deliver(user, "Subject: For the team\r\n\r\nteam body\r\n");
    Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID, POPSERVER, POPPORT, USERNAME, PASSWORD, SECUREIN, "
         "POPUSETLS) VALUES ('OI2', 'boss-team@example.com', 'IMAP', ?, '127.0.0.1', ?, ?, ?, 0, 0)",
         {s_admin, std::to_string(MailSandbox().Port("imap")), user, MailSandbox().Password(user)});
    // The same user id goes in both user positions of the call.
    auto list = [&](const std::string& session, const std::string& userId) {
        return RunMember("LoadEmailJSONPage",
                         {"Acme", "", "", "", "", "", "INBOX", "", session, userId, "OI2", userId, "English"});
    };
    EXPECT_EQ(Result([&] { list(kCarolSession, "CAROL"); }), platform::E_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(
        Result([&] {
            RunMember("GetMyEmailFoldersIMAP", {"Acme", "English", "CAROL", kCarolSession, "", "", "", "", "OI2"});
        }),
        platform::E_PRIVILEGE_NOT_HELD);
    // Neither refused call left the account's temp folder behind.
    EXPECT_FALSE(fs::exists(s_root->SiteFolder() + "Email/Temp/OI2"));

    // Ann, in the owner's team, lists and opens it.
    json page = json::parse(list(kAnnSession, "DEMOANN"));
    ASSERT_EQ(page["records"].size(), 1u);
    // The key comes from ann's listing, so carol's attempt below names a real message of the
    // mailbox.
    const std::string key = page["records"][0]["uniq_email"];
    EXPECT_EQ(Result([&] {
                  RunMember("GetEmailViewSubj", {"Acme", key, "INBOX", kCarolSession, "", "CAROL", "English", "OI2"});
              }),
              platform::E_PRIVILEGE_NOT_HELD);
    // No file of that key was written, so carol's refused view fetched nothing from the server.
    EXPECT_FALSE(fs::exists(s_root->SiteFolder() + "Email/Accounts/OI2/" + key + ".eml"));
    // Ann, served, gets the delivered subject back.
    EXPECT_NE(RunMember("GetEmailViewSubj", {"Acme", key, "INBOX", kAnnSession, "", "DEMOANN", "English", "OI2"})
                  .find("For the team"),
              std::string::npos);
}

TEST_F(MailOwner, StoredMailPasswordsAreNeverSentBack)
{
    testutil::WriteText(s_root->Root() + "PageEMail/EditAccount.htm",
                        "<input name=\"accounts_popserver\" value=\"{accounts_popserver_val}\">\r\n"
                        "<input name=\"accounts_password\" value=\"{accounts_password_val}\">\r\n"
                        "<input name=\"accounts_smtppass\" value=\"{accounts_smtppass_val}\">\r\n"
                        "<input name=\"accounts_authpass\" value=\"{accounts_authpass_val}\">\r\n");
    auto dialog = [&] {
        return RunMember("DialogGet", {"Acme", "PageEMail/EditAccount.htm", "", "", "OA1", "", "EditAccount", "Edit",
                                       "", "", "English", kAdminSession, s_admin, "", ""});
    };
    // The template asks for all three stored passwords; only the server host may show.
    const std::string page = dialog();
    EXPECT_NE(page.find("value=\"pop.example.com\""), std::string::npos) << page;
    for (const char* secret : {"Stored-Secret1", "Smtp-Secret2", "Auth-Secret3"})
        EXPECT_EQ(page.find(secret), std::string::npos) << secret << " in\n" << page;

    // Saved as shown (the password fields empty), the stored passwords stay; a password typed in replaces its own.
    auto save = [&](const std::vector<std::string>& items) {
        std::string vars;
        // Items are joined with kVarSeparator between them and none before the first; two items
        // give "a=1", the separator, "b=".
        for (const std::string& item : items) vars += (vars.empty() ? "" : std::string(core::kVarSeparator)) + item;
        RunMember("DialogSet", {"Acme", "EditAccount.htm", vars, "", "OA1", "EditAccount", "Edit", kAdminSession,
                                s_admin, "English"});
    };
    // The host changes while the three empty password fields leave the stored values.
    save({"accounts_popserver=pop2.example.com", "accounts_password=", "accounts_smtppass=", "accounts_authpass="});
    EXPECT_EQ(Value("SELECT POPSERVER || '|' || PASSWORD || '|' || SMTPPASS || '|' || AUTHPASS FROM ACCOUNTS WHERE "
                    "ACCOUNTID = 'OA1'"),
              "pop2.example.com|Stored-Secret1|Smtp-Secret2|Auth-Secret3");
    // No host item this time, so pop2.example.com stays; only PASSWORD is replaced.
    save({"accounts_password=New-Secret4", "accounts_smtppass=", "accounts_authpass="});
    EXPECT_EQ(Value("SELECT PASSWORD || '|' || SMTPPASS || '|' || AUTHPASS FROM ACCOUNTS WHERE ACCOUNTID = 'OA1'"),
              "New-Secret4|Smtp-Secret2|Auth-Secret3");
    // Even the password just saved is not shown back.
    EXPECT_EQ(dialog().find("New-Secret4"), std::string::npos);
    // The same through the values save of a page.
    const std::string sep(core::kVarSeparator);
    // SaveDialogValues takes name:value pairs with the account id among them; the empty password
    // values again keep the stored ones while the host becomes pop3.example.com.
    RunMember("SaveDialogValues", {"Acme",
                                   "accounts_accountid:OA1" + sep + "accounts_popserver:pop3.example.com" + sep +
                                       "accounts_password:" + sep + "accounts_smtppass:" + sep + "accounts_authpass:",
                                   "Edit", kAdminSession, "English"});
    EXPECT_EQ(Value("SELECT POPSERVER || '|' || PASSWORD || '|' || SMTPPASS || '|' || AUTHPASS FROM ACCOUNTS WHERE "
                    "ACCOUNTID = 'OA1'"),
              "pop3.example.com|New-Secret4|Smtp-Secret2|Auth-Secret3");
}

}  // namespace
