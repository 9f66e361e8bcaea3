// The address book's list page, left frame, detail form, related-record data blocks, right-bottom block, event
// dialog and map link.
#include "builders/uAddressbook.h"

#include <stdexcept>

#include "builders/uLoadGrids.h"
#include "core/DataWeb.h"
#include "core/FieldValues.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/RecordOwners.h"
#include "core/TemplateEngine.h"
#include "pageengine/Builders.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

using platform::JsonString;
using platform::JsString;

// Text and line end of the address-book page: a carriage return after each line.
void Line(std::string& page, std::string_view text)
{
    page += text;
    page += '\r';
}

// Reads a column by name as text. Each block below builds its objects from these named reads.
std::string Text(db::TQuery& query, const char* column) { return query.FieldByName(column).AsString(); }

// A null date gives "" and is not formatted, so an opportunity without ESCLSEDATE lands as
// "Esclsedate":"".
std::string DateText(db::TQuery& query, const char* column, const char* format)
{
    db::TField& field = query.FieldByName(column);
    return field.IsNull() ? std::string() : platform::FormatDateTime(format, field.AsDateTime());
}

// Turns the column's date into the client's Date constructor through ScriptDate, with no null test
// of its own.
std::string ScriptDateOf(db::TQuery& query, const char* column)
{
    return ScriptDate(query.FieldByName(column).AsDateTime());
}

// A script string in double quotes.
std::string Js(const std::string& text) { return "\"" + JsString(text) + "\""; }
// A quoted key and its JSON string value.
std::string JsonPair(std::string_view key, const std::string& value)
{
    // Only the value is escaped. Keys go in as given, and every caller passes a fixed literal key:
    // JsonPair("status", "Open") gives "status":"Open".
    return "\"" + std::string(key) + "\":\"" + JsonString(value) + "\"";
}

// Written in this order by GetHeader, each line followed by a CR. The stylesheets come before the
// table scripts, and the base target sends the page's links to the rtop frame.
constexpr const char* kHeadLines[] = {
    "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"../Gridstyle.css\">",
    "<style type=\"text/css\">",
    ".pagetitle {font-family: Arial, Helvetica, sans-serif; font-size: 14px; font-weight: bold}",
    "td {font-family: Arial, Helvetica, sans-serif; font-size: 11px}",
    "table {width: 100%}",
    "</style>",
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"../yui/build/paginator/assets/skins/sam/paginator.css\">",
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"../yui/build/datatable/assets/skins/sam/datatable.css\">",
    "<script type=\"text/javascript\" src=\"../yui/build/yahoo-dom-event/yahoo-dom-event.js\"></script>",
    "<script type=\"text/javascript\" src=\"../yui/build/animation/animation-min.js\"></script>",
    "<script type=\"text/javascript\" src=\"../yui/build/dragdrop/dragdrop-min.js\"></script>",
    "<script type=\"text/javascript\" src=\"../yui/build/element/element-min.js\"></script>",
    "<script type=\"text/javascript\" src=\"../yui/build/paginator/paginator-min.js\"></script>",
    "<script type=\"text/javascript\" src=\"../yui/build/datasource/datasource-min.js\"></script>",
    "<script type=\"text/javascript\" src=\"../yui/build/datatable/datatable-min.js\"></script>",
    "<style type=\"text/css\">.yui-skin-sam .yui-dt tbody tr {cursor: pointer}</style>",
    "<base target=\"rtop\">",
};

