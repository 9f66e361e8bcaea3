#pragma once
// Whose records a caller may reach. A record of a table that has an owner (its USERID) is reached only by a caller
// who may see that owner: the owner himself, anyone for a shared row (USERID blank or not set), a user above the
// owner in the reporting chain (USERS.REPORTSTO, directly or indirectly), a user who shares a team with the owner
// (TEAMS.USERS), an administrator or a user who sees all users (ALLUSERACC); the system's own calls reach every
// record. A contact reaches only its own ADDRBOOK row. Calendars keep their own rule: a calendar (RESOURCE) is
// changed by its owner or, when it allows changes by others (ALLOWMODS), by anyone, and the events of such a
// calendar are reached by anyone. Every member that names a record by key asks here before it
// reads or writes it:
//
//     if (!core::RequireRecordVisible(dm, "TASKPAD", taskId)) return "";        // no such task: nothing to show
//     core::RequireRecordVisible(dm, "TASKPAD", taskId, core::TRecordUse::Write);  // refuses an unknown key too
//     core::RequireOwnerVisible(dm, newOwner, "a task for that user");        // a new record's USERID
//
// A refusal is core::EAccessDenied (NoRight), whose text says what would allow it.
#include <string>
#include <vector>

namespace core {

class TDM;
class TCaller;
struct TTableToUpdate;

// The users whose records a user sees, in order and without repeats: the user, every user whose REPORTSTO chain
// leads to the user (depth first, in USERS order at each level), then the members of the user's teams. Ids are
// compared whole. Reads USERS and TEAMS through queries of its own.
std::vector<std::string> VisibleUsers(TDM& dm, const std::string& userId);
// Adds to list the members of every team userId belongs to that list does not hold yet, in order.
void AddTeamMembers(TDM& dm, const std::string& userId, std::vector<std::string>& list);
// Adds to result every user whose REPORTSTO chain leads to userId (ids and superiors are parallel lists in USERS
// order), depth first in list order; a user already in result is not walked again (so a cycle ends).
void AddUsersThatReportsTo(const std::string& userId, const std::vector<std::string>& ids,
                           const std::vector<std::string>& superiors, std::vector<std::string>& result);

// A USERID that names nobody: five blanks (the shared rows), or empty.
bool IsSharedOwner(const std::string& ownerUserId);
// True when the caller may see the records of that owner (see the top of this header).
bool MaySeeOwner(TDM& dm, const TCaller& caller, const std::string& ownerUserId);
// Throws EAccessDenied (NoRight) unless dm.Caller may see that owner's records; what names the record for the
// message ("this contact").
void RequireOwnerVisible(TDM& dm, const std::string& ownerUserId, const std::string& what);

// The tables whose rows have an owner: ADDRBOOK, ACCOUNTS, EVENTS, RESOURCE, TASKPAD, NOTES, CALLS, OPPOR, ISSUES,
// CAMPAIGNS, ORDERS, and ITEMS (owned through their order). Upper-case names; CUSTOMER reads as ADDRBOOK.
bool TableHasOwner(const std::string& table);

enum class TRecordUse { Read, Write };

// The row of an owned table with that key (its key column, ITEMS' UNIQITEMID through ORDERS), checked for dm.Caller:
// true when it exists and may be reached; false when no row has that key and the use is Read (the member answers as
// for any unknown key). A read by one who sees every owner's records (the system, an administrator, ALLUSERACC)
// answers true without reading the row. Throws EAccessDenied (NoRight) when the caller may not see the row's owner, and
// platform::EComError E_INVALIDARG for an unknown key when the use is Write (a change meant for one record never
// makes another). Throws std::invalid_argument for a table without an owner.
bool RequireRecordVisible(TDM& dm, const std::string& table, const std::string& key, TRecordUse use = TRecordUse::Read);

// The record a dialog names (core::GetTableToUpdate has positioned its query on it), for that use, and the contact
// it names beside it, for reading: nothing for a dialog that names no record of an owned table.
void RequireTargetVisible(TDM& dm, const TTableToUpdate& target, TRecordUse use);

}  // namespace core
