// The scanner device wrapper: owns the driver library and the open device, hands the scan
// window and mode to the driver and turns its raw lines into the rows of a top-down BMP. The
// driver library's ABI (scandrv.h) stays inside the implementation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/InstallProfile.h"
#include "scan/TransferContext.h"

namespace ostrada::platform {
class Module;
}

namespace ostrada::scan {

// The driver's notification function: called on any thread with the registered context and
// a code; returns 0.
using ScanNotifyFn = int (*)(void* context, int code);

class CScanner {
public:
    // Longest page header GetBmpHeader writes: file and info header plus 256 palette entries.
    static constexpr std::size_t kMaxBmpHeaderSize = 54 + 4 * 256;

    // The device family of `profile` (which outlives the scanner) chooses the open variant,
    // the gamma and threshold, the flatbed window and the abort call.
    explicit CScanner(const InstallProfile& profile);
    ~CScanner(); // closes the device when open and unloads the driver
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // Loads the driver library at `path` and resolves its exports. 0 or SCAN_ERR_NOT_OPEN.
    int InitDevmonInterfaces(const std::string& path);
    // The driver library's path: "<executable folder><File Prefix>lld.so" (traced, and the
    // platform C family with it). Always true.
    bool GetLLDPath(std::string* path);
    // Opens the device with the variant the platform flags select. 0 or a code.
    int DevMon_Open(const char* devicePath, bool bOpenDevice, bool bPushScan);
    // Closes the device: the driver's close result, or 0 when nothing was open.
    int DevMon_Close();
    // Sends gamma, threshold, window and mode, reads back the line size (written into `p`),
    // computes the page geometry and starts the scan.
    int SetScanParameterEx(ScanParam* p);
    int SetScanParameter(const ScanParam* p);
    // Writes the current page's BMP header (at most kMaxBmpHeaderSize bytes); always 0.
    int GetBmpHeader(std::uint8_t* buffer, std::uint32_t* outSize);
    // Delivers the next whole rows of the page into `buffer`; 201 once the page is complete.
    int ReadScanData(std::uint8_t* buffer, std::uint32_t bufferSize, std::uint32_t* outBytes,
                     std::uint32_t* outPercent);
    // Stops the running scan; safe from any thread while the worker reads.
    int AbortScan();

    // --- used by the scan job ---
    bool IsLoaded() const { return m_hLLD != nullptr; }
    bool IsOpened() const { return m_bOpened.load(); }
    void MarkClosed();
    // Starts the next page at its first row (the page size stays).
    void RestartPage();
    // Optional exports: false when the library lacks them.
    bool SetCallBackFun(ScanNotifyFn notify, void* context);
    bool SetBackRotation(int rotateBackSide);
    int GetNextPushStatus();
    // Closes the device when open and unloads the library.
    void Unload();

    // The page geometry, as one consistent snapshot.
    struct Geometry {
        std::uint32_t nCurLine = 0;
        std::uint32_t nTotalLines = 0;
        std::uint32_t nStride = 0;
        std::uint32_t nPixelsPerLine = 0;
        std::uint32_t nBitsPerPixel = 0;
        std::uint32_t nScanDpi = 0;
        std::uint32_t nRawBytesPerLine = 0;
    };
    Geometry GetGeometry() const;

private:
    void ZeroGeometryLocked();

    const InstallProfile& m_profile;

    // The geometry is read by the worker and cleared by an abort from another thread. It is
    // guarded by m_geometryMutex, which is never held across a driver call; every clearing
    // bumps m_nAbortGeneration so a read in flight can tell that its page was ended.
    mutable std::mutex m_geometryMutex;
    Geometry m_geometry;
    std::uint64_t m_nAbortGeneration = 0;

    std::unique_ptr<platform::Module> m_hLLD;
    // The driver library's exports and the open device's handle.
    struct Driver;
    std::unique_ptr<Driver> m_driver;
    std::atomic<bool> m_bOpened{false};
    // Serialises open, close and abort, so an abort from another thread never reaches the
    // driver with a handle that a close is releasing. Not held across reads.
    std::mutex m_deviceMutex;
};

} // namespace ostrada::scan
