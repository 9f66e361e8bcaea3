#pragma once
// One-value SELECTs for tests, each on a connection of its own, so that they see what calls under test committed.
#include <string>

#include "platform/db/Database.h"

namespace testutil {

// Runs a SELECT with at most one text parameter on a connection of its own; the value is read(query) on the open
// query.
template <typename TRead>
auto SelectWith(const std::string& file, const std::string& sql, const std::string& param, TRead read)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    db::TTransaction transaction(database);
    transaction.StartTransaction();
    db::TQuery query(database, transaction);
    query.SetSQL(sql);
    if (query.ParamCount() > 0)
        query.Param(0).SetAsString(param);
    query.Open();
    auto value = read(query);
    transaction.Commit();
    return value;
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

}  // namespace testutil
