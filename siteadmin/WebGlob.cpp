/*
 * Implements the WebGlob automation class, whose members each map by dispid to a handler that
 * takes the call's arguments as texts and answers one string: a page fragment, "True"/"False", or
 * an error text. Most handlers open a per-call master data module through TCallDatamod, work on
 * SSITE or SERVERADMIN through IBQuery1 or TableServerAdmin, and commit with CommitRetaining
 * before the module is freed. Saving a site also builds its folder from the Data template under
 * the site's lock, and gives a site without users an administrator in the site's own database.
 * Server-administrator secrets are stored as hashes of their lower-cased text, and older plain
 * values are hashed when they are next used. The class definition is built once, on the first call
 * to WebGlobClass.
 */
#include "siteadmin/WebGlob.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "core/SiteLock.h"
#include "core/SiteState.h"
#include "platform/ComputerName.h"
#include "platform/Escape.h"
#include "platform/PasswordHash.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/Version.h"
#include "platform/db/Database.h"
#include "siteadmin/AdminPages.h"
#include "siteadmin/GlobRoutines.h"
#include "siteadmin/WebGlobTable.h"

namespace siteadmin {

namespace fs = std::filesystem;

namespace {

using TTexts = std::vector<std::string>;

constexpr const char* kDefaultProfile = "Default";
constexpr const char* kNewProfile = "New Profile";
constexpr const char* kAdminName = "admin";  // the user name of an administrator row made by SavePassword
constexpr const char* kBackground = "#F7F7F7";
// Page onload script that reloads both the lbottom and the bottom frames with LeftBottom.asp;
// SaveSite uses it so both side frames show the changed site list.
constexpr const char* kOnloadBoth =
    "onload=\"parent.lbottom.location.href='LeftBottom.asp';parent.bottom.location.href='LeftBottom.asp';\"";
// Page onload script that reloads only the lbottom frame; used by the delete and suspend pages.
constexpr const char* kOnloadLeft = "onload=\"parent.lbottom.location.href='LeftBottom.asp';\"";
// Length of the password GetServerPassword draws when the security answer matches.
constexpr std::size_t kOneTimePasswordLength = 12;
// GetTheComputerName answers an empty text for a name longer than this many characters.
constexpr std::size_t kNetBiosNameLength = 15;

const std::string_view kLanguages[] = {"Afrikaans",
                                       "Albanian",
                                       "Arabic",
                                       "Armenian",
                                       "Azerbaijan",
                                       "Bengali",
                                       "Basque",
                                       "Belarusian",
                                       "Bulgarian",
                                       "Catalan",
                                       "Chinese_Simplified",
                                       "Chinese_Traditional",
                                       "Croatian",
                                       "Czech",
                                       "Danish",
                                       "Dutch",
                                       "English",
                                       "Estonian",
                                       "Filipino",
                                       "Finnish",
                                       "French",
                                       "Galician",
                                       "Georgian",
                                       "German",
                                       "Gujarati",
                                       "Greek",
                                       "Haitian_Creole",
                                       "Hebrew",
                                       "Hindi",
                                       "Hungarian",
                                       "Icelandic",
                                       "Indonesian",
                                       "Irish",
                                       "Italian",
                                       "Japanese",
                                       "Kannada",
                                       "Korean",
                                       "Latin",
                                       "Latvian",
                                       "Lithuanian",
                                       "Macedonian",
                                       "Malay",
                                       "Maltese",
                                       "Norwegian",
                                       "Persian",
                                       "Polish",
                                       "Portuguese",
                                       "Romanian",
                                       "Russian",
                                       "Serbian",
                                       "Slovak",
                                       "Slovenian",
                                       "Spanish",
                                       "Swahili",
                                       "Swedish",
                                       "Tamil",
                                       "Telugu",
                                       "Thai",
                                       "Turkish",
                                       "Ukrainian",
                                       "Urdu",
                                       "Vietnamese",
                                       "Welsh",
                                       "Yiddish",
                                       "Test"};
// GetLanguages offers exactly these entries in this order, so adding or removing a language means
// updating this count too.
static_assert(std::size(kLanguages) == 65);

// The master data module of one call, freed in every case.
class TCallDatamod {
public:
    // The profile name only has to be non-blank here, because CreateDatamod opens the same master
    // database file for every profile. The constructor throws rather than leaving a null module
    // that operator* would dereference.
    explicit TCallDatamod(const std::string& profile = kDefaultProfile) : m_dm(TWebGlob::CreateDatamod(profile))
    {
        if (!m_dm) throw std::runtime_error("No data module: the profile name is blank");
    }
    // The module is moved out to FreeDatamod, which frees it, so tables are closed and uncommitted
    // work is rolled back even when a handler throws.
    ~TCallDatamod() { TWebGlob::FreeDatamod(std::move(m_dm)); }
    TCallDatamod(const TCallDatamod&) = delete;
    TCallDatamod& operator=(const TCallDatamod&) = delete;

