// The home and at-a-glance dialogs, and the maintenance of the site's lookup lists (the values the drop-down lists
// of the dialogs offer): the page of one list (the list, or the form to add or change a value, after an optional
// delete) and the store of a new or changed value.
//
// A list is named by the request; only the lists below reach SQL, each with its own value column, and every value is
// bound.
#include "builders/uMaintain.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "builders/uAddressbook.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "pageengine/Builders.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

using platform::HtmlAttr;
using platform::HtmlText;

// The lookup lists of a site and their value columns.
struct TLookupList {
    // Both parts point into the string literals of kLookupLists. They are the only text spliced
    // into the SQL below; values always go in as bound parameters.
    std::string_view table, column;
};
// Twenty-one lists. Three value columns are singular: COUNTRIES/COUNTRY, STATES/STATE and
// CITIES/CITY. Every other list's column has the table's own name.
constexpr TLookupList kLookupLists[] = {
    {"COUNTRIES", "COUNTRY"},     {"STATES", "STATE"},          {"CITIES", "CITY"},
    {"DEPARTMENT", "DEPARTMENT"}, {"DIVISION", "DIVISION"},     {"IDSTATUS", "IDSTATUS"},
    {"MR_MS", "MR_MS"},           {"TITLE", "TITLE"},           {"STAGE", "STAGE"},
    {"STATUS", "STATUS"},         {"REGARDING", "REGARDING"},   {"CAMPSTATUS", "CAMPSTATUS"},
    {"CAMPTYPE", "CAMPTYPE"},     {"LEADSOURCE", "LEADSOURCE"}, {"CONFIDENCE", "CONFIDENCE"},
    {"REASON", "REASON"},         {"OBJECTIVE", "OBJECTIVE"},   {"SALESPERS", "SALESPERS"},
    {"SHIPSTATUS", "SHIPSTATUS"}, {"PAYSTATUS", "PAYSTATUS"},   {"TEAM", "TEAM"},
};

// The list TheTable names (without regard to case); E_INVALIDARG naming TheTable for any other word.
const TLookupList& LookupList(const std::string& TheTable)
{
    // Every table name above is upper case, so "states" or "States" both match STATES.
    const std::string upper = platform::UpperCase(TheTable);
    for (const TLookupList& list : kLookupLists)
        if (upper == list.table) return list;
    // Unknown names are rejected before any SQL is built or run.
    throw platform::EComError(platform::E_INVALIDARG, "TheTable: '" + TheTable + "' is not a lookup list");
}

// The address of the maintenance dialog of one value; the table and value as address components.
std::string DialogAddress(const std::string& page, const std::string& TheTable, const std::string& value,
                          const std::string& action)
{
    // Table and value are URL-encoded so a value such as "A&B" stays one parameter. The action
    // goes in as given; the callers here pass only "New", "Edit" or "Delete".
    return page + "?DialogType=frameMaintain&Table=" + platform::UrlComponent(TheTable) +
           "&Value=" + platform::UrlComponent(value) + "&Action=" + action;
}

// A javascript: link opening address in the centred dialog window of the list.
std::string OpenDialog(const std::string& address)
{
    // JsString makes the address fit inside a single-quoted script string. Callers still
    // HTML-escape the whole link when they put it in href or onclick.
    return "javascript:OpenMyDialogCenterEdit('" + platform::JsString(address) + "','MyDialogWindow3',400,150);";
}

// Submits Form1 and then reloads the window held in winReload, if one is set.
constexpr const char* kSubmitScript = R"(<script type="text/javascript">
function submitForm() {
    document.Form1.submit();
    if (window.winReload) window.winReload.location.reload();
}
</script>)";

}  // namespace

std::string GetHomeDialogFinal(core::TDM& DM, const std::string& DialogName, const std::string& EventID,
                               const std::string& Skin, const std::string& Language)
{
    // The home dialog and the at-a-glance dialog differ only in the page name passed here:
    // "PageHome" against "PageTasks" below.
    return FillEventDialog(DM, "PageHome", DialogName, EventID, Skin, Language);
}

std::string GetAtAGlanceDialogFinal(core::TDM& DM, const std::string& DialogName, const std::string& EventID,
                                    const std::string& Skin, const std::string& Language)
{
    return FillEventDialog(DM, "PageTasks", DialogName, EventID, Skin, Language);
}

