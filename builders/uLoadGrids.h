#pragma once
// uLoadGrids: the JSON grid engine behind the browser's data grids. A grid page is
//
//   {"recordsReturned":20,
//   "totalRecords":45,
//   "startIndex":0,
//   "sort":null,
//   "dir":"asc",
//   "pageSize":20,
//   "records":[
//   {"unique_id":"...",
//   ...
//   "stopper":"pdi"}
//   ,
//   ...
//   ]
//   }
//
// and the reply after a New or Edit dialog is {"replyCode":201,"replyText":"Ok","data": one record }.
//
// Pages are cut and counted in SQL (ROWS with the table's key as the last sort column, then COUNT unless the page
// held the last rows), so a page costs what its rows cost. Every record value is a JSON string: line breaks (CR LF or CR) become "<br>" and the
// text is escaped by platform::JsonString. The key list of each table (key, source column, format) is data in
// the unit. Sort columns are held to the table's columns, directions to ASC/DESC, and every value is bound.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataQuery.h"
#include "core/GridPages.h"
#include "platform/DateTime.h"

namespace core {
class TDM;
struct TCurrencyFormat;
}  // namespace core
namespace db {
class TQuery;
}  // namespace db

namespace builders {

// The page pieces the grids share with the web mail's lists live in core (core/GridPages.h).
using core::AppendJsonValue;
using core::GetMyTree;
using core::GridHeader;
using core::JoinTrimmed;
using core::JsonValue;
using core::PagingOf;
using core::TotalFromPage;
using core::TPaging;

// The request of a grid (the arguments of LoadJSONPage other than the site, table word and session).
struct TGridRequest {
    std::string SortOn;
    std::string SortValue;
    std::string SortDirection;
    std::string PageStart;
    std::string RowsPerPage;
    std::string Unique_ID;
    std::string Local_id;
    std::string Operation;
    std::string Users;
    std::string Status;
    std::string IdStatus;     // accepted, selects nothing
    std::string TransFilter;  // accepted, selects nothing
    std::string ounique_id;
    std::string Language;
    std::string ContactType;
};

// The grid page or New/Edit reply of the table word LocalTablename ("task" is taken as "taskpad"). The
// administration tables (users, roles, teams, accounts, webtolead, workflow, custfields) go to GetJSONPageAdmin,
// the others to GetJSONPage. Throws platform::EComError E_INVALIDARG, naming the parameter, for a table word the
// data module does not know, a sort column that is not one of the table's or a direction other than ASC, DESC or
// empty.
std::string LoadJSONPage(core::TDM& DM, const std::string& LocalTablename, TGridRequest request);

// The grid page (each line followed by CR LF) or the reply of the working tables.
std::string GetJSONPage(core::TDM& DM, const TGridRequest& request, db::TQuery& TableSub);
// The page of an administration table: every row in key order, the header lines and the record lines each trimmed
// and joined with nothing between them.
std::string GetJSONPageAdmin(core::TDM& DM, const TGridRequest& request, db::TQuery& TableSub);

// Everything one record writer call reads besides the current row: the user names (read once), the contact of the
// row (TableCustomer on the row's UNIQUE_ID through a keyed read), the first contact key of the site, the
// currency format and the language of the relative-date labels.
struct TKey;

class TDetailContext {
public:
    TDetailContext(core::TDM& DM, std::string Language);
    ~TDetailContext();
    TDetailContext(const TDetailContext&) = delete;
    TDetailContext& operator=(const TDetailContext&) = delete;

