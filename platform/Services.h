#pragma once
// The service manager, shared by the account library and the setup programs. Two backends, chosen on first use
// and named in a log line on standard error (the setting ServiceManager, "systemd" or "record", decides instead):
//
// - systemd, where it runs the machine (PID 1; /run/systemd/system exists): a service is the unit <name>.service,
//   started and stopped through systemctl (the setting SystemctlProgram names another), its state and user read
//   from systemd. The logon account is the unit's User= (a drop-in account.conf beside the units, in the setting
//   SystemdUnitFolder, default /etc/systemd/system); a unit takes no password, and none is kept anywhere.
// - the record (a container, CI): the store "services.json" with, per service, its status (1 stopped .. 8 error),
//   logon account, start type and how long a start or stop stays pending. Start and Stop put a service into the
//   pending state, which settles on the clock (platform::Now) after that time. It acts on no process.
//
//   {"services": [{"name": "TessalyEmail", "status": 1, "account": "LocalSystem", "startType": "manual",
//                  "pendingSeconds": 2}]}
//
// A service is reached as "WinNT://" + computer + "/" + name + ",Service": only this computer (its name, "." or
// "localhost") answers; any other gives E_RPC_UNAVAILABLE.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ComError.h"

namespace platform {

inline constexpr HRESULT E_RPC_UNAVAILABLE = MakeHResult(0x800706BAu);
inline constexpr HRESULT E_SERVICE_MISSING = MakeHResult(0x80070424u);     // 1060
inline constexpr HRESULT E_SERVICE_RUNNING = MakeHResult(0x80070420u);     // 1056, already running
inline constexpr HRESULT E_SERVICE_DISABLED = MakeHResult(0x80070422u);    // 1058
inline constexpr HRESULT E_SERVICE_NOT_ACTIVE = MakeHResult(0x80070426u);  // 1062
inline constexpr const char* kServicesStore = "services.json";

enum class TServiceManager { Record, Systemd };
TServiceManager ServiceManager();

// A unit of a service of ours, as the setup writes it: its program (with arguments), user ("" or "LocalSystem":
// root), environment ("NAME=value") and a restart after a failure.
struct TServiceUnit {
    std::string name;  // the service name; the unit is name + ".service"
    std::string description;
    std::vector<std::string> command;  // the program's full path, then its arguments
    std::string user;
    std::vector<std::string> environment;
};
// The unit file's text. EComError E_INVALIDARG for a name, user or command that a unit cannot hold as it is.
std::string ServiceUnitText(const TServiceUnit& unit);
// Writes it as <folder>/<name>.service (folder "": the setting SystemdUnitFolder) and answers the path.
std::string WriteServiceUnit(const TServiceUnit& unit, const std::string& folder = "");
// WriteServiceUnit into SystemdUnitFolder, then systemd reloads its units.
std::string InstallServiceUnit(const TServiceUnit& unit);
// The user name of a logon account for a unit: "" for "", "LocalSystem" and ".\" or this computer's "\" prefix
// stripped; EComError E_INVALIDARG for another domain's account or a name that is no user name here.
std::string UnitUser(const std::string& account);

struct TServiceInfo {
    int status = 0;  // 1 stopped, 2 start pending, 3 stop pending, 4 running, 5..8 as the service manager counts
    std::string account;
};

// The service as it stands now (a pending start or stop that has settled counts as settled).
TServiceInfo ServiceStatus(const std::string& computer, const std::string& name);
// Requests a start (the service must be stopped and not disabled) or a stop (it must be running).
void StartService(const std::string& computer, const std::string& name);
void StopService(const std::string& computer, const std::string& name);
// Sets the logon account of a service of this computer; the password is never kept. False when there is no such
// service; EComError E_INVALIDARG (NoAccountText) for an account of this computer that it does not have: under
// systemd a user of the machine, in the record one of its local accounts (platform/Accounts.h).
bool ChangeServiceAccount(const std::string& name, const std::string& account);
// "There is no account <user> on this computer".
std::string NoAccountText(const std::string& user);
// The logon account; nothing when there is no such service.
std::optional<std::string> ServiceAccount(const std::string& name);

// The sleep of a wait for a service (tests replace it so that they never wait; an empty function restores it).
void ServiceSleep(int milliseconds);
void SetServiceSleeperForTests(std::function<void(int)> sleeper);

}  // namespace platform
