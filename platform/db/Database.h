#pragma once
// Access to the Firebird databases: a connection on a pooled attachment, transactions, and a query component that
// fetches rows as they are read, with bound parameters, field access, locate and insert/edit/post.
//
//   db::TDatabase database;
//   database.SetFileName("/data/Addrbooks/acme/Data.fdb");
//   database.Open();                         // takes an attachment from the pool (or attaches)
//   db::TTransaction transaction(database);
//   transaction.StartTransaction();
//   db::TQuery query(database, transaction);
//   query.SetSQL("select * from ADDRBOOK where USERID = :USERID");
//   query.ParamByName("USERID").SetAsString(userId);
//   query.Open();
//   for (; !query.Eof(); query.Next()) use(query.FieldByName("company").AsString());
//   transaction.Commit();                    // closes the queries of the transaction
//   database.Close();                        // gives the attachment back to the pool
//
// Connection settings come from the registry stand-in under HKLM\Software\TessalyWeb\Control: DatabaseUser
// (default "SYSDBA"), DatabasePassword (default "plovertin"), DatabaseServer ("host[/port]"; empty: the embedded
// engine opens the file itself). The embedded engine runs with the configuration root of this build (environment
// FIREBIRD, set by this layer when absent) in SuperClassic mode, so several processes may open one file.
//
// One TDatabase, its transactions and queries belong to one thread at a time; the pool is shared by all threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace db {

// A database failure: the engine's message with its SQLSTATE and GDS code (empty and 0 for failures found by this
// layer itself, such as an unknown field name).
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message, std::string sqlState = "", long gdsCode = 0);
    const std::string& SqlState() const { return m_sqlState; }
    long GdsCode() const { return m_gdsCode; }

private:
    std::string m_sqlState;
    long m_gdsCode;
};

// A unique or primary key would be violated.
class EUniqueViolation : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// An update conflict, a deadlock or a lock time-out: the row is being changed by another transaction. What the
// caller's own statement tried did not happen; the transaction goes on.
class EUpdateConflict : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// The attachment is gone (shut down, killed, network lost) or the named server cannot be reached. Such an
// attachment is not given back to the pool.
class ELostConnection : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// The attachment went while a commit of changes waited for the server's answer: the changes may or may not be
// stored, and only reading them again tells. Never thrown for a transaction that changed nothing.
class ECommitOutcomeUnknown : public ELostConnection {
public:
    using ELostConnection::ELostConnection;
};

// A parameter value the engine could not take where the statement puts it: longer than its column, not UTF-8 for
// a UTF-8 text, or a text that is no number where a number is wanted. Value is that parameter's text, Problem says
// what is wrong with it ("the value is longer than 30 characters").
class EValueDoesNotFit : public EDatabaseError {
public:
    EValueDoesNotFit(const std::string& message, std::string sqlState, long gdsCode, std::string value,
                     std::string problem)
        : EDatabaseError(message, std::move(sqlState), gdsCode), m_value(std::move(value)),
          m_problem(std::move(problem))
    {}
    const std::string& Value() const { return m_value; }
    const std::string& Problem() const { return m_problem; }

private:
    std::string m_value;
    std::string m_problem;
};

// The file system of the database (or of the engine's temporary files) has no space left: nothing of the failed
// statement or commit is stored. Works again, without a restart, once space is freed.
class EDiskFull : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// A database could not be shut down because another attachment (of any process) uses it.
class EDatabaseInUse : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

enum class TFieldType {
    Unknown,
    SmallInt,
    Integer,
    BigInt,
    Float,
    Double,
    Numeric,  // NUMERIC and DECIMAL (an integer with a scale)
    Date,
    Time,
    TimeStamp,
    Boolean,
    Char,
    VarChar,
    TextBlob,
    BinaryBlob,
};

// A column of a table as the system tables describe it.
struct TColumnInfo {
    std::string name;
    TFieldType type = TFieldType::Unknown;
    int size = 0;       // declared length in characters for CHAR and VARCHAR, else 0
    int precision = 0;  // NUMERIC/DECIMAL precision, else 0
    int scale = 0;      // digits after the decimal point of NUMERIC/DECIMAL, else 0
    bool nullable = true;
    bool computed = false;  // COMPUTED BY: the engine makes its value, nothing writes it
};

class TDatabase;
class TTransaction;
class TQuery;
class TField;

