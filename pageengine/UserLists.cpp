/*
 * Answers the user-list and password-recovery members from the USERS table of a call's data
 * module. The routines that query USERS use the shared DM.Query1; GetVisibleFinal and GetParm
 * instead read TableUsers after positioning it on one user. Recovery runs GetUserPasswordFinal,
 * which consults the guess brake, lets RecoverPassword check the answer and store a new password,
 * and then tells the brake whether the name succeeded. The registrations at the end bind the
 * member names to these routines; three of them set the language English and a site parameter name
 * through InEnglish.
 */
#include "pageengine/UserLists.h"

#include <algorithm>
#include <stdexcept>

#include "core/Cipher.h"
#include "core/DataWeb.h"
#include "core/RecordOwners.h"
#include "core/Reminders.h"
#include "core/Translate.h"
#include "core/ViewPerms.h"
#include "pageengine/Builders.h"
#include "pageengine/GuessBrake.h"
#include "pageengine/Login.h"
#include "platform/Escape.h"
#include "platform/PasswordHash.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

const char* const kCrLf = "\r\n";
// Also the answer for a user without a question: the answers tell no names apart.
const char* const kNoUser = "Error: User not found - Caps lock might be on?";
const char* const kWrongAnswer = "Error: Answer is not correct (or) ";

// One USERS row reduced to its id and name as text, read by ReadUsers.
struct TUserRow {
    std::string id;
    std::string name;
};

// Every user in USERS order.
std::vector<TUserRow> ReadUsers(core::TDM& DM)
{
    // The rows are collected into a vector and Query1 is closed before returning, so callers can
    // open Query1 again while still walking the result.
    std::vector<TUserRow> users;
    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT USERID, USERNAME FROM USERS");
    for (; !query.Eof(); query.Next())
        users.push_back({query.FieldByName("USERID").AsString(), query.FieldByName("USERNAME").AsString()});
    query.Close();
    return users;
}

// Exact, case-sensitive match of whole ids, so "12" does not match "123".
bool Contains(const std::vector<std::string>& list, const std::string& id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The separator goes only between lines: an empty list gives "", and {"a", "b"} gives "a\r\nb"
// with no trailing CR LF.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += kCrLf;
        text += lines[i];
    }
    return text;
}

// A failed log write is recorded as ignored instead of thrown, so the wrong-answer text still
// reaches the caller; only std::exception is caught here.
void AuditRefusal(core::TDM& DM, const std::string& Username)
{
    try {
        core::WriteStringToLog(DM, "Password recovery refused for the user " + Username + ": wrong answer");
    } catch (const std::exception& error) {
        core::LogIgnoredError("GetUserPassword audit log", error.what());
    }
}

struct TView {
    const char* name;
    const char* column;
};

// Maps each view name to the USERS rights column that decides it; View_Calendar and View_Events
// share RCALENDAR. GetParm looks names up exactly.
const TView kViews[] = {
    {"View_Addressbook", "RADDRBOOK"}, {"View_Email", "REMAIL"},         {"View_Calendar", "RCALENDAR"},
    {"View_Events", "RCALENDAR"},      {"View_Tasks", "RTASKS"},         {"View_Notes", "RNOTES"},
    {"View_Campaigns", "RCAMPAIGNS"},  {"View_Opportunities", "ROPPOR"}, {"View_Issues", "RISSUES"},
    {"View_Calls", "RCALLS"},          {"View_Products", "RPRODUCTS"},
};

}  // namespace

std::string GetPassDataFinal(core::TDM& DM, const std::string& Username)
{
    std::string question;
    // A name that does not fit the key skips the query, leaving the question empty, so the answer
    // is "||" just as for an unknown user.
    if (FitsKey(Username)) {
        db::TQuery& query = DM.Query1;
        DM.QueryOpen(query, "SELECT QUESTION FROM USERS WHERE USERNAME = ?", {Username});
        if (!query.IsEmpty()) question = query.FieldByName("QUESTION").AsString();
        query.Close();
    }
    // A question "Pet?" comes back as "|Pet?|".
    return "|" + question + "|";
}

