#include "platform/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include "crash_internal.h"

// The dump is a text file (see docs/platform.md): the signal, the fault address, the thread,
// the registers, a copy of /proc/self/maps and a hex copy of the top of the faulting thread's
// stack. Everything below runs inside a signal handler: no allocation, no locks, no stdio,
// only async-signal-safe system calls on buffers that live on the (alternate) stack or in
// static storage prepared at installation.

namespace ostrada::platform {

namespace {

constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr std::size_t kStackCopyBytes = 32 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

char g_pathPrefix[4096];                 // folder + stem
std::atomic<long> g_utcOffsetSeconds{0}; // local time offset, taken at installation
std::atomic<bool> g_installed{false};
std::atomic<bool> g_handling{false};
std::atomic<bool> g_written{false};

// A small fixed buffer that formats without allocating.
struct Out {
    int fd;
    char buf[1024];
    std::size_t len = 0;

    void Flush() {
        std::size_t off = 0;
        while (off < len) {
            const ssize_t n = ::write(fd, buf + off, len - off);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            off += static_cast<std::size_t>(n);
        }
        len = 0;
    }
    void Put(char c) {
        if (len == sizeof buf)
            Flush();
        buf[len++] = c;
    }
    void Str(const char* s) {
        while (*s)
            Put(*s++);
    }
    void Dec(unsigned long long v, int width = 0) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (int i = n; i < width; ++i)
            Put('0');
        while (n)
            Put(digits[--n]);
    }
    void Hex(unsigned long long v, int width = 16) {
        static const char kHex[] = "0123456789abcdef";
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
            Put(kHex[(v >> shift) & 15]);
    }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library.
void CivilFromDays(long long z, int* y, unsigned* m, unsigned* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (*m <= 2));
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void WriteRegisters(Out& out, const void* context) {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    static const struct {
        const char* name;
        int index;
    } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP},   {"rbp", REG_RBP}, {"rax", REG_RAX},
                 {"rbx", REG_RBX}, {"rcx", REG_RCX},   {"rdx", REG_RDX}, {"rsi", REG_RSI},
                 {"rdi", REG_RDI}, {"r8", REG_R8},     {"r9", REG_R9},   {"r10", REG_R10},
                 {"r11", REG_R11}, {"r12", REG_R12},   {"r13", REG_R13}, {"r14", REG_R14},
                 {"r15", REG_R15}, {"eflags", REG_EFL}};
    for (const auto& r : kRegs) {
        out.Str(r.name);
        out.Str(" 0x");
        out.Hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index]));
        out.Put('\n');
    }
#elif defined(__aarch64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    for (int i = 0; i < 31; ++i) {
        out.Put('x');
        out.Dec(static_cast<unsigned>(i));
        out.Str(" 0x");
        out.Hex(uc->uc_mcontext.regs[i]);
        out.Put('\n');
    }
    out.Str("sp 0x");
    out.Hex(uc->uc_mcontext.sp);
    out.Str("\npc 0x");
    out.Hex(uc->uc_mcontext.pc);
    out.Put('\n');
#else
    (void)out;
    (void)context;
#endif
}

std::uintptr_t StackPointer(const void* context) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(
        static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.sp);
#else
    (void)context;
    return 0;
#endif
}

void CopyMaps(Out& out) {
    out.Flush();
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(maps, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            out.Put(buf[i]);
    }
    ::close(maps);
}

// Copies the stack through the kernel, which answers EFAULT for an unmapped page instead of
// faulting again.
void CopyStack(Out& out, std::uintptr_t sp) {
    if (!sp)
        return;
    const pid_t pid = ::getpid();
    for (std::uintptr_t addr = sp & ~std::uintptr_t{15}; addr < sp + kStackCopyBytes; addr += 16) {
        unsigned char bytes[16];
        iovec local{bytes, sizeof bytes};
        iovec remote{reinterpret_cast<void*>(addr), sizeof bytes};
        if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof bytes))
            break;
        out.Hex(addr);
        out.Put(':');
        for (unsigned char b : bytes) {
            out.Put(' ');
            out.Hex(b, 2);
        }
        out.Put('\n');
    }
}