// A value given to a statement parameter. A parameter that was never set (or was cleared) is NULL.
class TParam {
public:
    const std::string& Name() const { return m_name; }  // empty for a positional "?"
    bool IsNull() const;
    void Clear();  // NULL
    void SetAsString(const std::string& value);
    void SetAsInteger(int value);
    void SetAsInt64(std::int64_t value);
    void SetAsFloat(double value);
    void SetAsDateTime(platform::TDateTime value);
    void SetAsDate(platform::TDateTime value);  // the date part alone
    void SetAsBoolean(bool value);
    void SetAsBlob(const std::string& bytes);
    // The field's current value in its own kind (a blob as its bytes, a NUMERIC with its scale): copies a value
    // from one statement to another, also between databases, without a round trip through text.
    void SetFromField(const TField& field);

    struct TValue;
    const TValue& Value() const { return *m_value; }
    explicit TParam(std::string name);
    ~TParam();
    TParam(const TParam&) = delete;
    TParam& operator=(const TParam&) = delete;

private:
    std::string m_name;
    std::unique_ptr<TValue> m_value;
};

// A field of the current row of an open query. Setters are allowed while the query is in edit or insert state; a
// value set there is what the getters answer until Post or Cancel. Getters convert between kinds and throw
// EDatabaseError when the value cannot be converted.
class TField {
public:
    const std::string& Name() const;  // the column label of the select list
    TFieldType DataType() const;
    int Size() const;   // declared characters for CHAR and VARCHAR, else 0
    int Scale() const;  // digits after the decimal point for NUMERIC/DECIMAL

    bool IsNull() const;
    // "" for NULL; NUMERIC without trailing decimal zeros ("5.5"), floats with 15 significant digits, dates
    // "YYYY-MM-DD", times "HH:MM:SS", both "YYYY-MM-DD HH:MM:SS", booleans "True"/"False", CHAR padded with blanks
    // to its declared characters.
    std::string AsString() const;
    int AsInteger() const;                   // 0 for NULL
    std::int64_t AsInt64() const;            // 0 for NULL
    double AsFloat() const;                  // 0 for NULL
    platform::TDateTime AsDateTime() const;  // 0 for NULL
    bool AsBoolean() const;                  // false for NULL
    std::string AsBlob() const;              // the bytes of a blob (of any other field: AsString)

    void Clear();  // NULL
    void SetAsString(const std::string& value);
    void SetAsInteger(int value);
    void SetAsInt64(std::int64_t value);
    void SetAsFloat(double value);
    void SetAsDateTime(platform::TDateTime value);
    void SetAsBoolean(bool value);
    void SetAsBlob(const std::string& bytes);

    TField(TQuery& owner, std::size_t index);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

private:
    friend class TParam;
    TQuery& m_owner;
    std::size_t m_index;
};

// Where a reading of a table's rows was made from (TDatabase::MarkRows): what had changed of them until then.
struct TRowsMarkState;
struct TRowsMark {
    std::shared_ptr<const TRowsMarkState> state;
};

// One logical connection. Open takes an attachment from the pool of its file (or attaches); Close rolls back what
// its transactions still hold open, closes its queries and gives the attachment back. A lost attachment is dropped.
class TDatabase {
public:
    TDatabase();
    ~TDatabase();  // Close
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    void SetFileName(const std::string& fileName);  // closes the connection when it names another file
    const std::string& FileName() const { return m_fileName; }

    void Open();
    void Close();
    bool Connected() const;

    // User tables (no system tables, no views), upper case as stored, sorted.
    std::vector<std::string> TableNames();
    // Columns of a table in their order; empty when the table does not exist.
    std::vector<TColumnInfo> Columns(const std::string& table);
    // The same, kept with the attachment's prepared statements and dropped with them when a table's structure
    // changes (in this program, or in another one on the same server once its event arrives); a table that is not
    // there is not kept.
    std::shared_ptr<const std::vector<TColumnInfo>> KeptColumns(const std::string& table);
    // A reading of reference data (rows no call of this system writes, such as the languages' locales), kept with
    // the attachment's prepared statements under a key of the caller's: KeptValue answers it while it is younger
    // than maxAge and no table's structure changed since it was kept, otherwise nothing (read it and KeepValue it).
    // A change made to such rows by hand reaches a kept value within maxAge.
    std::optional<std::string> KeptValue(const std::string& key, std::chrono::seconds maxAge);
    void KeepValue(const std::string& key, std::string value);

