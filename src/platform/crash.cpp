#include "platform/crash.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "crash_internal.h"

// The dump is an ELF core file of the whole process, every thread with its registers and stack,
// written by gdb (`generate-core-file`), which the handler starts against its own process (see
// docs/platform.md). Where no core can be had (no gdb, tracing refused) the dump is a text
// record instead: the signal, the fault address, the thread, the registers, a copy of
// /proc/self/maps and a hex copy of the top of the faulting thread's stack.
//
// Everything below the installation runs inside a signal handler: no allocation, no locks, no
// stdio, only async-signal-safe system calls on buffers that live on the (alternate) stack or
// in static storage prepared at installation.

namespace ostrada::platform {

namespace {

constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr std::size_t kStackCopyBytes = 32 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The longest the handler waits for the debugger to write the core before it gives up on it.
constexpr int kDebuggerLimitMs = 60 * 1000;
// Only these places are looked at for the debugger: never a search path that the environment
// could point elsewhere.
constexpr const char* kDebuggerPlaces[] = {"/usr/bin/gdb", "/bin/gdb"};
constexpr const char* kCompressorPlaces[] = {"/usr/bin/gzip", "/bin/gzip"};
// The longest the compressor may take over a core.
constexpr int kCompressorLimitMs = 60 * 1000;
// Dumps kept in the folder: the newest cores (large) and text records (small).
constexpr int kKeptCores = 3;
constexpr int kKeptRecords = 20;
// What goes into a core: anonymous private memory (bit 0), the ELF headers of the mapped
// files (bit 4, so a debugger finds the build ids) and private huge pages (bit 5); never
// file-backed or shared mappings (libraries, fonts, shared memory of other programs).
constexpr const char* kCoredumpFilter = "0x31";

// A sanitizer reserves terabytes of address space; a core of such a process would take the
// debugger minutes and fill the disk, so sanitized builds write the text record.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

char g_folder[4096]; // with its trailing '/'
char g_stem[256];
char g_debugger[256];                    // absolute path; empty: text dumps only
char g_compressor[256];                  // absolute path; empty: cores stay uncompressed
std::atomic<long> g_utcOffsetSeconds{0}; // local time offset, taken at installation
std::atomic<bool> g_installed{false};
std::atomic<bool> g_handling{false};
std::atomic<bool> g_written{false};

// Copies `from` after `to[*n]`, never past `size - 1`; always terminates.
void Append(char* to, std::size_t size, std::size_t* n, const char* from) {
    while (*from && *n + 1 < size)
        to[(*n)++] = *from++;
    to[*n] = '\0';
}

void AppendNumber(char* to, std::size_t size, std::size_t* n, unsigned long long v, int width) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && count < 20);
    while (count < width && count < 20)
        digits[count++] = '0';
    char text[24];
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
    Append(to, size, n, text);
}

bool SleepMs(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000 * 1000};
    ::nanosleep(&pause, nullptr); // an interruption only shortens one step of a wait loop
    return true;
}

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

// The text record, written when no core could be made.
void WriteTextDump(const char* path, int sig, const siginfo_t* info, const void* context) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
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

// fork without the fork handlers of the C library and the sanitizers (which take locks the
// crashing thread may hold): only the calling thread goes on in the child.
pid_t ForkBare() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::_Fork();
#else
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// True when `path` is a regular file whose first bytes are `magic`.
bool StartsWith(const char* path, const unsigned char* magic, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    unsigned char first[8] = {};
    struct stat st {};
    const bool ok = size <= sizeof first && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::read(fd, first, size) == static_cast<ssize_t>(size) &&
                    std::memcmp(first, magic, size) == 0;
    ::close(fd);
    return ok;
}

bool IsElfFile(const char* path) {
    static const unsigned char kElf[] = {0x7f, 'E', 'L', 'F'};
    return StartsWith(path, kElf, sizeof kElf);
}

bool IsGzipFile(const char* path) {
    static const unsigned char kGzip[] = {0x1f, 0x8b};
    return StartsWith(path, kGzip, sizeof kGzip);
}

int WaitForChild(pid_t child, long limitMs);

