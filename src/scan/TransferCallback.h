// The interface through which the scan job reaches the rest of the agent: a stream for each
// page image, and transfer messages. Implemented by the transfer layer; declared here so the
// scan engine never depends on it.
#pragma once

#include <cstdint>

#include "platform/memstream.h"

namespace ostrada::scan {

enum TransferMsgType : std::int32_t {
    TRANSFER_MSG_STATUS = 0,          // progress, or an error when nCode is an error code
    TRANSFER_MSG_END_OF_STREAM = 1,   // one page's image is complete
    TRANSFER_MSG_END_OF_TRANSFER = 2, // the job is over; nCode is the job result
    TRANSFER_MSG_THREAD_END = 3,      // the worker is about to end
    TRANSFER_MSG_NEW_PAGE = 5,        // a page is about to be scanned
    TRANSFER_MSG_SHOW_MANUAL_DUPLEX = 6,
    TRANSFER_MSG_HIDE_MANUAL_DUPLEX = 7,
    TRANSFER_MSG_JOB_START = 8, // the worker has started: the device is about to be opened
};

struct TransferMsg {
    std::int32_t nType = 0;
    std::int32_t nPercent = 0;
    std::int32_t nTotalBytes = 0;
    std::int32_t nCode = 0;
    // A status that tells why the device did not open (the job ends with it): the agent's
    // message then names the device.
    bool bOpenFailure = false;
};

class CTransferCallback {
public:
    virtual ~CTransferCallback() = default;

    // Supplies a fresh page stream; the callback object keeps owning it (the caller writes
    // into it until the page ends and never frees it). 0 or SCAN_ERR_STREAM.
    virtual int NewStream(int reserved, platform::MemStream** stream) = 0;
    // Handles one message on the worker thread; returns a result code (202 = cancelled).
    virtual int TransferCallback(int reserved, const TransferMsg& msg) = 0;
    // The scan job's "cancelled" check between pages: true when there is no progress dialog
    // or its cancel count is nonzero.
    virtual bool IsProgressCancelled() = 0;
};

} // namespace ostrada::scan
