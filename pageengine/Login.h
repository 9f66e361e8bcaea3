#pragma once
// The door of a site: the login of a user or a contact with its rights string, the fixed administrator login, the
// keep-alive that also fires due reminders, logout, the session check, and the user id of a user name. The members
// IsValidPassword, IsValidProfAdmin, StayLoggedIn, UserLogout, IsValidSession and GetUserIDFromUsername are these
// routines in the call frame.
//
// "Logged in" lives in the USERS row only: LOGGEDIN and LOGGEDIP (the last keep-alive), LOGGEDOUT, and SESSIONID
// (the session of the last login, cleared at logout).
#include <string>

#include "core/Regional.h"
#include "platform/DateTime.h"

namespace core {
class TDM;
}

namespace pageengine {

// The rights string of a contact: ten groups of "oooo", without the order and invoice modules.
inline constexpr const char* kContactRights = "GlanceooooAddrbookooooEmailooooCalendarooooTasksooooNotesooooCallsooooOp"
                                              "porooooIssuesooooCampaignsooooProductsoooo";

// The right letter of one rights column of the current USERS row (the field name is upper-cased): "x" when the
// column holds 1, "o" for any other value or none (the rule of the menus and of the server's checks).
std::string GetSecValue(core::TDM& DM, const std::string& FieldName);
// The module name followed by the letters of its view, insert, modify and delete columns.
std::string GetSecValues(core::TDM& DM, const std::string& ModuleName);
// "Glanceoooo" followed by GetSecValues of the fifteen modules, for the current USERS row.
std::string GetRightsString(core::TDM& DM);

// True when the text fits a USERID, USERNAME or record key (18 characters); a wider text names no row.
bool FitsKey(const std::string& text);

// Positions TableUsers on the user whose USERNAME is exactly Username (letter case and blanks count). False, with
// TableUsers anywhere, when there is none.
bool LocateUserByName(core::TDM& DM, const std::string& Username);
// The stored USERID that equals UserID without regard to letter case (the first in USERS order), "" when none.
std::string FindUserIDNoCase(core::TDM& DM, const std::string& UserID);
// True when an ADDRBOOK row has exactly this UNIQUE_ID.
bool IsContactID(core::TDM& DM, const std::string& UniqueID);

// Whole minutes between two times, either way round, counted in milliseconds (59.999 s is 0, 60 s is 1).
long long MinutesBetween(platform::TDateTime now, platform::TDateTime then);

// The login: "False", "LoggedIn" (the user kept a session alive from another address within the last minute),
// the user's rights string, or kContactRights for a contact's UNIQUE_ID (a contact has no password). A user's
// successful login records SessionID as one of the user's live sessions (Sessions.h); an id no session can have, or
// the live session of someone else, is refused (EBadSessionId) before anything is tested. Failures are braked
// (GuessBrake.h): a braked name or address answers "False" without a test of the password.
std::string IsValidPasswordFinal(core::TDM& DM, const std::string& Username, const std::string& MyPassword,
                                 const std::string& IP, const std::string& SessionID);
// The fixed administrator: site, user and password (each without regard to letter case) equal the settings
// ProfAdminSite, ProfAdminUser and ProfAdminPassword.
bool IsValidProfAdminFinal(const std::string& DataFromPath, const std::string& Username, const std::string& Password);
// The keep-alive of a user (Username holds the USERID): records the time and address, fires the user's reminders
// due within the next minute and answers the popup lines. A contact gets "" and nothing is written.
std::string StayLoggedInFinal(core::TDM& DM, const std::string& DataFromPath, const std::string& Username,
                              const std::string& IP);
// One popup line: "Reminder: (" caption ") From:" start " - " finish " \n", the caption escaped for the page's
// script string.
// What a keep-alive at now does with a reminder due at due: fire it when it falls due within the minute; an e-mail
// reminder whose mail failed before is tried again until it is sent, and given up a day after its time.
enum class TReminderStep { Wait, Fire, Retry, GiveUp };
TReminderStep ReminderStep(bool mailFailed, platform::TDateTime due, platform::TDateTime now);

std::string ReminderPopupLine(const core::TgtRegionalSettings& regional, const std::string& caption,
                              platform::TDateTime start, platform::TDateTime finish);
// Ends the session SessionID when it belongs to User (a USERID without regard to letter case, or a contact's key)
// and records the user's logout. Always "Done".
std::string UserLogoutFinal(core::TDM& DM, const std::string& User, const std::string& SessionID);
// True when SessionID is a live session of this user or contact (Sessions.h).
bool IsValidSessionFinal(core::TDM& DM, const std::string& UserID, const std::string& SessionID);
// The USERID of the user named Username exactly, else Username when it is a contact's UNIQUE_ID, else "".
std::string GetUserIDFromUsernameFinal(core::TDM& DM, const std::string& Username);

}  // namespace pageengine
