// mkdataroot DIR [--site NAME]... [--admin-password PW] [--demo] [--sql-dir DIR] [--server HOST/PORT [--db-user NAME]
//            [--db-password PW]] [--registry FILE]
// mkdataroot DIR --lock-folder
//
// Makes a data root (or completes an existing one): see tools/DataRoot.h.
#include <cstdlib>
#include <filesystem>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

// The same text is printed for --help, after every usage error, and when no folder is given.
constexpr const char* kUsage =
    "usage: mkdataroot DIR [--site NAME]... [--admin-password PW] [--demo] [--sql-dir DIR] [--server HOST/PORT\n"
    "                  [--db-user NAME] [--db-password PW]] [--registry FILE]\n"
    "  Makes the data root DIR: Datamain/Datamain.fdb, the template Data/Data.fdb, Addrbooks/NAME/Data.fdb per\n"
    "  site (default: one site \"Default\"), Tessaly.ini, and beside DIR (not in it, so that nothing serving DIR\n"
    "  can hand them out) DIR.settings/registry.ini (set TESSALY_REGISTRY to it) and, with --demo, the stores in\n"
    "  DIR.settings/Stores. An existing root is completed, never overwritten; a DIR/registry.ini of an earlier\n"
    "  root and the stores it keeps in DIR are moved beside it.\n"
    "  --site NAME          a site: letters (A-Z, a-z), digits, \"-\", \"_\" and \".\" (not first)\n"
    "  --admin-password PW  each site gets the administrator \"admin\" with this password; on an existing root\n"
    "                       the administrator's password is set to it again (TESSALY_ADMIN_PASSWORD in the\n"
    "                       environment gives the password of new administrators only)\n"
    "  --demo               a few contacts, events, tasks and an order in each new site; without a password,\n"
    "                       a new administrator gets one drawn at random, printed once\n"
    "  --sql-dir DIR        the folder of site.sql, site-seed.sql, master.sql, master-seed.sql\n"
    "  --server HOST/PORT   make and open the databases through that Firebird server (it must reach DIR by the\n"
    "                       same path) and name it as DatabaseServer in registry.ini\n"
    "  --db-user NAME       the server's user (TESSALY_DB_USER; default: the DatabaseUser setting, else SYSDBA)\n"
    "  --db-password PW     its password (TESSALY_DB_PASSWORD, which keeps it out of the process list; default:\n"
    "                       the DatabasePassword setting); both go into registry.ini for the hosts\n"
    "  --registry FILE      write the registry file there instead (the stores go beside it)\n"
    "  --lock-folder        make nothing: print the folder where the engine keeps the root's lock tables (for\n"
    "                       FIREBIRD_LOCK when gbak or gfix runs beside the server)\n";

}  // namespace

