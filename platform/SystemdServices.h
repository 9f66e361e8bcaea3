#pragma once
// The systemd backend of platform/Services.h: units driven through systemctl. Names are checked by the caller
// (platform/Services.cpp) before they reach here.
#include <optional>
#include <string>

#include "platform/Services.h"

namespace platform::systemd {

// True when systemd runs this machine (the test of sd_booted: /run/systemd/system exists).
bool Running();

TServiceInfo Status(const std::string& name);
void Start(const std::string& name);
void Stop(const std::string& name);
// Writes the unit's account drop-in (or removes it for root) and reloads systemd; false when there is no such
// unit.
bool ChangeAccount(const std::string& name, const std::string& account);
std::optional<std::string> Account(const std::string& name);

// The folder of our units and drop-ins: the setting SystemdUnitFolder, else /etc/systemd/system.
std::string UnitFolder();
// systemctl daemon-reload, after a unit file changed; the failure as EComError.
void Reload();

}  // namespace platform::systemd
