// The contact tabs of the address book: the HTML tables of a contact's related records with their New buttons and
// Edit links, the contact's files, the detail panes filled from templates, and the related-record grid templates.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builders/uAddressbook.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/RecordOwners.h"
#include "core/TemplateEngine.h"
#include "core/Translate.h"
#include "pageengine/Builders.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

using platform::HtmlAttr;
using platform::HtmlText;
using platform::JsString;

// How one kind's row is written: its cells after the icon, as HTML.
using TCells = std::vector<std::string> (*)(db::TQuery& row, TContactTexts& contacts);

// Returns the column's raw text, not escaped; every caller that puts it into HTML wraps it in
// HtmlText or HtmlAttr itself.
std::string Field(db::TQuery& row, const char* column) { return row.FieldByName(column).AsString(); }

// A null date gives an empty cell rather than a formatted zero date. Any other value is formatted
// with the given pattern and then HTML-escaped.
std::string DateCell(db::TQuery& row, const char* column, const char* format = "yyyy-mm-dd")
{
    db::TField& field = row.FieldByName(column);
    return field.IsNull() ? std::string() : HtmlText(platform::FormatDateTime(format, field.AsDateTime()));
}

// One kind of related record: table, key column, date column of its order, icon, cells and edit link.
struct TTabKind {
    // Matched exactly against the kind that AddTableCon resolves from kKindWords, so it must be
    // the lower-case kind, not a request synonym.
    const char* word;
    const char* table;
    const char* keyColumn;
    // Passed to OpenRelated as the order of the rows.
    const char* order;  // "" for none
    // An empty string drops the icon cell; AddTableCon tests only its first character.
    const char* icon;   // "" for none
    // Returns the cells between the icon and the Edit link. Most kinds give three, so with the
    // icon and the link a row has the five columns of the header.
    TCells cells;
    // These three are the first arguments of the row's javascript:DoEdit link; width and height
    // size its popup.
    const char* dialog;
    const char* width;
    const char* height;
    // The column whose value goes to DoEdit as its fifth argument, after the record key.
    const char* secondColumn;
    // The English text of the row's Edit link. It is also one of the texts Trans reads up front.
    const char* label;
};

