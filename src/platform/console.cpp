/*
 * Writes text straight to the standard descriptors and turns Ctrl+C into a count. CatchInterrupts
 * and UncatchInterrupts share a depth under a mutex. The outermost catch installs the handler and
 * saves the earlier action; its matching uncatch puts that back.
 */
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace ostrada::platform {

namespace {

std::atomic<unsigned> g_interrupts{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "used inside a signal handler");

std::mutex g_catchMutex;
int g_catchDepth = 0;
struct sigaction g_previous {};

extern "C" void OnInterrupt(int) {
    g_interrupts.fetch_add(1, std::memory_order_relaxed);
    // One press asks for a cancel; the next one ends the process the usual way.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGINT, &dfl, nullptr);
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // After a short write, say 3 of 10 bytes, the remaining 7 go round again.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

void WriteStandardOutput(std::string_view text) {
    WriteAll(STDOUT_FILENO, text);
}

void WriteStandardError(std::string_view text) {
    WriteAll(STDERR_FILENO, text);
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void CatchInterrupts() {
    std::lock_guard lock(g_catchMutex);
    // A nested catch only adds to the depth: once a press has restored the default action, it does
    // not install the handler again.
    if (g_catchDepth++ > 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &g_previous);
}

void UncatchInterrupts() {
    std::lock_guard lock(g_catchMutex);
    // A surplus uncatch stops at depth 0 and leaves the action alone.
    if (g_catchDepth == 0 || --g_catchDepth > 0)
        return;
    ::sigaction(SIGINT, &g_previous, nullptr);
}

unsigned InterruptCount() {
    return g_interrupts.load(std::memory_order_relaxed);
}

} // namespace ostrada::platform
