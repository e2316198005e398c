// Every WSD message parser on arbitrary bytes: each either refuses with an error or fills its
// struct; a parsed message can be written again (the builders on whatever the parsers accepted).
#include "wsd/Discovery.h"
#include "wsd/Eventing.h"
#include "wsd/Metadata.h"
#include "wsd/Scan.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace ostrada::wsd;

// The discovery and SOAP parsers read the raw bytes. Everything after them works on the one
// SoapMessage that ParseSoap filled, so input it refuses ends the run early. The message is
// offered to each parser in turn whatever its type, and a refusal there just moves on to the next.
// Most builder results are dropped: those calls only have to survive what the parser accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    DiscoveryMessage d;
    if (ParseDiscovery(bytes, d, error)) {
        BuildProbeMatches(d.header, d.endpoints, AppSequence{});
        BuildProbe(d.probeTypes);
    } else if (error.empty()) {
        // The error string starts empty and this is its first use, so an empty one here means
        // ParseDiscovery refused without a reason.
        __builtin_trap(); // a refusal always says why
    }
    SoapMessage msg;
    if (!ParseSoap(bytes, msg, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    // Called whether or not the message carries a fault.
    ScanFaultOf(msg);
    DeviceMetadata md;
    if (ParseGetMetadataResponse(msg, md, error))
        BuildGetMetadataResponse(msg.header, md);
    SubscribeRequest sr;
    if (ParseSubscribe(msg, sr, error))
        BuildSubscribe(msg.header, sr);
    SubscribeResponse sresp;
    if (ParseSubscribeResponse(msg, sresp, error)) {
        SoapMessage again;
        SubscribeResponse sresp2;
        // The || chain stops at the first failure, so sresp2 is compared only after both parses
        // succeeded.
        if (!ParseSoap(BuildSubscribeResponse(msg.header, sresp), again, error) ||
            !ParseSubscribeResponse(again, sresp2, error) || !(sresp2 == sresp))
            __builtin_trap();
    }
    // These three results go unchecked, so the calls can share one variable.
    std::chrono::seconds expires{0};
    ParseRenew(msg, expires, error);
    ParseRenewResponse(msg, expires, error);
    ParseGetStatusResponse(msg, expires, error);
    SubscriptionEnd end;
    ParseSubscriptionEnd(msg, end, error);
    // What a parser accepted, written again, reads back the same.
    ScanAvailableEvent ev;
    // The identifier travels in the SOAP header, outside ev, so comparing the events alone would
    // not notice its loss.
    if (ParseScanAvailableEvent(msg, ev, error)) {
        SoapMessage again;
        ScanAvailableEvent ev2;
        if (!ParseSoap(BuildScanAvailableEvent(msg.header, ev), again, error) ||
            !ParseScanAvailableEvent(again, ev2, error) || !(ev2 == ev) ||
            !(again.header.identifier == msg.header.identifier))
            __builtin_trap();
    }
    ScannerElementsRequest ser;
    ParseGetScannerElements(msg, ser, error);
    ScannerElements se;
    if (ParseGetScannerElementsResponse(msg, se, error))
        BuildGetScannerElementsResponse(msg.header, se);
    CreateScanJobRequest cj;
    if (ParseCreateScanJob(msg, cj, error))
        BuildCreateScanJob(msg.header, cj);
    CreateScanJobResponse cjr;
    if (ParseCreateScanJobResponse(msg, cjr, error))
        BuildCreateScanJobResponse(msg.header, cjr);
    RetrieveImageRequest ri;
    ParseRetrieveImage(msg, ri, error);
    RetrieveImageResponse rir;
    if (ParseRetrieveImageResponse(msg, rir, error))
        ContentIdFromHref(rir.includeHref);
    int jobId = 0;
    ParseCancelJob(msg, jobId, error);
    ParseGetJobElements(msg, jobId, error);
    JobElements je;
    if (ParseGetJobElementsResponse(msg, je, error))
        BuildGetJobElementsResponse(msg.header, je);
    std::vector<JobSummary> jobs;
    if (ParseGetActiveJobsResponse(msg, jobs, error))
        BuildGetActiveJobsResponse(msg.header, jobs);
    // The fault is optional and may be dereferenced only when present.
    if (msg.fault)
        BuildFault(msg.header, *msg.fault);
    // Feeds the duration parser the body text directly, even when every parser above refused the
    // message.
    ParseDuration(msg.body.Text());
    return 0;
}
