// Result codes: one signed 32-bit space shared by the scan engine, the transfer callbacks and
// job completion. 0 is success; every value not named here is a driver code passed through
// (the driver's named codes are ScanDrvResult in scandrv.h). Which code shows which text:
// transfer/ErrorTexts.h.
#pragma once

#include "scandrv.h"

namespace ostrada {

constexpr int SCAN_OK = 0;
constexpr int SCAN_ERR_GENERIC = -1;
constexpr int SCAN_ERR_DRIVER = -2;          // a driver code that would read as no failure
constexpr int SCAN_ERR_NOT_OPEN = -3;        // driver not loaded, export missing, device not open
constexpr int SCAN_ERR_STREAM = -40;         // no page stream
constexpr int SCAN_ERR_NO_CONTEXT = -41;     // job started without its context
constexpr int SCAN_ERR_NO_FOLDER = -51;      // save folder missing
constexpr int SCAN_ERR_DISK_FULL = -54;      // not enough free disk space
constexpr int SCAN_ERR_FILE = -55;           // no output file could be named or created
constexpr int SCAN_ERR_TEMP_FILE = -56;      // a page could not be written to the temporary folder
constexpr int SCAN_ERR_TEMP_FOLDER = -57;    // the private temporary folder is refused
constexpr int SCAN_ERR_ZIP_LIBRARY = -58;    // the zip library for OFD cannot be loaded
constexpr int WIA_STATUS_END_OF_MEDIA = 201; // the page is complete (not an error)
constexpr int SCAN_CANCELLED = 202;          // user cancel or stop request

} // namespace ostrada