    core::TDMGlob& operator*() const { return *m_dm; }
    core::TDMGlob* operator->() const { return m_dm.get(); }

private:
    std::unique_ptr<core::TDMGlob> m_dm;
};

// A whole number of 32 bits with blanks around it and an optional sign; nothing for anything else.
std::optional<std::int32_t> WholeNumber(const std::string& text)
{
    // Example: " -2147483648 " is trimmed, its sign is taken, and it parses to INT32_MIN.
    // "2147483648" passes the loop check but fails the INT32_MAX check. A lone "+" or an empty
    // text stops at the size test before any digit is read.
    const std::string trimmed = platform::Trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) negative = trimmed[i++] == '-';
    if (i == trimmed.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < trimmed.size(); ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9') return std::nullopt;
        value = value * 10 + (trimmed[i] - '0');
        // The cap is INT32_MAX + 1, so that the negative limit still fits; it also stops long
        // digit strings before the 64-bit value can overflow.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool Blank(const std::string& text) { return platform::Trim(text).empty(); }

// Positions IBQuery1 on the SSITE rows of a site, found without regard to case; true when there is one.
bool FindSite(core::TDMGlob& dm, const std::string& site)
{
    // The query stays open on the matching rows, and callers then read SITENAME, SUSPEND or
    // NUMALLOWED from IBQuery1. Because the match ignores case, more than one row can come back.
    ExecQuery(dm, dm.IBQuery1, "SELECT * FROM SSITE WHERE UPPER(SITENAME) = UPPER(?)", {site});
    return !dm.IBQuery1.Eof();
}

// The folder of a site below the data root, matched without regard to case; made when create is set.
std::string SiteFolder(const std::string& root, const std::string& site, bool create)
{
    return platform::ResolvePath(root, "Addrbooks/" + site, create);
}

bool HasEmailFolder(const std::string& root, const std::string& site)
{
    std::error_code ec;
    return fs::is_directory(platform::ResolvePath(SiteFolder(root, site, false), "Email"), ec);
}

// The Data template tree into a site's folder, keeping what the folder holds; with onlyWithoutEmail, only when the
// site has no Email folder. Under the site's lock: never while an upgrade has the real folder set aside.
void CopyTemplate(const std::string& root, const std::string& site, bool onlyWithoutEmail = false)
{
    core::TSiteLock lock(root, site);
    // The set-aside folder is restored before the Email check, so the check looks at the real
    // folder and not at an empty one.
    core::RestoreSiteSetAside(root, site);
    if (onlyWithoutEmail && HasEmailFolder(root, site)) return;
    TWebGlob::CopyAllFiles(platform::ResolvePath(root, "Data"), SiteFolder(root, site, true), true);
}

// A site without users (one just made from the template) gets its administrator: the creating server
// administrator's name ("admin" when none is stored) and a drawn password, answered this once and kept nowhere in
// the clear; the line ends with "<br>". "" for a site that has users.
std::string GiveSiteItsAdministrator(const std::string& root, const std::string& site, const std::string& name)
{
    const std::string userName = name.empty() ? std::string("admin") : name;
    db::TDatabase database;
    // The user count and the new administrator both go into the site's own database, not the
    // master one.
    database.SetFileName(core::SiteDatabaseFile(SiteFolder(root, site, false) + "/"));
    database.Open();
    {
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        // The count runs in its own transaction, which is committed before the administrator is
        // added, so the later insert does not depend on it. A concurrent call is caught by the
        // unique-name violation below.
        core::QueryOpen(query, "SELECT COUNT(*) FROM USERS");
        const bool hasUsers = query.Field(0).AsInt64() > 0;
        query.Close();
        transaction.Commit();
        if (hasUsers) return {};
    }
    // A 16-character password drawn from the core drawn-password letters; it is returned in the
    // page once and stored only through AddSiteAdministrator.
    const std::string password = platform::RandomText(core::kDrawnPasswordLetters, 16);
    try {
        core::AddSiteAdministrator(database, userName, password);
    } catch (const db::EUniqueViolation&) {
        // Another save of the same new site gave it its administrator at the same time (login names are unique):
        // that call answers the password.
        database.Close();
        return {};
    }
    database.Close();
    return "The site's administrator is " + platform::HtmlText(userName) + ", password " + password +
           " (shown this once: log in and change it)<br>";
}

std::string SitePageHead(const char* onload)
{
    // The page head has no base target and no extra head markup, margins "0", link colours kept,
    // and the fixed background; it is followed by the table start that the handlers' rows go into.
    return GetStyle("", "0", false, onload, "", kBackground) + GetStartTable();
}

// The first SERVERADMIN row, on TableServerAdmin; false when the table has none.
bool OpenServerAdmin(core::TDMGlob& dm)
{
    // Only the first row is read; the handlers treat SERVERADMIN as holding one administrator.
    ExecQuery(dm, dm.TableServerAdmin, "select * from SERVERADMIN");
    return !dm.TableServerAdmin.Eof();
}

std::string AdminField(core::TDMGlob& dm, const char* name) { return dm.TableServerAdmin.FieldByName(name).AsString(); }

// A stored secret against a given one, both lower-cased: a hash is verified, an older plain value compared.
bool SecretMatches(const std::string& given, const std::string& stored)
{
    // Either side empty gives false, so a blank stored answer can never be matched and a blank
    // password never logs in.
    if (given.empty() || stored.empty()) return false;
    // Whether the stored value is hashed decides the path: a hash is verified against the
    // lower-cased given text, and a plain value is compared with both sides lower-cased, so
    // "Secret" matches a stored "secret".
    if (platform::IsSecretHash(stored)) return platform::VerifySecret(platform::LowerCase(given), stored);
    return platform::LowerCase(given) == platform::LowerCase(stored);
}

// Replaces a plain stored value of the column by the hash of its lower-cased text.
void HashPlainValue(core::TDMGlob& dm, const char* column, const std::string& stored)
{
    // Empty or already hashed values are left alone, so calling this twice is harmless.
    if (stored.empty() || platform::IsSecretHash(stored)) return;
    // The WHERE on the old plain value means the update changes only rows that still hold that
    // exact value.
    dm.QueryExec(dm.IBQuery1, std::string("UPDATE SERVERADMIN SET ") + column + " = ? WHERE " + column + " = ?",
                 {platform::HashSecret(platform::LowerCase(stored)), stored});
}

// ---- sites -------------------------------------------------------------------------------------------------

std::string GetServerGroups(const TTexts&)
{
    TCallDatamod dm;
    // GetStyle3 stops before the body, so the body tag is added here ahead of the site list.
    return GetStyle3() + "<body topmargin=\"5\" leftmargin=\"8\" bgcolor=\"#F7F7F7\" > " + GetTheGroups(*dm);
}

std::string EditSite(const TTexts& args)
{
    // args[0] is the group and args[1] the site. When either is empty, only the page head and
    // script are answered.
    const std::string& groupname = args[0];
    const std::string& siteName = args[1];
    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                       R"(<script language="JavaScript">
function showWarning() {
window.open("../help/pagetitles.asp", "", "width=600,height=400");
}
</script>
</head>
)";
    if (groupname.empty() || siteName.empty()) return html;
    TCallDatamod dm;
    const bool found = FindSite(*dm, siteName);
    const std::string group = platform::HtmlText(groupname);
    std::string site = siteName;
    std::string allowed;
    std::string title;
    // For any name other than "New Profile" the site's stored count is shown; a name without a row
    // gets an empty count box and a title of its own.
    if (siteName != kNewProfile) {
        title = "Edit Profile " + platform::HtmlText(site) + " (Group:" + " - " + group + ") ";
        if (found) allowed = dm->IBQuery1.FieldByName("NUMALLOWED").AsString();
    } else {
        // A new profile starts with an empty name box and 5 users allowed.
        site.clear();
        allowed = "5";
        title = "Creating a new profile (" + std::string(" - ") + group + ")";
    }
    // The suspended mark is added only when a row was found and its SUSPEND text is "1".
    if (found && dm->IBQuery1.FieldByName("SUSPEND").AsString() == "1") title += " (Profile Suspended)";
    html += "<table border=\"0\" width=\"480\" cellspacing=\"0\" cellpadding=\"0\">"
            "<tr><td colspan=\"2\" ><p class=\"HeaderText\">" +
            title +
            "</p></td></tr></table><br>"
            "<FORM name=\"MyForm\" ID=\"MyForm\" method=\"POST\" action=\"./SaveProfile.asp\" target=\"rbottom\">"
            "<table border=\"0\"  width=\"480\" cellspacing=\"0\" cellpadding=\"0\">"
            "<tr><td>Profile Name&nbsp;&nbsp;</td><td><input type=\"text\" name=\"ProfileName\" size=\"40\" "
            "class=\"LoginText\" value=\"" +
            platform::HtmlAttr(site) +
            "\"><font color=\"red\">*</font></td></tr>"
            "<tr><td>Users allowed&nbsp;&nbsp;</td><td><input type=\"text\" name=\"NumAllowed\" size=\"40\" "
            "class=\"LoginText\" value=\"" +
            platform::HtmlAttr(allowed) +
            "\"><font color=\"red\">*</font></td></tr>"
            "<tr><td class=\"SubmitText\"><img border=\"0\" src=\"../images/ResetProfile.gif\" align=absmiddle>"
            "<a href=\"Javascript:Formsubmit(this);\">    Submit</a></td><td>&nbsp;</td></tr>"
            "</table></form></body></html>";
    return html;
}

std::string SaveSite(const TTexts& args)
{
    // args[1] is the site name and args[2] the allowed-users count; args[0] is not read here.
    const std::string& site = args[1];
    if (Blank(site)) return "Error: Blank Profile name";
    // The name becomes a folder, an SSITE row and text of the administration pages: nothing is made for a name
    // outside the safe alphabet.
    if (const std::string why = core::SafeSiteNameError(site); !why.empty()) return "Error: " + why;
    // Example: " 12 " gives 12, while "12a" or "3000000000" gives nothing, and the call then fails
    // with E_INVALIDARG instead of an error text.
    const std::optional<std::int32_t> numAllowed = WholeNumber(args[2]);
    if (!numAllowed) throw platform::EComError(platform::E_INVALIDARG, "NumAllowed is not a whole number");

    TCallDatamod dm(site);
    const std::string html = SitePageHead(kOnloadBoth);
    // The folder is made whole before the site's row is committed: a save killed on the way leaves a site that is
    // not listed (the next save of it finishes the folder), never one listed with part of its folder.
    const std::string root = TWebGlob::GetFennaryBaseFolder();
    // The template copy keeps the files already in the folder, so saving an existing site again
    // does not overwrite its data.
    CopyTemplate(root, site);
    // Another call making the same site takes its name before its row can be seen: the insert then fails as for a
    // site that is there, and the save waits for that call as for a held row, then updates its row (or makes the
    // row itself, where that call rolled back).
    db::TRowWait wait;
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        // An existing row is updated through its stored SITENAME, so the exact case of the row's
        // name is kept even when the call used another case.
        if (FindSite(*dm, site)) {
            const std::string stored = dm->IBQuery1.FieldByName("SITENAME").AsString();
            dm->QueryExec(dm->IBQuery1, "UPDATE SSITE SET NUMALLOWED = ? WHERE SITENAME = ?", {*numAllowed, stored});
            break;
        }
        try {
            dm->QueryExec(dm->IBQuery1,
                          "INSERT INTO SSITE (SITENAME, NUMALLOWED, SUSPEND, CREATED) VALUES (?, ?, 0, ?)",
                          {site, *numAllowed, core::TSqlParam::DateTime(platform::Now())});
            break;
        } catch (const db::EUniqueViolation&) {
            // TRowWait decides whether a retry is still due, from the time this round started;
            // when it gives up, the unique violation goes to the caller.
            if (!wait.Again(started)) throw;
        }
    }
    dm->IBTransaction1.CommitRetaining();
    // The creating administrator's name is trimmed. Without a SERVERADMIN row it is empty, and
    // GiveSiteItsAdministrator then uses "admin".
    const std::string admin = OpenServerAdmin(*dm) ? platform::Trim(AdminField(*dm, "USERNAME")) : std::string();
    // The administrator line is empty for a site that already had users, so a plain update answers
    // just the name and " updated".
    return html + GiveSiteItsAdministrator(root, site, admin) + platform::HtmlText(site) + " updated";
}

std::string DeleteSite(const TTexts& args)
{
    const std::string& site = args[1];
    // "New Profile" is the placeholder name of the edit page, so it is never deleted as a site.
    if (Blank(site) || site == kNewProfile) return "Error: SiteName not filled in properly";
    TCallDatamod dm(site);
    std::string html = SitePageHead(kOnloadLeft);
    // The delete matches the name without regard to case, so every case variant of the name is
    // removed together.
    dm->QueryExec(dm->IBQuery1, "DELETE FROM SSITE WHERE UPPER(SITENAME) = UPPER(?)", {site});
    const bool deleted = dm->IBQuery1.RowsAffected() > 0;
    dm->IBTransaction1.CommitRetaining();
    // Success is reported only when rows were removed and a fresh lookup after the commit finds
    // none.
    if (deleted && !FindSite(*dm, site))
        html += "<TR><TD>Existing profile (" + platform::HtmlText(site) + ") deleted</TD><TR>";
    else
        html += "<TR><TD>Error: Could not delete profile (" + platform::HtmlText(site) + ")</TD><TR>";
    return html + GetEndTable() + GetEndPage();
}

std::string SuspendSite(const TTexts& args)
{
    const std::string& site = args[1];
    if (Blank(site) || site == kNewProfile) return "Error: SiteName not filled in properly";
    TCallDatamod dm;
    const std::string html = SitePageHead(kOnloadLeft);
    if (!FindSite(*dm, site))
        return html + "<TR><TD>Error: Could not suspend profile (" + platform::HtmlText(site) + ")</TD><TR>";
    const std::string stored = dm->IBQuery1.FieldByName("SITENAME").AsString();
    // The update toggles the flag: "0" becomes 1, and any other stored text, "1" included, becomes
    // 0.
    const int newValue = dm->IBQuery1.FieldByName("SUSPEND").AsString() == "0" ? 1 : 0;
    dm->QueryExec(dm->IBQuery1, "UPDATE SSITE SET SUSPEND = ? WHERE SITENAME = ?", {newValue, stored});
    dm->IBTransaction1.CommitRetaining();
    // A suspended site refuses logins and calls until it is resumed. The administration pages read the same words
    // for both turns of the toggle; SiteSuspended tells which state the site is in now.
    return html + "<TR><TD>Existing profile (" + platform::HtmlText(site) + ") suspended</TD><TR>";
}

// Whether the site is active, whatever the member's name suggests (the administration pages read it so): "True"
// for an active site and for a name without a row, "False" once the site is suspended.
std::string SiteSuspended(const TTexts& args)
{
    // Here the site name is args[0], not args[1] as in the other site members.
    const std::string& site = args[0];
    if (Blank(site)) return "Error: Blank Profile name";
    TCallDatamod dm;
    // Every row whose name matches regardless of case is checked, and any one of them with SUSPEND
    // "1" makes the answer "False".
    for (FindSite(*dm, site); !dm->IBQuery1.Eof(); dm->IBQuery1.Next()) {
        if (dm->IBQuery1.FieldByName("SUSPEND").AsString() == "1") return "False";
    }
    return "True";
}

std::string GetDataBasesSelect(const TTexts& args)
{
    // An empty profile argument selects "Default" in the list.
    const std::string profile = args[0].empty() ? std::string(kDefaultProfile) : args[0];
    std::vector<std::string> sites;
    {
        // The site names are collected in their own scope, so the data module is freed before the
        // slower folder work below.
        TCallDatamod dm;
        ExecQuery(*dm, dm->IBQuery1, "SELECT SITENAME FROM SSITE WHERE SUSPEND <> 1");
        for (; !dm->IBQuery1.Eof(); dm->IBQuery1.Next())
            sites.push_back(dm->IBQuery1.FieldByName("SITENAME").AsString());
    }
    const std::string root = TWebGlob::GetFennaryBaseFolder();
    std::string html = "<select name=\"profile\" id=\"profile\" size=\"1\" data-mini=\"true\"> ";
    for (const std::string& site : sites) {
        // Sites with an unsafe name or no data root are only listed. For the others, a missing
        // Email folder is filled from the template; CopyTemplate checks again under the lock, so a
        // folder made meanwhile is left alone.
        if (!root.empty() && core::IsSafeSiteName(site) && !HasEmailFolder(root, site)) CopyTemplate(root, site, true);
        // The selected option is found by comparing names without regard to case.
        const bool selected = platform::UpperCase(site) == platform::UpperCase(profile);
        html += std::string("<option ") + (selected ? "selected" : "") + " value=\"" + platform::HtmlAttr(site) +
                "\">" + platform::HtmlText(site) + "</option> ";
    }
    return html + "</select> ";
}

// ---- the server administrator -------------------------------------------------------------------------------

std::string IsServerAdministrator(const TTexts& args)
{
    // args[0] is the user name and args[1] the password; the user name is compared lower-cased on
    // both sides.
    const std::string& username = args[0];
    const std::string& password = args[1];
    TCallDatamod dm;
    if (!OpenServerAdmin(*dm)) return "False";
    const std::string storedUser = AdminField(*dm, "USERNAME");
    const std::string storedPassword = AdminField(*dm, "PASSWORD");
    const std::string storedAnswer = AdminField(*dm, "ANSWER");
    if (platform::LowerCase(username) != platform::LowerCase(storedUser) || !SecretMatches(password, storedPassword))
        return "False";
    // The answer is hashed together with the password only while the password is still plain; a
    // plain answer left behind is hashed later by GetServerPassword.
    if (!platform::IsSecretHash(storedPassword)) {
        // A master database of an older version keeps the values as typed: they are hashed on this first use.
        try {
            HashPlainValue(*dm, "PASSWORD", storedPassword);
            HashPlainValue(*dm, "ANSWER", storedAnswer);
            dm->IBTransaction1.CommitRetaining();
        } catch (const std::exception& error) {
            // A failed hash update is logged and the login still succeeds, since the plain values
            // keep matching.
            core::LogIgnoredError("IsServerAdministrator hashing the stored values", error.what());
        }
    }
    return "True";
}

std::string GetPassData(const TTexts&)
{
    TCallDatamod dm;
    const std::string question = OpenServerAdmin(*dm) ? AdminField(*dm, "QUESTION") : std::string();
    // The question is framed by bars; with no administrator row the answer is "||".
    return "|" + question + "|";
}

std::string SavePassword(const TTexts& args)
{
    const std::string& thePass = args[0];
    const std::string& question = args[1];
    const std::string& answer = args[2];
    if (thePass.empty()) return "Error: Blank password";
    // Both secrets are hashed from their lower-cased text, which is what SecretMatches expects. A
    // blank answer is stored empty and so can never be used to reset the password.
    const std::string passwordHash = platform::HashSecret(platform::LowerCase(thePass));
    const std::string answerHash = answer.empty() ? std::string() : platform::HashSecret(platform::LowerCase(answer));
    TCallDatamod dm;
    if (OpenServerAdmin(*dm)) {
        // The update has no WHERE and so rewrites every SERVERADMIN row; the stored user name is
        // left as it is.
        dm->QueryExec(dm->IBQuery1, "UPDATE SERVERADMIN SET PASSWORD = ?, QUESTION = ?, ANSWER = ?",
                      {passwordHash, question, answerHash});
    } else {
        // Without any row, an administrator row is made under the fixed name "admin".
        dm->QueryExec(dm->IBQuery1,
                      "INSERT INTO SERVERADMIN (USERNAME, PASSWORD, QUESTION, ANSWER) VALUES (?, ?, ?, ?)",
                      {kAdminName, passwordHash, question, answerHash});
    }
    dm->IBTransaction1.CommitRetaining();
    return "Ok";
}

std::string GetServerPassword(const TTexts& args)
{
    // args[0] is the answer to the stored security question; a wrong answer and a missing row both
    // get the same error text.
    const std::string& answer = args[0];
    TCallDatamod dm;
    if (!OpenServerAdmin(*dm)) return "Error: Answer is not correct";
    const std::string storedAnswer = AdminField(*dm, "ANSWER");
    if (!SecretMatches(answer, storedAnswer)) return "Error: Answer is not correct";
    const std::string password = platform::RandomSecret(kOneTimePasswordLength);
    // The drawn password replaces the stored one as a hash, and its only clear copy is in this
    // call's answer.
    dm->QueryExec(dm->IBQuery1, "UPDATE SERVERADMIN SET PASSWORD = ?", {platform::HashSecret(password)});
    // Uses the answer value read before the password update, so a plain stored answer is hashed as
    // well.
    HashPlainValue(*dm, "ANSWER", storedAnswer);
    dm->IBTransaction1.CommitRetaining();
    return "Password = " + password;
}

// ---- the server as a whole -----------------------------------------------------------------------------------

std::string GetLanguages(const TTexts& args)
{
    std::string list = "<select id=\"selLanguage\" name=\"selLanguage\" class=\"LoginText\" size=\"1\" "
                       "data-mini=\"true\">\r\n";
    // args[0] is the language to preselect; AddLanguage compares it without regard to case.
    for (std::string_view language : kLanguages) TWebGlob::AddLanguage(list, std::string(language), args[0]);
    return list + "</select>\r\n";
}

std::string GetUsersUsed(const TTexts&)
{
    TCallDatamod dm;
    // The sum covers unsuspended sites only.
    ExecQuery(*dm, dm->IBQuery1, "SELECT SUM(NUMUSED) NUMUSED FROM SSITE WHERE SUSPEND <> 1");
    const std::string used = dm->IBQuery1.Eof() ? std::string() : dm->IBQuery1.FieldByName("NUMUSED").AsString();
    // An empty text, as for no row or a sum over no rows, is answered as "0".
    return used.empty() ? "0" : used;
}

std::string GetVersion(const TTexts&)
{
    const std::string root = TWebGlob::GetFennaryBaseFolder();
    // Each failure (no data root, no file, no version text, a thrown error) answers an empty text.
    if (root.empty()) return {};
    try {
        const std::string file = platform::ResolveFilePath(root, "Ulvarden3400.exe");
        std::error_code ec;
        if (!fs::exists(file, ec)) return {};
        std::string prodVer = platform::FileVersionText(file);
        if (prodVer.empty())  // a file without a version: nothing to read, as for a failed read
            return {};
        std::string builtVer = prodVer;
        TWebGlob::GetBuild(prodVer, builtVer);
        return prodVer;
    } catch (const std::exception& error) {
        core::LogIgnoredError("GetVersion", error.what());
        return {};
    }
}

std::string GetTheComputerName(const TTexts&)
{
    const std::string name = platform::ComputerName();
    return name.size() > kNetBiosNameLength ? std::string() : name;
}

std::string GetBaseFolder(const TTexts&) { return TWebGlob::GetFennaryBaseFolder(); }
std::string GetRegValue(const TTexts&) { return "Test"; }
std::string GetDisplayVersion(const TTexts&) { return "2011.1.1"; }
std::string GetProductBuild(const TTexts&) { return "1234"; }
std::string GetLogSourcesUsed(const TTexts&) { return "bob"; }
std::string IsValidServerAdmin(const TTexts&) { return "False"; }

using THandler = std::string (*)(const TTexts&);

// Each member row's dispid picks a fixed handler. A dispid not listed throws, which happens when
// the class is built, since MakeClass resolves every member up front.
THandler HandlerOf(platform::DispId dispid)
{
    switch (static_cast<TWebGlobDispid>(dispid)) {
    case kGetRegValue: return GetRegValue;
    case kGetTheComputerName: return GetTheComputerName;
    case kIsServerAdministrator: return IsServerAdministrator;
    case kGetDataBasesSelect: return GetDataBasesSelect;
    case kGetVersion: return GetVersion;
    case kGetDisplayVersion: return GetDisplayVersion;
    case kGetProductBuild: return GetProductBuild;
    case kGetBaseFolder: return GetBaseFolder;
    case kGetLanguages: return GetLanguages;
    case kGetServerGroups: return GetServerGroups;
    case kGetLogSourcesUsed: return GetLogSourcesUsed;
    case kEditSite: return EditSite;
    case kDeleteSite: return DeleteSite;
    case kSuspendSite: return SuspendSite;
    case kSaveSite: return SaveSite;
    case kSiteSuspended: return SiteSuspended;
    case kGetUsersUsed: return GetUsersUsed;
    case kIsValidServerAdmin: return IsValidServerAdmin;
    case kGetPassData: return GetPassData;
    case kSavePassword: return SavePassword;
    case kGetServerPassword: return GetServerPassword;
    }
    throw std::logic_error("a WebGlob member without a handler");
}

platform::TAutoClass<TWebGlob> MakeClass()
{
    platform::TAutoClass<TWebGlob> cls(kProgId, kClsid, kInterfaceId, platform::TThreadingModel::Both,
                                       kClassDescription);
    // The class is registered for administration and, like the member code, is set up once per
    // process through WebGlobClass.
    cls.Administration();
    cls.AddMembers(kWebGlobMembers, [](const platform::TMemberRow& row) -> platform::TMemberCode<TWebGlob> {
        // The handler is looked up once per member. At call time the arguments are passed as texts
        // and the string answer is wrapped in a Variant.
        return [handler = HandlerOf(row.dispid)](TWebGlob&, platform::TArgs& args) {
            return platform::Variant(handler(args.Texts()));
        };
    });
    return cls;
}

}  // namespace

