// The result codes of lld.so. The agent shows an error text per code; the codes are chosen so
// that each fault the device reports lands on the text that fits it:
//   3 -> text 8018 (device busy or access denied), 6 -> 8023 (paper jam),
//   7 -> 8024 (cover open), 8 -> 8026 (no paper in the feeder), 30 -> 8032 (scan aborted by
//   the device), every other code -> 8017 (general scanner error). Code 2 shows nothing.
// docs/driver-sane.md carries the full table.
#ifndef OSTRADA_SANE_DRIVERCODES_H
#define OSTRADA_SANE_DRIVERCODES_H

// The codes the agent gives a meaning are named in the driver ABI (ScanDrvResult); the bridge
// uses those names, and its own for the codes that only its trace and docs tell apart.
#include "../include/scandrv.h"

namespace ostrada::sanebridge {

enum DriverCode : int {
    kOk = ScanDrv_OK,
    kNoMorePages =
        ScanDrv_NO_MORE_PAGES, // GetNextPushStatus: the feeder is empty or the source is a flatbed
    kStoppedByUs =
        ScanDrv_STOPPED_BY_AGENT, // a read ended by our own abort: the agent shows nothing for it
    kDeviceBusy = ScanDrv_ERROR_BUSY, // SANE_STATUS_DEVICE_BUSY, SANE_STATUS_ACCESS_DENIED
    kUnsupported = 4,                 // SANE_STATUS_UNSUPPORTED; a paper source the device lacks
    kInvalid = 5, // SANE_STATUS_INVAL; bad arguments, unknown handle, wrong state
    kJammed = ScanDrv_ERROR_PAPER_JAM,     // SANE_STATUS_JAMMED
    kCoverOpen = ScanDrv_ERROR_COVER_OPEN, // SANE_STATUS_COVER_OPEN
    kNoDocuments = ScanDrv_ERROR_NO_PAPER, // SANE_STATUS_NO_DOCS before the first sheet
    kNoMemory = 10,                        // SANE_STATUS_NO_MEM
    kIoError = ScanDrv_ERROR_IO, // SANE_STATUS_IO_ERROR; the helper died or broke the protocol
    kHelperMissing = 14,         // the helper program could not be started
    kDeviceSilent = 16,          // no answer from the device within the silence limit
    kAbortedByDevice = ScanDrv_ERROR_ABORT, // SANE_STATUS_CANCELLED that we did not ask for
};

} // namespace ostrada::sanebridge

#endif
