// The monitor's log: every line goes through the platform's trace channel (platform/trace.h),
// whose sink the monitor sets to its own destination: syslog (the journal) with the ident
// "ostrada-monitor", or the file $OSTRADA_MONITOR_LOG ("-": standard error), each line there
// behind the wall-clock time in seconds and milliseconds. Safe from any thread (the event
// endpoint's handler logs from the HTTP server's thread); the lines of libraries that trace
// through the platform (the WSD library) land in the same log.
#pragma once

#include <syslog.h>

namespace ostrada::monitor {

void OpenLog();

[[gnu::format(printf, 2, 3)]] void Log(int priority, const char* format, ...);

} // namespace ostrada::monitor