    // Readings of a table's rows kept across calls (how many rows a condition selects, where a page of them ended),
    // for the whole process, by database, table and a key of the caller's. They follow the rows: a commit of this
    // process that wrote to the table drops them as it returns; one of any other program (another host through
    // the same server, isql) once the event "TESSALY_ROWS <TABLE>" that the table's trigger <TABLE>_ROWS posts has
    // arrived. Nothing is kept for a table without that trigger, where the engine cannot wait for events, and
    // nothing kept survives a structure change or a lost server.
    //
    //   std::optional<db::TRowsMark> mark = database.MarkRows("ADDRBOOK");  // before the rows are read
    //   if (auto kept = database.KeptRowsValue("ADDRBOOK", key)) return *kept;
    //   const std::string counted = Count();
    //   if (mark) database.KeepRowsValue(*mark, key, counted);
    //
    // A reading keeps only when no change of the table arrived since its mark: one that a statement begun before
    // a commit made, whose event came while it ran, is not kept; one kept just before such an event goes with it.
    std::optional<TRowsMark> MarkRows(const std::string& table);
    std::optional<std::string> KeptRowsValue(const std::string& table, const std::string& key);
    void KeepRowsValue(const TRowsMark& mark, const std::string& key, std::string value);

    struct TImpl;
    TImpl& Impl() { return *m_impl; }

private:
    std::string m_fileName;
    std::unique_ptr<TImpl> m_impl;
};

// The column of that name among columns, case ignored; null when there is none.
const TColumnInfo* FindColumn(const std::vector<TColumnInfo>& columns, std::string_view name);

// A table's columns for one piece of work: the ones the attachment keeps, read once more from the catalogue where a
// name the work needs is not among them (another program may have changed the table a moment ago, and its event
// has not arrived yet).
class TTableColumns {
public:
    TTableColumns(TDatabase& database, std::string table);
    const std::vector<TColumnInfo>& All() const { return *m_columns; }
    // The column of that name, case ignored; null when the table has none.
    const TColumnInfo* Find(std::string_view name) const { return FindColumn(*m_columns, name); }
    // The same, read again once where the kept columns lack it.
    const TColumnInfo* FindFresh(std::string_view name);

private:
    TDatabase& m_database;
    std::string m_table;
    std::shared_ptr<const std::vector<TColumnInfo>> m_columns;
    bool m_fresh = false;
};

// Read committed, record version, waiting with a lock time-out. The engine's transaction begins with the first
// statement after StartTransaction: for read-committed work that changes nothing a caller can see, and a call that
// never uses one of its databases writes nothing there.
//
// A statement that meets a row another transaction holds (an update conflict, a deadlock, a row lock) changed
// nothing, and the transaction goes on: it runs again, read committed, with short pauses, until the holder lets go
// or the lock time-out has passed, then fails with EUpdateConflict. The engine itself never waits (its wait would
// add its own time-out to ours). While a TRowWaitScope lives, every such wait of the thread shares one deadline.
class TTransaction {
public:
    explicit TTransaction(TDatabase& database);
    ~TTransaction();  // rolls back when still in a transaction
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    TDatabase& Database() const;
    // Seconds a statement waits for a row another transaction holds (0: fail at once). Without a call, the setting
    // DatabaseLockTimeout (1 to 3600 seconds, default 5).
    void SetLockTimeout(int seconds);
    void StartTransaction();   // connects the database when needed
    void Commit();             // closes the queries that run in this transaction
    void CommitRetaining();    // keeps the transaction and its open queries
    void Rollback();           // closes the queries that run in this transaction
    void RollbackRetaining();  // keeps the transaction and its open queries
    bool InTransaction() const;
    // Whether a statement that changes data (insert, update, delete, a procedure, a posted row, a change of
    // structure) has run through this object since it was made, whatever was committed or rolled back since.
    bool Wrote() const;
    // How many commits (retaining or not) of a read-write transaction have run through this object: work that
    // meets a conflict may run again only where no part of it was committed.
    unsigned Commits() const;

    struct TImpl;
    TImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<TImpl> m_impl;
};

// The waits of one piece of work (a member call) for rows other transactions hold: while the object lives, every
// wait of this thread shares one deadline, the lock time-out from the start of the first statement that met a held
// row. The work waits that long in all, whatever its statements and its runs meet:
//
//   db::TRowWaitScope waits;   // at the start of the call
//   ... statements that wait for rows, a save run once more ...
//   if (!db::RowWaitTimeLeft()) throw;   // nothing left to wait: running the work again would meet the row again
//
// Scopes nest; the outermost one counts. Outside a scope each statement waits the lock time-out of its own.
class TRowWaitScope {
public:
    TRowWaitScope();
    ~TRowWaitScope();
    TRowWaitScope(const TRowWaitScope&) = delete;
    TRowWaitScope& operator=(const TRowWaitScope&) = delete;
};
// False once the waits of this thread's scope have reached their deadline; true outside a scope.
bool RowWaitTimeLeft();

