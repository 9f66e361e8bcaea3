#pragma once
// Sending one message from a user's mail account: the routine the web mail's send page and the keep-alive's e-mail
// reminders share, and the send-attachment folder the compose page fills.
#include <stdexcept>
#include <string>
#include <string_view>

namespace core {

class TDM;

// Why a message was not sent: the user has no account with the From address, the caller's text was refused (an
// address, a line break in a header, no recipient), the mail server did not take it (connection, TLS, login, its
// refusal), or an attachment could not be read. what() says why, never with a password.
class ESendFailed : public std::runtime_error {
public:
    enum class TKind { NoAccount, Refused, Server, Attachment };
    ESendFailed(TKind kind, const std::string& why) : std::runtime_error(why), m_kind(kind) {}
    TKind Kind() const { return m_kind; }

private:
    TKind m_kind;
};

// Sends as SendEmailFinal does and answers the send reply of a sent message; throws ESendFailed, after logging it,
// when nothing was sent.
std::string SendEmail(TDM& DM, const std::string& DataFromPath, const std::string& UserID, const std::string& FromField,
                      const std::string& ToField, const std::string& Subject, const std::string& Contents,
                      const std::string& TheAction, const std::string& OldEmail);

// Sends Subject and Contents from the account of FromField to the address list ToField for the user UserID of the
// site DataFromPath; Unique_ID and Language take no part in it. The account is the ACCOUNTS row whose EMAIL is
// FromField and whose USERID is UserID; its SMTP server, port, TLS and login settings are used, with the files of
// the user's send-attachment folder attached.
//
// Text receives the answer: "Not found" when the user has no such account; the send reply
// {"replyCode":202,...,"local_id":UserID,...} when the message went out (a sent reply, TheAction "Reply", marks
// OldEmail REPLIED); the same reply with "replyCode":400 and "replyText":"Error: " and the reason when it did not
// (refused input, connection, TLS, login or a refusal of the server). True only when the message went out.
bool SendEmailFinal(TDM& DM, const std::string& DataFromPath, const std::string& UserID, const std::string& Unique_ID,
                    const std::string& Language, const std::string& FromField, const std::string& ToField,
                    const std::string& Subject, const std::string& Contents, const std::string& TheAction,
                    const std::string& OldEmail, std::string& Text);

// The send-attachment folder of a user, EMail/AttachSend/<UserID> of the site folder siteFolder (letter case of
// existing folders kept; with create, made when missing). Throws platform::EComError E_INVALIDARG naming UserID
// when it is not one plain name.
std::string SendAttachFolder(const std::string& siteFolder, const std::string& UserID, bool create);

// False for the files of a send-attachment folder that are never listed nor sent: the message viewer's own files
// ("mimeout.eml", "mimeattach.txt", "mimefiletext.asp", "mimefile.asp") and names of exactly 32 characters
// without a ".".
bool IsSendAttachmentName(std::string_view name);

}  // namespace core
