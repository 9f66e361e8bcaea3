#pragma once
// Sending one message from a site's mail account: the routine the web mail's send page, the keep-alive's e-mail
// reminders and the dialogs share.
#include <string>

namespace core {

class TDM;

// Sends Subject and Contents from the account of FromField to ToField for the user UserID of the site
// DataFromPath; Unique_ID and Language take no part in it. Text receives the routine's report. True when the
// message went out.
//
// Sending is not built yet: the routine logs that the message was not sent, sets Text to "Not sent" and answers
// false, so that callers keep what they would otherwise mark as done.
bool SendEmailFinal(TDM& DM, const std::string& DataFromPath, const std::string& UserID, const std::string& Unique_ID,
                    const std::string& Language, const std::string& FromField, const std::string& ToField,
                    const std::string& Subject, const std::string& Contents, const std::string& TheAction,
                    const std::string& OldEmail, std::string& Text);

}  // namespace core
