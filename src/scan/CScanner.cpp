/*
 * Loads the scanner driver library at run time, checks its exports and turns its raw lines into
 * the header and rows of a BMP page. A job runs in a fixed order: load the library, open the
 * device, send the parameters (which also starts the scan), then for a page take the header,
 * restart the line count and read until WIA_STATUS_END_OF_MEDIA, and close at the end. Two locks
 * guard the shared state: m_deviceMutex covers open, close, start and abort, and m_geometryMutex
 * covers the page size and line counter. Where both are needed, the device lock is taken first.
 * Reads hold no device lock, so another thread can abort while the driver is busy with a line.
 */
#include "scan/CScanner.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "common/InstallIni.h"
#include "common/ResultCodes.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/pixels.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "scandrv.h"

namespace ostrada::scan {

// The engine's own names for the driver's codes and notification function are the ABI's.
constexpr bool SameCode(ResultCode ours, ScanDrvResult drivers) {
    return static_cast<int>(ours) == static_cast<int>(drivers);
}
// Driver results are handed on as plain ints and compared with the engine's own codes, so a value
// that drifts from the driver's header must stop the build here.
static_assert(SameCode(DRIVER_NO_MORE_PAGES, ScanDrv_NO_MORE_PAGES) &&
              SameCode(DRIVER_STOPPED_BY_AGENT, ScanDrv_STOPPED_BY_AGENT) &&
              SameCode(DRIVER_ERROR_BUSY, ScanDrv_ERROR_BUSY) &&
              SameCode(DRIVER_ERROR_PAPER_JAM, ScanDrv_ERROR_PAPER_JAM) &&
              SameCode(DRIVER_ERROR_COVER_OPEN, ScanDrv_ERROR_COVER_OPEN) &&
              SameCode(DRIVER_ERROR_NO_PAPER, ScanDrv_ERROR_NO_PAPER) &&
              SameCode(DRIVER_ERROR_IO, ScanDrv_ERROR_IO) &&
              SameCode(DRIVER_ERROR_NO_SPACE, ScanDrv_ERROR_NO_SPACE) &&
              SameCode(DRIVER_ERROR_ABORT, ScanDrv_ERROR_ABORT));
// SetCallBackFun passes the engine's function pointer to the driver without a cast, which needs
// the two types to be identical.
static_assert(std::is_same_v<ScanNotifyFn, ScanDrvNotifyFn>);

// The driver's entry points, filled together by Resolve, and the current device handle. Unload
// does not clear the pointers, and a failed Resolve leaves some set, so m_hLLD has to be tested
// before one is called: it is non-null only while the pointers belong to a loaded library.
struct CScanner::Driver {
    PFN_ScanDrv_Open m_pfnOpen = nullptr;
    PFN_ScanDrv_Open m_pfnOpenC = nullptr;
    PFN_ScanDrv_Open m_pfnOpenN = nullptr;
    PFN_ScanDrv_Close m_pfnClose = nullptr;
    PFN_ScanDrv_SetScanParameter m_pfnSetScanParameter = nullptr;
    PFN_ScanDrv_GetScanParameter m_pfnGetScanParameter = nullptr;
    PFN_ScanDrv_Device m_pfnStartScan = nullptr;
    PFN_ScanDrv_Device m_pfnAbortScan = nullptr;
    PFN_ScanDrv_Device m_pfnCancelScan = nullptr;
    PFN_ScanDrv_ReadScanData m_pfnReadScanData = nullptr;
    PFN_ScanDrv_SetScanParameterAdj m_pfnSetScanParameterAdj = nullptr;
    PFN_ScanDrv_Device m_pfnGetNextPushStatus = nullptr;
    PFN_ScanDrv_Device m_pfnGetCurScanLineNum = nullptr;
    PFN_ScanDrv_Device m_pfnGetCurTransferSize = nullptr;
    PFN_ScanDrv_SetCallBackFun m_pfnSetCallBackFun = nullptr;
    PFN_ScanDrv_Flag m_pfnSetBackRotation = nullptr;
    PFN_ScanDrv_Flag m_pfnSetPushScan = nullptr;
    // Atomic because reads and status queries load it without m_deviceMutex. The value stays after
    // a close; m_bOpened tells whether it still names an open device.
    std::atomic<ScanDrvHandle> m_hDevice{nullptr};

