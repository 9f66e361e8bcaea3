/*
 * Implements the page-specific steps of the whole-text stage: the e-mail dialog's address swap, a
 * new order's defaults, the translation editor of a language column, the administrator-only blocks
 * and the contact's full name. They work on the data module's shared queries (TableEmail,
 * TableAccounts, TableLanguage, TableUsers, TableCustomer), and the rows they open or locate stay
 * current after they return. Values read from data pass through EscapeTemplateValue. Markup built
 * here is returned as it is, with placeholders such as "{Save_lan}" or "{teams_teamid_val}" left
 * in it for the line pass to fill.
 */
#include "core/TemplatePages.h"

#include "core/DataWeb.h"
#include "core/FieldValues.h"
#include "core/RecordWriter.h"
#include "core/SelectLists.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// The markers are found anywhere within a line, not only as a whole line.
constexpr std::string_view kAdminStart = "{ADMIN START}";
constexpr std::string_view kAdminEnd = "{ADMIN END}";

// Only the first occurrence changes, and text without it stays as it was, so any later copy
// remains a placeholder for the line pass.
void ReplaceFirst(std::string& text, std::string_view from, std::string_view to)
{
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

// When the query stands on no row it moves to the first one. An empty GLOBALS table gives "",
// which then means no preselected entry.
std::string GlobalText(TDM& dm, const char* column)
{
    db::TQuery& globals = dm.CheckTableOpen(dm.TableGlobals);
    if (!HasCurrentRow(globals)) globals.First();
    return HasCurrentRow(globals) ? platform::Trim(globals.FieldByName(column).AsString()) : std::string();
}

}  // namespace

void EmailDialogRule(TDM& DM, TFillState& State, std::string& Text)
{
    const TParseArgs& a = State.Args;
    // With a LocalID, TableEmail is left on that message and TableAccounts on its account. A
    // LocalID without an EMAIL row queries ACCOUNTS with an empty account id.
    if (!a.LocalID.empty()) {
        DM.QueryOpen(DM.TableEmail, "SELECT * FROM EMAIL WHERE UNIQ_EMAIL = ?", {a.LocalID});
        const std::string account =
            HasCurrentRow(DM.TableEmail) ? DM.TableEmail.FieldByName("ACCOUNTID").AsString() : std::string();
        DM.QueryOpen(DM.TableAccounts, "SELECT * FROM ACCOUNTS WHERE ACCOUNTID = ?", {account});
    } else {
        // A new message is sent from one of the writer's own accounts, as the send itself requires.
        DM.QueryOpen(DM.TableAccounts, "SELECT * FROM ACCOUNTS WHERE USERID = ?", {a.userID});
    }
    // Replaces every occurrence, not only the first.
    auto replace = [&Text](std::string_view from, std::string_view to) {
        Text = platform::ReplaceAll(std::move(Text), from, to);
    };
    // Compose removes the four placeholders, so those fields are never filled and stay blank.
    if (a.Operation == "Compose") {
        for (const char* placeholder :
             {"{email_mfrom_val}", "{email_mto_val}", "{email_sbj_val}", "{email_contents_val}"})
            replace(placeholder, "");
    } else {
        // A reply goes to the sender of the message.
        replace("{email_mfrom_val}", "{email_mfrom_valxx}");
        // The temporary "{email_mfrom_valxx}" lets the two placeholders trade places without
        // merging. "From {email_mfrom_val} To {email_mto_val}" becomes "From {email_mfrom_valxx}
        // To {email_mto_val}", then "From {email_mfrom_valxx} To {email_mfrom_val}", then "From
        // {email_mto_val} To {email_mfrom_val}".
        replace("{email_mto_val}", "{email_mfrom_val}");
        replace("{email_mfrom_valxx}", "{email_mto_val}");
        // After the swap "{email_mfrom_val}" sits where the recipient was, so Forward empties the
        // recipient.
        if (a.Operation == "Forward") replace("{email_mfrom_val}", "");
        replace("{email_contents_val}", "");
    }
    replace("{fromfield_select}", GetEmailAccountsFinal(DM, "fromfield", "", "EMAIL"));
    // The operation comes from the request, so it is escaped like any other data value.
    replace("{email_action_val}", EscapeTemplateValue(a.Operation));
}

