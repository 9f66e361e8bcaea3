#pragma once
// Another connection of this process that changes rows and holds them, uncommitted, as a call under way would: for
// tests of what a writer meeting those rows does.
//
//   testutil::TRowHolder holder(file);
//   holder.Exec("UPDATE ADDRBOOK SET COMPANY = ? WHERE UNIQUE_ID = ?", {"Held", key});
//   ... a writer of the row waits, or fails with db::EUpdateConflict ...
//   holder.Rollback();   // or Commit()
#include <string>
#include <vector>

#include "platform/db/Database.h"

namespace testutil {

class TRowHolder {
public:
    explicit TRowHolder(const std::string& file) { m_database.SetFileName(file); }
    TRowHolder(const TRowHolder&) = delete;
    TRowHolder& operator=(const TRowHolder&) = delete;

    // Runs a statement with text parameters in the holding transaction, which stays open.
    void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        m_query.SetSQL(sql);
        for (std::size_t i = 0; i < values.size(); ++i) m_query.Param(i).SetAsString(values[i]);
        m_query.ExecSQL();
    }
    void Commit() { m_transaction.Commit(); }
    void Rollback() { m_transaction.Rollback(); }

private:
    db::TDatabase m_database;
    db::TTransaction m_transaction{m_database};
    db::TQuery m_query{m_database, m_transaction};
};

}  // namespace testutil
