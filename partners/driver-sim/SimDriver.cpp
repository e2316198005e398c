// simlld: a simulated scanner behind the driver ABI of scandrv.h. Device path "sim" (one
// chart page) or "sim:<scenario file>" (see Scenario.h and docs/driver-sim.md).
//
// Build variants leave out one export each, to try the agent's export lookup:
// SIMLLD_NO_BACKROTATION drops ScanDrv_SetBackRotation, SIMLLD_NO_TRANSFERSIZE drops
// ScanDrv_GetCurTransferSize.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Pattern.h"
#include "Scenario.h"
#include "scandrv.h"

namespace simlld {
namespace {

// Results of the simulator's own failures (bad path or scenario, unknown handle, calls out of
// order, an image that cannot be read) and of reads after an abort.
constexpr int kSimError = 5;
constexpr int kAbortedError = 30;

// State of one open device. It is held by shared_ptr: a call that already got it from Lookup or
// Current keeps it alive while ScanDrv_Close drops the global pointer on another thread.
struct Device {
    Scenario sc;

    // Call log; written from any thread.
    std::mutex logMutex;
    std::FILE* log = nullptr;

    // Window and mode, set and read on the thread that drives the scan.
    int xDpi = 0, yDpi = 0, mode = 0, width = 0, height = 0;
    // Set by the first accepted ScanDrv_SetScanParameter and never cleared; without it StartScan
    // and GetScanParameter fail.
    bool configured = false;
    std::atomic<bool> scanning{false};
    std::atomic<bool> aborted{false};

    // Sheet state: the sheet being read (from 1), its lines read, sheets finished.
    int sheet = 1;
    int linesRead = 0;
    // StartScan does not reset this, so the wait happens once per open, not once per scan.
    bool held = false; // the hold file has been waited for
    int sheetsDone = 0;
    std::size_t statusIndex = 0;
    std::unique_ptr<PageRenderer> renderer;
    // Sheet the renderer was built for. Sheets count from 1, so 0 matches none and forces a new
    // renderer.
    int rendererSheet = 0;
    Image image;

    // Notifications, and the thread that sends the end of a manual duplex wait.
    std::atomic<ScanDrvNotifyFn> notify{nullptr};
    std::atomic<void*> notifyContext{nullptr};
    std::thread notifier;
    std::mutex notifierMutex;
    std::condition_variable notifierCv;
    bool closing = false;

    // The notifier thread uses this object and a std::thread must not be destroyed while joinable,
    // so it is stopped before anything else goes.
    ~Device() {
        StopNotifier();
        if (log)
            std::fclose(log);
    }

    // The format string is argument 2 in the attribute because the hidden this pointer counts as
    // argument 1. The lock covers the whole line, so lines from different threads do not mix, and
    // the flush lets another process read the log while the scan runs.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        std::lock_guard lock(logMutex);
        if (!log)
            return;
        va_list args;
        va_start(args, format);
        std::vfprintf(log, format, args);
        va_end(args);
        std::fputc('\n', log);
        std::fflush(log);
    }

    // The function pointer is loaded once into a local, so a callback set to null between the test
    // and the call does no harm.
    void Notify(int code) {
        if (ScanDrvNotifyFn fn = notify.load())
            fn(notifyContext.load(), code);
    }

    // Cancels a pending end-of-wait notification, or waits for a callback that is already running.
    // It must not be called on the notifier thread, which cannot join itself.
    void StopNotifier() {
        {
            // The flag changes under the mutex so that the thread cannot miss it between testing
            // its condition and going to sleep. The mutex is released before the join because the
            // thread needs it to wake up.
            std::lock_guard lock(notifierMutex);
            closing = true;
        }
        notifierCv.notify_all();
        if (notifier.joinable())
            notifier.join();
        std::lock_guard lock(notifierMutex);
        // Cleared again, otherwise the next duplex wait would end at once without its
        // notification.
        closing = false;
    }

