#pragma once
// One-value SELECTs and single statements for tests, each on a connection of its own, so that they see what calls under test committed.
#include <string>
#include <vector>

#include "platform/db/Database.h"

namespace testutil {

// Runs work(query) on a query of a connection and transaction of its own, then commits; returns what work returns.
template <typename TWork>
auto OnOwnConnection(const std::string& file, const std::string& sql, TWork work)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    db::TTransaction transaction(database);
    transaction.StartTransaction();
    db::TQuery query(database, transaction);
    query.SetSQL(sql);
    auto value = work(query);
    transaction.Commit();
    return value;
}

// Runs a SELECT with at most one text parameter on a connection of its own; the value is read(query) on the open
// query.
template <typename TRead>
auto SelectWith(const std::string& file, const std::string& sql, const std::string& param, TRead read)
{
    return OnOwnConnection(file, sql, [&](db::TQuery& query) {
        if (query.ParamCount() > 0) query.Param(0).SetAsString(param);
        query.Open();
        return read(query);
    });
}

// The first column of the first row, as an integer.
inline int SelectInt(const std::string& file, const std::string& sql, const std::string& param = {})
{
    return SelectWith(file, sql, param, [](db::TQuery& query) { return query.Field(0).AsInteger(); });
}

// The first column of the first row as text; empty when there is no row.
inline std::string SelectText(const std::string& file, const std::string& sql, const std::string& param = {})
{
    return SelectWith(file, sql, param,
                      [](db::TQuery& query) { return query.IsEmpty() ? std::string() : query.Field(0).AsString(); });
}

// Runs one statement with text parameters on a connection of its own and commits it.
inline void ExecWith(const std::string& file, const std::string& sql, const std::vector<std::string>& values = {})
{
    OnOwnConnection(file, sql, [&](db::TQuery& query) {
        for (std::size_t i = 0; i < values.size(); ++i) query.Param(i).SetAsString(values[i]);
        query.ExecSQL();
        return 0;
    });
}

// Runs a script (statements ending in ";", COMMIT lines) on a connection of its own, which it then lets go of, so
// that the file can be copied or replaced afterwards.
inline void ExecScript(const std::string& file, const std::string& script)
{
    {
        db::TDatabase database;
        database.SetFileName(file);
        db::ExecuteScript(database, script);
    }
    db::DropPooledAttachments(file);
}

}  // namespace testutil
