#pragma once
// What a user may see: the rights markers of a page template set from the user's USERS row, the check-box list
// of a team's members, whether a calendar may be changed, and the conditions that narrow record lists to a set
// of users.
//
// The user conditions are statement text with "?" for each value, and the values to bind, e.g.
//
//     core::TSqlCondition users = core::GetSelectIn("u1,u2");
//     dm.QueryOpen(dm.Query1, "SELECT * FROM TASKPAD WHERE" + users.text, users.values);
#include <string>
#include <vector>

#include "core/DataQuery.h"

namespace core {

class TDM;

// A condition of a WHERE clause and the values of its "?" in order.
struct TSqlCondition {
    std::string text;
    TSqlParams values;
    // The condition holds for no row: a caller may answer at once, without a statement (the engine would still walk
    // the whole index order of a sorted page to find none).
    bool matchesNothing = false;
};

// The text a rights marker that is not granted becomes (an HTML attribute, with its trailing blank).
inline constexpr const char* kHiddenMarker = "style=\"display:none\" ";

// Sets every rights marker ("{View_Addressbook}", "{Create_Orders}", "{Is_Admin}", ...) of the template text from
// the current row of TableUsers (the signed-in user): a granted marker stays, one that is not granted becomes
// kHiddenMarker. Without a current row (no such user) every marker is hidden.
void SetViewPermissions(TDM& DM, std::vector<std::string>& MyList);
// As SetViewPermissions for the user with that key: TableUsers is positioned on the user first; a user that is not
// found gets every marker hidden.
void SetViewPermissionsOfUser(TDM& DM, const std::string& UserID, std::vector<std::string>& MyList);

// When bVal is false, every occurrence of the marker TheString (letter case counts) becomes kHiddenMarker; when
// true, the text stays as it is.
void SetPerm(TDM& DM, std::vector<std::string>& MyList, const std::string& TheString, bool bVal);

// The member ids of a team's USERS text: one a line, blanks around each dropped, empty lines skipped.
std::vector<std::string> TeamMemberIDs(const std::string& usersText);

// The team's members as an HTML table of check boxes, checked, in the order of the team's USERS lines, followed by
// every other user of USERS unchecked. Ids are compared whole. Uses Query1 and leaves it closed.
std::string GetUsersInTeam(TDM& DM, const std::string& teamid);

// True when the calendar calid exists, has no outside feed address, and belongs to UserID or allows changes by
// others. TableResource is left on the calendar; TableUsers goes back to the row it was on.
bool IsEditableCalendar(TDM& DM, const std::string& calid, const std::string& UserID);

// The rows of the users of Users (ids separated by ","): one id gives that user's rows and the shared rows (USERID
// of five blanks); several give only their rows. "" is one empty id.
TSqlCondition AddUsersFilter(TDM& DM, const std::string& Users);
// " USERID IN (?,...) " for the ids of Users (separated by ","; blanks around each dropped); an empty Users gives
// a condition that matches no row.
TSqlCondition GetSelectIn(const std::string& Users);
// The id the user filters use for a user id: the id itself.
std::string GetUseridFromUserID(TDM& DM, const std::string& UserID);

}  // namespace core
