/*
 * Owns the master database connection and four fixed queries over it. TImpl builds the database, a
 * transaction on it and each query with its SQL, and TDMGlob exposes them as reference members.
 * OpenTables readies the connection and opens TableSites only. CloseTables, which the destructor
 * also runs, posts pending edits, closes every query and ends the connection. Errors in either
 * method are logged, not thrown.
 */
#include "core/DataGlob.h"

#include <array>
#include <optional>
#include <string_view>

#include "platform/db/Database.h"

namespace core {

namespace {

// Each enumerator indexes both kGlobQueries and TImpl::queries, so their orders must agree;
// kGlobQueryCount sizes both arrays.
enum TGlobQuery : std::size_t { kTableSites, kTableServerAdmin, kIBQuery1, kTableLanguage, kGlobQueryCount };

struct TGlobQueryDef {
    std::string_view name;
    std::string_view sql;
};

constexpr std::array<TGlobQueryDef, kGlobQueryCount> kGlobQueries = {{
    {"TableSites", "select * from SSITE"},
    {"TableServerAdmin", "select * from SERVERADMIN"},
    {"IBQuery1", "select * from USERS"},
    {"TableLanguage", "select * from LANGUAGE WHERE ENGLISH = :ENGLISH"},
}};

}  // namespace

struct TDMGlob::TImpl {
    db::TDatabase database;
    // The transaction is built from database, which is declared before it and so exists first.
    db::TTransaction transaction{database};
    // optional lets each query be built in the constructor's loop, once the database and
    // transaction exist.
    std::array<std::optional<db::TQuery>, kGlobQueryCount> queries;

    TImpl()
    {
        for (std::size_t i = 0; i < kGlobQueryCount; ++i) {
            queries[i].emplace(database, transaction);
            queries[i]->SetSQL(std::string(kGlobQueries[i].sql));
        }
    }
};

TDMGlob::TDMGlob()
    : m_impl(std::make_unique<TImpl>()), IBDatabase1(m_impl->database), IBTransaction1(m_impl->transaction),
      TableSites(*m_impl->queries[kTableSites]), TableServerAdmin(*m_impl->queries[kTableServerAdmin]),
      IBQuery1(*m_impl->queries[kIBQuery1]), TableLanguage(*m_impl->queries[kTableLanguage])
{}

TDMGlob::~TDMGlob() { CloseTables(); }

void TDMGlob::SetFileName(const std::string& masterDatabase) { IBDatabase1.SetFileName(masterDatabase); }

void TDMGlob::OpenTables()
{
    try {
        ReadyConnection(IBDatabase1, IBTransaction1);
        TableSites.Open();
    } catch (const std::exception& error) {
        // A failed open is only logged: the tables stay closed and the caller sees no exception.
        LogIgnoredError("TDMGlob opening " + IBDatabase1.FileName(), error.what());
    }
}

void TDMGlob::CloseTables()
{
    for (std::size_t i = 0; i < kGlobQueryCount; ++i) {
        db::TQuery& query = *m_impl->queries[i];
        std::string name(kGlobQueries[i].name);
        try {
            // Each query's post and close sit in their own try, so one failure does not keep the
            // other queries from closing.
            if (query.State() == db::TDataSetState::Edit || query.State() == db::TDataSetState::Insert) query.Post();
        } catch (const std::exception& error) {
            LogIgnoredError("TDMGlob post of " + name, error.what());
        }
        try {
            query.Close();
        } catch (const std::exception& error) {
            LogIgnoredError("TDMGlob close of " + name, error.what());
        }
    }
    // Unlike the site module, closing commits nothing: what the caller did not commit is rolled back.
    EndConnection(IBDatabase1, IBTransaction1, "TDMGlob master database");
}

void TDMGlob::QueryPrep(db::TQuery& query, const std::string& sql, bool prepare)
{
    core::QueryPrep(query, sql, prepare);
}

void TDMGlob::QueryOpen(db::TQuery& query, const std::string& sql, const TSqlParams& params, bool prepare)
{
    core::QueryOpen(query, sql, params, prepare);
}

void TDMGlob::QueryExec(db::TQuery& query, const std::string& sql, const TSqlParams& params, bool prepare)
{
    core::QueryExec(query, sql, params, prepare);
}

}  // namespace core
