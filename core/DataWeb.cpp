/*
 * Builds TDM, the data module of one call, from the single table kQueries. Each entry gives a
 * component its name, its database (site or master) and its standing statement. TQueryIndex is
 * that entry's position in kQueries and also in TImpl's queries array, which the constructor binds
 * to TDM's public reference members. Request words reach those same indexes through kWords, and
 * QueryName, QueryByName and StandingSQL map between queries, names and statements through the
 * table. CheckDirsExist makes a site's folder tree and records a complete site in the process-wide
 * memo g_completeSites. CloseTables commits both transactions before closing anything and raises
 * only the first commit error, once everything is closed.
 */
#include "core/DataWeb.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/Helpers.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// The query components in the order of the module's members.
enum TQueryIndex : std::size_t {
    // The order here must match the entries of kQueries, because the enum value is the index into
    // both kQueries and TImpl::queries. Adding a query means an enumerator, an entry at the same
    // position, and a member bound in the TDM constructor.
    kTableCustomer,
    kTableUsers,
    kQuery1,
    kTableDepartment,
    kTableDivision,
    kTableCountries,
    kTableCities,
    kTableRegarding,
    kTableMaintain,
    kQuery2,
    kTableShipStatus,
    kTablePayStatus,
    kTableStates,
    kTableStage,
    kTableCustValues,
    kTableCustFieldsAdd,
    kTableCustFields,
    kTableEvents,
    kTableOppor,
    kTableIDStatus,
    kTableCampstatus,
    kTableRoles,
    kTableWebToLead,
    kTableConfidence,
    kTableStatus,
    kTableTitle,
    kTableSalesPers,
    kTableReason,
    kTableEmailFolders,
    kTableTasks,
    kTableOrders,
    kTableNotes,
    kTableIssues,
    kTableCalls,
    kTableCampaigns,
    kTableTeams,
    kTableAccounts,
    kTableResource,
    kTableEmail,
    kTableItems,
    kTableTeam,
    kTableCampType,
    kTableLeadSource,
    kTableReminders,
    kTableObjective,
    kTableWorkflow,
    kTableDialogs,
    kTableToolbars,
    kTableLanguage,
    kTableMR_MS,
    kTableLocale,
    kTableProducts,
    kTableGlobals,
    kQuery3,
    kTableAlphabet,
    kTableOptions,
    kQueryCount
};

struct TQueryDef {
    // The component name that QueryName returns and QueryByName matches exactly.
    std::string_view name;
    // True places the query on the master database and its transaction; false places it on the
    // site pair.
    bool master;
    // Empty for a work query. TImpl then gives it no statement, and StandingSQL returns "" for it.
    std::string_view sql;  // the standing statement
};

