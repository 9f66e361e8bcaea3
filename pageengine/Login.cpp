#include "pageengine/Login.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/Cipher.h"
#include "core/DataWeb.h"
#include "core/DateFormat.h"
#include "core/Reminders.h"
#include "core/SendEmail.h"
#include "pageengine/Builders.h"
#include "pageengine/GuessBrake.h"
#include "pageengine/Sessions.h"
#include "platform/Escape.h"
#include "platform/PasswordHash.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

// USERID, USERNAME and the record keys hold at most 18 characters: a longer text names no row.
constexpr std::size_t kKeyWidth = 18;

std::size_t Characters(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

// The modules of the rights string, in order.
const char* const kModules[] = {"Addrbook", "Email",     "Calendar", "Tasks",     "Notes",
                                "Calls",    "Oppor",     "Quotes",   "Orders",    "Invoices",
                                "Receipts", "CredNotes", "Issues",   "Campaigns", "Products"};

// Now to the whole second, as the keep-alive writes it.
platform::TDateTime NowToTheSecond()
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    platform::DecodeDateTime(platform::Now(), y, m, d, h, n, s, ms);
    return platform::EncodeDateTime(y, m, d, h, n, s, 0);
}

// In the month names of the data module's locale, as every other date of a page.
std::string ReminderTimes(const core::TgtRegionalSettings& regional, platform::TDateTime start,
                          platform::TDateTime finish)
{
    static const char* const kPattern = "d mmm yyyy hh:mm AM/PM";
    return core::FormatLocalDateTime(regional, kPattern, start) + " - " +
           core::FormatLocalDateTime(regional, kPattern, finish);
}

long long Milliseconds(platform::TDateTime time) { return std::llround(time * 86400000.0); }

struct TReminder {
    platform::TDateTime due = 0;
    std::string type;
    std::string localID;
    std::string transType;
    bool mailFailed = false;
};

}  // namespace

bool FitsKey(const std::string& text) { return Characters(text) <= kKeyWidth; }

std::string GetSecValue(core::TDM& DM, const std::string& FieldName)
{
    // 1 grants, anything else (empty too) refuses: the rule of the menus and of the server's checks.
    const std::string value = platform::Trim(DM.TableUsers.FieldByName(platform::UpperCase(FieldName)).AsString());
    return value == "1" ? "x" : "o";
}

std::string GetSecValues(core::TDM& DM, const std::string& ModuleName)
{
    std::string text = ModuleName;
    for (const char* letter : {"r", "i", "m", "d"}) text += GetSecValue(DM, letter + ModuleName);
    return text;
}

std::string GetRightsString(core::TDM& DM)
{
    std::string rights = "Glanceoooo";
    for (const char* module : kModules) rights += GetSecValues(DM, module);
    return rights;
}

bool LocateUserByName(core::TDM& DM, const std::string& Username)
{
    if (Username.empty() || !FitsKey(Username)) return false;
    db::TQuery& users = DM.CheckTableOpen(DM.TableUsers);
    users.First();
    // The search compares as SQL does (trailing blanks ignored); the name must match as it stands.
    return users.Locate("USERNAME", Username) && users.FieldByName("USERNAME").AsString() == Username;
}

std::string FindUserIDNoCase(core::TDM& DM, const std::string& UserID)
{
    if (UserID.empty() || !FitsKey(UserID)) return {};
    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT USERID FROM USERS WHERE UPPER(USERID) = UPPER(?)", {UserID});
    std::string found;
    for (; !query.Eof() && found.empty(); query.Next()) {
        const std::string id = query.FieldByName("USERID").AsString();
        if (platform::SameText(id, UserID)) found = id;
    }
    query.Close();
    return found;
}

bool IsContactID(core::TDM& DM, const std::string& UniqueID)
{
    if (UniqueID.empty() || !FitsKey(UniqueID)) return false;
    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT UNIQUE_ID FROM ADDRBOOK WHERE UNIQUE_ID = ?", {UniqueID});
    bool found = false;
    for (; !query.Eof() && !found; query.Next()) found = query.FieldByName("UNIQUE_ID").AsString() == UniqueID;
    query.Close();
    return found;
}

