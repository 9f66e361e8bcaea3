// The dashboard framesets: the module list pages a user may view, in one of the named layouts, with frame borders
// by browser.
#include "pageengine/FrameSets.h"

#include <string_view>
#include <vector>

#include "core/DataWeb.h"
#include "pageengine/Builders.h"
#include "pageengine/Login.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

// The module frames: source, right column, source of the "MyWorkDay" layout.
struct TModule {
    // right names the user column GetUserSecurity checks; FrameSetGetFinal takes workDaySource for
    // "MyWorkDay" and source for the other layouts that read src.
    const char *source, *right, *workDaySource;
};
// Indexes both kModules and the src array of FrameSetGetFinal, so the rows of kModules keep this
// order; ModuleCount is the number of modules, 9.
enum TModuleIndex { Events, Tasks, Oppor, Campaigns, Contacts, EMails, Notes, Issues, Calls, ModuleCount };
constexpr TModule kModules[ModuleCount] = {
    {"frameEventsMain.asp", "rCalendar", "frameEventsMain.asp?ResultCount=10000"},
    {"frameTasksMain.asp", "rTasks", "frameTasksMain.asp?ResultCount=10000"},
    {"frameOpportunitiesMain.asp?ResultCount=10000", "rOppor", "frameOpportunitiesMain.asp?ResultCount=10000"},
    {"frameCampaignsMain.asp?ResultCount=10000", "rCampaigns", "frameCampaignsMain.asp?ResultCount=10000"},
    {"frameContactsMain.asp", "rAddrbook", "frameContactsMain.asp"},
    {"frameEMailsMain.asp", "rEmail", "frameEMailsMain.asp?ResultCount=10000"},
    {"frameNotesMain.asp?ResultCount=10000", "rNotes", "frameNotesMain.asp?ResultCount=10000"},
    {"frameIssuesMain.asp?ResultCount=10000", "rIssues", "frameIssuesMain.asp?ResultCount=10000"},
    {"frameCallsMain.asp?ResultCount=10000", "rCalls", "frameCallsMain.asp?ResultCount=10000"},
};
// The third frame of the Basic layout's middle column, written whatever rights the user holds.
constexpr const char* kHelpSource = "../help/HelpSite/HelpAtAGlance.htm";
// Appended as the Theme argument of every chart page address.
constexpr const char* kChartTheme = "BUSINESS";

// noMargins is read only by ColumnLayout, which then writes zero margin width and height;
// WorkDayLayout ignores it.
struct TFrame {
    std::string name, source;
    bool noMargins = false;
};
using TColumn = std::vector<TFrame>;

// The frames and borders of one page.
struct TPage {
    // Set by FrameSetGetFinal from the browser text and written only by WorkDayLayout: frameAttr
    // after each frame's source, setAttr inside each frameset tag. ColumnLayout writes fixed
    // borders instead.
    std::string frameAttr, setAttr;
    std::string text;  // the lines, separated by CR LF
};

// Joins lines with CR LF, with no separator before the first line of empty text.
void Add(std::string& text, const std::string& line)
{
    if (!text.empty()) text += "\r\n";
    text += line;
}

void PreFrames(TPage& page, const std::string& outer)
{
    // Assigns rather than appends, so any text the page held before is dropped; GetPre's head
    // lines end in a CR alone, the lines after it in CR LF.
    page.text = GetPre() + "</head> ";
    Add(page.text, outer);
    // The banner has no border, as the dummy frame: a script page's expression ("<%=mBorder%>") written into
    // this page would reach the browser as it stands, since nothing evaluates it.
    Add(page.text, "<frame name=\"banner\" scrolling=\"no\" noresize target=\"contents\" src=\"frameGlanceTop.asp\" "
                   "border=\"0\" frameborder=\"no\"> ");
    // The dummy frame fills the outer frameset's zero-height second row; the frameset the caller
    // adds next fills the third row, "*".
    Add(page.text, "<frame name=\"MyDummy\" scrolling=\"no\" noresize target=\"MyDummy\" src=\"frameDummyMainTop.asp\" "
                   "border=\"0\" frameborder=\"no\"> ");
}