// A TQueryIndex indexes this table. The names and flags here decide which database each public
// member runs on.
constexpr std::array<TQueryDef, kQueryCount> kQueries = {{
    {"TableCustomer", false, "select * from ADDRBOOK"},
    {"TableUsers", false, "select * from USERS"},
    {"Query1", false, ""},
    {"TableDepartment", false, "select * from DEPARTMENT"},
    {"TableDivision", false, "select * from DIVISION"},
    {"TableCountries", false, "select * from COUNTRIES"},
    {"TableCities", false, "select * from CITIES"},
    {"TableRegarding", false, "select * from REGARDING"},
    {"TableMaintain", false, ""},
    {"Query2", true, ""},
    {"TableShipStatus", false, "select * from SHIPSTATUS"},
    {"TablePayStatus", false, "select * from PAYSTATUS"},
    {"TableStates", false, "select * from STATES"},
    {"TableStage", false, "select * from STAGE"},
    {"TableCustValues", false, "select * from CUSTVALUES"},
    {"TableCustFieldsAdd", false, "select * from CUSTFIELDS"},
    {"TableCustFields", false, "select * from CUSTFIELDS"},
    {"TableEvents", false, "select * from EVENTS order by FSTART DESC"},
    {"TableOppor", false, "select * from OPPOR order by CREATEDATE DESC"},
    {"TableIDStatus", false, "select * from IDSTATUS"},
    {"TableCampstatus", false, "select * from CAMPSTATUS"},
    {"TableRoles", false, "select * from ROLES"},
    {"TableWebToLead", false, "select * from WEBTOLEAD"},
    {"TableConfidence", false, "select * from CONFIDENCE"},
    {"TableStatus", false, "select * from STATUS"},
    {"TableTitle", false, "select * from TITLE"},
    {"TableSalesPers", false, "select * from SALESPERS"},
    {"TableReason", false, "select * from REASON"},
    {"TableEmailFolders", false, "select * from EMAILFOLDERS"},
    {"TableTasks", false, "select * from TASKPAD  order by DUEDATE DESC"},
    {"TableOrders", false, "select * from ORDERS"},
    {"TableNotes", false, "select * from NOTES order by FTIMESTAMP DESC"},
    {"TableIssues", false, "select * from ISSUES order by SUBMITTED DESC"},
    {"TableCalls", false, "select * from CALLS  order by FTIMESTAMP  DESC"},
    {"TableCampaigns", false, "select * from CAMPAIGNS ORDER BY STARTDATE DESC"},
    {"TableTeams", false, "select * from TEAMS"},
    {"TableAccounts", false, "select * from ACCOUNTS"},
    {"TableResource", false, "select * from RESOURCE"},
    {"TableEmail", false, "SELECT * from EMAIL"},
    {"TableItems", false, "select * from ITEMS"},
    {"TableTeam", false, "select * from TEAM"},
    {"TableCampType", false, "select * from CAMPTYPE"},
    {"TableLeadSource", false, "select * from LEADSOURCE"},
    {"TableReminders", false, ""},  // every use sets its own statement
    {"TableObjective", false, "select * from OBJECTIVE"},
    {"TableWorkflow", false, "select * from WORKFLOW"},
    {"TableDialogs", true, "select * from DIALOGS"},
    {"TableToolbars", true, "select * from TOOLBARS"},
    {"TableLanguage", true, "select * from LANGUAGE WHERE ENGLISH = :ENGLISH"},
    {"TableMR_MS", false, "select * from MR_MS"},
    {"TableLocale", true, "select * from LOCALE"},
    {"TableProducts", false, "select * from PRODUCTS"},
    {"TableGlobals", false, "select * from GLOBALS"},
    {"Query3", false, ""},
    {"TableAlphabet", true, "select * from ALPHABET"},
    {"TableOptions", true, "select * from OPTIONS WHERE THETABLE = :THETABLE AND THEFIELD = :THEFIELD"},
}};

// The request words of the tables, as the web pages send them after trimming and lower-casing.
struct TWordDef {
    // Compared exactly with the trimmed, lower-cased request. Several words may lead to one query,
    // such as addrbook and customer.
    std::string_view word;
    TQueryIndex query;
};

// Searched in order, stopping at the first match. A query that has no word here, such as
// TableRoles or TableDialogs, cannot be reached through GetTheTable or FindTheTable.
constexpr TWordDef kWords[] = {
    {"addrbook", kTableCustomer},     {"customer", kTableCustomer},     {"users", kTableUsers},
    {"department", kTableDepartment}, {"division", kTableDivision},     {"countries", kTableCountries},
    {"country", kTableCountries},     {"city", kTableCities},           {"thetype", kTableRegarding},
    {"state", kTableStates},          {"stage", kTableStage},           {"custfields", kTableCustFields},
    {"events", kTableEvents},         {"opportunities", kTableOppor},   {"oppor", kTableOppor},
    {"idstatus", kTableIDStatus},     {"campstatus", kTableCampstatus}, {"webtolead", kTableWebToLead},
    {"status", kTableStatus},         {"title", kTableTitle},           {"tasks", kTableTasks},
    {"taskpad", kTableTasks},         {"orders", kTableOrders},         {"notes", kTableNotes},
    {"issues", kTableIssues},         {"calls", kTableCalls},           {"campaigns", kTableCampaigns},
    {"teams", kTableTeams},           {"accounts", kTableAccounts},     {"resource", kTableResource},
    {"email", kTableEmail},           {"items", kTableItems},           {"camptype", kTableCampType},
    {"leadsource", kTableLeadSource}, {"workflow", kTableWorkflow},     {"mr_ms", kTableMR_MS},
    {"products", kTableProducts},     {"global", kTableGlobals},        {"globals", kTableGlobals},
};

