// The running process.
#pragma once

#include <cstdint>

namespace ostrada::platform {

// The process's id (the thread id of its main thread: CurrentThreadId() on the main thread
// gives the same number).
std::uint32_t CurrentProcessId();

} // namespace ostrada::platform
