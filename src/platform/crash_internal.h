// Private to src/platform: the crash handler's per-thread part.
#pragma once

namespace ostrada::platform::detail {

// Gives the calling thread its own alternate signal stack when the crash handler is
// installed (sigaltstack is per thread), so a stack overflow on that thread is still caught.
// Returns a token for ReleaseThreadAltStack.
void* PrepareThreadAltStack();
void ReleaseThreadAltStack(void* token);

} // namespace ostrada::platform::detail
