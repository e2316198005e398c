// lld.so: the scanner driver library over SANE. The 17 ScanDrv_ exports of scandrv.h.
//
// A handle is a Device; the live ones are kept in a table so that a stale or foreign handle is
// refused instead of followed. No exception leaves an export.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "../DriverCodes.h"
#include "Device.h"
#include "platform/trace.h"
#include "scandrv.h"

using ostrada::sanebridge::Device;
using ostrada::sanebridge::OpenVariant;
namespace codes = ostrada::sanebridge;

namespace {

// Held only while the table is looked up, filled or erased from, not during a call on a Device. So
// ScanDrv_AbortScan can find its device while another thread waits inside ScanDrv_ReadScanData.
std::mutex g_devicesMutex;
// Callers hold g_devicesMutex. The map is created on first use and never deleted, so no static
// destructor takes it away from a call that arrives during process exit; a device still open then
// is not destroyed through it.
std::map<void*, std::shared_ptr<Device>>& Devices() {
    static auto* devices = new std::map<void*, std::shared_ptr<Device>>;
    return *devices;
}

// ScanDrv_SetPushScan and ScanDrv_SetBackRotation carry no handle: they apply to the scans
// configured after them.
std::atomic<int> g_pushScan{1};
// Both settings are atomic because their setters take no lock.
std::atomic<int> g_backRotation{0};

// The handle serves only as a key and is not dereferenced here. The shared_ptr is copied under the
// lock, so the caller's Device stays alive even if another thread closes the handle right
// afterwards. Null when the handle is not in the table.
std::shared_ptr<Device> Find(ScanDrvHandle h) {
    std::lock_guard lock(g_devicesMutex);
    const auto it = Devices().find(h);
    return it == Devices().end() ? nullptr : it->second;
}

// Turns exceptions into driver codes, since the callers use a C interface. The body's return type
// is deduced, so all its returns must agree on int; that is why the bodies cast the codes.
template <typename Body> int Guarded(const char* name, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ostrada::platform::TraceF("lld: %s: out of memory", name);
        return codes::kNoMemory;
    } catch (...) {
        ostrada::platform::TraceF("lld: %s: unexpected failure", name);
        return codes::kIoError;
    }
}

template <typename Body> int WithDevice(const char* name, ScanDrvHandle h, Body body) {
    return Guarded(name, [&] {
        // This reference lasts until the body returns, which keeps the Device valid through a
        // concurrent ScanDrv_Close.
        const std::shared_ptr<Device> device = Find(h);
        if (!device) {
            ostrada::platform::TraceF("lld: %s: unknown handle", name);
            return static_cast<int>(codes::kInvalid);
        }
        return body(*device);
    });
}

int OpenDevice(const char* path, ScanDrvHandle* out, OpenVariant variant) {
    return Guarded("ScanDrv_Open", [&] {
        if (!out)
            return static_cast<int>(codes::kInvalid);
        *out = nullptr;
        // Checked after *out is cleared, so every failure past this point leaves the caller with a
        // null handle.
        if (!path)
            return static_cast<int>(codes::kInvalid);
        auto device = std::make_shared<Device>(variant);
        // Runs before the Device is in the table, without the lock: no other thread can reach it
        // yet, and a failed open destroys it on return.
        const int rc = device->Open(path);
        if (rc != codes::kOk)
            return rc;
        std::lock_guard lock(g_devicesMutex);
        // Inserted before the handle is handed out: if the insertion throws, *out is still null
        // and the Device is released.
        Devices()[device.get()] = device;
        *out = device.get();
        return static_cast<int>(codes::kOk);
    });
}

} // namespace

