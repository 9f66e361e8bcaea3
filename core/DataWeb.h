#pragma once
// TDM, the site data module of one call: the site and master connections with one transaction each, the named
// query components of the tables the page engine reads and writes, and the values that the builders of one call
// share. A call creates one, connects it, opens its standing queries, and frees it at its end; closing commits
// what the call wrote on both databases.
//
//   core::TDM dm;                                   // DataModuleCreate
//   dm.Connect(core::SiteDatabaseFile(siteFolder), core::MasterDatabaseFile(dataRoot));
//   dm.OpenTables();
//   ... builders ...
//   dm.CloseTables();                               // commits, closes, disconnects (also after an error)
#include <memory>
#include <string>
#include <vector>

#include "core/Caller.h"
#include "core/DataQuery.h"
#include "core/Regional.h"
#include "platform/DateTime.h"

namespace core {

// <siteFolder>Data.fdb; siteFolder ends with "/".
std::string SiteDatabaseFile(const std::string& siteFolder);
// <dataRoot>Datamain/Datamain.fdb; dataRoot ends with "/".
std::string MasterDatabaseFile(const std::string& dataRoot);

// The records whose folders a site keeps by key: a contact (ADDRBOOK.UNIQUE_ID), a user (USERS.USERID), a mail
// account (ACCOUNTS.ACCOUNTID).
enum class TSiteKey { Contact, User, MailAccount };
// Whether the database of the site folder (ending with "/") holds that record, read on a connection of its own. A
// text that cannot be such a key (not one plain name, not UTF-8, longer than the 18 characters of the column) is
// none, without asking the database. Folders named after such a record are made only when this holds.
bool SiteHasKey(const std::string& siteFolder, TSiteKey kind, const std::string& key);
class TDM;
// The same, read on the call's own site connection and transaction (which sees what the call itself wrote).
bool SiteHasKey(TDM& DM, TSiteKey kind, const std::string& key);

class TDM {
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;  // first: the components below refer into it

public:
    // DataModuleCreate: the components with their standing statements, Regional on the server's default locale.
    TDM();
    // DataModuleDestroy: CloseTables; an error there is logged, not raised.
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // Connections and their transactions.
    db::TDatabase& IBDatabase1;  // the site database
    db::TDatabase& IBDatabase2;  // the master database
    db::TTransaction& IBTransaction1;
    db::TTransaction& IBTransaction2;

    // Query components; site ones run on IBDatabase1, master ones (marked) on IBDatabase2.
    db::TQuery& TableCustomer;
    db::TQuery& TableUsers;
    db::TQuery& Query1;
    db::TQuery& TableDepartment;
    db::TQuery& TableDivision;
    db::TQuery& TableCountries;
    db::TQuery& TableCities;
    db::TQuery& TableRegarding;
    db::TQuery& TableMaintain;
    db::TQuery& Query2;  // master
    db::TQuery& TableShipStatus;
    db::TQuery& TablePayStatus;
    db::TQuery& TableStates;
    db::TQuery& TableStage;
    db::TQuery& TableCustValues;
    db::TQuery& TableCustFieldsAdd;
    db::TQuery& TableCustFields;
    db::TQuery& TableEvents;
    db::TQuery& TableOppor;
    db::TQuery& TableIDStatus;
    db::TQuery& TableCampstatus;
    db::TQuery& TableRoles;
    db::TQuery& TableWebToLead;
    db::TQuery& TableConfidence;
    db::TQuery& TableStatus;
    db::TQuery& TableTitle;
    db::TQuery& TableSalesPers;
    db::TQuery& TableReason;
    db::TQuery& TableEmailFolders;
    db::TQuery& TableTasks;
    db::TQuery& TableOrders;
    db::TQuery& TableNotes;
    db::TQuery& TableIssues;
    db::TQuery& TableCalls;
    db::TQuery& TableCampaigns;
    db::TQuery& TableTeams;
    db::TQuery& TableAccounts;
    db::TQuery& TableResource;
    db::TQuery& TableEmail;
    db::TQuery& TableItems;
    db::TQuery& TableTeam;
    db::TQuery& TableCampType;
    db::TQuery& TableLeadSource;
    db::TQuery& TableReminders;
    db::TQuery& TableObjective;
    db::TQuery& TableWorkflow;
    db::TQuery& TableDialogs;   // master
    db::TQuery& TableToolbars;  // master
    db::TQuery& TableLanguage;  // master, parameter ENGLISH
    db::TQuery& TableMR_MS;
    db::TQuery& TableLocale;  // master
    db::TQuery& TableProducts;
    db::TQuery& TableGlobals;
    db::TQuery& Query3;
    db::TQuery& TableAlphabet;  // master
    db::TQuery& TableOptions;   // master, parameters THETABLE, THEFIELD

