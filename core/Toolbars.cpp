/*
 * Builds the HTML of a toolbar from the TOOLBARS rows of a bar name, the rights of the requesting
 * user and built-in view groups. GetToolbarFinal first locates the user and reads the active rows.
 * It then gathers every caption the bar will show and translates them all with one TTranslations
 * read. Only after that does it emit the lines in a fixed order: the row groups, the view groups
 * of this toolbar, and the fixed groups that close the bar's table. The lines are finally joined
 * with CRLF. WriteToolOption emits a single view button and translates its caption on each call.
 */
#include "core/Toolbars.h"

#include <string_view>

#include "core/DataWeb.h"
#include "core/Translate.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// Every line ends with CRLF, the last one included.
constexpr std::string_view kLineBreak = "\r\n";

// A built-in button: an English caption to translate, an image under Images/Small, and a
// JavaScript call that runs when it is clicked.
struct TToolOption {
    const char* caption;
    const char* image;
    const char* action;
};

// The view buttons of the three pages that have them.
struct TViewGroup {
    // Compared exactly with the requested toolbar name.
    const char* toolbar;
    // viewRight and insertRight name USERS columns; both must be 1 for the group's buttons to
    // appear.
    const char* viewRight;
    const char* insertRight;
    const char* width;
    // The column index after which ToolOptionLines starts a new row. With 1 there are two buttons
    // per row, with 2 three.
    int lastColumn;
    std::vector<TToolOption> options;
};

const std::vector<TViewGroup>& ViewGroups()
{
    // Built once, on the first call.
    static const std::vector<TViewGroup> groups = {
        {"ToolsIssues",
         "RISSUES",
         "IISSUES",
         "330",
         1,
         {{"New", "New.png", "LoadIssueManager('New');"},
          {"Open", "Contact.gif", "LoadIssueManager('Open');"},
          {"In&nbsp;Progress", "Opportunity.gif", "LoadIssueManager('In Progress');"},
          {"Resolved", "email.gif", "LoadIssueManager('Resolved');"},
          {"Closed", "Task.gif", "LoadIssueManager('Closed');"},
          {"All", "email.gif", "LoadIssueManager('All');"}}},
        {"ToolsTasks",
         "RTASKS",
         "ITASKS",
         "300",
         2,
         {{"New", "Task.gif", "LoadTasks('New');"},
          {"Not&nbsp;Started", "Contact.gif", "LoadTasks('Not Started');"},
          {"In&nbsp;Progress", "Event.gif", "LoadTasks('In Progress');"},
          {"Completed", "Task.gif", "LoadTasks('Completed');"},
          {"Waiting&nbsp;on&nbsp;someone", "Opportunity.gif", "LoadTasks('Waiting on someone');"},
          {"Deferred", "Note.gif", "LoadTasks('Deferred');"},
          {"All", "Issue.gif", "LoadTasks('All');"}}},
        {"ToolsOpportunities",
         "ROPPOR",
         "IOPPOR",
         "250",
         2,
         {{"Abandoned", "Contact.gif", "LoadOpportunities('Abandoned');"},
          {"Lost", "Event.gif", "LoadOpportunities('Lost');"},
          {"Won", "Task.gif", "LoadOpportunities('Won');"},
          {"In&nbsp;Progress", "Opportunity.gif", "LoadOpportunities('In Progress');"},
          {"Not&nbsp;Started", "Note.gif", "LoadOpportunities('Not Started');"},
          {"Suspended", "Issue.gif", "LoadOpportunities('Suspended');"},
          {"All", "Issue.gif", "LoadOpportunities('All');"}}},
    };
    return groups;
}

// A translated caption as HTML text with "&nbsp;" for its blanks.
std::string NoSpaceCaption(const std::string& translation)
{
    // The text is escaped before its blanks are replaced, so the "&nbsp;" entities are not escaped
    // themselves: "Quick Messages" gives "Quick&nbsp;Messages".
    return platform::ReplaceAll(platform::HtmlText(translation), " ", "&nbsp;");
}

