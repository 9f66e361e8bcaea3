/*
 * Builds the server side of the mail pages: the folder trees, the move-to and more menus, and the
 * message list grids. POP3 accounts are served from the EMAIL table; IMAP accounts from files the
 * mail client writes into a work folder kept per account and per user. The helpers at the top
 * resolve a TMailSite, check ids as plain names or known keys before they become path parts, and
 * read an account's connection fields. Most entry points check the account's visibility first and
 * then query through the shared DM.Query1, where each reopen replaces the previous rows. IMAP
 * lists also store messages not yet known into EMAIL, with one look-up and one MERGE per page,
 * then commit.
 */
#include "webmail/uLoadEMail.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/GridPages.h"
#include "core/Helpers.h"
#include "core/MailOwners.h"
#include "core/MailService.h"
#include "core/Translate.h"
#include "core/ViewPerms.h"
#include "platform/CodePage.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"
#include "webmail/MailClient.h"
#include "webmail/UFuncsMbox.h"

namespace webmail {

namespace {

// Record lines and page lines are joined with CR LF.
constexpr const char* kCrLf = "\r\n";
// The IMAP list's look-up of known rows reads at most this many rows of the key range per listed message.
constexpr std::size_t kLookupRowsPerKey = 20;

void WriteWhole(const std::string& path, const std::string& content)
{
    std::string error;
    // The file is replaced with mode 0640. A failure becomes std::runtime_error carrying its
    // message, so callers see the write fail.
    if (!platform::ReplaceFile(path, content, 0640, error)) throw std::runtime_error(error);
}

std::string Field(db::TQuery& query, const char* name) { return query.FieldByName(name).AsString(); }

// A text cut to at most n characters (whole UTF-8 characters), for a column of that width.
std::string CutTo(const std::string& text, std::size_t n)
{
    // The loop counts characters, not bytes: "héllo" cut to 2 gives "hé", which is 3 bytes. The
    // limit therefore matches column widths counted in characters.
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < n) {
        platform::DecodeUtf8(text, pos);
        ++count;
    }
    return text.substr(0, pos);
}

// An "undefined" value is treated the same as a missing one.
bool Undefined(const std::string& text) { return text.empty() || text == "undefined"; }

// EMAIL's columns, for the value filter of the POP3 list.
std::string EmailColumn(const std::string& sortOn)
{
    static const char* const kColumns[] = {"UNIQ_EMAIL", "ACCOUNTID", "FOLDERID", "UDL",       "RED",      "REPLIED",
                                           "MFROM",      "MTO",       "SBJ",      "RCV",       "SND",      "MODIFIED",
                                           "ATH",        "SIZ",       "FLAG",     "UNIQUE_ID", "ISSUE_ID", "ID"};
    // SortOn is trimmed and matched without regard to case, and the list's own spelling is
    // returned, so only these names ever enter the SQL text. For example " sbj " gives "SBJ", and
    // anything else is E_INVALIDARG.
    std::string wanted = platform::Trim(sortOn);
    for (const char* column : kColumns)
        if (platform::SameText(wanted, column)) return column;
    throw platform::EComError(platform::E_INVALIDARG, "SortOn: '" + sortOn + "' is no column of the mail list");
}

// The icon of a POP3 folder by its whole lower-cased name.
std::string Pop3Icon(const std::string& folderName)
{
    // Only the whole name matches: "Inbox" gives "inbox", while "Inbox 2" gives "foldericon".
    std::string name = platform::LowerCase(folderName);
    if (name == "inbox") return "inbox";
    if (name == "deleted items") return "deleteditems";
    if (name == "sent items") return "sentitems";
    if (name == "drafts") return "drafts";
    return "foldericon";
}

std::string JoinCrLf(const std::vector<std::string>& lines)
{
    std::string text;
    // Lines are joined with no trailing CR LF. Callers add one where it is needed, as for
    // GetTree.xml.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? kCrLf : "") + lines[i];
    return text;
}

// One record of the grid: {"k":"v", ... } one key a line, every value a JSON string. The record is added to lines
// as one piece, its lines CR LF apart: joined with CR LF, the page is the one a piece a line would make.
void WriteRow(std::vector<std::string>& lines, std::initializer_list<std::pair<const char*, std::string_view>> values)
{
    std::string row;
    std::size_t room = 0;
    // The space reserved per pair is its name, its value and about 10 bytes for quotes, colon,
    // comma and CR LF. One eighth more is added for escaping growth.
    for (const auto& [name, value] : values) room += std::strlen(name) + value.size() + 10;
    row.reserve(room + room / 8);
    bool first = true;
    for (const auto& [name, value] : values) {
        // The first pair opens the brace; each later pair closes the previous value with a quote,
        // a comma and CR LF. For example a=1, b=2 gives {"a":"1",\r\n"b":"2"}.
        row += first ? "{\"" : "\",\r\n\"";
        first = false;
        row += name;
        row += "\":\"";
        core::AppendJsonValue(row, value);
    }
    row += "\"}";
    lines.push_back(std::move(row));
}

std::string GridPage(int recordsReturned, long long total, int pageSize, std::vector<std::string> rows)
{
    // The closing bracket and brace follow the last record.
    rows.push_back("]");
    rows.push_back("}");
    return core::JoinTrimmed(core::GridHeader(recordsReturned, total, 0, pageSize), rows);
}

}  // namespace

