// Private to src/platform (and its tests): the crash handler's per-thread part and its
// debugger.
#pragma once

#include <cstddef>

namespace ostrada::platform::detail {

// What the calling thread's alternate signal stack was before PrepareThreadAltStack.
struct AltStackToken {
    void* mem = nullptr;
    void* oldSp = nullptr;
    std::size_t oldSize = 0;
    int oldFlags = 0;
};

// Gives the calling thread its own alternate signal stack when the crash handler is
// installed (sigaltstack is per thread), so a stack overflow on that thread is still caught.
// ReleaseThreadAltStack gives back the thread's earlier one and frees it.
void PrepareThreadAltStack(AltStackToken* token);
void ReleaseThreadAltStack(AltStackToken* token);

// Replaces the debugger that writes the core (an absolute path; nullptr or "" for text dumps
// only). InstallCrashHandler chooses /usr/bin/gdb when it is there.
void SetCrashDebugger(const char* path);

} // namespace ostrada::platform::detail
