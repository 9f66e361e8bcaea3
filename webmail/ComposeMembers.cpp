// The builders of the compose page's members and of SendEmail: the site folder and data root found by the call
// frame's rules, the work in uComposeEMail and core/SendEmail.
#include <stdexcept>
#include <string>

#include "core/MailOwners.h"
#include "core/SendEmail.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/FilePaths.h"
#include "platform/ComError.h"
#include "webmail/uComposeEMail.h"

namespace pageengine {
namespace {

// The site folder of a member without a data module; throws when the name is no site of the data root.
std::string SiteFolderOf(const TCall& call)
{
    const std::string folder = FindSiteFolder(call.Arg("DataFromPath"));
    if (folder.empty()) throw std::invalid_argument("'" + call.Arg("DataFromPath") + "' is not a site");
    return folder;
}

// A message that did not go out fails the call, so that no caller reads it as sent: the caller's own values (an
// account it does not have, text that is no address) as refused, the mail server's refusal as a failure of its own.
const TBuilderRegistration kSendEmail("SendEmail", [](TCall& call) {
    // A reply marks the message it answers: one the caller may see, checked before anything is sent.
    if (call.Arg("TheAction") == "Reply") core::RequireMessagesVisible(call.DM(), {call.Arg("OldEmail")});
    try {
        return core::SendEmail(call.DM(), call.Arg("DataFromPath"), call.Arg("UserID"), call.Arg("FromField"),
                               call.Arg("ToField"), call.Arg("Subject"), call.Arg("Contents"), call.Arg("TheAction"),
                               call.Arg("OldEmail"));
    } catch (const core::ESendFailed& error) {
        using K = core::ESendFailed::TKind;
        const bool refused = error.Kind() == K::NoAccount || error.Kind() == K::Refused;
        const platform::HRESULT code = refused                     ? platform::E_INVALIDARG
                                       : error.Kind() == K::Server ? platform::MAIL_E_NOT_SENT
                                                                   : platform::E_UNEXPECTED;
        throw platform::EComError(code, std::string(refused ? "" : "The message was not sent: ") + error.what());
    }
});

const TBuilderRegistration kGetEMailDialog("GetEMailDialog", [](TCall& call) {
    return webmail::GetEMailDialogFinal(call.DM(), DataRoot(), call.Arg("DialogName"), call.Arg("EventID"),
                                        call.Arg("Skin"), call.Arg("Language"));
});

const TBuilderRegistration kGetEmailTemplates("GetEmailTemplates", [](TCall& call) {
    const std::string& site = call.Arg("DataFromPath");
    return webmail::GetEmailTemplatesFinal(GetDiskPath(site, "/Email/Templates"),
                                           GetRelativePath(site, "/Email/Templates/"));
});

const TBuilderRegistration kAddAttachment("AddAttachment", [](TCall& call) {
    const std::string& filename = call.Arg("Filename");
    if (filename == "undefined") return filename;
    return webmail::AddAttachmentFinal(SiteFolderOf(call), call.Arg("UserID"),
                                       RelativeToAbsolute(call.Arg("DataFromPath"), filename));
});

// The user's send-attachment folder without a trailing "/".
const TBuilderRegistration kGetFilesAttachPath("GetFilesAttachPath", [](TCall& call) {
    const std::string& user = call.Arg("UserID");
    if (!IsPlainPathName(user))
        throw platform::EComError(platform::E_INVALIDARG, "UserID: '" + user + "' is not a user id");
    const std::string path = GetDiskPath(call.Arg("DataFromPath"), "/EMail/AttachSend/" + user);
    CheckFolderOwner(call.Arg("DataFromPath"), path);
    return path;
});

const TBuilderRegistration kGetEmailAttachSend("GetEmailAttachSend", [](TCall& call) {
    return webmail::GetEmailAttachSendFinal(call.DM(), call.Arg("UserID"));
});

const TBuilderRegistration kDeleteAttachSendFile("DeleteAttachSendFile", [](TCall& call) {
    webmail::DeleteAttachSendFileFinal(SiteFolderOf(call), call.Arg("UserID"), call.Arg("Filename"));
    return std::string();
});

const TBuilderRegistration kDeleteSendAttach("DeleteSendAttach", [](TCall& call) {
    webmail::DeleteSendAttachFinal(SiteFolderOf(call), call.Arg("UserID"));
    return std::string();
});

}  // namespace
}  // namespace pageengine
