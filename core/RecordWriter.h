#pragma once
// Table lookup and record writing of the site data module: which table, query and key a dialog works on, the key
// column of a query, a new record's key and default values, one posted value written into the record being
// edited with a change note, record deletion, and the date-time text of SQL statements.
//
// Every value reaches SQL as a bound parameter; table and column names come from the fixed lists of this unit.
//
//   core::TTableToUpdate target = core::GetTableToUpdate(dm, "EditTask.htm", contactKey, userId, "Edit", taskKey);
//   if (!target.RecordFound) ... the task is not there: insert one or report it, never edit the current row
//   std::string key = core::InsertRecord(dm, *target.Query, "TASKPAD", "", userId);
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DataQuery.h"
#include "platform/DateTime.h"

namespace db {
class TQuery;
}

namespace core {

class TDM;

// The record a caller meant is not the row it is about to write: its key is unknown or stale, or the query holds
// no record in edit or insert state.
class ERecordNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a dialog works on.
struct TTableToUpdate {
    std::string TableWord;        // "customer", "orders", "taskpad", ...
    db::TQuery* Query = nullptr;  // the table's query, open
    std::string KeyName;          // "task_id", "Unique_id", ...
    // The query's current row is the record the dialog names. False when the key found no row (the query then
    // stays where it was, so its current row is some other record: never write to it), when the dialog names no
    // row (the language dialogs, a calendar without a key) or when the table is empty.
    bool RecordFound = false;
    // TableCustomer is on the contact whose UNIQUE_ID was given.
    bool ContactFound = false;
};

// Chooses the table, query and key of a dialog (a template name or an operation word such as "editevent",
// "modifylanguage" or "Orders") and positions the query on the record keyValue names. TableCustomer is positioned
// on uniqueID for every dialog.
TTableToUpdate GetTableToUpdate(TDM& dm, const std::string& dialogName, const std::string& uniqueID,
                                const std::string& userID, const std::string& operation, const std::string& keyValue);

// The table a query of the module reads and its key column; false (both emptied) for a query without one.
bool GetTableAndKey(TDM& dm, const db::TQuery& query, std::string& table, std::string& keyColumn);

// The key column of a table the module reads by one key ("TASKPAD" -> "TASK_ID"; upper-case names), "" for
// another table.
std::string KeyColumnOfTable(const std::string& table);

// The key name of one of the module's queries ("task_id" for TableTasks), "" for a query without one.
std::string GetIndexFieldName(TDM& dm, const db::TQuery& query);

// The query and key name of a related-record word of the templates ("taskpad", "events", ...; any letter case);
// nullptr for another word. The query is not opened.
db::TQuery* GetTableDetails(TDM& dm, const std::string& word, std::string& keyName);

// "YYYY-MM-DD HH:MM:SS"; the current date and time for a value that is no date-time (years 1 to 9999).
std::string GetDate(platform::TDateTime dateTime);

// The columns and values of a new record, written as a column list with one parameter per value.
struct TColsVals {
    std::vector<std::string> Columns;
    TSqlParams Values;

    bool Empty() const { return Columns.empty(); }
    // "(A, B) VALUES (?, ?)".
    std::string Text() const;
};

// Adds one column and its value (a text, a number or a date-time, see TSqlParam).
void AddColsVals(TColsVals& colsVals, const std::string& column, TSqlParam value);

// A new record's key and its columns and values.
struct TDefaults {
    std::string Key;
    TColsVals ColumnsAndValues;
};

// The defaults of a new record of a table (upper-case name: "ADDRBOOK" or "CUSTOMER", "TASKPAD", "TEAMS", "CALLS",
// "EVENTS", "ISSUES", "NOTES", "PRODUCTS", "CAMPAIGNS", "WEBTOLEAD", "RESOURCE", "ACCOUNTS", "WORKFLOW", "USERS",
// "CUSTFIELDS", "ITEMS" (tied to orderKey), "ORDERS", "OPPOR"); both parts empty for any other name. The owning
// USERID is userID when a user with that key exists, else empty: an unknown user owns nothing. Values of the
// site settings come from the current row of TableGlobals.
TDefaults GetDefaultValues(TDM& dm, const std::string& tableName, const std::string& orderKey,
                           const std::string& userID);

// Inserts a new record with its defaults through query (not committed) and returns its key. "CUSTOMER" means
// ADDRBOOK; the name is upper-cased. A table without defaults throws db::EDatabaseError and runs nothing.
std::string InsertRecord(TDM& dm, db::TQuery& query, const std::string& tableName, const std::string& orderKey,
                         const std::string& userID);

// Writes one posted value into the record being edited in the query of tableWord, by the column's kind, and adds
// a line to changeNote for text, blob, small-integer and boolean columns ("  " column ": " old " " separator " "
// new, then a line feed; a password or answer column reads "  " column ": (changed)"). A "-" in fieldName reads
// as "_"; "fstart_..." and "finish_..." name the columns FSTART and FINISH. Nothing happens for an unknown table
// word or column. Throws ERecordNotFound when the query holds no record in edit or insert state, or when keyValue
// is given and the row in edit is not the record with that key; throws platform::EConvertError for a value that
// is not a number where one is needed.
void UpdateField(TDM& dm, const std::string& tableWord, const std::string& fieldName, const std::string& value,
                 const std::string& separator, bool& changed, std::string& changeNote,
                 const std::string& keyValue = "");

// Deletes the record with key keyValue from the table of query (the table follows the query; tableName is the
// caller's word for it). A message not yet in the deleted-items folder ("3") moves there instead; an IMAP message
// key is a sequence number that repeats from account to account, so a caller that knows the account names it in
// accountID and no other account's message is touched. Commits (retaining). False when the query has no key
// column or no record has that key; database errors are raised. Throws EAccessDenied when the caller lacks the
// delete right or may not see the record's owner (core/RecordOwners.h).
bool DeleteRecord(TDM& dm, db::TQuery& query, const std::string& keyValue, const std::string& tableName,
                  const std::string& accountID = "");

// Runs a save that writes through the data module's transactions and answers its reply. Whatever fails, nothing of
// the save that was not committed stays (both transactions are rolled back, retaining). A save that meets a row
// another call is changing (an update conflict, or a deadlock the lock time-out did not resolve) before any of it
// was committed runs once more, now on what the other call committed, where the call's waits for rows have time
// left (db::TRowWaitScope: the second run waits no longer than the first left); when it meets one again, or no
// time is left, the db::EUpdateConflict goes to the caller, with nothing of the save stored.
std::string RunSave(TDM& dm, const std::function<std::string()>& save);

// Fills the contact row that TableCustomer is appending with a new contact's key and defaults, and adds its
// CUSTVALUES row. The caller posts the contact row.
void DoTableCustomerAfterAppend(TDM& dm);

// The stored passwords: USERS.PASSWORD, and the mail servers' PASSWORD, SMTPPASS and AUTHPASS of ACCOUNTS. A page
// never shows one, and a dialog saved with one left empty keeps the stored one. Names compared without regard to
// case.
bool IsStoredPassword(const std::string& table, const std::string& column);

}  // namespace core