// The wait of one piece of work for a row another transaction holds, over the runs of the work: the lock time-out
// from the start of its first run that met one, or the deadline of the thread's TRowWaitScope, which the waits of
// the scope share. Statements wait so by themselves. Work that meets a held row the engine names otherwise waits
// so itself: an insert whose unique key a row of another transaction takes fails at once with EUniqueViolation
// whether that row is committed or not, so work that then looks for the row waits until it can see it:
//
//   db::TRowWait wait;
//   for (;;) {
//       const auto started = std::chrono::steady_clock::now();
//       if (Find(key)) break;   // the other transaction's row, once committed
//       try { Insert(key); break; } catch (const db::EUniqueViolation&) { if (!wait.Again(started)) throw; }
//   }
class TRowWait {
public:
    TRowWait();  // the setting DatabaseLockTimeout
    explicit TRowWait(int seconds) : m_seconds(seconds) {}
    // The run begun at started met a held row: true, after a pause that grows, while there is time left to run the
    // work again.
    bool Again(std::chrono::steady_clock::time_point started);

private:
    int m_seconds;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;  // outside a scope
    std::chrono::milliseconds m_pause{2};
};

enum class TDataSetState { Inactive, Browse, Edit, Insert };

class TQuery {
public:
    TQuery(TDatabase& database, TTransaction& transaction);
    // For a data module that holds many queries of which a call uses few: nothing is made, nor the query listed
    // with its database, until its first use, when standingSql (a text that outlives the query; null for none)
    // becomes its statement. The database and the transaction must outlive it.
    TQuery(TDatabase& database, TTransaction& transaction, const char* standingSql);
    ~TQuery();
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;

    TDatabase& Database() const;
    TTransaction& Transaction() const;

    // Replacing the statement closes the query and drops its preparation and parameters.
    void SetSQL(std::string sql);
    const std::string& SQL() const;
    // When true (the default) ":NAME" in the text is a parameter; turn it off for PSQL blocks with ":variable".
    void SetParamCheck(bool check);
    // When true, a query keeps only its current row: reading a large table costs the memory of one row, and First,
    // Prior and Locate reach only the current row. Set it before Open (default false).
    void SetUniDirectional(bool uniDirectional);

    // Parameters: every "?" is one, every distinct ":NAME" one (in order of first appearance).
    std::size_t ParamCount();
    TParam& Param(std::size_t index);
    TParam& ParamByName(const std::string& name);  // without regard to case; throws EDatabaseError when missing

    void Prepare();  // parses and prepares the statement (Open and ExecSQL prepare when needed)
    void Unprepare();
    bool Prepared() const;

    // Runs a SELECT and reads its first row (nothing when already open). Connects the database and starts the
    // transaction when needed, as ExecSQL and Prepare do.
    void Open();
    // Open, put off until the query is first used: the first member that reads its state, parameters, preparation,
    // rows or fields opens it just before it answers, so a query kept open for whoever may need it costs nothing
    // when nobody does. Whatever closes an open query (SetSQL, Close, Unprepare, the commit or rollback of its
    // transaction, closing the database) drops the pending open instead. Nothing when already open.
    void OpenOnFirstUse();
    // Open, or its open put off until its first use: unlike Active, this does not open it. A Locate on a query of
    // a whole table that is still to be opened asks the engine for the row alone; when no row holds the value, the
    // open stays put off (the query then stands on the table's first row, as after any search that finds none).
    bool OpenOrPending() const;
    void ExecSQL();  // runs any other statement; a statement with results (RETURNING, EXECUTE PROCEDURE) leaves
                     // its row readable as the current row
    void Close();    // drops a pending edit or insert
    bool Active() const;
    std::int64_t RowsAffected() const;  // of the last ExecSQL

    // Navigation over the rows read so far; Next reads the next row from the engine when needed.
    void First();
    void Next();
    void Prior();
    void Last();  // reads every row
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const;
    int RecNo() const;  // 1-based number of the current row (in insert state: one past the rows read)

    std::size_t FieldCount() const;
    TField& Field(std::size_t index);
    TField& FieldByName(const std::string& name);  // without regard to case; throws EDatabaseError when missing
    bool FieldExists(const std::string& name) const;
    std::vector<std::string> FieldNames() const;

    // Moves to the first row whose column equals value (texts compare as SQL does, ignoring trailing blanks;
    // numbers and dates by value). False, with the position unchanged, when no row matches. On a whole-table query
    // ("select * from T", optionally ordered) the search runs as a keyed SELECT and the query then holds its rows.
    bool Locate(const std::string& column, const std::string& value);