// One entry per related-record kind. Campaigns is the only entry with no icon and no order column,
// and it writes six cells.
const TTabKind kTabKinds[] = {
    {"events", "EVENTS", "EVENTID", "FSTART", "../Images/small/Event.gif",
     [](db::TQuery& r, TContactTexts&) -> std::vector<std::string> {
         // Start and finish share one cell, split by <br>. A null FINISH leaves the part after the
         // break empty.
         return {DateCell(r, "FSTART", "yyyy-mm-dd hh:nn AM/PM") + "<br>" +
                     DateCell(r, "FINISH", "yyyy-mm-dd hh:nn AM/PM"),
                 HtmlText(Field(r, "CAPTION")), ""};
     },
     "Event", "600", "600", "UNIQUE_ID", "Edit Event"},
    {"notes", "NOTES", "NOTE_ID", "FTIMESTAMP", "../images/note16x16.gif",
     [](db::TQuery& r, TContactTexts&) -> std::vector<std::string> {
         return {DateCell(r, "FTIMESTAMP"), HtmlText(Field(r, "SUBJECT")), HtmlText(Field(r, "THETYPE"))};
     },
     "Note", "600", "450", "UNIQUE_ID", "Edit Note"},
    {"calls", "CALLS", "CALL_ID", "FTIMESTAMP", "../images/call16x16.gif",
     [](db::TQuery& r, TContactTexts&) -> std::vector<std::string> {
         // CALLDUR is read as an integer and turned into text by core::MinToHrMin before escaping.
         return {DateCell(r, "FTIMESTAMP", "yyyy-mm-dd hh:nn am/pm"), HtmlText(Field(r, "SUBJECT")),
                 HtmlText(core::MinToHrMin(r.FieldByName("CALLDUR").AsInt64()))};
     },
     "Call", "600", "500", "UNIQUE_ID", "Edit Call"},
    {"taskpad", "TASKPAD", "TASK_ID", "DUEDATE", "../images/task16x16.gif",
     [](db::TQuery& r, TContactTexts&) -> std::vector<std::string> {
         return {DateCell(r, "DUEDATE"), HtmlText(Field(r, "SUBJECT")), HtmlText(Field(r, "STATUS"))};
     },
     "Task", "600", "460", "UNIQUE_ID", "Edit Task"},
    {"oppor", "OPPOR", "OPPOR_ID", "ESCLSEDATE", "../Images/small/Opportunity.gif",
     [](db::TQuery& r, TContactTexts&) -> std::vector<std::string> {
         return {DateCell(r, "ESCLSEDATE"), HtmlText(Field(r, "OPPORNAME")), HtmlText(Field(r, "STATUS"))};
     },
     "Opportunity", "600", "530", "UNIQUE_ID", "Edit Opportunity"},
    {"campaigns", "CAMPAIGNS", "CAMP_ID", "", "",
     [](db::TQuery& r, TContactTexts& contacts) -> std::vector<std::string> {
         // Of all the kinds, only campaigns reads the TContactTexts: its last cell is contacts.Of
         // for the record's UNIQUE_ID.
         return {DateCell(r, "STARTDATE"),       DateCell(r, "ENDDATE"),
                 HtmlText(Field(r, "STATUS")),   HtmlText(Field(r, "OBJECTIVE")),
                 HtmlText(Field(r, "FORECAST")), HtmlText(contacts.Of(Field(r, "UNIQUE_ID")))};
     },
     "Campaign", "600", "600", "UNIQUE_ID", "Edit Campaign"},
    {"email", "EMAIL", "UNIQ_EMAIL", "SND", "../images/email16x16.gif",
     [](db::TQuery& r, TContactTexts&) -> std::vector<std::string> {
         // Email rows pass ACCOUNTID rather than UNIQUE_ID to DoEdit, and their link reads "Reply"
         // instead of an Edit label.
         return {DateCell(r, "SND"), HtmlText(Field(r, "SBJ")), ""};
     },
     "Email", "800", "600", "ACCOUNTID", "Reply"},
    {"issues", "ISSUES", "ISSUE_ID", "SUBMITTED", "../Images/small/Issue.gif",
     [](db::TQuery& r, TContactTexts&) -> std::vector<std::string> {
         return {DateCell(r, "SUBMITTED"), HtmlText(Field(r, "ISSUENAME")), HtmlText(Field(r, "STATUS"))};
     },
     "Issue", "600", "450", "UNIQUE_ID", "Edit Issue"},
};

// The panes of the contact filled from templates.
const std::map<std::string, std::string> kAddrPanes = {{"default", "frameAddressRightTopDefault.htm"},
                                                       {"addresses", "frameAddressRightTopAddresses.htm"},
                                                       {"tax", "frameAddressRightTopTax.htm"},
                                                       {"custom", "frameAddressRightTopCustom.htm"}};

// Request words of the kinds (lower case) and the kind each stands for.
const std::map<std::string, std::string> kKindWords = {
    {"events", "events"},   {"notes", "notes"},         {"journals", "notes"},
    {"calls", "calls"},     {"taskpad", "taskpad"},     {"tasks", "taskpad"},
    {"oppor", "oppor"},     {"opportunities", "oppor"}, {"campaigns", "campaigns"},
    {"email", "email"},     {"emails", "email"},        {"issues", "issues"},
    {"default", "default"}, {"addresses", "addresses"}, {"tax", "tax"},
    {"custom", "custom"},   {"files", "files"},         {"all", "all"},
};

// A linear search over kTabKinds. Pane words and "files" are not in the table, so AddTableCon must
// route them away before it calls this, or it throws.
const TTabKind& TabKind(const std::string& kind)
{
    for (const TTabKind& k : kTabKinds)
        if (kind == k.word) return k;
    throw std::invalid_argument("'" + kind + "' is no kind of related record");
}

