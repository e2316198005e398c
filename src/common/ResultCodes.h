// Result codes: one signed 32-bit space shared by the scan engine, the transfer callbacks and
// job completion. 0 is success; every value not named here is a driver code passed through.
#pragma once

namespace ostrada {

constexpr int SCAN_OK = 0;
constexpr int SCAN_ERR_GENERIC = -1;
constexpr int SCAN_ERR_NOT_OPEN = -3;        // driver not loaded, export missing, device not open
constexpr int SCAN_ERR_STREAM = -40;         // no page stream
constexpr int SCAN_ERR_NO_CONTEXT = -41;     // job started without its context
constexpr int SCAN_ERR_NO_FOLDER = -51;      // save folder missing
constexpr int SCAN_ERR_DISK_FULL = -54;      // not enough free disk space
constexpr int SCAN_ERR_FILE = -55;           // no output file could be named or created
constexpr int WIA_STATUS_END_OF_MEDIA = 201; // the page is complete (not an error)
constexpr int SCAN_CANCELLED = 202;          // user cancel or stop request

// Driver codes the agent gives a meaning of its own.
constexpr int ScanDrv_ERROR_ABORT = 30;

} // namespace ostrada