void NewOrderRule(TDM& DM, TFillState& State, std::string& Text)
{
    const TParseArgs& a = State.Args;
    // The date is the current local time written as yyyy-mm-dd, for example 2024-03-05 in the
    // mask's digits.
    ReplaceFirst(Text, "{orders_inv_date_val}", platform::FormatDateTime("yyyy-mm-dd", platform::Now()));
    ReplaceFirst(Text, "{orders_exch_rate_val}", "1");
    // The check skips building the list, and reading GLOBALS, when the page has no such
    // placeholder.
    if (Text.find("{orders_localeid_select}") != std::string::npos)
        ReplaceFirst(Text, "{orders_localeid_select}",
                     GetSelectLocale(DM, "orders", "localeid", GlobalText(DM, "CURRCODE"), a.readonly, false));
    if (Text.find("{orders_language_select}") != std::string::npos)
        ReplaceFirst(Text, "{orders_language_select}",
                     GetSelectLanguage(DM, "orders", "language", GlobalText(DM, "DEFINVLANG"), a.readonly, false));
}

std::string LanguageEditor(TDM& DM, TFillState& State)
{
    // The requested name is replaced by a column that LANGUAGE actually has before it is joined
    // into the SQL text. Any other name gives "" and runs no query.
    const std::string column = KnownLanguageColumn(DM, State.Args.Unique_id);
    if (column.empty()) return {};
    db::TQuery& rows = DM.TableLanguage;
    const std::string sql = "SELECT ENGLISH," + column + " FROM LANGUAGE ORDER BY ENGLISH";
    DM.QueryOpen(rows, sql);
    // Only the first row is checked. It is deleted by its exact, untrimmed value through the
    // second database and transaction, and then the list is queried again without it.
    if (HasCurrentRow(rows) && platform::Trim(rows.FieldByName("ENGLISH").AsString()).empty()) {
        // A text without its English key cannot be translated: it goes.
        const std::string blank = rows.FieldByName("ENGLISH").AsString();
        db::TQuery remove(DM.IBDatabase2, DM.IBTransaction2);
        QueryExec(remove, "DELETE FROM LANGUAGE WHERE ENGLISH = ?", {blank});
        DM.QueryOpen(rows, sql);
    }
    // The column name is escaped once and used both in the form URLs and in the grid's header
    // cell.
    const std::string name = EscapeTemplateValue(column);
    const std::string service = platform::ReadSetting("TranslateServiceAddress", "https://translate.google.com/");
    std::string html = "<table border=\"0\" width=\"100%\" cellspacing=\"1\">\r\n<tr>\r\n"
                       "<td width=50%> Copy this to Google Translate - usually at " +
                       EscapeTemplateValue(service) + "<br>\r\n";
    html += "<form data-ajax=\"false\" id=\"Form2\" name=\"Form2\" method=\"post\" "
            "action=\"../DialogSet.asp?Dialog=Updating.htm&thetype=LoadFromGoogle&unique_id=" +
            name + "&local_id={teams_teamid_val}\" target=\"MyDummy\">\r\n";
    html += "<textarea rows=\"2\" name=\"GoogleEnglish\" id=\"GoogleEnglish\" cols=\"20\">\r\n";
    std::string grid;
    // A single pass over the rows fills the text area and builds the grid. Field(1) is the
    // selected language column, the second column of the SELECT.
    for (; !rows.Eof(); rows.Next()) {
        const std::string english = rows.FieldByName("ENGLISH").AsString();
        html += EscapeTemplateValue(english) + "\r\n";
        grid += "<tr><td>" + EscapeTemplateValue(english) + "</td><td><input name=\"" + EscapeTemplateValue(english) +
                "\" size=\"45\" maxlength=\"150\" value=\"" + EscapeTemplateValue(rows.Field(1).AsString()) +
                "\"></td><tr>\r\n";
    }
    // Rewinds TableLanguage to its first row instead of leaving it past the end.
    rows.First();
    // "{Save_lan}" and "{Cancel_lan}" stay as placeholders for the line pass to translate.
    html += R"(</textarea></td>
<td>Copy this from Google Translate - After translation<br>
<textarea rows="2" name="GoogleOther" id="GoogleOther" cols="20"></textarea></td></tr>
</table>
<table align="left">
<tr><td>&nbsp; </td><td align="center" class=buttons>
<a data-ajax="false" class="positive" href="javascript:submitForm2();">
<span>{Save_lan}</span></a>
<a data-ajax="false" class="negative" href="javascript:window.close();">
<span>{Cancel_lan}</span></a> 
</td></tr></table>
<br><br><p><b>
</b></form>
<hr>
<b>Edit the strings below</b>
</p>
)";
    html += "<form data-ajax=\"false\" id=\"Form1\" name=\"Form1\" method=\"post\" "
            "action=\"../DialogSet.asp?Dialog=Updating.htm&thetype=ModifyLanguage&unique_id=" +
            name + "&local_id={teams_teamid_val}\" target=\"MyDummy\">\r\n";
    html +=
        "</b><br><table width=100%><tr><td width=50%><b>English</b></td><td width=50%><b>" + name + "</b></td><tr>\r\n";
    // The grid's rows follow Form1's header row.
    return html + grid + "</table>";
}