    // Looks up every export; false when one the agent needs is missing (SetCallBackFun and
    // SetBackRotation are optional).
    bool Resolve(const platform::Module& m) {
        m_pfnOpen = m.Function<PFN_ScanDrv_Open>("ScanDrv_Open");
        m_pfnOpenC = m.Function<PFN_ScanDrv_Open>("ScanDrv_Open_C");
        m_pfnOpenN = m.Function<PFN_ScanDrv_Open>("ScanDrv_Open_N");
        m_pfnClose = m.Function<PFN_ScanDrv_Close>("ScanDrv_Close");
        m_pfnSetScanParameter =
            m.Function<PFN_ScanDrv_SetScanParameter>("ScanDrv_SetScanParameter");
        m_pfnGetScanParameter =
            m.Function<PFN_ScanDrv_GetScanParameter>("ScanDrv_GetScanParameter");
        m_pfnStartScan = m.Function<PFN_ScanDrv_Device>("ScanDrv_StartScan");
        m_pfnAbortScan = m.Function<PFN_ScanDrv_Device>("ScanDrv_AbortScan");
        m_pfnCancelScan = m.Function<PFN_ScanDrv_Device>("ScanDrv_CancelScan");
        m_pfnReadScanData = m.Function<PFN_ScanDrv_ReadScanData>("ScanDrv_ReadScanData");
        m_pfnSetScanParameterAdj =
            m.Function<PFN_ScanDrv_SetScanParameterAdj>("ScanDrv_SetScanParameterAdj");
        m_pfnGetNextPushStatus = m.Function<PFN_ScanDrv_Device>("ScanDrv_GetNextPushStatus");
        m_pfnGetCurScanLineNum = m.Function<PFN_ScanDrv_Device>("ScanDrv_GetCurScanLineNum");
        m_pfnGetCurTransferSize = m.Function<PFN_ScanDrv_Device>("ScanDrv_GetCurTransferSize");
        m_pfnSetCallBackFun = m.Function<PFN_ScanDrv_SetCallBackFun>("ScanDrv_SetCallBackFun");
        m_pfnSetBackRotation = m.Function<PFN_ScanDrv_Flag>("ScanDrv_SetBackRotation");
        m_pfnSetPushScan = m.Function<PFN_ScanDrv_Flag>("ScanDrv_SetPushScan");
        return m_pfnOpen && m_pfnOpenC && m_pfnOpenN && m_pfnClose && m_pfnSetScanParameter &&
               m_pfnGetScanParameter && m_pfnStartScan && m_pfnAbortScan && m_pfnCancelScan &&
               m_pfnReadScanData && m_pfnSetScanParameterAdj && m_pfnGetNextPushStatus &&
               m_pfnGetCurScanLineNum && m_pfnGetCurTransferSize && m_pfnSetPushScan;
    }
};

namespace {

// Flatbed window limits in 1/1200 inch: 216 mm by 297 mm.
constexpr int kFlatbedMaxWidth = 10205;
// Both limits are rounded to the nearest unit: 297 / 25.4 * 1200 is 14031.5 less a trace, 216 /
// 25.4 * 1200 is 10204.7.
constexpr int kFlatbedMaxHeight = 14031;

// Products and quotients in 32-bit integers as the driver's window protocol defines them:
// the product wraps, the division truncates toward zero.
std::int32_t MulDiv32(std::int32_t a, std::int32_t b, std::int32_t divisor) {
    // A zero resolution thus gives a zero coordinate instead of a division fault.
    if (divisor == 0)
        return 0;
    // Multiplied as unsigned because signed overflow is undefined. For example 2000000 * 1200 =
    // 2400000000 wraps to -1894967296, and that is what gets divided.
    auto product =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    // The smallest 32-bit value divided by -1 does not fit and may trap, so the sign is changed in
    // unsigned arithmetic, where it wraps.
    if (divisor == -1)
        return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(product));
    return product / divisor;
}

// Both writers store the low byte first, one byte at a time, so they work on either host byte
// order and at the unaligned offsets of the BMP header. PutU32 of 1078 (0x436) gives 36 04 00 00.
void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

CScanner::CScanner(const InstallProfile& profile)
    : m_profile(profile), m_driver(std::make_unique<Driver>()) {}

CScanner::~CScanner() {
    Unload();
}

// The caller holds m_geometryMutex. The new generation number is what ends a read in progress: it
// differs from the one the read saved, even if a new page size has been set in the meantime.
void CScanner::ZeroGeometryLocked() {
    m_geometry = Geometry{};
    ++m_nAbortGeneration;
}

// Returns a copy made under the lock, so its fields belong together even if an abort follows at
// once.
CScanner::Geometry CScanner::GetGeometry() const {
    std::lock_guard lock(m_geometryMutex);
    return m_geometry;
}

// Does nothing without a library, so it may be called repeatedly; InitDevmonInterfaces and the
// destructor both rely on that.
void CScanner::Unload() {
    if (!m_hLLD)
        return;
    {
        // The device is closed before the library goes, since the close function lives in it.
        std::lock_guard lock(m_deviceMutex);
        if (m_bOpened.load() && m_driver->m_pfnClose)
            m_driver->m_pfnClose(m_driver->m_hDevice.load());
        m_bOpened.store(false);
    }
    m_hLLD.reset();
}

// The old driver is unloaded first, so a failed load leaves no driver at all rather than the
// previous one.
int CScanner::InitDevmonInterfaces(const std::string& path) {
    Unload();

    auto module = platform::Module::Load(path);
    if (!module) {
        platform::Trace(path);
        platform::Trace("can not init Devmon interfaces");
        return SCAN_ERR_NOT_OPEN;
    }

    // m_hLLD is set only after all required exports were found. Other methods therefore test just
    // m_hLLD before using a required pointer; only the two optional ones need a test of their own.
    if (!m_driver->Resolve(*module))
        return SCAN_ERR_NOT_OPEN; // the module unloads here; no message
    m_hLLD = std::move(module);
    return SCAN_OK;
}

bool CScanner::GetLLDPath(std::string* path) {
    // The whole executable path, however long: a path cut to 260 units would name another
    // folder.
    const std::string lld = GetPartnerPath("lld.dll");
    // With a null `path` the call only traces the location.
    if (path)
        *path = lld;
    platform::TraceF("LLDPath:%s", lld.c_str());
    if (m_profile.isPlatformC)
        platform::Trace("g_bIsPlatformC = TRUE");
    return true;
}

// Returns 0 only when the device is open and, outside isPlatformC, has taken the push setting;
// otherwise the driver's code or SCAN_ERR_GENERIC.
int CScanner::DevMon_Open(const char* devicePath, bool bOpenDevice, bool bPushScan) {
    if (!m_hLLD) {
        platform::Trace("error:m_hLLD = NULL");
        return SCAN_ERR_GENERIC;
    }
    std::lock_guard lock(m_deviceMutex);
    // Comes before the bOpenDevice test, so a call with bOpenDevice false still closes the device
    // that was open, then reports SCAN_ERR_GENERIC.
    if (m_bOpened.load()) {
        m_driver->m_pfnClose(m_driver->m_hDevice.load());
        m_bOpened.store(false);
    }
    if (!bOpenDevice)
        return SCAN_ERR_GENERIC;

    // The driver takes at most 260 bytes of path, terminator included.
    char path[260] = {};
    // At most 259 bytes are copied into a zeroed array, so the text stays terminated; a longer
    // path is cut, and a null one is passed as an empty string.
    if (devicePath)
        std::strncpy(path, devicePath, sizeof(path) - 1);

    ScanDrvHandle handle = nullptr;
    int result;
    // This family is tested first, so it wins if isPlatformN is set too, and bPushScan is not
    // passed on for it.
    if (m_profile.isPlatformC) {
        result = m_driver->m_pfnOpenC(path, &handle);
        platform::Trace("CScanner:: DevMon_Open_C_()");
    } else {
        const bool variantN = m_profile.isPlatformN;
        result = (variantN ? m_driver->m_pfnOpenN : m_driver->m_pfnOpen)(path, &handle);
        if (result == 0) {
            result = m_driver->m_pfnSetPushScan(bPushScan ? 1 : 0);
            // The device counts as not open after a refused push setting; close the handle
            // the driver gave, or it would stay open for the rest of the process.
            if (result != 0)
                m_driver->m_pfnClose(handle);
        }
        platform::Trace(variantN ? "CScanner:: DevMon_Open_N_()" : "CScanner:: DevMon_Open_()");
    }
    // The handle is stored whatever the result, and the flag after it: a thread that sees
    // m_bOpened true finds the new handle already in place.
    m_driver->m_hDevice.store(handle);
    m_bOpened.store(result == 0);
    {
        // With the page size cleared, a read before SetScanParameterEx reports the end of the page
        // instead of using the size of an earlier job.
        std::lock_guard geometryLock(m_geometryMutex);
        ZeroGeometryLocked();
    }
    return result;
}

// Returns the driver's close result, which the end of the job checks for an abort or I/O error.
// With no open device it returns 0 without calling the driver.
int CScanner::DevMon_Close() {
    std::lock_guard lock(m_deviceMutex);
    int result = 0;
    if (m_hLLD && m_bOpened.load())
        result = m_driver->m_pfnClose(m_driver->m_hDevice.load());
    m_bOpened.store(false);
    return result;
}

// Only drops the flag: the driver's close is not called, and a later DevMon_Close or Unload will
// not call it for this handle either.
void CScanner::MarkClosed() {
    std::lock_guard lock(m_deviceMutex);
    m_bOpened.store(false);
}

// Resets the line counter but keeps the page size, so the pages of one job share the size set by
// SetScanParameterEx. After an abort the size is cleared too, and the next read ends at once.
void CScanner::RestartPage() {
    std::lock_guard lock(m_geometryMutex);
    m_geometry.nCurLine = 0;
}

// Returns false when the driver lacks this optional export. The handle is part of the call, so the
// device has to be opened first.
bool CScanner::SetCallBackFun(ScanNotifyFn notify, void* context) {
    if (!m_hLLD || !m_driver->m_pfnSetCallBackFun)
        return false;
    m_driver->m_pfnSetCallBackFun(m_driver->m_hDevice.load(), notify, context);
    return true;
}

bool CScanner::SetBackRotation(int rotateBackSide) {
    if (!m_hLLD || !m_driver->m_pfnSetBackRotation)
        return false;
    m_driver->m_pfnSetBackRotation(rotateBackSide);
    return true;
}

int CScanner::GetNextPushStatus() {
    if (!m_hLLD || !m_bOpened.load())
        return SCAN_ERR_NOT_OPEN;
    return m_driver->m_pfnGetNextPushStatus(m_driver->m_hDevice.load());
}

// Sends the adjustments, then the window in 1/1200 inch. nLeft and nTop come in pixels and are
// converted; nWidth and nHeight are in 1/1200 inch already.
int CScanner::SetScanParameter(const ScanParam* p) {
    if (!p || !m_hLLD || !m_bOpened.load())
        return SCAN_ERR_GENERIC;
    const ScanDrvHandle h = m_driver->m_hDevice.load();

    int gamma;
    const InstallProfile& family = m_profile;
    // -1 means the profile sets no gamma, and the device family decides between 10 and 18.
    if (family.defaultGamma != -1)
        gamma = family.defaultGamma;
    else
        gamma =
            (family.isBeldaA3 || family.isTavin || family.isQm4470 || family.isPlatformN) ? 10 : 18;
    // For these two families -1 is sent even if the profile has a threshold.
    const int threshold = (family.isQm4470 || family.isPlatformN) ? -1 : family.defaultThreshold;

    const unsigned char blockA[16] = {}, blockB[16] = {}, blockC[16] = {};
    m_driver->m_pfnSetScanParameterAdj(h, blockA, blockB, blockC, gamma, threshold, 0, 0);

    // For example nLeft 150 at 300 dpi becomes 150 * 1200 / 300 = 600, half an inch.
    const std::int32_t left = MulDiv32(p->nLeft, 1200, p->nXResolution);
    const std::int32_t top = MulDiv32(p->nTop, 1200, p->nYResolution);
    std::int32_t width = p->nWidth;
    std::int32_t height = p->nHeight;
    // The limit applies to scan source 0 only, and not to isBeldaA3. It changes local copies, so
    // `p` keeps the size that was asked for.
    if (p->nScanSource == 0 && !m_profile.isBeldaA3) {
        if (width > kFlatbedMaxWidth)
            width = kFlatbedMaxWidth;
        if (height > kFlatbedMaxHeight)
            height = kFlatbedMaxHeight;
    }
    // Added as unsigned so that extreme values wrap instead of overflowing, as in MulDiv32.
    const auto right = static_cast<std::int32_t>(static_cast<std::uint32_t>(left) +
                                                 static_cast<std::uint32_t>(width));
    const auto bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(top) +
                                                  static_cast<std::uint32_t>(height));
    return m_driver->m_pfnSetScanParameter(h, p->nXResolution, p->nYResolution, p->nColorMode, left,
                                           top, right, bottom, p->nToneLevel, p->nScanSource);
}

