/*
 * Binds the driver's entry points at run time and walks one device handle through a scan. A Job's
 * calls depend on each other: Open supplies the handle, Configure works out the row size that
 * ReadRows needs, and the driver's notifications come back through a callback that counts them in
 * the Job. Beside this, the process list shows helpers still present, and scanimage's output,
 * parsed as PNM, gives a reference picture to compare with.
 */
#include "DriverHarness.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace sanetest {

namespace {

template <typename T> void Resolve(void* lib, const char* name, T& out) {
    out = reinterpret_cast<T>(::dlsym(lib, name));
}

// The context is the Job that Configure registered. Its counters are atomic, so a notification
// from another thread is counted correctly.
int Notify(void* context, int code) {
    auto* job = static_cast<Job*>(context);
    if (code == eScnrNotify_endjob)
        ++job->endJobNotes;
    if (code == eScnrNotify_abort)
        ++job->abortNotes;
    return 0;
}

} // namespace

Lld Lld::Load(const std::string& path) {
    Lld l;
    // RTLD_NOW makes unresolved functions fail here, not at a later call; RTLD_LOCAL keeps this
    // copy's exports out of the symbol lookup of libraries loaded later.
    l.lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!l.lib)
        return l;
    Resolve(l.lib, "ScanDrv_Open", l.open);
    Resolve(l.lib, "ScanDrv_Open_C", l.openC);
    Resolve(l.lib, "ScanDrv_Open_N", l.openN);
    Resolve(l.lib, "ScanDrv_Close", l.close);
    Resolve(l.lib, "ScanDrv_SetScanParameter", l.setParameter);
    Resolve(l.lib, "ScanDrv_GetScanParameter", l.getParameter);
    Resolve(l.lib, "ScanDrv_StartScan", l.start);
    Resolve(l.lib, "ScanDrv_AbortScan", l.abort);
    Resolve(l.lib, "ScanDrv_CancelScan", l.cancel);
    Resolve(l.lib, "ScanDrv_ReadScanData", l.read);
    Resolve(l.lib, "ScanDrv_SetScanParameterAdj", l.adjust);
    Resolve(l.lib, "ScanDrv_GetNextPushStatus", l.nextPushStatus);
    Resolve(l.lib, "ScanDrv_GetCurScanLineNum", l.curLine);
    Resolve(l.lib, "ScanDrv_GetCurTransferSize", l.curSize);
    Resolve(l.lib, "ScanDrv_SetCallBackFun", l.setCallback);
    Resolve(l.lib, "ScanDrv_SetBackRotation", l.backRotation);
    Resolve(l.lib, "ScanDrv_SetPushScan", l.pushScan);
    return l;
}

bool Lld::Complete() const {
    return lib && open && openC && openN && close && setParameter && getParameter && start &&
           abort && cancel && read && adjust && nextPushStatus && curLine && curSize &&
           setCallback && backRotation && pushScan;
}

// The static is filled on the first call and kept, even when loading failed, so callers check
// Complete().
const Lld& Lld::Built() {
    static const Lld lld = Load(SANE_TEST_LLD);
    return lld;
}

// The old value is copied before setenv, which may invalidate the pointer from getenv. An unset
// variable leaves m_old empty, so the destructor removes it instead of setting it to empty text.
EnvVar::EnvVar(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name))
        m_old = old;
    ::setenv(name, value.c_str(), 1);
}

EnvVar::~EnvVar() {
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

int AgentLines(const ScanSetup& s) {
    // Multiplying first keeps the precision: 14031 at 150 dpi gives 2104650 / 1200 = 1753 rows,
    // the fraction dropped.
    return (s.bottom - s.top) * s.dpi / 1200;
}

Job::Job(const Lld& l) : lld(l) {}

Job::~Job() {
    if (open)
        Close();
}

int Job::Open(const char* device) {
    const int rc = lld.open(device, &handle);
    open = rc == 0;
    if (rc == 0)
        lld.pushScan(1);
    return rc;
}

int Job::Configure(const ScanSetup& s) {
    // The driver receives this Job's address, so the Job must stay in place while notifications
    // can arrive.
    lld.setCallback(handle, Notify, this);
    lld.backRotation(0);
    const unsigned char zero[16] = {};
    lld.adjust(handle, zero, zero, zero, s.gamma, s.threshold, 0, 0);
    int rc = lld.setParameter(handle, s.dpi, s.dpi, s.mode, s.left, s.top, s.right, s.bottom, 127,
                              s.source);
    if (rc != 0)
        return rc;
    rc = lld.getParameter(handle, &pixelsPerLine, &reserved);
    const int bits = s.mode == 0 ? 1 : s.mode == 1 ? 8 : 24;
    // Rounds up to whole bytes: 666 one-bit pixels need (666 + 7) / 8 = 84 bytes, the last holding
    // two pixels.
    rowBytes = static_cast<unsigned>((bits * pixelsPerLine + 7) / 8);
    return rc;
}

int Job::Start() {
    return lld.start(handle);
}

// A row is appended only after its read succeeds, so rows before a failure stay in `page` and the
// failed one adds nothing. `lastCount` is set even for the failing read.
int Job::ReadRows(int rows, std::vector<std::uint8_t>& page, unsigned* lastCount) {
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < rows; ++y) {
        unsigned count = 0;
        const int rc = lld.read(handle, row.data(), rowBytes, &count);
        if (lastCount)
            *lastCount = count;
        if (rc != 0)
            return rc;
        page.insert(page.end(), row.begin(), row.end());
    }
    return 0;
}

