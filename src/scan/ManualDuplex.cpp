/*
 * Keeps two process-wide hooks in atomics, one that arms the manual duplex prompt and one that
 * closes it; each call loads its pointer once, so a concurrent change cannot null it between check
 * and call.
 */
#include "scan/ManualDuplex.h"

#include <atomic>

namespace ostrada::scan {

namespace {
// Read by the driver's notification on any thread.
std::atomic<ManualDuplexPromptCloser> g_closer{nullptr};
std::atomic<ManualDuplexPromptArmer> g_armer{nullptr};
} // namespace

void SetManualDuplexPromptArmer(ManualDuplexPromptArmer arm) {
    g_armer.store(arm);
}

void ArmManualDuplexPrompt() {
    if (ManualDuplexPromptArmer arm = g_armer.load())
        arm();
}

void SetManualDuplexPromptCloser(ManualDuplexPromptCloser close) {
    g_closer.store(close);
}

void CloseManualDuplexPrompt() {
    if (ManualDuplexPromptCloser close = g_closer.load())
        close();
}

} // namespace ostrada::scan