// Sets the window, asks the driver how wide its lines will be, derives the page geometry from both
// and starts the scan. Once the device is known to be open, each failure also aborts the scan in
// the driver. On the way the driver's line width is written into `p`.
int CScanner::SetScanParameterEx(ScanParam* p) {
    if (!m_hLLD || !m_bOpened.load())
        return SCAN_ERR_NOT_OPEN;
    const ScanDrvHandle h = m_driver->m_hDevice.load();

    int result = SetScanParameter(p);
    if (result != 0) {
        platform::TraceF("SetScanParameterEx fail:%d", result);
        m_driver->m_pfnAbortScan(h);
        return result;
    }
    result = m_driver->m_pfnGetScanParameter(h, &p->nDrvPixelsPerLine, &p->nDrvReserved);
    if (result != 0) {
        m_driver->m_pfnAbortScan(h);
        return result;
    }

    std::uint32_t bits;
    switch (p->nColorMode) {
    case 0:
        bits = 1;
        break;
    case 1:
        bits = 8;
        break;
    case 2:
        bits = 24;
        break;
    default:
        m_driver->m_pfnAbortScan(h);
        return SCAN_ERR_GENERIC;
    }

    const auto drvPixels = static_cast<std::uint32_t>(p->nDrvPixelsPerLine);
    // The width asked for, in pixels: 10200 at 300 dpi is 10200 * 300 / 1200 = 2550. It is capped
    // at the driver's count, because SetScanParameter may have narrowed the window without
    // changing p->nWidth.
    auto pixels = static_cast<std::uint32_t>(MulDiv32(p->nWidth, p->nXResolution, 1200));
    if (pixels > drvPixels)
        pixels = drvPixels;
    // An abort from another thread comes wholly before the new page size and the start, or
    // wholly after them; never between, where it would stop a scan whose geometry it missed.
    std::lock_guard deviceLock(m_deviceMutex);
    {
        std::lock_guard lock(m_geometryMutex);
        m_geometry.nCurLine = 0;
        m_geometry.nTotalLines =
            static_cast<std::uint32_t>(MulDiv32(p->nHeight, p->nYResolution, 1200));
        m_geometry.nPixelsPerLine = pixels;
        m_geometry.nBitsPerPixel = bits;
        // BMP rows are padded to a multiple of 4 bytes: 2550 pixels of 24 bits take 7650 bytes, so
        // the stride is 7652.
        m_geometry.nStride = ((bits * pixels + 31) / 32) * 4;
        // Based on the driver's own pixel count and padded only to a whole byte. With 2560 driver
        // pixels of 24 bits it is 7680, more than the 7652 of the row above, and ReadScanData then
        // has to cut each line.
        m_geometry.nRawBytesPerLine = (bits * drvPixels + 7) / 8;
        m_geometry.nScanDpi = static_cast<std::uint32_t>(p->nXResolution);
    }
    m_driver->m_pfnStartScan(h);
    return SCAN_OK;
}

