// Environment variables (the only source of the process's desktop settings here).
#pragma once

#include <optional>
#include <string>

namespace ostrada::platform {

// The variable's value when it is set and not empty.
std::optional<std::string> GetEnvNonEmpty(const char* name);

} // namespace ostrada::platform
