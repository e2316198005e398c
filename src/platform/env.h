// Environment variables (the only source of the process's desktop settings here).
#pragma once

#include <optional>
#include <string>

namespace ostrada::platform {

// The variable's value; nullopt when it is unset. An empty value counts as set.
std::optional<std::string> GetEnv(const char* name);
// The variable's value when it is set and not empty.
std::optional<std::string> GetEnvNonEmpty(const char* name);

} // namespace ostrada::platform