int main(int argc, char** argv)
{
    tools::DataRootOptions options;
    bool lockFolderOnly = false;
    bool serverLogin = false;  // --db-user or --db-password given
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument and advances i past it. A missing value throws
        // invalid_argument, which the catch below turns into exit code 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        try {
            if (arg == "--site")
                options.sites.push_back(value());
            else if (arg == "--admin-password") {
                options.adminPassword = value();
                // The option also asks for existing administrators to be reset.
                // TESSALY_ADMIN_PASSWORD, read later, sets only adminPassword, so it reaches new
                // administrators only.
                options.resetAdminPassword = true;
            } else if (arg == "--demo")
                options.demo = true;
            else if (arg == "--sql-dir")
                options.sqlDir = value();
            else if (arg == "--server")
                options.server = value();
            else if (arg == "--db-user" || arg == "--db-password") {
                (arg == "--db-user" ? options.databaseUser : options.databasePassword) = value();
                // Only options set this flag, not environment variables, so TESSALY_DB_USER or
                // TESSALY_DB_PASSWORD without --server is not refused.
                serverLogin = true;
            } else if (arg == "--registry")
                options.registryFile = value();
            else if (arg == "--lock-folder")
                lockFolderOnly = true;
            else if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                // Help stops the parse at once and exits 0; arguments after it are not read.
                return 0;
            } else if (!arg.empty() && arg[0] == '-')
                throw std::invalid_argument("unknown option " + arg);
            else if (options.root.empty())
                options.root = arg;
            else
                throw std::invalid_argument("more than one folder given");
        } catch (const std::invalid_argument& e) {
            std::cerr << "mkdataroot: " << e.what() << "\n" << kUsage;
            // Exit code 2 marks a usage error, and 1 (below) marks a failed run.
            return 2;
        }
    }
    if (options.root.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (serverLogin && options.server.empty()) {
        std::cerr << "mkdataroot: --db-user and --db-password go with --server\n" << kUsage;
        return 2;
    }
    // Only the root path is used here: nothing is created, and the other options are ignored.
    if (lockFolderOnly) {
        // For gbak and gfix beside a running server: FIREBIRD_LOCK=$(mkdataroot ROOT --lock-folder).
        const std::string folder = db::DataRootLockFolder(options.root);
        // An empty result means the path is not a folder.
        if (folder.empty()) {
            std::cerr << "mkdataroot: " << options.root << " is not a folder\n";
            return 1;
        }
        std::cout << folder << "\n";
        return 0;
    }
    // The command line wins: each variable is read only when its option is still empty, and an
    // empty variable counts as unset.
    if (!options.adminPassword)
        if (const char* env = std::getenv("TESSALY_ADMIN_PASSWORD"); env && *env) options.adminPassword = env;
    if (options.databaseUser.empty())
        if (const char* env = std::getenv("TESSALY_DB_USER"); env && *env) options.databaseUser = env;
    if (options.databasePassword.empty())
        if (const char* env = std::getenv("TESSALY_DB_PASSWORD"); env && *env) options.databasePassword = env;

    // A demo root made by hand has an administrator who can log in.
    options.drawAdminPassword = options.demo && !options.adminPassword;

    // A root this run starts is taken away again when the run fails: nothing half made is left to be served.
    std::error_code existsError;
    // If existence cannot be checked, the error counts as "existed", so the failure path never
    // removes a folder it could not see.
    const bool rootExisted = std::filesystem::exists(options.root, existsError) || existsError;
    try {
        // The engine keeps its locks in the root's own folder, as every program of the root will.
        std::filesystem::create_directories(options.root);
        db::UseDataRootLocks(options.root);
        tools::DataRootResult result = tools::MakeDataRoot(options);
        // Each made or kept item gets one output line, with the master database first, then the
        // template, then the sites.
        auto say = [](bool made) { return made ? "made " : "kept "; };
        std::cout << say(result.masterCreated) << result.masterFile << "\n"
                  << say(result.templateCreated) << result.templateFile << "\n";
        for (const tools::DataRootSite& site : result.sites)
            std::cout << say(site.created) << "site " << site.name << " in " << site.folder << "\n";
        for (const std::string& note : result.notes) std::cout << note << "\n";
        // The drawn password is printed here and nowhere else.
        if (!result.drawnAdminPassword.empty())
            std::cout << "the administrator \"admin\" has the password " << result.drawnAdminPassword
                      << " (shown only now; mkdataroot " << result.root << " --admin-password PW sets another)\n";
        std::cout << "data root " << result.root << "\n"
                  << "use it with: export TESSALY_REGISTRY=" << result.registryFile << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "mkdataroot: " << e.what() << "\n";
        // The server's own words for a wrong user or password name neither the options nor the settings.
        if (!options.server.empty() && std::string(e.what()).find("user name and password") != std::string::npos)
            std::cerr << "mkdataroot: the server " << options.server
                      << " refused the login: give its user and password with --db-user NAME and --db-password PW "
                         "(or TESSALY_DB_USER and TESSALY_DB_PASSWORD)\n";
        // Only a root this run started is removed; an existing root is left with whatever the run
        // added.
        if (!rootExisted) {
            // The pooled attachments are dropped first, so that none made during the run still
            // refers to files about to be removed.
            db::DropPooledAttachments();
            std::error_code ec;
            // The error_code form does not throw; a failed removal is reported on the next line
            // instead.
            std::filesystem::remove_all(options.root, ec);
            std::cerr << "mkdataroot: " << options.root
                      << (ec ? " is left as it is (" + ec.message() + ")" : std::string(" was not made")) << "\n";
        }
        return 1;
    }
}