// The New buttons: right column, dialog kind, popup, image, label; the last two only outside an issue.
struct TButton {
    // The column is a right in the USERS table that decides whether the button shows. Dialog,
    // width and height become the arguments of DoNew.
    const char *column, *dialog, *width, *height, *image, *label;
};
// The order matters: InsertButtons selects the columns in this order and reads the i-th field for
// the i-th button. The last kButtonsOutsideIssue entries, Issue and Opportunity, show only outside
// an issue.
constexpr TButton kButtons[] = {
    {"ICALENDAR", "Event", "600", "600", "../Images/small/Event.gif", "New Event"},
    {"ITASKS", "Task", "600", "460", "../Images/small/task.gif", "New Task"},
    {"INOTES", "Note", "600", "450", "../Images/small/Note.gif", "New Note"},
    {"IEMAIL", "Email", "800", "610", "../Images/small/email.gif", "New Email"},
    {"ICALLS", "Call", "600", "500", "../Images/small/Call.gif", "New Call"},
    {"IISSUES", "Issue", "600", "450", "../Images/small/Issue.gif", "New Issue"},
    {"IOPPOR", "Opportunity", "600", "530", "../Images/small/Opportunity.gif", "New Opportunity"},
};
// With seven buttons, indexes 5 and 6 (IISSUES, IOPPOR) are skipped unless the issue id is exactly
// "Empty".
constexpr std::size_t kButtonsOutsideIssue = 2;

// The script arguments of a javascript: link, each a quoted script string, joined by commas.
std::string JsArgs(const std::vector<std::string>& args)
{
    // JsArgs({"Event","600","600"}) gives 'Event','600','600'. Callers then HTML-escape the whole
    // link, so script escaping is the inner layer and attribute escaping the outer one.
    std::string text;
    for (const std::string& arg : args) {
        if (!text.empty()) text += ',';
        text += "'" + JsString(arg) + "'";
    }
    return text;
}

// One call's tab writer: the data module, the request and the translations it needs, read at once.
class TTabWriter {
public:
    // Nothing is read from the database here; the translations load on the first Trans call.
    TTabWriter(core::TDM& DM, std::string Unique_id, std::string UserID, std::string Language, std::string Issue_id)
        : m_dm(DM), m_contacts(DM), m_uniqueId(std::move(Unique_id)), m_userId(std::move(UserID)),
          m_language(std::move(Language)), m_issueId(std::move(Issue_id))
    {}

    // An empty issue id is neither in nor outside an issue. Rows are then selected by UNIQUE_ID,
    // yet the Issue and Opportunity buttons and tables are still dropped.
    bool InIssue() const { return !m_issueId.empty() && m_issueId != "Empty"; }
    // Only the literal "Empty" counts as outside an issue.
    bool OutsideIssue() const { return m_issueId == "Empty"; }

    void InsertJS(std::vector<std::string>& MyList);
    void InsertButtons(std::vector<std::string>& MyList);
    void AddTableCon(std::vector<std::string>& MyList, const std::string& kind, bool header);
    void AddFiles(std::vector<std::string>& MyList);
    void AddTableAddrCon(std::vector<std::string>& MyList, const std::string& pane);

private:
    // The translation of an English text (all of a call's texts are read with one statement).
    std::string Trans(const std::string& text);

    core::TDM& m_dm;
    TContactTexts m_contacts;
    std::string m_uniqueId, m_userId, m_language, m_issueId;
    // Empty until the first Trans call, then kept for the rest of the writer's life.
    std::optional<core::TTranslations> m_translations;
};

// The first call gathers the five fixed words, the eight Edit labels and the seven button labels,
// twenty texts in all, and reads them with one statement. Later calls only look the text up.
std::string TTabWriter::Trans(const std::string& text)
{
    if (!m_translations) {
        std::vector<std::string> texts{"Date", "Subject", "Status", "Edit", "Upload files"};
        for (const TTabKind& k : kTabKinds) texts.push_back(k.label);
        for (const TButton& b : kButtons) texts.push_back(b.label);
        m_translations.emplace(m_dm, m_language);
        m_translations->Read(texts);
    }
    return m_translations->Of(text);
}