// The folders of a site, made when missing. The frame of a call needs the last two: a site where they cannot be
// made fails the call; a missing one of the others is logged.
constexpr std::string_view kSiteFolders[] = {
    "Communications",
    "CSV",
    "ELists",
    "Email/Attach",
    "Email/Data",
    "Filters",
    "Library",
    "OrgChart",
    "Temp",
    "Users",
    "Documents",
    "Documents/Envelopes",
    "Documents/Invoices",
    "Documents/Labels",
    "Documents/Orders",
    "Documents/Quotes",
    "Calendars",
    "Library/Documents",
    "LibraryUser",
};
// With 19 folders listed, the indexes 17 and 18 ("Library/Documents" and "LibraryUser") are the
// required ones that CheckDirsExist rethrows for.
constexpr std::size_t kRequiredSiteFolders = 2;

// The folders that hold them all: the site folder, its Email, Documents and Library.
constexpr std::string_view kHoldingFolders[] = {"Email", "Documents", "Library"};

// The site folders found complete, with the folders that hold them as they were then: a call looks at those four,
// and at the nineteen again only when one of them changed (an entry made, removed or renamed in it changes its
// time) or was replaced.
platform::TFolderMemo g_completeSites;

// Acts only on a running transaction. A failed commit is logged, and only the first one is kept in
// firstError, so CloseTables can finish closing and raise it afterwards; any later failure is
// logged and dropped.
void CommitForClose(db::TTransaction& transaction, const char* which, std::exception_ptr& firstError)
{
    if (!transaction.InTransaction()) return;
    try {
        transaction.Commit();
    } catch (const std::exception& error) {
        LogIgnoredError(std::string("TDM commit of the ") + which + " database", error.what());
        if (!firstError) firstError = std::current_exception();
    }
}

// A query that Used() reports as unused is left untouched. Edit or insert state is cancelled, not
// posted, and because CloseTables commits before this runs, such unposted changes are discarded.
void CancelAndClose(db::TQuery& query, std::string_view name)
{
    if (!query.Used()) return;
    try {
        if (query.State() == db::TDataSetState::Edit || query.State() == db::TDataSetState::Insert) query.Cancel();
    } catch (const std::exception& error) {
        LogIgnoredError("TDM cancel of " + std::string(name), error.what());
    }
    try {
        query.Close();
    } catch (const std::exception& error) {
        LogIgnoredError("TDM close of " + std::string(name), error.what());
    }
}

}  // namespace

// Plain concatenation: "/sites/a/" gives "/sites/a/Data.fdb". A folder without the trailing '/'
// would give "/sites/aData.fdb".
std::string SiteDatabaseFile(const std::string& siteFolder) { return siteFolder + "Data.fdb"; }

namespace {

// All three checks run before any database is touched. A 20-character name fails the last check
// because its first 18 characters differ from the whole text.
bool CanBeSiteKey(const std::string& key)
{
    constexpr std::size_t kKeyLength = 18;
    return IsSiteFolderName(key) && platform::IsValidUtf8(key) && platform::Utf8Prefix(key, kKeyLength) == key;
}

bool SiteHoldsKey(db::TDatabase& database, db::TTransaction& transaction, TSiteKey kind, const std::string& key)
{
    // Indexed by TSiteKey's value: Contact 0, User 1, MailAccount 2. at() throws std::out_of_range
    // for any other value.
    static constexpr std::array<const char*, 3> kQueries = {"SELECT 1 FROM ADDRBOOK WHERE UNIQUE_ID = ?",
                                                            "SELECT 1 FROM USERS WHERE USERID = ?",
                                                            "SELECT 1 FROM ACCOUNTS WHERE ACCOUNTID = ?"};
    db::TQuery query(database, transaction);
    QueryOpen(query, kQueries.at(static_cast<std::size_t>(kind)), {key});
    // Only whether a row exists matters: Eof straight after opening means no row matched, and the
    // selected 1 is never read.
    const bool found = !query.Eof();
    query.Close();
    return found;
}

}  // namespace