std::string KnownLanguageColumn(TDM& DM, const std::string& name)
{
    const std::string wanted = platform::Trim(name);
    if (wanted.empty()) return {};
    std::vector<std::string> columns;
    // Matching ignores letter case, and the result is the table's own spelling: a request for
    // "french" gives "FRENCH" when that is how the column is spelt.
    GetSortedLanguageNames(DM, columns);
    for (const std::string& column : columns)
        if (platform::SameText(column, wanted)) return column;
    return {};
}

void AdminBlocks(TDM& DM, std::vector<std::string>& Lines)
{
    db::TQuery& users = DM.TableUsers;
    // The decision reads whatever row TableUsers currently stands on. When it stands on no row the
    // user is not an administrator, and the blocks are emptied.
    const bool administrator =
        HasCurrentRow(users) && platform::Trim(users.FieldByName("USERTYPE").AsString()) == "Administrator";
    if (administrator) {
        for (std::string& line : Lines) {
            line = platform::ReplaceAll(std::move(line), kAdminStart, "");
            line = platform::ReplaceAll(std::move(line), kAdminEnd, "");
        }
        return;
    }
    // Lines are cleared rather than removed, so the line count stays the same. For [A, "{ADMIN
    // START}", B, "{ADMIN END}", C] the result is [A, "", "", "", C].
    bool inBlock = false;
    for (std::string& line : Lines) {
        if (inBlock) {
            const bool closes = line.find(kAdminEnd) != std::string::npos;
            line.clear();
            inBlock = !closes;
        } else if (line.find(kAdminStart) != std::string::npos) {
            line.clear();
            inBlock = true;  // a block never closes on the line that opened it
        }
    }
}

std::string FullContactName(TDM& DM, TFillState& State)
{
    std::string keyName;
    db::TQuery* record = GetTableDetails(DM, State.Args.MainTableName, keyName);
    if (State.Args.Unique_id.empty() && record && !keyName.empty()) {
        DM.CheckTableOpen(*record);
        // A UNIQUE_ID is taken only when the record is found and LocalID is not empty. It replaces
        // State's Unique_id, which later steps of the fill then see.
        if (record->Locate(platform::UpperCase(keyName), State.Args.LocalID) && !State.Args.LocalID.empty())
            State.Args.Unique_id = platform::Trim(record->FieldByName("UNIQUE_ID").AsString());
    }
    if (State.Args.Unique_id.empty()) return {};
    db::TQuery& contacts = DM.CheckTableOpen(DM.TableCustomer);
    // A key that names no contact shows no name, never the name of the row the query happened to be on.
    if (!contacts.Locate("UNIQUE_ID", State.Args.Unique_id)) return {};
    // Each part is trimmed before the blank is added: NAME "Ann " and SURNAME " Lee" give "Ann
    // Lee".
    return EscapeTemplateValue(platform::Trim(contacts.FieldByName("NAME").AsString()) + " " +
                               platform::Trim(contacts.FieldByName("SURNAME").AsString()));
}

}  // namespace core
