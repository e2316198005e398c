/*
 * Reads environment variables, treating one set to an empty string like an unset one.
 */
#include "platform/env.h"

#include <cstdlib>

namespace ostrada::platform {

std::optional<std::string> GetEnvNonEmpty(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

} // namespace ostrada::platform
