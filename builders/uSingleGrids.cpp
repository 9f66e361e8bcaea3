// The grids of one table each with a builder of its own: the custom-field, role and issue managers, the address
// book list, the product list and the three prototype pages (news feeds, company library, at a glance). They
// answer the grid page of uLoadGrids, paged in SQL, the header and record lines each trimmed and joined.
#include <string>
#include <vector>

#include "builders/uLoadGrids.h"
#include "core/DataWeb.h"
#include "platform/db/Database.h"
#include "core/ViewPerms.h"
#include "pageengine/Builders.h"
#include "platform/Strings.h"

namespace builders {

namespace {

using F = TKeyFormat;

// One single-table page.
struct TSinglePage {
    // Set by each builder to one of the data module's table queries; Answer hands it to
    // WriteGridRows as a reference.
    db::TQuery* query = nullptr;
    TGridSql sql;
    // Points at one of the file-level key vectors below, which outlive every call; each key is an
    // output name, a format and its column or fixed text.
    const std::vector<TKey>* keys = nullptr;
    bool startIndexIsStart = false;  // "startIndex" carries PageStart (else 0)
    int fixedPageSize = 0;           // "pageSize" when not 0 (else the page size in effect)
    // Set only by the issue page, whose keys hold Contact entries; Answer then closes
    // TableCustomer first and passes the flag to WriteGridRows.
    bool moveContact = false;
};

// WriteGridRows fills records and returns the row total, and the header line goes before them. The
// header gets the requested page size, the total, the start (PageStart or 0) and the page size in
// effect. For the prototype page with RowsPerPage 25, that is 25, then 10.
std::string Answer(core::TDM& DM, const std::string& language, const TSinglePage& page, const TPaging& paging)
{
    TDetailContext context(DM, language);
    // TableCustomer is closed before the rows are written only when the page moves the contact;
    // every other page leaves it as it is.
    if (page.moveContact) DM.TableCustomer.Close();
    std::vector<std::string> records;
    const long long total =
        WriteGridRows(context, *page.query, page.sql, paging, *page.keys, page.moveContact, records);
    const int pageSize = page.fixedPageSize ? page.fixedPageSize : paging.pageSize;
    return JoinTrimmed(GridHeader(paging.pageSize, total, page.startIndexIsStart ? paging.start : 0, pageSize),
                       records);
}

// RowsPerPage and PageStart arrive as the call's text arguments, and PagingOf turns them into the
// page size and start used for both SQL paging and the header.
TPaging PagingOfCall(pageengine::TCall& call) { return PagingOf(call.Arg("RowsPerPage"), call.Arg("PageStart")); }

// The address book rows of the users, ordered by SortOn (SURNAME when empty) and narrowed to SortOn values that
// begin with SortValue ("*" or empty: all).
TGridSql AddressSql(core::TDM& DM, pageengine::TCall& call)
{
    TGridSql sql;
    sql.table = "ADDRBOOK";
    sql.keyColumn = "UNIQUE_ID";
    // An empty SortOn falls back to SURNAME before SortColumnOf gives the column used in both the
    // prefix filter and the order.
    const std::string column = SortColumnOf(DM, call.Arg("SortOn").empty() ? "SURNAME" : call.Arg("SortOn"));
    std::string dir = SortDirectionOf(call.Arg("SortDirection"));
    // The direction gets its leading blank only when there is one, so no direction leaves " ORDER
    // BY <column>, UNIQUE_ID".
    if (!dir.empty()) dir = " " + dir;
    // The Users argument becomes the IN condition and its values, and its matchesNothing flag goes
    // with the SQL.
    core::TSqlCondition users = core::GetSelectIn(call.Arg("Users"));
    sql.where = " WHERE" + users.text;
    sql.params = users.values;
    sql.matchesNothing = users.matchesNothing;
    const std::string& value = call.Arg("SortValue");
    // SortValue is bound as a parameter, never written into the SQL. STARTING WITH with UPPER on
    // both sides makes a prefix test without regard to case, so "sm" keeps "Smith".
    if (!value.empty() && value != "*") {
        sql.where += " AND UPPER(" + column + ") STARTING WITH UPPER(?)";
        sql.params.emplace_back(value);
    }
    // UNIQUE_ID follows the sort column in the same direction, so rows with equal sort values keep
    // one order from page to page.
    sql.order = " ORDER BY " + column + dir + ", UNIQUE_ID" + dir;
    return sql;
}

// A page over a whole table: no WHERE, no parameters and no key column, only the given order.
TGridSql WholeTable(const std::string& table, const std::string& order)
{
    TGridSql sql;
    sql.table = table;
    sql.order = " ORDER BY " + order;
    return sql;
}

const std::vector<TKey> kCustomFieldKeys = {{"fieldid", F::Text, "FIELDID"},
                                            {"longname", F::Text, "LONGNAME"},
                                            {"thetype", F::Text, "THETYPE"},
                                            {"group", F::Text, "MYGROUP"},
                                            {"country", F::Fixed, "pdi"}};

// unique_id takes its value by FirstContactKey, which names no column.
const std::vector<TKey> kRoleKeys = {{"unique_id", F::FirstContactKey, ""},
                                     {"roleid", F::Text, "ROLEID"},
                                     {"role", F::Text, "ROLENAME"},
                                     {"country", F::Fixed, "pdi"}};

// "username" is the user name of the issue's USERID (an issue row has no user name of its own).
const std::vector<TKey> kIssueKeys = {
    {"unique_id", F::Text, "UNIQUE_ID"}, {"issue_id", F::Text, "ISSUE_ID"},   {"issuename", F::Text, "ISSUENAME"},
    {"duedate", F::Date, "MODIFIED"},    {"submitted", F::Date, "SUBMITTED"}, {"status", F::Text, "STATUS"},
    {"category", F::Text, "STATUS"},     {"company", F::Text, "STATUS"},      {"priority", F::Text, "PRIORITY"},
    {"surname", F::Contact, ""},         {"contact", F::Contact, ""},         {"username", F::UserName, "USERID"},
    {"country", F::Fixed, "pdi"}};

const std::vector<TKey> kAddressKeys = {
    {"unique_id", F::Text, "UNIQUE_ID"}, {"name", F::Text, "NAME"},     {"surname", F::Text, "SURNAME"},
    {"company", F::Text, "COMPANY"},     {"date", F::Date, "CTIME"},    {"phone", F::Text, "PHONE"},
    {"city", F::Text, "CITY"},           {"state", F::Text, "STATE"},   {"country", F::Text, "COUNTRY"},
    {"email", F::Text, "EMAILBASIC"},    {"userid", F::Text, "USERID"}, {"title", F::Text, "TITLE"}};

const std::vector<TKey> kProductKeys = {{"prodid", F::Text, "PRODID"},
                                        {"prodname", F::Text, "PRODNAME"},
                                        {"proddesc", F::Text, "PRODDESC"},
                                        {"unitprice", F::Text, "UNITPRICE"}};

// The prototype pages list the contacts with filler values; "user" is the contact row's USERNAME.
const std::vector<TKey> kPrototypeKeys = {
    {"unique_id", F::Text, "UNIQUE_ID"}, {"name", F::Text, "NAME"},       {"date", F::Fixed, "2010-01-01"},
    {"user", F::Text, "USERNAME"},       {"surname", F::Text, "SURNAME"}, {"company", F::Text, "COMPANY"},
    {"desc", F::Fixed, "tst"},           {"age", F::Fixed, "5512"},       {"title", F::Fixed, "mr"},
    {"email", F::Text, "EMAIL"},         {"country", F::Fixed, "pdi"}};

std::string LoadCustomManagerJSONPageFinal(pageengine::TCall& call)
{
    core::TDM& DM = call.DM();
    // The aggregate fills query, sql and keys in that order; the other fields keep their defaults,
    // giving start 0 in the header and the requested page size.
    TSinglePage page{&DM.TableCustFields, WholeTable("CUSTFIELDS", "FIELDID"), &kCustomFieldKeys};
    return Answer(DM, call.Arg("Language"), page, PagingOfCall(call));
}

std::string GetRolesJSONPage(pageengine::TCall& call)
{
    core::TDM& DM = call.DM();
    TSinglePage page{&DM.TableRoles, WholeTable("ROLES", "ROLEID"), &kRoleKeys};
    return Answer(DM, call.Arg("Language"), page, PagingOfCall(call));
}

std::string GetIssueManagerJSONPage(pageengine::TCall& call)
{
    core::TDM& DM = call.DM();
    TSinglePage page{&DM.TableIssues, WholeTable("ISSUES", "SUBMITTED DESC, ISSUE_ID DESC"), &kIssueKeys};
    // The only page that moves the contact, for the Contact keys of its records.
    page.moveContact = true;
    return Answer(DM, call.Arg("Language"), page, PagingOfCall(call));
}

std::string GetAddressJSONPage(pageengine::TCall& call)
{
    core::TDM& DM = call.DM();
    TSinglePage page{&DM.TableCustomer, AddressSql(DM, call), &kAddressKeys};
    // The address book and product pages put PageStart into the header; the other pages put 0.
    page.startIndexIsStart = true;
    return Answer(DM, call.Arg("Language"), page, PagingOfCall(call));
}

std::string GetProductsJSONPage(pageengine::TCall& call)
{
    core::TDM& DM = call.DM();
    TSinglePage page{&DM.TableProducts, WholeTable("PRODUCTS", "PRODID, UNIQPRODID"), &kProductKeys};
    page.startIndexIsStart = true;
    return Answer(DM, call.Arg("Language"), page, PagingOfCall(call));
}

std::string GetPrototypePage(pageengine::TCall& call)
{
    core::TDM& DM = call.DM();
    TSinglePage page{&DM.TableCustomer, WholeTable("ADDRBOOK", "UNIQUE_ID"), &kPrototypeKeys};
    // The header reports a page size of 10 whatever RowsPerPage asks, while the rows are still
    // paged by the call's paging.
    page.fixedPageSize = 10;
    return Answer(DM, call.Arg("Language"), page, PagingOfCall(call));
}

// Each registration binds a builder name to its function as the file's statics are made. The last
// three names share GetPrototypePage and so list the same ADDRBOOK rows.
const pageengine::TBuilderRegistration kCustom("LoadCustomManagerJSONPage", LoadCustomManagerJSONPageFinal);
const pageengine::TBuilderRegistration kRoles("LoadRoleManagerJSONPage", GetRolesJSONPage);
const pageengine::TBuilderRegistration kIssues("LoadIssueManagerJSONPage", GetIssueManagerJSONPage);
const pageengine::TBuilderRegistration kAddress("LoadAddressbookJSONPage", GetAddressJSONPage);
const pageengine::TBuilderRegistration kProducts("LoadProductsJSONPage", GetProductsJSONPage);
const pageengine::TBuilderRegistration kNewsFeeds("LoadNewsFeedsJSONPage", GetPrototypePage);
const pageengine::TBuilderRegistration kLibrary("LoadCompanyLibraryJSONPage", GetPrototypePage);
const pageengine::TBuilderRegistration kAtAGlance("LoatAtAGlanceJSONPage", GetPrototypePage);

}  // namespace

}  // namespace builders