// The two caption lines of a button: the translation split for two lines, each escaped as HTML text.
void ButtonCaption(const std::string& translation, std::string& line1, std::string& line2)
{
    std::string raw1;
    std::string raw2;
    SplitInTwo(translation, raw1, raw2);
    // SplitInTwo writes "&nbsp;" for blanks; escape the text around them, not the entities themselves.
    auto escape = [](const std::string& line) {
        std::string result;
        std::string::size_type start = 0;
        // Splits at each "&nbsp;" and escapes only the text between the entities. "A<B&nbsp;C"
        // gives "A&lt;B&nbsp;C".
        while (true) {
            std::string::size_type at = line.find("&nbsp;", start);
            result += platform::HtmlText(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            result += "&nbsp;";
            // 6 is the length of "&nbsp;".
            start = at + 6;
        }
        return result;
    };
    line1 = escape(raw1);
    line2 = escape(raw2);
}

// The rights of the user the toolbar is for.
struct TUserRights {
    // Set by FindUser when the user's row was located. A user who was not found gets false for
    // every flag.
    bool found = false;
    bool administrator = false;
    bool Flag(db::TQuery& users, const char* column) const
    {
        // Reads the flag from the row TableUsers currently stands on, which is the row FindUser
        // located as long as nothing moves the query in between.
        return found && users.FieldByName(column).AsInteger() == 1;
    }
};

TUserRights FindUser(TDM& dm, const std::string& userID)
{
    TUserRights rights;
    db::TQuery& users = dm.CheckTableOpen(dm.TableUsers);
    // A user id without a row gets no rights: the rights of whatever row the query stands on are not the caller's.
    rights.found = !userID.empty() && users.Locate("USERID", userID);
    if (rights.found)
        rights.administrator = platform::Trim(users.FieldByName("USERTYPE").AsString()) == "Administrator";
    return rights;
}

// Closes a group: the caption cell spans colspan columns, and the lines that follow close the
// caption row, the group's inner table and its outer cell.
void AddGroupCaption(std::vector<std::string>& lines, const std::string& colspan, const std::string& caption)
{
    lines.push_back("<td height=\"10\" colspan=\"" + colspan +
                    "\" align=\"center\" class=\"tdGroupBot\" valign=\"bottom\">");
    lines.push_back("<nobr>\t  " + caption + "</nobr>");
    lines.push_back("</td>");
    lines.push_back("</tr>");
    lines.push_back("</table>");
    lines.push_back("</td>");
}

void AddButton(std::vector<std::string>& lines, const std::string& target, const std::string& href,
               const std::string& image, const std::string& line1, const std::string& line2)
{
    lines.push_back("<td align=\"center\" valign=\"top\">");
    // target is either "" or a ready attribute, and href and the captions come already escaped
    // from the caller.
    lines.push_back("<a data-ajax=\"false\" class=\"cssmouseover\" " + target + " href=\"" + href + "\">");
    lines.push_back("<img border=\"0\" src=\"" + image + "\"><br>");
    lines.push_back("<nobr>&nbsp;" + line1 + "&nbsp;</nobr><br>");
    lines.push_back("<nobr>&nbsp;" + line2 + "&nbsp;</nobr></a>");
    lines.push_back("</td>");
}

// The inner table of each group. Callers open it, and AddGroupCaption closes it.
const char* const kGroupTable =
    "<table border=\"0\" width=\"100%\" height=\"100%\" cellspacing=\"0\" cellpadding=\"0\" class=\"GroupIcons\"> ";

// An active TOOLBARS row of a bar.
struct TBarRow {
    std::string group;
    std::string option;
    std::string target;
    std::string url;
    std::string image;
};

std::vector<TBarRow> ReadBarRows(TDM& dm, const std::string& toolbarName)
{
    db::TQuery& bars = dm.TableToolbars;
    // Only active rows are read, and there is no ORDER BY, so groups follow the order in which the
    // query returns the rows.
    dm.QueryOpen(bars, "SELECT * FROM TOOLBARS WHERE BARNAME = :BARNAME AND ACTIVE = 1", {toolbarName});
    std::vector<TBarRow> rows;
    for (; !bars.Eof(); bars.Next())
        rows.push_back({bars.FieldByName("GROUPNAME").AsString(), bars.FieldByName("OPTION").AsString(),
                        bars.FieldByName("TARGET").AsString(), bars.FieldByName("URL").AsString(),
                        bars.FieldByName("IMAGE").AsString()});
    return rows;
}

// Only administrators see the buttons of the group "Administration" (its caption shows to everyone).
bool ButtonShown(const TBarRow& row, const TUserRights& user)
{
    // The trimmed group name is compared with "Administration" exactly, letter case included.
    return platform::Trim(row.group) != "Administration" || user.administrator;
}

// Each run of rows of one group name makes a group.
void AddRowGroups(const std::vector<TBarRow>& rows, const TUserRights& user, TTranslations& captions,
                  std::vector<std::string>& lines)
{
    // Each pass of the outer loop consumes one run of equal group names, and only the inner loop
    // advances at. The group sequence A, A, B, A makes three groups: A with two rows, B with one
    // and A with one.
    for (std::size_t at = 0; at < rows.size();) {
        const std::string& group = rows[at].group;
        lines.push_back("<!-- Group -->");
        lines.push_back("<td valign=\"top\" height=92>");
        lines.push_back(kGroupTable);
        lines.push_back("<tr>");
        int shown = 0;
        for (; at < rows.size() && rows[at].group == group; ++at) {
            const TBarRow& row = rows[at];
            // A hidden button is skipped, but its row still counts as part of the run.
            if (!ButtonShown(row, user)) continue;
            std::string target = platform::Trim(row.target);
            // The attribute carries blanks on both sides so that it can sit between the class and
            // the href in AddButton.
            std::string targetAttr = target.empty() ? "" : " target=\"" + platform::HtmlAttr(target) + "\" ";
            std::string line1;
            std::string line2;
            ButtonCaption(captions.Of(row.option), line1, line2);
            AddButton(lines, targetAttr, platform::HtmlAttr(platform::Trim(row.url)), platform::HtmlAttr(row.image),
                      line1, line2);
            ++shown;
        }
        lines.push_back("</tr>");
        lines.push_back("<tr>");
        // A row without a group name makes a group without a caption.
        std::string caption = platform::Trim(group).empty() ? "" : NoSpaceCaption(captions.Of(group));
        // The caption spans the buttons actually shown. A run with every button hidden still gets
        // its caption, with colspan 0.
        AddGroupCaption(lines, std::to_string(shown), caption);
    }
}

// One button cell of a view group, with its caption translated.
void ToolOptionLines(std::vector<std::string>& lines, int lastColumn, int& column, const std::string& translation,
                     const std::string& image, const std::string& action)
{
    // The first cell of a row opens it with "<tr>"; every later cell is preceded by a "</td>"
    // line.
    lines.push_back(column == 0 ? "<tr>" : "</td>");
    lines.push_back("<td align=\"left\" valign=\"top\" nowrap>");
    lines.push_back("<a data-ajax=\"false\" class=\"cssmouseover\"  href=\"javascript:" + action + "\">");
    lines.push_back("<img align=\"left\" border=\"0\" src=\"../../Images/Small/" + image + "\">&nbsp;" +
                    NoSpaceCaption(translation) + "&nbsp;</a>");
    lines.push_back("</td>");
    // With lastColumn 2 the column runs 0, 1, 2, 0, ..., so seven options make rows of 3, 3 and 1.
    column = column == lastColumn ? 0 : column + 1;
}

// Whether the user may both view and add the records of a view group's page.
bool ViewsShown(TDM& dm, const TViewGroup& group, const TUserRights& user)
{
    return user.Flag(dm.TableUsers, group.viewRight) && user.Flag(dm.TableUsers, group.insertRight);
}

void AddViewGroup(TDM& dm, const TViewGroup& group, const TUserRights& user, TTranslations& captions,
                  std::vector<std::string>& lines)
{
    // Without both rights the group still shows its "Views" caption, but it has no buttons.
    const bool shown = ViewsShown(dm, group, user);
    lines.push_back(std::string("<td valign=\"top\" height=92 width=") + group.width + ">");
    lines.push_back(kGroupTable);
    int column = 0;
    if (shown)
        for (const TToolOption& option : group.options)
            ToolOptionLines(lines, group.lastColumn, column, captions.Of(option.caption), option.image, option.action);
    lines.push_back("</tr>");
    lines.push_back("<tr>");
    AddGroupCaption(lines, "3", NoSpaceCaption(captions.Of("Views")));
    // A full-width spacer cell follows each view group.
    lines.push_back("<td width=\"100%\">&nbsp;</td>");
}

// The captions of the fixed groups.
constexpr const char* kFixedCaptions[] = {"Send Quick Message", "Quick Messages", "Users", "Theme", "Time",
                                          "Local Time"};

// The groups every toolbar ends with.
void AddFixedGroups(TTranslations& captions, std::vector<std::string>& lines)
{
    std::string line1;
    std::string line2;
    lines.push_back("<td width=\"100%\">&nbsp;</td>");

    // Quick messages: the send button and the list of the user's messages.
    lines.push_back("<!-- Group -->");
    lines.push_back("<td valign=\"top\" height=92>");
    lines.push_back(kGroupTable);
    lines.push_back("<tr>");
    ButtonCaption(captions.Of("Send Quick Message"), line1, line2);
    AddButton(lines, "", "javascript:OpenMyWin('../../QuickMessage.asp',400,480);",
              "../../images/ImagesTools/Messenger.gif", line1, line2);
    // Separates the send button from the frame that lists the messages.
    lines.push_back("<td class=\"tdGroupSep\">&nbsp;</td>");
    lines.push_back("<td align=\"center\" valign=\"top\">");
    lines.push_back("<iframe src=\"../../Messages.asp\" height=\"60\" width=\"100%\" frameborder=\"0\" "
                    "scrolling=\"auto\"></iframe>");
    lines.push_back("</td>");
    lines.push_back("</tr>");
    lines.push_back("<tr>");
    AddGroupCaption(lines, "3", NoSpaceCaption(captions.Of("Quick Messages")));

    // Users.
    lines.push_back("<!-- Group -->");
    lines.push_back("<td valign=\"top\" height=92>");
    lines.push_back(kGroupTable);
    lines.push_back("<tr>");
    ButtonCaption(captions.Of("Users"), line1, line2);
    AddButton(lines, "", "javascript:OpenMyWin('../../users.asp',250,400);", "../../images/ImagesTools/users.gif",
              line1, line2);
    lines.push_back("</tr>");
    lines.push_back("<tr>");
    AddGroupCaption(lines, "1", NoSpaceCaption(captions.Of("Users")));

    // Theme.
    lines.push_back("<!-- Group -->");
    lines.push_back("<td valign=\"top\" height=92>");
    lines.push_back(kGroupTable);
    lines.push_back("<tr>");
    lines.push_back("<td align=\"center\" valign=\"middle\">");
    lines.push_back("<form method=\"post\" action=\"../../PageHome/SetTheme.asp\" name=\"ThemeForm\">");
    lines.push_back("<select size=\"1\" name=\"Skin\" id=\"Skin\">");
    lines.push_back("<option value=\"Default\">Default</option>");
    lines.push_back("</select>");
    lines.push_back("</form>");
    lines.push_back("</td>");
    lines.push_back("</tr>");
    lines.push_back("<tr>");
    AddGroupCaption(lines, "1", NoSpaceCaption(captions.Of("Theme")));

    // Local time.
    lines.push_back("<!-- Group -->");
    lines.push_back("<td valign=\"top\" height=92>");
    lines.push_back(kGroupTable);
    lines.push_back("<tr>");
    lines.push_back("<td align=\"center\" valign=\"middle\">");
    lines.push_back("<nobr>" + NoSpaceCaption(captions.Of("Time")) + "</nobr><br>");
    lines.push_back("<input type=\"text\" name=\"showTime\" id=\"showTime\" size=\"10\" readonly>");
    lines.push_back("<input type=\"hidden\" name=\"showMilitary\" value=\"0\">");
    lines.push_back("<input type=\"hidden\" name=\"showMilitary\" value=\"1\">");
    lines.push_back("</td>");
    lines.push_back("</tr>");
    lines.push_back("<tr>");
    AddGroupCaption(lines, "1", NoSpaceCaption(captions.Of("Local Time")));

    // Closes the toolbar row and table that GetToolbarFinal opened.
    lines.push_back("</tr>");
    lines.push_back("</table>");
    // When the skin is changed, the choice is sent URL-encoded to SetTheme.asp, and once the
    // request completes the parent window reloads.
    lines.push_back(R"(<script type="text/javascript">
(function () {
  var skin = document.getElementById("Skin");
  if (!skin) return;
  skin.onchange = function () {
    var request = new XMLHttpRequest();
    request.open("GET", "../../PageHome/SetTheme.asp?Skin=" + encodeURIComponent(skin.value), true);
    request.onload = function () { window.parent.location.reload(); };
    request.send();
  };
})();
</script>)");
}

}  // namespace

