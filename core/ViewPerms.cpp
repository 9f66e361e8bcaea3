/*
 * Sets the rights markers of page template lines from a user's USERS row, builds a team's
 * check-box table, decides whether a calendar may be changed, and builds parameterized user
 * conditions. The kMarkers table drives both permission entry points: each entry goes through
 * Granted, and SetPerm swaps any marker that is not granted for kHiddenMarker on every line.
 * SetViewPermissions reads whatever row TableUsers is on, so SetViewPermissionsOfUser positions it
 * with Locate first. IsEditableCalendar moves TableUsers and then returns it to its earlier row,
 * while GetUsersInTeam runs two statements on Query1 one after the other.
 */
#include "core/ViewPerms.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/DataWeb.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// How a marker is granted: by a rights column holding 1, always (for a known user), or by the administrator type.
enum class TGrant { Column, Always, Admin };

// Pairs a marker text with how it is granted; column is set only for TGrant::Column entries and is
// null otherwise.
struct TMarker {
    const char* marker;
    TGrant grant;
    const char* column;
};

// Several markers share a column, e.g. {View_Leads} and {View_Addressbook} both read RADDRBOOK, so
// one rights value grants or hides both.
const TMarker kMarkers[] = {
    {"{View_Addressbook}", TGrant::Column, "RADDRBOOK"},
    {"{View_Leads}", TGrant::Column, "RADDRBOOK"},
    {"{View_Email}", TGrant::Column, "REMAIL"},
    {"{View_Calendar}", TGrant::Column, "RCALENDAR"},
    {"{View_Events}", TGrant::Column, "RCALENDAR"},
    {"{View_Opportunities}", TGrant::Column, "ROPPOR"},
    {"{View_Notes}", TGrant::Column, "RNOTES"},
    {"{View_Issues}", TGrant::Column, "RISSUES"},
    {"{View_Calls}", TGrant::Column, "RCALLS"},
    {"{View_Tasks}", TGrant::Column, "RTASKS"},
    {"{View_Campaigns}", TGrant::Column, "RCAMPAIGNS"},
    {"{View_Docs}", TGrant::Column, "RDOCS"},
    {"{View_Products}", TGrant::Column, "RPRODUCTS"},
    {"{View_Quotes}", TGrant::Column, "RQUOTES"},
    {"{View_Orders}", TGrant::Column, "RORDERS"},
    {"{View_Invoices}", TGrant::Column, "RINVOICES"},
    {"{View_CreditNotes}", TGrant::Column, "RCREDNOTES"},
    {"{View_Receipts}", TGrant::Column, "RRECEIPTS"},
    {"{View_Reports}", TGrant::Column, "RREPORTS"},
    {"{View_MyWorkDay}", TGrant::Always, nullptr},
    {"{View_ImportOutlookContacts}", TGrant::Always, nullptr},
    {"{View_ImportActContacts}", TGrant::Always, nullptr},
    {"{View_New}", TGrant::Always, nullptr},
    {"{View_InportExport}", TGrant::Always, nullptr},
    {"{Create_Addressbook}", TGrant::Column, "IADDRBOOK"},
    {"{Create_Leads}", TGrant::Column, "IADDRBOOK"},
    {"{Insert_Addressbook}", TGrant::Column, "IADDRBOOK"},
    {"{Create_Email}", TGrant::Column, "IEMAIL"},
    {"{Create_Calendar}", TGrant::Column, "ICALENDAR"},
    {"{Create_Events}", TGrant::Column, "ICALENDAR"},
    {"{Create_Opportunities}", TGrant::Column, "IOPPOR"},
    {"{Create_Notes}", TGrant::Column, "INOTES"},
    {"{Create_Issues}", TGrant::Column, "IISSUES"},
    {"{Create_Calls}", TGrant::Column, "ICALLS"},
    {"{Create_Tasks}", TGrant::Column, "ITASKS"},
    {"{Create_Campaigns}", TGrant::Column, "ICAMPAIGNS"},
    {"{Create_Quotes}", TGrant::Column, "IQUOTES"},
    {"{Create_Orders}", TGrant::Column, "IORDERS"},
    {"{Create_Invoices}", TGrant::Column, "IINVOICES"},
    {"{Create_CreditNotes}", TGrant::Column, "ICREDNOTES"},
    {"{Create_Receipts}", TGrant::Column, "IRECEIPTS"},
    {"{Is_Admin}", TGrant::Admin, nullptr},
};

