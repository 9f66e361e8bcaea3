#pragma once
// uComposeEMail: the compose page of the web mail: its dialogs, the list of message templates and the files a user
// adds to a message before sending (the user's send-attachment folder, EMail/AttachSend/<UserID> of the site). Sending
// itself is core::SendEmail (core/SendEmail.h). The members' builders (ComposeMembers.cpp)
// find the site folder ("<data root>Addrbooks/<site>/") and the data root and hand them in.
#include <string>

namespace core {
class TDM;
}

namespace webmail {

// PageEMail/<DialogName>.htm filled by the template engine with Language, Skin and the main table of the dialog
// name, the EVENTS query standing on EventID; trimmed. DialogName must be one plain name.
std::string GetEMailDialogFinal(core::TDM& DM, const std::string& dataRoot, const std::string& DialogName,
                                const std::string& EventID, const std::string& Skin, const std::string& Language);

// The message templates, the files of the folder templatesFolder, as script text ("template_templates : [" ...
// "],"), each with its web address webFolder + name; the empty list when there is no
// such folder.
std::string GetEmailTemplatesFinal(const std::string& templatesFolder, const std::string& webFolder);

// The rows of the user's send-attachment folder (made when missing), each with its delete link, in a table; ""
// when it holds no file to send. E_INVALIDARG naming UserID, nothing made, when the site has no user UserID.
std::string GetEmailAttachSendFinal(core::TDM& DM, const std::string& UserID);

// Copies the file source (the disk path of the web address the page sent) into the user's send-attachment folder
// under its own name and answers "<source><br><target>". The file must be a regular file inside siteFolder (also
// where links lead) that faces users: not a database, INI, log or registry file; anything else throws and copies
// nothing. A failed copy is not reported.
std::string AddAttachmentFinal(const std::string& siteFolder, const std::string& UserID, const std::string& source);

// Deletes the one file Filename (a base name) of the user's send-attachment folder, or every file of it.
void DeleteAttachSendFileFinal(const std::string& siteFolder, const std::string& UserID, const std::string& Filename);
void DeleteSendAttachFinal(const std::string& siteFolder, const std::string& UserID);

}  // namespace webmail