    // The end of the wait comes later and from a thread of its own, as from a real device.
    void StartDuplexWait() {
        // Assigning to a std::thread that is still joinable ends the process, so an earlier one is
        // joined first.
        StopNotifier();
        // Sent on the calling thread before the notifier exists, so the start always comes before
        // the end.
        Notify(eScnrNotify_startMannalDuplexWait);
        if (sc.duplexDelayMs < 0) {
            // The end of the wait before the agent has even seen the status: the earliest a
            // driver's thread could possibly report it.
            Notify(sc.duplexEnd);
            return;
        }
        notifier = std::thread([this] {
            std::unique_lock lock(notifierMutex);
            // True means the device is closing, and then no end is reported; false means the delay
            // ran out.
            if (notifierCv.wait_for(lock, std::chrono::milliseconds(sc.duplexDelayMs),
                                    [this] { return closing; }))
                return;
            // The callback runs without the mutex, so StopNotifier can still take it and set the
            // flag meanwhile.
            lock.unlock();
            Notify(sc.duplexEnd);
        });
    }
};

// Guards the pointer below, not the contents of the Device.
std::mutex g_mutex;
std::shared_ptr<Device> g_device; // the open device, one at a time

// The handle is only compared with the address of the open device and never dereferenced, so a
// null or outdated handle gives an empty pointer.
std::shared_ptr<Device> Lookup(ScanDrvHandle handle) {
    std::lock_guard lock(g_mutex);
    if (g_device && g_device.get() == handle)
        return g_device;
    return nullptr;
}

std::shared_ptr<Device> Current() {
    std::lock_guard lock(g_mutex);
    return g_device;
}

void Complain(const std::string& text) {
    std::fprintf(stderr, "simlld: %s\n", text.c_str());
}

bool ReadScenarioFile(const std::string& path, Scenario& sc) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        Complain(path + ": cannot open the scenario");
        return false;
    }
    std::string text;
    char chunk[4096];
    std::size_t n;
    // Stops as soon as the text is over the limit, at most one chunk beyond it. The surplus is
    // kept on purpose: ParseScenario then reports the size instead of parsing a cut file.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() <= kMaxScenarioBytes)
        text.append(chunk, n);
    std::fclose(f);
    std::string error;
    if (!ParseScenario(text, sc, error)) {
        Complain(path + ": " + error);
        return false;
    }
    return true;
}

// Shared by the three exported open calls. The order is parse, log, delay, planned failure,
// registration: a planned failure is therefore logged and takes its time, but leaves no device
// open.
int Open(const char* name, const char* devicePath, ScanDrvHandle* out) {
    if (!devicePath || !out)
        return kSimError;
    *out = nullptr;
    const std::string path = devicePath;
    auto device = std::make_shared<Device>();
    if (path.rfind("sim:", 0) == 0) {
        if (!ReadScenarioFile(path.substr(4), device->sc))
            return kSimError;
    } else if (path != "sim") {
        Complain("device path \"" + path + "\" is not sim or sim:<scenario file>");
        return kSimError;
    }
    if (!device->sc.callLog.empty()) {
        // A log that cannot be opened does not fail the open; Log does nothing while the file
        // pointer is null.
        device->log = std::fopen(device->sc.callLog.c_str(), "a");
        if (!device->log)
            Complain(device->sc.callLog + ": cannot open the call log");
    }
    device->Log("%s %s", name, path.c_str());
    if (device->sc.openDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(device->sc.openDelayMs));
    if (device->sc.failOpen != 0)
        return device->sc.failOpen;
    // Taken only after the delay, so a slow open does not block calls on other threads. Checking
    // and setting under one lock lets just one of two simultaneous opens succeed.
    std::lock_guard lock(g_mutex);
    if (g_device) {
        Complain("the device is already open");
        return kSimError;
    }
    g_device = device;
    *out = device.get();
    return 0;
}

// Loads into the one image of the device, which the renderer reads through a pointer. The caller
// must build a new renderer after each load.
bool LoadSheetImage(Device& d, int sheet) {
    const std::string path = ImagePathForSheet(d.sc.imagePath, sheet);
    std::string error;
    if (!LoadImageFile(path, d.image, error)) {
        Complain(error);
        return false;
    }
    return true;
}

} // namespace
} // namespace simlld

using namespace simlld;

extern "C" {

int ScanDrv_Open(const char* devicePath, ScanDrvHandle* device) {
    return Open("ScanDrv_Open", devicePath, device);
}

int ScanDrv_Open_C(const char* devicePath, ScanDrvHandle* device) {
    return Open("ScanDrv_Open_C", devicePath, device);
}

int ScanDrv_Open_N(const char* devicePath, ScanDrvHandle* device) {
    return Open("ScanDrv_Open_N", devicePath, device);
}

int ScanDrv_Close(ScanDrvHandle handle) {
    std::shared_ptr<Device> d;
    {
        std::lock_guard lock(g_mutex);
        if (!g_device || g_device.get() != handle)
            return kSimError;
        // Moving the pointer out empties the global, so later lookups fail and a new open is
        // possible. The notifier is joined after the lock is released, because its callback may
        // call the driver, which takes g_mutex.
        d = std::move(g_device);
    }
    d->Log("ScanDrv_Close");
    d->StopNotifier();
    d->scanning.store(false);
    // Even a planned failure code comes after the device has been given up.
    return d->sc.failClose;
}

int ScanDrv_SetPushScan(int pushScan) {
    auto d = Current();
    if (!d)
        return kSimError;
    d->Log("ScanDrv_SetPushScan %d", pushScan);
    return d->sc.failPushScan;
}

int ScanDrv_SetCallBackFun(ScanDrvHandle handle, ScanDrvNotifyFn notify, void* context) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_SetCallBackFun %s", notify ? "set" : "null");
    // The context goes first. Notify loads the function before the context, so whoever sees the
    // new function also sees its context.
    d->notifyContext.store(context);
    d->notify.store(notify);
    return 0;
}

