/*
 * Runs the services of this computer through one of two back ends: systemd units, or a JSON record
 * of services read and written through the store. ServiceManager picks the back end and Systemd()
 * asks it on every call, so each public function checks the name and then either hands it to the
 * systemd layer or edits the record. In the record, start and stop only mark a pending state with
 * a time; Status reports the settled state once that time has passed, without writing it back.
 * ServiceUnitText builds unit file text with systemd's quoting, WriteServiceUnit stores it, and
 * InstallServiceUnit also reloads systemd. ServiceSleep lets tests replace real waiting.
 */
#include "platform/Services.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Accounts.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Store.h"
#include "platform/Strings.h"
#include "platform/SystemdServices.h"

namespace platform {

namespace {

// Any computer name that IsThisComputer rejects fails as an unreachable RPC server, so only this
// machine's services are ever reached.
void CheckComputer(const std::string& computer)
{
    if (!IsThisComputer(computer)) throw EComError(E_RPC_UNAVAILABLE, "The RPC server is unavailable.");
}

[[noreturn]] void Missing()
{
    throw EComError(E_SERVICE_MISSING, "The specified service does not exist as an installed service.");
}

// Returns a pointer into doc, so edits made inside UpdateStore land in the document it handles.
// Entries that are not objects or have an empty name are skipped, and the first case-insensitive
// match wins. Returns nullptr when there is no "services" array.
nlohmann::json* FindService(nlohmann::json& doc, const std::string& name)
{
    auto it = doc.find("services");
    if (it == doc.end() || !it->is_array()) return nullptr;
    for (auto& service : *it) {
        if (service.is_object() && service.value("name", "") != "" && SameText(service.value("name", ""), name))
            return &service;
    }
    return nullptr;
}

int Status(const nlohmann::json& service)
{
    // Once Now() reaches settlesAt, the target state counts (1 when settlesTo is absent), while
    // the stored status stays as Request left it. Otherwise the stored integer counts, and 8 when
    // it is missing or not an integer.
    const auto settles = service.find("settlesAt");
    if (settles != service.end() && settles->is_number() && Now() >= settles->get<double>())
        return service.value("settlesTo", 1);
    const auto status = service.find("status");
    return status != service.end() && status->is_number_integer() ? status->get<int>() : 8;
}

// Moves a service to its pending state; it settles after its pendingSeconds.
void Request(nlohmann::json& service, int pending, int settled)
{
    const double seconds = service.value("pendingSeconds", 0.0);
    service["status"] = pending;
    // Now() counts in days, so the seconds are divided by 86400. For example, pendingSeconds 3
    // gives a settlesAt about 0.0000347 later. With no pendingSeconds, the state settles at once.
    service["settlesAt"] = Now() + seconds / 86400.0;
    service["settlesTo"] = settled;
}

// Guards g_sleeper. An empty g_sleeper means a real sleep.
std::mutex g_sleeperLock;
std::function<void(int)> g_sleeper;

bool Systemd() { return ServiceManager() == TServiceManager::Systemd; }

// A name that a unit file or systemctl takes as it is: letters, digits, "_", "-", "." and "@", not beginning
// with "-".
bool IsUnitName(const std::string& name)
{
    // Names are capped at 200 characters. A leading "-" is refused so that a command line cannot
    // read the name as an option.
    if (name.empty() || name.size() > 200 || name.front() == '-') return false;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != '@') return false;
    }
    return true;
}

void CheckUnitName(const std::string& name)
{
    if (!IsUnitName(name)) throw EComError(E_INVALIDARG, "not a service name: " + name);
}

// A word of a unit's command line (command: "$" doubled, as systemd expands variables there) or an Environment=
// value: quoted when it holds anything but plain characters, with the quote, the backslash and the specifier sign
// escaped.
std::string UnitWord(const std::string& word, bool command)
{
    // A line break would end the directive and begin another line of the unit file, so it is
    // refused rather than escaped.
    for (const char c : word) {
        if (c == '\n' || c == '\r' || c == '\0')
            throw EComError(E_INVALIDARG, "a line break cannot stand in a unit file");
    }
    // An empty word is not plain, so it comes out as "" and stays one empty argument.
    bool plain = !word.empty();
    for (const char c : word)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string_view("/._-=:,+@").find(c) != std::string_view::npos);
    if (plain) return word;
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        // For example, the command word 50% $HOME is not plain because of the blank, and becomes
        // "50%% $$HOME".
        if (c == '%' || (c == '$' && command)) out += c;  // "%%" is a "%", "$$" a "$"
        out += c;
    }
    return out + "\"";
}

}  // namespace

