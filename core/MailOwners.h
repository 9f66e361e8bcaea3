#pragma once
// Whose mail a caller may reach. A mail account is the record of its owner (ACCOUNTS.USERID); its messages (EMAIL,
// keyed by account and UNIQ_EMAIL) and folders (EMAILFOLDERS) are the account's. Every member that names a mail
// account, a message or a folder by key asks here before it reads or writes, so the owner rule of
// core/RecordOwners.h holds for mail too:
//
//     core::RequireMailAccountVisible(dm, accountId);                    // before listing or opening it
//     core::RequireMessagesVisible(dm, {key});                           // before a statement on every row of the key
//     core::RequireMessagesVisible(dm, {key}, accountId);                // the key in that account only
//
// Mail that has no owner any more (a message whose account is gone, a stored source without its message) is reached
// only by a caller who sees all users. A refusal is core::EAccessDenied (NoRight).
#include <string>
#include <vector>

#include "core/RecordOwners.h"

namespace core {

class TDM;

// The account of that id, checked for dm.Caller as core::RequireRecordVisible checks an ACCOUNTS row (its answer);
// "" and "undefined", which the pages send for no account, are read as no account without a look.
bool RequireMailAccountVisible(TDM& dm, const std::string& accountId, TRecordUse use = TRecordUse::Read);

// The EMAIL rows of the keys (of accountId only, when it is neither "" nor "undefined"): true when there is one,
// false when none. Throws EAccessDenied unless dm.Caller may see the owner of every row's account. Keys "" and
// "undefined" name no message.
bool RequireMessagesVisible(TDM& dm, const std::vector<std::string>& keys, const std::string& accountId = "");

// Throws EAccessDenied unless dm.Caller sees all users: mail that belongs to no account of the site. what names it
// for the message.
void RequireOwnerlessMailVisible(const TDM& dm, const std::string& what);

}  // namespace core