std::string RandomPassword(int length)
{
    // A length of zero or below draws nothing, so a negative length is never converted to a huge
    // size_t; each character is one of the 52 ASCII letters.
    return platform::RandomText("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                length > 0 ? static_cast<std::size_t>(length) : 0);
}

namespace {

const char* const kNewPassword = "Password = ";

std::string RecoverPassword(core::TDM& DM, const std::string& Username, const std::string& Answer)
{
    // Unfit names, unknown names and users whose question is blank all get the same kNoUser text.
    if (!FitsKey(Username)) return kNoUser;
    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT QUESTION, ANSWER FROM USERS WHERE USERNAME = ?", {Username});
    if (query.IsEmpty() || platform::Trim(query.FieldByName("QUESTION").AsString()).empty()) return kNoUser;
    // The stored answer is copied out before Close, because the field is read from the open query.
    const std::string stored = query.FieldByName("ANSWER").AsString();
    query.Close();
    // An empty stored answer would let anyone in with an empty answer.
    if (platform::Trim(stored).empty() ||
        !platform::SameSecretText(platform::LowerCase(Answer), platform::LowerCase(stored))) {
        // Refusal covers both a blank stored answer and a mismatch; comparing lower-cased copies
        // lets "Rex" match "rex".
        AuditRefusal(DM, Username);
        return kWrongAnswer;
    }

    // The column receives the DoEncrypt form of the new ten-letter password; CommitRetaining
    // commits the update and keeps the transaction open for the call's later work.
    const std::string password = RandomPassword(10);
    DM.QueryExec(query, "UPDATE USERS SET PASSWORD = ? WHERE USERNAME = ?", {core::DoEncrypt(password), Username});
    DM.IBTransaction1.CommitRetaining();
    return kNewPassword + password;
}

}  // namespace

std::string GetUserPasswordFinal(core::TDM& DM, const std::string& Username, const std::string& Answer)
{
    // Every answer but a new password counts as a failure of the name (GuessBrake.h).
    TGuess guess{"Password recovery", Username, GuessAddress("")};
    // A braked name or address returns at once, before RecoverPassword looks at the answer.
    if (!MayGuess(DM, guess)) return kBrakedAnswer;
    const std::string answer = RecoverPassword(DM, Username, Answer);
    // A prefix test: only a text beginning with "Password = " counts as success, so kNoUser and
    // kWrongAnswer both count as failures.
    if (answer.rfind(kNewPassword, 0) == 0)
        GuessSucceeded(DM, guess);
    else
        GuessFailed(DM, guess);
    return answer;
}

// Each id is HTML-escaped; for ids 1, 2, 3 the third line is "1,2,3". The "xxxxx" text is a fixed
// literal.
std::string GetUserListFinal(core::TDM& DM)
{
    std::string ids;
    for (const TUserRow& user : ReadUsers(DM)) {
        if (!ids.empty()) ids += ",";
        ids += platform::HtmlText(user.id);
    }
    return JoinLines({"<b>Logged in user:</b>xxxxx&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<br>", "<b>Selected users:</b>", ids});
}

std::string GetUsersUsedFinal(core::TDM& DM, const std::string& UserID, int& position)
{
    // position is reset first, so it stays -1 when UserID is absent. With users A, B, C and UserID
    // "B", position becomes 2 and the result is "3".
    position = -1;
    int count = 0;
    for (const TUserRow& user : ReadUsers(DM)) {
        ++count;
        if (user.id == UserID) position = count;
    }
    return std::to_string(count);
}

std::string GetAllUserListFinal(core::TDM& DM, const std::string& LoggedIn, const std::string& Users,
                                const std::string& Language)
{
    // Rows follow the order of visible; users serves only to find names.
    const std::vector<std::string> visible = core::VisibleUsers(DM, LoggedIn);
    const std::vector<TUserRow> users = ReadUsers(DM);

    std::vector<std::string> selected;
    // Items are trimmed, so "a, b" selects "a" and "b".
    for (const std::string& item : platform::SplitText(Users, ',')) selected.push_back(platform::Trim(item));

    // An id with no USERS row gets an empty name, but its row is still listed.
    auto nameOf = [&users](const std::string& id) {
        const auto it = std::find_if(users.begin(), users.end(), [&id](const TUserRow& u) { return u.id == id; });
        return it == users.end() ? std::string() : it->name;
    };
    // All four captions are read in one batch, and each later lookup goes through captions.Of.
    core::TTranslations captions(DM, Language);
    captions.Read({"Logged in user", "Selected users", "Check all", "Uncheck all"});
    auto translated = [&](const char* text) { return captions.Of(text); };

    std::vector<std::string> lines = {
        "<div align=center>",
        "<p><b>" + platform::HtmlText(translated("Logged in user")) + ":&nbsp;</b>" +
            platform::HtmlText(core::GetUsernameFromUserID(DM, LoggedIn)) + "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<br>",
        "<b>" + platform::HtmlText(translated("Selected users")) + ":</b></p>",
        "<table cellpadding=0 cellspacing=5 align=center>",
    };
    auto row = [&](const std::string& id) {
        // LoggedIn is always checked, even when it is absent from Users.
        const bool checked = id == LoggedIn || Contains(selected, id);
        // The name is escaped as text and the id as an attribute, because the id goes inside
        // value="...".
        return "<tr><td>" + platform::HtmlText(nameOf(id)) +
               "</td><td width=16><input type=\"checkbox\" name=\"users\" value=\"" + platform::HtmlAttr(id) + "\"" +
               (checked ? " checked" : "") + "></td></tr>";
    };
    for (const std::string& id : visible) lines.push_back(row(id));
    lines.push_back(
        "</table><input type=\"button\" name=\"CheckAll\" value=\"" + platform::HtmlAttr(translated("Check all")) +
        "\" onClick=\"checkAll(document.myform.users)\"><input type=\"button\" name=\"UnCheckAll\" "
        "value=\"" +
        platform::HtmlAttr(translated("Uncheck all")) + "\" onClick=\"uncheckAll(document.myform.users)\"></div>");
    return JoinLines(lines);
}

std::string GetParm(core::TDM& DM, const std::string& ViewName)
{
    // Reads the current TableUsers row, so the caller must first position the table on the user,
    // as GetVisibleFinal does; an unknown view name, a null column or any value but 1 falls
    // through to hidden.
    for (const TView& view : kViews) {
        if (ViewName == view.name) {
            const db::TField& field = DM.TableUsers.FieldByName(view.column);
            if (!field.IsNull() && field.AsInteger() == 1) return "style=\"visibility:none\"";
            break;
        }
    }
    return "style=\"visibility:hidden\"";
}

std::string GetVisibleFinal(core::TDM& DM, const std::string& Views, const std::string& UserID)
{
    // Unknown users get 48 bars, regardless of how many views were asked for.
    const std::string bars(48, '|');
    const std::string userID = FindUserIDNoCase(DM, UserID);
    // Locate positions TableUsers on the user, and every GetParm call below reads that row.
    if (userID.empty() || !DM.CheckTableOpen(DM.TableUsers).Locate("USERID", userID)) return bars;
    std::string text;
    // "View_Email|View_Tasks" gives two attributes joined by one "|".
    const std::vector<std::string> views = platform::SplitText(Views, '|');
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (i > 0) text += "|";
        text += GetParm(DM, views[i]);
    }
    return text;
}