TServiceManager ServiceManager()
{
    // The setting is read on every call, so an explicit "systemd" or "record" applies at once.
    // Detection runs only once, on the value of the first call, and is logged once. Any other
    // value falls back to that first result.
    const std::string chosen = LowerCase(Trim(ReadSetting("ServiceManager", "")));
    static std::once_flag logged;
    static TServiceManager detected = TServiceManager::Record;
    std::call_once(logged, [&chosen] {
        const bool systemd = chosen.empty() ? systemd::Running() : chosen == "systemd";
        detected = systemd ? TServiceManager::Systemd : TServiceManager::Record;
        std::cerr << (systemd ? "services: systemd units (" : "services: the record services.json (")
                  << (chosen.empty() ? (systemd ? "systemd runs this machine" : "systemd does not run this machine")
                                     : "the setting ServiceManager")
                  << ")" << std::endl;
    });
    if (chosen == "systemd") return TServiceManager::Systemd;
    if (chosen == "record") return TServiceManager::Record;
    return detected;
}

std::string NoAccountText(const std::string& user) { return "There is no account " + user + " on this computer"; }

// Yields "" (no User= line) for an empty account, "LocalSystem" or "root". A "." or this
// computer's domain is stripped, so ".\svc" gives "svc"; any other domain throws. The rest must be
// 1 to 32 characters, begin with a letter or "_", and hold only letters, digits, "_", "-" and ".".
std::string UnitUser(const std::string& account)
{
    std::string user = account;
    if (user.empty() || user == "LocalSystem") return "";
    if (const auto bs = user.find('\\'); bs != std::string::npos) {
        const std::string domain = user.substr(0, bs);
        if (domain != "." && !IsThisComputer(domain))
            throw EComError(E_INVALIDARG, "A unit runs as a user of this computer, not of the domain " + domain + ".");
        user = user.substr(bs + 1);
    }
    bool ok =
        !user.empty() && user.size() <= 32 && (std::isalpha(static_cast<unsigned char>(user[0])) || user[0] == '_');
    for (const char c : user)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
    if (!ok) throw EComError(E_INVALIDARG, "not a user name of this computer: " + user);
    return user == "root" ? "" : user;
}

std::string ServiceUnitText(const TServiceUnit& unit)
{
    CheckUnitName(unit.name);
    // systemd needs an absolute program path in ExecStart.
    if (unit.command.empty() || unit.command.front().empty() || unit.command.front().front() != '/')
        throw EComError(E_INVALIDARG, "a unit's program is named by its full path");
    std::string command;
    for (const std::string& word : unit.command) command += (command.empty() ? "" : " ") + UnitWord(word, true);
    std::string description = unit.description.empty() ? unit.name : unit.description;
    // The description must stay on the Description= line, and its "%" is doubled below because
    // systemd would read it as a specifier.
    for (char& c : description) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::string text = "# Written by the Tessaly setup. The logon account is the drop-in " + unit.name +
                       ".service.d/account.conf.\n"
                       "[Unit]\n"
                       "Description=" +
                       platform::ReplaceAll(description, "%", "%%") +
                       "\n"
                       "After=network-online.target\n"
                       "Wants=network-online.target\n"
                       "\n"
                       "[Service]\n"
                       "Type=simple\n"
                       "ExecStart=" +
                       command + "\n";
    for (const std::string& variable : unit.environment) text += "Environment=" + UnitWord(variable, false) + "\n";
    // A bad account throws here, after the command and environment have already been checked.
    const std::string user = UnitUser(unit.user);
    if (!user.empty()) text += "User=" + user + "\n";
    text += "Restart=on-failure\n"
            "RestartSec=5\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n";
    return text;
}

std::string InstallServiceUnit(const TServiceUnit& unit)
{
    const std::string path = WriteServiceUnit(unit);
    // The reload lets systemd see the new or changed unit file.
    systemd::Reload();
    return path;
}

std::string WriteServiceUnit(const TServiceUnit& unit, const std::string& folder)
{
    const std::string text = ServiceUnitText(unit);
    // When folder is empty, the unit goes to systemd's unit folder as <name>.service with mode
    // 0644. A failed write throws E_FAIL carrying ReplaceFile's message.
    const std::string path = (folder.empty() ? systemd::UnitFolder() : folder) + "/" + unit.name + ".service";
    std::string error;
    if (!ReplaceFile(path, text, 0644, error)) throw EComError(E_FAIL, error);
    return path;
}

