/*
 * Maps scanner reports to single driver codes without keeping any state between calls. Faults go
 * through a switch of their own, while reason strings are looked up in one ordered table.
 * ReasonsOf flattens a scanner status into the list that CodeForConditions searches, and
 * CodeForJob runs a job's own reasons through the same search.
 */
#include "States.h"

#include <string_view>

#include "../../driver-sane/DriverCodes.h"

namespace ostrada::wsdscan {

using namespace sanebridge;

int CodeForFault(wsd::ScanFault fault) {
    switch (fault) {
    case wsd::ScanFault::None:
        return kOk;
    case wsd::ScanFault::ClientErrorNoImagesAvailable:
        return kNoDocuments; // after the first sheet lld.so makes it "no more pages"
    case wsd::ScanFault::ServerErrorNotAcceptingJobs:
    case wsd::ScanFault::ServerErrorTemporaryError:
    case wsd::ScanFault::ClientErrorNotAuthorized:
        return kDeviceBusy;
    case wsd::ScanFault::ClientErrorInvalidScanTicket:
    case wsd::ScanFault::ClientErrorFormatNotSupported:
    case wsd::ScanFault::ClientErrorInvalidArgs:
    case wsd::ScanFault::ClientErrorInvalidDestinationToken:
    case wsd::ScanFault::ClientErrorInvalidScanIdentifier:
    case wsd::ScanFault::ClientErrorScanIdentifierNotFound:
        return kInvalid;
    case wsd::ScanFault::ClientErrorJobIdNotFound:
    case wsd::ScanFault::ClientErrorJobTokenNotFound:
        // The device dropped the job it gave us: it was ended there.
        return kAbortedByDevice;
    // Shares the default branch, so a value outside the cases above also counts as an I/O error.
    case wsd::ScanFault::Unknown:
    case wsd::ScanFault::ServerErrorInternalError:
    case wsd::ScanFault::ServerErrorMultipleFaults:
    default:
        return kIoError;
    }
}

namespace {

struct ReasonCode {
    std::string_view reason;
    int code;
};

// In order of precedence: a jam explains an empty feeder that follows it, an open cover a busy
// device.
constexpr ReasonCode kReasons[] = {
    {"MediaJam", kJammed},
    {"MultipleFeedError", kJammed},
    {"CoverOpen", kCoverOpen},
    {"InterlockOpen", kCoverOpen},
    {"InputTrayEmpty", kNoDocuments},
    {"JobCanceledAtDevice", kAbortedByDevice},
    {"Calibrating", kDeviceBusy},
    {"LampWarming", kDeviceBusy},
    {"Paused", kDeviceBusy},
};

} // namespace

// The outer loop walks the table, so its order decides, not the device's: {"InputTrayEmpty",
// "MediaJam"} gives kJammed. Names must match exactly, case included; unknown names and an empty
// list give kOk.
int CodeForConditions(const std::vector<std::string>& reasons) {
    for (const ReasonCode& rc : kReasons)
        for (const std::string& r : reasons)
            if (r == rc.reason)
                return rc.code;
    return kOk;
}

std::vector<std::string> ReasonsOf(const wsd::ScannerStatus& status) {
    std::vector<std::string> all = status.stateReasons;
    for (const wsd::DeviceCondition& c : status.activeConditions)
        all.push_back(c.name);
    return all;
}

// Reasons only refine an ended job: "Aborted" with "MediaJam" gives kJammed, without a known
// reason kIoError. In any other state they are ignored.
int CodeForJob(const wsd::JobStatus& job) {
    const int code = CodeForConditions(job.jobStateReasons);
    if (job.jobState == "Canceled")
        return code != kOk ? code : kAbortedByDevice;
    if (job.jobState == "Aborted")
        return code != kOk ? code : kIoError;
    return kOk;
}

} // namespace ostrada::wsdscan
