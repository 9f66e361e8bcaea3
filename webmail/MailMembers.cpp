/*
 * Registers the mail folder, message list and message reading members as page builders under the
 * names pages call them by. Each builder reads its named arguments from the call unchanged and
 * hands them to the web-mail functions with the call's data module and a site worked out from that
 * module and the data root. Builders that need a line-protocol client get one from NewMailClient,
 * which hands it to the call as its form, so the client lives as long as the call does.
 */
#include "webmail/MailMembers.h"

#include <memory>

#include "pageengine/CallFrame.h"
#include "webmail/uLoadEMail.h"
#include "webmail/uViewEMail.h"

namespace pageengine {

namespace {

// The client as a form of the call.
class TMailClientForm : public TCallForm {
public:
    // Held by value, so the client is built and released with the form that the call owns.
    webmail::TfrmClient client;
};

}  // namespace

webmail::TfrmClient& NewMailClient(TCall& call)
{
    // The form is on the heap; moving the unique_ptr into the call leaves the client where it is,
    // so the reference stays valid after the move.
    auto form = std::make_unique<TMailClientForm>();
    // Taken before the move, because afterwards form is empty and form->client could no longer be
    // reached.
    webmail::TfrmClient& client = form->client;
    call.SetForm(std::move(form));
    return client;
}

}  // namespace pageengine

// ---- The members of the mail folders and message lists

namespace pageengine {

namespace {

// Built anew on each call from the call's data module and DataRoot(); nothing is cached between
// calls.
webmail::TMailSite Site(TCall& call) { return webmail::MailSiteOf(call.DM(), DataRoot()); }

// Built during static initialisation, so the name is known before any page asks for it.
const TBuilderRegistration kFolders("GetMyEmailFolders", [](TCall& call) {
    return webmail::GetMyEmailFoldersFinal(call.DM(), call.Arg("MyAction"), call.Arg("OldFolder"),
                                           call.Arg("NewFolder"), call.Arg("FolderID"), call.Arg("AccountID"),
                                           call.Arg("Users"));
});
const TBuilderRegistration kFoldersPop3("GetMyEmailFoldersPOP3", [](TCall& call) {
    return webmail::GetMyEmailFoldersFinalPOP3(call.DM(), Site(call), call.Arg("AccountID"));
});
const TBuilderRegistration kFoldersImap("GetMyEmailFoldersIMAP", [](TCall& call) {
    // Worked out in its own statement before NewMailClient runs, because the order in which
    // function arguments are evaluated is unspecified.
    webmail::TMailSite site = Site(call);
    return webmail::GetMyEmailFoldersFinalIMAP(call.DM(), site, NewMailClient(call), call.Arg("AccountID"),
                                               call.Arg("UserID"));
});
const TBuilderRegistration kFolderFrame("GetEmailFolders", [](TCall& call) {
    return webmail::GetEmailFoldersFinal(call.DM(), Site(call), call.Arg("UserID"), call.Arg("Language"));
});
const TBuilderRegistration kMoveTo("GetSelectMoveTo", [](TCall& call) {
    return webmail::GetSelectMoveToFinal(call.DM(), call.Arg("AccountID"), call.Arg("Language"));
});
const TBuilderRegistration kMore("GetSelectMore", [](TCall& call) {
    return webmail::GetSelectMoreFinal(call.DM(), call.Arg("Language"));
});
const TBuilderRegistration kFolderName("GetFolderName", [](TCall& call) {
    return webmail::GetFolderName(call.DM(), call.Arg("FolderID"));
});
const TBuilderRegistration kAccountName("GetAccountName", [](TCall& call) {
    return webmail::GetAccountName(call.DM(), call.Arg("AccountID"));
});
// Every field is copied from the argument of the same name as a plain string; sorting and paging
// values are not parsed or checked here.
const TBuilderRegistration kList("LoadEmailJSONPage", [](TCall& call) {
    webmail::TMailListRequest r;
    r.SortOn = call.Arg("SortOn");
    r.SortValue = call.Arg("SortValue");
    r.SortDirection = call.Arg("SortDirection");
    r.PageStart = call.Arg("PageStart");
    r.RowsPerPage = call.Arg("RowsPerPage");
    r.TheFolder = call.Arg("TheFolder");
    r.Unique_ID = call.Arg("Unique_ID");
    r.Users = call.Arg("Users");
    r.AccountID = call.Arg("AccountID");
    r.UserID = call.Arg("UserID");
    r.Language = call.Arg("Language");
    // Worked out before the client for the same reason as in the IMAP folder builder.
    webmail::TMailSite site = Site(call);
    return webmail::LoadEmailJSONPage(call.DM(), site, NewMailClient(call), r);
});

}  // namespace

}  // namespace pageengine

// ---- The members of reading mail and the message actions

namespace pageengine {

namespace {

const TBuilderRegistration kViewSubj("GetEmailViewSubj", [](TCall& call) {
    webmail::TMailSite site = Site(call);
    return webmail::GetEmailViewSubj(call.DM(), site, NewMailClient(call), call.Arg("uniq_email"),
                                     call.Arg("EMailFolder"), call.Arg("DialogType"), call.Arg("UserID"),
                                     call.Arg("Language"), call.Arg("AccountID"));
});
// The only builder in this group that gets the site and user but no data module.
const TBuilderRegistration kView("GetEmailView",
                                 [](TCall& call) { return webmail::GetEmailView(Site(call), call.Arg("UserID")); });
const TBuilderRegistration kMsg("GetEmailMsg", [](TCall& call) {
    return webmail::GetEmailViewFinal(call.DM(), Site(call), call.Arg("uniq_email"), call.Arg("DialogType"),
                                      call.Arg("UserID"));
});
const TBuilderRegistration kAttach("GetEmailAttach", [](TCall& call) {
    return webmail::GetEmailAttachFinal(Site(call), call.Arg("UserID"));
});
const TBuilderRegistration kParse("ParseEmail", [](TCall& call) {
    return webmail::ParseEmail(call.DM(), Site(call), call.Arg("uniq_email"), call.Arg("DialogType"),
                               call.Arg("UserID"), call.Arg("AccountID"));
});
const TBuilderRegistration kSource("GetEmailSource", [](TCall& call) {
    return webmail::GetEmailSourceFinal(call.DM(), Site(call), call.Arg("uniq_email"));
});
const TBuilderRegistration kDetails("GetEmailDetails", [](TCall& call) {
    return webmail::GetEmailDetailsFinal(call.DM(), call.Arg("uniq_email"), call.Arg("Language"),
                                         call.Arg("DialogType"), call.Arg("Unique_ID"), call.Arg("UserID"));
});
// MyAction selects what UpdateEmail does with MyInfo and MyData; a client is made for each call,
// whatever the action.
const TBuilderRegistration kUpdate("UpdateEmail", [](TCall& call) {
    webmail::TMailSite site = Site(call);
    return webmail::UpdateEmail(call.DM(), site, NewMailClient(call), call.Arg("MyAction"), call.Arg("MyInfo"),
                                call.Arg("MyData"), call.Arg("UserID"), call.Arg("EMailFolder"), call.Arg("AccountID"));
});

}  // namespace

}  // namespace pageengine