bool SiteHasKey(const std::string& siteFolder, TSiteKey kind, const std::string& key)
{
    // A key of the wrong form returns false without opening any connection.
    if (!CanBeSiteKey(key)) return false;
    db::TDatabase database;
    database.SetFileName(SiteDatabaseFile(siteFolder));
    db::TTransaction transaction(database);
    // A transaction of its own, committed after the read. It does not see rows that a call's TDM
    // wrote but has not yet committed.
    transaction.StartTransaction();
    const bool found = SiteHoldsKey(database, transaction, kind, key);
    transaction.Commit();
    return found;
}

bool SiteHasKey(TDM& DM, TSiteKey kind, const std::string& key)
{
    // Short-circuit: the query runs only for a key of valid form, and inside the call's
    // transaction, so the call's own uncommitted rows count.
    return CanBeSiteKey(key) && SiteHoldsKey(DM.IBDatabase1, DM.IBTransaction1, kind, key);
}

std::string MasterDatabaseFile(const std::string& dataRoot) { return dataRoot + "Datamain/Datamain.fdb"; }

// Member order matters. Each transaction is built with a reference to a database declared above
// it, and members are destroyed in reverse order, so the queries go first, then the transactions,
// then the databases.
struct TDM::TImpl {
    db::TDatabase site;
    db::TDatabase master;
    db::TTransaction siteTransaction{site};
    db::TTransaction masterTransaction{master};
    std::array<std::optional<db::TQuery>, kQueryCount> queries;

    // A member uses few of the module's queries: each is made at its first use.
    TImpl()
    {
        // Every optional is filled here, so Q and IndexOf can dereference any element without a
        // check.
        for (std::size_t i = 0; i < kQueryCount; ++i) {
            // The standing statements are literals: their views end where the literal's text does.
            const char* standing = kQueries[i].sql.empty() ? nullptr : kQueries[i].sql.data();
            if (kQueries[i].master)
                queries[i].emplace(master, masterTransaction, standing);
            else
                queries[i].emplace(site, siteTransaction, standing);
        }
    }

    // The returned reference stays valid for TImpl's lifetime. The TDM constructor stores it in
    // its reference members.
    db::TQuery& Q(TQueryIndex index) { return *queries[index]; }

    // The index of one of the module's queries, kQueryCount for another.
    std::size_t IndexOf(const db::TQuery& query) const
    {
        // Matches by address, not by statement. A separate TQuery running the same SQL gives
        // kQueryCount.
        for (std::size_t i = 0; i < kQueryCount; ++i)
            if (&*queries[i] == &query) return i;
        return kQueryCount;
    }
};