constexpr const char* kBodyScript = R"(<style type="text/css">
.yui-skin-sam .yui-dt-liner .delete-button {background: url(images/delete.png) no-repeat; width: 16px; height: 16px}
</style>
<div id="standard"></div>
<div id="single"></div>
<script type="text/javascript">
YAHOO.util.Event.addListener(window, "load", function() {
    YAHOO.example.Standard = function() {
        var myColumnDefs = [
            {key:"XID", sortable:true},
            {key:"Date", formatter:YAHOO.widget.DataTable.formatDate, sortable:true},
            {key:"Surname", sortable:true},
            {key:"Name", sortable:true},
            {key:"Company", sortable:true},
            {key:"delete", label:" ", className:"delete-button"},
            {key:"IDStatus", sortable:true}
        ];
        var myDataSource = new YAHOO.util.DataSource(YAHOO.example.Data.emails);
        myDataSource.responseType = YAHOO.util.DataSource.TYPE_JSON;
        myDataSource.responseSchema = {
            resultsList: "messages",
            fields: ["Date","Surname","Name","Company","XID","Date","IDStatus"]
        };
        var myConfigs = {
            sortedBy: {key:"Surname", dir:YAHOO.widget.DataTable.CLASS_ASC},
            paginator: new YAHOO.widget.Paginator({
                rowsPerPage: 20,
                rowsPerPageOptions: [10,15,20,25,30,35,40,50,100],
                pageLinks: 5,
                template: "{FirstPageLink} {PreviousPageLink} {PageLinks} {NextPageLink} {LastPageLink} {RowsPerPageDropdown}"
            }),
            draggableColumns: true
        };
        var myDataTable = new YAHOO.widget.DataTable("standard", myColumnDefs, myDataSource, myConfigs);
        myDataTable.subscribe("rowMouseoverEvent", myDataTable.onEventHighlightRow);
        myDataTable.subscribe("rowMouseoutEvent", myDataTable.onEventUnhighlightRow);
        myDataTable.subscribe("rowClickEvent", myDataTable.onEventSelectRow);
        myDataTable.subscribe("rowSelectEvent", function(oArgs) {
            var xid = encodeURIComponent(this.getRecord(oArgs.el).getData("XID"));
            parent.frames["AddrRightTop"].location.href = "./frameAddressRightTop.asp?Unique_id=" + xid;
            parent.frames["AddrRightBottom"].location.href = "./frameAddressRightBottom.asp?Unique_id=" + xid;
        });
        myDataTable.selectRow(myDataTable.getTrEl(0));
        myDataTable.focus();
        return {oDS: myDataSource, oDT: myDataTable};
    }();
});
</script>)";

// The inputs of the detail form's two tables: name, label, column ("" for none).
struct TInput {
    // name is the input's form name and label the text shown beside it. column is the ADDRBOOK
    // column that fills the value, and an empty column leaves the input empty for every contact.
    const char *name, *label, *column;
};
// Laid out by FormTables as one row of four labels over one row of four inputs.
constexpr TInput kHeadInputs[] = {{"cMrMs", "Mr/Ms", "MR_MS"},
                                  {"cName", "Name", "NAME"},
                                  {"cMidName", "Surname", "SURNAME"},
                                  {"cSurname", "Company", "COMPANY"}};
// Laid out by FormTables as one row per entry, label then input.
constexpr TInput kRowInputs[] = {
    {"cTitle", "Title", "TITLE"},
    {"cStatus", "Status", "IDSTATUS"},
    {"cDepartment", "Department", "DEPARTMENT"},
    {"cDivision", "Division", "DIVISION"},
    {"cAddress1", "Address1", "ADDR1"},
    {"cAddress2", "Address2", "ADDR2"},
    {"cCity", "City", "CITY"},
    {"cState", "State", "STATE"},
    {"cZip", "Zip", "ZIP"},
    {"cCountry", "Country", "COUNTRY"},
    {"cBusPhone", "Home Phone", "HOME_PHONE"},
    {"cBusExt", "Ext", ""},
    {"cFax", "Fax", "FAX"},
    {"cFaxExt", "Ext", ""},
    {"cMobile", "Mobile", ""},
    {"cEmail", "EMail", "EMAIL"},
    {"cHomePhone", "Home Phone", "PHONE"},
    {"cWebSite", "Web site", ""},
};

std::string InputTag(const TInput& input, db::TQuery* contact)
{
    // *input.column is non-zero only for a non-empty column name, so a field such as cMobile never
    // reads the row. A null contact gives "" for every input.
    const std::string value = contact && *input.column ? Text(*contact, input.column) : std::string();
    // The value is escaped as an HTML attribute, so a quote in a contact's data cannot end the
    // value early.
    return std::string("<input type=\"text\" name=\"") + input.name + "\" size=\"20\" value=\"" +
           platform::HtmlAttr(value) + "\">";
}

