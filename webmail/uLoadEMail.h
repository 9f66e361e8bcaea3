#pragma once
// uLoadEMail: the web mail's folders and message lists. Folders are rows of EMAILFOLDERS; the tree of a POP3 account
// is written here, the tree of an IMAP account by sallowby (through the line client, MailClient.h). Message lists
// of POP3 accounts come from the site's EMAIL table, counted and paged in SQL; those of IMAP accounts from the
// collector's GetMessages payload, whose messages are added to EMAIL as they are listed.
//
// Every value is bound; ids that become path components must be one plain folder name (else platform::EComError
// E_INVALIDARG naming the parameter, before anything is touched); text lands escaped where it lands (XML
// attributes, script strings, HTML, JSON).
#include <string>

namespace core {
class TDM;
enum class TSiteKey;
}  // namespace core

namespace webmail {

class TfrmClient;
struct TMailConnectFields;

// Where the call's files lie: the data root and the site folder (both ending in "/"), and the site's name as the
// web addresses spell it.
struct TMailSite {
    std::string dataRoot;
    std::string siteFolder;
    std::string siteName;
    core::TDM* dm = nullptr;  // the call's data module: records are looked up on its connection
};
TMailSite MailSiteOf(core::TDM& DM, const std::string& dataRoot);

// The id as one path component; platform::EComError E_INVALIDARG naming the parameter what for anything else ("",
// "..", separators, control characters).
const std::string& PlainComponent(const std::string& id, const char* what);
// The id as one path component that names a record of the site (a mail account, a user): E_INVALIDARG naming what
// when it is no plain name or the site has none such, so that no folder is made for any other text.
const std::string& KnownKey(const TMailSite& site, core::TSiteKey kind, const std::string& id, const char* what);
// <site>Email/Temp/<AccountID>/ (POP3 tree) and <site>Email/Temp/<AccountID>/<UserID>/ (IMAP work folder), made for
// an account and a user of the site only.
std::string AccountTempFolder(const TMailSite& site, const std::string& accountId);
std::string ImapWorkFolder(const TMailSite& site, const std::string& accountId, const std::string& userId);

// True when the ACCOUNTS row of the id has MAILTYPE "IMAP"; false for "", "undefined" and any failure.
bool IsIMAP(core::TDM& DM, const std::string& AccountID);
// The connect fields of the account row (E_INVALIDARG naming AccountID when there is none) for the user and work
// folder.
TMailConnectFields AccountConnectFields(core::TDM& DM, const std::string& AccountID, const std::string& UserID,
                                        const std::string& workFolder);

// ---- Folders

// Add, Rename or Delete of a folder row, then the tree entries of the POP3 accounts of Users.
std::string GetMyEmailFoldersFinal(core::TDM& DM, const std::string& MyAction, const std::string& OldFolder,
                                   const std::string& NewFolder, const std::string& FolderID,
                                   const std::string& AccountID, const std::string& Users);
// The folder-tree XML of a POP3 account, written to its temp folder and read back.
std::string GetMyEmailFoldersFinalPOP3(core::TDM& DM, const TMailSite& site, const std::string& AccountID);
// The folder-tree exchange of an IMAP account, then its work folder's GetTree.xml (std::runtime_error when there is
// none).
std::string GetMyEmailFoldersFinalIMAP(core::TDM& DM, const TMailSite& site, TfrmClient& client,
                                       const std::string& AccountID, const std::string& UserID);
// The tree script of the user (PageEmail/XTree/temp/<site>/<UserID>.js under the data root), then the frame page;
// E_INVALIDARG naming UserID, nothing written, when the site has no user UserID.
std::string GetEmailFoldersFinal(core::TDM& DM, const TMailSite& site, const std::string& UserID,
                                 const std::string& Language);
std::string GetSelectMoveToFinal(core::TDM& DM, const std::string& AccountID, const std::string& Language);
std::string GetSelectMoreFinal(core::TDM& DM, const std::string& Language);
std::string GetFolderName(core::TDM& DM, const std::string& FolderID);
std::string GetAccountName(core::TDM& DM, const std::string& AccountID);

// ---- Message lists

struct TMailListRequest {
    std::string SortOn, SortValue, SortDirection, PageStart, RowsPerPage, TheFolder, Unique_ID, Users, AccountID,
        UserID, Language;
};
// LoadEmailJSONPage: the IMAP list through the client when the account is an IMAP account, else the POP3 list.
std::string LoadEmailJSONPage(core::TDM& DM, const TMailSite& site, TfrmClient& client, const TMailListRequest& r);
// The POP3 list of a folder: the grid page of its EMAIL rows, newest first.
std::string GetEMailJSONPage(core::TDM& DM, const TMailListRequest& r);
// The grid page of a GetMessages payload; EMAIL rows are added for the listed messages the site does not hold.
std::string GetEMailJSON(core::TDM& DM, const std::string& payload, const std::string& RowsPerPage,
                         const std::string& AccountID, const std::string& UserID, int Total);
// A sender for the list: the text before a "<" that is not its first character, without "<" and ">".
std::string ReplaceBrackets(const std::string& text);

}  // namespace webmail