void TTabWriter::InsertJS(std::vector<std::string>& MyList)
{
    // A script expression, not a literal. The contact and issue ids are JsString-escaped inside
    // double-quoted script strings and passed through encodeURIComponent when the page runs.
    const std::string query = "\"?unique_id=\" + encodeURIComponent(\"" + JsString(m_uniqueId) +
                              "\") + \"&operation=New&issue_id=\" + encodeURIComponent(\"" + JsString(m_issueId) +
                              "\")";
    // The script's lines are split once: those before the line that holds the contact and the issue, and those
    // after it.
    static const std::vector<std::string> kHead = platform::SplitLines(R"(<script type="text/javascript">
function DoImage(TheFile, TheWidth, TheHeight) {
    var left = (screen.width - TheWidth) / 2;
    var top = (screen.height - TheHeight) / 2;
    window.open(TheFile, "newWin1", "width=" + TheWidth + ",height=" + TheHeight + ",left=" + left + ",top=" + top +
        ",resizable=yes,scrollbars=no");
}
function DoDelete(TheFile, ThePath) {
    var element = document.getElementById(TheFile);
    if (element) element.className = element.className == "hidden" ? "unhidden" : "hidden";
}
function DoNew(TheType, TheWidth, TheHeight) {
)");
    // The tail completes DoNew. The Email branch drops the first character of query, the "?",
    // because its page already has "?DialogType=Create&".
    static const std::vector<std::string> kTail = platform::SplitLines(R"(    var page;
    if (TheType == "Event") page = "../PageCalendar/EditEvent.asp" + query;
    else if (TheType == "Task") page = "../PageTasks/EditTask.asp" + query;
    else if (TheType == "Opportunity") page = "../PageOpportunities/EditOpportunity.asp" + query;
    else if (TheType == "Note") page = "../PageJournal/EditJournal.asp" + query;
    else if (TheType == "Call") page = "../PageCall/EditCall.asp" + query;
    else if (TheType == "Email") page = "../PageEmail/DialogEmail.asp?DialogType=Create&" + query.substring(1);
    else if (TheType == "Issue") page = "../PageIssue/EditIssue.asp" + query;
    else if (TheType == "File") return;
    else page = "../PageAddressbook/EditContact.asp" + query;
    var left = (screen.width - TheWidth) / 2;
    var top = (screen.height - TheHeight) / 2;
    var newWin = window.open(page, "newWin1", "width=" + TheWidth + ",height=" + TheHeight + ",left=" + left +
        ",top=" + top + ",resizable=yes,scrollbars=yes");
    newWin.winReload = window;
    newWin.focus();
}
</script>)");
    MyList.insert(MyList.end(), kHead.begin(), kHead.end());
    // Placed between head and tail so that query becomes a local of DoNew, built from this call's
    // contact and issue.
    MyList.push_back("    var query = " + query + ";");
    MyList.insert(MyList.end(), kTail.begin(), kTail.end());
}

