#pragma once
// Password recovery through the security question, and the lists of users the pages need: the users a user may
// see (the user, everyone who reports to the user directly or indirectly, and the members of the user's teams) as
// a check-box list, the plain id list, the number of users, the site's anonymous user, and which view buttons a
// user may see. The members GetPassData, GetUserPassword, GetUserList, GetMyUsers, GetUsersUsed, GetFileMenu and
// GetVisible are these routines in the call frame. User ids are compared whole throughout.
#include <string>
#include <vector>

namespace core {
class TDM;
}

namespace pageengine {

// "" "|" QUESTION "|" "" of the user named Username: the stored password and answer are never handed out.
// "||" for an unknown user.
std::string GetPassDataFinal(core::TDM& DM, const std::string& Username);

// Recovery: a new password when Answer matches the stored answer without regard to letter case, as
// "Password = " and the password; else one of the error texts. A user without a question or without a stored
// answer cannot recover, and one without a question gets the answer of an unknown user; every refused answer goes
// to the site's audit log. Failures are braked as failed logins are (GuessBrake.h): a braked name or address gets
// kBrakedAnswer, its answer untested.
std::string GetUserPasswordFinal(core::TDM& DM, const std::string& Username, const std::string& Answer);
// length letters drawn independently and uniformly from a-z and A-Z by the system's cryptographic source.
std::string RandomPassword(int length);

// "<b>Logged in user:</b>xxxxx..." and the ids of all users joined by ",", as lines joined by CR LF.
std::string GetUserListFinal(core::TDM& DM);
// The number of users as text; position is the 1-based place of UserID in USERS order, -1 when absent.
std::string GetUsersUsedFinal(core::TDM& DM, const std::string& UserID, int& position);
// The check-box list of the users LoggedIn may see (core::VisibleUsers, in its order), those in Users (ids separated by ",") and LoggedIn checked.
std::string GetAllUserListFinal(core::TDM& DM, const std::string& LoggedIn, const std::string& Users,
                                const std::string& Language);

// The attribute of one view name for the current USERS row: visible when its rights column holds 1.
std::string GetParm(core::TDM& DM, const std::string& ViewName);
// The attributes of the view names in Views (separated by "|") for the user UserID (without regard to letter
// case), joined by "|"; 48 bars for an unknown user.
std::string GetVisibleFinal(core::TDM& DM, const std::string& Views, const std::string& UserID);

}  // namespace pageengine