// The two tables of the detail form.
void FormTables(std::string& text, db::TQuery* contact)
{
    // Builds the head table, a header row then an input row, and then a second table with one
    // label and input per row.
    text += "<table border=\"0\" cellspacing=\"1\" cellpadding=\"1\">\r\n<tr>";
    for (const TInput& input : kHeadInputs) text += std::string("<th align=\"left\">") + input.label + "</th>";
    text += "</tr>\r\n<tr>";
    for (const TInput& input : kHeadInputs) text += "<td>" + InputTag(input, contact) + "</td>";
    text += "</tr>\r\n</table>\r\n<table border=\"0\" cellspacing=\"1\" cellpadding=\"1\">\r\n";
    for (const TInput& input : kRowInputs)
        text += std::string("<tr><td>") + input.label + "</td><td>" + InputTag(input, contact) + "</td></tr>\r\n";
    text += "</table>\r\n";
}

// The fixed sample blocks of the right-bottom data.
constexpr const char* kRightBottomSamples = R"(journals: [
{id:"1", timestamp:new Date(2009, 0, 12), duration:1, amount:4, EntryType:"Note", Subject:"First meeting", details:"Sample entry"}
],
orders: [
{id:"1", date:new Date(2009, 0, 12), SubTotal:100, Tax:10, Total:110, OrderID:"1", Description:"Sample order"}
],
tasks: [
{id:"1", date:new Date(2009, 0, 12), quantity:2, amount:5.45, status:"Open", description:"Sample task"}
],
emails: [
{id:"1", Date:new Date(2009, 0, 12), To:"Jane Doe", From:"John Doe", Unread:false, Subject:"Sample message"}
])";

constexpr const char* kEmailsOld = R"(emailsold: [
{id:"1", Date:new Date(2009, 0, 12), To:"Jane Doe", From:"John Doe", Unread:false, Subject:"Welcome"},
{id:"2", Date:new Date(2009, 0, 13), To:"John Doe", From:"Jane Doe", Unread:false, Subject:"Re: Welcome"}
])";

constexpr const char* kSamplePerson = "Jane Doe";

// Appends one block: its name, its objects separated by lines ",", "]". The query is closed after, unless another
// block is to be written from its rows (keepOpen).
template <typename TWrite>
void Block(std::vector<std::string>& lines, const char* name, db::TQuery& query, TWrite write, bool keepOpen = false)
{
    // Appends one block as a list of lines, with separators only between objects: two rows give
    // "name: [", row1, ",", row2, "]", and no rows give just "name: [" and "]". With keepOpen the
    // query is left at Eof, so a caller that reads it again must call First.
    lines.push_back(std::string(name) + ": [");
    bool first = true;
    for (; !query.Eof(); query.Next()) {
        if (!first) lines.push_back(",");
        first = false;
        lines.push_back(write(query));
    }
    // The query is closed here unless keepOpen asks for it to be read again.
    if (!keepOpen) query.Close();
    lines.push_back("]");
}

}  // namespace

// ---- Shared pieces

std::string ScriptDate(platform::TDateTime value)
{
    // Only the date part is used; the time of day is dropped.
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(value, year, month, day);
    // Client Date months count from 0, so 12 January 2009 gives "new Date(2009, 0, 12)".
    return "new Date(" + std::to_string(year) + ", " + std::to_string(month - 1) + ", " + std::to_string(day) + ")";
}

