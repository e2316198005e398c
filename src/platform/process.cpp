#include "platform/process.h"

#include <unistd.h>

namespace ostrada::platform {

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace ostrada::platform
