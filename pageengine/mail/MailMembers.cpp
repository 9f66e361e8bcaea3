#include "pageengine/mail/MailMembers.h"

#include <memory>

namespace pageengine {

namespace {

// The client as a form of the call.
class TMailClientForm : public TCallForm {
public:
    webmail::TfrmClient client;
};

}  // namespace

webmail::TfrmClient& NewMailClient(TCall& call)
{
    auto form = std::make_unique<TMailClientForm>();
    webmail::TfrmClient& client = form->client;
    call.SetForm(std::move(form));
    return client;
}

}  // namespace pageengine
