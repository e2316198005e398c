// The WS-Scan requests the helper makes of one device's scan service, over the WSD library's
// HTTP client and messages: the device's elements, a job, its images (streamed), its cancel and
// its state. Every call is bounded in time (the client's limits); none throws.
#ifndef OSTRADA_WSD_SCANNER_H
#define OSTRADA_WSD_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "wsd/Http.h"
#include "wsd/Scan.h"

namespace ostrada::wsdscan {

// How a request ended.
struct Outcome {
    enum class Kind {
        Ok,        // the answer the request wants
        Fault,     // a SOAP fault: `fault` names it
        Transport, // no answer (refused, cut, timed out) or not HTTP
        Malformed, // an answer that is not the expected message
        Stopped,   // the caller's callback stopped the transfer
    };
    Kind kind = Kind::Ok;
    wsd::ScanFault fault = wsd::ScanFault::None;
    std::string text; // one line for the trace
    bool Ok() const { return kind == Kind::Ok; }
};

class Scanner {
public:
    // url: the scan service's http:// address. silenceMs bounds each plain request (the image's
    // transfer is bounded by lld.so's own silence limit, which ends this process).
    Scanner(std::string url, long silenceMs);

    // timeoutMs 0: the silence limit given at construction.
    Outcome Elements(wsd::ScannerElements& out, long timeoutMs = 0);
    Outcome CreateJob(const wsd::CreateScanJobRequest& request, wsd::CreateScanJobResponse& out);
    // One image of the job: its bytes go to onImage as they arrive (false stops the transfer).
    // onTick is called between pieces of the answer, whatever they hold (false stops it too).
    Outcome RetrieveImage(const wsd::RetrieveImageRequest& request,
                          const std::function<bool(const std::uint8_t*, std::size_t)>& onImage,
                          const std::function<bool()>& onTick);
    // Bounded by timeoutMs: a cancel must be answered within lld.so's short grace. It has a
    // connection of its own, so it may be sent while an image streams (from RetrieveImage's
    // callbacks): the device hears of the cancel before the transfer is cut.
    Outcome CancelJob(int jobId, long timeoutMs);
    Outcome JobElements(int jobId, wsd::JobElements& out, long timeoutMs = 0);

    const std::string& Url() const { return m_url; }

private:
    Outcome Exchange(wsd::HttpClient& http, const std::string& body, long timeoutMs,
                     wsd::SoapMessage& reply);
    template <typename Answer>
    Outcome Ask(const std::string& body, long timeoutMs, const char* what,
                bool (*parse)(const wsd::SoapMessage&, Answer&, std::string&), Answer& out);
    wsd::SoapHeader Header() const;

    std::string m_url;
    long m_silenceMs;
    wsd::HttpClient m_http;
    wsd::HttpClient m_cancelHttp;
};

} // namespace ostrada::wsdscan

#endif