#ifndef SIMLLD_NO_BACKROTATION
int ScanDrv_SetBackRotation(int rotateBackSide) {
    // The simulated sheets look the same from both sides: nothing to rotate.
    if (auto d = Current())
        d->Log("ScanDrv_SetBackRotation %d", rotateBackSide);
    return 0;
}
#endif

int ScanDrv_SetScanParameterAdj(ScanDrvHandle handle, const unsigned char* blockA,
                                const unsigned char* blockB, const unsigned char* blockC, int gamma,
                                int threshold, int reserved1, int reserved2) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    // The three blocks are logged as the number of nonzero bytes in their 16 bytes.
    auto nonzero = [](const unsigned char* block) {
        int n = 0;
        if (block)
            for (int i = 0; i < 16; ++i)
                n += block[i] != 0;
        // A null block is logged as -1, which keeps it apart from a block of 16 zero bytes, logged
        // as 0.
        return block ? n : -1;
    };
    d->Log("ScanDrv_SetScanParameterAdj %d %d %d %d %d %d %d", nonzero(blockA), nonzero(blockB),
           nonzero(blockC), gamma, threshold, reserved1, reserved2);
    return 0;
}

int ScanDrv_SetScanParameter(ScanDrvHandle handle, int xDpi, int yDpi, int colorMode, int left,
                             int top, int right, int bottom, int toneLevel, int paperSource) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_SetScanParameter %d %d %d %d %d %d %d %d %d", xDpi, yDpi, colorMode, left, top,
           right, bottom, toneLevel, paperSource);
    if (d->sc.failSetParameter != 0)
        return d->sc.failSetParameter;
    // Coordinates are in 1/1200 inch: a window 10200 wide at 300 dpi gives 10200 * 300 / 1200 =
    // 2550 pixels. The arithmetic is 64-bit because the product can exceed an int.
    const long long w = (static_cast<long long>(right) - left) * xDpi / 1200;
    const long long h = (static_cast<long long>(bottom) - top) * yDpi / 1200;
    if (xDpi < 1 || xDpi > 9600 || yDpi < 1 || yDpi > 9600 || w < 1 || h < 1 || w > 200000 ||
        h > 1000000) {
        Complain("window or resolution out of range");
        return kSimError;
    }
    d->xDpi = xDpi;
    d->yDpi = yDpi;
    d->mode = colorMode;
    // The scenario can override the width only; the height always follows the window.
    d->width = d->sc.pixelsPerLine > 0 ? d->sc.pixelsPerLine : static_cast<int>(w);
    d->height = static_cast<int>(h);
    d->configured = true;
    return 0;
}

int ScanDrv_GetScanParameter(ScanDrvHandle handle, int* pixelsPerLine, int* reserved) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_GetScanParameter");
    if (d->sc.failGetParameter != 0)
        return d->sc.failGetParameter;
    if (!d->configured)
        return kSimError;
    if (pixelsPerLine)
        *pixelsPerLine = d->width;
    // The second output carries the page height in lines. Either pointer may be null.
    if (reserved)
        *reserved = d->height;
    return 0;
}

int ScanDrv_StartScan(ScanDrvHandle handle) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_StartScan");
    if (!d->configured)
        return kSimError;
    d->sheet = 1;
    d->linesRead = 0;
    d->sheetsDone = 0;
    d->statusIndex = 0;
    // A renderer from an earlier scan may have been built for another window, so the first read
    // must make a new one.
    d->renderer.reset();
    d->rendererSheet = 0;
    d->aborted.store(false);
    d->scanning.store(true);
    return 0;
}

int ScanDrv_AbortScan(ScanDrvHandle handle) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_AbortScan");
    // Only flags change here. A read waiting for the hold file notices within one 10 ms step, and
    // one in its line delay when the sleep ends.
    d->aborted.store(true);
    d->scanning.store(false);
    return 0;
}

