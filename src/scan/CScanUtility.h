// The scan job object: owns the scanner wrapper and runs one job on a worker thread
// (2 MiB stack). One instance per process, a member of the push job.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "scan/CScanner.h"
#include "scan/ManualDuplex.h"
#include "scan/TransferContext.h"

namespace ostrada::platform {
class Thread;
}

namespace ostrada::scan {

class CScanUtility {
public:
    // `profile` (which outlives the job object) is the device family the job runs for;
    // `prompt` closes and arms the manual duplex prompt (nothing without hooks).
    explicit CScanUtility(const InstallProfile& profile, ManualDuplexPrompt prompt = {});
    ~CScanUtility(); // joins the worker, closes the device, unloads the driver
    CScanUtility(const CScanUtility&) = delete;
    CScanUtility& operator=(const CScanUtility&) = delete;

    // Driver preparation: builds the driver path and loads it into the scanner; always 1.
    int LoadScannerDriver();
    // Starts the worker on `ctx` (which must outlive it); true when it runs. A second start
    // while a worker runs is refused.
    bool StartScanThread(TransferContext* ctx);
    // The main thread's wait: returns when the worker has ended (no time limit).
    void WaitForScanThread();
    // The job itself (runs on the worker); a result code.
    int Scan(TransferContext* ctx);
    // Asks the worker to stop at its next check (before a page, after a read); the job then
    // ends with 202. The destructor does the same before it waits.
    void RequestStop() { m_bStop.store(true); }

    // true when `folder`'s file system and the system drive (the file system of the Windows
    // directory) each have room for two copies of the page plus 300 MiB.
    static bool CheckDiskFree(const std::string& folder, int nColorMode, int nPixelWidth,
                              int nLines);
    // The driver's notification function (any thread); `context` is the CScanUtility, whose
    // notification state it records (none without one).
    static int myScanCallBack(void* context, int code) noexcept;
    // The driver's last notification, as the worker reads it after the manual duplex prompt
    // has closed: 2 -> 1, 3 -> 2, 7 -> 5 (waiting for the turn), 8 -> 6 (turn done), 9 and
    // 11 -> 7; 0 before any.
    int ScanNotifyState() const { return m_nScanNotify.load(); }

    // Pages scanned before a manual duplex turn; 0 when the job had none.
    int OddPageCount() const { return m_nOddPageCount.load(); }
    CScanner& Scanner() { return m_Scanner; }
    std::uint32_t ThreadId() const { return m_dwThreadId.load(); }

private:
    // The steps of Scan. Open reports its own failure; each of the others returns a result
    // code (0 to go on). NextPage says whether another page follows and may set the result.
    struct Job;
    int Open(TransferContext* ctx);
    int Configure(Job& job);
    int ScanPage(Job& job);
    bool NextPage(Job& job, int* result);
    bool ManualDuplexTurn(Job& job, int* result);
    int EndOfJob(TransferContext* ctx, int result);

    struct ThreadParam;
    static int ScanThreadProc(ThreadParam* param);

    const InstallProfile& m_profile;
    const ManualDuplexPrompt m_prompt; // read from any thread; never changes
    std::unique_ptr<platform::Thread> m_hThread;
    CScanner m_Scanner;
    std::atomic<std::uint32_t> m_dwThreadId{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nOddPageCount{0};
    std::atomic<int> m_nScanNotify{0}; // written by myScanCallBack from any thread
};

} // namespace ostrada::scan
