#pragma once
// The web-mail members' side of the page engine: the line-protocol client a call owns. The members build their
// pages in webmail/ (which does not know the call frame); their builders, registered here, hand the client to the
// call so that it is released with the call's data module.
#include "pageengine/Builders.h"
#include "webmail/MailClient.h"

namespace pageengine {

// A new line-protocol client (settings from the registry), owned by the call from now on.
webmail::TfrmClient& NewMailClient(TCall& call);

}  // namespace pageengine