// One SELECT reads all seven right columns for the trimmed user id. A button appears only when
// that user row exists and its column is exactly 1; null or any other value hides it.
void TTabWriter::InsertButtons(std::vector<std::string>& MyList)
{
    std::string columns;
    // For example: "ICALENDAR, ITASKS, INOTES, IEMAIL, ICALLS, IISSUES, IOPPOR".
    for (const TButton& b : kButtons) columns += std::string(columns.empty() ? "" : ", ") + b.column;
    m_dm.QueryOpen(m_dm.Query1, "SELECT " + columns + " FROM USERS WHERE USERID = ?", {platform::Trim(m_userId)});
    // With no row for the user, every New button is hidden, but the Upload files link below still
    // appears.
    const bool known = core::HasCurrentRow(m_dm.Query1);

    MyList.push_back("<table border=\"0\" width=\"100%\" style=\"border-collapse: collapse\" qheight=\"30\" "
                     "cellspacing=3>");
    MyList.push_back("<tr>");
    MyList.push_back("<td>&nbsp;</td>");
    // The first cell is a spacer, so the buttons start after an empty column.
    for (std::size_t i = 0; i < std::size(kButtons); ++i) {
        const TButton& b = kButtons[i];
        if (i >= std::size(kButtons) - kButtonsOutsideIssue && !OutsideIssue()) continue;
        db::TField& right = m_dm.Query1.Field(i);
        if (!known || right.IsNull() || right.AsInt64() != 1) continue;
        // Only New Event uses the larger cssmouseover class.
        const char* cls = i == 0 ? "cssmouseover" : "cssmouseoversmall";
        MyList.push_back(std::string("<td><a data-ajax=\"false\" class=\"") + cls + "\" href=\"" +
                         HtmlAttr(std::string("javascript:DoNew(") + JsArgs({b.dialog, b.width, b.height}) + ");") +
                         "\"><img border=\"0\" src=\"" + b.image + "\"><br>&nbsp;" +
                         platform::ReplaceAll(HtmlText(Trans(b.label)), " ", "&nbsp;") + "&nbsp;</a></td>");
    }
    // Query1 is the data module's shared query, so it is closed before the builder moves on.
    m_dm.Query1.Close();
    // The upload link opens DoEdit with kind "files", a 600 by 600 popup, "na" as its key and the
    // contact id last.
    MyList.push_back("<td><a data-ajax=\"false\" class=\"cssmouseoversmall\" href=\"" +
                     HtmlAttr("javascript:DoEdit(" + JsArgs({"files", "600", "600", "na", m_uniqueId}) + ");") +
                     "\"><img border=\"0\" src=\"../Images/Upload.png\"><br>&nbsp;" +
                     platform::ReplaceAll(HtmlText(Trans("Upload files")), " ", "&nbsp;") + "&nbsp;</a></td>");
    // This full-width filler cell keeps the buttons packed to the left.
    MyList.push_back("<td width=\"100%\">&nbsp;</td>");
    MyList.push_back("</tr>");
    MyList.push_back("</table>");
}

// Appends the rows of one kind, or for "files" and the pane words it delegates to AddFiles or
// AddTableAddrCon. Those checks come first because TabKind throws on those words.
void TTabWriter::AddTableCon(std::vector<std::string>& MyList, const std::string& kind, bool header)
{
    if (kind == "files") return AddFiles(MyList);
    if (kAddrPanes.count(kind)) return AddTableAddrCon(MyList, kind);
    const TTabKind& k = TabKind(kind);
    // Uses Query3, leaving Query1 free for InsertButtons in the same call.
    db::TQuery& query = m_dm.Query3;
    if (InIssue())
        OpenRelated(m_dm, query, k.table, "ISSUE_ID", m_issueId, k.order);
    else
        OpenRelated(m_dm, query, k.table, "UNIQUE_ID", m_uniqueId, k.order);
    // The header is written only when the kind has rows, so an empty kind adds no lines at all.
    if (header && !query.Eof())
        MyList.push_back("<tr ><th align=left>&nbsp;</th><th align=left>" + HtmlText(Trans("Date")) +
                         "</th><th align=left>" + HtmlText(Trans("Subject")) + "</th><th align=left>" +
                         HtmlText(Trans("Status")) + "</th><th>" + HtmlText(Trans("Edit")) + "</th></tr>");
    // Translated and escaped once per table rather than once per row.
    const std::string editLabel = HtmlText(Trans(k.label));
    for (; !query.Eof(); query.Next()) {
        const std::string key = Field(query, k.keyColumn);
        // The id lets the page's DoDelete find the row by its key and toggle its class between
        // hidden and unhidden.
        std::string row = "<tr id=\"" + HtmlAttr(key) + "\" class=\"unhidden\">";
        if (*k.icon) row += std::string("<td><img border=\"0\" src=\"") + k.icon + "\"></td>";
        for (const std::string& cell : k.cells(query, m_contacts)) row += "<td>" + cell + "</td>";
        row += "<td width=\"130\"><a data-ajax=\"false\" class=\"cssmouseoversmall\" href=\"" +
               HtmlAttr("javascript:DoEdit(" +
                        JsArgs({k.dialog, k.width, k.height, key, Field(query, k.secondColumn)}) + ");") +
               "\"><nobr><img border=\"0\" src=\"../Images/edit.png\" align=\"left\">&nbsp;" + editLabel +
               "</nobr></a></td></tr>";
        MyList.push_back(std::move(row));
    }
    query.Close();
}