TMailSite MailSiteOf(core::TDM& DM, const std::string& dataRoot)
{
    TMailSite site;
    // AddBackSlash gives dataRoot a trailing separator, so paths can be appended to it directly.
    site.dataRoot = core::AddBackSlash(dataRoot);
    site.siteFolder = DM.SiteFolder();
    site.dm = &DM;
    std::string folder = site.siteFolder;
    // The trailing "/" is dropped so that filename() yields the last folder:
    // "/data/Addrbooks/acme/" gives "acme".
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    site.siteName = std::filesystem::path(folder).filename().string();
    return site;
}

const std::string& PlainComponent(const std::string& id, const char* what)
{
    // The id is returned unchanged, so a checked id can be used directly inside a path expression.
    if (!core::IsSiteFolderName(id))
        throw platform::EComError(platform::E_INVALIDARG, std::string(what) + ": '" + id + "' is not a plain name");
    return id;
}

const std::string& KnownKey(const TMailSite& site, core::TSiteKey kind, const std::string& id, const char* what)
{
    PlainComponent(id, what);
    // With a DM the key is looked up through the database; without one, through the site folder.
    if (!(site.dm ? core::SiteHasKey(*site.dm, kind, id) : core::SiteHasKey(site.siteFolder, kind, id)))
        throw platform::EComError(platform::E_INVALIDARG,
                                  std::string(what) + ": the site has nothing of the id '" + id + "'");
    return id;
}

std::string AccountTempFolder(const TMailSite& site, const std::string& accountId)
{
    // Gives "Email/Temp/<AccountID>/" with a trailing "/", so callers append file names directly,
    // as in folder + "GetTree.xml".
    return platform::ResolvePath(site.siteFolder,
                                 "Email/Temp/" + KnownKey(site, core::TSiteKey::MailAccount, accountId, "AccountID"),
                                 true) +
           "/";
}

// Each user of an account gets a separate work folder, so two users of one IMAP account never
// overwrite each other's GetTree.xml or GetMessages.txt.
std::string ImapWorkFolder(const TMailSite& site, const std::string& accountId, const std::string& userId)
{
    return platform::ResolvePath(site.siteFolder,
                                 "Email/Temp/" + KnownKey(site, core::TSiteKey::MailAccount, accountId, "AccountID") +
                                     "/" + KnownKey(site, core::TSiteKey::User, userId, "UserID"),
                                 true) +
           "/";
}

bool IsIMAP(core::TDM& DM, const std::string& AccountID)
{
    // An empty or "undefined" id is not IMAP, and no query is run.
    if (Undefined(AccountID)) return false;
    try {
        DM.QueryOpen(DM.Query1, "SELECT MAILTYPE FROM ACCOUNTS WHERE ACCOUNTID = ?", {AccountID});
        // Only an exact "IMAP" after trimming counts; a missing account row gives false.
        return !DM.Query1.Eof() && platform::Trim(Field(DM.Query1, "MAILTYPE")) == "IMAP";
    } catch (const std::exception& e) {
        // A failed query is logged and the account is treated as not IMAP.
        core::LogIgnoredError("IsIMAP", e.what());
        return false;
    }
}

