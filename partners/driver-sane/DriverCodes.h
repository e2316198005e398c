// The result codes of lld.so. The agent shows an error text per code; the codes are chosen so
// that each fault the device reports lands on the text that fits it:
//   3 -> text 8018 (device busy or access denied), 6 -> 8023 (paper jam),
//   7 -> 8024 (cover open), 8 -> 8026 (no paper in the feeder), 30 -> 8032 (scan aborted by
//   the device), every other code -> 8017 (general scanner error). Code 2 shows nothing.
// docs/driver-sane.md carries the full table.
#ifndef OSTRADA_SANE_DRIVERCODES_H
#define OSTRADA_SANE_DRIVERCODES_H

namespace ostrada::sanebridge {

enum DriverCode : int {
    kOk = 0,
    kNoMorePages = 1,      // GetNextPushStatus: the feeder is empty or the source is a flatbed
    kStoppedByUs = 2,      // a read ended by our own abort: the agent shows nothing for it
    kDeviceBusy = 3,       // SANE_STATUS_DEVICE_BUSY, SANE_STATUS_ACCESS_DENIED
    kUnsupported = 4,      // SANE_STATUS_UNSUPPORTED; a paper source the device lacks
    kInvalid = 5,          // SANE_STATUS_INVAL; bad arguments, unknown handle, wrong state
    kJammed = 6,           // SANE_STATUS_JAMMED
    kCoverOpen = 7,        // SANE_STATUS_COVER_OPEN
    kNoDocuments = 8,      // SANE_STATUS_NO_DOCS before the first sheet
    kNoMemory = 10,        // SANE_STATUS_NO_MEM
    kIoError = 12,         // SANE_STATUS_IO_ERROR; the helper died or broke the protocol
    kHelperMissing = 14,   // the helper program could not be started
    kDeviceSilent = 16,    // no answer from the device within the silence limit
    kAbortedByDevice = 30, // SANE_STATUS_CANCELLED that we did not ask for
};

} // namespace ostrada::sanebridge

#endif
