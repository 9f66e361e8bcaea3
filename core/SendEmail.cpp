#include "core/SendEmail.h"

#include "core/DataQuery.h"

namespace core {

bool SendEmailFinal(TDM& /*DM*/, const std::string& DataFromPath, const std::string& UserID,
                    const std::string& /*Unique_ID*/, const std::string& /*Language*/, const std::string& /*FromField*/,
                    const std::string& /*ToField*/, const std::string& /*Subject*/, const std::string& /*Contents*/,
                    const std::string& /*TheAction*/, const std::string& /*OldEmail*/, std::string& Text)
{
    LogIgnoredError("SendEmailFinal", "e-mail is not sent yet: a message of user " + UserID + " on site " +
                                          DataFromPath + " stays unsent");
    Text = "Not sent";
    return false;
}

}  // namespace core