// The layouts of the work-day family: two rows of column framesets.
std::string WorkDayLayout(TPage& page, const std::vector<std::pair<std::string, TColumn>>& rows)
{
    // Outer rows: 2 pixels for the banner, 0 for the dummy frame, the rest for the two halves
    // below.
    PreFrames(page, "<frameset rows=\"2,0,*\" bordercolor=\"#FFFFFF\" " + page.setAttr + "> ");
    Add(page.text, "<frameset rows=\"50%,50%\" bordercolor=\"#F3F5F7\" " + page.setAttr + "> ");
    // Each pair is one half: its cols text and the frames written into it in order, e.g. four
    // frames for "25%,25%,25%,25%" in MyWorkDay3.
    for (const auto& [cols, frames] : rows) {
        Add(page.text, "<frameset cols=\"" + cols + "\" bordercolor=\"#F3F5F7\" " + page.setAttr + "> ");
        for (const TFrame& frame : frames)
            Add(page.text, "<frame name=\"" + frame.name + "\" scrolling=\"auto\" target=\"_self\" src=\"" +
                               frame.source + "\"" + page.frameAttr + "> ");
        Add(page.text, "</frameset> ");
    }
    // Closes the two-row frameset; the outer one closes after the noframes body.
    Add(page.text, "</frameset> ");
    Add(page.text, "<noframes> ");
    Add(page.text, "<body> <p>This page uses frames, but your browser does not support them.</p> </body> ");
    Add(page.text, "</noframes> </frameset> </html>");
    return page.text;
}

// The column layouts (Basic and any other name).
std::string ColumnLayout(TPage& page, const std::string& cols, const std::string& rows,
                         const std::vector<TColumn>& columns)
{
    // Here the banner row is 22 pixels and the borders are fixed whatever the browser.
    PreFrames(page, "<frameset rows=\"22,0,*\" bordercolor=\"#FFFFFF\" framespacing=\"10\" border=\"10\"  "
                    "frameborder=\"10\">");
    Add(page.text, "<frameset cols=\"" + cols + "\" border=\"10\" frameborder=\"5\">");
    for (const TColumn& column : columns) {
        // Each column is its own frameset split by rows, its frames written from top to bottom.
        Add(page.text, "<frameset rows=\"" + rows + "\">");
        for (const TFrame& frame : column)
            Add(page.text, "<frame name=\"" + frame.name + "\" scrolling=\"auto\" target=\"_self\" src=\"" +
                               frame.source + "\"" + (frame.noMargins ? " marginwidth=\"0\" marginheight=\"0\"" : "") +
                               " frameborder=\"no\">");
        Add(page.text, "</frameset>");
    }
    Add(page.text, "</frameset>");
    Add(page.text, "<noframes>");
    Add(page.text, "<body> <p>This page uses frames, but your browser doesn&#39;t support them.</p> </body>");
    Add(page.text, "</noframes> </frameset> </html>");
    return page.text;
}

}  // namespace

// The head is left open: each caller appends its own closing head tag.
std::string GetPre()
{
    return "<!DOCTYPE html>\r"
           "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, user-scalable=0, "
           "minimum-scale=1.0, maximum-scale=1.0\">\r"
           "<meta name=\"apple-mobile-web-app-capable\" content=\"yes\">\r"
           "<meta name=\"apple-mobile-web-app-status-bar-style\" content=\"black\">\r";
}

bool GetUserSecurity(core::TDM& DM, const std::string& Right)
{
    // A user id that matched no row leaves TableUsers without a current row, so every right is
    // refused; otherwise a right holds only when GetSecValue answers "x".
    return core::HasCurrentRow(DM.TableUsers) && GetSecValue(DM, Right) == "x";
}

std::string GetGraph(const std::string& Kind)
{
    // E.g. Kind "2" gives "../PageReports/Pie.asp?Theme=BUSINESS", and any other Kind gives the
    // Bar page, each in a 250 by 180 frame.
    return "<td><iframe src=\"../PageReports/" + std::string(Kind == "2" ? "Pie" : "Bar") +
           ".asp?Theme=" + kChartTheme +
           "\" width=\"250\" height=\"180\" frameborder=\"0\" scrolling=\"no\"></iframe></td>";
}

std::string GraphStart()
{
    // The session was checked by the call that wrote this page; the charts are the front end's chart pages.
    std::string page = GetPre() + "<title>Charts</title></head><body>";
    Add(page, "<iframe src=\"../PageReports/Pie.asp?Theme=" + std::string(kChartTheme) +
                  "\" width=\"400\" height=\"300\" frameborder=\"0\" scrolling=\"no\"></iframe>");
    Add(page, "<table>");
    // Each of the 4 by 3 = 12 cells passes Kind "2", so all twelve are pie charts.
    for (int row = 0; row < 4; ++row) {
        std::string line = "<tr>";
        for (int cell = 0; cell < 3; ++cell) line += GetGraph("2");
        Add(page, line + "</tr>");
    }
    Add(page, "</table>");
    Add(page, "</body></html>");
    return page;
}