TMailConnectFields AccountConnectFields(core::TDM& DM, const std::string& AccountID, const std::string& UserID,
                                        const std::string& workFolder)
{
    // Every exchange with the mail server starts here: it logs in with the owner's password.
    core::RequireMailAccountVisible(DM, AccountID);
    DM.QueryOpen(DM.Query1, "SELECT * FROM ACCOUNTS WHERE ACCOUNTID = ?", {AccountID});
    // A missing row is reported as E_INVALIDARG naming the account.
    if (DM.Query1.Eof())
        throw platform::EComError(platform::E_INVALIDARG, "AccountID: there is no mail account '" + AccountID + "'");
    TMailConnectFields f;
    f.UserID = UserID;
    f.AccountID = AccountID;
    f.MailType = platform::Trim(Field(DM.Query1, "MAILTYPE"));
    // Integer columns are passed as decimal text, because the connect fields are strings.
    f.SecureIn = std::to_string(DM.Query1.FieldByName("SECUREIN").AsInteger());
    f.UseTls = std::to_string(DM.Query1.FieldByName("POPUSETLS").AsInteger());
    f.Server = platform::Trim(Field(DM.Query1, "POPSERVER"));
    f.Port = std::to_string(DM.Query1.FieldByName("POPPORT").AsInteger());
    f.UserName = Field(DM.Query1, "USERNAME");
    f.Password = Field(DM.Query1, "PASSWORD");
    f.WorkFolder = workFolder;
    return f;
}

// ---- Folders

std::string GetMyEmailFoldersFinal(core::TDM& DM, const std::string& MyAction, const std::string& OldFolder,
                                   const std::string& NewFolder, const std::string& FolderID,
                                   const std::string& AccountID, const std::string& Users)
{
    // Add needs NewFolder and Rename needs both names; Delete depends only on FolderID.
    const bool adds = !Undefined(NewFolder) && MyAction == "Add";
    const bool renames = !Undefined(NewFolder) && !Undefined(OldFolder) && MyAction == "Rename";
    // Compared as text, as the folder ids always were: "1" to "4" and every record key sort after "00008".
    const bool deletes = FolderID > std::string("00008") && MyAction == "Delete";
    // Write visibility is required only when something will change; the listing below needs none.
    if (adds || renames || deletes) core::RequireMailAccountVisible(DM, AccountID, core::TRecordUse::Write);
    bool changed = false;
    if (adds) {
        DM.QueryExec(DM.Query1, "INSERT INTO EMAILFOLDERS (FOLDERNAME, FOLDERID, ACCOUNTID) VALUES (?, ?, ?)",
                     {CutTo(NewFolder, 255), core::NewUnique_id(), AccountID});
        changed = true;
    }
    if (renames) {
        DM.QueryExec(DM.Query1, "UPDATE EMAILFOLDERS SET FOLDERNAME = ? WHERE ACCOUNTID = ? AND FOLDERID = ?",
                     {CutTo(NewFolder, 255), AccountID, FolderID});
        changed = true;
    }
    if (deletes) {
        DM.QueryExec(DM.Query1, "DELETE FROM EMAILFOLDERS WHERE ACCOUNTID = ? AND FOLDERID = ?", {AccountID, FolderID});
        changed = true;
    }
    // A single commit covers the change, before the account listing reads.
    if (changed) DM.IBTransaction1.CommitRetaining();

    // users.text sits between "WHERE" and "AND" with no blanks added, and its values come before
    // "POP3" to match the placeholder order.
    core::TSqlCondition users = core::GetSelectIn(Users);
    core::TSqlParams params = users.values;
    params.emplace_back("POP3");
    DM.QueryOpen(DM.Query1, "SELECT ACCOUNTID, EMAIL FROM ACCOUNTS WHERE" + users.text + "AND MAILTYPE = ?", params);
    std::string text;
    for (; !DM.Query1.Eof(); DM.Query1.Next()) {
        std::string email = platform::Trim(Field(DM.Query1, "EMAIL"));
        std::string account = platform::Trim(Field(DM.Query1, "ACCOUNTID"));
        // Each POP3 account becomes a tree item that loads EmailXML.asp for it. The id is
        // URL-encoded and then escaped for the script string, and each line ends with "\r" alone.
        text += "tree.add(new WebFXLoadTreeItem(\"" + platform::JsString(email) +
                "\", \"EmailXML.asp?AccountID=" + platform::JsString(platform::UrlComponent(account)) +
                "\",\"\",\"\",webFXTreeConfig.emailFolderIcon,webFXTreeConfig.emailFolderIcon));\r";
    }
    return text;
}