void TTabWriter::AddFiles(std::vector<std::string>& MyList)
{
    // ContactFiles supplies the site folder name and the file names of this contact.
    const TContactFiles files = ContactFiles(m_dm, m_uniqueId);
    MyList.push_back("<table  cellspacing=\"4\" cellpadding=\"3\">");
    MyList.push_back("<tr><th width=\"200\" align=left>File name</th><th align=left>View</th><th align=left>Created"
                     "</th><th>&nbsp;</th></tr>");
    // Each path part is URL-encoded separately, so the slashes between the parts stay literal.
    const std::string folder = "../Addrbooks/" + platform::UrlComponent(files.site) + "/Communications/" +
                               platform::UrlComponent(m_uniqueId) + "/Files/";
    for (const std::string& name : files.names) {
        // The row id is the name without dots or spaces, so "my file.png" becomes "myfilepng". Two
        // names that differ only in those characters get the same id.
        std::string id;
        for (char c : name)
            if (c != '.' && c != ' ') id += c;
        const std::string address = folder + platform::UrlComponent(name);
        // With no dot, find_last_of gives npos, and npos + 1 wraps to 0, so the "extension" is the
        // whole name. That is why the next test also requires a dot: a file named just "gif" would
        // otherwise count as an image.
        const std::string extension = platform::LowerCase(name.substr(name.find_last_of('.') + 1));
        // The comparison is case-insensitive through LowerCase, and only gif, jpg and png get a
        // thumbnail.
        const bool image =
            name.find('.') != std::string::npos && (extension == "gif" || extension == "jpg" || extension == "png");
        std::string row = "<tr id=\"" + HtmlAttr(id) + "\"><td><a href=\"" + HtmlAttr(address) +
                          "\" target=\"_blank\">" + HtmlText(name) + "</a></td>";
        if (image)
            row += "<td><a href=\"" + HtmlAttr("javascript:DoImage(" + JsArgs({address, "600", "600"}) + ");") +
                   "\"><img border=\"0\" width=\"40\" src=\"" + HtmlAttr(address) + "\"></a></td>";
        else
            row += "<td>&nbsp;</td>";
        // The delete link passes "files" and the raw file name to DoDeleteItem.
        row += "<td>2009-01-01</td><td><a href=\"" +
               HtmlAttr("javascript:DoDeleteItem(" + JsArgs({"files", name}) + ");") +
               "\"><img border=\"0\" src=\"../images/delete.png\"></a></td></tr>";
        MyList.push_back(std::move(row));
    }
    MyList.push_back("</table></body></html>");
}

// Opens the contact's ADDRBOOK row on TableCustomer before parsing, and the args name "customer"
// as the main table. The skin is always Default.
void TTabWriter::AddTableAddrCon(std::vector<std::string>& MyList, const std::string& pane)
{
    m_dm.QueryOpen(m_dm.TableCustomer, "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {m_uniqueId});
    core::TParseArgs args;
    args.Unique_id = m_uniqueId;
    args.MainTableName = "customer";
    args.Skin = "Default";
    args.Language = m_language;
    args.userID = m_userId;
    std::vector<std::string> lines;
    // at cannot throw here: AddTableCon calls this only for words found in kAddrPanes.
    core::ParseFile(m_dm, "PageAddressbook/" + kAddrPanes.at(pane), lines, args);
    MyList.insert(MyList.end(), lines.begin(), lines.end());
}

}  // namespace