// A rights column grants when it holds 1; empty or any other value does not.
bool HoldsOne(db::TQuery& query, const char* column)
{
    // The null check comes first, and Trim lets a padded value such as " 1" still grant.
    const db::TField& field = query.FieldByName(column);
    return !field.IsNull() && platform::Trim(field.AsString()) == "1";
}

// Reads fields of the current row, so it may only be called when TableUsers has one. Column
// entries leave the switch and fall through to HoldsOne. The Admin test compares USERTYPE whole,
// with letter case counting.
bool Granted(db::TQuery& users, const TMarker& marker)
{
    switch (marker.grant) {
    case TGrant::Always: return true;
    case TGrant::Admin: return users.FieldByName("USERTYPE").AsString() == "Administrator";
    case TGrant::Column: break;
    }
    return HoldsOne(users, marker.column);
}

}  // namespace

void SetPerm(TDM& /*DM*/, std::vector<std::string>& MyList, const std::string& TheString, bool bVal)
{
    // A granted marker, or an empty one, leaves every line untouched.
    if (bVal || TheString.empty()) return;
    for (std::string& line : MyList) line = platform::ReplaceAll(std::move(line), TheString, kHiddenMarker);
}

void SetViewPermissions(TDM& DM, std::vector<std::string>& MyList)
{
    db::TQuery& users = DM.TableUsers;
    // A user that cannot be found has no rights: every marker is hidden.
    const bool known = HasCurrentRow(users);
    // The && short-circuits, so Granted never reads fields when there is no current row, and every
    // marker is hidden.
    for (const TMarker& marker : kMarkers) SetPerm(DM, MyList, marker.marker, known && Granted(users, marker));
}

void SetViewPermissionsOfUser(TDM& DM, const std::string& UserID, std::vector<std::string>& MyList)
{
    db::TQuery& users = DM.CheckTableOpen(DM.TableUsers);
    // The id is trimmed before the lookup. On success TableUsers stays on the found user after the
    // call.
    if (users.Locate("USERID", platform::Trim(UserID))) {
        SetViewPermissions(DM, MyList);
        return;
    }
    // Hides markers directly instead of calling SetViewPermissions, which would read whatever row
    // TableUsers is on after the failed Locate.
    for (const TMarker& marker : kMarkers) SetPerm(DM, MyList, marker.marker, false);
}

std::vector<std::string> TeamMemberIDs(const std::string& usersText)
{
    // Example: "u1\n  \n u2 " gives {"u1", "u2"}.
    std::vector<std::string> members;
    for (const std::string& line : platform::SplitLines(usersText)) {
        std::string id = platform::Trim(line);
        if (!id.empty()) members.push_back(std::move(id));
    }
    return members;
}

