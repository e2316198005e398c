// Result codes: one signed 32-bit space shared by the scan engine, the transfer callbacks and
// job completion. 0 is success; the agent's own failures are negative; the driver's codes pass
// through as they are, those that mean something particular to the agent named here (the
// driver library's ABI gives them the same values; only the scan engine sees that ABI). Which
// code shows which text: transfer/ErrorTexts.h.
#pragma once

namespace ostrada {

enum ResultCode : int {
    SCAN_OK = 0,
    SCAN_ERR_GENERIC = -1,
    SCAN_ERR_DRIVER = -2,       // a driver code that would read as no failure
    SCAN_ERR_NOT_OPEN = -3,     // driver not loaded, export missing, device not open
    SCAN_ERR_STREAM = -40,      // no page stream
    SCAN_ERR_NO_CONTEXT = -41,  // job started without its context
    SCAN_ERR_NO_FOLDER = -51,   // save folder missing
    SCAN_ERR_DISK_FULL = -54,   // not enough free disk space
    SCAN_ERR_FILE = -55,        // no output file could be named or created
    SCAN_ERR_TEMP_FILE = -56,   // a page could not be written to the temporary folder
    SCAN_ERR_TEMP_FOLDER = -57, // the private temporary folder is refused
    SCAN_ERR_ZIP_LIBRARY = -58, // the zip library for OFD cannot be loaded

    // The driver's codes the agent knows.
    DRIVER_NO_MORE_PAGES = 1,    // no further sheet (not a failure)
    DRIVER_STOPPED_BY_AGENT = 2, // a call ended by the agent's own abort: nothing to show
    DRIVER_ERROR_BUSY = 3,       // device busy or access denied
    DRIVER_ERROR_PAPER_JAM = 6,
    DRIVER_ERROR_COVER_OPEN = 7,
    DRIVER_ERROR_NO_PAPER = 8, // no sheet in the feeder
    DRIVER_ERROR_IO = 12,      // also from close: the scan did not end well
    DRIVER_ERROR_NO_SPACE = 26,
    DRIVER_ERROR_ABORT = 30, // stopped at the device; also from close

    // Codes from 200 on are the transfer's own states, never failures.
    SCAN_FIRST_STATUS = 200,
    WIA_STATUS_END_OF_MEDIA = 201, // the page is complete (not an error)
    SCAN_CANCELLED = 202,          // user cancel or stop request
};

// Whether a code reads as a failure on the transfer side: not success, not the driver's "no
// more pages", and below the transfer's own states (a completed page, a cancel).
constexpr bool IsFailureCode(int code) {
    return code != SCAN_OK && code != DRIVER_NO_MORE_PAGES && code < SCAN_FIRST_STATUS;
}

} // namespace ostrada
