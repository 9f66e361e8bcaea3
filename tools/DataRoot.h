#pragma once
// Making a data root: the master database Datamain/Datamain.fdb, the template folder Data with its Data.fdb, one
// folder per site under Addrbooks holding a copy of the template, an SSITE row per site, the INI hand-shake file
// Tessaly.ini with [Control] Comment=Done, and DIR/registry.ini whose DataPath under
// HKLM\Software\TessalyWeb\Control names the root (point TESSALY_REGISTRY at it to use the root).
//
// A root that already exists is reused, never overwritten: a database file that exists is kept as it is, a site
// folder that holds a Data.fdb is kept, an SSITE row or Comment value that exists is kept, and an existing user
// "admin" keeps its password (unless resetAdminPassword asks for the given one). Only what is missing is made, so running twice with more sites adds those sites.
// Demo rows go only into sites made by the same run.
//
// The tables come from the SQL of db/ (site.sql, site-seed.sql, master.sql, master-seed.sql).
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

class EDataRootError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DataRootOptions {
    std::string root;                          // the folder to make or complete
    std::vector<std::string> sites;            // site folder names; none: the one site "Default"
    std::optional<std::string> adminPassword;  // set: each site gets the administrator "admin" with this password
    // With adminPassword: an administrator that exists already gets that password too (in each site and in the
    // demo account store); without it an existing administrator keeps its own.
    bool resetAdminPassword = false;
    // Without adminPassword: a site that has no administrator gets one whose password is drawn at random, once
    // per run (DataRootResult::drawnAdminPassword); existing administrators keep theirs.
    bool drawAdminPassword = false;
    bool demo = false;                         // a few contacts, events, tasks and an order in each new site
    std::string sqlDir;                        // folder of the SQL files; empty: DefaultSqlDir()
    // "host[/port]": the databases are made and opened through that Firebird server (which must reach them by the
    // same paths), and registry.ini names it as DatabaseServer. Empty: the engine of this process opens the files,
    // and registry.ini is left without the value.
    std::string server;
};

struct DataRootSite {
    std::string name;    // the site folder's name (the SSITE row): as given, or as an existing folder spells it
    std::string folder;  // the site folder, without a trailing "/"
    bool created = false;  // false: an existing site database was kept
};

struct DataRootResult {
    std::string root;        // absolute, with a trailing "/" (the DataPath written into registry.ini)
    std::string masterFile;  // Datamain/Datamain.fdb
    std::string templateFile;  // Data/Data.fdb
    std::string registryFile;  // registry.ini
    bool masterCreated = false;
    bool templateCreated = false;
    std::vector<DataRootSite> sites;
    std::string drawnAdminPassword;  // the password drawn for the administrators this run made; "" when none
};

// The folder of the SQL files: $TESSALY_SQL_DIR when set, else share/tessaly/db beside the installed program,
// else db/ of the source tree this was built from. Throws EDataRootError when none holds site.sql.
std::string DefaultSqlDir();

// Makes or completes the data root. Throws EDataRootError for a bad option (an empty root, a site name that is
// empty, holds "/", "\" or NUL, is "." or "..", or is longer than 100 characters, an empty password, a server that
// is not "host" or "host/port") and passes
// on database and file errors. A database file this call created and could not finish is removed again.
DataRootResult MakeDataRoot(const DataRootOptions& options);

}  // namespace tools