std::string GetUsersInTeam(TDM& DM, const std::string& teamid)
{
    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT USERS FROM TEAMS WHERE TEAMID = ?", {teamid});
    // With no team row there are no members, so every user is listed unchecked.
    const std::vector<std::string> members =
        query.IsEmpty() ? std::vector<std::string>() : TeamMemberIDs(query.FieldByName("USERS").AsString());

    // Every user once, in USERS order; the members' names come from the same rows.
    std::vector<std::pair<std::string, std::string>> users;
    // Reuses Query1, which replaces the team result; that is why members was copied out first.
    DM.QueryOpen(query, "SELECT USERID, USERNAME FROM USERS");
    for (; !query.Eof(); query.Next())
        users.emplace_back(query.FieldByName("USERID").AsString(), query.FieldByName("USERNAME").AsString());
    query.Close();

    auto nameOf = [&users](const std::string& id) {
        // A linear search; a member id missing from USERS still gets a checked row, with an empty
        // name.
        const auto it = std::find_if(users.begin(), users.end(), [&id](const auto& u) { return u.first == id; });
        return it == users.end() ? std::string() : it->second;
    };
    auto row = [](const std::string& id, const std::string& name, bool checked) {
        // The id is escaped as an attribute and the name as text, because both come from the
        // database.
        return "<tr><td><input type=\"checkbox\" name=\"" + platform::HtmlAttr(id) + "\" value=\"ON\"" +
               (checked ? "  checked" : "") + ">&nbsp;" + platform::HtmlText(name) + "</td></tr>";
    };

    std::string text = "<table>";
    const std::unordered_set<std::string> memberSet(members.begin(), members.end());
    for (const std::string& id : members) text += row(id, nameOf(id), true);
    for (const auto& [id, name] : users) {
        // memberSet keeps members, already listed as checked, out of the unchecked rows.
        if (memberSet.count(id) == 0) text += row(id, name, false);
    }
    text += "</table>";
    return text;
}

bool IsEditableCalendar(TDM& DM, const std::string& calid, const std::string& UserID)
{
    db::TQuery& users = DM.CheckTableOpen(DM.TableUsers);
    const bool hadRow = HasCurrentRow(users);
    // Saves the current user id so the row can be restored at the end; the result of Locate below
    // is not used.
    const std::string previous = hadRow ? users.FieldByName("USERID").AsString() : std::string();
    users.Locate("USERID", UserID);

    db::TQuery& calendar = DM.TableResource;
    DM.QueryOpen(calendar, "SELECT * FROM RESOURCE WHERE CALID = ?", {calid});
    bool editable = false;
    if (!calendar.IsEmpty()) {
        // Example: a calendar owned by someone else with ALLOWMODS "1" and an empty URL is
        // editable, but the same calendar with a URL is not.
        const bool mayChange = calendar.FieldByName("USERID").AsString() == UserID || HoldsOne(calendar, "ALLOWMODS");
        editable = mayChange && platform::Trim(calendar.FieldByName("URL").AsString()).empty();
    }

    // Moves back only when there was a row and it differs from the located user.
    if (hadRow && previous != UserID) users.Locate("USERID", previous);
    return editable;
}

TSqlCondition AddUsersFilter(TDM& DM, const std::string& Users)
{
    TSqlCondition filter;
    // Example: "u1" gives the single-id form with the five-blank shared rows, while "u1,u2" gives
    // "(USERID = ?) or (USERID = ?)" with values u1 and u2.
    if (Users.find(',') == std::string::npos) {
        filter.text = "(USERID = ?) or (USERID = '     ')";
        filter.values.emplace_back(GetUseridFromUserID(DM, platform::Trim(Users)));
        return filter;
    }
    for (const std::string& item : platform::SplitText(Users, ',')) {
        if (!filter.text.empty()) filter.text += " or ";
        filter.text += "(USERID = ?)";
        filter.values.emplace_back(GetUseridFromUserID(DM, platform::Trim(item)));
    }
    return filter;
}

TSqlCondition GetSelectIn(const std::string& Users)
{
    TSqlCondition condition;
    const std::vector<std::string> items = platform::SplitText(Users, ',');
    // Taken when SplitText yields no items; matchesNothing lets a caller skip the statement.
    if (items.empty()) {
        // No user: no row (an empty IN list is not a statement the database takes).
        condition.text = " (1 = 0) ";
        condition.matchesNothing = true;
        return condition;
    }
    condition.text = " USERID IN (";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Example: "a, b" gives " USERID IN (?,?) " with values "a" and "b".
        condition.text += i == 0 ? "?" : ",?";
        condition.values.emplace_back(platform::Trim(items[i]));
    }
    condition.text += ") ";
    return condition;
}

// Returns the id unchanged; DM is not read.
std::string GetUseridFromUserID(TDM& /*DM*/, const std::string& UserID) { return UserID; }

}  // namespace core
