#pragma once
// The builders of the web-mail members, registered as every builder is (pageengine/Builders.h): the page units of
// this folder (uLoadEMail, uViewEMail, uComposeEMail) know no call frame; the builders hand them the call's data
// module, site and a line-protocol client that the call owns, so that it is released with the call's data module.
#include "pageengine/Builders.h"
#include "webmail/MailClient.h"

namespace pageengine {

// A new line-protocol client (settings from the registry), owned by the call from now on.
webmail::TfrmClient& NewMailClient(TCall& call);

}  // namespace pageengine