long long MinutesBetween(platform::TDateTime now, platform::TDateTime then)
{
    const long long milliseconds = Milliseconds(now) - Milliseconds(then);
    return (milliseconds < 0 ? -milliseconds : milliseconds) / 60000;
}

namespace {

// The login's answer, its session not yet recorded: "False", "LoggedIn", or the rights string of the user or the
// contact whose key is in userId.
std::string CheckLogin(core::TDM& DM, const std::string& Username, const std::string& MyPassword, const std::string& IP,
                       std::string& userId)
{
    if (!LocateUserByName(DM, Username)) {
        if (!IsContactID(DM, Username)) return "False";
        userId = Username;
        return kContactRights;
    }

    db::TQuery& users = DM.TableUsers;
    core::PasswordKey();  // a broken key setting fails the call instead of refusing every password
    std::string typed;
    try {
        typed = core::DoEncrypt(MyPassword);
    } catch (const core::ECipherError&) {
        return "False";  // characters no stored password can hold
    }
    if (!platform::SameSecretText(typed, users.FieldByName("PASSWORD").AsString())) return "False";

    const db::TField& loggedIn = users.FieldByName("LOGGEDIN");
    const std::string loggedIP = users.FieldByName("LOGGEDIP").AsString();
    if (!loggedIn.IsNull() && MinutesBetween(platform::Now(), loggedIn.AsDateTime()) == 0 &&
        !platform::Trim(loggedIP).empty() && loggedIP != IP)
        return "LoggedIn";
    userId = users.FieldByName("USERID").AsString();
    return GetRightsString(DM);
}

}  // namespace

std::string IsValidPasswordFinal(core::TDM& DM, const std::string& Username, const std::string& MyPassword,
                                 const std::string& IP, const std::string& SessionID)
{
    RequireNewSessionId(SessionID);  // before anything is tested or counted
    TGuess guess{"Login", Username, GuessAddress(IP)};
    if (!MayGuess(DM, guess)) return "False";  // braked: the password is not tested
    std::string userId;
    const std::string answer = CheckLogin(DM, Username, MyPassword, IP, userId);
    if (answer == "False") {
        GuessFailed(DM, guess);
        return answer;
    }
    GuessSucceeded(DM, guess);
    // Each login is a row of its own: logins of one user at once (two tabs, a shared login) never meet on one row.
    if (!userId.empty()) RecordSession(DM, userId, answer == kContactRights, SessionID, IP);
    return answer;
}

bool IsValidProfAdminFinal(const std::string& DataFromPath, const std::string& Username, const std::string& Password)
{
    using platform::LowerCase;
    const bool site = LowerCase(DataFromPath) == LowerCase(platform::ReadSetting("ProfAdminSite", "wubz"));
    const bool user = LowerCase(Username) == LowerCase(platform::ReadSetting("ProfAdminUser", "qyx"));
    const bool password =
        platform::SameSecretText(LowerCase(Password), LowerCase(platform::ReadSetting("ProfAdminPassword", "qyx")));
    return site && user && password;
}

std::string ReminderPopupLine(const core::TgtRegionalSettings& regional, const std::string& caption,
                              platform::TDateTime start, platform::TDateTime finish)
{
    return "Reminder: (" + platform::JsString(caption) + ") From:" + ReminderTimes(regional, start, finish) + " \\n";
}

TReminderStep ReminderStep(bool mailFailed, platform::TDateTime due, platform::TDateTime now)
{
    // Compared in whole milliseconds: a time read back from the database is not always the same double.
    const long long at = Milliseconds(now), when = Milliseconds(due);
    if (at <= when && when < at + 60000) return TReminderStep::Fire;
    if (!mailFailed || at < when) return TReminderStep::Wait;
    return at >= when + 86400000LL ? TReminderStep::GiveUp : TReminderStep::Retry;
}