std::string GetMaintainDialogFinal(core::TDM& DM, const std::string& TheTable, const std::string& TheAction,
                                   const std::string& TheValue)
{
    // An unknown list throws here, before any delete or query.
    const TLookupList& list = LookupList(TheTable);
    const std::string table(list.table), column(list.column);
    // The delete runs and commits before the SELECT, so the list shown below no longer holds the
    // deleted value.
    if (TheAction == "Delete") {
        DM.QueryExec(DM.TableMaintain, "DELETE FROM " + table + " WHERE " + column + " = ?", {TheValue});
        DM.IBTransaction1.CommitRetaining();
    }
    DM.QueryOpen(DM.TableMaintain, "SELECT " + column + " FROM " + table);

    // Only "New" and "Edit" show the input form; "Delete", an empty action or any other word shows
    // the list.
    const bool form = TheAction == "New" || TheAction == "Edit";
    std::vector<std::string> page;
    page.push_back("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    page.push_back("<link rel=\"stylesheet\" type=\"text/css\" href=\"../Skins/LondonSky/ButtonStyle.css\">");
    page.push_back("<link rel=\"stylesheet\" type=\"text/css\" href=\"../Skins/LondonSky/Menu.css\">");
    page.push_back("<script type=\"text/javascript\" src=\"../CSSMenus/DropList/MenuFuncs.js\"></script>");
    page.push_back("<title>Maintain&nbsp;" + HtmlText(TheTable) + "</title>");
    // The script is added only with the form, because submitForm is called only by the form's Save
    // button.
    if (form)
        for (const std::string& line : platform::SplitLines(kSubmitScript)) page.push_back(line);
    page.push_back("</head>");
    page.push_back("<body style=\"border-top: 1px solid #008000\" onload=\"document.Form1.MyNewValue.focus()\">");
    page.push_back("<table width=100% ><tr>");
    page.push_back("<td class=\"tdHead\">Table:" + HtmlText(TheTable) + "</td>");
    page.push_back("</tr></table>");
    // The form posts to UpdateMaintain.asp, where GetUpdateMaintainFinal stores the value. The
    // list form has no action and is never submitted.
    page.push_back(form ? "<form data-ajax=\"false\" name=Form1 method=\"POST\" action=\"./UpdateMaintain.asp\">"
                        : "<form data-ajax=\"false\" name=Form1>");
    page.push_back("<input type=\"hidden\" name=\"MyDialogType\" value=\"Update\">");
    page.push_back("<input type=\"hidden\" name=\"MyTable\" value=\"" + HtmlAttr(TheTable) + "\">");
    page.push_back("<input type=\"hidden\" name=\"MyAction\" value=\"" + HtmlAttr(TheAction) + "\">");
    // The old value travels with the post. An update uses it as the key of the row to change.
    page.push_back("<input type=\"hidden\" name=\"MyValue\" value=\"" + HtmlAttr(TheValue) + "\">");
    if (form) {
        // "New" starts with an empty box; "Edit" starts with the current value.
        const std::string value = TheAction == "Edit" ? TheValue : std::string();
        page.push_back("<input type=\"text\" name=\"MyNewValue\" size=\"30\" value=\"" + HtmlAttr(value) + "\">");
        std::string buttons = "<p><input type=\"button\" class=\"button\" value=\"Save\" onclick=\"submitForm()\"> "
                              "<input type=\"button\" class=\"button\" value=\"Cancel\" onclick=\"window.close()\">";
        if (TheAction == "Edit")
            buttons +=
                " <input type=\"button\" class=\"button\" value=\"Refresh\" onclick=\"window.location.reload()\">";
        page.push_back(buttons + "</p>");
    } else {
        // Opens this dialog again with an empty value and the action "New".
        page.push_back("<p><input type=\"button\" class=\"button\" value=\"New\" onclick=\"" +
                       HtmlAttr(OpenDialog(DialogAddress("../PageMaintain/Dialog.asp", TheTable, "", "New"))) +
                       "\"> <input type=\"button\" class=\"button\" value=\"Close\" onclick=\"window.close()\"></p>");
        page.push_back("<table width=100%>");
        // values is a reference to DM.TableMaintain, so Next advances the query opened above, one
        // row per list value.
        for (db::TQuery& values = DM.TableMaintain; !values.Eof(); values.Next()) {
            const std::string stored = values.Field(0).AsString();
            const std::string value = platform::Trim(stored);
            // Values that are blank after trimming, such as "   ", or that start with '<' get no
            // row.
            if (value.empty() || value[0] == '<') continue;
            // The delete link reloads this window with action Delete, which deletes the value and
            // redraws the list. The edit link opens the value in the dialog instead. Both
            // addresses carry the trimmed value, while the link text shows the stored one.
            page.push_back("<tr><td width=\"20\"><a href=\"" +
                           HtmlAttr(DialogAddress("./Dialog.asp", TheTable, value, "Delete")) +
                           "\"><img border=\"0\" src=\"./Delete.gif\"></a></td><td><a href=\"" +
                           HtmlAttr(OpenDialog(DialogAddress("./Dialog.asp", TheTable, value, "Edit"))) + "\">" +
                           HtmlText(stored) + "</a></td></tr>");
        }
        page.push_back("</table>");
    }
    // Reached in both modes. In form mode the query was opened but never read.
    DM.TableMaintain.Close();
    page.push_back("</form>");
    page.push_back("</body></html>");
    // The collected lines pass through core::StripCRLF, and the result is trimmed.
    return platform::Trim(core::StripCRLF(page));
}