TServiceInfo ServiceStatus(const std::string& computer, const std::string& name)
{
    CheckComputer(computer);
    if (Systemd()) {
        CheckUnitName(name);
        return systemd::Status(name);
    }
    // The record path reads a loaded copy. A missing service throws, whereas ServiceAccount
    // answers nothing.
    nlohmann::json doc = LoadStore(kServicesStore);
    const nlohmann::json* service = FindService(doc, name);
    if (!service) Missing();
    return {Status(*service), service->value("account", "")};
}

void StartService(const std::string& computer, const std::string& name)
{
    CheckComputer(computer);
    if (Systemd()) {
        CheckUnitName(name);
        return systemd::Start(name);
    }
    UpdateStore(kServicesStore, [&name](nlohmann::json& doc) {
        nlohmann::json* service = FindService(doc, name);
        if (!service) Missing();
        // A disabled service is refused before its state is looked at.
        if (SameText(service->value("startType", ""), "disabled"))
            throw EComError(E_SERVICE_DISABLED, "The service cannot be started, either because it is disabled or "
                                                "because it has no enabled devices associated with it.");
        if (Status(*service) != 1) throw EComError(E_SERVICE_RUNNING, "An instance of the service is already running.");
        // The service settles to 4, the only state StopService accepts.
        Request(*service, 2, 4);
        return true;
    });
}

void StopService(const std::string& computer, const std::string& name)
{
    CheckComputer(computer);
    if (Systemd()) {
        CheckUnitName(name);
        return systemd::Stop(name);
    }
    UpdateStore(kServicesStore, [&name](nlohmann::json& doc) {
        nlohmann::json* service = FindService(doc, name);
        if (!service) Missing();
        if (Status(*service) != 4) throw EComError(E_SERVICE_NOT_ACTIVE, "The service has not been started.");
        // The service settles to 1, the only state StartService accepts.
        Request(*service, 3, 1);
        return true;
    });
}

bool ChangeServiceAccount(const std::string& name, const std::string& account)
{
    if (Systemd()) {
        CheckUnitName(name);
        return systemd::ChangeAccount(name, account);
    }
    // An account of this computer must be one of its local accounts (another domain's is its directory's to
    // answer for); read before the record's lock, refused only for a service that exists.
    bool known = true;
    std::string user;
    if (!account.empty() && account != "LocalSystem") {
        const std::size_t slash = account.find('\\');
        // An account without a domain, or with "." or this computer's name as its domain, must
        // name an existing local user; "HOST\svc" on this computer checks "svc". An account of any
        // other domain keeps known true.
        if (slash == std::string::npos || account.compare(0, slash, ".") == 0 ||
            IsThisComputer(std::string_view(account).substr(0, slash))) {
            user = slash == std::string::npos ? account : account.substr(slash + 1);
            const std::vector<TLocalUser> users = TLocalAccounts().Users();
            known = std::any_of(users.begin(), users.end(),
                                [&user](const TLocalUser& u) { return SameText(u.name, user); });
        }
    }
    bool found = false;
    UpdateStore(kServicesStore, [&](nlohmann::json& doc) {
        nlohmann::json* service = FindService(doc, name);
        found = service != nullptr;
        // An unknown account is refused only when the service exists. A missing service simply
        // returns false.
        if (found && !known) throw EComError(E_INVALIDARG, NoAccountText(user));
        if (found) (*service)["account"] = account;
        return found;
    });
    return found;
}

std::optional<std::string> ServiceAccount(const std::string& name)
{
    if (Systemd()) {
        CheckUnitName(name);
        return systemd::Account(name);
    }
    nlohmann::json doc = LoadStore(kServicesStore);
    const nlohmann::json* service = FindService(doc, name);
    // A missing service gives nullopt; a service with no account gives "".
    if (!service) return std::nullopt;
    return service->value("account", "");
}

void ServiceSleep(int milliseconds)
{
    // The sleeper is copied under the lock and called outside it. The lock is not held during the
    // wait, and a sleeper may itself call SetServiceSleeperForTests without blocking.
    std::function<void(int)> sleeper;
    {
        std::lock_guard lock(g_sleeperLock);
        sleeper = g_sleeper;
    }
    if (sleeper)
        sleeper(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Passing an empty function brings back the real sleep.
void SetServiceSleeperForTests(std::function<void(int)> sleeper)
{
    std::lock_guard lock(g_sleeperLock);
    g_sleeper = std::move(sleeper);
}

}  // namespace platform
