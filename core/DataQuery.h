#pragma once
// Statement helpers shared by the site and master data modules: a query's statement is replaced, prepared, opened
// or executed, with its values bound as parameters ("?" in order, or ":NAME" in order of appearance).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace db {
class TDatabase;
class TTransaction;
class TQuery;
}  // namespace db

namespace core {

// One value for a statement parameter.
class TSqlParam {
public:
    enum class TKind { Null, Text, Integer, Float, DateTime, Boolean };

    TSqlParam(std::nullptr_t) {}
    TSqlParam(const char* text) : m_kind(TKind::Text), m_text(text ? text : "") {}
    TSqlParam(std::string text) : m_kind(TKind::Text), m_text(std::move(text)) {}
    TSqlParam(std::string_view text) : m_kind(TKind::Text), m_text(text) {}
    TSqlParam(int value) : m_kind(TKind::Integer), m_integer(value) {}
    TSqlParam(long value) : m_kind(TKind::Integer), m_integer(value) {}
    TSqlParam(long long value) : m_kind(TKind::Integer), m_integer(value) {}
    TSqlParam(double value) : m_kind(TKind::Float), m_float(value) {}
    TSqlParam(bool value) : m_kind(TKind::Boolean), m_integer(value ? 1 : 0) {}

    // TDateTime is a double, so a date-time is named as such.
    static TSqlParam DateTime(platform::TDateTime value);
    static TSqlParam Null() { return TSqlParam(nullptr); }

    TKind Kind() const { return m_kind; }
    const std::string& Text() const { return m_text; }
    std::int64_t Integer() const { return m_integer; }
    double Float() const { return m_float; }
    bool Boolean() const { return m_integer != 0; }

private:
    TKind m_kind = TKind::Null;
    std::string m_text;
    std::int64_t m_integer = 0;
    double m_float = 0;
};

using TSqlParams = std::vector<TSqlParam>;

// Connects the database when it is not connected and starts the transaction when none runs.
void ReadyConnection(db::TDatabase& database, db::TTransaction& transaction);

// Closes the query, replaces its statement and prepares it when asked.
void QueryPrep(db::TQuery& query, const std::string& sql, bool prepare = false);
// Binds params in order to the parameters of the query's statement; with params empty the parameters stay NULL.
// Throws db::EDatabaseError when the count differs from the statement's.
void BindParams(db::TQuery& query, const TSqlParams& params);
// QueryPrep, then binds params and opens (a SELECT) or executes (any other statement); never commits.
void QueryOpen(db::TQuery& query, const std::string& sql, const TSqlParams& params = {}, bool prepare = false);
// As QueryOpen, but the SELECT is prepared and run at the query's first use (db::TQuery::OpenOnFirstUse): for the
// queries a caller keeps open in case some later step reads them.
void QueryOpenOnFirstUse(db::TQuery& query, const std::string& sql, const TSqlParams& params = {});
void QueryExec(db::TQuery& query, const std::string& sql, const TSqlParams& params = {}, bool prepare = false);
// Runs one statement beside a call's own work: in a short transaction of its own, committed at once, that waits for
// no row another transaction holds (db::EUpdateConflict at once). For a write a call need not wait for, such as the
// last use of a session.
void ExecWithoutWaiting(db::TDatabase& database, const std::string& sql, const TSqlParams& params = {});
// True when one of the query's fields has that name, without regard to case. A query that is not open is
// prepared to learn its fields.
bool FieldExists(db::TQuery& query, const std::string& fieldName);
// True when the query is open and stands on a row (not empty, not past its end).
bool HasCurrentRow(const db::TQuery& query);

// Rolls back what the transaction still holds and disconnects; errors are logged, not raised.
void EndConnection(db::TDatabase& database, db::TTransaction& transaction, const std::string& context);

// An error that is deliberately not raised (closing work, optional steps) goes to the process log file
// LogLogFile.Txt, or to standard error when that cannot be written.
void LogIgnoredError(const std::string& context, const std::string& message);
// A line of what a program did on its own (a repair), to the same log.
void LogNote(const std::string& context, const std::string& message);

}  // namespace core