// Builds the BMP header for the current page size. `buffer` must hold 54 bytes plus the palette:
// 62 bytes for 1-bit, 1078 for 8-bit and 54 for 24-bit pages. With a null buffer only the size is
// returned.
int CScanner::GetBmpHeader(std::uint8_t* buffer, std::uint32_t* outSize) {
    const Geometry g = GetGeometry();
    const std::uint32_t entries = g.nBitsPerPixel == 1 ? 2 : g.nBitsPerPixel == 8 ? 256 : 0;
    const std::uint32_t headerSize = 54 + 4 * entries;
    const std::uint32_t imageSize = g.nStride * g.nTotalLines;
    // An inch count per metre: 300 dpi becomes 11811.
    const auto pixelsPerMetre = static_cast<std::int32_t>(g.nScanDpi * 39.37);

    if (outSize)
        *outSize = headerSize;
    if (!buffer)
        return SCAN_OK;
    std::uint8_t* p = buffer;
    // File header.
    p[0] = 'B';
    p[1] = 'M';
    // PageStream reads this file size back from bytes 2 to 5 to reserve memory for the whole page,
    // so it must cover the header and all rows.
    PutU32(p + 2, headerSize + imageSize);
    PutU16(p + 6, 0);
    PutU16(p + 8, 0);
    PutU32(p + 10, headerSize);
    // Info header; the negative height makes the rows run top to bottom.
    p += 14;
    PutU32(p + 0, 40);
    PutU32(p + 4, g.nPixelsPerLine);
    // Subtracting from zero gives the bit pattern of the negative height: 3300 lines are stored as
    // 0xFFFFF31C. Rows can then be appended in the order the driver delivers them.
    PutU32(p + 8, 0u - g.nTotalLines);
    PutU16(p + 12, 1);
    PutU16(p + 14, static_cast<std::uint16_t>(g.nBitsPerPixel));
    PutU32(p + 16, 0);
    PutU32(p + 20, imageSize);
    PutU32(p + 24, static_cast<std::uint32_t>(pixelsPerMetre));
    PutU32(p + 28, static_cast<std::uint32_t>(pixelsPerMetre));
    PutU32(p + 32, entries);
    PutU32(p + 36, 0);
    // Grey palette: 1-bit images map 0 to black and 1 to white.
    p += 40;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Spreads the entries over 0 to 255: two entries give 0 and 255, 256 entries give i
        // itself. For 24-bit pages there are no entries and the division is never reached.
        const auto v = static_cast<std::uint8_t>(i * 255 / (entries - 1));
        p[4 * i + 0] = v;
        p[4 * i + 1] = v;
        p[4 * i + 2] = v;
        p[4 * i + 3] = 0;
    }
    return SCAN_OK;
}

