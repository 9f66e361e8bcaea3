// Web-to-lead: the HTML code of a form an organisation puts on its public web site, and the storing of one posted
// form as a new contact with the status "Lead".
#include "builders/LeadForm.h"

#include <map>
#include <stdexcept>

#include "core/DataWeb.h"
#include "core/PostedValues.h"
#include "core/RecordWriter.h"
#include "core/Reminders.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

// The posted names a lead is made of, with the ADDRBOOK column each fills.
constexpr std::pair<const char*, const char*> kLeadFields[] = {
    {"name", "NAME"}, {"surname", "SURNAME"},       {"email", "EMAIL"},     {"phone", "PHONE"},
    {"fax", "FAX"},   {"mobilphone", "MOBILPHONE"}, {"company", "COMPANY"}, {"mr_ms", "MR_MS"},
};

// Only the space character is removed; tabs and other blanks stay. The result becomes the id of
// the form's div, so a stored name " Contact Us " comes out as "ContactUs".
std::string RemoveBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

}  // namespace

// Result is written only on success; on false it keeps whatever the caller passed in. WEBID,
// FORMNAME and RETURNURL are trimmed, while SHOWFIELDS is kept as stored and trimmed per entry
// below.
bool GetLeadForm(core::TDM& DM, const std::string& WebID, const std::string& MyServer, std::string& Result)
{
    db::TQuery query(DM.IBDatabase1, DM.IBTransaction1);
    DM.QueryOpen(query, "SELECT WEBID, FORMNAME, RETURNURL, SHOWFIELDS FROM WEBTOLEAD WHERE WEBID = ?",
                 {platform::Trim(WebID)});
    if (query.Eof()) return false;
    const std::string formName = RemoveBlanks(platform::Trim(query.FieldByName("FORMNAME").AsString()));
    const std::string webId = platform::Trim(query.FieldByName("WEBID").AsString());
    const std::string returnUrl = platform::Trim(query.FieldByName("RETURNURL").AsString());
    const std::string showFields = query.FieldByName("SHOWFIELDS").AsString();
    // The row's values are copied out first, so the query can be closed before the long build of
    // the code.
    query.Close();

    std::string code = "<div id=\"" + platform::HtmlAttr(formName) + "\" align=\"center\">";
    // The form declares UTF-8 for its post, and PostLeadFormFinal repairs any ill-formed UTF-8
    // that still arrives.
    code += "<form data-ajax=\"false\" action=\"" + platform::HtmlAttr(MyServer) +
            "/WebToLeadForm.asp\" method=\"POST\" onsubmit=\"javascript:document.charset=&quot;UTF-8&quot;;\" "
            "accept-charset=\"UTF-8\">";
    code += "<table border=\"0\" cellspacing=\"0\" cellpadding=\"3\" width=\"500\" style=\"border-top:1px solid "
            "#888888;border-bottom:1px solid #888888;background-color:#ffffff;\">";
    code += "<input type=\"hidden\" name=\"webid\" value=\"" + platform::HtmlAttr(webId) + "\" />";
    code += "<input type=\"hidden\" name=\"returnURL\" value=\"" + platform::HtmlAttr(returnUrl) + "\" />";
    code += "<tr><td colspan=\"2\" align=\"left\" style=\"background-color:#F3F5F7;border-bottom:1px #cccccc; "
            "color:#000000;font-family:arial;font-size:14px;\"><b>Web Form</b></td></tr>";
    if (!showFields.empty()) {
        // Each comma-separated entry becomes one labelled input. The label shows the entry as
        // written, and the input's name is the entry trimmed: "name, email" gives inputs named
        // "name" and "email". Only names spelled exactly as in kLeadFields are stored on posting.
        for (const std::string& entry : platform::SplitText(showFields, ',')) {
            code += "<tr><td nowrap style=\"font-family:arial;font-size:11px;font-weight:bold\" align=\"right\" "
                    "width=\"25%\">" +
                    platform::HtmlText(entry) +
                    "&nbsp;&nbsp; :</td><td width=\"75%\"><input type=\"text\" "
                    "maxlength=\"100\" name=\"" +
                    platform::HtmlAttr(platform::Trim(entry)) + "\" /> </td></tr>";
        }
    }
    code += "<tr><td colspan=\"2\" align=\"center\" style=\"background-color:#eaeaea\"><input type=\"submit\" "
            "name=\"save\" value=\"Save\" />&nbsp;&nbsp;&nbsp;&nbsp;<input type=\"reset\" name=\"reset\" "
            "value=\"Reset\" /> </td></tr></table></form></div>";
    Result = std::move(code);
    return true;
}

