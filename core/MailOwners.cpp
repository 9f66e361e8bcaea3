/*
 * Checks whether dm.Caller may reach mail accounts and messages before they are used. Accounts go
 * through RequireRecordVisible. Messages are looked up key by key, their owners are collected, and
 * each owner is checked once; rows with no account need the see-all-users right.
 */
#include "core/MailOwners.h"

#include <set>

#include "core/Caller.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

bool NamesNothing(const std::string& id)
{
    // The id is trimmed first, so "  undefined " also names nothing.
    const std::string trimmed = platform::Trim(id);
    return trimmed.empty() || trimmed == "undefined";
}

}  // namespace

bool RequireMailAccountVisible(TDM& dm, const std::string& accountId, TRecordUse use)
{
    // Only a read of no account returns false without a lookup; other uses still go to
    // RequireRecordVisible.
    if (NamesNothing(accountId) && use == TRecordUse::Read) return false;
    return RequireRecordVisible(dm, "ACCOUNTS", accountId, use);
}

bool RequireMessagesVisible(TDM& dm, const std::vector<std::string>& keys, const std::string& accountId)
{
    const bool oneAccount = !NamesNothing(accountId);
    std::set<std::string> owners;
    bool found = false, ownerless = false;
    db::TQuery query(dm.IBDatabase1, dm.IBTransaction1);
    for (const std::string& key : keys) {
        if (NamesNothing(key)) continue;
        TSqlParams params = {key};
        if (oneAccount) params.emplace_back(accountId);
        // The LEFT JOIN keeps a message whose ACCOUNTS row is missing, with a NULL ACCOUNTID, and
        // that marks it as ownerless.
        QueryOpen(query,
                  "SELECT A.ACCOUNTID, A.USERID FROM EMAIL E LEFT JOIN ACCOUNTS A ON A.ACCOUNTID = E.ACCOUNTID "
                  "WHERE E.UNIQ_EMAIL = ?" +
                      std::string(oneAccount ? " AND E.ACCOUNTID = ?" : ""),
                  params);
        for (; !query.Eof(); query.Next()) {
            found = true;
            if (query.Field(0).IsNull())
                ownerless = true;
            else
                owners.insert(query.Field(1).AsString());
        }
        // The same query object is reused, so it is closed before the next key.
        query.Close();
    }
    // Each owner once: a list of many messages of one account costs one look at who the caller may see.
    for (const std::string& owner : owners) RequireOwnerVisible(dm, owner, "this message");
    if (ownerless) RequireOwnerlessMailVisible(dm, "a message whose mail account is gone");
    return found;
}

void RequireOwnerlessMailVisible(const TDM& dm, const std::string& what)
{
    if (!dm.Caller.SeesAllUsers())
        throw EAccessDenied(EAccessDenied::TKind::NoRight,
                            "Access denied: " + what +
                                " belongs to no user of the site; only a user who sees all users' records reaches it");
}

}  // namespace core