std::string GetMyEmailFoldersFinalPOP3(core::TDM& DM, const TMailSite& site, const std::string& AccountID)
{
    core::RequireMailAccountVisible(DM, AccountID);
    // AccountTempFolder checks AccountID as a known key before any file is written into its
    // folder.
    std::string folder = AccountTempFolder(site, AccountID);
    DM.QueryOpen(DM.Query1, "SELECT FOLDERID, FOLDERNAME FROM EMAILFOLDERS WHERE ACCOUNTID = ?", {AccountID});
    std::vector<std::string> lines = {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<tree>"};
    for (; !DM.Query1.Eof(); DM.Query1.Next()) {
        std::string name = Field(DM.Query1, "FOLDERNAME");
        // Names and ids are escaped as attributes, and "|" separates the action's parameters.
        lines.push_back(
            "<tree text=\"" + platform::HtmlAttr(name) + "\"  action=\"../frameEmailRightTop.asp?EMailFolder=" +
            platform::HtmlAttr(Field(DM.Query1, "FOLDERID")) + "|AccountID=" + platform::HtmlAttr(AccountID) +
            "|FolderName=" + platform::HtmlAttr(name) + "\" icon=\"./images/xp/" + Pop3Icon(name) + ".gif\" />");
    }
    lines.push_back("</tree>");
    // The tree is written to GetTree.xml and then read back through core::GetMyTree, the same path
    // the IMAP tree takes from its work folder.
    WriteWhole(folder + "GetTree.xml", JoinCrLf(lines) + kCrLf);
    return core::GetMyTree(folder + "GetTree.xml");
}

std::string GetMyEmailFoldersFinalIMAP(core::TDM& DM, const TMailSite& site, TfrmClient& client,
                                       const std::string& AccountID, const std::string& UserID)
{
    core::RequireMailAccountVisible(DM, AccountID);
    std::string work = ImapWorkFolder(site, AccountID, UserID);
    TMailConnectFields account = AccountConnectFields(DM, AccountID, UserID, work);
    client.GetMyEmailFoldersFinalIMAP(account);  // its result is not examined: the file tells
    // Only a missing file throws; a file left by an earlier exchange is still used.
    if (!std::filesystem::exists(work + "GetTree.xml"))
        throw std::runtime_error("No folder tree of the mail account " + AccountID);
    return core::GetMyTree(work + "GetTree.xml");
}

std::string GetEmailFoldersFinal(core::TDM& DM, const TMailSite& site, const std::string& UserID,
                                 const std::string& Language)
{
    // The tree is a script of the page folder the host serves: written for a user of the site only.
    KnownKey(site, core::TSiteKey::User, UserID, "UserID");
    core::TTranslations captions(DM, Language);
    captions.Read({"EMail Folders", "Inbox", "Outbox", "Sent Items", "Deleted Items", "Drafts"});
    auto caption = [&](const std::string& text) { return platform::JsString(captions.Of(text)); };
    std::vector<std::string> lines = {"if (document.getElementById) {",
                                      "var tree = new WebFXTree(\"" + caption("EMail Folders") + "\");",
                                      "tree.setBehavior('explorer');"};
    // shown must already be escaped for the script string. folder is URL-encoded and then escaped
    // into the action.
    auto entry = [&](const std::string& variable, const std::string& shown, const std::string& image,
                     const std::string& folder) {
        lines.push_back("var " + variable + " = new WebFXTreeItem(\"" + shown + "\");");
        lines.push_back(variable + ".icon = './images/" + image + "';");
        lines.push_back(variable + ".openIcon = './images/" + image + "';");
        lines.push_back(variable + ".action = \"./frameEmailRightTop.asp?EMailFolder=" +
                        platform::JsString(platform::UrlComponent(folder)) + "\";");
        lines.push_back("tree.add(" + variable + ");");
    };
    entry("aInbox", caption("Inbox"), "Inbox.gif", "Inbox");
    entry("aOutbox", caption("Outbox"), "Outbox.gif", "Outbox");
    entry("aSentItems", caption("Sent Items"), "Sentitems.gif", "Sent Items");
    entry("aDelItems", caption("Deleted Items"), "DeletedItems.gif", "Deleted Items");
    entry("aDrafts", caption("Drafts"), "Drafts.gif", "Drafts");
    std::string temp = platform::ResolvePath(site.siteFolder, "Email/Temp", true);
    static const std::set<std::string> kStandard = {"inbox", "outbox", "sent items", "deleted items", "junk", "drafts"};
    std::vector<std::string> files;
    core::LoadFilesIntoList(temp, files);
    for (const std::string& file : files) {
        std::filesystem::path p(file);
        // Only ".dbf" files, in any case, become extra folders, named by their stem. Standard
        // names, "junk" included, are skipped without regard to case, so "Projects.DBF" gives a
        // "Projects" entry while "Inbox.dbf" gives none.
        if (platform::LowerCase(p.extension().string()) != ".dbf") continue;
        std::string name = p.stem().string();
        if (kStandard.count(platform::LowerCase(name))) continue;
        entry("aDelItems", platform::JsString(name), "FolderIcon.gif", name);
    }
    lines.push_back("document.write(tree);");
    lines.push_back("}");
    // The site name is checked here, and UserID was checked by KnownKey above. The script goes to
    // PageEmail/XTree/temp/<site>/<user>.js under the data root.
    std::string script = platform::ResolveFilePath(
        site.dataRoot, "PageEmail/XTree/temp/" + PlainComponent(site.siteName, "site") + "/" + UserID + ".js", true);
    WriteWhole(script, JoinCrLf(lines));

    // The page loads that script by the matching relative path, with each part URL-encoded and
    // then attribute-escaped.
    return JoinCrLf({
        "<html>",
        "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
        "<title></title>",
        "<script src=\"./xtree/temp/xtree.js\"></script>",
        "<link type=\"text/css\" rel=\"stylesheet\" href=\"./xtree/temp/xtree.css\">",
        "<style>",
        "\tbody { border:1px solid #8DA1B9; background:#F3F5F7; color: #000000; }",
        "\tinput { width: 120px; }",
        "</style>",
        "<base target=\"frameEmailRightTop\">",
        "</head>",
        "<body style=\"border:1px solid #E3E5E7; border-width:1;font-family: Segoe UI,Arial; font-size: 11px\" "
        "topmargin=\"0\" leftmargin=\"3\" rightmargin=\"0\" bottommargin=\"0\">",
        "<table height=100%><tr><td valign=top>",
        "<script src=\"./xtree/temp/" + platform::HtmlAttr(platform::UrlComponent(site.siteName)) + "/" +
            platform::HtmlAttr(platform::UrlComponent(UserID)) + ".js\"></script>",
        "</td></tr></table>",
        "</body>",
        "</html>",
    });
}

std::string GetSelectMoveToFinal(core::TDM& DM, const std::string& AccountID, const std::string& Language)
{
    std::vector<std::string> lines = {
        "<form data-ajax=\"false\" sstyle=\"height:20px;\" id=\"formMoveToFolder\">",
        "<select name=\"MoveToFolder\" id=\"MoveToFolder\" size=\"1\">",
        "<option selected>" + platform::HtmlText(core::GetTransString(DM, "Move to", Language)) + "...</option>"};
    // The first lines are built before the visibility check, but nothing is returned unless the
    // check passes.
    core::RequireMailAccountVisible(DM, AccountID);
    DM.QueryOpen(DM.Query1, "SELECT FOLDERID, FOLDERNAME FROM EMAILFOLDERS WHERE ACCOUNTID = ?", {AccountID});
    for (; !DM.Query1.Eof(); DM.Query1.Next())
        lines.push_back("<option value=\"" + platform::HtmlAttr(Field(DM.Query1, "FOLDERID")) + "\">" +
                        platform::HtmlText(Field(DM.Query1, "FOLDERNAME")) + "</option>");
    lines.push_back("</select></form>");
    return JoinCrLf(lines);
}

std::string GetSelectMoreFinal(core::TDM& DM, const std::string& Language)
{
    core::TTranslations captions(DM, Language);
    captions.Read({"More", "Add star", "Remove star", "Answered", "Not answered"});
    auto caption = [&](const char* text) { return platform::HtmlText(captions.Of(text)); };
    return JoinCrLf({"<form data-ajax=\"false\" sstyle=\"height:20px;\" id=\"formMoreFolder\">",
                     "<select name=\"MoreFolder\" id=\"MoreFolder\" size=\"1\">",
                     "<option selected>" + caption("More") + "</option>",
                     "<option value=\"AddStar\">" + caption("Add star") + "</option>",
                     "<option value=\"RemoveStar\" >" + caption("Remove star") + "</option>",
                     "<option value=\"AddAnswered\">" + caption("Answered") + "</option>",
                     "<option value=\"RemoveAnswered\" >" + caption("Not answered") + "</option>", "</select></form>"});
}

std::string GetFolderName(core::TDM& DM, const std::string& FolderID)
{
    // The folder of that id in any account, else the first folder row; either is answered only to a caller who may
    // see its account's owner.
    const std::string folder =
        "SELECT FIRST 1 F.FOLDERNAME, A.ACCOUNTID, A.USERID FROM EMAILFOLDERS F LEFT JOIN ACCOUNTS A ON A.ACCOUNTID = "
        "F.ACCOUNTID";
    // An unknown FolderID falls back to the first folder row of any account.
    DM.QueryOpen(DM.Query1, folder + " WHERE F.FOLDERID = ?", {FolderID});
    if (DM.Query1.Eof()) DM.QueryOpen(DM.Query1, folder);
    if (DM.Query1.Eof()) return {};
    // The name is copied out first; if the visibility check below throws, it is never returned.
    const std::string name = Field(DM.Query1, "FOLDERNAME");
    // After the LEFT JOIN, a folder whose account row is missing has a null ACCOUNTID and needs
    // the ownerless-mail permission instead of an owner check.
    if (DM.Query1.FieldByName("ACCOUNTID").IsNull())
        core::RequireOwnerlessMailVisible(DM, "a folder whose mail account is gone");
    else
        core::RequireOwnerVisible(DM, Field(DM.Query1, "USERID"), "this folder");
    return name;
}

std::string GetAccountName(core::TDM& DM, const std::string& AccountID)
{
    core::RequireMailAccountVisible(DM, AccountID);
    DM.QueryOpen(DM.Query1, "SELECT EMAIL FROM ACCOUNTS WHERE ACCOUNTID = ?", {AccountID});
    // An unknown account gives "".
    return DM.Query1.Eof() ? std::string() : Field(DM.Query1, "EMAIL");
}

// ---- Message lists

std::string LoadEmailJSONPage(core::TDM& DM, const TMailSite& site, TfrmClient& client, const TMailListRequest& r)
{
    core::RequireMailAccountVisible(DM, r.AccountID);
    // Accounts that IsIMAP rejects, unknown ones included, are listed from the database.
    if (!IsIMAP(DM, r.AccountID)) return GetEMailJSONPage(DM, r);
    std::string work = ImapWorkFolder(site, r.AccountID, r.UserID);
    TMailConnectFields account = AccountConnectFields(DM, r.AccountID, r.UserID, work);
    int total = 0, start = 0;
    // The exchange refreshes GetMessages.txt; when it fails, the file of the last exchange is listed with total 0.
    client.GetEMailJSONPage(account, r.TheFolder, r.PageStart, r.RowsPerPage, total, start);
    std::string file = work + "GetMessages.txt";
    if (!std::filesystem::exists(file)) throw std::runtime_error("No message list of the mail account " + r.AccountID);
    return GetEMailJSON(DM, platform::ReadTextFile(file), r.RowsPerPage, r.AccountID, r.UserID, total);
}

std::string GetEMailJSONPage(core::TDM& DM, const TMailListRequest& r)
{
    // PagingOf turns the request's strings into a start and a page size.
    core::TPaging paging = core::PagingOf(r.RowsPerPage, r.PageStart);
    core::TSqlCondition users = core::AddUsersFilter(DM, r.Users);
    // The row's user is its account's owner. The page's select lets the messages lead the join (the filter on USERID
    // drops a row without its account, as the count's inner join does), so it walks the folder's index in its order
    // and sorts nothing; left to choose, the optimizer may start from the account and sort the whole folder.
    std::string from = " FROM EMAIL E JOIN ACCOUNTS A ON A.ACCOUNTID = E.ACCOUNTID";
    std::string where = " WHERE E.FOLDERID = ? AND E.ACCOUNTID = ?";
    core::TSqlParams params = {r.TheFolder, r.AccountID};
    std::string value = platform::Trim(r.SortValue);
    if (!value.empty()) {
        where += " AND UPPER(E." + EmailColumn(r.SortOn) + ") = UPPER(?)";  // every script folded by the engine
        params.emplace_back(value);
    }
    where += " AND (" + users.text + ")";
    params.insert(params.end(), users.values.begin(), users.values.end());

    std::vector<std::string> rows;
    long long listed = 0;
    // The rows are read first: a page that holds the last of them needs no count. Account "0" lists none.
    const bool lists = r.AccountID != "0";
    // A page size of 0 reads no rows and goes straight to the count.
    if (lists && paging.pageSize > 0) {
        core::TSqlParams page = params;
        // ROWS m TO n is 1-based and inclusive, so start 40 with size 20 gives ROWS 41 TO 60.
        page.emplace_back(static_cast<long long>(paging.start) + 1);
        page.emplace_back(static_cast<long long>(paging.start) + paging.pageSize);
        DM.QueryOpen(
            DM.Query1,
            "SELECT E.UNIQ_EMAIL, E.SND, E.MFROM, E.MTO, E.FLAG, E.SIZ, E.ATH, E.RED, E.SBJ, A.USERID FROM EMAIL E "
            "LEFT JOIN ACCOUNTS A ON A.ACCOUNTID = E.ACCOUNTID" +
                where + " ORDER BY E.ACCOUNTID DESC, E.FOLDERID DESC, E.RCV DESC, E.UNIQ_EMAIL DESC ROWS ? TO ?",
            page);
        static const char* const kFlags[] = {"", "Urgent", "Work", "Personal"};
        // The age groups of the page's dates in one statement, not one per row.
        core::TRelativeDates relative(DM, r.Language);
        std::vector<platform::TDateTime> sentDates;
        // The first pass only collects the dates. First() rewinds so the second pass can build the
        // rows after one relative.Read.
        for (; !DM.Query1.Eof(); DM.Query1.Next()) sentDates.push_back(DM.Query1.FieldByName("SND").AsDateTime());
        DM.Query1.First();
        relative.Read(sentDates);
        // listed counts the rows written, for TotalFromPage.
        for (bool first = true; !DM.Query1.Eof(); DM.Query1.Next(), first = false, ++listed) {
            db::TQuery& q = DM.Query1;
            if (!first) rows.push_back(",");
            platform::TDateTime sent = q.FieldByName("SND").AsDateTime();
            std::string from = core::StripFromTo(Field(q, "MFROM"));
            // A null or non-numeric FLAG counts as 0, which gives no flag name.
            int flag = q.FieldByName("FLAG").IsNull() ? 0 : core::WholeNumberOr(platform::Trim(Field(q, "FLAG")), 0);
            WriteRow(rows, {{"uniq_email", Field(q, "UNIQ_EMAIL")},
                            {"Received", platform::FormatDateTime("c", sent)},
                            {"mfrom", from},
                            {"mfrombasic", from},
                            {"mto", DecodeSubject(core::StripFromTo(Field(q, "MTO")))},
                            {"datestart", relative.Of(sent)},
                            {"flag", flag >= 1 && flag <= 3 ? kFlags[flag] : ""},
                            {"siz", Field(q, "SIZ") + " KB"},
                            {"ath", q.FieldByName("ATH").AsInteger() == 1 ? "Yes" : " "},
                            {"red", q.FieldByName("RED").AsInteger() == 1 ? "Yes" : " "},
                            {"sbj", core::StripFromTo(DecodeSubject(Field(q, "SBJ")))},
                            {"UserID", Field(q, "USERID")},
                            {"country", "pd"}});
        }
    }
    // When no total can be derived from the page, the count runs with the same condition and
    // parameters. Account "0", which lists no rows, always gets the count.
    std::optional<long long> total = lists ? core::TotalFromPage(paging, listed) : std::nullopt;
    if (!total) {
        DM.QueryOpen(DM.Query1, "SELECT COUNT(*)" + from + where, params);
        total = DM.Query1.Eof() ? 0 : DM.Query1.Field(0).AsInt64();
    }
    return GridPage(paging.pageSize, *total, paging.pageSize, std::move(rows));
}

std::string ReplaceBrackets(const std::string& text)
{
    std::string out = text;
    std::size_t lt = out.find('<');
    if (lt != std::string::npos && lt > 0) out.erase(lt);
    out = platform::ReplaceAll(out, "<", "");
    return platform::ReplaceAll(out, ">", "");
}

std::string GetEMailJSON(core::TDM& DM, const std::string& payload, const std::string& RowsPerPage,
                         const std::string& AccountID, const std::string& UserID, int Total)
{
    // A RowsPerPage that is not a number gives 20.
    int pageSize = core::WholeNumberOr(RowsPerPage, 20);
    std::vector<std::string> rows;
    struct TNew {
        std::string key, subject, from, to;
        platform::TDateTime date;
    };
    std::vector<TNew> listed;
    std::set<std::string> keys;
    std::size_t start = 0;
    while (start < payload.size()) {
        // Records are split on kRecordSeparator, and the last one runs to the end of the payload.
        // An empty payload gives no rows.
        std::size_t end = payload.find(core::kRecordSeparator, start);
        std::string record = payload.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? payload.size() : end + core::kRecordSeparator.size();
        std::vector<std::string> f = platform::SplitText(record, '|');
        // Fields are numbered from 1, and a missing field is "". Going by their use: 1 subject, 2
        // date, 3 from, 4 to, 5 key, 6 uid, 7 flags.
        auto field = [&](std::size_t n) { return n <= f.size() ? f[n - 1] : std::string(); };
        // The date as a number (either decimal separator); one that is not a number counts as now.
        platform::TDateTime date = platform::Now();
        // Either decimal separator is accepted and the whole text must parse: "45000,5" gives
        // 45000.5, while "abc" or "45000x" keep the current time.
        std::string number = platform::ReplaceAll(platform::Trim(field(2)), ",", ".");
        try {
            std::size_t used = 0;
            double value = std::stod(number, &used);
            if (used == number.size()) date = value;
        } catch (const std::exception&) {}
        // The same text serves as both Received and datestart.
        std::string when = platform::FormatDateTime("yyyy-mm-dd hh:nnAM/PM", date);
        std::string from = ReplaceBrackets(field(3));
        // Quotes in the subject become blanks before it is escaped and stored.
        std::string subject = platform::ReplaceAll(platform::ReplaceAll(field(1), "'", " "), "\"", " ");
        std::string flags = field(7);
        if (!rows.empty()) rows.push_back(",");
        WriteRow(rows, {{"uniq_email", field(5)},
                        {"Received", when},
                        {"mfrom", from},
                        {"mfrombasic", from},
                        {"mto", platform::HtmlText(field(4))},
                        {"datestart", when},
                        {"uid", field(6)},
                        {"flag", flags.find("\\Flagged") != std::string::npos ? "Urgent" : ""},
                        {"ath", " "},
                        {"red", flags.find("\\Seen") != std::string::npos ? "Yes" : " "},
                        {"ans", flags.find("\\Answered") != std::string::npos ? "Yes" : " "},
                        {"sbj", platform::HtmlText(subject)},
                        {"UserID", UserID},
                        {"country", "pd"}});
        // A key that is no EMAIL key (longer than its column) is listed and not stored.
        if (!field(5).empty() && field(5).size() <= 18 && keys.insert(field(5)).second)
            listed.push_back({field(5), subject, from, field(4), date});
    }
    // The listed messages the site does not hold yet: looked up with one statement for the page, and added with one.
    // The page's keys lie close together in the account's key order (the UID leads), so the look-up reads that range
    // of the key index, up to a bound. A key it misses is only offered to the MERGE, which adds no row twice.
    if (!listed.empty()) {
        // The smallest and largest keys as text bound the BETWEEN range of the look-up.
        auto [low, high] = std::minmax_element(listed.begin(), listed.end(),
                                               [](const TNew& a, const TNew& b) { return a.key < b.key; });
        DM.QueryOpen(DM.Query1,
                     "SELECT UNIQ_EMAIL FROM EMAIL WHERE ACCOUNTID = ? AND UNIQ_EMAIL BETWEEN ? AND ? "
                     "ORDER BY ACCOUNTID, UNIQ_EMAIL ROWS ?",
                     {AccountID, low->key, high->key, static_cast<long long>(kLookupRowsPerKey * listed.size())});
        std::set<std::string> known;
        for (; !DM.Query1.Eof(); DM.Query1.Next()) known.insert(Field(DM.Query1, "UNIQ_EMAIL"));
        // Keys found in the range are dropped; the rest go to the MERGE.
        std::erase_if(listed, [&](const TNew& n) { return known.count(n.key) > 0; });
    }
    if (!listed.empty()) {
        std::string source;
        core::TSqlParams params = {AccountID};
        for (const TNew& n : listed) {
            // Each new message is one SELECT of parameters from RDB$DATABASE, joined by UNION ALL.
            // The casts give the widths the texts are cut to below.
            source += std::string(source.empty() ? "" : " UNION ALL ") +
                      "SELECT CAST(? AS VARCHAR(18)) AS K, CAST(? AS VARCHAR(1000)) AS S, CAST(? AS TIMESTAMP) AS D, "
                      "CAST(? AS VARCHAR(1000)) AS F, CAST(? AS VARCHAR(4000)) AS T FROM RDB$DATABASE";
            params.emplace_back(n.key);
            params.emplace_back(CutTo(n.subject, 1000));
            params.push_back(core::TSqlParam::DateTime(n.date));
            params.emplace_back(CutTo(n.from, 1000));
            params.emplace_back(CutTo(n.to, 4000));
        }
        try {
            DM.QueryExec(
                DM.Query1,
                "MERGE INTO EMAIL E USING (SELECT N.*, CAST(? AS VARCHAR(18)) AS A FROM (" + source +
                    ") N) M ON E.ACCOUNTID = M.A AND E.UNIQ_EMAIL = M.K WHEN NOT MATCHED THEN INSERT "
                    "(ACCOUNTID, UNIQ_EMAIL, SBJ, RCV, SND, MFROM, MTO) VALUES (M.A, M.K, M.S, M.D, M.D, M.F, M.T)",
                params);
        } catch (const std::exception& e) {
            // A failed MERGE is only logged, and the page is still returned.
            core::LogIgnoredError("GetEMailJSON", e.what());
        }
    }
    // The commit runs even when nothing was merged.
    DM.IBTransaction1.CommitRetaining();
    // The total is the one the exchange reported, not a count of the payload.
    return GridPage(pageSize, Total, pageSize, std::move(rows));
}

}  // namespace webmail