int Job::Next() {
    return lld.nextPushStatus(handle);
}
int Job::Abort() {
    return lld.abort(handle);
}

int Job::Close() {
    // Cleared before the call, so the destructor does not close the handle again even if the
    // driver returns an error.
    open = false;
    return lld.close(handle);
}

std::vector<pid_t> ChildProcesses() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (dirent* e = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        // Processes come and go while the folder is read: a stat file that vanishes is skipped.
        FILE* stat = std::fopen((std::string("/proc/") + e->d_name + "/stat").c_str(), "r");
        if (!stat)
            continue;
        char buf[1024];
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, stat);
        std::fclose(stat);
        const std::string text(buf, n);
        // pid (comm) state ppid ...: the command may hold spaces and parentheses.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        // Parsing starts after the last parenthesis: "42 (a) b) S 7" leaves " S 7", so the parent
        // is 7. Unreadable text leaves ppid at 0, which matches no process here.
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == self)
            children.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    }
    ::closedir(proc);
    return children;
}

bool ParsePnm(const std::vector<std::uint8_t>& b, Pnm& out) {
    std::size_t i = 0;
    // Skips any mix of whitespace and # comments, then reads digits from the shared position `i`;
    // fails if there are none.
    auto token = [&](int& value) {
        for (;;) {
            while (i < b.size() && std::isspace(b[i]))
                ++i;
            if (i < b.size() && b[i] == '#') {
                while (i < b.size() && b[i] != '\n')
                    ++i;
                continue;
            }
            break;
        }
        const std::size_t start = i;
        while (i < b.size() && std::isdigit(b[i]))
            ++i;
        if (start == i)
            return false;
        value = std::atoi(std::string(b.begin() + start, b.begin() + i).c_str());
        return true;
    };
    if (b.size() < 2 || b[0] != 'P')
        return false;
    out.magic.assign(b.begin(), b.begin() + 2);
    i = 2;
    if (!token(out.width) || !token(out.height))
        return false;
    // A P4 header carries no maximum value, so 1 stands.
    out.maxval = 1;
    if (out.magic != "P4" && !token(out.maxval))
        return false;
    ++i; // the single whitespace before the samples
    // A header that ends right after its last digit puts `i` one past the size and is refused; one
    // more whitespace byte gives empty data.
    if (i > b.size())
        return false;
    out.data.assign(b.begin() + i, b.end());
    return true;
}

bool HaveScanimage() {
    return std::system("command -v scanimage >/dev/null 2>&1") == 0;
}

bool Scanimage(const std::string& args, Pnm& out) {
    const std::string command =
        "timeout 30 scanimage -d test:0 --format=pnm " + args + " 2>/dev/null";
    for (int attempt = 0; attempt < 3; ++attempt) {
        FILE* p = ::popen(command.c_str(), "r");
        if (!p)
            return false;
        std::vector<std::uint8_t> bytes;
        std::uint8_t buf[65536];
        std::size_t n;
        // Draining the pipe before pclose lets scanimage finish writing instead of blocking on a
        // full pipe.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        const int status = ::pclose(p);
        // A run cut off by timeout exits nonzero and is tried again, up to three runs in all. A
        // clean exit settles the result, even if parsing then fails.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return ParsePnm(bytes, out);
    }
    return false;
}

std::string ConfigDir() {
    return SANE_TEST_CONFIG_DIR;
}

} // namespace sanetest