// Has the same effect as ScanDrv_AbortScan; only the logged name differs.
int ScanDrv_CancelScan(ScanDrvHandle handle) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_CancelScan");
    d->aborted.store(true);
    d->scanning.store(false);
    return 0;
}

int ScanDrv_ReadScanData(ScanDrvHandle handle, unsigned char* line, unsigned int lineBytes,
                         unsigned int* bytesRead) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_ReadScanData %u", lineBytes);
    if (bytesRead)
        *bytesRead = 0;
    if (d->sc.lineDelayUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(d->sc.lineDelayUs));
    if (!d->sc.holdFile.empty() && !d->held) {
        // The job lasts until the test has seen what it waits for (a window), not a race.
        d->held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kHoldLimitS);
        std::error_code ec;
        // With an error code exists() does not throw; a failed check counts as "not there yet".
        while (!std::filesystem::exists(d->sc.holdFile, ec) && !d->aborted.load() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Tested before scanning, because an abort clears that flag too and the caller would get
    // kSimError instead.
    if (d->aborted.load())
        return kAbortedError;
    if (!d->scanning.load() || !line)
        return kSimError;

    // linesRead + 1 is the line about to be read. The counter does not move on a failure, so a
    // repeated read fails the same way. A failReadPage of 0 never matches, as sheets start at 1.
    if (d->sc.failReadPage == d->sheet && d->sc.failReadLine == d->linesRead + 1)
        return d->sc.failReadCode;
    if (d->rendererSheet != d->sheet) {
        if (d->sc.pattern == Pattern::Image && !LoadSheetImage(*d, d->sheet))
            return kSimError;
        d->renderer =
            std::make_unique<PageRenderer>(d->sc.pattern, d->sheet, d->width, d->height, &d->image);
        d->rendererSheet = d->sheet;
    }
    const std::size_t raw = d->renderer->RawBytes(d->mode);
    // RenderLine writes a full raw line whatever the caller's buffer holds. A longer buffer gets
    // its tail zeroed; a shorter one gets the start of a line rendered elsewhere. With raw 300 and
    // lineBytes 200, the first 200 bytes are copied and 200 is reported.
    if (lineBytes >= raw) {
        d->renderer->RenderLine(d->linesRead, d->mode, line);
        std::memset(line + raw, 0, lineBytes - raw);
    } else {
        std::unique_ptr<std::uint8_t[]> whole(new std::uint8_t[raw]);
        d->renderer->RenderLine(d->linesRead, d->mode, whole.get());
        std::memcpy(line, whole.get(), lineBytes);
    }
    // Reading does not stop at the page height: further reads succeed and are counted.
    ++d->linesRead;
    if (bytesRead)
        *bytesRead = static_cast<unsigned int>(lineBytes < raw ? lineBytes : raw);
    return 0;
}

int ScanDrv_GetNextPushStatus(ScanDrvHandle handle) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    // The first query after a sheet's lines were read finishes that sheet; after an abort
    // every query does (the sheet in the feeder was thrown out).
    if (d->linesRead > 0 || d->aborted.load()) {
        ++d->sheetsDone;
        d->linesRead = 0;
        d->sheet = d->sheetsDone + 1;
    }
    int status;
    // Listed statuses are used up first, one per query and whatever the sheet count says; then the
    // count decides.
    if (d->statusIndex < d->sc.status.size())
        status = d->sc.status[d->statusIndex++];
    else
        status = d->sheetsDone < d->sc.pages ? 0 : 1;
    d->Log("ScanDrv_GetNextPushStatus -> %d", status);
    if (status == ScanDrv_STATUS_startMannalDuplexWait)
        d->StartDuplexWait();
    return status;
}

int ScanDrv_GetCurScanLineNum(ScanDrvHandle handle) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_GetCurScanLineNum");
    // Lines of the current sheet only; the status query that finishes the sheet sets it back to 0.
    return d->linesRead;
}

#ifndef SIMLLD_NO_TRANSFERSIZE
int ScanDrv_GetCurTransferSize(ScanDrvHandle handle) {
    auto d = Lookup(handle);
    if (!d)
        return kSimError;
    d->Log("ScanDrv_GetCurTransferSize");
    // The renderer appears with the first read of a scan, so until then the size is 0.
    return d->configured ? static_cast<int>(d->renderer ? d->renderer->RawBytes(d->mode) : 0) : 0;
}
#endif

} // extern "C"