std::unique_ptr<core::TDMGlob> TWebGlob::CreateDatamod(const std::string& ProfileName)
{
    // A blank profile gives a null module, which TCallDatamod turns into an exception. Other
    // profile names all open the master database found under the base folder.
    if (Blank(ProfileName)) return nullptr;
    auto dm = std::make_unique<core::TDMGlob>();
    dm->SetFileName(core::MasterDatabaseFile(GetFennaryBaseFolder()));
    dm->OpenTables();
    return dm;
}

void TWebGlob::FreeDatamod(std::unique_ptr<core::TDMGlob> DataModule)
{
    // Freeing closes the tables and rolls back what was not committed; each step logs its own failure.
    DataModule.reset();
}

// With keep set, files already in dest are kept; CopyTemplate relies on this when it copies the
// template into an existing site.
void TWebGlob::CopyAllFiles(const std::string& source, const std::string& dest, bool keep)
{
    core::CopyFolderTree(source, dest, keep);
}

void TWebGlob::GetBuild(std::string& ProdVer, std::string& BuiltVer)
{
    // Positions count from 1, 0 meaning "not found", as the version texts were written for.
    const auto posFrom = [](const std::string& text, std::size_t from) -> std::size_t {
        // from is always at least 1 here (1, a+1 or p+1), so from - 1 never wraps below zero.
        const std::size_t at = text.find('.', from - 1);
        return at == std::string::npos ? 0 : at + 1;
    };
    ProdVer = BuiltVer;
    const std::size_t a = posFrom(ProdVer, 1);
    const std::size_t p = posFrom(ProdVer, a + 1);
    ProdVer = (p == 0 ? std::string() : ProdVer.substr(0, p - 1)) + ".0.0";
    const std::size_t b = posFrom(BuiltVer, p + 1);
    // Keeps at most 20 characters after the third dot; when there is no third dot, b is 0 and the
    // whole text is kept.
    BuiltVer = b < BuiltVer.size() ? BuiltVer.substr(b, 20) : std::string();
}