extern "C" {

SCANDRV_EXPORT int ScanDrv_Open(const char* devicePath, ScanDrvHandle* device) {
    return OpenDevice(devicePath, device, OpenVariant::Plain);
}

SCANDRV_EXPORT int ScanDrv_Open_C(const char* devicePath, ScanDrvHandle* device) {
    return OpenDevice(devicePath, device, OpenVariant::PlatformC);
}

SCANDRV_EXPORT int ScanDrv_Open_N(const char* devicePath, ScanDrvHandle* device) {
    return OpenDevice(devicePath, device, OpenVariant::PlatformN);
}

SCANDRV_EXPORT int ScanDrv_Close(ScanDrvHandle device) {
    return Guarded("ScanDrv_Close", [&] {
        std::shared_ptr<Device> d;
        {
            std::lock_guard lock(g_devicesMutex);
            const auto it = Devices().find(device);
            if (it == Devices().end())
                return static_cast<int>(codes::kInvalid);
            // Taking the reference and erasing the entry under one lock means that of two
            // simultaneous closes one gets the Device and the other kInvalid.
            d = it->second;
            Devices().erase(it);
        }
        // Outside the lock, because closing may wait for the helper. The handle is already
        // invalid, whatever code this returns.
        return d->Close();
    });
}

SCANDRV_EXPORT int ScanDrv_SetScanParameter(ScanDrvHandle device, int xDpi, int yDpi, int colorMode,
                                            int left, int top, int right, int bottom, int toneLevel,
                                            int paperSource) {
    return WithDevice("ScanDrv_SetScanParameter", device, [&](Device& d) {
        // The two global settings are read at this moment: ScanDrv_SetPushScan(0) called
        // afterwards takes effect at the next ScanDrv_SetScanParameter.
        return d.Configure(xDpi, yDpi, colorMode, left, top, right, bottom, toneLevel, paperSource,
                           g_pushScan.load(), g_backRotation.load());
    });
}

SCANDRV_EXPORT int ScanDrv_GetScanParameter(ScanDrvHandle device, int* pixelsPerLine,
                                            int* reserved) {
    return WithDevice("ScanDrv_GetScanParameter", device,
                      [&](Device& d) { return d.GetParameters(pixelsPerLine, reserved); });
}

SCANDRV_EXPORT int ScanDrv_StartScan(ScanDrvHandle device) {
    return WithDevice("ScanDrv_StartScan", device, [&](Device& d) { return d.Start(); });
}

SCANDRV_EXPORT int ScanDrv_AbortScan(ScanDrvHandle device) {
    return WithDevice("ScanDrv_AbortScan", device, [&](Device& d) { return d.Abort(); });
}

SCANDRV_EXPORT int ScanDrv_CancelScan(ScanDrvHandle device) {
    // Same action as ScanDrv_AbortScan; both names end in Device::Abort.
    return WithDevice("ScanDrv_CancelScan", device, [&](Device& d) { return d.Abort(); });
}

SCANDRV_EXPORT int ScanDrv_ReadScanData(ScanDrvHandle device, unsigned char* line,
                                        unsigned int lineBytes, unsigned int* bytesRead) {
    return WithDevice("ScanDrv_ReadScanData", device,
                      [&](Device& d) { return d.ReadLine(line, lineBytes, bytesRead); });
}

// Only gamma and threshold are used; the three pointers and the last two integers are ignored.
SCANDRV_EXPORT int ScanDrv_SetScanParameterAdj(ScanDrvHandle device, const unsigned char*,
                                               const unsigned char*, const unsigned char*,
                                               int gamma, int threshold, int, int) {
    return WithDevice("ScanDrv_SetScanParameterAdj", device,
                      [&](Device& d) { return d.SetAdjustments(gamma, threshold); });
}

SCANDRV_EXPORT int ScanDrv_GetNextPushStatus(ScanDrvHandle device) {
    return WithDevice("ScanDrv_GetNextPushStatus", device,
                      [&](Device& d) { return d.NextPushStatus(); });
}

SCANDRV_EXPORT int ScanDrv_GetCurScanLineNum(ScanDrvHandle device) {
    // Bypasses WithDevice because the result is a count, not a code: an unknown handle gives 0,
    // untraced. The counter is atomic, so it can be polled while another thread reads lines.
    const std::shared_ptr<Device> d = Find(device);
    return d ? d->CurrentLine() : 0;
}

SCANDRV_EXPORT int ScanDrv_GetCurTransferSize(ScanDrvHandle device) {
    const std::shared_ptr<Device> d = Find(device);
    return d ? d->TransferredBytes() : 0;
}

SCANDRV_EXPORT int ScanDrv_SetCallBackFun(ScanDrvHandle device, ScanDrvNotifyFn notify,
                                          void* context) {
    return WithDevice("ScanDrv_SetCallBackFun", device, [&](Device& d) {
        d.SetNotify(notify, context);
        return static_cast<int>(codes::kOk);
    });
}

SCANDRV_EXPORT int ScanDrv_SetBackRotation(int rotateBackSide) {
    // Any nonzero value is stored as 1, so 5 and 1 configure the same.
    g_backRotation = rotateBackSide ? 1 : 0;
    return codes::kOk;
}

SCANDRV_EXPORT int ScanDrv_SetPushScan(int pushScan) {
    g_pushScan = pushScan ? 1 : 0;
    return codes::kOk;
}

} // extern "C"
