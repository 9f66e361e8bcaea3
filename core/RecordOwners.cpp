/*
 * Decides whether dm.Caller may reach a record by the record's owner. RequireRecordVisible turns
 * the table word into an upper-case table name and holds a contact to its own ADDRBOOK row. It
 * then reads the owner and ALLOWMODS through OwnerStatement and asks MayReach, which falls back to
 * MaySeeOwner. MaySeeOwner rebuilds the visible-user list from USERS and TEAMS on each call.
 * RequireTargetVisible applies these checks to a dialog's record, a message's account and the
 * dialog's contact, and every refusal goes through Refuse.
 */
#include "core/RecordOwners.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "core/Caller.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/MailOwners.h"
#include "core/RecordWriter.h"
#include "core/ViewPerms.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// Compared against TableName's output, so entries stay upper case and trimmed.
constexpr std::string_view kOwnedTables[] = {"ADDRBOOK", "ACCOUNTS", "EVENTS", "RESOURCE",  "TASKPAD", "NOTES",
                                             "CALLS",    "OPPOR",    "ISSUES", "CAMPAIGNS", "ORDERS",  "ITEMS"};

bool Contains(const std::vector<std::string>& list, const std::string& id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

std::string TableName(const std::string& table)
{
    const std::string name = platform::UpperCase(platform::Trim(table));
    // CUSTOMER is the table word for ADDRBOOK: " customer " becomes "ADDRBOOK".
    return name == "CUSTOMER" ? std::string("ADDRBOOK") : name;
}

// The statement that reads, by its key, the owner of a row of an owned table and whether the calendar it belongs to
// lets others change it (RESOURCE.ALLOWMODS holding 1; never for the rows of other tables).
std::string OwnerStatement(const std::string& table)
{
    // ITEMS has no USERID of its own, so the owner comes from its order; the constant 0 keeps
    // allowsChanges false.
    if (table == "ITEMS")
        return "SELECT O.USERID, 0 FROM ITEMS I JOIN ORDERS O ON O.OUNIQUE_ID = I.OUNIQUE_ID WHERE I.UNIQITEMID = ?";
    // The LEFT JOIN still yields the owner of an event whose calendar row is gone, with ALLOWMODS
    // null, which the caller reads as false.
    if (table == "EVENTS")
        return "SELECT E.USERID, R.ALLOWMODS FROM EVENTS E LEFT JOIN RESOURCE R ON R.CALID = E.CALID "
               "WHERE E.EVENTID = ?";
    if (table == "RESOURCE") return "SELECT USERID, ALLOWMODS FROM RESOURCE WHERE CALID = ?";
    const std::string key = KeyColumnOfTable(table);
    if (key.empty()) throw std::logic_error("no key column for the table " + table);
    // The table here comes from kOwnedTables, so only those fixed names enter the statement.
    return "SELECT USERID, 0 FROM " + table + " WHERE " + key + " = ?";
}

// Whether the caller may reach a row of the table with that owner. Calendars keep a rule of their own: a calendar
// is changed by its owner, or by anyone when it allows changes (ALLOWMODS), and an event in such a calendar is
// reached by anyone too.
bool MayReach(TDM& dm, const TCaller& caller, const std::string& table, const std::string& owner, bool allowsChanges,
              TRecordUse use)
{
    // Writing a calendar: the owner check is for non-contacts, while SeesAllUsers or ALLOWMODS let
    // anyone through.
    if (table == "RESOURCE" && use == TRecordUse::Write)
        return caller.SeesAllUsers() || allowsChanges ||
               (!caller.IsContact() && platform::Trim(owner) == caller.UserID());
    if ((table == "RESOURCE" || table == "EVENTS") && allowsChanges && !caller.IsContact()) return true;
    return MaySeeOwner(dm, caller, owner);
}

[[noreturn]] void Refuse(const std::string& what)
{
    throw EAccessDenied(EAccessDenied::TKind::NoRight,
                        "Access denied: " + what +
                            " belongs to a user whose records this user may not see. An administrator can allow it: "
                            "access to all users' records (ALLUSERACC), a team shared with that user, or a place "
                            "above that user in the reporting chain");
}

}  // namespace

void AddTeamMembers(TDM& dm, const std::string& userId, std::vector<std::string>& list)
{
    db::TQuery teams(dm.IBDatabase1, dm.IBTransaction1);
    QueryOpen(teams, "SELECT USERS FROM TEAMS");
    for (; !teams.Eof(); teams.Next()) {
        const std::vector<std::string> members = TeamMemberIDs(teams.FieldByName("USERS").AsString());
        // Only teams whose member list holds userId contribute; each member is added once, in team
        // order.
        if (!Contains(members, userId)) continue;
        for (const std::string& member : members) {
            if (!Contains(list, member)) list.push_back(member);
        }
    }
}

void AddUsersThatReportsTo(const std::string& userId, const std::vector<std::string>& ids,
                           const std::vector<std::string>& superiors, std::vector<std::string>& result)
{
    // Both bounds guard against lists of unequal length.
    for (std::size_t i = 0; i < ids.size() && i < superiors.size(); ++i) {
        // Skipping ids already in result ends cycles: with userId A seeded, B reporting to A and A
        // to B, B is added, and A is never walked again.
        if (superiors[i] != userId || Contains(result, ids[i])) continue;
        result.push_back(ids[i]);
        AddUsersThatReportsTo(ids[i], ids, superiors, result);
    }
}

