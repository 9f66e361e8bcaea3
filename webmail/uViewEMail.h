#pragma once
// Reading mail: a message opened into the user's viewer folder (UFuncsMbox.h) with its header table, its text, the
// viewer page's address, its attachments as downloads, its source, the head of a reply or forward, and the actions
// of the message grid (delete, move, mark) on POP3 rows or, through sallowby, on the IMAP server.
//
// Message files: <site>EMail/Accounts/<ACCOUNTID>/<UNIQ_EMAIL>.eml. An IMAP message is fetched there on its first
// view. Account ids, message keys and user ids become path components only as one plain name.
#include <string>

#include "webmail/uLoadEMail.h"

namespace core {
class TDM;
}  // namespace core

namespace webmail {

class TfrmClient;

// The user's viewer folder (made, for a user of the site only) and its web address ("../Addrbooks/<site>/Email/Attach/<user>").
std::string ViewerFolder(const TMailSite& site, const std::string& UserID);
std::string ViewerWebBase(const TMailSite& site, const std::string& UserID);
// <site>EMail/Accounts/<AccountID>/<key>.eml (its folder made, for a mail account of the site only).
std::string MessageFilePath(const TMailSite& site, const std::string& AccountID, const std::string& key);

// The page of a view without a message ("Default" or "LondonSky" skin).
std::string EmptyMessagePage(const std::string& skin);

// The conversion step of the views: the viewer folder emptied, then the message converted when the key is a message
// of the site (POP3: looked up in EMAIL; IMAP: the file as it is), or an empty text page for a new message.
void ParseEmailFinal(core::TDM& DM, const std::string& key, const std::string& filePath, const std::string& viewer,
                     const std::string& webBase, const std::string& DialogType, bool imap);

// The header table of the message (To, From, Subject escaped), after the conversion; RED set to 1. IMAP messages are
// fetched first when their file is not stored. A key of no message of the site (of the account, for IMAP) is refused
// with platform::EComError E_INVALIDARG naming uniq_email.
std::string GetEmailViewSubj(core::TDM& DM, const TMailSite& site, TfrmClient& client, const std::string& key,
                             const std::string& EMailFolder, const std::string& DialogType, const std::string& UserID,
                             const std::string& Language, std::string AccountID);
// The address of the viewer page: ".../Mimefile.asp" when the message had HTML text, else ".../mimefiletext.asp".
std::string GetEmailView(const TMailSite& site, const std::string& UserID);
// The message text for a CRM page: mimefile.asp as it stands, else the lines of mimefiletext.asp each with "<br>";
// refused as GetEmailViewSubj refuses a key of no message.
std::string GetEmailViewFinal(core::TDM& DM, const TMailSite& site, const std::string& key,
                              const std::string& DialogType, const std::string& UserID);
// The attachments of the viewer folder as download links.
std::string GetEmailAttachFinal(const TMailSite& site, const std::string& UserID);
// The conversion alone; answers "".
std::string ParseEmail(core::TDM& DM, const TMailSite& site, const std::string& key, const std::string& DialogType,
                       const std::string& UserID, const std::string& AccountID);
// The source of a message, escaped, CR as "<br>": its message file, else its row of the INBOX table; "File not
// found" without either. A key that is no plain name is refused, naming uniq_email.
std::string GetEmailSourceFinal(core::TDM& DM, const TMailSite& site, const std::string& key);
// The head of the compose form of a reply, forward or new message.
std::string GetEmailDetailsFinal(core::TDM& DM, const std::string& key, const std::string& Language,
                                 const std::string& DialogType, const std::string& Unique_ID,
                                 const std::string& UserID);

// UpdateEmail: "delete", "moveto" or "markas" on the POP3 rows of the keys (joined by "|"), or the action handed to
// sallowby for an IMAP account. The reply { "replyCode":200 or 400, "replyText":"A - I - D" }.
std::string UpdateEmail(core::TDM& DM, const TMailSite& site, TfrmClient& client, const std::string& MyAction,
                        const std::string& MyInfo, const std::string& MyData, const std::string& UserID,
                        const std::string& EMailFolder, const std::string& AccountID);

}  // namespace webmail