void WriteToolOption(TDM& dm, const std::string& language, std::vector<std::string>& lines, int lastColumn,
                     bool canInsert, bool canView, int& column, const std::string& caption, const std::string& image,
                     const std::string& action)
{
    // Without both rights nothing is written and column stays as it was.
    if (!(canInsert && canView)) return;
    ToolOptionLines(lines, lastColumn, column, GetTransString(dm, caption, language), image, action);
}

std::string GetToolbarFinal(TDM& dm, const std::string& toolbarName, const std::string& userID,
                            const std::string& language)
{
    // FindUser leaves TableUsers on the user's row, and the rights checks below read their flags
    // from that row.
    TUserRights user = FindUser(dm, userID);
    const std::vector<TBarRow> rows = ReadBarRows(dm, toolbarName);
    std::vector<const TViewGroup*> viewGroups;
    for (const TViewGroup& group : ViewGroups())
        if (toolbarName == group.toolbar) viewGroups.push_back(&group);

    // Every caption the bar shows, read in one statement.
    std::vector<std::string> texts(std::begin(kFixedCaptions), std::end(kFixedCaptions));
    for (const TBarRow& row : rows) {
        // The caption of a hidden button is not read, but its group caption is, because that
        // caption is shown to everyone.
        if (ButtonShown(row, user)) texts.push_back(row.option);
        if (!platform::Trim(row.group).empty()) texts.push_back(row.group);
    }
    for (const TViewGroup* group : viewGroups) {
        // "Views" is added once for each view group, even when its buttons are hidden, since its
        // caption always shows.
        texts.push_back("Views");
        if (ViewsShown(dm, *group, user))
            for (const TToolOption& option : group->options) texts.push_back(option.caption);
    }
    TTranslations captions(dm, language);
    captions.Read(texts);

    std::vector<std::string> lines;
    lines.push_back("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" class=\"TableTools\" "
                    "background=\"../../qImages/ImagesTools/backBlack.jpg\" width=100% >");
    lines.push_back("<tr>");
    // The order of these calls is the left-to-right order of the groups on the bar; AddFixedGroups
    // must come last because it closes the table.
    AddRowGroups(rows, user, captions, lines);
    for (const TViewGroup* group : viewGroups) AddViewGroup(dm, *group, user, captions, lines);
    AddFixedGroups(captions, lines);

    std::string html;
    for (const std::string& line : lines) {
        html += line;
        html += kLineBreak;
    }
    return html;
}

}  // namespace core
