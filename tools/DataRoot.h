#pragma once
// Making a data root: the master database Datamain/Datamain.fdb, the template folder Data with its Data.fdb, one
// folder per site under Addrbooks holding a copy of the template, an SSITE row per site, the INI hand-shake file
// Tessaly.ini with [Control] Comment=Done, and a registry file whose DataPath under
// HKLM\Software\TessalyWeb\Control names the root (point TESSALY_REGISTRY at it to use the root).
//
// The registry file (with the database password, keys and the host token) and the stores of the account library
// (password hashes) live beside the root, not in it, so that nothing serving the root can hand them out: by
// default in DIR.settings/ next to the root DIR (registry.ini and Stores/). A root made earlier with DIR/registry.ini
// has that file, and the stores its StoreFolder keeps inside the root, moved there on the next run.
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
    bool demo = false;   // a few contacts, events, tasks and an order in each new site
    std::string sqlDir;  // folder of the SQL files; empty: DefaultSqlDir()
    // "host[/port]": the databases are made and opened through that Firebird server (which must reach them by the
    // same paths), and registry.ini names it as DatabaseServer. Empty: the engine of this process opens the files,
    // and registry.ini is left without the value.
    std::string server;
    // With a server: its user and password, written into registry.ini as DatabaseUser and DatabasePassword for the
    // hosts. Empty: the DatabaseUser and DatabasePassword settings this process reads; a server without either
    // a password given here or a DatabasePassword setting is refused before anything is made.
    std::string databaseUser;
    std::string databasePassword;
    // The registry file to write; empty: DIR.settings/registry.ini beside the root (see above). The stores go into
    // the folder Stores beside the registry file.
    std::string registryFile;
};

struct DataRootSite {
    std::string name;      // the site folder's name (the SSITE row): as given, or as an existing folder spells it
    std::string folder;    // the site folder, without a trailing "/"
    bool created = false;  // false: an existing site database was kept
};

struct DataRootResult {
    std::string root;                // absolute, with a trailing "/" (the DataPath written into registry.ini)
    std::string masterFile;          // Datamain/Datamain.fdb
    std::string templateFile;        // Data/Data.fdb
    std::string registryFile;        // the registry file written (absolute)
    std::vector<std::string> notes;  // what the run moved out of an earlier root, for the operator
    bool masterCreated = false;
    bool templateCreated = false;
    std::vector<DataRootSite> sites;
    std::string drawnAdminPassword;  // the password drawn for the administrators this run made; "" when none
};

// The folder of the SQL files: $TESSALY_SQL_DIR when set, else share/tessaly/db beside the installed program,
// else db/ of the source tree this was built from. Throws EDataRootError when none holds site.sql.
std::string DefaultSqlDir();

// The default registry file of a root folder: DIR.settings/registry.ini beside it. Throws EDataRootError for a
// root without a name of its own ("/").
std::string DefaultRegistryFile(const std::string& root);

// Makes or completes the data root. Throws EDataRootError for a bad option (an empty root, a site name outside
// the safe alphabet of core::IsSafeSiteName, an empty password, a server that is not "host" or "host/port", a
// server without a password) and passes
// on database and file errors. A database file this call created and could not finish is removed again.
DataRootResult MakeDataRoot(const DataRootOptions& options);

}  // namespace tools