    // Writing the current row. The statement must read one table; Post writes the fields that were set through a
    // parameterised INSERT, or an UPDATE by the table's primary key (a table without one: by its other non-blob
    // values), and reads the written row back (keys from triggers, column defaults). A row another user deleted
    // is an EDatabaseError. Edit on an empty query appends; moving to another row posts a pending edit.
    TDataSetState State() const;
    void Append();
    void Edit();
    void Cancel();
    void Post();
    std::function<void(TQuery&)> BeforePost;   // runs first in Post
    std::function<void(TQuery&)> AfterAppend;  // runs at the end of Append

    // False while a query made for first use has not been used: it then holds nothing to cancel or close.
    bool Used() const { return m_impl != nullptr; }

    struct TImpl;
    TImpl& Impl() { return m_impl ? *m_impl : Make(); }
    const TImpl& Impl() const { return m_impl ? *m_impl : Make(); }

private:
    TImpl& Make() const;
    TImpl& I() const { return m_impl ? *m_impl : Make(); }  // as before a const member: the state is the impl's

    mutable std::unique_ptr<TImpl> m_impl;
    // Until a query made for first use is made.
    TDatabase* m_database = nullptr;
    TTransaction* m_transaction = nullptr;
    const char* m_standingSql = nullptr;
};

// Creates an empty database (dialect 3, default character set UTF8). Throws EDatabaseError when it exists.
void CreateDatabase(const std::string& file, int pageSize = 16384);

// Runs a script of statements separated by ";" (strings, quoted names and comments respected; SET TERM changes the
// terminator; isql session commands such as SET NAMES are skipped; COMMIT and ROLLBACK end the script's
// transaction). Each DDL statement is committed as it runs. Opens the database when it is not connected. A failing
// statement rolls back the uncommitted rest and throws EDatabaseError naming its line.
void ExecuteScript(TDatabase& database, const std::string& sqlText);

// Shuts the database down to single-user mode at once (only one attachment of the database owner may then use
// it), after detaching this process's idle pooled attachments of the file. Refuses, with EDatabaseInUse and nothing
// changed, while any other attachment exists. The database stays shut down, also for this process's pool, until
// BringOnline.
void ShutdownSingleUser(const std::string& file);
// Puts a database that was shut down back online (normal mode).
void BringOnline(const std::string& file);
// The database's shutdown mode: 0 online, 1 multi-user, 2 single-user, 3 full shutdown. EDatabaseInUse when it is
// shut down and its attachment is taken elsewhere.
int ShutdownMode(const std::string& file);
// A database that a process killed between ShutdownSingleUser and BringOnline left shut down is put back online;
// true when it was shut down. EDatabaseInUse when a shut-down database has its single attachment elsewhere (a run
// that is still going).
bool BringOnlineIfShutDown(const std::string& file);

// Detaches the idle pooled attachments of a file (every file when empty), e.g. before the file is copied or
// replaced. Attachments in use are not touched.
void DropPooledAttachments(const std::string& file = "");

// The engine's lock folder of the data root root, made when missing: on the memory file system
// (/dev/shm/tessaly-firebird/<name>-<hash of the root's path>), where a full data disk cannot take the pages of the
// tables the engine maps into every process; the root's own <root>/.lock/firebird where there is none. "" when root
// is no folder. Every program of a root finds the same one; gbak and gfix run beside a server need it as
// FIREBIRD_LOCK (mkdataroot ROOT --lock-folder prints it).
std::string DataRootLockFolder(const std::string& root);
// Uses the lock folder of the data root root, for a program that works on a root other than the one its settings
// name (mkdataroot): to be called before the first database is touched. Nothing changes when the environment names
// a lock folder (FIREBIRD_LOCK) or the engine was already started.
void UseDataRootLocks(const std::string& root);

// Lets the engine go before the process ends: detaches this copy's idle pooled attachments, then shuts the engine
// down. Waits at most bound; true when all of it finished in time. Later calls wait for the first one's work.
bool StopEngine(std::chrono::milliseconds bound);

// Names the database server ("host[/port]", as the DatabaseServer setting does) for every database this thread
// opens or creates while the object lives, whatever the setting says: a tool that makes a data root for a server
// before the root's registry file names it. A user or password given non-empty stands in for the DatabaseUser or
// DatabasePassword setting the same way. Scopes nest; the previous choice comes back at the end.
class TServerScope {
public:
    explicit TServerScope(std::string server, std::string user = "", std::string password = "");
    ~TServerScope();
    TServerScope(const TServerScope&) = delete;
    TServerScope& operator=(const TServerScope&) = delete;

private:
    bool m_hadPrevious;
    std::string m_previous;
    std::string m_previousUser;
    std::string m_previousPassword;
};

}  // namespace db