// Builds one tab as joined lines in Result. "Top" gives only the rows of one kind, with no script,
// buttons, header or table wrapper. Any other PagePos, "Bottom" in practice, adds DoNew's script,
// the buttons, and a table with a header.
void LoadAddrBotTabFinal(core::TDM& DM, const std::string& Unique_id, const std::string& TheType,
                         const std::string& UserID, const std::string& Language, const std::string& PagePos,
                         const std::string& Issue_id, std::string& Result)
{
    const std::string word = platform::LowerCase(platform::Trim(TheType));
    // TheType is trimmed and lower-cased, and empty means events. For example " Tasks " becomes
    // "tasks", which maps to taskpad.
    auto found = kKindWords.find(word.empty() ? "events" : word);
    // An unknown word raises E_INVALIDARG. So does "all" when PagePos is not "Bottom", because the
    // one-kind path has no "all" table.
    if (found == kKindWords.end() || (found->second == "all" && PagePos != "Bottom"))
        throw platform::EComError(platform::E_INVALIDARG, "TheType: '" + TheType + "' is no kind of the address book");
    const std::string& kind = found->second;

    TTabWriter writer(DM, Unique_id, UserID, Language, Issue_id);
    std::vector<std::string> MyList;
    if (PagePos != "Bottom") {
        writer.AddTableCon(MyList, kind, false);
    } else {
        writer.InsertJS(MyList);
        writer.InsertButtons(MyList);
        MyList.push_back("<table cellspacing=\"3\" cellpadding=\"2\">");
        if (kind == "all") {
            // Only the events part carries the header, and only when there are events. The other
            // kinds follow in the same table without a header of their own.
            writer.AddTableCon(MyList, "events", true);
            for (const char* other : {"taskpad", "notes", "calls", "email"}) writer.AddTableCon(MyList, other, false);
            // The same rule as the last two New buttons: issues and opportunities are listed only
            // outside an issue.
            if (writer.OutsideIssue())
                for (const char* other : {"issues", "oppor"}) writer.AddTableCon(MyList, other, false);
        } else {
            writer.AddTableCon(MyList, kind, true);
        }
        MyList.push_back("</table></body></html>");
    }
    // The lines are joined into one text only once all parts are written.
    Result = platform::JoinLines(MyList);
}

namespace {

// Raises before any HTML is built if the contact is not visible. When an issue id is given and is
// not "Empty", that issue must be visible too.
std::string LoadAddrTab(pageengine::TCall& call, const std::string& pagePos, const std::string& issueId)
{
    std::string result;
    core::RequireRecordVisible(call.DM(), "ADDRBOOK", call.Arg("Unique_ID"));
    if (!issueId.empty() && issueId != "Empty") core::RequireRecordVisible(call.DM(), "ISSUES", issueId);
    LoadAddrBotTabFinal(call.DM(), call.Arg("Unique_ID"), call.Arg("TheType"), call.Arg("UserID"), call.Arg("Language"),
                        pagePos, issueId, result);
    return result;
}

const pageengine::TBuilderRegistration kLoadAddrTab("LoadAddrTab", [](pageengine::TCall& call) {
    // The bottom tab passes the request's Issue_id, so its rows can be limited to one issue.
    return LoadAddrTab(call, "Bottom", call.Arg("Issue_id"));
});
const pageengine::TBuilderRegistration kLoadAddrbookTab("LoadAddrbookTab", [](pageengine::TCall& call) {
    // The top pane passes an empty issue id, so its rows always come by contact.
    return LoadAddrTab(call, "Top", "");
});
const pageengine::TBuilderRegistration kGetEventsGrid("GetEventsGrid", [](pageengine::TCall&) {
    // The events grid is the only one with a template of its own.
    return GetGridTemplate("GetEventsGrid.htm");
});
// Journals, orders, mails and tasks share one grid template.
const pageengine::TBuilderRegistration kGetJournalsGrid("GetJournalsGrid", [](pageengine::TCall&) {
    return GetGridTemplate("GetJournalsGrid.htm");
});
const pageengine::TBuilderRegistration kGetOrdersGrid("GetOrdersGrid", [](pageengine::TCall&) {
    return GetGridTemplate("GetJournalsGrid.htm");
});
const pageengine::TBuilderRegistration kGetEmailsGrid("GetEmailsGrid", [](pageengine::TCall&) {
    return GetGridTemplate("GetJournalsGrid.htm");
});
const pageengine::TBuilderRegistration kGetTasksGrid("GetTasksGrid", [](pageengine::TCall&) {
    return GetGridTemplate("GetJournalsGrid.htm");
});

}  // namespace

}  // namespace builders