std::string CrT0Br(const std::string& text)
{
    std::string out;
    // The output is at least as long as the input, since each break becomes four characters.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Other characters pass through unchanged and are not HTML-escaped here.
        // LoadAddrBotTabsFinal wraps the result in Js for its script string.
        if (text[i] == '\r' || text[i] == '\n') {
            out += "<br>";
            // A CR followed by LF is skipped as one break: "a\r\nb\nc" gives "a<br>b<br>c", while
            // "\n\r" gives two "<br>".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

const std::string& TContactTexts::Of(const std::string& uniqueId)
{
    // The key is trimmed before lookup, so " 42" and "42" share one cache entry.
    const std::string key = platform::Trim(uniqueId);
    auto it = m_texts.find(key);
    // A cached text is returned by reference. std::map entries keep their address when later keys
    // are inserted.
    if (it != m_texts.end()) return it->second;
    std::string text;
    // An empty key is cached as "" without a query.
    if (!key.empty()) {
        // This reuses the DM's shared TableCustomer and closes it after, so any row it held before
        // is gone.
        m_dm.QueryOpen(m_dm.TableCustomer, "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {key});
        text = core::GetCustomerDetails(m_dm);
        m_dm.TableCustomer.Close();
    }
    // emplace inserts a new key here, because the find above missed it.
    return m_texts.emplace(key, std::move(text)).first->second;
}

void OpenRelated(core::TDM& DM, db::TQuery& query, const std::string& table, const std::string& column,
                 const std::string& value, const std::string& orderColumn)
{
    // A tab of a module the caller may not view stays empty.
    const std::string shown = core::MayViewTable(DM.Caller, table) ? std::to_string(kAddrRowsShown) : "0";
    // FIRST n is the InterBase/Firebird row limit, and FIRST 0 yields no rows for a hidden module.
    // Table and column names are concatenated, and only value is bound. OpenRelated(DM, q,
    // "EVENTS", "UNIQUE_ID", "42", "FSTART") gives "SELECT FIRST 30 * FROM EVENTS WHERE UNIQUE_ID
    // = ? ORDER BY FSTART DESC".
    std::string sql = "SELECT FIRST " + shown + " * FROM " + table + " WHERE " + column + " = ?";
    if (!orderColumn.empty()) sql += " ORDER BY " + orderColumn + " DESC";
    DM.QueryOpen(query, sql, {value});
}

TContactFiles ContactFiles(core::TDM& DM, const std::string& Unique_id)
{
    TContactFiles files;
    std::string site = DM.SiteFolder();
    while (!site.empty() && site.back() == '/') site.pop_back();
    // Trailing slashes were removed first so the last component is the site name:
    // ".../Addrbooks/acme/" gives "acme". With no slash, npos + 1 wraps to 0 and the whole string
    // is kept.
    files.site = site.substr(site.find_last_of('/') + 1);
    // Unique_id joins the path only once IsSiteFolderName accepts it. Otherwise site is set while
    // folder and names stay empty.
    if (!core::IsSiteFolderName(Unique_id)) return files;
    try {
        files.folder = platform::ResolvePath(site, "Communications/" + Unique_id + "/Files");
    } catch (const platform::EPathError&) {
        return files;
    }
    std::vector<std::string> paths;
    core::LoadFiles(files.folder, paths);
    // Only the part after the last slash of each path is kept.
    for (const std::string& path : paths) files.names.push_back(path.substr(path.find_last_of('/') + 1));
    return files;
}

// ---- The list page

std::string GetHeader()
{
    std::string head;
    // Each head line is followed by a CR.
    for (const char* line : kHeadLines) Line(head, line);
    return head;
}

void GetAddressbookData(core::TDM& DM, std::string& page)
{
    Line(page, "<script type=\"text/javascript\">");
    Line(page, "YAHOO.example.Data = {");
    Line(page, "    emails: {");
    Line(page, "        account:\"addressbook@example.com\",");
    Line(page, "        currStorage: 10,");
    Line(page, "        maxStorage: 200,");
    Line(page, "        messages: [");
    // The connection and transaction are readied before a query is built on them.
    core::ReadyConnection(DM.IBDatabase1, DM.IBTransaction1);
    db::TQuery contacts(DM.IBDatabase1, DM.IBTransaction1);
    contacts.SetUniDirectional(true);  // read once, front to back: no need to keep the rows read
    // The Field(0) to Field(4) reads below follow this column order. Reordering the SELECT changes
    // which value lands under which key.
    contacts.SetSQL("SELECT UNIQUE_ID, SURNAME, NAME, COMPANY, IDSTATUS FROM ADDRBOOK");
    contacts.Open();
    // A site's list is about as long as the last time: room for it is taken at once, so that the page is not copied
    // over and over into ever larger blocks as it grows (a 100,000-contact list is megabytes).
    const std::string kind = "contact list\n" + DM.IBDatabase1.FileName();
    // The hint is keyed by the database file, so each site's list is sized by its own last run.
    page.reserve(page.size() + core::TextSizeHint(kind));
    bool first = true;
    for (; !contacts.Eof(); contacts.Next()) {
        // The comma goes before every row but the first, so the script array has no trailing
        // comma.
        if (!first) page += ",\r";
        first = false;
        page += "{XID: \"";
        // Each value is escaped for a double-quoted script string as it is appended, with no
        // temporary copy.
        platform::AppendJsString(page, contacts.Field(0).AsString());
        // Every row carries the same fixed Date value; only the other four values come from the
        // contact.
        page += "\",Date:new Date(1981, 2, 24),Surname:\"";
        platform::AppendJsString(page, contacts.Field(1).AsString());
        page += "\",Name:\"";
        platform::AppendJsString(page, contacts.Field(2).AsString());
        page += "\",Unread:false,Company:\"";
        platform::AppendJsString(page, contacts.Field(3).AsString());
        page += "\",IDStatus:\"";
        platform::AppendJsString(page, contacts.Field(4).AsString());
        page += "\"}";
    }
    // The closing CR is written only after at least one row, so an empty list adds nothing between
    // "[" and "]".
    if (!first) page += '\r';
    contacts.Close();
    core::RememberTextSize(kind, page.size());
    Line(page, "        ]");
    Line(page, "    }");
    Line(page, "}");
    Line(page, "</script> ");
}

std::string GetAddressBodyScript() { return kBodyScript; }

std::string LoadAddressbookFinal(core::TDM& DM)
{
    std::string page;
    // Order matters: head, then body, then the data script, then the table script that reads that
    // data when the window loads.
    Line(page, "<html>");
    page += GetHeader();
    Line(page, "<body id=\"yahoo-com\" class=\"yui-skin-sam\" topmargin=\"0\" leftmargin=\"0\" rightmargin=\"0\" "
               "bottommargin=\"0\">");
    GetAddressbookData(DM, page);
    Line(page, GetAddressBodyScript());
    Line(page, "</body>");
    Line(page, "</html>");
    return page;
}

std::string GetAddressGridFinal() { return GetGridTemplate("frameAddressLeft.htm"); }

std::string GetGridTemplate(const std::string& name)
{
    // The template is read from the data root's PageAddressbook folder and trimmed of surrounding
    // whitespace.
    return platform::Trim(core::ReadTemplateText(core::DataRootFile("PageAddressbook/" + name)));
}

// ---- The detail form

std::string LoadAddrTopTabsFinal(core::TDM& DM, const std::string& Unique_id)
{
    DM.QueryOpen(DM.TableCustomer, "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {Unique_id});
    // With no such contact, contact is null and every input of both tabs is empty.
    db::TQuery* contact = core::HasCurrentRow(DM.TableCustomer) ? &DM.TableCustomer : nullptr;
    std::string text = "<div id=\"tab1\"> \r\n<b>Name and Contact Numbers</b><br> \r\n"
                       "<form method=\"POST\" action=\"--WEBBOT-SELF--\">\r\n";
    // The same inputs are written twice, in tab1 and in tab2, inside one form, so each input name
    // appears twice in it.
    FormTables(text, contact);
    text += "</div>\r\n<div id=\"tab2\"> \r\n<b>Business Details</b><br> \r\n<b>Name and Contact Numbers</b><br> \r\n";
    FormTables(text, contact);
    text += "</form>\r\n</div>\r\n";
    const char* headings[] = {"Name and Contact Numbers", "Home Address", "Secondary Contacts", "Last Contact",
                              "Custom field values"};
    // The loop runs over the five headings: i = 0 gives tab3 and i = 4 gives tab7, each an empty
    // titled div.
    for (int i = 0; i < 5; ++i)
        text += "<div id=\"tab" + std::to_string(i + 3) + "\"> \r\n<b>" + headings[i] + "</b><br> \r\n</div>\r\n";
    text += "</form>";
    return text;
}

// ---- The related-record data blocks

std::string LoadAddrBotTabsFinal(core::TDM& DM, const std::string& Unique_id)
{
    // The text is copied out of the temporary TContactTexts. Keeping only the reference would
    // leave it pointing into a destroyed map.
    const std::string contactText = TContactTexts(DM).Of(Unique_id);
    std::vector<std::string> lines{"YAHOO.example.Data = {"};
    // Each related kind is keyed on the UNIQUE_ID column and opened newest first on the given
    // order column.
    auto related = [&](db::TQuery& query, const char* table, const char* order) -> db::TQuery& {
        OpenRelated(DM, query, table, "UNIQUE_ID", Unique_id, order);
        return query;
    };

    // The events are kept open after their block so the orders block can read the same rows again.
    db::TQuery& events = related(DM.TableEvents, "EVENTS", "FSTART");
    Block(
        lines, "events", events,
        [](db::TQuery& q) {
            return "{Unique_id:" + Js(Text(q, "UNIQUE_ID")) + ", Start:" + ScriptDateOf(q, "FSTART") +
                   ", Finish:" + ScriptDateOf(q, "FINISH") + ", Caption:" + Js(Text(q, "CAPTION")) +
                   ", Contact:\"NA\", Description:" + Js(CrT0Br(Text(q, "MESS"))) + "}";
        },
        true);
    // A "," line between blocks separates the keys of the data object.
    lines.push_back(",");
    Block(lines, "journals", related(DM.TableNotes, "NOTES", "FTIMESTAMP"), [](db::TQuery& q) {
        return "{id:" + Js(Text(q, "UNIQUE_ID")) + ", note_id:" + Js(Text(q, "NOTE_ID")) +
               ", timestamp:" + ScriptDateOf(q, "FTIMESTAMP") +
               ", duration:1, amount:4, EntryType:" + Js(Text(q, "THETYPE")) + ", Subject:" + Js(Text(q, "SUBJECT")) +
               ", Outcome:" + Js(Text(q, "OUTCOME")) + ", details:\"Journal entry\", UserID:" + Js(Text(q, "USERID")) +
               "}";
    });
    lines.push_back(",");
    // Orders have no block of their own: the contact's events, as read for their block, stand in.
    events.First();
    Block(lines, "orders", events, [](db::TQuery& q) {
        // Each order takes its id and date from the event. SubTotal, Tax and Total are the same
        // fixed numbers for every row.
        return "{id:" + Js(Text(q, "UNIQUE_ID")) + ", date:" + ScriptDateOf(q, "FSTART") +
               ", SubTotal:100, Tax:10, Total:110, OrderID:" + Js(Text(q, "UNIQUE_ID")) + ", Description:\"Order\"}";
    });
    lines.push_back(",");
    Block(lines, "tasks", related(DM.TableTasks, "TASKPAD", "DUEDATE"), [](db::TQuery& q) {
        return "{id:" + Js(Text(q, "UNIQUE_ID")) + ", note_id:" + Js(Text(q, "TASK_ID")) +
               ", date:" + ScriptDateOf(q, "DUEDATE") + ", quantity:2, amount:5.45, status:" + Js(Text(q, "STATUS")) +
               ", description:" + Js(Text(q, "STATUS")) + "}";
    });
    lines.push_back(",");
    // The contact text read once at the start goes into each opportunity row's contact value.
    Block(lines, "opportunities", related(DM.TableOppor, "OPPOR", "CREATEDATE"), [&](db::TQuery& q) {
        return "{" + JsonPair("unique_id", Text(q, "UNIQUE_ID")) + "," + JsonPair("oppor_id", Text(q, "OPPOR_ID")) +
               "," + JsonPair("salespers", Text(q, "SALESPERS")) + "," +
               JsonPair("duedate", DateText(q, "CREATEDATE", "yyyy-mm-dd")) + "," +
               JsonPair("Esclsedate", DateText(q, "ESCLSEDATE", "yyyy-mm-dd")) + "," +
               JsonPair("status", Text(q, "STATUS")) + "," + JsonPair("objective", Text(q, "OBJECTIVE")) + "," +
               JsonPair("forecast", Text(q, "FORECAST")) + "," + JsonPair("company", Text(q, "UNIQUE_ID")) + "," +
               JsonPair("team", Text(q, "TEAM")) + "," + JsonPair("contact", contactText) + "," +
               JsonPair("UserID", Text(q, "USERID")) + ",\"country\":\"pdi\"}";
    });
    lines.push_back(",");
    // The call date keeps the time of day in its format, while compdate keeps the date only.
    Block(lines, "calls", related(DM.TableCalls, "CALLS", "FTIMESTAMP"), [&](db::TQuery& q) {
        const std::string subject = Text(q, "SUBJECT");
        return "{" + JsonPair("unique_id", Text(q, "UNIQUE_ID")) + "," + JsonPair("call_id", Text(q, "CALL_ID")) + "," +
               JsonPair("subject", subject) + "," + JsonPair("thetype", Text(q, "THETYPE")) + "," +
               JsonPair("date", DateText(q, "FTIMESTAMP", "yyyy-mm-dd hh:nn am/pm")) + "," +
               JsonPair("compdate", DateText(q, "CALLSTART", "yyyy-mm-dd")) + "," +
               JsonPair("calldur", core::MinToHrMin(q.FieldByName("CALLDUR").AsInt64())) + "," +
               JsonPair("status", subject) + "," + JsonPair("category", subject) + "," + JsonPair("priority", subject) +
               "," + JsonPair("contact", contactText) + "," + JsonPair("UserID", Text(q, "USERID")) +
               ",\"country\":\"pdi\"}";
    });
    lines.push_back(",");
    // Issues are ordered by SUBMITTED, newest first, and take the contact text for both surname
    // and contact.
    Block(lines, "issues", related(DM.TableIssues, "ISSUES", "SUBMITTED"), [&](db::TQuery& q) {
        const std::string status = Text(q, "STATUS");
        return "{" + JsonPair("unique_id", Text(q, "UNIQUE_ID")) + "," + JsonPair("issue_id", Text(q, "ISSUE_ID")) +
               "," + JsonPair("issuename", Text(q, "ISSUENAME")) + "," +
               JsonPair("duedate", DateText(q, "MODIFIED", "yyyy-mm-dd")) + "," +
               JsonPair("submitted", DateText(q, "SUBMITTED", "yyyy-mm-dd")) + "," + JsonPair("status", status) + "," +
               JsonPair("category", status) + "," + JsonPair("company", status) + "," +
               JsonPair("priority", Text(q, "PRIORITY")) + "," + JsonPair("surname", contactText) + "," +
               JsonPair("contact", contactText) + "," + JsonPair("UserID", Text(q, "USERID")) + ",\"country\":\"pdi\"}";
    });
    lines.push_back(",");

    // An invalid or unresolvable key gives no names, so the files block is written as "files: ["
    // then "]".
    const TContactFiles files = ContactFiles(DM, Unique_id);
    // Every file shows today's date as created and changed, not times read from the file.
    const std::string today = ScriptDate(platform::Date());
    lines.push_back("files: [");
    for (std::size_t i = 0; i < files.names.size(); ++i) {
        if (i) lines.push_back(",");
        const std::string& name = files.names[i];
        // The link is relative to the page, built from the site name, the key and the file name,
        // and escaped as a script string.
        lines.push_back("{unique_id:" + Js(Unique_id) + ", created:" + today + ", changed:" + today + ", fullname:" +
                        Js("../Addrbooks/" + files.site + "/Communications/" + Unique_id + "/files/" + name) +
                        ", filename:" + Js(name) + "}");
    }
    lines.push_back("]");
    lines.push_back(",");
    // The fixed block is split into lines and appended unchanged.
    for (const std::string& line : platform::SplitLines(kEmailsOld)) lines.push_back(line);
    lines.push_back(",");
    // The senders and recipients pass through StripFromTo before escaping.
    Block(lines, "emails", related(DM.TableEmail, "EMAIL", "SND"), [](db::TQuery& q) {
        return "{id:" + Js(Text(q, "ID")) + ", uniq_email:" + Js(Text(q, "UNIQ_EMAIL")) +
               ", Date:" + ScriptDateOf(q, "SND") + ", To:" + Js(core::StripFromTo(Text(q, "MTO"))) +
               ", From:" + Js(core::StripFromTo(Text(q, "MFROM"))) + ", Unread:false, Subject:" + Js(Text(q, "SBJ")) +
               "}";
    });
    lines.push_back("};");
    // The collected lines are joined by StripCRLF into the returned text.
    return core::StripCRLF(lines);
}

std::string GetAddrRightBottomLast(core::TDM& DM, const std::string& Unique_id)
{
    std::vector<std::string> lines{"YAHOO.example.Data = {"};
    // Only the events are read from the database here; the other blocks are fixed samples.
    OpenRelated(DM, DM.TableEvents, "EVENTS", "UNIQUE_ID", Unique_id, "FSTART");
    Block(lines, "events", DM.TableEvents, [](db::TQuery& q) {
        // Here each event's Unique_id is its EVENTID, not the contact key that
        // LoadAddrBotTabsFinal writes.
        return "{Unique_id:" + Js(Text(q, "EVENTID")) + ", Start:" + ScriptDateOf(q, "FSTART") +
               ", Finish:" + ScriptDateOf(q, "FINISH") + ", Caption:" + Js(Text(q, "CAPTION")) +
               ", Contact:" + Js(kSamplePerson) +
               ", Description:" + Js(platform::ReplaceAll(Text(q, "MESS"), "\"", "")) + "}";
    });
    lines.push_back(",");
    // The sample blocks follow the events after a "," line, so the data object keeps its key
    // separators.
    for (const std::string& line : platform::SplitLines(kRightBottomSamples)) lines.push_back(line);
    lines.push_back("};");
    return core::StripCRLF(lines);
}

// ---- The event dialog

std::string FillEventDialog(core::TDM& DM, const std::string& folder, const std::string& DialogName,
                            const std::string& EventID, const std::string& Skin, const std::string& Language)
{
    // The check comes before the path is built, so DialogName can join it only as one file name.
    if (!core::IsSiteFolderName(DialogName))
        throw platform::EComError(platform::E_INVALIDARG, "DialogName: '" + DialogName + "' is not a plain file name");
    const std::string file = core::DataRootFile(folder + "/" + DialogName + ".htm");
    // The event's visibility is checked before its row is read.
    core::RequireRecordVisible(DM, "EVENTS", EventID);
    DM.QueryOpen(DM.TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = ?", {EventID});
    core::TParseArgs args;
    // No such event: the dialog of a new event, never the values of another.
    if (!core::HasCurrentRow(DM.TableEvents)) args.Operation = "New";
    // The main table follows the dialog name, and skin and language pass through to the parse.
    args.MainTableName = core::GetMainTable(DialogName);
    args.Skin = Skin;
    args.Language = Language;
    std::vector<std::string> lines;
    // The template is parsed with the DM, whose TableEvents was just opened on this event, and its
    // lines are trimmed of surrounding whitespace.
    core::ParseFile(DM, file, lines, args);
    return platform::Trim(core::StripCRLF(lines));
}

std::string GetAddressDialogFinal(core::TDM& DM, const std::string& DialogName, const std::string& EventID,
                                  const std::string& Skin, const std::string& Language)
{
    // The address book's own dialogs live in the PageAddressbook folder.
    return FillEventDialog(DM, "PageAddressbook", DialogName, EventID, Skin, Language);
}

namespace {

// Each registration binds a builder name to a call handler when this file's statics are
// initialised. The list page and left frame take no arguments.
const pageengine::TBuilderRegistration kLoadAddressbook("LoadAddressbook", [](pageengine::TCall& call) {
    return LoadAddressbookFinal(call.DM());
});
const pageengine::TBuilderRegistration kLoadAddressbookPage("LoadAddressbookPage",
                                                            [](pageengine::TCall&) { return GetAddressGridFinal(); });
const pageengine::TBuilderRegistration kLoadAddrTopTabs("LoadAddrTopTabs", [](pageengine::TCall& call) {
    // Each contact builder checks that the ADDRBOOK record is visible before it reads anything for
    // it.
    core::RequireRecordVisible(call.DM(), "ADDRBOOK", call.Arg("Unique_ID"));
    return LoadAddrTopTabsFinal(call.DM(), call.Arg("Unique_ID"));
});
const pageengine::TBuilderRegistration kLoadAddrBotTabs("LoadAddrBotTabs", [](pageengine::TCall& call) {
    core::RequireRecordVisible(call.DM(), "ADDRBOOK", call.Arg("Unique_ID"));
    return LoadAddrBotTabsFinal(call.DM(), call.Arg("Unique_ID"));
});
const pageengine::TBuilderRegistration kGetAddrRightBottom("GetAddrRightBottom", [](pageengine::TCall& call) {
    core::RequireRecordVisible(call.DM(), "ADDRBOOK", call.Arg("Unique_ID"));
    return GetAddrRightBottomLast(call.DM(), call.Arg("Unique_ID"));
});
const pageengine::TBuilderRegistration kGetAddressDialog("GetAddressDialog", [](pageengine::TCall& call) {
    // There is no ADDRBOOK check here. FillEventDialog checks the event's visibility itself.
    return GetAddressDialogFinal(call.DM(), call.Arg("DialogName"), call.Arg("EventID"), call.Arg("Skin"),
                                 call.Arg("Language"));
});
const pageengine::TBuilderRegistration kGetMapLink("GetMapLink", [](pageengine::TCall& call) {
    core::RequireRecordVisible(call.DM(), "ADDRBOOK", call.Arg("Unique_ID"));
    // The map link is built by core::GetMapLinkFinal for the visible contact.
    return core::GetMapLinkFinal(call.DM(), call.Arg("Unique_ID"));
});

}  // namespace

}  // namespace builders