namespace {

// siteParam defaults to "DataFromPath"; GetUserPassword passes "Profile" instead.
TBuilderOptions InEnglish(std::string siteParam = "DataFromPath")
{
    TBuilderOptions options;
    options.siteParam = std::move(siteParam);
    options.language = "English";
    return options;
}

const TBuilderRegistration kGetPassData(
    "GetPassData", [](TCall& call) { return GetPassDataFinal(call.DM(), call.Arg("Username")); }, InEnglish());

const TBuilderRegistration kGetUserPassword(
    "GetUserPassword",
    [](TCall& call) { return GetUserPasswordFinal(call.DM(), call.Arg("Username"), call.Arg("Answer")); },
    InEnglish("Profile"));

const TBuilderRegistration kGetUserList("GetUserList", [](TCall& call) { return GetUserListFinal(call.DM()); });

const TBuilderRegistration kGetMyUsers("GetMyUsers", [](TCall& call) {
    return GetAllUserListFinal(call.DM(), call.Arg("LoggedIn"), call.Arg("Users"), call.Arg("Language"));
});

const TBuilderRegistration kGetUsersUsed("GetUsersUsed", [](TCall& call) {
    // GetUsersUsed asks for an empty id and ignores position, so the member answers only the user
    // count.
    int position = -1;
    return GetUsersUsedFinal(call.DM(), "", position);
});

// GetFileMenu answers the id of the user named "anonymous".
const TBuilderRegistration kGetFileMenu("GetFileMenu",
                                        [](TCall& call) { return GetUserIDFromUsernameFinal(call.DM(), "anonymous"); });

const TBuilderRegistration kGetVisible(
    "GetVisible", [](TCall& call) { return GetVisibleFinal(call.DM(), call.Arg("Views"), call.Arg("UserID")); },
    InEnglish());

}  // namespace

}  // namespace pageengine