std::string GetUpdateMaintainFinal(core::TDM& DM, const std::string& TheTable, const std::string& TheAction,
                                   const std::string& TheValue, const std::string& TheNewValue)
{
    // As in the dialog, the list name is checked before any statement runs.
    const TLookupList& list = LookupList(TheTable);
    const std::string table(list.table), column(list.column);
    try {
        // "New" inserts. Any other action updates the rows whose value equals TheValue. An update
        // that matches no row changes nothing and still answers the new value.
        if (TheAction == "New")
            DM.QueryExec(DM.TableMaintain, "INSERT INTO " + table + " (" + column + ") VALUES (?)", {TheNewValue});
        else
            DM.QueryExec(DM.TableMaintain, "UPDATE " + table + " SET " + column + " = ? WHERE " + column + " = ?",
                         {TheNewValue, TheValue});
    } catch (const db::EUniqueViolation&) {
        // Each value stands in its list once: say so, not the engine's constraint text.
        throw platform::EComError(platform::E_INVALIDARG, "TheNewValue: '" + TheNewValue + "' is in the list of " +
                                                              platform::LowerCase(TheTable) + " already");
    }
    // Reached only when the insert or update succeeded; a failure throws past the commit.
    DM.IBTransaction1.CommitRetaining();
    // The answer echoes TheNewValue as given, untrimmed.
    return "New value = " + TheNewValue;
}

namespace {

// Each registration is made when this file's statics are built. It binds a builder name to a call
// that reads its arguments by name from the request.
const pageengine::TBuilderRegistration kGetHomeDialog("GetHomeDialog", [](pageengine::TCall& call) {
    return GetHomeDialogFinal(call.DM(), call.Arg("DialogName"), call.Arg("EventID"), call.Arg("Skin"),
                              call.Arg("Language"));
});
// The page engine finds this builder by the name spelled here, "GetAtaGlanceDialog", with a
// lower-case "a".
const pageengine::TBuilderRegistration kGetAtaGlanceDialog("GetAtaGlanceDialog", [](pageengine::TCall& call) {
    return GetAtAGlanceDialogFinal(call.DM(), call.Arg("DialogName"), call.Arg("EventID"), call.Arg("Skin"),
                                   call.Arg("Language"));
});
const pageengine::TBuilderRegistration kGetMaintainDialog("GetMaintainDialog", [](pageengine::TCall& call) {
    return GetMaintainDialogFinal(call.DM(), call.Arg("TheTable"), call.Arg("TheAction"), call.Arg("TheValue"));
});
// Passes TheNewValue and the old TheValue; for "New" the old value is not used.
const pageengine::TBuilderRegistration kGetUpdateMaintain("GetUpdateMaintain", [](pageengine::TCall& call) {
    return GetUpdateMaintainFinal(call.DM(), call.Arg("TheTable"), call.Arg("TheAction"), call.Arg("TheValue"),
                                  call.Arg("TheNewValue"));
});

}  // namespace

}  // namespace builders
