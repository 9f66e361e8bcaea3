/*
 * Decides whether a site may serve calls, and adds a new site's first user. AddSiteAdministrator
 * writes one USERS row on a transaction of its own and returns its new key. RefuseSuspendedSite
 * reads the master database's SSITE row of the site, keeps only a not-suspended answer on the
 * master attachment, and throws when the site is suspended.
 */
#include "core/SiteState.h"

#include <chrono>
#include <set>

#include "core/Cipher.h"
#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

std::string AddSiteAdministrator(db::TDatabase& database, const std::string& userName, const std::string& password)
{
    // The new user's key, stored in USERID and returned only after the row is committed.
    const std::string userId = NewUnique_id();
    std::vector<std::pair<std::string, TSqlParam>> row = {{"USERID", userId},
                                                          {"USERNAME", userName},
                                                          {"USERTYPE", "Administrator"},
                                                          {"PASSWORD", DoEncrypt(password)},
                                                          {"FNAME", "Administrator"},
                                                          {"LNAME", ""},
                                                          {"EMAIL", ""},
                                                          {"CALMINHRS", "08"},
                                                          {"CALMINMIN", "00"},
                                                          {"CALMAXHRS", "17"},
                                                          {"CALMAXMIN", "00"},
                                                          {"CALSLOTMIN", "30"},
                                                          {"CALDAYONE", 0},
                                                          {"CALWEEKEND", 0},
                                                          {"LOGGEDSTAT", 0}};
    // The columns already given, so that the loop below leaves them alone: a SmallInt column set
    // above keeps its own value and gets no second entry.
    std::set<std::string> named;
    for (const auto& [name, value] : row) named.insert(name);
    // Every other flag of the layout is a right (or ACTIVE, ALLOWCHAT): all on.
    for (const db::TColumnInfo& column : database.Columns("USERS"))
        if (column.type == db::TFieldType::SmallInt && !named.count(column.name)) row.emplace_back(column.name, 1);
    // columns, marks and params grow in step, so the nth "?" binds the nth value; three entries
    // give "A, B, C" and "?, ?, ?".
    std::string columns, marks;
    TSqlParams params;
    for (auto& [name, value] : row) {
        columns += (columns.empty() ? "" : ", ") + name;
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(std::move(value));
    }
    db::TTransaction transaction(database);
    // Commit is reached only when the INSERT went through.
    transaction.StartTransaction();
    db::TQuery query(database, transaction);
    QueryExec(query, "INSERT INTO USERS (" + columns + ") VALUES (" + marks + ")", params);
    transaction.Commit();
    return userId;
}

void RefuseSuspendedSite(TDM& dm, const std::string& site)
{
    // An active site's state is kept with the master attachment for a few seconds, so that a call costs no
    // statement for it; a suspended site's is read on every call, so that a resumed site serves at once.
    constexpr std::chrono::seconds kActiveKept{5};
    // Upper-cased so that every spelling of a site shares one kept entry, as the SQL below
    // compares names without regard to case.
    const std::string key = "SSITE.SUSPEND\n" + platform::UpperCase(site);
    if (dm.IBDatabase2.KeptValue(key, kActiveKept)) return;
    db::TQuery& query = dm.Query2;  // master
    // A count rather than a fetched row, so that a site without an SSITE row counts 0 and serves.
    dm.QueryOpen(query, "SELECT COUNT(*) FROM SSITE WHERE UPPER(SITENAME) = UPPER(?) AND SUSPEND = 1", {site});
    const bool suspended = query.Field(0).AsInt64() > 0;
    query.Close();
    if (!suspended) {
        dm.IBDatabase2.KeepValue(key, "0");
        return;
    }
    throw platform::EComError(kSiteSuspendedError, "The site '" + site +
                                                       "' is suspended: its server administrator can resume it "
                                                       "(SuspendSite)");
}

}  // namespace core