// Members are initialized in declaration order, and m_impl is declared first, so m_impl-> in every
// later initializer points at a built TImpl.
TDM::TDM()
    : m_impl(std::make_unique<TImpl>()), IBDatabase1(m_impl->site), IBDatabase2(m_impl->master),
      IBTransaction1(m_impl->siteTransaction), IBTransaction2(m_impl->masterTransaction),
      TableCustomer(m_impl->Q(kTableCustomer)), TableUsers(m_impl->Q(kTableUsers)), Query1(m_impl->Q(kQuery1)),
      TableDepartment(m_impl->Q(kTableDepartment)), TableDivision(m_impl->Q(kTableDivision)),
      TableCountries(m_impl->Q(kTableCountries)), TableCities(m_impl->Q(kTableCities)),
      TableRegarding(m_impl->Q(kTableRegarding)), TableMaintain(m_impl->Q(kTableMaintain)), Query2(m_impl->Q(kQuery2)),
      TableShipStatus(m_impl->Q(kTableShipStatus)), TablePayStatus(m_impl->Q(kTablePayStatus)),
      TableStates(m_impl->Q(kTableStates)), TableStage(m_impl->Q(kTableStage)),
      TableCustValues(m_impl->Q(kTableCustValues)), TableCustFieldsAdd(m_impl->Q(kTableCustFieldsAdd)),
      TableCustFields(m_impl->Q(kTableCustFields)), TableEvents(m_impl->Q(kTableEvents)),
      TableOppor(m_impl->Q(kTableOppor)), TableIDStatus(m_impl->Q(kTableIDStatus)),
      TableCampstatus(m_impl->Q(kTableCampstatus)), TableRoles(m_impl->Q(kTableRoles)),
      TableWebToLead(m_impl->Q(kTableWebToLead)), TableConfidence(m_impl->Q(kTableConfidence)),
      TableStatus(m_impl->Q(kTableStatus)), TableTitle(m_impl->Q(kTableTitle)),
      TableSalesPers(m_impl->Q(kTableSalesPers)), TableReason(m_impl->Q(kTableReason)),
      TableEmailFolders(m_impl->Q(kTableEmailFolders)), TableTasks(m_impl->Q(kTableTasks)),
      TableOrders(m_impl->Q(kTableOrders)), TableNotes(m_impl->Q(kTableNotes)), TableIssues(m_impl->Q(kTableIssues)),
      TableCalls(m_impl->Q(kTableCalls)), TableCampaigns(m_impl->Q(kTableCampaigns)),
      TableTeams(m_impl->Q(kTableTeams)), TableAccounts(m_impl->Q(kTableAccounts)),
      TableResource(m_impl->Q(kTableResource)), TableEmail(m_impl->Q(kTableEmail)), TableItems(m_impl->Q(kTableItems)),
      TableTeam(m_impl->Q(kTableTeam)), TableCampType(m_impl->Q(kTableCampType)),
      TableLeadSource(m_impl->Q(kTableLeadSource)), TableReminders(m_impl->Q(kTableReminders)),
      TableObjective(m_impl->Q(kTableObjective)), TableWorkflow(m_impl->Q(kTableWorkflow)),
      TableDialogs(m_impl->Q(kTableDialogs)), TableToolbars(m_impl->Q(kTableToolbars)),
      TableLanguage(m_impl->Q(kTableLanguage)), TableMR_MS(m_impl->Q(kTableMR_MS)),
      TableLocale(m_impl->Q(kTableLocale)), TableProducts(m_impl->Q(kTableProducts)),
      TableGlobals(m_impl->Q(kTableGlobals)), Query3(m_impl->Q(kQuery3)), TableAlphabet(m_impl->Q(kTableAlphabet)),
      TableOptions(m_impl->Q(kTableOptions))
{
    // The handlers capture this. TDM can be neither copied nor moved, so the captured pointer
    // always names the module that owns the queries.
    TableUsers.BeforePost = [this](db::TQuery& query) { TableUsersBeforePost(query); };
    TableOrders.BeforePost = [this](db::TQuery& query) { TableOrdersBeforePost(query); };
    TableResource.BeforePost = [this](db::TQuery& query) { TableResourceBeforePost(query); };
    TableItems.BeforePost = [this](db::TQuery& query) { TableItemsBeforePost(query); };
}

TDM::~TDM()
{
    // A destructor must not let an exception escape; a commit error that CloseTables raises is
    // logged here instead.
    try {
        CloseTables();
    } catch (const std::exception& error) {
        LogIgnoredError("TDM closing", error.what());
    } catch (...) {
        LogIgnoredError("TDM closing", "unknown error");
    }
}