// The match needs the whole name followed by "=". For items {"webid=7", "name=Ann"}, "name" gives
// "Ann", while "nam" gives "" because it looks for "nam=". With duplicate names, the first one
// wins.
std::string GetVarCustResult(const std::vector<std::string>& MyList, const std::string& TheRes)
{
    const std::string prefix = TheRes + "=";
    for (const std::string& line : MyList)
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    return {};
}

void PostLeadFormFinal(core::TDM& DM, const std::string& MyVar)
{
    const std::vector<std::string> items = core::VarItems(MyVar);

    // A post from a form the site does not know is still a lead: stored with the defaults (the site's default
    // owner), and noted in the site's log.
    const std::string webId = platform::Trim(GetVarCustResult(items, "webid"));
    db::TQuery form(DM.IBDatabase1, DM.IBTransaction1);
    DM.QueryOpen(form, "SELECT COUNT(*) FROM WEBTOLEAD WHERE WEBID = ?", {webId});
    // COUNT is used, so a web id stored on several rows is still known.
    const bool known = form.Field(0).AsInteger() > 0;
    form.Close();
    if (!known) {
        // The id is cut to 40 bytes before the UTF-8 repair, so a character split at byte 40 is
        // repaired and not written broken into the log.
        std::string shown = platform::ToValidUtf8(webId.substr(0, 40));
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';  // one log line, whatever was posted
        core::WriteStringToLog(DM, "Lead posted without a known web form (webid \"" + shown +
                                       "\"): stored for the default owner");
    }

    // Keys are upper-cased so that the upper-case column names of kLeadFields find them, whatever
    // case the catalog reports.
    std::map<std::string, int> sizes;  // declared characters of the text columns
    for (const db::TColumnInfo& column : DM.IBDatabase1.Columns("ADDRBOOK"))
        sizes[platform::UpperCase(column.name)] = column.size;

    db::TQuery& contact = DM.CheckTableOpen(DM.TableCustomer);
    contact.Append();
    try {
        // This runs before the posted fields are set, so those fields end up with the posted
        // values whatever it wrote.
        core::DoTableCustomerAfterAppend(DM);
        for (const auto& [name, column] : kLeadFields) {
            const std::string value = platform::ToValidUtf8(GetVarCustResult(items, name));
            const auto size = sizes.find(column);
            // A column with no known size, or size 0, takes the whole value. Otherwise the value
            // is cut in characters, so "Émile" in a column of size 3 becomes "Émi".
            contact.FieldByName(column).SetAsString(
                size != sizes.end() && size->second > 0 ? platform::Utf8Prefix(value, size->second) : value);
        }
        contact.FieldByName("IDSTATUS").SetAsString("Lead");
        contact.Post();
    } catch (...) {
        // Cancel only while the row is still being inserted, so a failed Post leaves no half-made
        // contact. The rollback then undoes the transaction's uncommitted work before the error
        // goes on to the caller.
        if (contact.State() == db::TDataSetState::Insert) contact.Cancel();
        DM.IBTransaction1.RollbackRetaining();
        throw;
    }
    // The insert is committed while the transaction stays open for DM's other queries.
    DM.IBTransaction1.CommitRetaining();
}

namespace {

const pageengine::TBuilderRegistration kGenerateLeadForm("GenerateLeadForm", [](pageengine::TCall& call) {
    std::string code;
    // "Error: not found" is returned as the page text; no exception is raised.
    if (!GetLeadForm(call.DM(), call.Arg("WebID"), call.Arg("MyServer"), code)) return std::string("Error: not found");
    // The code is shown for copying: as the text of the text area, it reads exactly as the form.
    return "<textarea rows=\"36\" name=\"S1\" cols=\"66\">" + platform::HtmlText(code) + "</textarea>";
});

const pageengine::TBuilderRegistration kPostLeadForm("PostLeadForm", [](pageengine::TCall& call) {
    const std::string myVar = call.Arg("MyVar");
    // Any failure to store propagates to the page engine. On success, the posted text is returned
    // unchanged.
    PostLeadFormFinal(call.DM(), myVar);
    return myVar;
});

}  // namespace

}  // namespace builders