// Compresses the core at `from` into `to` (created here, exclusively, 0600) with the
// compressor found at installation, within its time limit. True when `to` is a whole gzip file.
bool Compress(const char* from, const char* to) {
    if (!g_compressor[0])
        return false;
    const int in = ::open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const char* argv[] = {g_compressor, "-1", "-n", "-c", nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", nullptr};
    const pid_t child = ForkBare();
    if (child == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0)
            ::dup2(null, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(g_compressor, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    ::close(in);
    const int status = child > 0 ? WaitForChild(child, kCompressorLimitMs) : -1;
    if (child > 0 && status == -1) {
        ::kill(child, SIGKILL);
        WaitForChild(child, -1);
    }
    const bool ok =
        status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::fsync(out) == 0;
    ::close(out);
    if (ok && IsGzipFile(to))
        return true;
    ::unlink(to);
    return false;
}

// Waits for `child`, at most `limitMs` when it is not negative. Returns its wait status, or -1
// when it did not end in time or was reaped elsewhere (SIGCHLD ignored).
int WaitForChild(pid_t child, long limitMs) {
    for (long waited = 0;; waited += 10) {
        int status = 0;
        const pid_t r = ::waitpid(child, &status, limitMs < 0 ? 0 : WNOHANG);
        if (r == child)
            return status;
        if (r < 0 && errno != EINTR)
            return -1;
        if (limitMs >= 0 && waited >= limitMs)
            return -1;
        if (limitMs >= 0)
            SleepMs(10);
    }
}

// Runs the debugger against this process to write an ELF core into `partName` (a name inside
// the dump folder), waits for it and tells whether a core file is there.
//
// Two children: a keeper, which waits until this process has named it its tracer (Yama's
// ptrace_scope 1 otherwise lets only ancestors trace; the permission covers the keeper's
// descendants), then starts the debugger and watches the time. While the debugger works, every
// thread of this process is stopped, this one included, so only another process can end a
// debugger that takes too long; the keeper then also wakes this process, which a debugger
// killed halfway may leave stopped.
bool WriteCore(const char* partName, const char* partPath) {
    const pid_t self = ::getpid();
    char pid[24];
    std::size_t n = 0;
    AppendNumber(pid, sizeof pid, &n, static_cast<unsigned long long>(self), 0);
    char command[512];
    n = 0;
    Append(command, sizeof command, &n, "generate-core-file ");
    Append(command, sizeof command, &n, partName);

    // The debugger's own start-up files and the scripts that libraries carry are not run, and
    // nothing is fetched from the network; its environment is a fixed one.
    const char* argv[] = {g_debugger,
                          "-nx",
                          "-batch",
                          "-iex",
                          "set auto-load gdb-scripts off",
                          "-iex",
                          "set auto-load python-scripts off",
                          "-iex",
                          "set auto-load local-gdbinit off",
                          "-iex",
                          "set debuginfod enabled off",
                          "-p",
                          pid,
                          "-ex",
                          command,
                          nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", nullptr};

    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0)
        return false;
    ::unlink(partPath);
    const pid_t keeper = ForkBare();
    if (keeper == 0) {
        ::close(go[1]);
        char byte = 0;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // The core is written relative to the dump folder (no quoting of folder names), with
        // mode 0600 from the start.
        if (::chdir(g_folder) != 0)
            ::_exit(127);
        ::umask(077);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr); // the crash signal is blocked here
        const pid_t debugger = ForkBare();
        if (debugger == 0) {
            ::execve(g_debugger, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            ::_exit(127);
        }
        if (debugger < 0)
            ::_exit(127);
        const int status = WaitForChild(debugger, kDebuggerLimitMs);
        if (status == -1) {
            ::kill(debugger, SIGKILL);
            WaitForChild(debugger, -1);
            ::kill(self, SIGCONT);
            ::_exit(126);
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
    ::close(go[0]);
    if (keeper < 0) {
        ::close(go[1]);
        return false;
    }
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(keeper), 0, 0, 0); // EINVAL without Yama
    while (::write(go[1], "g", 1) < 0 && errno == EINTR) {
    }
    ::close(go[1]);

    // The keeper ends within the debugger's time limit.
    const int status = WaitForChild(keeper, -1);
    ::prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
    const bool succeeded = status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (succeeded && IsElfFile(partPath))
        return true;
    ::unlink(partPath);
    return false;
}

// Makes the dump folder and the folders above it that are missing, each 0700 (mkdir is safe in
// a handler): the folder is made only when there is a dump to put in it.
void MakeDumpFolder() {
    char part[sizeof g_folder];
    for (std::size_t i = 1; g_folder[i] != '\0' && i + 1 < sizeof part; ++i) {
        if (g_folder[i] != '/')
            continue;
        std::memcpy(part, g_folder, i);
        part[i] = '\0';
        ::mkdir(part, 0700);
    }
}

void Handler(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (!g_handling.exchange(true)) {
        MakeDumpFolder();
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

        // The name: stem + "_YYYYMMDD-hhmmss.dmp"; the path: folder + name.
        char name[sizeof g_stem + 32];
        std::size_t n = 0;
        Append(name, sizeof name, &n, g_stem);
        Append(name, sizeof name, &n, "_");
        AppendNumber(name, sizeof name, &n, static_cast<unsigned long long>(year), 4);
        AppendNumber(name, sizeof name, &n, month, 2);
        AppendNumber(name, sizeof name, &n, day, 2);
        Append(name, sizeof name, &n, "-");
        AppendNumber(name, sizeof name, &n, static_cast<unsigned long long>(secs / 3600), 2);
        AppendNumber(name, sizeof name, &n, static_cast<unsigned long long>(secs / 60 % 60), 2);
        AppendNumber(name, sizeof name, &n, static_cast<unsigned long long>(secs % 60), 2);
        // The text record always, first (it is quick): "<stem>_<time>.txt".
        const std::size_t stemEnd = n;
        Append(name, sizeof name, &n, ".txt");
        char textPath[sizeof g_folder + sizeof name];
        n = 0;
        Append(textPath, sizeof textPath, &n, g_folder);
        Append(textPath, sizeof textPath, &n, name);
        WriteTextDump(textPath, sig, info, context);

        n = stemEnd;
        Append(name, sizeof name, &n, ".dmp");
        char path[sizeof g_folder + sizeof name];
        n = 0;
        Append(path, sizeof path, &n, g_folder);
        Append(path, sizeof path, &n, name);

        // The core is written under a name of its own and renamed when whole, so the dump's
        // name never stands for half a file.
        char partName[sizeof name + 8];
        n = 0;
        Append(partName, sizeof partName, &n, name);
        Append(partName, sizeof partName, &n, ".part");
        char partPath[sizeof g_folder + sizeof partName];
        n = 0;
        Append(partPath, sizeof partPath, &n, g_folder);
        Append(partPath, sizeof partPath, &n, partName);

        if (g_debugger[0] && WriteCore(partName, partPath)) {
            ::chmod(partPath, 0600);
            // Compressed as "<name>.dmp.gz" (a core is mostly zeros and repeats); uncompressed
            // when no compressor is there or it fails.
            char gzPath[sizeof path + 8];
            char gzPart[sizeof partPath + 8];
            n = 0;
            Append(gzPath, sizeof gzPath, &n, path);
            Append(gzPath, sizeof gzPath, &n, ".gz");
            n = 0;
            Append(gzPart, sizeof gzPart, &n, partPath);
            Append(gzPart, sizeof gzPart, &n, ".gz");
            if (Compress(partPath, gzPart)) {
                ::unlink(partPath);
                if (::rename(gzPart, gzPath) != 0)
                    ::unlink(gzPart);
            } else if (::rename(partPath, path) != 0) {
                ::unlink(partPath);
            }
        }
        g_written = true;
    } else {
        // Another thread crashed first and is writing the dump: give it time to finish before
        // this signal ends the process (a little longer than the debugger may take).
        for (int waited = 0; waited < kDebuggerLimitMs + 5000 && !g_written.load(); waited += 10)
            SleepMs(10);
    }
    // Let the process end as the signal would have ended it (core file included).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    ::raise(sig); // delivered once this handler returns (the signal is blocked until then)
}

// Gives the calling thread a fresh alternate stack; `old` receives the one it had.
void* MakeAltStack(stack_t* old) {
    void* mem =
        ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return nullptr;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    if (::sigaltstack(&ss, old) != 0) {
        ::munmap(mem, kAltStackSize);
        return nullptr;
    }
    return mem;
}

// Keeps the newest kKeptCores cores and kKeptRecords text records of `stem` in `folder` (their
// names sort by time) and removes the older ones, and half-written ".part" files left by a
// dump that never finished (older than ten minutes: another agent may be writing one now).
void PruneDumps(const char* folder, const char* stem) {
    const std::string prefix = std::string(stem) + "_";
    std::vector<std::string> cores, records;
    DIR* d = ::opendir(folder);
    if (!d)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!name.starts_with(prefix))
            continue;
        const std::string path = std::string(folder) + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (name.ends_with(".dmp") || name.ends_with(".dmp.gz"))
            cores.push_back(name);
        else if (name.ends_with(".txt"))
            records.push_back(name);
        else if (name.ends_with(".part") || name.ends_with(".part.gz"))
            if (now - st.st_mtime > 600)
                ::unlink(path.c_str());
    }
    ::closedir(d);
    for (auto* list : {&cores, &records}) {
        const std::size_t keep = list == &cores ? kKeptCores : kKeptRecords;
        std::sort(list->begin(), list->end());
        for (std::size_t i = 0; i + keep < list->size(); ++i)
            ::unlink((std::string(folder) + (*list)[i]).c_str());
    }
}

bool CopyString(char* to, std::size_t size, const char* from) {
    const std::size_t len = std::strlen(from);
    if (len + 1 > size)
        return false;
    std::memcpy(to, from, len + 1);
    return true;
}

} // namespace

void InstallCrashHandler(const char* folderWithSlash, const char* stem) {
    if (!folderWithSlash || !stem || !*folderWithSlash)
        return;
    if (!CopyString(g_folder, sizeof g_folder, folderWithSlash) ||
        !CopyString(g_stem, sizeof g_stem, stem) || std::strchr(stem, '/'))
        return;

    // localtime_r is not safe inside a handler: the offset is taken now (a change of summer
    // time while the agent runs shifts the name by an hour, which is harmless).
    const time_t now = ::time(nullptr);
    tm parts{};
    ::localtime_r(&now, &parts);
    g_utcOffsetSeconds = parts.tm_gmtoff;

    g_debugger[0] = '\0';
    for (const char* place : kDebuggerPlaces) {
        if (!kSanitizedBuild && ::access(place, X_OK) == 0) {
            CopyString(g_debugger, sizeof g_debugger, place);
            break;
        }
    }
    g_compressor[0] = '\0';
    for (const char* place : kCompressorPlaces) {
        if (::access(place, X_OK) == 0) {
            CopyString(g_compressor, sizeof g_compressor, place);
            break;
        }
    }
    // The debugger leaves out what the kernel's filter leaves out of a core.
    if (const int filter = ::open("/proc/self/coredump_filter", O_WRONLY | O_CLOEXEC);
        filter >= 0) {
        [[maybe_unused]] const ssize_t w =
            ::write(filter, kCoredumpFilter, std::strlen(kCoredumpFilter));
        ::close(filter);
    }
    PruneDumps(g_folder, g_stem);

    // For the installing thread; Thread::Start and WithSignalStack give every other thread one.
    stack_t old{};
    MakeAltStack(&old);
    struct sigaction sa {};
    sa.sa_sigaction = Handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    g_installed = true;
}

namespace detail {

void SetCrashDebugger(const char* path) {
    if (!path || !CopyString(g_debugger, sizeof g_debugger, path))
        g_debugger[0] = '\0';
}

void PrepareThreadAltStack(AltStackToken* token) {
    *token = AltStackToken{};
    if (!g_installed)
        return;
    stack_t old{};
    token->mem = MakeAltStack(&old);
    token->oldSp = old.ss_sp;
    token->oldSize = old.ss_size;
    token->oldFlags = old.ss_flags;
}

void ReleaseThreadAltStack(AltStackToken* token) {
    if (!token->mem)
        return;
    // The thread's earlier alternate stack (a sanitizer's, say) comes back.
    stack_t ss{};
    if (token->oldFlags & SS_DISABLE || !token->oldSp) {
        ss.ss_flags = SS_DISABLE;
    } else {
        ss.ss_sp = token->oldSp;
        ss.ss_size = token->oldSize;
        ss.ss_flags = 0;
    }
    ::sigaltstack(&ss, nullptr);
    ::munmap(token->mem, kAltStackSize);
    token->mem = nullptr;
}

} // namespace detail

} // namespace ostrada::platform
