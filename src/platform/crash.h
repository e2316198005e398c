// Fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate stack that
// write dump files (mode 0600) without allocating, then let the process end as the signal
// would. Always a text record of the crashing thread ("<stem>_<time>.txt"); besides it an ELF
// core of every thread written by gdb when /usr/bin/gdb is there and may trace the process,
// without file-backed or shared mappings (coredump_filter), compressed with gzip
// ("<stem>_<time>.dmp.gz"; ".dmp" without gzip). Installing keeps the newest 3 cores and 20
// records in the folder and removes the older ones.
#pragma once

namespace ostrada::platform {

// `folderWithSlash`: the dump folder (with its trailing '/'; made, with the folders above it,
// mode 0700, at a crash when missing); `stem`: the start of the file
// name, to which the handler appends "_YYYYMMDD-hhmmss" and ".txt", ".dmp.gz" (or ".dmp") from
// the local time of the crash.
// Everything the handler needs is made ready here. Threads started afterwards through
// Thread::Start or WithSignalStack (thread.h) get an alternate stack of their own.
void InstallCrashHandler(const char* folderWithSlash, const char* stem);

} // namespace ostrada::platform
