#pragma once
// The process environment, read and changed through one lock. setenv may move the table of variables while a
// getenv on another thread walks it (the first call that starts the database engine sets its variables while
// other calls read the settings file's name), so every read and change of ours goes through here.
#include <optional>
#include <string>

namespace platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);
// The variable's value, or fallback ("" unless given) when it is not set.
std::string GetEnvOr(const char* name, const std::string& fallback = "");
void SetEnv(const char* name, const std::string& value);

}  // namespace platform