std::string StayLoggedInFinal(core::TDM& DM, const std::string& DataFromPath, const std::string& Username,
                              const std::string& IP)
{
    if (!FitsKey(Username)) return {};
    // Contacts have no keep-alive record and no reminders.
    if (IsContactID(DM, Username)) return {};

    DM.QueryExec(DM.Query1, "UPDATE USERS SET LOGGEDIN = ?, LOGGEDIP = ? WHERE USERID = ?",
                 {core::TSqlParam::DateTime(NowToTheSecond()), IP, Username});
    DM.QueryOpen(DM.TableUsers, "SELECT * FROM USERS WHERE USERID = ?", {Username});
    // The reminders of a user who no longer exists go without a mail.
    if (DM.TableUsers.IsEmpty()) {
        DM.QueryExec(DM.Query1, "DELETE FROM REMINDERS WHERE USERID = ?", {Username});
        if (DM.Query1.RowsAffected() > 0)
            core::WriteStringToLog(DM, "Reminders of user " + Username + ", who no longer exists, removed unsent");
        DM.IBTransaction1.CommitRetaining();
        return {};
    }

    // The rows are read first: firing one deletes every row of its event. A site database made before failed
    // mails were marked keeps a failed reminder until its minute has passed, as before.
    std::vector<TReminder> reminders;
    DM.QueryOpen(DM.TableReminders, "SELECT * FROM REMINDERS WHERE USERID = ?", {Username});
    const bool marksFailures = DM.TableReminders.FieldExists("MAILFAILED");
    for (db::TQuery& rows = DM.TableReminders; !rows.Eof(); rows.Next()) {
        reminders.push_back({rows.FieldByName("REMDATE").AsDateTime(), rows.FieldByName("REMTYPE").AsString(),
                             rows.FieldByName("LOCALID").AsString(), rows.FieldByName("TRANSTYPE").AsString(),
                             marksFailures && !rows.FieldByName("MAILFAILED").IsNull()});
    }
    const std::string unmarked = marksFailures ? " AND MAILFAILED IS NULL" : "";

    const platform::TDateTime now = platform::Now();
    std::string popups;
    for (const TReminder& reminder : reminders) {
        const TReminderStep step = ReminderStep(reminder.type != "popup" && reminder.mailFailed, reminder.due, now);
        const core::TSqlParams row = {reminder.localID, reminder.transType, reminder.type};
        if (step == TReminderStep::Wait) continue;
        if (step == TReminderStep::GiveUp) {
            DM.QueryExec(DM.Query1, "DELETE FROM REMINDERS WHERE LOCALID = ? AND TRANSTYPE = ? AND REMTYPE = ?", row);
            core::WriteStringToLog(DM, "Reminder mail of " + reminder.transType + " " + reminder.localID +
                                           " for user " + Username + " not sent within a day of its time: removed");
            continue;
        }
        bool done = true;
        try {
            db::TQuery& event = DM.TableEvents;
            DM.QueryOpen(event, "SELECT * FROM EVENTS WHERE EVENTID = ?", {reminder.localID});
            const bool found = !event.IsEmpty();
            std::string caption = found ? platform::Trim(event.FieldByName("CAPTION").AsString()) : std::string();
            if (caption.empty()) caption = "No caption";
            const platform::TDateTime start = found ? event.FieldByName("FSTART").AsDateTime() : 0;
            const platform::TDateTime finish = found ? event.FieldByName("FINISH").AsDateTime() : 0;
            if (reminder.type == "popup") {
                if (found) popups += ReminderPopupLine(DM.Regional, caption, start, finish);
            } else if (!found) {
                // The event is gone: nothing to remind of, and no address to send from.
                core::WriteStringToLog(DM, "Reminder mail of " + reminder.transType + " " + reminder.localID +
                                               ", which no longer exists, removed unsent");
            } else {
                const std::string account = found ? event.FieldByName("REMACCOUNT").AsString() : std::string();
                const std::string uniqueID = found ? event.FieldByName("UNIQUE_ID").AsString() : std::string();
                std::string report;
                // A message that did not go out keeps its reminder.
                done = core::SendEmailFinal(DM, DataFromPath, Username, uniqueID, "", account, account,
                                            "Reminder: (" + caption +
                                                ") From:" + ReminderTimes(DM.Regional, start, finish),
                                            caption, "", "", report);
            }
        } catch (const std::exception& error) {
            core::LogIgnoredError("StayLoggedIn reminder " + reminder.localID, error.what());
        }
        if (done) {
            // Every row of the event goes, but a mail still to be tried again stays; this row goes in any case (a
            // retried mail that went out is not sent again).
            DM.QueryExec(DM.Query1, "DELETE FROM REMINDERS WHERE LOCALID = ?" + unmarked, {reminder.localID});
            if (reminder.mailFailed)
                DM.QueryExec(DM.Query1, "DELETE FROM REMINDERS WHERE LOCALID = ? AND TRANSTYPE = ? AND REMTYPE = ?",
                             row);
        } else if (marksFailures && !reminder.mailFailed) {
            core::LogIgnoredError("StayLoggedIn reminder " + reminder.localID,
                                  "the reminder mail was not sent: it is tried again at the next keep-alives");
            DM.QueryExec(DM.Query1,
                         "UPDATE REMINDERS SET MAILFAILED = ? WHERE LOCALID = ? AND TRANSTYPE = ? AND REMTYPE = ?",
                         {core::TSqlParam::DateTime(now), reminder.localID, reminder.transType, reminder.type});
        }
    }
    DM.IBTransaction1.CommitRetaining();
    return popups;
}

