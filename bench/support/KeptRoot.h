#pragma once
// Data roots that benchmarks fill once (large sites take minutes) and keep in the temporary folder between runs,
// and the statement helper their fill code uses.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace benchutil {

// Runs one statement (":" is no parameter marker, so PSQL blocks run as they are) in a transaction of its own.
inline void ExecStatement(db::TDatabase& database, const std::string& sql)
{
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetParamCheck(false);
    query.SetSQL(sql);
    query.ExecSQL();
    transaction.Commit();
}

// Inserts events rows spread evenly over five years from 2025-01-01: the block counts i from 0 and sets s to the
// start of event i; columns and values (which may use :i and :s) make the insert.
inline void InsertSpreadEvents(db::TDatabase& database, int events, const std::string& columns,
                               const std::string& values)
{
    const std::string step = std::to_string(5 * 365.0 / events);
    ExecStatement(database, "execute block as declare i integer = 0; declare s timestamp; begin while (i < " +
                                std::to_string(events) + ") do begin s = dateadd(cast(:i * " + step +
                                " * 1440 as integer) minute to timestamp '2025-01-01 00:00:00'); insert into EVENTS (" +
                                columns + ") values (" + values + "); i = i + 1; end end");
}

// The root <tmp>/<name> with the sites, each filled by fill(site index, database file of the site) when the root is
// made; a root whose filling ended is kept and used as it is. It becomes the registry's data root. Returns the
// root's folder with a trailing "/".
inline std::string KeptDataRoot(const std::string& name, const std::vector<std::string>& sites,
                                const std::function<void(std::size_t, const std::string&)>& fill)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    const std::string root = dir.string() + "/";
    if (!std::filesystem::exists(dir / "ready")) {
        std::filesystem::remove_all(dir);
        tools::DataRootOptions options;
        options.root = dir.string();
        options.sites = sites;
        options.registryFile = root + "registry.ini";  // inside the root: a bench's own, never served
        tools::MakeDataRoot(options);
        if (fill)
            for (std::size_t i = 0; i < sites.size(); ++i) fill(i, root + "Addrbooks/" + sites[i] + "/Data.fdb");
        std::ofstream(dir / "ready") << "made\n";
    }
    ::setenv("TESSALY_REGISTRY", (root + "registry.ini").c_str(), 1);
    return root;
}

}  // namespace benchutil