// Fills the buffer with as many whole rows as fit. The two outputs are set only on success;
// WIA_STATUS_END_OF_MEDIA means the page is complete or was ended by an abort, and other codes are
// failures.
int CScanner::ReadScanData(std::uint8_t* buffer, std::uint32_t bufferSize, std::uint32_t* outBytes,
                           std::uint32_t* outPercent) {
    if (!m_hLLD || !m_bOpened.load() || !buffer || !outBytes || !outPercent || bufferSize == 0)
        return SCAN_ERR_GENERIC;
    *outBytes = 0;
    *outPercent = 0;

    // Work on a snapshot: an abort from another thread may clear the geometry at any time,
    // and the generation tells this read that its page has been ended.
    Geometry g;
    std::uint64_t generation;
    {
        std::lock_guard lock(m_geometryMutex);
        // The values are positional and must follow the field order of Geometry.
        g = Geometry{m_geometry.nCurLine,        m_geometry.nTotalLines,   m_geometry.nStride,
                     m_geometry.nPixelsPerLine,  m_geometry.nBitsPerPixel, m_geometry.nScanDpi,
                     m_geometry.nRawBytesPerLine};
        generation = m_nAbortGeneration;
    }
    // Also true after an abort or a fresh open, when the geometry is cleared.
    if (g.nCurLine >= g.nTotalLines) {
        platform::Trace("WIA_STATUS_END_OF_MEDIA ");
        return WIA_STATUS_END_OF_MEDIA;
    }
    const ScanDrvHandle h = m_driver->m_hDevice.load();
    // For a failed read: the driver stops and the cleared geometry makes the next read report the
    // end of the page.
    auto abortAndZero = [&] {
        m_driver->m_pfnAbortScan(h);
        std::lock_guard lock(m_geometryMutex);
        ZeroGeometryLocked();
    };

    // Rounds the buffer down to whole rows: 262144 bytes with a stride of 7652 give 34 rows,
    // 260168 bytes. For a page of 3300 lines the 98th read has only 2 rows left and is cut to
    // 15304 bytes below.
    std::uint64_t n = g.nStride == 0 ? 0 : bufferSize - bufferSize % g.nStride;
    const std::uint64_t remaining =
        static_cast<std::uint64_t>(g.nTotalLines - g.nCurLine) * g.nStride;
    if (remaining < n)
        n = remaining;
    // The buffer is smaller than one row, or the stride is 0. Returning success with no bytes
    // would let the caller's read loop run forever.
    if (n == 0) {
        abortAndZero();
        return SCAN_ERR_GENERIC;
    }
    const auto rows = static_cast<std::uint32_t>(n / g.nStride);
    auto pageEnded = [&] {
        std::lock_guard lock(m_geometryMutex);
        return m_nAbortGeneration != generation;
    };

    // A raw line longer than the row (the driver reports more pixels than the window holds)
    // goes through one scratch line; only the row's bytes of it are kept.
    const std::uint32_t raw = g.nRawBytesPerLine;
    const std::uint32_t kept = raw < g.nStride ? raw : g.nStride;
    // Stays empty when a raw line fits in the row; the driver then writes straight into the
    // caller's buffer.
    std::vector<std::uint8_t> scratch(raw > g.nStride ? raw : 0);
    for (std::uint32_t row = 0; row < rows; ++row) {
        // Checked before each row, so an abort takes effect after at most the row being read.
        if (pageEnded())
            return WIA_STATUS_END_OF_MEDIA;
        std::uint8_t* dest = buffer + static_cast<std::size_t>(row) * g.nStride;
        std::uint8_t* line = scratch.empty() ? dest : scratch.data();
        unsigned int count = 0;
        const int result = m_driver->m_pfnReadScanData(h, line, raw, &count);
        if (result != 0) {
            // The driver fails a read that an abort interrupted: that ends the page.
            if (pageEnded())
                return WIA_STATUS_END_OF_MEDIA;
            abortAndZero();
            return result;
        }
        if (line != dest)
            std::memcpy(dest, line, kept);
        // Clears the padding and whatever the driver's line does not cover, so no old buffer
        // content ends up in the page. With a raw line of 7650 bytes and a stride of 7652 that is
        // 2 bytes.
        std::memset(dest + kept, 0, g.nStride - kept);
        // Red, green, blue become blue, green, red while the row is still in the cache.
        if (g.nBitsPerPixel == 24)
            platform::SwapRedBlue(dest, g.nPixelsPerLine);
    }

    // Copied out under the lock for the percentage, which counts finished lines: 1650 of 3300 is
    // 50. The division cannot be by zero, since the snapshot had fewer lines done than the total.
    std::uint32_t curLine;
    {
        std::lock_guard lock(m_geometryMutex);
        // Checked under the same lock as the update, so an abort cannot slip in between and have
        // its cleared line counter moved forward.
        if (m_nAbortGeneration != generation)
            return WIA_STATUS_END_OF_MEDIA;
        m_geometry.nCurLine += rows;
        curLine = m_geometry.nCurLine;
    }
    *outBytes = static_cast<std::uint32_t>(n);
    *outPercent =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(curLine) * 100 / g.nTotalLines);
    return SCAN_OK;
}

// May be called from another thread while a read is running. The device lock keeps it apart from
// open, close and the start of a scan, and keeps the handle valid during the driver call.
int CScanner::AbortScan() {
    std::lock_guard lock(m_deviceMutex);
    if (!m_hLLD || !m_bOpened.load())
        return SCAN_ERR_NOT_OPEN;
    // Clear the geometry before the driver stops, so a read that the stop makes fail already
    // finds its page ended.
    {
        std::lock_guard geometryLock(m_geometryMutex);
        ZeroGeometryLocked();
    }
    // The isPlatformN family is stopped through the driver's cancel function, the others through
    // its abort function.
    return m_profile.isPlatformN ? m_driver->m_pfnCancelScan(m_driver->m_hDevice.load())
                                 : m_driver->m_pfnAbortScan(m_driver->m_hDevice.load());
}

} // namespace ostrada::scan
