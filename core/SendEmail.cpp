/*
 * Sends a web-mail message from one of the user's accounts and turns the outcome into the JSON
 * reply of the mail dialogs. SendEmail reads the SMTP settings of the ACCOUNTS row that matches
 * both the From address and the user, closes that query, and checks the From, To and Subject
 * texts. It then builds a message with text and HTML bodies plus the files of the user's
 * send-attachment folder, and delivers it over SMTP. Any failure while building or delivering is
 * logged and rethrown as ESendFailed with a kind, which SendEmailFinal turns into the reply text;
 * a sent reply marks the old message as replied.
 */
#include "core/SendEmail.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "platform/mail/Mime.h"
#include "platform/mail/Smtp.h"

namespace core {
namespace fs = std::filesystem;

namespace {

// The send reply of the web mail's dialogs, for a sent message (202) or a failed send (400).
std::string SendReply(int code, const std::string& replyText, const std::string& UserID)
{
    // replyText and UserID pass through JsonString before going between quotes, so a failure
    // reason holding quotes keeps the reply valid JSON.
    return "{\"replyCode\":" + std::to_string(code) + ",\"replyText\":\"" + platform::JsonString(replyText) +
           "\",\"unique_id\":\"none\",\"ounique_id\":\"none\",\"local_id\":\"" + platform::JsonString(UserID) +
           "\",\"operation\":\"New\",\"TheTable\":\"none\"}";
}

// The SMTP settings of one ACCOUNTS row; port stays 25 when the row's port is null.
struct TAccount {
    std::string server, user, password, authAccount, authPassword;
    int port = 25;
    bool startTls = false;
};

std::string ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // This runtime_error reaches SendEmail, which reports it with the kind Attachment.
    if (!in) throw std::runtime_error("cannot read the attachment " + path.filename().string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The files of the user's send-attachment folder, by name; none when the folder is missing.
std::vector<mail::TOutgoingAttachment> SendAttachments(TDM& DM, const std::string& UserID)
{
    std::vector<mail::TOutgoingAttachment> attachments;
    const std::string site = DM.SiteFolder();
    if (site.empty()) return attachments;
    // create is false, so sending never makes the folder; a user without one simply sends no
    // attachments.
    const std::string folder = SendAttachFolder(site, UserID, false);
    std::error_code error;
    if (!fs::is_directory(folder, error)) return attachments;
    std::vector<fs::path> files;
    // With the error_code constructor, a folder that cannot be opened yields an empty loop instead
    // of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (MyFilter(entry) && IsSendAttachmentName(entry.path().filename().string())) files.push_back(entry.path());
    // Sorting by path fixes the attachment order, because directory iteration order is
    // unspecified.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        mail::TOutgoingAttachment attachment;
        attachment.fileName = file.filename().string();
        attachment.bytes = ReadFileBytes(file);
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}

// Sends the message, or throws EMailError (mail layer), std::runtime_error (files) with the reason.
void Deliver(const TAccount& account, const std::string& from, const std::vector<std::string>& recipients,
             const std::string& message)
{
    mail::TSmtpClient smtp;
    smtp.Connect({account.server, account.port, account.startTls ? mail::TSecurity::StartTls : mail::TSecurity::Plain});
    // The auth account wins and uses LOGIN; otherwise the SMTP user logs in with the default
    // method; with neither, no login is sent.
    if (!platform::Trim(account.authAccount).empty())
        smtp.Login(account.authAccount, account.authPassword, mail::TSmtpAuth::Login);
    else if (!platform::Trim(account.user).empty())
        smtp.Login(account.user, account.password, mail::TSmtpAuth::Default);
    smtp.Send(from, recipients, message);
    smtp.Quit();
}

// A mail address: a local part, "@" and a domain, neither empty and neither holding a blank or a second "@".
bool IsMailAddress(const std::string& address)
{
    // rfind takes the last "@"; e.g. "a@b@c" gives at = 3, and the loop then rejects the "@" at
    // index 1.
    const std::size_t at = address.rfind('@');
    // at == 0 means an empty local part, and at + 1 >= size an empty domain.
    if (at == std::string::npos || at == 0 || at + 1 >= address.size()) return false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        // A further "@" is allowed only when the address starts with a quote, as in a quoted local
        // part like "\"a@b\"@c".
        if (c == ' ' || c == '\t' || (c == '@' && i != at && address.front() != '"')) return false;
    }
    return true;
}

// The piece of the To text, as the user wrote it, that gave the address (the address when none can be told).
std::string AsWritten(const std::string& toField, const std::string& address)
{
    for (const std::string& piece : platform::SplitText(toField, ',')) {
        std::string compact;
        for (const char c : piece)
            if (c != ' ' && c != '\t') compact += c;
        if (!address.empty() && compact.find(address) != std::string::npos) return platform::Trim(piece);
    }
    return address;
}

}  // namespace

std::string SendAttachFolder(const std::string& siteFolder, const std::string& UserID, bool create)
{
    // UserID becomes a path component, so it must pass IsSiteFolderName before it reaches
    // ResolvePath.
    if (!IsSiteFolderName(UserID))
        throw platform::EComError(platform::E_INVALIDARG, "UserID: '" + UserID + "' is not a user id");
    return platform::ResolvePath(siteFolder, "EMail/AttachSend/" + UserID, create);
}

bool IsSendAttachmentName(std::string_view name)
{
    // These four file names are kept in the folder but never sent.
    for (std::string_view viewer : {"mimeout.eml", "mimeattach.txt", "mimefiletext.asp", "mimefile.asp"})
        if (name == viewer) return false;
    // A 32-character name without a dot is also left out; e.g. "report.pdf" is sent.
    return !(name.size() == 32 && name.find('.') == std::string_view::npos);
}

std::string SendEmail(TDM& DM, const std::string& DataFromPath, const std::string& UserID, const std::string& FromField,
                      const std::string& ToField, const std::string& Subject, const std::string& Contents,
                      const std::string& TheAction, const std::string& OldEmail)
{
    if (!IsSiteFolderName(UserID))
        throw platform::EComError(platform::E_INVALIDARG, "UserID: '" + UserID + "' is not a user id");
    // Matching on both EMAIL and USERID means a user can send only from an account of their own.
    DM.QueryOpen(DM.TableAccounts, "SELECT * FROM ACCOUNTS WHERE EMAIL = ? AND USERID = ?", {FromField, UserID});
    if (!HasCurrentRow(DM.TableAccounts))
        throw ESendFailed(ESendFailed::TKind::NoAccount,
                          "FromField: the user has no mail account with the address '" + FromField + "'");
    db::TQuery& row = DM.TableAccounts;
    TAccount account;
    account.server = platform::Trim(row.FieldByName("SMTPSERVER").AsString());
    // A null SMTPPORT falls back to 25.
    account.port = row.FieldByName("SMTPPORT").IsNull() ? 25 : row.FieldByName("SMTPPORT").AsInteger();
    account.user = row.FieldByName("SMTPUSER").AsString();
    account.password = row.FieldByName("SMTPPASS").AsString();
    account.authAccount = row.FieldByName("AUTHACCOUN").AsString();
    account.authPassword = row.FieldByName("AUTHPASS").AsString();
    // Only the value 1 turns STARTTLS on.
    account.startTls = row.FieldByName("SMTPUSETLS").AsInteger() == 1;
    const std::string accountID = row.FieldByName("ACCOUNTID").AsString();
    // Every field, including accountID for the log, is read before Close, because the row is gone
    // afterwards.
    row.Close();

    std::string reason;
    // Mail errors other than input errors keep this default kind, Server.
    ESendFailed::TKind kind = ESendFailed::TKind::Server;
    try {
        mail::CheckProtocolText("From", FromField);
        mail::CheckProtocolText("To", ToField, ToField.size());
        mail::CheckProtocolText("Subject", Subject);
        mail::CheckMailAddress("From", FromField);
        std::vector<std::string> recipients;
        mail::TOutgoingMessage message;
        for (mail::TMailAddress& to : mail::ParseAddressList(ToField)) {
            // Each address must pass both the mail layer's check and IsMailAddress; the error
            // quotes the user's own piece of the To text.
            mail::CheckMailAddress("To", to.address);
            if (!IsMailAddress(to.address))
                throw mail::EMailError(mail::TMailErrorKind::Input,
                                       "'" + AsWritten(ToField, to.address) + "' is not a mail address");
            recipients.push_back(to.address);
            message.to.push_back(std::move(to));
        }
        // A To text that parses to no address is refused as input.
        if (recipients.empty()) throw mail::EMailError(mail::TMailErrorKind::Input, "no recipient");
        message.from = {"", FromField};
        message.replyTo = {{"", FromField}};
        message.subject = Subject;
        message.textBody = Contents;
        message.htmlBody = Contents;
        message.priority = 4;
        message.mailer = "Tessaly Duzi";
        const size_t at = FromField.rfind('@');
        // The domain is the text after the last "@" of From and is left unset when From has no
        // domain part.
        if (at != std::string::npos && at + 1 < FromField.size()) message.domain = FromField.substr(at + 1);
        message.attachments = SendAttachments(DM, UserID);
        Deliver(account, FromField, recipients, mail::BuildMessage(message));
    } catch (const mail::EMailError& error) {
        reason = error.what();
        // Input errors, meaning bad addresses, texts or no recipient, become Refused.
        if (error.Kind() == mail::TMailErrorKind::Input) kind = ESendFailed::TKind::Refused;
    } catch (const std::runtime_error& error) {
        reason = error.what();
        kind = ESendFailed::TKind::Attachment;
    }
    if (!reason.empty()) {
        LogIgnoredError("SendEmailFinal", "a message of user " + UserID + " on site " + DataFromPath +
                                              " from account " + accountID + " was not sent: " + reason);
        throw ESendFailed(kind, reason);
    }
    // Marking happens only after a successful send, because every failure has already thrown.
    if (TheAction == "Reply" && !OldEmail.empty()) {
        DM.QueryExec(DM.Query1, "UPDATE EMAIL SET REPLIED = 1 WHERE UNIQ_EMAIL = ?", {OldEmail});
        // The update is committed at once, with the transaction kept open for the data module's
        // next queries.
        DM.IBTransaction1.CommitRetaining();
    }
    return SendReply(202, "Ok", UserID);
}

bool SendEmailFinal(TDM& DM, const std::string& DataFromPath, const std::string& UserID,
                    const std::string& /*Unique_ID*/, const std::string& /*Language*/, const std::string& FromField,
                    const std::string& ToField, const std::string& Subject, const std::string& Contents,
                    const std::string& TheAction, const std::string& OldEmail, std::string& Text)
{
    try {
        Text = SendEmail(DM, DataFromPath, UserID, FromField, ToField, Subject, Contents, TheAction, OldEmail);
        return true;
    } catch (const ESendFailed& error) {
        // A missing account gives the bare text "Not found", and every other failure a 400 reply
        // prefixed with "Error: "; both return false.
        Text = error.Kind() == ESendFailed::TKind::NoAccount
                   ? std::string("Not found")
                   : SendReply(400, std::string("Error: ") + error.what(), UserID);
        return false;
    }
}

}  // namespace core