    // Values of one call.
    // Who the call acts for: the call frame sets it from the call's session before the member runs.
    TCaller Caller = TCaller::System();
    std::vector<std::string> WorkList;
    TgtRegionalSettings Regional;
    bool EventTimesSet = false;
    platform::TDateTime EventStart = 0;
    platform::TDateTime EventFinish = 0;
    std::string TabMark1;
    std::string TabMark2;
    std::string TabMark3;

    // Points IBDatabase1 and IBDatabase2 at their files, connects both and starts a transaction on each.
    void Connect(const std::string& siteDatabase, const std::string& masterDatabase);

    // CheckDirsExist, then TableCustomer, TableLanguage (ENGLISH unset: no row), TableUsers and TableGlobals, each
    // opened at its first use (db::TQuery::OpenOnFirstUse).
    void OpenTables();
    // Connects what is not connected, then as OpenTables; the list of tables ("A|B") selects nothing more.
    void OpenTablesArray(const std::string& tables);
    // Commits both transactions, cancels and closes every query, rolls back what is still open and disconnects.
    // Everything is closed even when a commit fails; the first commit error is then raised.
    void CloseTables();
    // Creates the missing folders of the site folder tree; a folder that cannot be made is skipped.
    void CheckDirsExist();

    // The statement operations. Values go in params, never into sql. Neither commits: the caller commits with a
    // retaining commit, or CloseTables commits at the end of the call.
    void QueryPrep(db::TQuery& query, const std::string& sql, bool prepare = false);
    void QueryOpen(db::TQuery& query, const std::string& sql, const TSqlParams& params = {}, bool prepare = false);
    void QueryExec(db::TQuery& query, const std::string& sql, const TSqlParams& params = {}, bool prepare = false);

    // The query of a request word (trimmed, lower-cased), opened with its standing statement when it was not open;
    // nullptr for an empty or unknown word.
    db::TQuery* GetTheTable(const std::string& word);
    // The query of a request word as GetTheTable finds it, left as it is (not opened).
    db::TQuery* FindTheTable(const std::string& word);
    // Opens query when it is not open: at its first use (OpenOnFirstUse), so that a record looked up in a whole
    // table is read alone (TQuery::Locate).
    db::TQuery& CheckTableOpen(db::TQuery& query);
    bool FieldExists(db::TQuery& query, const std::string& fieldName);

    // The component name of one of this module's queries ("TableEvents"), "" for another query.
    std::string QueryName(const db::TQuery& query) const;
    // The query of a component name (exact), nullptr when there is none.
    db::TQuery* QueryByName(const std::string& name);
    // The statement a query holds until a caller replaces it ("" for the work queries).
    std::string StandingSQL(const db::TQuery& query) const;
    // The folder that holds the site database, ending in "/"; "" before Connect.
    std::string SiteFolder() const;

    // Before-post handlers of the queries whose new rows get their key and defaults as they are posted.
    void TableUsersBeforePost(db::TQuery& query);
    void TableOrdersBeforePost(db::TQuery& query);
    void TableResourceBeforePost(db::TQuery& query);
    void TableItemsBeforePost(db::TQuery& query);
};

}  // namespace core
