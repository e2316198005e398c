// Drives lld.so through dlopen/dlsym in the order the agent uses, against SANE's virtual
// scanner through the project's SANE configuration.
#ifndef OSTRADA_SANE_TESTS_DRIVERHARNESS_H
#define OSTRADA_SANE_TESTS_DRIVERHARNESS_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "scandrv.h"

namespace sanetest {

// The driver's 17 entry points, resolved by name.
struct Lld {
    void* lib = nullptr;
    PFN_ScanDrv_Open open = nullptr;
    PFN_ScanDrv_Open openC = nullptr;
    PFN_ScanDrv_Open openN = nullptr;
    PFN_ScanDrv_Close close = nullptr;
    PFN_ScanDrv_SetScanParameter setParameter = nullptr;
    PFN_ScanDrv_GetScanParameter getParameter = nullptr;
    PFN_ScanDrv_Device start = nullptr;
    PFN_ScanDrv_Device abort = nullptr;
    PFN_ScanDrv_Device cancel = nullptr;
    PFN_ScanDrv_ReadScanData read = nullptr;
    PFN_ScanDrv_SetScanParameterAdj adjust = nullptr;
    PFN_ScanDrv_Device nextPushStatus = nullptr;
    PFN_ScanDrv_Device curLine = nullptr;
    PFN_ScanDrv_Device curSize = nullptr;
    PFN_ScanDrv_SetCallBackFun setCallback = nullptr;
    PFN_ScanDrv_Flag backRotation = nullptr;
    PFN_ScanDrv_Flag pushScan = nullptr;

    // The build's lld.so, loaded once.
    static const Lld& Built();
    // Another copy (a test may put its own helper beside it). Entry points left null when
    // missing; `lib` null when the library does not load.
    static Lld Load(const std::string& path);
    bool Complete() const;
};

// Sets an environment variable for a scope and restores the old value.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

struct ScanSetup {
    int dpi = 150;
    int mode = 2;                                        // 0 black and white, 1 grey, 2 colour
    int left = 0, top = 0, right = 9921, bottom = 14031; // A4, 1/1200 inch
    int source = 0;
    int gamma = 18;
    int threshold = 72;
};

// Rows the agent reads per page for this window.
int AgentLines(const ScanSetup& s);

// One job on one device handle, closed at the end of the scope.
class Job {
public:
    explicit Job(const Lld& lld = Lld::Built());
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    int Open(const char* device = "test:0");
    // SetPushScan, SetCallBackFun, SetBackRotation, SetScanParameterAdj, SetScanParameter,
    // GetScanParameter: the agent's configuration steps.
    int Configure(const ScanSetup& s);
    int Start();
    // Reads `rows` rows of rowBytes each, appending them to `page`; stops at the first
    // nonzero code and returns it. `lastCount` gets the count of the last read.
    int ReadRows(int rows, std::vector<std::uint8_t>& page, unsigned* lastCount = nullptr);
    int Next();
    int Abort();
    int Close();

    const Lld& lld;
    ScanDrvHandle handle = nullptr;
    bool open = false;
    int pixelsPerLine = 0;
    int reserved = 0;
    unsigned rowBytes = 0;
    std::atomic<int> endJobNotes{0};
    std::atomic<int> abortNotes{0};
};

// Processes whose parent is this process (zombies included).
std::vector<pid_t> ChildProcesses();

struct Pnm {
    std::string magic;
    int width = 0, height = 0, maxval = 1;
    std::vector<std::uint8_t> data;
};
bool ParsePnm(const std::vector<std::uint8_t>& bytes, Pnm& out);
// Runs scanimage (SANE's own frontend) with the arguments, under a timeout, and parses its
// PNM output. Retries a run that does not end (the test backend sometimes hangs scanimage).
bool Scanimage(const std::string& args, Pnm& out);
bool HaveScanimage();

std::string ConfigDir();

} // namespace sanetest

#endif
