// The scan job object: owns the scanner wrapper and runs one job on a worker thread
// (2 MiB stack). One instance per process, a member of the application object.
#pragma once

#include <atomic>
#include <memory>

#include "scan/CScanner.h"
#include "scan/TransferContext.h"

namespace ostrada::platform {
class Thread;
}

namespace ostrada::scan {

class CScanUtility {
public:
    CScanUtility();
    ~CScanUtility(); // joins the worker, closes the device, unloads the driver
    CScanUtility(const CScanUtility&) = delete;
    CScanUtility& operator=(const CScanUtility&) = delete;

    // Driver preparation: builds the driver path and loads it into the scanner; always 1.
    int LoadScannerDriver();
    // Starts the worker on `ctx` (which must outlive it); true when it runs.
    bool StartScanThread(TransferContext* ctx);
    // The main thread's wait: returns when the worker has ended (no time limit).
    void WaitForScanThread();
    // The job itself (runs on the worker); a result code.
    int Scan(TransferContext* ctx);

    // Pages scanned before a manual duplex turn; 0 when the job had none.
    int OddPageCount() const { return m_nOddPageCount.load(); }
    CScanner& Scanner() { return m_Scanner; }

private:
    std::unique_ptr<platform::Thread> m_hThread;
    CScanner m_Scanner;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nOddPageCount{0};
};

} // namespace ostrada::scan
