#include "tools/DataRoot.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/Cipher.h"
#include "core/Helpers.h"
#include "core/SiteState.h"
#include "core/SiteLock.h"
#include "core/SiteUpgrade.h"
#include "platform/Accounts.h"
#include "platform/ComputerName.h"
#include "platform/DateTime.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/PasswordHash.h"
#include "platform/Metabase.h"
#include "platform/Store.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace fs = std::filesystem;

namespace tools {

namespace {

constexpr const char* kAdminName = "admin";
constexpr int kNumAllowed = 5;  // the user count a new site is given by the site administration

// ---- files ---------------------------------------------------------------------------------------------------

bool HoldsSql(const std::string& dir)
{
    std::error_code ec;
    return !dir.empty() && fs::is_regular_file(fs::path(dir) / "site.sql", ec);
}

std::string ReadSqlFile(const std::string& dir, const std::string& name)
{
    fs::path path = fs::path(dir) / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EDataRootError("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A site is named by the operator's text: held to the safe alphabet of every new site.
void CheckSiteName(const std::string& name)
{
    if (const std::string why = core::SafeSiteNameError(name); !why.empty())
        throw EDataRootError(why + ": " +
                             nlohmann::json(name).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// ---- rows ----------------------------------------------------------------------------------------------------

struct TValue {
    enum class TKind { Null, Text, Integer, Float, Stamp } kind = TKind::Null;
    std::string text;
    double number = 0;
};

TValue Text(std::string value) { return {TValue::TKind::Text, std::move(value), 0}; }
TValue Int(int value) { return {TValue::TKind::Integer, {}, static_cast<double>(value)}; }
TValue Money(double value) { return {TValue::TKind::Float, {}, value}; }
TValue Stamp(platform::TDateTime value) { return {TValue::TKind::Stamp, {}, value}; }
TValue TextOrNull(const std::string& value) { return value.empty() ? TValue{} : Text(value); }

using TRow = std::vector<std::pair<std::string, TValue>>;

// INSERT of one row; the table and column names are this file's own constants or the database's own names.
void Insert(db::TDatabase& database, db::TTransaction& transaction, const std::string& table, const TRow& row)
{
    std::string columns;
    std::string marks;
    for (const auto& [name, value] : row) {
        columns += (columns.empty() ? "" : ", ") + name;
        marks += marks.empty() ? "?" : ", ?";
    }
    db::TQuery query(database, transaction);
    query.SetSQL("INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")");
    for (std::size_t i = 0; i < row.size(); ++i) {
        const TValue& value = row[i].second;
        db::TParam& param = query.Param(i);
        switch (value.kind) {
        case TValue::TKind::Null: param.Clear(); break;
        case TValue::TKind::Text: param.SetAsString(value.text); break;
        case TValue::TKind::Integer: param.SetAsInteger(static_cast<int>(value.number)); break;
        case TValue::TKind::Float: param.SetAsFloat(value.number); break;
        case TValue::TKind::Stamp: param.SetAsDateTime(value.number); break;
        }
    }
    query.ExecSQL();
}

std::int64_t CountRows(db::TDatabase& database, db::TTransaction& transaction, const std::string& sql,
                       const std::string& param)
{
    db::TQuery query(database, transaction);
    query.SetSQL(sql);
    if (query.ParamCount() > 0) query.Param(0).SetAsString(param);
    query.Open();
    return query.Field(0).AsInt64();
}

// ---- databases -----------------------------------------------------------------------------------------------

// What a killed run left of the database file (a half-made "<file>.making", a lone set-aside copy) is put right and
// noted for the operator.
void RepairDatabase(const std::string& file, std::vector<std::string>& notes)
{
    for (const std::string& line : platform::RepairInterruptedReplace(file, {file + ".making"})) notes.push_back(line);
}

// A new database from a table script and its seed script, made under "<file>.making" and put in place, synced, only
// when whole: a kill leaves no half-made database under the real name (RepairDatabase removes what it leaves).
void MakeDatabase(const std::string& file, const std::string& tablesSql, const std::string& seedSql)
{
    const std::string making = file + ".making";
    db::CreateDatabase(making);
    try {
        db::TDatabase database;
        database.SetFileName(making);
        database.Open();
        db::ExecuteScript(database, tablesSql);
        db::ExecuteScript(database, seedSql);
        database.Close();
        db::DropPooledAttachments(making);
        std::string error;
        if (!platform::InstallNewFile(making, file, error)) throw EDataRootError(error);
    } catch (...) {
        db::DropPooledAttachments(making);
        std::error_code ec;
        fs::remove(making, ec);
        throw;
    }
}

// The administrator "admin" with every right and the calendar hours a new user gets. The key of the user "admin"
// (new or existing) is returned; an existing one keeps its password.
// The USERID of the user "admin", "" when the site has none.
std::string AdministratorId(db::TDatabase& database)
{
    db::TTransaction transaction(database);
    transaction.StartTransaction();
    db::TQuery query(database, transaction);
    query.SetSQL("SELECT USERID FROM USERS WHERE USERNAME = ?");
    query.Param(0).SetAsString(kAdminName);
    query.Open();
    std::string userId = query.IsEmpty() ? std::string() : query.FieldByName("USERID").AsString();
    query.Close();
    transaction.Commit();
    return userId;
}

// The administrator's USERID; made with the password when missing, and given it when reset is set.
std::string EnsureAdministrator(db::TDatabase& database, const std::string& password, bool reset)
{
    if (std::string userId = AdministratorId(database); !userId.empty()) {
        if (reset) {
            db::TTransaction transaction(database);
            transaction.StartTransaction();
            db::TQuery query(database, transaction);
            query.SetSQL("UPDATE USERS SET PASSWORD = ? WHERE USERID = ?");
            query.Param(0).SetAsString(core::DoEncrypt(password));
            query.Param(1).SetAsString(userId);
            query.ExecSQL();
            transaction.Commit();
        }
        return userId;
    }
    return core::AddSiteAdministrator(database, kAdminName, password);
}

// A few rows to look at: contacts, a calendar with events, tasks, products and an invoice with two lines.
void AddDemoRows(db::TDatabase& database, const std::string& ownerId)
{
    db::TTransaction transaction(database);
    transaction.StartTransaction();
    const TValue owner = TextOrNull(ownerId);
    const platform::TDateTime now = platform::Now();
    const platform::TDateTime today = platform::DateOf(now);
    auto at = [&](int days, int hour, int minute) { return today + days + platform::EncodeTime(hour, minute, 0, 0); };

    struct TContact {
        const char *mrMs, *name, *surname, *company, *email, *phone, *idStatus, *city, *state, *country;
    };
    const TContact contacts[] = {
        {"Mr", "John", "Smith", "Acme Corporation", "john.smith@example.com", "+1 212 555 0101", "Customer", "New York",
         "New York", "United States"},
        {"Ms", "Maria", "Garcia", "Globex", "maria.garcia@example.com", "+34 91 555 0102", "Lead", "Madrid", "",
         "Spain"},
        {"Dr", "Hans", "Müller", "Initech GmbH", "hans.mueller@example.com", "+49 30 555 0103", "Prospect", "Berlin",
         "", "Germany"},
        {"Mrs", "Yuki", "Tanaka", "Umbrella KK", "yuki.tanaka@example.com", "+81 3 5555 0104", "Contact", "Tokyo", "",
         "Japan"},
    };
    std::vector<std::string> contactIds;
    int myId = 0;
    for (const TContact& c : contacts) {
        std::string key = core::NewUnique_id();
        contactIds.push_back(key);
        Insert(database, transaction, "ADDRBOOK",
               {{"UNIQUE_ID", Text(key)},
                {"MYID", Int(++myId)},
                {"DIRTY", Int(1)},
                {"DEL", Int(0)},
                {"MR_MS", Text(c.mrMs)},
                {"CTIME", Stamp(now)},
                {"ETIME", Stamp(now)},
                {"RECTYPE", Text("Individual")},
                {"PUB_STATUS", Money(1)},
                {"COMPANY", Text(c.company)},
                {"NAME", Text(c.name)},
                {"SURNAME", Text(c.surname)},
                {"CITY", Text(c.city)},
                {"STATE", Text(c.state)},
                {"COUNTRY", Text(c.country)},
                {"IDSTATUS", Text(c.idStatus)},
                {"PHONE", Text(c.phone)},
                {"EMAIL", Text(c.email)},
                {"CREATOR", Text("Public")},
                {"OWNER", Text("Public")},
                {"APPLYTAX1", Int(0)},
                {"APPLYTAX2", Int(0)},
                {"APPLYTAX3", Int(0)},
                {"MODIFIED", Stamp(now)},
                {"USERID", owner}});
        Insert(database, transaction, "CUSTVALUES", {{"UNIQUE_ID", Text(key)}});
    }

    const std::string calendarId = core::NewUnique_id();
    Insert(database, transaction, "RESOURCE",
           {{"CALID", Text(calendarId)},
            {"USERID", owner},
            {"RESNAME", Text("My Calendar")},
            {"RESCOLOR", Text("#00ff99")},
            {"ACTIVE", Int(1)},
            {"PUBLIC", Int(0)},
            {"ALLOWMODS", Int(0)}});
    struct TEvent {
        const char* caption;
        int contact, day, startHour, endHour, allDay;
    };
    const TEvent events[] = {{"Meeting with John Smith", 0, 0, 10, 11, 0},
                             {"Call Maria Garcia about the offer", 1, 1, 14, 15, 0},
                             {"Trade show", -1, 3, 0, 0, 1}};
    for (const TEvent& e : events) {
        Insert(database, transaction, "EVENTS",
               {{"EVENTID", Text(core::NewUnique_id())},
                {"UNIQUE_ID", e.contact >= 0 ? Text(contactIds[e.contact]) : TValue{}},
                {"USERID", owner},
                {"CALID", Text(calendarId)},
                {"CAPTION", Text(e.caption)},
                {"FSTART", Stamp(at(e.day, e.startHour, 0))},
                {"FINISH", Stamp(e.allDay ? at(e.day, 23, 59) : at(e.day, e.endHour, 0))},
                {"ALLDAY", Int(e.allDay)},
                {"MESS", Text("")},
                {"REMPOPUP", Int(0)},
                {"REMPOPMIN", Int(10)},
                {"REMEMAIL", Int(0)},
                {"REMEMLMIN", Int(10)},
                {"MODIFIED", Stamp(now)}});
    }

    struct TTask {
        const char *subject, *status;
        int contact, dueDay, completed;
    };
    const TTask tasks[] = {{"Send the proposal to Acme", "In Progress", 0, 2, 0},
                           {"Prepare the quarterly report", "Not Started", -1, 7, 0},
                           {"Follow up with Globex", "Completed", 1, -1, 1}};
    for (const TTask& t : tasks) {
        Insert(database, transaction, "TASKPAD",
               {{"TASK_ID", Text(core::NewUnique_id())},
                {"UNIQUE_ID", t.contact >= 0 ? Text(contactIds[t.contact]) : TValue{}},
                {"USERID", owner},
                {"SUBJECT", Text(t.subject)},
                {"DUEDATE", Stamp(at(t.dueDay, 17, 0))},
                {"COMPDATE", t.completed ? Stamp(now) : TValue{}},
                {"COMPLETED", Int(t.completed)},
                {"STATUS", Text(t.status)},
                {"PRIORITY", Text("3")},
                {"MODIFIED", Stamp(now)}});
    }

    struct TLine {
        const char *prodId, *name, *description;
        double quantity, unitPrice;
    };
    const TLine lines[] = {{"P100", "Widget", "Standard widget", 2, 50},
                           {"S200", "Service hour", "One hour of on-site service", 1, 25}};
    for (const TLine& l : lines)
        Insert(database, transaction, "PRODUCTS",
               {{"UNIQPRODID", Text(core::NewUnique_id())},
                {"PRODID", Text(l.prodId)},
                {"PRODNAME", Text(l.name)},
                {"PRODDESC", Text(l.description)},
                {"CATEGORY", Text("General")},
                {"UNITPRICE", Money(l.unitPrice)}});

    const std::string orderId = core::NewUnique_id();
    double total = 0;
    for (const TLine& l : lines) total += l.quantity * l.unitPrice;
    const std::string billTo = "John Smith\r\nAcme Corporation\r\nNew York";
    Insert(database, transaction, "ORDERS",
           {{"OUNIQUE_ID", Text(orderId)},
            {"UNIQUE_ID", Text(contactIds[0])},
            {"USERID", owner},
            {"TRANS_TYPE", Text("Invoice")},
            {"SURNAME", Text("Smith")},
            {"NAME", Text("John")},
            {"COMPANY", Text("Acme Corporation")},
            {"INVOICE_ID", Text("1000")},
            {"ORDER_ID", Text("1000")},
            {"INV_DATE", Stamp(now)},
            {"ORDERDATE", Stamp(now)},
            {"SUB_BEFORE", Money(total)},
            {"SUB_TOTAL", Money(total)},
            {"THETOTAL", Money(total)},
            {"TAX1", Money(0)},
            {"TAX2", Money(0)},
            {"TAX3", Money(0)},
            {"SHIPPING", Money(0)},
            {"FINALAMT", Money(total)},
            {"BILLTO", Text(billTo)},
            {"SHIPTO", Text(billTo)},
            {"TERMS", Text("30 days")},
            {"LANGUAGE", Text("ENGLISH")},
            {"LOCALEID", Int(1033)},
            {"EXCH_RATE", Money(1)}});
    int sortOrder = 0;
    for (const TLine& l : lines)
        Insert(database, transaction, "ITEMS",
               {{"UNIQITEMID", Text(core::NewUnique_id())},
                {"OUNIQUE_ID", Text(orderId)},
                {"ORDER_ID", Text("1000")},
                {"PRODID", Text(l.prodId)},
                {"PRODNAME", Text(l.name)},
                {"PRODDESC", Text(l.description)},
                {"QUANTITY", Money(l.quantity)},
                {"UNITPRICE", Money(l.unitPrice)},
                {"DISCPERC", Money(0)},
                {"DISCOUNT", Money(0)},
                {"AMOUNT", Money(l.quantity * l.unitPrice)},
                {"TAXABLE", Int(1)},
                {"TAX1", Money(0)},
                {"TAX2", Money(0)},
                {"TAX3", Money(0)},
                {"SHIPPING", Money(0)},
                {"SORTORDER", Int(++sortOrder)},
                {"MODIFIED", Stamp(now)}});
    transaction.Commit();
}

std::string FolderOf(const std::string& root, const std::string& name)
{
    return platform::ResolvePath(root, name, true);
}

// The .sql files of a folder in name order (none when the folder is missing).
std::vector<fs::path> SqlFilesOf(const fs::path& dir)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".sql") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The further seed rows of one database, one file per feature (its captions, its lookup rows), in name order.
std::string SeedFilesText(const fs::path& dir)
{
    std::string text;
    for (const fs::path& file : SqlFilesOf(dir))
        text += "\n" + ReadSqlFile(file.parent_path().string(), file.filename().string()) + "\n";
    return text;
}

// Runs every demo script of a folder on a database; "{{OWNER}}" in a script stands for the administrator's
// user id (one of our own keys, digits only).
void RunDemoScripts(const fs::path& dir, const std::string& databaseFile, const std::string& ownerId)
{
    const std::vector<fs::path> files = SqlFilesOf(dir);
    if (files.empty()) return;
    db::TDatabase database;
    database.SetFileName(databaseFile);
    database.Open();
    for (const fs::path& file : files) {
        std::string text = ReadSqlFile(file.parent_path().string(), file.filename().string());
        text = platform::ReplaceAll(text, "{{OWNER}}", ownerId);
        try {
            db::ExecuteScript(database, text);
        } catch (const std::exception& e) {
            throw EDataRootError("demo script " + file.string() + ": " + e.what());
        }
    }
    database.Close();
}

// The files an installation ships into its data root (page templates, include files): every file of the
// folder that the root lacks; existing files are kept, so an operator's edits survive a second run.
void CopyShippedFiles(const fs::path& shippedDir, const fs::path& root)
{
    std::error_code ec;
    if (!fs::is_directory(shippedDir, ec)) return;
    for (const auto& entry : fs::recursive_directory_iterator(shippedDir)) {
        if (entry.is_directory()) continue;
        const std::string target =
            platform::ResolveFilePath(root.string(), fs::relative(entry.path(), shippedDir).string(), true);
        if (!fs::exists(target)) fs::copy_file(entry.path(), target);
    }
}

}  // namespace

std::string DefaultSqlDir()
{
    if (const std::string env = platform::GetEnvOr("TESSALY_SQL_DIR"); !env.empty()) {
        if (!HoldsSql(env)) throw EDataRootError("TESSALY_SQL_DIR (" + env + ") holds no site.sql");
        return env;
    }
    std::string installed = platform::ExecutableFolder() + "/../share/tessaly/db";
    if (HoldsSql(installed)) return fs::path(installed).lexically_normal().string();
#ifdef TESSALY_DB_SOURCE_DIR
    if (HoldsSql(TESSALY_DB_SOURCE_DIR)) return TESSALY_DB_SOURCE_DIR;
#endif
    throw EDataRootError("the SQL files of the databases were not found: set TESSALY_SQL_DIR or use --sql-dir");
}

namespace {

// The stores of the account library's stand-ins for a demo root, in the folder Stores beside the registry file,
// named by StoreFolder in it: the user "admin" (with the administrator password when one is given) in
// Administrators, the web server's default site, the mail service, stopped, and the COM+ catalog. Stores that
// exist are kept; with reset, the administrator's password is set again.
void AddDemoStores(const std::string& registryFile, const std::optional<std::string>& adminPassword, bool reset)
{
    const std::string folder = fs::path(registryFile).parent_path().string() + "/Stores";
    platform::TIniFile registry(registryFile);
    if (!registry.ValueExists(platform::kControlKey, "StoreFolder"))
        registry.WriteString(platform::kControlKey, "StoreFolder", folder);
    platform::UpdateStoreFile(folder + "/accounts.json", [&](nlohmann::json& doc) {
        if (!doc.empty()) {
            if (!reset || !adminPassword || !doc.contains("users") || !doc["users"].is_array()) return false;
            bool changed = false;
            for (nlohmann::json& user : doc["users"])
                if (user.is_object() && user.value("name", "") == kAdminName) {
                    user["password"] = platform::HashSecret(*adminPassword);
                    changed = true;
                }
            return changed;
        }
        nlohmann::json admin = {{"name", "admin"},
                                {"fullName", "Administrator"},
                                {"description", "Administrator of the server"},
                                {"password", ""}};
        if (adminPassword) admin["password"] = platform::HashSecret(*adminPassword);
        doc["users"] = nlohmann::json::array({admin});
        doc["groups"] = nlohmann::json::array({{{"name", "Administrators"},
                                                {"description", "Administrators have complete and unrestricted access"},
                                                {"groupType", 4},
                                                {"members", {"WinNT://" + platform::ComputerName() + "/admin"}}}});
        return true;
    });
    platform::UpdateStoreFile(folder + "/" + platform::kMetabaseStore, [](nlohmann::json& doc) {
        if (!doc.empty()) return false;
        doc["W3SVC"] = {
            {"class", "IIsWebService"},
            {"properties", nlohmann::json::object()},
            {"children", nlohmann::json::array(
                             {{{"name", "1"},
                               {"class", "IIsWebServer"},
                               {"properties", {{"ServerComment", "Default Web Site"}, {"ServerBindings", {":80:"}}}},
                               {"children", nlohmann::json::array()}}})}};
        return true;
    });
    // The COM+ catalog as an installation leaves it: the application of the libraries runs as the interactive user.
    platform::UpdateStoreFile(folder + "/complus.json", [](nlohmann::json& doc) {
        if (!doc.empty()) return false;
        doc["applications"] = {{{"name", "DIRUzez"}, {"identity", "Interactive User"}}};
        return true;
    });
    platform::UpdateStoreFile(folder + "/" + platform::kServicesStore, [](nlohmann::json& doc) {
        if (!doc.empty()) return false;
        doc["services"] = {{{"name", "TessalyEmail"},
                            {"status", 1},
                            {"account", "LocalSystem"},
                            {"startType", "manual"},
                            {"pendingSeconds", 1}}};
        return true;
    });
}

// A server as the connection string takes it: a host name or address, optionally "/" and a port number.
void CheckServer(const std::string& server)
{
    if (server.empty()) return;
    const std::size_t slash = server.find('/');
    const std::string host = server.substr(0, slash);
    const bool hostOk =
        !host.empty() && host.size() <= 255 &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") == std::string::npos;
    bool portOk = true;
    if (slash != std::string::npos) {
        const std::string port = server.substr(slash + 1);
        portOk = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoi(port) >= 1 && std::stoi(port) <= 65535;
    }
    if (!hostOk || !portOk)
        throw EDataRootError("the database server must be given as HOST or HOST/PORT, not \"" + server + "\"");
}

// A folder or file moved to target (which must not exist), also onto another file system.
void MoveTo(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    fs::rename(source, target, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link)
        throw EDataRootError("cannot move " + source.string() + " to " + target.string() + ": " + ec.message());
    fs::copy(source, target, fs::copy_options::recursive);
    fs::remove_all(source);
}

// A root made when its registry file (and the stores it names) lay inside it: both go beside the root, to the
// registry file given, with everything they hold; StoreFolder then names the stores' new place. A registry file
// already at the new place wins: the earlier one is left where it is, and a note says so.
void MoveEarlierSettings(const std::string& root, const std::string& registryFile, std::vector<std::string>& notes)
{
    const fs::path earlier = fs::path(root) / "registry.ini";
    std::error_code ec;
    if (!fs::is_regular_file(earlier, ec)) return;
    if (fs::exists(registryFile, ec)) {
        notes.push_back("left " + earlier.string() + " as it is: " + registryFile + " is used (remove the one " +
                        "inside the data root)");
        return;
    }
    MoveTo(earlier, registryFile);
    fs::remove(earlier.string() + ".lock", ec);  // the writers' lock file goes with it
    notes.push_back("moved " + earlier.string() + " to " + registryFile);
    platform::TIniFile registry(registryFile);
    const std::string stores = registry.ReadString(platform::kControlKey, "StoreFolder", "");
    if (stores.empty()) return;
    const fs::path storesPath = fs::weakly_canonical(stores, ec);
    const fs::path inside = storesPath.lexically_relative(fs::weakly_canonical(root, ec));
    if (inside.empty() || *inside.begin() == ".." || inside == ".") return;  // already outside the root
    const fs::path target = fs::path(registryFile).parent_path() / "Stores";
    if (fs::exists(target, ec)) {
        notes.push_back("left the stores in " + storesPath.string() + ": " + target.string() + " exists");
        return;
    }
    if (fs::is_directory(storesPath, ec)) {
        MoveTo(storesPath, target);
        notes.push_back("moved " + storesPath.string() + " to " + target.string());
    }
    registry.WriteString(platform::kControlKey, "StoreFolder", target.string());
}

}  // namespace

std::string DefaultRegistryFile(const std::string& root)
{
    fs::path path = fs::absolute(root).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    if (path.filename().empty() || path == path.root_path())
        throw EDataRootError("the data root needs a folder name of its own, not " + root);
    return path.string() + ".settings/registry.ini";
}

DataRootResult MakeDataRoot(const DataRootOptions& options)
{
    if (options.root.empty()) throw EDataRootError("no data root folder given");
    const std::string registryFile = options.registryFile.empty()
                                         ? DefaultRegistryFile(options.root)
                                         : fs::absolute(options.registryFile).lexically_normal().string();
    if (options.adminPassword && options.adminPassword->empty())
        throw EDataRootError("the administrator password must not be empty");
    CheckServer(options.server);
    if (!options.server.empty() && options.databasePassword.empty() &&
        platform::ReadSetting("DatabasePassword", "").empty())
        throw EDataRootError(
            "the database server " + options.server + " needs the password of its user " +
            (options.databaseUser.empty() ? platform::ReadSetting("DatabaseUser", "SYSDBA") : options.databaseUser) +
            ": give it with --db-password PW or TESSALY_DB_PASSWORD (the user with --db-user NAME "
            "or TESSALY_DB_USER; default SYSDBA)");
    // Every database of the root is made and opened through the named server from here on.
    std::optional<db::TServerScope> serverScope;
    if (!options.server.empty()) serverScope.emplace(options.server, options.databaseUser, options.databasePassword);
    std::vector<std::string> sites;
    std::set<std::string> seen;
    for (const std::string& name : options.sites.empty() ? std::vector<std::string>{"Default"} : options.sites) {
        CheckSiteName(name);
        if (seen.insert(Upper(name)).second) sites.push_back(name);
    }

    const std::string sqlDir = options.sqlDir.empty() ? DefaultSqlDir() : options.sqlDir;
    const std::string siteSql = ReadSqlFile(sqlDir, "site.sql");
    const std::string siteSeedSql =
        ReadSqlFile(sqlDir, "site-seed.sql") + SeedFilesText(fs::path(sqlDir) / "seed" / "site");
    const std::string masterSql = ReadSqlFile(sqlDir, "master.sql");
    const std::string masterSeedSql =
        ReadSqlFile(sqlDir, "master-seed.sql") + SeedFilesText(fs::path(sqlDir) / "seed" / "master");

    DataRootResult result;
    fs::path rootPath = fs::absolute(options.root).lexically_normal();
    std::string root = rootPath.string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    fs::create_directories(root);
    result.root = root + "/";

    // The master database and the template of every site.
    result.masterFile = platform::ResolveFilePath(FolderOf(root, "Datamain"), "Datamain.fdb");
    RepairDatabase(result.masterFile, result.notes);
    if (!fs::exists(result.masterFile)) {
        MakeDatabase(result.masterFile, masterSql, masterSeedSql);
        result.masterCreated = true;
    }
    const std::string templateDir = FolderOf(root, "Data");
    result.templateFile = platform::ResolveFilePath(templateDir, "Data.fdb");
    RepairDatabase(result.templateFile, result.notes);
    if (!fs::exists(result.templateFile)) {
        MakeDatabase(result.templateFile, siteSql, siteSeedSql);
        result.templateCreated = true;
    }
    // The template is copied as a file: no attachment may hold pages of it in a cache.
    db::DropPooledAttachments(result.templateFile);

    // The sites: a copy of the template tree each, the administrator, the demo rows.
    const std::string addrbooks = FolderOf(root, "Addrbooks");
    // The version of this build, which every program and library of it carries.
    const std::string version = core::FileVersionGet("/proc/self/exe");
    std::vector<std::int64_t> userCounts;
    for (const std::string& name : sites) {
        // Not while an upgrade of the site runs (it may have the site's folder set aside).
        const core::TSiteLock siteLock(root, name);
        core::RestoreSiteSetAside(root, name);
        DataRootSite site;
        site.folder = FolderOf(addrbooks, name);
        site.name = fs::path(site.folder).filename().string();  // an existing folder keeps its spelling
        std::string dataFile = platform::ResolveFilePath(site.folder, "Data.fdb");
        if (!fs::exists(dataFile)) {
            core::CopyFolderTree(templateDir, site.folder, true);  // the site folder lacks files only
            dataFile = platform::ResolveFilePath(site.folder, "Data.fdb");
            site.created = true;
        }
        db::TDatabase database;
        database.SetFileName(dataFile);
        database.Open();
        std::string ownerId;
        if (options.adminPassword) {
            ownerId = EnsureAdministrator(database, *options.adminPassword, options.resetAdminPassword);
        } else if (options.drawAdminPassword) {
            ownerId = AdministratorId(database);
            if (ownerId.empty()) {
                if (result.drawnAdminPassword.empty())
                    result.drawnAdminPassword = platform::RandomText(core::kDrawnPasswordLetters, 16);
                ownerId = EnsureAdministrator(database, result.drawnAdminPassword, false);
            }
        }
        if (options.demo && site.created) AddDemoRows(database, ownerId);
        database.Close();
        if (options.demo && site.created) RunDemoScripts(fs::path(sqlDir) / "demo" / "site", dataFile, ownerId);
        // A site made from this build's template is as new as the page engine of this build: its version says so,
        // and GetVersionNumber finds nothing to upgrade.
        if (site.created && !version.empty())
            platform::TIniFile(platform::ResolveFilePath(site.folder, "Tessaly.ini"))
                .WriteString(core::kSiteVersionSection, core::kSiteVersionKey, version);
        database.Open();
        {
            db::TTransaction transaction(database);
            transaction.StartTransaction();
            userCounts.push_back(CountRows(database, transaction, "SELECT COUNT(*) FROM USERS", ""));
            transaction.Commit();
        }
        database.Close();
        result.sites.push_back(site);
    }

    // One SSITE row per site (a row spelt with other letter case counts).
    {
        db::TDatabase master;
        master.SetFileName(result.masterFile);
        master.Open();
        db::TTransaction transaction(master);
        transaction.StartTransaction();
        for (std::size_t i = 0; i < result.sites.size(); ++i) {
            const std::string& name = result.sites[i].name;
            if (CountRows(master, transaction, "SELECT COUNT(*) FROM SSITE WHERE UPPER(SITENAME) = UPPER(?)", name) > 0)
                continue;
            Insert(master, transaction, "SSITE",
                   {{"SITENAME", Text(name)},
                    {"NUMALLOWED", Int(kNumAllowed)},
                    {"NUMUSED", Int(static_cast<int>(userCounts[i]))},
                    {"SUSPEND", Int(0)},
                    {"CREATED", Stamp(platform::Now())}});
        }
        transaction.Commit();
        master.Close();
    }

    if (options.demo && result.masterCreated)
        RunDemoScripts(fs::path(sqlDir) / "demo" / "master", result.masterFile, "");

    // The page templates and other files of the installation.
    CopyShippedFiles(fs::path(sqlDir) / "root", root);

    // The INI hand-shake of the mail collector: idle.
    platform::TIniFile handShake(root + "/Tessaly.ini");
    if (!handShake.ValueExists("Control", "Comment")) handShake.WriteString("Control", "Comment", "Done");

    // The registry file that names this root, beside it (its folder only the owner's), or where the caller put it.
    result.registryFile = registryFile;
    const fs::path settings = fs::path(registryFile).parent_path();
    if (!fs::exists(settings)) {
        fs::create_directories(settings);
        fs::permissions(settings, fs::perms::owner_all);
    }
    if (options.registryFile.empty()) MoveEarlierSettings(root, registryFile, result.notes);
    platform::TIniFile(result.registryFile).WriteString(platform::kControlKey, "DataPath", result.root);
    if (!options.server.empty()) {
        platform::TIniFile registry(result.registryFile);
        registry.WriteString(platform::kControlKey, "DatabaseServer", options.server);
        // The hosts of the root log in as the tool did (the file is its owner's only).
        if (!options.databaseUser.empty())
            registry.WriteString(platform::kControlKey, "DatabaseUser", options.databaseUser);
        if (!options.databasePassword.empty())
            registry.WriteString(platform::kControlKey, "DatabasePassword", options.databasePassword);
    }
    if (options.demo)
        AddDemoStores(result.registryFile,
                      options.adminPassword               ? options.adminPassword
                      : result.drawnAdminPassword.empty() ? std::nullopt
                                                          : std::optional<std::string>(result.drawnAdminPassword),
                      options.resetAdminPassword);
    return result;
}

}  // namespace tools
