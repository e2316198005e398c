// The poller: the monitor's child process that loads libsane (with dlopen, so the monitor
// itself never maps it) and answers the requests of Wire.h on descriptor 3.
#pragma once

namespace ostrada::monitor {

inline constexpr int kPollerFd = 3;

int RunPoller();

} // namespace ostrada::monitor
