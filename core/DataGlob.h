#pragma once
// TDMGlob, the data module on the master database alone, for work that belongs to no site. Closing rolls back:
// code that writes through it commits (retaining) before the module is freed.
//
//   core::TDMGlob glob;
//   glob.IBDatabase1.SetFileName(core::MasterDatabaseFile(dataRoot));   // or SetFileName below
//   glob.OpenTables();                                                   // never raises
//   ... reads, and writes committed with IBTransaction1.CommitRetaining() ...
//   glob.CloseTables();                                                  // rolls back the rest
#include <memory>
#include <string>

#include "core/DataQuery.h"

namespace core {

class TDMGlob {
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;  // first: the components below refer into it

public:
    TDMGlob();
    // CloseTables when the caller did not; never raises.
    ~TDMGlob();
    TDMGlob(const TDMGlob&) = delete;
    TDMGlob& operator=(const TDMGlob&) = delete;

    db::TDatabase& IBDatabase1;
    db::TTransaction& IBTransaction1;
    db::TQuery& TableSites;        // select * from SSITE
    db::TQuery& TableServerAdmin;  // select * from SERVERADMIN
    db::TQuery& IBQuery1;          // work query
    db::TQuery& TableLanguage;     // parameter ENGLISH

    // Sets the file of IBDatabase1.
    void SetFileName(const std::string& masterDatabase);
    // Connects IBDatabase1, starts its transaction and opens TableSites; errors are ignored (and logged), so a
    // missing database shows up as the error of the next statement.
    void OpenTables();
    // Posts every query left in edit or insert state (a failing one is skipped), closes every query, rolls back
    // what was not committed and disconnects.
    void CloseTables();

    void QueryPrep(db::TQuery& query, const std::string& sql, bool prepare = false);
    void QueryOpen(db::TQuery& query, const std::string& sql, const TSqlParams& params = {}, bool prepare = false);
    void QueryExec(db::TQuery& query, const std::string& sql, const TSqlParams& params = {}, bool prepare = false);
};

}  // namespace core