void TWebGlob::AddLanguage(std::string& List, const std::string& Lang, const std::string& DefLang)
{
    // The option text and value are the language name as given, and the " selected " marker is set
    // on a match without regard to case.
    const char* marker = platform::LowerCase(Lang) == platform::LowerCase(DefLang) ? " selected " : "";
    List += "<option value=\"" + Lang + "\" " + marker + ">" + Lang + "</option>\r\n";
}

std::string TWebGlob::GetFennaryBaseFolder()
{
    std::string text;
    // The base folder is the DataPath value under the control key, with a trailing backslash added
    // by AddBackSlash. Callers check for an empty root before using it for files.
    GetLocalRegString("Control", "DataPath", text, "");
    return core::AddBackSlash(text);
}

void TWebGlob::GetLocalRegString(const std::string&, const std::string& ValueName, std::string& Text,
                                 const std::string&)
{
    // The section and default arguments are not used: the value always comes from
    // platform::kControlKey, as read by RegReadString.
    Text = platform::RegReadString(platform::kControlKey, ValueName);
}

const platform::TClassDef& WebGlobClass()
{
    // The class is built on the first call only, and every later call returns the same static
    // instance.
    static const platform::TAutoClass<TWebGlob> cls = MakeClass();
    return cls;
}

}  // namespace siteadmin