void TDM::Connect(const std::string& siteDatabase, const std::string& masterDatabase)
{
    // Both files are set before either connection opens. If opening the site fails, the master is
    // not opened and no transaction starts.
    IBDatabase1.SetFileName(siteDatabase);
    IBDatabase2.SetFileName(masterDatabase);
    IBDatabase1.Open();
    IBDatabase2.Open();
    IBTransaction1.StartTransaction();
    IBTransaction2.StartTransaction();
}

std::string TDM::SiteFolder() const
{
    // Keeps everything up to and including the last '/': "/data/a/Data.fdb" gives "/data/a/". A
    // name without '/', including the empty name before Connect, gives "".
    const std::string& file = m_impl->site.FileName();
    std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

void TDM::CheckDirsExist()
{
    std::string folder = SiteFolder();
    if (folder.empty()) return;
    // The trailing '/' is dropped so that the memo key and the path joins use the bare folder.
    folder.pop_back();
    // A hit skips both stamping and folder creation for this call.
    if (g_completeSites.Find(folder)) return;
    // Stamped before the check: a change made meanwhile, the check's own folders among them, only makes the next
    // call check again. A holding folder the check is yet to make leaves the stamps incomplete for this call.
    std::vector<platform::TFolderStamp> stamps(1 + std::size(kHoldingFolders));
    // Stays true only if every stamp and every folder below succeeds. Only then is the site
    // remembered.
    bool complete = true;
    try {
        complete = platform::StampFolder(folder, stamps[0]);
        // The complete && condition stops at the first folder that cannot be stamped (for example,
        // Documents before it exists), leaving the remaining stamps default.
        for (std::size_t i = 0; complete && i < std::size(kHoldingFolders); ++i)
            complete =
                platform::StampFolder(platform::ResolvePath(folder, std::string(kHoldingFolders[i])), stamps[i + 1]);
    } catch (const std::exception&) {
        complete = false;
    }
    // Every folder is attempted even after stamping has failed. ResolvePath with true makes the
    // ones that are missing.
    for (std::size_t i = 0; i < std::size(kSiteFolders); ++i) {
        const std::string sub(kSiteFolders[i]);
        try {
            platform::ResolvePath(folder, sub, true);
        } catch (const std::exception& error) {
            // With 19 folders, index 16 gives 16 + 2 = 18 < 19, so its failure is only logged.
            // Index 17 gives 19 >= 19, so the error is rethrown and the call fails.
            if (i + kRequiredSiteFolders >= std::size(kSiteFolders)) throw;
            complete = false;
            LogIgnoredError("TDM site folder " + sub, error.what());
        }
    }
    // Remembered with the stamps taken before the folders were made. A failed check forgets any
    // earlier entry, so the next call checks again.
    if (complete)
        g_completeSites.Remember(folder, "", std::move(stamps));
    else
        g_completeSites.Forget(folder);
}

void TDM::OpenTables()
{
    CheckDirsExist();
    // Most members read none of these: each is prepared and opened, within the call's transaction, only when a
    // member first uses it.
    QueryOpenOnFirstUse(TableCustomer, std::string(kQueries[kTableCustomer].sql));
    // {nullptr} binds ENGLISH to NULL. This satisfies BindParams' count check, and the statement
    // matches no row until a caller rebinds it.
    QueryOpenOnFirstUse(TableLanguage, std::string(kQueries[kTableLanguage].sql), {nullptr});
    QueryOpenOnFirstUse(TableUsers, std::string(kQueries[kTableUsers].sql));
    QueryOpenOnFirstUse(TableGlobals, std::string(kQueries[kTableGlobals].sql));
}

void TDM::OpenTablesArray(const std::string& tables)
{
    (void)tables;  // the list selects nothing beyond the standing queries
    // Changes only what is not yet connected or not in a transaction, so a module already set up
    // by Connect keeps its running transactions.
    ReadyConnection(IBDatabase1, IBTransaction1);
    ReadyConnection(IBDatabase2, IBTransaction2);
    OpenTables();
}

void TDM::CloseTables()
{
    std::exception_ptr commitError;
    // The site commit comes first. Its failure does not stop the master commit, and both are tried
    // before any query is closed.
    CommitForClose(IBTransaction1, "site", commitError);
    CommitForClose(IBTransaction2, "master", commitError);
    for (std::size_t i = 0; i < kQueryCount; ++i) CancelAndClose(*m_impl->queries[i], kQueries[i].name);
    EndConnection(IBDatabase1, IBTransaction1, "TDM site database");
    EndConnection(IBDatabase2, IBTransaction2, "TDM master database");
    // Raised only after both connections are ended. When both commits failed, it is the site
    // error.
    if (commitError) std::rethrow_exception(commitError);
}

void TDM::QueryPrep(db::TQuery& query, const std::string& sql, bool prepare) { core::QueryPrep(query, sql, prepare); }

void TDM::QueryOpen(db::TQuery& query, const std::string& sql, const TSqlParams& params, bool prepare)
{
    core::QueryOpen(query, sql, params, prepare);
}

void TDM::QueryExec(db::TQuery& query, const std::string& sql, const TSqlParams& params, bool prepare)
{
    core::QueryExec(query, sql, params, prepare);
}

db::TQuery* TDM::FindTheTable(const std::string& word)
{
    // For example, "  Customer " becomes "customer" and finds TableCustomer. A blank or all-space
    // word returns nullptr here.
    std::string key = platform::LowerCase(platform::Trim(word));
    if (key.empty()) return nullptr;
    for (const auto& entry : kWords)
        if (entry.word == key) return &m_impl->Q(entry.query);
    return nullptr;
}

db::TQuery* TDM::GetTheTable(const std::string& word)
{
    db::TQuery* query = FindTheTable(word);
    // An open query is returned as it stands, with whatever statement, parameters and row position
    // it has.
    if (query && !query->Active()) {
        // A caller may have left another statement in it (an executed UPDATE, say): the word means the table.
        std::string standing = StandingSQL(*query);
        // SetSQL runs only when the statement differs, so a standing statement already in place
        // keeps its preparation.
        if (query->SQL() != standing) query->SetSQL(standing);
        ReadyConnection(query->Database(), query->Transaction());
        // Opened without binding values. Every query reachable by a word has a standing statement
        // without parameters.
        query->Open();
    }
    return query;
}

db::TQuery& TDM::CheckTableOpen(db::TQuery& query)
{
    // OpenOrPending also covers a query already scheduled by OpenOnFirstUse, which is then not
    // scheduled again.
    if (!query.OpenOrPending()) {
        ReadyConnection(query.Database(), query.Transaction());
        query.OpenOnFirstUse();
    }
    return query;
}

bool TDM::FieldExists(db::TQuery& query, const std::string& fieldName) { return core::FieldExists(query, fieldName); }

std::string TDM::QueryName(const db::TQuery& query) const
{
    std::size_t index = m_impl->IndexOf(query);
    // Returns "" both for a query that is not one of this module's and for a module query without
    // a name match.
    return index == kQueryCount ? std::string() : std::string(kQueries[index].name);
}

db::TQuery* TDM::QueryByName(const std::string& name)
{
    // The comparison is exact and case-sensitive: "tableevents" finds nothing, and only
    // "TableEvents" does.
    for (std::size_t i = 0; i < kQueryCount; ++i)
        if (kQueries[i].name == name) return &*m_impl->queries[i];
    return nullptr;
}

std::string TDM::StandingSQL(const db::TQuery& query) const
{
    std::size_t index = m_impl->IndexOf(query);
    // Returns "" for a work query as well as for a foreign one, so an empty result does not tell
    // the two apart.
    return index == kQueryCount ? std::string() : std::string(kQueries[index].sql);
}

// The before-post handlers live with record writing (core/RecordWriter.cpp).

}  // namespace core
