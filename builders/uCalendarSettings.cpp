// The small members of the calendar screen: the browser calendar's settings of a user, the other users (the
// recipients of a quick message), the user's quick messages, one message and its deletion, and the two template
// dialogs of the calendar (the event dialog and a named calendar dialog).
//
// Every id and text reaches SQL bound; subjects and user names are escaped where they land. Quick messages are
// written and read in the line format of pageengine/QuickMessages.h.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DataWeb.h"
#include "core/FieldValues.h"
#include "core/FuncsWeb.h"
#include "core/RecordOwners.h"
#include "core/TemplateEngine.h"
#include "pageengine/Builders.h"
#include "pageengine/QuickMessages.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

// Reads the named column of the query's current row as text.
std::string FieldText(db::TQuery& query, const char* name) { return query.FieldByName(name).AsString(); }

// True only for a non-empty run of ASCII digits with no sign, blank or point: "30" passes, while "
// 30", "-1", "3.5" and "" fail.
bool IsWholeNumber(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// ---- Settings

std::string LoadCalendarSettingsFinal(core::TDM& DM, const std::string& UserID)
{
    // DM.Query1 is shared by the builders, so this function opens it and closes it again before
    // returning.
    db::TQuery& users = DM.Query1;
    const char* select = "SELECT CALMINHRS, CALMINMIN, CALMAXHRS, CALMAXMIN, CALSLOTMIN, CALDAYONE FROM USERS "
                         "WHERE USERID = ?";
    DM.QueryOpen(users, select, {UserID});
    // An existing user whose CALMINHRS is blank gets the defaults written. An unknown user has no
    // row, skips this step and leaves all six values empty.
    if (!users.Eof() && platform::Trim(FieldText(users, "CALMINHRS")).empty()) {
        // The same query object runs the UPDATE, so the open SELECT is closed first.
        users.Close();
        DM.QueryExec(users,
                     "UPDATE USERS SET CALMINHRS = '08', CALMAXHRS = '17', CALMINMIN = '00', CALMAXMIN = '00', "
                     "CALSLOTMIN = '30', CALDAYONE = 0 WHERE USERID = ?",
                     {UserID});
        // CommitRetaining makes the defaults durable and keeps the transaction open, so the
        // reopened SELECT reads the values just written.
        DM.IBTransaction1.CommitRetaining();
        DM.QueryOpen(users, select, {UserID});
    }
    std::string minHrs, minMin, maxHrs, maxMin, slot, dayOne;
    if (!users.Eof()) {
        minHrs = FieldText(users, "CALMINHRS");
        minMin = FieldText(users, "CALMINMIN");
        maxHrs = FieldText(users, "CALMAXHRS");
        maxMin = FieldText(users, "CALMAXMIN");
        // Only the slot and the first day are trimmed, because they are written into the script
        // bare. The hours and minutes go inside quoted strings through JsString.
        slot = platform::Trim(FieldText(users, "CALSLOTMIN"));
        dayOne = FieldText(users, "CALDAYONE");
    }
    users.Close();
    // The options are script: a value that is empty or no number would stop the page's script, so the defaults
    // stand in (a new user has no first day of the week yet).
    if (!IsWholeNumber(slot)) slot = "30";
    dayOne = platform::Trim(dayOne);
    // Accepts only a single digit from 0 to 6. The string compare is sound because the size is 1:
    // "6" stays, while "7", "12" and "x" become "0".
    if (!IsWholeNumber(dayOne) || dayOne.size() > 1 || dayOne > "6") dayOne = "0";
    // Returns object-literal entries ending in ", ", for placing among other options. With the
    // defaults it yields minTime: "08:00", maxTime: "17:00", slotMinutes: 30, firstDay: 0,
    // weekends: true.
    return "minTime:     \"" + platform::JsString(minHrs) + ":" + platform::JsString(minMin) + "\", " +
           "maxTime:     \"" + platform::JsString(maxHrs) + ":" + platform::JsString(maxMin) + "\", " +
           "slotMinutes: " + slot + ", " + "firstDay:    " + dayOne + ", " + "weekends:    true, ";
}

// ---- Users and messages

std::string GetUsersFinal(core::TDM& DM, const std::string& UserID)
{
    db::TQuery& users = DM.Query1;
    // Lists every user but the caller, by name and then id. An unknown UserID excludes no one, and
    // an empty result still returns "<table></table>".
    DM.QueryOpen(users, "SELECT USERID, USERNAME FROM USERS WHERE USERID <> ? ORDER BY USERNAME, USERID", {UserID});
    std::string text = "<table>";
    for (; !users.Eof(); users.Next())
        text += "<tr><td>" + platform::HtmlText(FieldText(users, "USERNAME")) + "</td>" +
                "<td><input type=\"checkbox\" name=\"" + platform::HtmlAttr(FieldText(users, "USERID")) +
                "\" value=\"True\"></td></tr>";
    users.Close();
    return text + "</table>";
}

// One message as shown: the formatted date, the subject, the sender's id, and the text with real
// line breaks.
struct TParsedMsg {
    std::string MyDate, MySub, MyUsr, MyMsg;
};

// One stored line as the pages show it; the sender is the USERID of an existing user, else empty.
TParsedMsg ParseMsg(core::TDM& DM, const std::string& line)
{
    const pageengine::TQuickMessageParts parts = pageengine::SplitQuickMessage(line);
    TParsedMsg msg;
    // The stored time is rendered like "Mon 05 Jan 2015 09:30 AM".
    msg.MyDate = platform::FormatDateTime("ddd dd mmm yyyy hh:nn AM/PM", pageengine::QuickMessageTime(parts.time));
    msg.MySub = parts.subject;
    db::TQuery& users = DM.Query1;
    // The lookup reuses DM.Query1, so a caller must not be iterating Query1 when it calls
    // ParseMsg.
    DM.QueryOpen(users, "SELECT USERID FROM USERS WHERE USERID = ?", {parts.sender});
    // Empty when no user has the stored sender id, so a sender who has since been removed shows no
    // one.
    msg.MyUsr = users.Eof() ? std::string() : users.Field(0).AsString();
    users.Close();
    // The stored text marks line breaks with the word "CRLF", and these become "\r\n" again.
    msg.MyMsg = platform::ReplaceAll(parts.text, "CRLF", "\r\n");
    return msg;
}

std::string GetMessagesFinal(core::TDM& DM, const std::string& UserID)
{
    std::string text = "<table border=\"0\" width=\"100%\" cellpadding=\"0\" style=\"border-collapse: collapse\">";
    try {
        db::TQuery& users = DM.Query1;
        DM.QueryOpen(users, "SELECT MESSAGES FROM USERS WHERE USERID = ?", {UserID});
        // All lines are taken from the blob and the query is closed before the loop, because each
        // ParseMsg call reopens Query1.
        const std::vector<std::string> lines =
            users.Eof() ? std::vector<std::string>() : pageengine::QuickMessageLines(users.Field(0).AsBlob());
        users.Close();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const TParsedMsg msg = ParseMsg(DM, lines[i]);
            // n is the zero-based position in the stored lines, passed to the row's EditMessage
            // and DeleteMessage calls.
            const std::string n = std::to_string(i);
            text += "<tr><td width=100%>" + platform::HtmlText(msg.MySub) + "</td>" +
                    "<td width=16><a data-ajax=\"false\" class=\"calmouseover\" href=\"JavaScript:EditMessage(" + n +
                    ");\"><img border=\"0\" src=\"./images/Edit.gif\" title=\"Click here to edit message\" ></a</td>" +
                    "<td width=16><a data-ajax=\"false\" class=\"calmouseover\" href=\"JavaScript:DeleteMessage(" + n +
                    ");\"><img border=\"0\" src=\"./images/Delete.gif\" title=\"Click here to delete message\" >"
                    "</a></td></tr>";
        }
    } catch (const std::exception& error) {
        // Any std::exception is logged and swallowed. The rows already built stay, and the closing
        // tag is still added below.
        core::LogIgnoredError("GetMessages", error.what());  // the list ends here; the table is closed
    }
    return text + "</table>";
}