    core::TDM& DM() const { return m_dm; }
    const std::string& Language() const { return m_language; }
    // The name of a user id (blanks around it ignored), "" for an unknown one.
    const std::string& UserName(const std::string& userId);
    // The name of the user whose id is in the row's column: the row's kRowUserName when its statement read it
    // (OpenRows with the user name), else UserName of the column.
    std::string UserNameOfRow(db::TQuery& row, const std::string& column);
    // Reads ahead for the rows of a page, all of them at once, what their keys read beyond the row: the labels of
    // their relative dates and, with moveContact, their contacts. A page then costs as many statements for two rows
    // as for two hundred. The rows are back on their first after it.
    void ReadAhead(db::TQuery& rows, const std::vector<TKey>& keys, bool moveContact);
    // Moves TableCustomer to the contact with that key (trimmed); an unknown or empty key leaves it on no row.
    void MoveToContact(const std::string& uniqueId);
    // The age group of a date translated into the request's language (core::GetDateRelative).
    std::string RelativeDate(platform::TDateTime date);
    // UNIQUE_ID of the first contact of the site (database order); "" for an empty address book.
    const std::string& FirstContactKey();
    // The currency format of the server's default locale, read once.
    const core::TCurrencyFormat& Currency();

private:
    core::TDM& m_dm;
    std::string m_language;
    struct TState;
    TState* m_state;
};

// How a key's value comes from the row: the column's text; its date "yyyy-mm-dd"; its date-time
// "yyyy-mm-dd hh:mm AM/PM" (or am/pm), both empty for a NULL date; money in the server's currency format; the relative-date label in the
// request's language; the user name of the id in the column; the contact name of TableCustomer's row; a column of
// TableCustomer's row; the site's first contact key; the fixed text in source; "T" when the column is 1, else "F";
// minutes as "1h30m"; the user names of the ids in the column, one per line.
enum class TKeyFormat {
    Text,
    Date,
    DateTime,
    DateTimeLower,
    Amount,
    Relative,
    UserName,
    Contact,
    ContactField,
    FirstContactKey,
    Fixed,
    CompletedFlag,
    Minutes,
    TeamList
};
struct TKey {
    std::string_view key;
    TKeyFormat format;
    std::string_view source;  // the column, or the fixed text
};
struct TKeyList {
    std::string_view query;  // the data module's query component
    std::vector<TKey> keys;
};

// The value of one key on the row (before JSON escaping).
std::string KeyValue(TDetailContext& context, db::TQuery& row, const TKey& key);
// The record's lines: {"k":"v", ... "k":"v"}, one key per line; no keys write "{}".
void WriteRecord(TDetailContext& context, std::vector<std::string>& MyList, db::TQuery& row,
                 const std::vector<TKey>& keys);


// The statement of one grid: the table, its condition (" WHERE ...", "" for none) with the values of its "?", and its
// order (" ORDER BY ...", ending in the key so that pages cut the result the same way every time). A column the
// condition or the order names must be among those the table's row-change trigger watches (db/site.sql): what was
// kept of the rows (KeptPages.h) goes when one of those changes.
struct TGridSql {
    std::string table;
    std::string keyColumn;
    std::string where;
    core::TSqlParams params;
    std::string order;
    bool matchesNothing = false;  // a condition holds for no row: the page is empty without a statement
};
// The records of one page of the grid's rows on query ("," between records, then "]" and "}"); moveContact puts
// TableCustomer on each row's contact (its UNIQUE_ID) first. Returns the count of the grid's rows. The page is read,
// and the rows counted, with what the calls before kept of the same rows (KeptPages.h); the answer is the same.
long long WriteGridRows(TDetailContext& context, db::TQuery& query, const TGridSql& sql, const TPaging& paging,
                        const std::vector<TKey>& keys, bool moveContact, std::vector<std::string>& lines);
// SELECT COUNT(*) FROM table where, on the database and transaction of like.
long long CountRows(db::TQuery& like, const std::string& table, const std::string& where,
                    const core::TSqlParams& params);
// Opens query over rows first..last (1-based) of SELECT * FROM table where order; false when none. withUserName adds
// the name of the row's USERID in USERS as the last column, kRowUserName (null for an id USERS does not hold), so that a
// page's user names take no statement of their own.
bool OpenRows(db::TQuery& query, const std::string& table, const std::string& where, const core::TSqlParams& params,
              const std::string& order, long long first, long long last, bool withUserName = false);
inline constexpr const char* kRowUserName = "ROW$USERNAME";
// "SELECT <the columns OpenRows reads> FROM table".
std::string RowsSelect(const std::string& table, bool withUserName);
// A sort column of the address book: the column named sortOn (without regard to case, blanks around it dropped)
// as the table spells it; platform::EComError E_INVALIDARG naming SortOn for a name that is no column or a blob.
std::string SortColumnOf(core::TDM& DM, const std::string& sortOn);
// The same for a table of the site (what names it in the error), named by the parameter param.
std::string ColumnOf(core::TDM& DM, const std::string& table, const std::string& name, const std::string& what,
                     const std::string& param);
// "ASC", "DESC" or "" (without regard to case); platform::EComError E_INVALIDARG naming SortDirection for anything
// else.
std::string SortDirectionOf(const std::string& direction);

// The query's statement becomes its text, a blank and the clause.
void AddSQL(db::TQuery& query, const std::string& clause);
// Every CR and every LF replaced by a blank.
std::string StripCRNL(const std::string& text);
// The user names of the ids of list (one id per line), each followed by "<br>".
std::string GetTeamList(TDetailContext& context, const std::string& list);


}  // namespace builders
