/*
 * Statement helpers shared by the data modules. QueryOpen, QueryOpenOnFirstUse and QueryExec each
 * follow the same path. QueryPrep closes the query and swaps its statement, BindParams fills the
 * parameters in order according to each value's kind, and ReadyConnection connects and starts a
 * transaction only when needed. Only then is the statement opened, scheduled or executed.
 * ExecWithoutWaiting runs QueryExec in a private transaction with a zero lock timeout and commits
 * it. EndConnection and LogIgnoredError finish work without raising: failures go to the log file,
 * or to standard error when that file cannot be written.
 */
#include "core/DataQuery.h"

#include <iostream>

#include "core/LogToFile.h"
#include "platform/db/Database.h"

namespace core {

// Built from the null constructor, so text and integer keep their defaults. The value travels in
// m_float under its own kind, and BindParams sets it with SetAsDateTime rather than SetAsFloat.
TSqlParam TSqlParam::DateTime(platform::TDateTime value)
{
    TSqlParam param(nullptr);
    param.m_kind = TKind::DateTime;
    param.m_float = value;
    return param;
}

void ReadyConnection(db::TDatabase& database, db::TTransaction& transaction)
{
    if (!database.Connected()) database.Open();
    if (!transaction.InTransaction()) transaction.StartTransaction();
}

void QueryPrep(db::TQuery& query, const std::string& sql, bool prepare)
{
    query.Close();
    query.SetSQL(sql);  // drops the old preparation and parameters
    if (prepare) {
        // Preparing talks to the database, so the connection and the transaction are readied
        // before Prepare.
        ReadyConnection(query.Database(), query.Transaction());
        query.Prepare();
    }
}

void BindParams(db::TQuery& query, const TSqlParams& params)
{
    // With no values the count check is skipped as well, so a statement that has parameters runs
    // with all of them unbound.
    if (params.empty()) return;
    std::size_t count = query.ParamCount();
    // For example, "WHERE A = ? AND B = ?" given one value throws, reporting 2 parameters and 1
    // value.
    if (count != params.size())
        throw db::EDatabaseError("the statement has " + std::to_string(count) + " parameters but " +
                                 std::to_string(params.size()) + " values were given");
    for (std::size_t i = 0; i < count; ++i) {
        db::TParam& target = query.Param(i);
        const TSqlParam& value = params[i];
        switch (value.Kind()) {
        case TSqlParam::TKind::Null: target.Clear(); break;
        case TSqlParam::TKind::Text: target.SetAsString(value.Text()); break;
        case TSqlParam::TKind::Integer: target.SetAsInt64(value.Integer()); break;
        case TSqlParam::TKind::Float: target.SetAsFloat(value.Float()); break;
        case TSqlParam::TKind::DateTime: target.SetAsDateTime(value.Float()); break;
        case TSqlParam::TKind::Boolean: target.SetAsBoolean(value.Boolean()); break;
        }
    }
}

void QueryOpen(db::TQuery& query, const std::string& sql, const TSqlParams& params, bool prepare)
{
    QueryPrep(query, sql, prepare);
    BindParams(query, params);
    // Without prepare, QueryPrep never connected, so the connection may first open here, after
    // binding.
    ReadyConnection(query.Database(), query.Transaction());
    query.Open();
}

void QueryOpenOnFirstUse(db::TQuery& query, const std::string& sql, const TSqlParams& params)
{
    QueryPrep(query, sql);
    BindParams(query, params);
    ReadyConnection(query.Database(), query.Transaction());
    query.OpenOnFirstUse();
}

void QueryExec(db::TQuery& query, const std::string& sql, const TSqlParams& params, bool prepare)
{
    QueryPrep(query, sql, prepare);
    BindParams(query, params);
    ReadyConnection(query.Database(), query.Transaction());
    query.ExecSQL();
}

void ExecWithoutWaiting(db::TDatabase& database, const std::string& sql, const TSqlParams& params)
{
    db::TTransaction transaction(database);
    // A zero lock timeout makes a row that another transaction holds fail the statement at once
    // instead of waiting for it.
    transaction.SetLockTimeout(0);
    transaction.StartTransaction();
    db::TQuery query(database, transaction);
    QueryExec(query, sql, params);
    // Reached only when QueryExec returned normally.
    transaction.Commit();
}

bool FieldExists(db::TQuery& query, const std::string& fieldName)
{
    // An open or already prepared query already knows its fields; only an idle, unprepared one is
    // prepared.
    if (!query.Active() && !query.Prepared()) {
        ReadyConnection(query.Database(), query.Transaction());
        query.Prepare();
    }
    return query.FieldExists(fieldName);
}

// Active is tested first, so IsEmpty and Eof are asked only of an open query.
bool HasCurrentRow(const db::TQuery& query) { return query.Active() && !query.IsEmpty() && !query.Eof(); }

void EndConnection(db::TDatabase& database, db::TTransaction& transaction, const std::string& context)
{
    try {
        if (transaction.InTransaction()) transaction.Rollback();
    } catch (const std::exception& error) {
        LogIgnoredError(context + " rollback", error.what());
    }
    // A separate try block, so a failed rollback still lets the disconnect run.
    try {
        database.Close();
    } catch (const std::exception& error) {
        LogIgnoredError(context + " disconnect", error.what());
    }
}

void LogNote(const std::string& context, const std::string& message) { LogIgnoredError(context, message); }

void LogIgnoredError(const std::string& context, const std::string& message)
{
    // Built outside the try, so the standard-error fallback prints the same stamped line.
    const std::string text =
        platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()) + "  " + context + ": " + message;
    try {
        TLogToFile& logger = ProcessLogger();
        auto lock = logger.Lock();
        logger.WriteToLogFile(text, 0, logger.GetFullPathName("LogLogFile.Txt"));
    } catch (const std::exception&) {
        std::cerr << text << '\n';  // the log itself cannot be written: the line goes to standard error
    }
}

}  // namespace core