std::string UserLogoutFinal(core::TDM& DM, const std::string& User, const std::string& SessionID)
{
    // Only the session the call names ends, and only when it is the session of User (no User names nobody's): a
    // logout cannot end the sessions of others, and says so. A session already ended answers as a fresh logout.
    if (platform::Trim(User).empty() || !EndSession(DM, SessionID, User))
        return FindSession(DM, SessionID) ? "Not logged out: the session belongs to another user" : "Done";
    const std::string userID = FindUserIDNoCase(DM, User);
    if (!userID.empty()) {
        DM.QueryExec(DM.Query1, "UPDATE USERS SET LOGGEDOUT = ?, LOGGEDIP = '' WHERE USERID = ?",
                     {core::TSqlParam::DateTime(platform::Now()), userID});
        DM.TableUsers.Close();
    }
    return "Done";
}

bool IsValidSessionFinal(core::TDM& DM, const std::string& UserID, const std::string& SessionID)
{
    const std::optional<core::TCaller> caller = FindSession(DM, SessionID);  // refuses an id no session can have
    return caller && !UserID.empty() && FitsKey(UserID) && caller->UserID() == UserID;
}

std::string GetUserIDFromUsernameFinal(core::TDM& DM, const std::string& Username)
{
    if (LocateUserByName(DM, Username)) return DM.TableUsers.FieldByName("USERID").AsString();
    return IsContactID(DM, Username) ? Username : std::string();
}

namespace {

TBuilderOptions Answering(std::optional<std::string> noSite, std::optional<std::string> failure = {})
{
    TBuilderOptions options;
    options.noSiteAnswer = std::move(noSite);
    options.failureAnswer = std::move(failure);
    return options;
}

const TBuilderRegistration kIsValidPassword("IsValidPassword", [](TCall& call) {
    return IsValidPasswordFinal(call.DM(), call.Arg("Username"), call.Arg("MyPassword"), call.Arg("IP"),
                                call.Arg("SessionID"));
});

const TBuilderRegistration kIsValidProfAdmin("IsValidProfAdmin", [](TCall& call) {
    return std::string(
        IsValidProfAdminFinal(call.Arg("DataFromPath"), call.Arg("Username"), call.Arg("Password")) ? "True" : "False");
});

const TBuilderRegistration kStayLoggedIn(
    "StayLoggedIn",
    [](TCall& call) {
        return StayLoggedInFinal(call.DM(), call.Arg("DataFromPath"), call.Arg("Username"), call.Arg("IP"));
    },
    Answering("", ""));

const TBuilderRegistration kUserLogout("UserLogout", [](TCall& call) {
    return UserLogoutFinal(call.DM(), call.Arg("User"), call.Arg("SessionID"));
});

const TBuilderRegistration kIsValidSession(
    "IsValidSession",
    [](TCall& call) {
        return std::string(IsValidSessionFinal(call.DM(), call.Arg("UserID"), call.Arg("SessionID")) ? "True"
                                                                                                     : "False");
    },
    Answering("False"));

const TBuilderRegistration kGetUserIDFromUsername("GetUserIDFromUsername", [](TCall& call) {
    return GetUserIDFromUsernameFinal(call.DM(), call.Arg("Username"));
});

}  // namespace

}  // namespace pageengine
