// The crashing program of the core-dump test: crash_probe FOLDER WHERE installs the crash
// handler with FOLDER, starts an idle bystander thread and crashes where WHERE says (worker,
// helper, overflow, main). Built without sanitizers: a sanitizer reserves terabytes of address
// space, and the crash handler writes no core for such a process.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "platform/crash.h"
#include "platform/thread.h"

namespace {

using ostrada::platform::Event;
using ostrada::platform::Thread;
using ostrada::platform::WithSignalStack;

// Functions whose names the debugger must find in the dump; not inlined, so each has a frame.
__attribute__((noinline)) void CrashInScanWorker() {
    *reinterpret_cast<volatile int*>(std::uintptr_t{24}) = 1;
}

__attribute__((noinline)) void CrashInHelperThread() {
    std::abort();
}

__attribute__((noinline)) void CrashOnMainThread() {
    *reinterpret_cast<volatile int*>(std::uintptr_t{32}) = 1;
}

std::atomic<int> g_depthLimit{1 << 30}; // never reached: the stack runs out first

__attribute__((noinline)) int OverflowTheStack(int depth) {
    volatile char block[4096];
    block[0] = static_cast<char>(depth);
    if (depth >= g_depthLimit.load())
        return block[0];
    return OverflowTheStack(depth + 1) + block[0];
}

// A thread that is not the one that crashes; its stack must be in the dump too.
__attribute__((noinline)) void BystanderWaits(Event* never) {
    never->Wait();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    ostrada::platform::InstallCrashHandler(argv[1], "KorvidXXXXPushScan");
    static Event never;
    static Event bystanderRuns;
    std::thread(WithSignalStack([] {
        bystanderRuns.Set();
        BystanderWaits(&never);
    })).detach();
    bystanderRuns.Wait();

    const char* where = argv[2];
    if (std::strcmp(where, "worker") == 0) {
        // The scan job's worker is started this way, with its 2 MiB stack.
        auto t = Thread::Start(2u << 20, [] { CrashInScanWorker(); });
        if (t)
            t->Join();
    } else if (std::strcmp(where, "helper") == 0) {
        std::thread(WithSignalStack([] { CrashInHelperThread(); })).join();
    } else if (std::strcmp(where, "overflow") == 0) {
        // Only an alternate stack lets the handler run when the thread's own stack is used up.
        std::thread(WithSignalStack([] { (void)OverflowTheStack(0); })).join();
    } else if (std::strcmp(where, "main") == 0) {
        CrashOnMainThread();
    }
    return 1; // not crashed
}
