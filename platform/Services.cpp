#include "platform/Services.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Accounts.h"
#include "platform/DateTime.h"
#include "platform/Store.h"
#include "platform/Strings.h"

namespace platform {

namespace {

void CheckComputer(const std::string& computer)
{
    if (!IsThisComputer(computer))
        throw EComError(E_RPC_UNAVAILABLE, "The RPC server is unavailable.");
}

[[noreturn]] void Missing() { throw EComError(E_SERVICE_MISSING, "The specified service does not exist as an installed service."); }

nlohmann::json* FindService(nlohmann::json& doc, const std::string& name)
{
    auto it = doc.find("services");
    if (it == doc.end() || !it->is_array())
        return nullptr;
    for (auto& service : *it) {
        if (service.is_object() && service.value("name", "") != "" && SameText(service.value("name", ""), name))
            return &service;
    }
    return nullptr;
}

int Status(const nlohmann::json& service)
{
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
    service["settlesAt"] = Now() + seconds / 86400.0;
    service["settlesTo"] = settled;
}

std::mutex g_sleeperLock;
std::function<void(int)> g_sleeper;

}  // namespace

TServiceInfo ServiceStatus(const std::string& computer, const std::string& name)
{
    CheckComputer(computer);
    nlohmann::json doc = LoadStore(kServicesStore);
    const nlohmann::json* service = FindService(doc, name);
    if (!service)
        Missing();
    return {Status(*service), service->value("account", "")};
}

void StartService(const std::string& computer, const std::string& name)
{
    CheckComputer(computer);
    UpdateStore(kServicesStore, [&name](nlohmann::json& doc) {
        nlohmann::json* service = FindService(doc, name);
        if (!service)
            Missing();
        if (SameText(service->value("startType", ""), "disabled"))
            throw EComError(E_SERVICE_DISABLED, "The service cannot be started, either because it is disabled or "
                                                "because it has no enabled devices associated with it.");
        if (Status(*service) != 1)
            throw EComError(E_SERVICE_RUNNING, "An instance of the service is already running.");
        Request(*service, 2, 4);
        return true;
    });
}

void StopService(const std::string& computer, const std::string& name)
{
    CheckComputer(computer);
    UpdateStore(kServicesStore, [&name](nlohmann::json& doc) {
        nlohmann::json* service = FindService(doc, name);
        if (!service)
            Missing();
        if (Status(*service) != 4)
            throw EComError(E_SERVICE_NOT_ACTIVE, "The service has not been started.");
        Request(*service, 3, 1);
        return true;
    });
}

bool ChangeServiceAccount(const std::string& name, const std::string& account)
{
    bool found = false;
    UpdateStore(kServicesStore, [&](nlohmann::json& doc) {
        nlohmann::json* service = FindService(doc, name);
        found = service != nullptr;
        if (found)
            (*service)["account"] = account;
        return found;
    });
    return found;
}

std::optional<std::string> ServiceAccount(const std::string& name)
{
    nlohmann::json doc = LoadStore(kServicesStore);
    const nlohmann::json* service = FindService(doc, name);
    if (!service)
        return std::nullopt;
    return service->value("account", "");
}

void ServiceSleep(int milliseconds)
{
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

void SetServiceSleeperForTests(std::function<void(int)> sleeper)
{
    std::lock_guard lock(g_sleeperLock);
    g_sleeper = std::move(sleeper);
}

}  // namespace platform
