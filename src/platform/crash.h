// Fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate stack that
// write a dump file (mode 0600) without allocating, then let the process end.
#pragma once

namespace ostrada::platform {

// `dumpPathPattern`: a folder (with trailing '/') and stem; the handler appends
// "_YYYYMMDD-hhmmss.dmp" from the local time of the crash.
void InstallCrashHandler(const char* folderWithSlash, const char* stem);

} // namespace ostrada::platform
