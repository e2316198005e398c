// The push job as the scan worker needs it: the device, the scan window and mode, the save
// folder and the callback object. Built by the push job from its job description on the main
// thread before the worker starts; read only by the worker afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace ostrada::scan {

class CTransferCallback;

// Scan window and mode; windows in 1/1200 inch.
struct ScanParam {
    int nScanSource = 0;
    int nColorMode = 0; // 0 black and white (1 bit, 1 = white), 1 grey, 2 colour
    int nXResolution = 0;
    int nYResolution = 0;
    int nLeft = 0;
    int nTop = 0;
    int nWidth = 0;
    int nHeight = 0;
    int nDrvPixelsPerLine = 0; // reported by the driver
    int nDrvReserved = 0;      // reported by the driver, unused
    int nReserved1 = 0;
    int nReserved2 = 0;
    int nToneLevel = 0;
};

struct TransferContext {
    int bOpenDevice = 0;
    int bPushScan = 0;
    char szDevicePath[260] = {}; // ANSI (the locale's UTF-8), terminated
    std::string szSaveFolder;    // UTF-8; at most 259 UTF-16 units
    int iMultiplePushType = 0;   // 0 single-page job, 1 multi-page job
    ScanParam stScanParam{};
    CTransferCallback* pTransferCallback = nullptr;
    int bBackRotation = 0;
};

} // namespace ostrada::scan