std::string GetMessageFinal(core::TDM& DM, const std::string& UserID, const std::string& MsgNum)
{
    // QuickMessageAt finds the stored line for MsgNum, and ParseMsg turns it into its shown parts.
    const TParsedMsg msg = ParseMsg(DM, pageengine::QuickMessageAt(DM, UserID, MsgNum));
    // The reply is the four parts joined by "|", in the order date|subject|sender|text, with
    // nothing escaped.
    return msg.MyDate + "|" + msg.MySub + "|" + msg.MyUsr + "|" + msg.MyMsg;
}

// ---- Dialogs

// Fills a template of the calendar folder for the event EventID; an EventID that names no event shows a new
// record's values.
std::string FillCalendarTemplate(core::TDM& DM, const std::string& path, const std::string& EventID,
                                 core::TParseArgs args)
{
    // Visibility of the event is checked before its row is read.
    core::RequireRecordVisible(DM, "EVENTS", EventID);
    // DM.TableEvents is left open on the event's row while ParseFile fills the template.
    DM.QueryOpen(DM.TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = ?", {EventID});
    // No row for EventID switches the template to a new record's values.
    if (DM.TableEvents.Eof()) args.Operation = "New";
    std::vector<std::string> list;
    core::ParseFile(DM, path, list, args);
    std::string text;
    // The template's lines are joined with CRLF. The trim then drops the trailing break and any
    // surrounding blanks.
    for (const std::string& line : list) text += line + "\r\n";
    return platform::Trim(text);
}

// The template file of a calendar dialog: one plain file name under PageCalendar that exists.
std::string CalendarDialogFile(const std::string& DialogName)
{
    // The three-character string keeps NUL in the set of forbidden characters; a plain C literal
    // would end at it. "." and ".." are refused so the name cannot step out of the folder.
    const bool plain = !DialogName.empty() && DialogName != "." && DialogName != ".." &&
                       DialogName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
    if (!plain)
        throw platform::EComError(platform::E_INVALIDARG, "DialogName: '" + DialogName + "' is not a dialog name");
    const std::string root = core::AddBackSlash(core::GetInstalledDir());
    // For example, "EditEvent" resolves to PageCalendar/EditEvent.htm under the installed
    // directory.
    const std::string path = platform::ResolveFilePath(root, "PageCalendar/" + DialogName + ".htm");
    // A missing path or a directory both fail here, with E_INVALIDARG.
    if (!std::filesystem::is_regular_file(path))
        throw platform::EComError(platform::E_INVALIDARG,
                                  "DialogName: there is no calendar dialog '" + DialogName + "'");
    return path;
}

std::string GetCalendarDialogFinal(core::TDM& DM, const std::string& DialogName, const std::string& EventID,
                                   const std::string& Skin, const std::string& Language, const std::string& year,
                                   const std::string& month, const std::string& day, const std::string& hrs,
                                   const std::string& minutes)
{
    // The name is checked and resolved before the query arguments are filled in or any data is
    // touched.
    const std::string path = CalendarDialogFile(DialogName);
    core::TParseArgs args;
    // The main table is derived from the dialog name. The date and time parts pass to the template
    // as given.
    args.MainTableName = core::GetMainTable(DialogName);
    args.Skin = Skin;
    args.Language = Language;
    args.year = year;
    args.month = month;
    args.day = day;
    args.hrs = hrs;
    args.minutes = minutes;
    return FillCalendarTemplate(DM, path, EventID, args);
}

std::string GetCalEventToEditFinal(core::TDM& DM, const std::string& EventID, const std::string& Skin,
                                   const std::string& Language)
{
    core::TParseArgs args;
    args.MainTableName = "events";
    args.Skin = Skin;
    args.Language = Language;
    // The event editor always uses the EditEvent dialog with the "events" table and no date or
    // time parts.
    return FillCalendarTemplate(DM, CalendarDialogFile("EditEvent"), EventID, args);
}

// Each registration maps a builder name to a lambda that pulls the named request arguments and
// calls the matching function.
const pageengine::TBuilderRegistration kLoadCalendarSettings("LoadCalendarSettings", [](pageengine::TCall& call) {
    return LoadCalendarSettingsFinal(call.DM(), call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kGetUsers("GetUsers", [](pageengine::TCall& call) {
    return GetUsersFinal(call.DM(), call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kGetMessages("GetMessages", [](pageengine::TCall& call) {
    return GetMessagesFinal(call.DM(), call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kGetMessage("GetMessage", [](pageengine::TCall& call) {
    return GetMessageFinal(call.DM(), call.Arg("UserID"), call.Arg("MsgNum"));
});

// The message delete lives in pageengine, and the argument order is msgid first, then UserID.
const pageengine::TBuilderRegistration kDeleteMessageAjax("DeleteMessageAjax", [](pageengine::TCall& call) {
    return pageengine::DeleteMessageAjaxFinal(call.DM(), call.Arg("msgid"), call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kGetCalendarDialog("GetCalendarDialog", [](pageengine::TCall& call) {
    // The request names differ in case: Year, Month and Day are capitalised, while hrs and minutes
    // are not.
    return GetCalendarDialogFinal(call.DM(), call.Arg("DialogName"), call.Arg("EventID"), call.Arg("Skin"),
                                  call.Arg("Language"), call.Arg("Year"), call.Arg("Month"), call.Arg("Day"),
                                  call.Arg("hrs"), call.Arg("minutes"));
});

const pageengine::TBuilderRegistration kGetCalEventToEdit("GetCalEventToEdit", [](pageengine::TCall& call) {
    return GetCalEventToEditFinal(call.DM(), call.Arg("EventID"), call.Arg("Skin"), call.Arg("Language"));
});

}  // namespace

}  // namespace builders