void Handler(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (!g_handling.exchange(true)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const long long local = static_cast<long long>(now.tv_sec) + g_utcOffsetSeconds.load();
        long long days = local / 86400;
        long long secs = local % 86400;
        if (secs < 0) {
            secs += 86400;
            --days;
        }
        int year = 0;
        unsigned month = 0, day = 0;
        CivilFromDays(days, &year, &month, &day);

        // The path: prefix + "_YYYYMMDD-hhmmss.dmp", built in a stack buffer.
        char path[sizeof g_pathPrefix + 32];
        std::size_t n = 0;
        for (const char* p = g_pathPrefix; *p && n < sizeof g_pathPrefix; ++p)
            path[n++] = *p;
        auto putNum = [&](long long v, int width) {
            char d[8];
            for (int i = width - 1; i >= 0; --i) {
                d[i] = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            for (int i = 0; i < width; ++i)
                path[n++] = d[i];
        };
        path[n++] = '_';
        putNum(year, 4);
        putNum(month, 2);
        putNum(day, 2);
        path[n++] = '-';
        putNum(secs / 3600, 2);
        putNum(secs / 60 % 60, 2);
        putNum(secs % 60, 2);
        for (const char* p = ".dmp"; *p; ++p)
            path[n++] = *p;
        path[n] = '\0';

        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            Out out{fd, {}};
            out.Str("Ostrada crash dump\nsignal ");
            out.Dec(static_cast<unsigned>(sig));
            out.Put(' ');
            out.Str(SignalName(sig));
            out.Str("\ncode ");
            out.Dec(static_cast<unsigned>(info ? info->si_code : 0));
            out.Str("\naddress 0x");
            out.Hex(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr));
            out.Str("\npid ");
            out.Dec(static_cast<unsigned>(::getpid()));
            out.Str("\nthread ");
            out.Dec(static_cast<unsigned long>(::syscall(SYS_gettid)));
            out.Str("\n\n[registers]\n");
            WriteRegisters(out, context);
            out.Str("\n[maps]\n");
            CopyMaps(out);
            out.Str("\n[stack]\n");
            CopyStack(out, StackPointer(context));
            out.Flush();
            ::fsync(fd);
            ::close(fd);
        }
        g_written = true;
    } else {
        // Another thread crashed first and is writing the dump: give it time to finish before
        // this signal ends the process (at most about two seconds).
        for (int i = 0; i < 200 && !g_written.load(); ++i) {
            timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    // Let the process end as the signal would have ended it (core file included).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    ::raise(sig); // delivered once this handler returns (the signal is blocked until then)
}

void* MakeAltStack() {
    void* mem =
        ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return nullptr;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(mem, kAltStackSize);
        return nullptr;
    }
    return mem;
}

} // namespace

void InstallCrashHandler(const char* folderWithSlash, const char* stem) {
    if (!folderWithSlash || !stem)
        return;
    const std::size_t a = std::strlen(folderWithSlash);
    const std::size_t b = std::strlen(stem);
    if (a + b + 1 > sizeof g_pathPrefix)
        return;
    std::memcpy(g_pathPrefix, folderWithSlash, a);
    std::memcpy(g_pathPrefix + a, stem, b);
    g_pathPrefix[a + b] = '\0';

    // localtime_r is not safe inside a handler: the offset is taken now (a change of summer
    // time while the agent runs shifts the name by an hour, which is harmless).
    const time_t now = ::time(nullptr);
    tm parts{};
    ::localtime_r(&now, &parts);
    g_utcOffsetSeconds = parts.tm_gmtoff;

    MakeAltStack(); // for the installing thread; Thread::Start gives every other thread one
    struct sigaction sa {};
    sa.sa_sigaction = Handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    g_installed = true;
}

namespace detail {

void* PrepareThreadAltStack() {
    return g_installed ? MakeAltStack() : nullptr;
}

void ReleaseThreadAltStack(void* token) {
    if (!token)
        return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
    ::munmap(token, kAltStackSize);
}

} // namespace detail

} // namespace ostrada::platform
