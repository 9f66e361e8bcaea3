/*
 * Shows one stored message of the web mail in a per-user viewer folder
 * (<site>EMail/Attach/<UserID>/) and edits messages. GetEmailViewSubj, or ParseEmail for a POP3
 * message, checks that the account and message are visible. For IMAP it fetches the .eml file
 * through the client when the file is absent, then extracts the message into the viewer folder,
 * marks the row read and returns the To/From/Subject table. GetEmailView, GetEmailViewFinal and
 * GetEmailAttachFinal read only what that extraction left in the folder, so they must run after it
 * for the same user. GetEmailDetailsFinal builds the compose form, and UpdateEmail applies Delete,
 * MoveTo and MarkAs either through the client (IMAP) or as EMAIL updates.
 */
#include "webmail/uViewEMail.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/MailOwners.h"
#include "core/Translate.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "webmail/MailClient.h"
#include "webmail/UFuncsMbox.h"

namespace webmail {

namespace fs = std::filesystem;

namespace {

// Separator between the lines of generated HTML; the join loops put it only between lines, never
// before the first or after the last.
constexpr const char* kCrLf = "\r\n";

// Binary mode keeps the message bytes, including CR LF pairs, exactly as stored; a file that
// cannot be opened throws std::runtime_error naming the path.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the message file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drops a leading UTF-8 byte order mark, which is the three-byte prefix test at offset 0; a file
// starting with the mark and then "<html>" yields "<html>", and any other text is returned
// unchanged.
std::string WithoutMark(std::string text)
{
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

// The file of that name in the folder, found without regard to case; "" when there is none.
std::string ExistingFile(const std::string& folder, const std::string& name)
{
    std::string path = platform::ResolveFilePath(folder, name);
    // With the error_code overload, a path that cannot be examined counts as no file instead of
    // throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec) ? path : std::string();
}

// True for the placeholder key "undefined" and for any key in a Create dialog; callers then skip
// the message file, the server fetch and the visibility refusal.
bool NoMessage(const std::string& key, const std::string& DialogType)
{
    return key == "undefined" || DialogType == "Create";
}

// A message the call names that the site does not have: the caller's word, not an empty message.
platform::EComError NoSuchMessage(const std::string& key)
{
    return platform::EComError(platform::E_INVALIDARG, "uniq_email: there is no message '" + key + "'");
}

std::string HeaderTable(core::TDM& DM, const std::string& Language, const std::string& to, const std::string& from,
                        const std::string& subject)
{
    // The three captions are translated in one read for the language, and every caption and header
    // value is HTML-escaped before it is placed in a cell.
    core::TTranslations captions(DM, Language);
    captions.Read({"To", "From", "Subject"});
    auto caption = [&](const char* text) { return platform::HtmlText(captions.Of(text)); };
    return "<table><tr><td width=70><b>" + caption("To") + ":</b></td><td>" + platform::HtmlText(to) +
           "</td></tr><tr><td><b>" + caption("From") + ":</b></td><td>" + platform::HtmlText(from) +
           "</td></tr><tr><td><b>" + caption("Subject") + ":</b></td><td>" + platform::HtmlText(subject) +
           "</td></tr></table>";
}

std::string Column(db::TQuery& query, const char* name) { return query.FieldByName(name).AsString(); }

// The fixed send toolbar of the compose form.
const char* const kSendTools[] = {
    "<table border=\"0\" height=88 cellspacing=\"0\" cellpadding=\"0\" class=\"TableTools\" "
    "background=\"../Images/ImagesTools/backBlack.jpg\" width=100% bgcolor=\"#F3F5F7\">",
    "<tr>",
    "<td valign=\"top\" width=\"117\">",
    "<table border=\"0\" width=\"100%\" height=\"100%\" cellspacing=\"0\" cellpadding=\"0\" class=\"GroupIcons\">",
    "<tr>",
    "<td align=\"center\" width=\"40%\" valign=\"top\">",
    "<a data-ajax=\"false\" class=\"cssmouseover\" target=\"_self\" href=\"JavaScript:submitForm();\">",
    "<img border=\"0\" src=\"../Images/ImagesTools/CreateEmail.gif\" width=\"33\" height=\"28\"><br>",
    "&nbsp;&nbsp;&nbsp;Send&nbsp;&nbsp;&nbsp;<br>",
    "&nbsp;&nbsp;&nbsp;EMail&nbsp;&nbsp;&nbsp; </a></td>",
    "</tr>",
    "<tr>",
    "<td height=\"16\" colspan=\"2\" align=\"center\" class=\"tdGroupBot\" valign=\"bottom\">",
    "Email</td>",
    "</tr>",
    "</table>",
    "</td>",
    "<td width=100%>&nbsp;</td>",
    "</tr>",
    "</table>",
};

// Joins the toolbar lines with CR LF, giving one block with no trailing line break.
std::string InsertSendTools()
{
    std::string text;
    for (const char* line : kSendTools) text += std::string(text.empty() ? "" : kCrLf) + line;
    return text;
}

// The sender select of the accounts the query stands on (every row with an address).
std::string GetEmailAccounts(db::TQuery& accounts, const std::string& SelectName, const std::string& Selected)
{
    // The select name and each address are escaped. The loop starts at First, so it uses the query
    // from its first row whatever its position was, and it leaves the query at Eof.
    std::string text = "<select size=\"1\" name=\"" + platform::HtmlAttr(SelectName) + "\">";
    for (accounts.First(); !accounts.Eof(); accounts.Next()) {
        std::string address = platform::Trim(Column(accounts, "EMAIL"));
        // Blank or whitespace-only addresses are skipped. An option is preselected only when its
        // trimmed address equals Selected exactly.
        if (address.empty()) continue;
        text += std::string("<option ") + (address == Selected ? "selected" : "") + " value=\"" +
                platform::HtmlAttr(address) + "\">" + platform::HtmlText(address) + "</option>";
    }
    return text + "</select>";
}

// For example, Reply(200, "MoveTo", "5", "a|b") gives { "replyCode":200, "replyText":"MoveTo - 5 -
// a|b" }, with each part JSON-escaped on its own.
std::string Reply(int code, const std::string& action, const std::string& info, const std::string& data)
{
    return "{ \"replyCode\":" + std::to_string(code) + ", \"replyText\":\"" + platform::JsonString(action) + " - " +
           platform::JsonString(info) + " - " + platform::JsonString(data) + "\" }";
}

}  // namespace

std::string ViewerFolder(const TMailSite& site, const std::string& UserID)
{
    // KnownKey refuses a UserID that is not a user of the site, so no viewer folder is made for
    // other text; the result ends in "/".
    return platform::ResolvePath(site.siteFolder,
                                 "EMail/Attach/" + KnownKey(site, core::TSiteKey::User, UserID, "UserID"), true) +
           "/";
}

std::string ViewerWebBase(const TMailSite& site, const std::string& UserID)
{
    // Checks UserID only as a plain component and has no trailing "/"; callers append "/" or a
    // page name such as "/Mimefile.asp".
    return "../Addrbooks/" + platform::UrlComponent(site.siteName) + "/Email/Attach/" +
           platform::UrlComponent(PlainComponent(UserID, "UserID"));
}

std::string MessageFilePath(const TMailSite& site, const std::string& AccountID, const std::string& key)
{
    // Gives <site>EMail/Accounts/<AccountID>/<key>.eml, after E_INVALIDARG when AccountID is not
    // an account of the site or the key is not one plain component.
    return platform::ResolveFilePath(site.siteFolder,
                                     "EMail/Accounts/" +
                                         KnownKey(site, core::TSiteKey::MailAccount, AccountID, "AccountID") + "/" +
                                         PlainComponent(key, "uniq_email") + ".eml",
                                     true);
}

std::string EmptyMessagePage(const std::string& skin)
{
    // The skin name is inserted as given; the callers here pass "LondonSky" or "Default".
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><link href=\"../Skins/" +
           skin + "/EMailStyle.css\" type=\"text/css\" rel=\"stylesheet\"></head><body ></body></html>";
}

void ParseEmailFinal(core::TDM& DM, const std::string& key, const std::string& filePath, const std::string& viewer,
                     const std::string& webBase, const std::string& DialogType, bool imap)
{
    // Emptied first: a message that cannot be read (moved away by another client, its file gone) leaves nothing of
    // the message opened before.
    if (!imap || !NoMessage(key, DialogType)) ClearViewerFolder(viewer);
    // IMAP: a placeholder leaves the viewer untouched. Otherwise the whole .eml file is extracted,
    // and ReadWhole throws when the file is missing.
    if (imap) {
        if (NoMessage(key, DialogType)) return;
        mboxExtractMessagesToFiles(ReadWhole(filePath), "POP3", viewer, webBase, true);
        return;
    }
    // POP3 placeholder: the viewer gets an empty HTML page as its text file, so the view shows a
    // blank body.
    if (NoMessage(key, DialogType)) {
        std::string error;
        if (!platform::ReplaceFile(viewer + kMimeFileText, "<html><body></body></html>\r\n", 0640, error))
            throw std::runtime_error(error);
        return;
    }
    DM.QueryOpen(DM.Query1, "SELECT MSG FROM EMAIL WHERE UNIQ_EMAIL = ?", {key});
    // A key with no EMAIL row returns with the viewer already emptied.
    if (DM.Query1.Eof()) return;
    // An empty path takes the message from the row's MSG column; any other path reads the .eml
    // file.
    std::string raw = filePath.empty() ? DM.Query1.FieldByName("MSG").AsBlob() : ReadWhole(filePath);
    mboxExtractMessagesToFiles(raw, "POP3", viewer, webBase, true);
}

std::string GetEmailViewSubj(core::TDM& DM, const TMailSite& site, TfrmClient& client, const std::string& key,
                             const std::string& EMailFolder, const std::string& DialogType, const std::string& UserID,
                             const std::string& Language, std::string AccountID)
{
    // Without an AccountID the message's own EMAIL row supplies it; if there is no row, it stays
    // "", IsIMAP returns false for it, and the POP3 path is taken.
    if (AccountID.empty()) {
        DM.QueryOpen(DM.Query1, "SELECT ACCOUNTID FROM EMAIL WHERE UNIQ_EMAIL = ?", {key});
        if (!DM.Query1.Eof()) AccountID = platform::Trim(Column(DM.Query1, "ACCOUNTID"));
    }
    bool imap = IsIMAP(DM, AccountID);
    // The account's file and server, and the rows the statements below name: an IMAP message's in its account, a
    // POP3 message's by its key alone. A key of no message is refused before any folder or server is touched.
    core::RequireMailAccountVisible(DM, AccountID);
    // IMAP rows are checked within their account, POP3 rows by key alone. A refused real key
    // throws NoSuchMessage, but PlainComponent throws its own E_INVALIDARG first when the key is
    // not a plain name.
    if (!core::RequireMessagesVisible(DM, {key}, imap ? AccountID : std::string()) && !NoMessage(key, DialogType))
        throw NoSuchMessage(PlainComponent(key, "uniq_email"));
    std::string viewer = ViewerFolder(site, UserID);
    std::string webBase = ViewerWebBase(site, UserID);
    // Only a real message gets a file path; placeholders and Create dialogs get "", which
    // ParseEmailFinal treats as nothing to extract.
    std::string file = NoMessage(key, DialogType) ? std::string() : MessageFilePath(site, AccountID, key);

    if (imap) {
        if (!file.empty()) ClearViewerFolder(viewer);  // before a fetch that may fail
        // The server is asked only when the .eml file is absent, so later views of the same
        // message read the stored file without a fetch.
        if (!file.empty() && !fs::exists(file))
            client.GetEMailMessage(AccountConnectFields(DM, AccountID, UserID, ImapWorkFolder(site, AccountID, UserID)),
                                   key, file, EMailFolder);
        ParseEmailFinal(DM, key, file, viewer, webBase, DialogType, true);
        // A Create dialog with a real key does not return here; it goes on to read that key's
        // header row.
        if (key == "undefined") return EmptyMessagePage("LondonSky");
        DM.QueryOpen(DM.Query1, "SELECT MTO, MFROM, SBJ FROM EMAIL WHERE UNIQ_EMAIL = ? AND ACCOUNTID = ?",
                     {key, AccountID});
        // No row in this account gives an empty reply, even though extraction has already run.
        if (DM.Query1.Eof()) return {};
        std::string to = Column(DM.Query1, "MTO"), from = Column(DM.Query1, "MFROM"),
                    subject = Column(DM.Query1, "SBJ");
        // RED = 1 marks the message read, and CommitRetaining commits the change while the
        // transaction stays open for the following statements.
        DM.QueryExec(DM.Query1, "UPDATE EMAIL SET RED = 1 WHERE UNIQ_EMAIL = ? AND ACCOUNTID = ?", {key, AccountID});
        DM.IBTransaction1.CommitRetaining();
        // When extraction left neither file, an empty text file is written so the view calls find
        // a body file.
        if (ExistingFile(viewer, kMimeFileText).empty() && ExistingFile(viewer, kMimeFile).empty()) {
            std::string error;
            if (!platform::ReplaceFile(viewer + kMimeFileText, "", 0640, error)) throw std::runtime_error(error);
        }
        return HeaderTable(DM, Language, to, from, subject);
    }

    ParseEmailFinal(DM, key, file, viewer, webBase, DialogType, false);
    if (key == "undefined") return EmptyMessagePage("Default");
    DM.QueryOpen(DM.Query1, "SELECT MTO, MFROM, SBJ FROM EMAIL WHERE UNIQ_EMAIL = ?", {key});
    if (DM.Query1.Eof()) return {};
    // In this POP3 path, all three header fields pass through DecodeSubject; the IMAP path shows
    // the stored text as it is.
    std::string to = DecodeSubject(Column(DM.Query1, "MTO")), from = DecodeSubject(Column(DM.Query1, "MFROM")),
                subject = DecodeSubject(Column(DM.Query1, "SBJ"));
    DM.QueryExec(DM.Query1, "UPDATE EMAIL SET RED = 1 WHERE UNIQ_EMAIL = ?", {key});
    DM.IBTransaction1.CommitRetaining();
    return HeaderTable(DM, Language, to, from, subject);
}

std::string GetEmailView(const TMailSite& site, const std::string& UserID)
{
    std::string viewer = ViewerFolder(site, UserID);
    // Mimefile.asp when the extraction left the MIME page, else mimefiletext.asp.
    return ViewerWebBase(site, UserID) +
           (ExistingFile(viewer, kMimeFile).empty() ? "/mimefiletext.asp" : "/Mimefile.asp");
}

std::string GetEmailViewFinal(core::TDM& DM, const TMailSite& site, const std::string& key,
                              const std::string& DialogType, const std::string& UserID)
{
    // A placeholder or Create dialog gets the empty Default page without a visibility check.
    if (NoMessage(key, DialogType)) return EmptyMessagePage("Default");
    if (!core::RequireMessagesVisible(DM, {key})) throw NoSuchMessage(key);
    std::string viewer = ViewerFolder(site, UserID);
    std::string page = ExistingFile(viewer, kMimeFile);
    // The MIME page wins over the text file and is returned without its byte order mark.
    if (!page.empty()) return WithoutMark(ReadWhole(page));
    std::string text = ExistingFile(viewer, kMimeFileText);
    if (text.empty()) return {};
    std::string out;
    // Each line from SplitLines gets "<br>" appended, the last one included; a missing text file
    // yields "".
    for (const std::string& line : platform::SplitLines(WithoutMark(ReadWhole(text)))) out += line + "<br>";
    return out;
}

std::string GetEmailAttachFinal(const TMailSite& site, const std::string& UserID)
{
    std::string viewer = ViewerFolder(site, UserID);
    std::string base = ViewerWebBase(site, UserID) + "/";
    std::string rows;
    // directory_iterator throws when the viewer folder does not exist, so this needs an earlier
    // extraction for the user.
    for (const auto& entry : fs::directory_iterator(viewer)) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().filename().string();
        // Skips the viewer's own files and any name of exactly 32 characters without a dot; for
        // example, "report.pdf" is listed.
        if (IsViewerOwnFile(name) || (name.size() == 32 && name.find('.') == std::string::npos)) continue;
        rows += "<tr><td><a data-ajax=\"false\" target=_blank href=\"" +
                platform::HtmlAttr(base + platform::UrlComponent(name)) + "\">" + platform::HtmlText(name) +
                "</a></td></tr>";
    }
    // An empty folder listing yields "" rather than an empty table.
    return rows.empty() ? rows : "<table>" + rows + "</table>";
}

std::string ParseEmail(core::TDM& DM, const TMailSite& site, const std::string& key, const std::string& DialogType,
                       const std::string& UserID, const std::string& AccountID)
{
    // Only real messages are checked; a placeholder goes straight to ParseEmailFinal, which writes
    // the empty text page.
    if (!NoMessage(key, DialogType)) {
        core::RequireMailAccountVisible(DM, AccountID);
        core::RequireMessagesVisible(DM, {key});
    }
    std::string viewer = ViewerFolder(site, UserID);
    std::string file = NoMessage(key, DialogType) ? std::string() : MessageFilePath(site, AccountID, key);
    // Always takes the POP3 branch, so nothing is fetched from a server here.
    ParseEmailFinal(DM, key, file, viewer, ViewerWebBase(site, UserID), DialogType, false);
    return {};
}

std::string GetEmailSourceFinal(core::TDM& DM, const TMailSite& site, const std::string& key)
{
    // HTML-escapes the source, then turns each CR into "<br>": "a\r\nb" becomes "a<br>\nb".
    auto shown = [](const std::string& source) {
        return platform::ReplaceAll(platform::HtmlText(source), "\r", "<br>");
    };
    // The message file the collectors stored (POP3) or fetched on its first view (IMAP).
    if (!key.empty()) PlainComponent(key, "uniq_email");
    // The result is kept for later: an INBOX source of a key that is not a visible message needs
    // the ownerless check at the end.
    const bool message = core::RequireMessagesVisible(DM, {key});
    DM.QueryOpen(DM.Query1, "SELECT ACCOUNTID FROM EMAIL WHERE UNIQ_EMAIL = ?", {key});
    if (!DM.Query1.Eof()) {
        std::string account = platform::Trim(Column(DM.Query1, "ACCOUNTID"));
        std::string file;
        try {
            if (!account.empty()) file = MessageFilePath(site, account, key);
        } catch (const std::exception&) {  // a row of an account the site no longer has: no file of its own
        }
        std::error_code ec;
        // The account's .eml file is preferred; without a readable file the INBOX copy is used.
        if (!file.empty() && fs::is_regular_file(file, ec)) return shown(ReadWhole(file));
    }
    DM.QueryOpen(DM.Query1, "SELECT MSG FROM INBOX WHERE UNIQ_EMAIL = ?", {key});
    // No INBOX row either gives the literal text "File not found" rather than an error.
    if (DM.Query1.Eof()) return "File not found";
    if (!message) core::RequireOwnerlessMailVisible(DM, "a message source without its message");
    return shown(DM.Query1.FieldByName("MSG").AsBlob());
}

std::string GetEmailDetailsFinal(core::TDM& DM, const std::string& key, const std::string& Language,
                                 const std::string& DialogType, const std::string& Unique_ID, const std::string& UserID)
{
    core::RequireMessagesVisible(DM, {key});
    if (DialogType == "Create" && !Unique_ID.empty()) core::RequireRecordVisible(DM, "ADDRBOOK", Unique_ID);
    std::string to, from, subject;
    DM.QueryOpen(DM.Query1, "SELECT MTO, MFROM, SBJ FROM EMAIL WHERE UNIQ_EMAIL = ?", {key});
    if (!DM.Query1.Eof()) {
        to = core::StripNameForEmail(Column(DM.Query1, "MTO"));
        from = core::StripNameForEmail(Column(DM.Query1, "MFROM"));
        subject = DecodeSubject(Column(DM.Query1, "SBJ"));
    }
    // Reply sends to the original sender from the address it was sent to; Forward keeps that
    // sender but clears To; Create clears both and may take To from the address book entry; any
    // other DialogType keeps the stored To and From.
    std::string toField = to, sender = from;
    if (DialogType == "Reply") {
        toField = from;
        sender = to;
    } else if (DialogType == "Forward") {
        toField.clear();
        sender = to;
    } else if (DialogType == "Create") {
        toField.clear();
        sender.clear();
        if (!Unique_ID.empty()) {
            DM.QueryOpen(DM.Query1, "SELECT EMAIL FROM ADDRBOOK WHERE UNIQUE_ID = ?", {Unique_ID});
            if (!DM.Query1.Eof()) toField = Column(DM.Query1, "EMAIL");
        }
    }
    // The sender select is built from the user's ACCOUNTS rows; a user without any gets only a
    // notice paragraph.
    DM.QueryOpen(DM.Query3, "SELECT EMAIL FROM ACCOUNTS WHERE USERID = ?", {UserID});
    if (DM.Query3.Eof())
        return "<p><br><br><b><align=center>There are no Email accounts defined</align></b><br><br><br><br></p>";
    core::TTranslations captions(DM, Language);
    captions.Read({"From", "To", "Subject"});
    auto caption = [&](const char* text) { return platform::HtmlText(captions.Of(text)); };
    // The {email_unique_id_val} placeholder is left in the text as written, and the lines are
    // joined with CR LF.
    std::vector<std::string> lines = {
        InsertSendTools(),
        "<input  type=\"hidden\" size=\"25\" name=\"unique_id\" id=\"unique_id\" readonly=\"readonly\" "
        "value=\"{email_unique_id_val}\">",
        "<table border=\"0\" width=\"100%\" cellspacing=\"1\" cellpadding=\"0\">",
        "<tr><td colspan=2>&nbsp;</td></tr>",
        "<tr><td width=\"90\">&nbsp;&nbsp; " + caption("From") + ":</td>",
        "<td>" + GetEmailAccounts(DM.Query3, "fromfield", sender) + "</td></tr>",
        "<tr><td width=\"90\">&nbsp;&nbsp; " + caption("To") + ":</td>",
        "<td><input type=\"text\" name=\"tofield\" id=\"tofield\" size=\"95\" value=\"" + platform::HtmlAttr(toField) +
            "\">&nbsp;",
        "<a data-ajax=\"false\" href=\"\" onClick=\"return SelectContact(this, 'calls')\">select</a></td></tr>",
        "<tr><td width=\"90\">&nbsp;&nbsp; " + caption("Subject") +
            "</td><td><input type=\"text\" name=\"subject\" id=\"subject\"  size=\"95\" value=\"" +
            platform::HtmlAttr(subject) + "\"></td></tr>",
        "<tr><td width=\"90\">&nbsp;&nbsp; Cc:</td><td><input type=\"text\" name=\"cc\" id=\"cc\"  size=\"95\">&nbsp; "
        "</td></tr>",
        "<tr><td width=\"90\">&nbsp;&nbsp; Bcc</td><td><input type=\"text\" name=\"bcc\" id=\"bcc\"  size=\"95\"> "
        "</td></tr>",
        "</table>",
    };
    std::string text;
    for (const std::string& line : lines) text += std::string(text.empty() ? "" : kCrLf) + line;
    return text;
}

std::string UpdateEmail(core::TDM& DM, const TMailSite& site, TfrmClient& client, const std::string& MyAction,
                        const std::string& MyInfo, const std::string& MyData, const std::string& UserID,
                        const std::string& EMailFolder, const std::string& AccountID)
{
    core::RequireMailAccountVisible(DM, AccountID);
    // Blank MyData answers 400 and changes nothing, after the account check.
    if (platform::Trim(MyData).empty()) return Reply(400, MyAction, MyInfo, MyData);
    // IMAP actions go to the client with the account's connect fields; only the result "done"
    // answers 200.
    if (IsIMAP(DM, AccountID)) {
        TMailConnectFields account =
            AccountConnectFields(DM, AccountID, UserID, ImapWorkFolder(site, AccountID, UserID));
        std::string result = client.SetIMAPVar(account, MyAction, MyInfo, MyData, EMailFolder);
        return Reply(result == "done" ? 200 : 400, MyAction, MyInfo, MyData);
    }
    std::string action = platform::LowerCase(MyAction);
    std::string sql;
    core::TSqlParams first;
    // MyAction is compared without case. Delete sets FOLDERID to '3', MoveTo binds MyInfo as the
    // target folder, and MarkAs sets RED to 1 only for "read" in any case, else 0.
    if (action == "delete") {
        sql = "UPDATE EMAIL SET FOLDERID = '3' WHERE UNIQ_EMAIL = ?";
    } else if (action == "moveto") {
        sql = "UPDATE EMAIL SET FOLDERID = ? WHERE UNIQ_EMAIL = ?";
        first.emplace_back(MyInfo);
    } else if (action == "markas") {
        sql = std::string("UPDATE EMAIL SET RED = ") + (platform::LowerCase(MyInfo) == "read" ? "1" : "0") +
              " WHERE UNIQ_EMAIL = ?";
    } else {
        throw platform::EComError(platform::E_INVALIDARG,
                                  "MyAction: '" + MyAction + "' is not Delete, MoveTo or MarkAs");
    }
    // The statements name each message by its key alone: every row of every key is checked before the first write.
    const std::vector<std::string> keys = platform::SplitText(MyData, '|');
    core::RequireMessagesVisible(DM, keys);
    for (const std::string& key : keys) {
        core::TSqlParams params = first;
        params.emplace_back(key);
        DM.QueryExec(DM.Query1, sql, params);
    }
    // A single commit after every key has been updated.
    DM.IBTransaction1.CommitRetaining();
    return Reply(200, MyAction, MyInfo, MyData);
}

}  // namespace webmail
