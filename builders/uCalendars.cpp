// The calendars frame of the calendar screen: the user's own calendars, the other users' public calendars the user
// subscribed to (or that have a feed address), and the user's external feed calendars, each with its links; the
// switch of a calendar on or off; and the table of public calendars with subscription boxes.
//
// A calendar is switched only when this user's page lists it. Every id is bound; names are escaped as HTML text,
// ids in script calls as script strings inside the attribute, in addresses as URL components.
#include <string>
#include <vector>

#include "core/Calendars.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Translate.h"
#include "pageengine/Builders.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

using TLines = std::vector<std::string>;

// The three sections of the frame, in the order the page shows them.
enum class TSection { Mine, Shared, Feeds };

// Returns the section's heading text before translation; AddCalendars passes it to GetTransString.
const char* SectionWord(TSection section)
{
    switch (section) {
    case TSection::Mine: return "My Calendars";
    case TSection::Shared: return "Tessaly Calendars";
    case TSection::Feeds: return "Google Calendars";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

// One RESOURCE row. Every text but the name is trimmed, and the two flags come from Flag.
struct TCalendarRow {
    std::string calid, name, owner, url, colour;
    bool active = false, isPublic = false;
};

// The user a page is built for: the id as stored (empty for an unknown user) and the calendars subscribed to.
struct TPageUser {
    std::string id, subscribed;
};

// An unknown user yields an empty id and subscription list. The empty id then makes no calendar
// count as the user's own in InSection.
TPageUser ReadUser(core::TDM& DM, const std::string& UserID)
{
    TPageUser user;
    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT USERID, SUBSCRIBED FROM USERS WHERE USERID = ?", {UserID});
    if (!query.Eof()) {
        user.id = platform::Trim(query.FieldByName("USERID").AsString());
        user.subscribed = query.FieldByName("SUBSCRIBED").AsString();
    }
    query.Close();
    return user;
}

bool Flag(db::TQuery& query, const char* name)
{
    const db::TField& field = query.FieldByName(name);
    // Only a non-null 1 counts as set, so NULL, 0 and 2 are all false.
    return !field.IsNull() && field.AsInteger() == 1;
}

// Expects a query over the columns of kCalendarColumns, positioned on a row.
TCalendarRow ReadRow(db::TQuery& query)
{
    TCalendarRow row;
    row.calid = platform::Trim(query.FieldByName("CALID").AsString());
    row.name = query.FieldByName("RESNAME").AsString();
    row.owner = platform::Trim(query.FieldByName("USERID").AsString());
    row.url = platform::Trim(query.FieldByName("URL").AsString());
    row.colour = platform::Trim(query.FieldByName("RESCOLOR").AsString());
    row.active = Flag(query, "ACTIVE");
    row.isPublic = Flag(query, "PUBLIC");
    return row;
}

// Shared by ReadCalendars and SetCalendarActiveFinal, so ReadRow always finds the columns it
// reads.
constexpr const char* kCalendarColumns = "SELECT CALID, RESNAME, USERID, URL, RESCOLOR, ACTIVE, PUBLIC FROM RESOURCE";

// Reads every calendar once, ordered by RESID. The sections filter this list in memory, so each
// section keeps the RESID order.
std::vector<TCalendarRow> ReadCalendars(core::TDM& DM)
{
    std::vector<TCalendarRow> rows;
    db::TQuery& query = DM.TableResource;
    DM.QueryOpen(query, std::string(kCalendarColumns) + " ORDER BY RESID");
    for (; !query.Eof(); query.Next()) rows.push_back(ReadRow(query));
    query.Close();
    return rows;
}

bool InSection(TSection section, const TCalendarRow& row, const TPageUser& user)
{
    // An empty user id never matches, so an unknown user owns nothing.
    const bool own = !user.id.empty() && row.owner == user.id;
    switch (section) {
    // Own calendars split on the URL: without one they are in Mine, with one in Feeds. A row
    // therefore lands in at most one section. For example, an own row with a URL goes to Feeds
    // only.
    case TSection::Mine: return own && row.url.empty();
    case TSection::Feeds: return own && !row.url.empty();
    case TSection::Shared:
        // Another user's calendar shows only when public and either subscribed to or carrying a
        // feed URL. A private calendar of another user is in no section.
        return !own && row.isPublic && (core::IsSubscribedCalendar(user.subscribed, row.calid) || !row.url.empty());
    }
    return false;
}

// True when the user's page lists the calendar (in one of its sections).
bool IsListed(const TCalendarRow& row, const TPageUser& user)
{
    // Any section will do, so this matches exactly the rows GetTheCalendars prints.
    for (TSection section : {TSection::Mine, TSection::Shared, TSection::Feeds})
        if (InSection(section, row, user)) return true;
    return false;
}

// ---- Head

struct TPopup {
    // The opening line of the script function, emitted as is.
    const char* function;
    int width, height;
    bool scrollbars;
    // When set, the function assigns the global NewEdit before opening, because several addresses
    // read it.
    const char* newEdit;  // nullptr: none
    // Evaluated in the browser, so ids are passed to encodeURIComponent there.
    const char* address;  // script expression
};

// Each entry becomes one script function that opens a centred popup of the given size.
const TPopup kPopups[] = {
    {"function DeleteCalendar(calid, calname) {", 600, 220, false, nullptr,
     "\"../PageCalendar/DeleteCalendar.asp?calid=\" + encodeURIComponent(calid) + \"&calname=\" + "
     "encodeURIComponent(calname)"},
    {"function NewCalendar() {", 600, 220, false, "New", "\"../PageCalendar/EditCalendar.asp?operation=\" + NewEdit"},
    {"function NewGoogleCalendar() {", 600, 220, false, "New",
     "\"../PageCalendar/EditGoogleCalendar.asp?operation=\" + NewEdit"},
    {"function GoogleHelp() {", 800, 620, false, "New", "\"../Help/UserManual/GoogleCalendars.html\""},
    {"function SubscribeCalendar() {", 370, 600, true, "New",
     "\"../PageCalendar/SubscribeCalendar.asp?operation=\" + NewEdit"},
    {"function EditCalendar(calid) {", 600, 220, false, "Edit",
     "\"../PageCalendar/Editcalendar.asp?calid=\" + encodeURIComponent(calid) + \"&operation=\" + NewEdit"},
    {"function EditCalendarPublic(calid) {", 600, 220, false, "Edit",
     "\"../PageCalendar/EditcalendarPublic.asp?calid=\" + encodeURIComponent(calid) + \"&operation=\" + NewEdit"},
    {"function EditCalendarGoogle(calid) {", 600, 220, false, "Edit",
     "\"../PageCalendar/EditGooglecalendar.asp?calid=\" + encodeURIComponent(calid) + \"&operation=\" + NewEdit"},
    {"function SettingsCalendar() {", 600, 320, false, "New",
     "\"../PageCalendar/SettingsCalendar.asp?operation=\" + NewEdit"},
};

void AddPopup(const TPopup& popup, TLines& list)
{
    list.push_back(popup.function);
    list.push_back("var posX, posY; //position of popup ");
    list.push_back("var w,h;");
    list.push_back("w=" + std::to_string(popup.width) + ";");
    list.push_back("h=" + std::to_string(popup.height) + "; //size of popup");
    // The popup is centred on the screen: a 600-wide popup on a 1920-wide screen gets posX = 960 -
    // 300 = 660.
    list.push_back("posX = screen.availWidth/2 - w/2;");
    list.push_back("posY = screen.availHeight/2 - h/2;");
    // NewEdit is set before window.open so the address expression reads the new value.
    if (popup.newEdit) list.push_back(std::string("NewEdit = \"") + popup.newEdit + "\";");
    list.push_back(std::string("MyWin = window.open(") + popup.address +
                   ",\"newWin\",\"resizable=yes,scrollbars=" + (popup.scrollbars ? "yes" : "no") +
                   ",location=0,width=\" + w + \",height=\" + h + \",left=\" + posX + \",top=\" + posY);");
    // The opened window gets a winReload property that refers to this frame's window.
    list.push_back("MyWin.winReload = self.window;");
    list.push_back("MyWin.focus();");
    list.push_back("}");
}

void AddBasicHeader(const std::string& skin, bool refreshOnly, TLines& list)
{
    // The list is cleared first, so MyList holds only this page.
    list.clear();
    // The skin is inserted into the link path unescaped here; GetTheCalendars passes it already
    // URL-encoded.
    const std::string link = "<link href=\"../Skins/" + skin;
    list.push_back("<html>");
    list.push_back("<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    list.push_back(link + "/Calendarstyle.css\" type=\"text/css\" rel=\"stylesheet\">");
    list.push_back("<!--[if lte IE 6]>");
    list.push_back(link + "/CalendarstyleIE6.css\" type=\"text/css\" rel=\"stylesheet\">");
    list.push_back("<![endif]-->");
    list.push_back(link + "/Buttonstyle.css\" type=\"text/css\" rel=\"stylesheet\">");
    list.push_back("<script type=\"text/javascript\" language=\"JavaScript\" "
                   "src=\"../CSSMenus/DropList/MenuFuncs.js\"></script>");
    list.push_back("<script Language=JavaScript>");
    list.push_back("var NewEdit, MyWin;");
    for (const TPopup& popup : kPopups) AddPopup(popup, list);
    // ReloadFrame and ReloadRowRaw have empty bodies. LoadTheCal is opened by the last line and
    // closed after the optional refresh line.
    const char* fixed[] = {"function toggle_visibility(id) {",
                           "var e = document.getElementById(id);",
                           "if (e.style.display == \"none\") ",
                           "e.style.display = \"\"; ",
                           "else ",
                           "e.style.display = \"none\"; ",
                           "}",
                           "function ReloadFrame() {",
                           "}",
                           "function ReloadRowRaw(u,i,r,o) {",
                           "}",
                           "function ReloadRow() {",
                           "window.location.reload();",
                           "}",
                           "function Refresh() {",
                           "window.location.reload();",
                           "parent.frameCalendarDetails.window.location.reload();",
                           "}",
                           "function LoadTheCal() {"};
    list.insert(list.end(), std::begin(fixed), std::end(fixed));
    // With refreshOnly, LoadTheCal, which the body's onload runs, also reloads the details frame,
    // so it picks up a calendar just switched.
    if (refreshOnly) list.push_back("parent.frameCalendarDetails.document.location.reload();");
    list.push_back("}");
    list.push_back("</script>");
    list.push_back(link + "/ButtonStyle.css\" type=\"text/css\" rel=\"stylesheet\">");
    list.push_back("</head>");
    list.push_back("<body bgcolor=\"#FFFFFF\" topmargin=\"0\" leftmargin=\"5\" rightmargin=\"0\" bottommargin=\"0\" "
                   "borderwidth=5 onload=\"LoadTheCal();\">");
}

// ---- Sections

constexpr const char* kSectionTable =
    "<table class=\"CalendarMonth\" cellpadding=\"0\" width=100% style=\"border-collapse: collapse; padding-left: "
    "4px; padding-right: 4px\" cellspacing=\"0\">";

// A script call with string arguments, for an href attribute: each argument a script string inside the attribute.
std::string ScriptCall(const std::string& function, const std::vector<std::string>& args)
{
    // Each argument is made a script string first and then attribute-escaped, because the browser
    // decodes the attribute before running the script. Calid "7" gives
    // JavaScript:EditCalendar('7');.
    std::string call = "JavaScript:" + function + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        call += (i ? ",'" : "'") + platform::HtmlAttr(platform::JsString(args[i])) + "'";
    return call + ");";
}

void AddCalendarRow(TSection section, const TCalendarRow& row, TLines& list)
{
    // A colour that IsCalendarColour rejects becomes an empty background-color rather than
    // reaching the style.
    const std::string colour = core::IsCalendarColour(row.colour) ? row.colour : std::string();
    list.push_back("<tr>");
    list.push_back("<td colspan=2 width=100%><font color=\"#333333\"><span style=\"display:block; width:100%; "
                   "background-color: " +
                   colour + "\">" + platform::HtmlText(row.name) + "</span></font></td>");
    list.push_back("<td width=16>");
    // Shared rows get no edit link here and no delete cell below, so they have one cell fewer than
    // own rows.
    if (section != TSection::Shared)
        list.push_back("<a data-ajax=\"false\" class=\"calmouseover\" href=\"" +
                       ScriptCall(section == TSection::Mine ? "EditCalendar" : "EditCalendarGoogle", {row.calid}) +
                       "\"><img border=\"0\" src=\"../images/Edit.gif\" title=\"Click here to edit calendar\" ></a>");
    list.push_back("</td>");
    list.push_back("<td width=16>");
    // The activation link reaches CalendarActive.asp with the id URL-encoded. The icon is green
    // when ACTIVE is set and red otherwise.
    list.push_back("<a data-ajax=\"false\" class=\"calmouseover\" href=\"CalendarActive.asp?calid=" +
                   platform::UrlComponent(row.calid) + "\"><img border=\"0\" " +
                   (row.active ? "src=\"../images/RobotGreen.gif\"" : "src=\"../images/RobotRed.gif\"") +
                   " title=\"Click here to activate/deactivate calendar\" ></a>");
    list.push_back("</td>");
    if (section != TSection::Shared) {
        list.push_back("<td width=16>");
        list.push_back("<a data-ajax=\"false\" class=\"calmouseover\" href=\"" +
                       ScriptCall("DeleteCalendar", {row.calid, row.name}) +
                       "\"><img border=\"0\" src=\"../images/Delete.gif\" title=\"Click here to delete calendar\" "
                       "></a>");
        list.push_back("</td>");
    }
    list.push_back("</tr>");
}

void AddCalendars(core::TDM& DM, TSection section, const std::string& Language, const TPageUser& user,
                  const std::vector<TCalendarRow>& calendars, TLines& list)
{
    list.push_back(kSectionTable);
    // Only the first section is preceded by the "All Calendars" bar with the settings and refresh
    // links.
    if (section == TSection::Mine) {
        list.push_back("<tr>");
        list.push_back("<td width=100% align=\"left\" class=\"AllCalendars\" colspan=3 ><b>&nbsp;" +
                       platform::HtmlText(core::GetTransString(DM, "All Calendars", Language)) + "</b></td>");
        list.push_back("<td align=right  class=\"AllCalendars\">&nbsp;<a data-ajax=\"false\" class=normal "
                       "href=\"JavaScript:SettingsCalendar();\"><img src=\"../Images/settings.gif\" title=\"Click "
                       "here to edit settings\" border=\"0\"></a>&nbsp;&nbsp;<a data-ajax=\"false\" class=normal "
                       "href=\"JavaScript:Refresh();\"><img src=\"../Images/Refresh.gif\" title=\"Click here to "
                       "refresh calendar\" border=\"0\"></a></nobr>");
        list.push_back("</td></tr></table>");
    }
    list.push_back("<br>");
    list.push_back(kSectionTable);
    list.push_back("<tr>");
    list.push_back("<td width=100% align=\"left\" class=\"WeekDayName\" colspan=3 ><b>&nbsp;" +
                   platform::HtmlText(core::GetTransString(DM, SectionWord(section), Language)) + "</b></td>");
    // Each section's header has its own add link: a new calendar, a subscription, or a new feed
    // calendar plus its help.
    switch (section) {
    case TSection::Mine:
        list.push_back("<td class=\"WeekDayName\"><a data-ajax=\"false\" class=normal "
                       "href=\"JavaScript:NewCalendar();\"><img src=\"../Images/add2.gif\" title=\"Click here to "
                       "create a new calendar\" border=\"0\"></a></td>");
        break;
    case TSection::Shared:
        list.push_back("<td class=\"WeekDayName\"><a data-ajax=\"false\" class=normal "
                       "href=\"JavaScript:SubscribeCalendar();\"><img src=\"../Images/add2.gif\" title=\"Click here "
                       "to subscribe to public calendars\" border=\"0\"></a></td>");
        break;
    case TSection::Feeds:
        list.push_back("<td class=\"WeekDayName\"><a data-ajax=\"false\" class=normal "
                       "href=\"JavaScript:NewGoogleCalendar();\"><img src=\"../Images/add2.gif\" title=\"Click here "
                       "to add a Google calendar\" border=\"0\"></a>&nbsp;<a data-ajax=\"false\" class=normal "
                       "href=\"JavaScript:GoogleHelp();\"><span><img src=\"../Images/help16x16.gif\" title=\"Click "
                       "here for help\" border=\"0\"></span></a></nobr></td>");
        break;
    }
    list.push_back("<td width=100%>&nbsp;</td>");
    list.push_back("</tr></table>");
    list.push_back(kSectionTable);
    // Rows follow the RESID order of the shared list, keeping only those InSection places here.
    for (const TCalendarRow& row : calendars)
        if (InSection(section, row, user)) AddCalendarRow(section, row, list);
    list.push_back("</table>");
}

std::string GetTheCalendars(core::TDM& DM, const std::string& Skin, const std::string& Language, TLines& MyList,
                            const std::string& UserID, bool RefreshOnly)
{
    // The user and all calendars are read once and reused by the three sections.
    const TPageUser user = ReadUser(DM, UserID);
    const std::vector<TCalendarRow> calendars = ReadCalendars(DM);
    // The skin is URL-encoded before it reaches the stylesheet paths.
    AddBasicHeader(platform::UrlComponent(Skin), RefreshOnly, MyList);
    const char* spacer = "<table><tr><td>&nbsp;</td></tr></table>";
    AddCalendars(DM, TSection::Mine, Language, user, calendars, MyList);
    MyList.push_back(spacer);
    AddCalendars(DM, TSection::Shared, Language, user, calendars, MyList);
    MyList.push_back(spacer);
    AddCalendars(DM, TSection::Feeds, Language, user, calendars, MyList);
    for (const char* line : {"<script language=\"JavaScript\">", "ReloadFrame();", "</script>", "</body>", "</html>"})
        MyList.push_back(line);
    // The finished lines are handed to core::StripCRLF, and its result is the page returned.
    return core::StripCRLF(MyList);
}

// Switches the calendar Calid on or off when this user's page lists it; any other id changes nothing.
void SetCalendarActiveFinal(core::TDM& DM, const std::string& Calid, const std::string& UserID)
{
    const TPageUser user = ReadUser(DM, UserID);
    db::TQuery& query = DM.TableResource;
    // The id is trimmed before the lookup; an id that matches no row returns at once.
    DM.QueryOpen(query, std::string(kCalendarColumns) + " WHERE CALID = ?", {platform::Trim(Calid)});
    if (query.Eof()) return;
    const TCalendarRow row = ReadRow(query);
    query.Close();
    // A calendar not listed on this user's page, such as another user's private one, is left as it
    // is.
    if (!IsListed(row, user)) return;
    // Flips the flag. A NULL ACTIVE reads as off, so it is set to 1.
    DM.QueryExec(query, "UPDATE RESOURCE SET ACTIVE = ? WHERE CALID = ?", {row.active ? 0 : 1, row.calid});
    // CommitRetaining makes the change durable while keeping the transaction open for the page
    // that is rebuilt next.
    DM.IBTransaction1.CommitRetaining();
}

std::string GetSubscribeCalendarsFinal(core::TDM& DM, const std::string& UserID)
{
    const TPageUser user = ReadUser(DM, UserID);
    db::TQuery& query = DM.Query1;
    // Lists public calendars whose trimmed owner differs from the caller. COALESCE keeps ownerless
    // calendars, unless UserID trims to empty. The left join fills the owner's name when the
    // trimmed USERID matches a user.
    DM.QueryOpen(query,
                 "SELECT R.CALID, R.RESNAME, U.USERNAME FROM RESOURCE R LEFT JOIN USERS U ON U.USERID = "
                 "TRIM(R.USERID) WHERE R.PUBLIC = 1 AND TRIM(COALESCE(R.USERID, '')) <> ? ORDER BY R.RESID",
                 {platform::Trim(UserID)});
    std::string text = "<table border=\"0\" ><tr><td><b>Calendar</b></td><td ><b>Owner</b></td><td><b>Subscribe to "
                       "calendar</b></td></tr>";
    for (; !query.Eof(); query.Next()) {
        const std::string calid = platform::Trim(query.Field(0).AsString());
        text += "<tr><td>" + platform::HtmlText(query.Field(1).AsString()) + "</td> <td align=center>" +
                platform::HtmlText(query.Field(2).AsString()) +
                "</td><td align=center><input type=\"checkbox\" name=\"" + platform::HtmlAttr(calid) +
                "\" value=\"true\" " + (core::IsSubscribedCalendar(user.subscribed, calid) ? "checked" : "") +
                "></td></tr>";
    }
    query.Close();
    return text + "</table>";
}

const pageengine::TBuilderRegistration kGetCalendars("GetCalendars", [](pageengine::TCall& call) {
    core::TDM& dm = call.DM();
    // Builds the page into the shared WorkList with RefreshOnly off, so the details frame is not
    // reloaded on load.
    return GetTheCalendars(dm, call.Arg("Skin"), call.Arg("Language"), dm.WorkList, call.Arg("UserID"), false);
});

const pageengine::TBuilderRegistration kSetCalendarActive("SetCalendarActive", [](pageengine::TCall& call) {
    core::TDM& dm = call.DM();
    // The switch runs before the rebuild, so the page shows the new state. RefreshOnly then makes
    // LoadTheCal reload the details frame.
    SetCalendarActiveFinal(dm, call.Arg("Calid"), call.Arg("UserID"));
    return GetTheCalendars(dm, call.Arg("Skin"), call.Arg("Language"), dm.WorkList, call.Arg("UserID"), true);
});

const pageengine::TBuilderRegistration kGetSubscribeCalendars("GetSubscribeCalendars", [](pageengine::TCall& call) {
    // Returns the subscription table of other users' public calendars for UserID.
    return GetSubscribeCalendarsFinal(call.DM(), call.Arg("UserID"));
});

}  // namespace

}  // namespace builders