std::string FrameSetGetFinal(core::TDM& DM, const std::string& FrameSet, const std::string& UserID,
                             const std::string& Browser)
{
    // Puts TableUsers on the user's row, so that GetUserSecurity, called next for each module,
    // reads that row's rights.
    DM.QueryOpen(DM.TableUsers, "SELECT * FROM USERS WHERE USERID = ?", {UserID});
    // An entry stays empty for a module whose right fails, so its frame is written with an empty
    // source.
    std::string src[ModuleCount];
    for (int i = 0; i < ModuleCount; ++i)
        if (GetUserSecurity(DM, kModules[i].right))
            src[i] = FrameSet == "MyWorkDay" ? kModules[i].workDaySource : kModules[i].source;

    TPage page;
    // Lower-cased so that e.g. "Mozilla/5.0 ... Safari/537.36" matches "safari". Chrome and Safari
    // get 2-pixel framesets and frames without a border attribute; other browsers get 5-pixel
    // framesets and borderless frames.
    const std::string browser = platform::LowerCase(Browser);
    if (browser.find("chrome") != std::string::npos || browser.find("safari") != std::string::npos) {
        page.frameAttr = " ";
        page.setAttr = " framespacing=\"2\" border=\"2\" frameborder=\"2\" ";
    } else {
        page.frameAttr = " frameborder=\"no\"";
        page.setAttr = " framespacing=\"5\" border=\"5\" frameborder=\"5\" ";
    }
    // A std::string so that the chart addresses below concatenate with +.
    const std::string theme = kChartTheme;
    const std::string half = "50%,50%";
    if (FrameSet == "MyWorkDay")
        return WorkDayLayout(page, {{half, {{"frameEvents", src[Events]}, {"frameTasks", src[Tasks]}}},
                                    {half, {{"frameCalls", src[Calls]}, {"frameNotes", src[Notes]}}}});
    if (FrameSet == "MyWorkDay2")
        return WorkDayLayout(
            page, {{half, {{"frameOpportunities", src[Oppor]}, {"frameIssues", src[Issues]}}},
                   {half, {{"frameCampaigns", src[Campaigns]}, {"frameBlank", "frameBlank.asp?ResultCount=10000"}}}});
    // Chart pages and, in MyWorkDay2, frameBlank need no right: they are written whatever the user
    // holds.
    if (FrameSet == "MyWorkDay3")
        return WorkDayLayout(page, {{"25%,25%,25%,25%",
                                     {{"frameOpportunities", "../PageReports/Funnel.asp?Theme=" + theme},
                                      {"frameNotes", "../PageReports/categoryHorizontalBar.asp?Theme=" + theme},
                                      {"frameVer", "../PageReports/Skew.asp?Theme=" + theme},
                                      {"frameVer", "../PageReports/Gauge.asp?Theme=" + theme}}},
                                    {"30%,30%,30%",
                                     {{"frameIssues", "../PageReports/Pie.asp?Theme=" + theme},
                                      {"frameCampaigns", "../PageReports/Bar.asp?Theme=" + theme},
                                      {"frameTes", "../PageReports/Lines.asp?Theme=" + theme}}}});
    // Returns before any frameset is built, so page and its browser attributes go unused, though
    // the user's row was already read.
    if (FrameSet == "MyWorkDay4") return GraphStart();
    // Takes the sources straight from kModules rather than src, so these four frames are written
    // whatever the user's rights.
    if (FrameSet == "MyWorkDay5")
        return WorkDayLayout(
            page, {{half, {{"frameOpportunities", kModules[Oppor].source}, {"frameNotes", kModules[Notes].source}}},
                   {half, {{"frameIssues", kModules[Issues].source}, {"frameCampaigns", kModules[Campaigns].source}}}});
    // Basic: columns of 30%, the rest (40%) and 30%, each split into three equal rows.
    if (FrameSet == "Basic")
        return ColumnLayout(
            page, "30%,*,30%", "*,*,*",
            {{{"frameEvents", src[Events]}, {"frameTasks", src[Tasks]}, {"frameOpportunities", src[Oppor]}},
             {{"frameContacts", src[Contacts], true}, {"frameEMails", src[EMails]}, {"frameAds", kHelpSource}},
             {{"frameNotes", src[Notes]}, {"frameIssues", src[Issues]}, {"frameCalls", src[Calls]}}});
    // Any other FrameSet name, the empty one included, falls to two equal columns of two frames
    // each.
    return ColumnLayout(page, half, "*,*,*",
                        {{{"frameNotes", src[Notes]}, {"frameOpportunities", src[Oppor]}},
                         {{"frameIssues", src[Issues]}, {"frameCalls", src[Calls]}}});
}

namespace {

// The browser text reaches FrameSetGetFinal through the call argument ModifyFrames.
const TBuilderRegistration kFrameSetGet("FrameSetGet", [](TCall& call) {
    return FrameSetGetFinal(call.DM(), call.Arg("FrameSet"), call.Arg("UserID"), call.Arg("ModifyFrames"));
});

}  // namespace

}  // namespace pageengine
