#include "platform/Environment.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex& EnvironmentLock()
{
    static auto* lock = new std::mutex();  // used until the process ends, by any thread
    return *lock;
}
}  // namespace

std::optional<std::string> GetEnv(const char* name)
{
    const std::lock_guard guard(EnvironmentLock());
    const char* value = std::getenv(name);  // copied before the lock is let go
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string GetEnvOr(const char* name, const std::string& fallback)
{
    std::optional<std::string> value = GetEnv(name);
    return value ? std::move(*value) : fallback;
}

void SetEnv(const char* name, const std::string& value)
{
    const std::lock_guard guard(EnvironmentLock());
    ::setenv(name, value.c_str(), 1);
}

}  // namespace platform