std::vector<std::string> VisibleUsers(TDM& dm, const std::string& userId)
{
    std::vector<std::string> ids, superiors;
    {
        db::TQuery users(dm.IBDatabase1, dm.IBTransaction1);
        QueryOpen(users, "SELECT USERID, REPORTSTO FROM USERS");
        for (; !users.Eof(); users.Next()) {
            ids.push_back(users.Field(0).AsString());
            superiors.push_back(users.Field(1).AsString());
        }
    }
    // Seeded with the user, so the user's own id is visible and a chain leading back to the user
    // stops.
    std::vector<std::string> visible{userId};
    AddUsersThatReportsTo(userId, ids, superiors, visible);
    AddTeamMembers(dm, userId, visible);
    return visible;
}

// Trim turns the five-blank USERID into an empty string.
bool IsSharedOwner(const std::string& ownerUserId) { return platform::Trim(ownerUserId).empty(); }

bool MaySeeOwner(TDM& dm, const TCaller& caller, const std::string& ownerUserId)
{
    if (caller.IsSystem()) return true;
    // Tested before SeesAllUsers, so a contact never passes on an owner's rights.
    if (caller.IsContact()) return false;  // a contact reaches its own contact row only, not by its owner
    if (caller.SeesAllUsers() || IsSharedOwner(ownerUserId)) return true;
    const std::string owner = platform::Trim(ownerUserId);
    if (owner == caller.UserID()) return true;
    // VisibleUsers reads USERS and TEAMS afresh on every call.
    return Contains(VisibleUsers(dm, caller.UserID()), owner);
}

void RequireOwnerVisible(TDM& dm, const std::string& ownerUserId, const std::string& what)
{
    if (!MaySeeOwner(dm, dm.Caller, ownerUserId)) Refuse(what);
}

bool TableHasOwner(const std::string& table)
{
    const std::string name = TableName(table);
    return std::find(std::begin(kOwnedTables), std::end(kOwnedTables), name) != std::end(kOwnedTables);
}

bool RequireRecordVisible(TDM& dm, const std::string& table, const std::string& key, TRecordUse use)
{
    const std::string name = TableName(table);
    if (!TableHasOwner(name)) throw std::invalid_argument("the table " + name + " has no owner column");
    const TCaller& caller = dm.Caller;
    // A contact passes only for ADDRBOOK with a key equal to its own UserID, and is then exempt
    // from the owner check below.
    if (caller.IsContact() && (name != "ADDRBOOK" || platform::Trim(key) != caller.UserID()))
        throw EAccessDenied(EAccessDenied::TKind::NoRight,
                            "Access denied: a contact may reach only its own record, not this " + name + " record");

    // One who sees every owner's records reads without a look at the owner (a write still needs the row).
    if (use == TRecordUse::Read && caller.SeesAllUsers() && !caller.IsContact()) return true;
    bool found = false, allowsChanges = false;
    std::string owner;
    // A blank key is treated as not found without running a query.
    if (!platform::Trim(key).empty()) {
        db::TQuery query(dm.IBDatabase1, dm.IBTransaction1);
        QueryOpen(query, OwnerStatement(name), {key});
        found = !query.IsEmpty();
        if (found) {
            owner = query.Field(0).AsString();
            // A null ALLOWMODS counts as not allowing changes; only the value 1 allows them.
            allowsChanges = !query.Field(1).IsNull() && query.Field(1).AsInteger() == 1;
        }
    }
    if (!found) {
        // An unknown key on Read returns false so the member answers as for any missing record; on
        // Write it throws E_INVALIDARG.
        if (use == TRecordUse::Read) return false;
        throw platform::EComError(platform::E_INVALIDARG,
                                  "no record of " + name + " has the key '" + key + "': nothing was changed");
    }
    // A contact that reaches this line owns the row, so MayReach is skipped.
    if (!caller.IsContact() && !MayReach(dm, caller, name, owner, allowsChanges, use))
        Refuse(name == "RESOURCE" && use == TRecordUse::Write ? "this calendar, which allows no changes by others,"
                                                              : "this " + name + " record");
    return true;
}

void RequireTargetVisible(TDM& dm, const TTableToUpdate& target, TRecordUse use)
{
    std::string table, keyColumn;
    // Checked only when the dialog's query stands on a found row of an owned table.
    if (target.RecordFound && target.Query && GetTableAndKey(dm, *target.Query, table, keyColumn) &&
        TableHasOwner(table)) {
        RequireRecordVisible(dm, table, target.Query->FieldByName(keyColumn).AsString(), use);
        // An ADDRBOOK target is the contact itself, so the message and contact checks below would
        // repeat it.
        if (table == "ADDRBOOK") return;
    }
    // A message is its account's: the row the dialog stands on.
    if (target.RecordFound && target.Query && target.TableWord == "email")
        RequireMessagesVisible(dm, {target.Query->FieldByName("UNIQ_EMAIL").AsString()},
                               target.Query->FieldByName("ACCOUNTID").AsString());
    // The contact beside the dialog's record is checked for Read only, by the default use.
    if (target.ContactFound) RequireRecordVisible(dm, "ADDRBOOK", dm.TableCustomer.FieldByName("UNIQUE_ID").AsString());
}

}  // namespace core
