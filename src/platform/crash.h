// Fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate stack that
// write a dump file (mode 0600) without allocating, then let the process end as the signal
// would. The dump is an ELF core of every thread written by gdb when /usr/bin/gdb is there and
// may trace the process; otherwise a text record of the crashing thread.
#pragma once

namespace ostrada::platform {

// `folderWithSlash`: the dump folder (with its trailing '/'); `stem`: the start of the file
// name, to which the handler appends "_YYYYMMDD-hhmmss.dmp" from the local time of the crash.
// Everything the handler needs is made ready here. Threads started afterwards through
// Thread::Start or WithSignalStack (thread.h) get an alternate stack of their own.
void InstallCrashHandler(const char* folderWithSlash, const char* stem);

} // namespace ostrada::platform
