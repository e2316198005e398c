#include "platform/signals.h"

#include <csignal>
#include <cstring>
#include <mutex>

namespace ostrada::platform {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "used inside a signal handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "used inside a signal handler");

static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");

std::atomic<bool> g_requested{false};
std::atomic<int> g_firstSignal{0};
std::atomic<std::atomic<bool>*> g_stopFlag{nullptr};

extern "C" void OnTerminationSignal(int sig) {
    int first = 0;
    if (!g_firstSignal.compare_exchange_strong(first, sig) && first != sig)
        return; // another kind (a logout sends SIGTERM and SIGHUP together): already asked
    if (g_requested.exchange(true)) {
        // The same signal again: end as the signal would have ended the process.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        return;
    }
    if (std::atomic<bool>* flag = g_stopFlag.load())
        flag->store(true);
}

} // namespace

void InstallJobSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = OnTerminationSignal;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGTERM);
        sigaddset(&sa.sa_mask, SIGHUP);
        sigaddset(&sa.sa_mask, SIGINT);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGHUP, &sa, nullptr);
        // Ctrl+C reaches a job without a terminal too (a desktop's job control, a script):
        // it cancels as SIGTERM does. The console's own handler takes it over while a
        // terminal shows the progress.
        ::sigaction(SIGINT, &sa, nullptr);
    });
}

void IgnoreBrokenPipe() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
}

bool TerminationRequested() {
    return g_requested.load();
}

void StopOnTermination(std::atomic<bool>* flag) {
    g_stopFlag.store(flag);
    if (flag && g_requested.load())
        flag->store(true);
}

void ResetTerminationForTesting() {
    g_requested.store(false);
    g_firstSignal.store(0);
}

} // namespace ostrada::platform
