#include "Scanner.h"

#include <memory>

#include "DeviceName.h"
#include "wsd/Mtom.h"

namespace ostrada::wsdscan {

namespace {

constexpr long kConnectMs = 5000;
// An image's transfer has no limit of its own: lld.so ends the helper when the device stays
// silent past its limit, and a slow device may take minutes over a page.
constexpr long kImageTransferMs = 6L * 3600 * 1000;
// A fault or other answer that is not multipart: read whole, at most this much.
constexpr std::size_t kMaxPlainAnswer = 1024 * 1024;

Outcome Made(Outcome::Kind kind, const std::string& text,
             wsd::ScanFault fault = wsd::ScanFault::None) {
    Outcome o;
    o.kind = kind;
    // The text carries the device's own words (a fault's reason, what it sent instead).
    o.text = Printable(text, 300);
    o.fault = fault;
    return o;
}

Outcome FaultOutcome(const wsd::SoapMessage& msg) {
    const wsd::ScanFault fault = wsd::ScanFaultOf(msg);
    std::string text = "fault ";
    text += fault == wsd::ScanFault::Unknown ? msg.fault->subcode.local : wsd::ToString(fault);
    if (!msg.fault->reason.empty())
        text += " (" + msg.fault->reason + ")";
    return Made(Outcome::Kind::Fault, text, fault);
}

// The answer to a request, as an outcome: a fault, or not SOAP at all.
Outcome ReadAnswer(long status, std::string_view body, wsd::SoapMessage& reply) {
    std::string error;
    if (!wsd::ParseSoap(body, reply, error))
        return Made(Outcome::Kind::Malformed,
                    "HTTP " + std::to_string(status) + ", not a SOAP answer: " + error);
    if (reply.fault)
        return FaultOutcome(reply);
    return {};
}

} // namespace

Scanner::Scanner(std::string url, long silenceMs) : m_url(std::move(url)), m_silenceMs(silenceMs) {}

wsd::SoapHeader Scanner::Header() const {
    wsd::SoapHeader h;
    h.to = m_url;
    h.replyTo = std::string(wsd::ns::kAnonymous);
    return h;
}

Outcome Scanner::Exchange(wsd::HttpClient& http, const std::string& body, long timeoutMs,
                          wsd::SoapMessage& reply) {
    wsd::HttpClientOptions options;
    options.timeoutMs = timeoutMs;
    options.connectTimeoutMs = std::min(kConnectMs, timeoutMs);
    const wsd::HttpResult r = http.Post(m_url, body, options);
    if (!r.ok)
        return Made(Outcome::Kind::Transport, r.error);
    return ReadAnswer(r.status, r.body, reply);
}

// A request whose answer `parse` reads into `out` ("what" names it in a malformed answer's text).
template <typename Answer>
Outcome Scanner::Ask(const std::string& body, long timeoutMs, const char* what,
                     bool (*parse)(const wsd::SoapMessage&, Answer&, std::string&), Answer& out) {
    wsd::SoapMessage reply;
    Outcome o = Exchange(m_http, body, timeoutMs > 0 ? timeoutMs : m_silenceMs, reply);
    std::string error;
    if (o.Ok() && !parse(reply, out, error))
        o = Made(Outcome::Kind::Malformed, std::string(what) + ": " + error);
    return o;
}

Outcome Scanner::Elements(wsd::ScannerElements& out, long timeoutMs) {
    return Ask(wsd::BuildGetScannerElements(Header(), {}), timeoutMs, "GetScannerElements",
               wsd::ParseGetScannerElementsResponse, out);
}

Outcome Scanner::CreateJob(const wsd::CreateScanJobRequest& request,
                           wsd::CreateScanJobResponse& out) {
    return Ask(wsd::BuildCreateScanJob(Header(), request), 0, "CreateScanJob",
               wsd::ParseCreateScanJobResponse, out);
}

Outcome Scanner::CancelJob(int jobId, long timeoutMs) {
    wsd::SoapMessage reply;
    return Exchange(m_cancelHttp, wsd::BuildCancelJob(Header(), jobId), timeoutMs, reply);
}

Outcome Scanner::JobElements(int jobId, wsd::JobElements& out, long timeoutMs) {
    return Ask(wsd::BuildGetJobElements(Header(), jobId), timeoutMs, "GetJobElements",
               wsd::ParseGetJobElementsResponse, out);
}

Outcome Scanner::RetrieveImage(const wsd::RetrieveImageRequest& request,
                               const std::function<bool(const std::uint8_t*, std::size_t)>& onImage,
                               const std::function<bool()>& onTick) {
    // The answer is an MTOM body (the image) or a plain SOAP fault; which one, its headers say.
    std::unique_ptr<wsd::MtomReader> mtom;
    std::string plain;
    long status = 0;
    std::string imageId;
    bool inImage = false, imageDone = false, callerStopped = false;
    std::optional<Outcome> verdict; // a fault or a malformed root part, found while streaming

    wsd::MtomHandler handler;
    handler.onRoot = [&](const wsd::MtomPart&, std::string_view xml) {
        wsd::SoapMessage root;
        Outcome o = ReadAnswer(status, xml, root);
        wsd::RetrieveImageResponse response;
        std::string error;
        if (o.Ok() && !wsd::ParseRetrieveImageResponse(root, response, error))
            o = Made(Outcome::Kind::Malformed, "RetrieveImage: " + error);
        if (!o.Ok()) {
            verdict = o;
            return false;
        }
        imageId = wsd::ContentIdFromHref(response.includeHref);
        return true;
    };
    handler.onPartBegin = [&](const wsd::MtomPart& part) {
        // The part the answer refers to (the first binary part when its reference is unusable).
        inImage = !imageDone && (imageId.empty() || part.contentId == imageId);
        return true;
    };
    handler.onPartData = [&](const std::uint8_t* data, std::size_t size) {
        if (!inImage)
            return true;
        if (!onImage(data, size)) {
            callerStopped = true;
            return false;
        }
        return true;
    };
    handler.onPartEnd = [&] {
        if (inImage)
            imageDone = true;
        inImage = false;
        return true;
    };

    wsd::HttpClientOptions options;
    options.timeoutMs = kImageTransferMs;
    options.connectTimeoutMs = std::min(kConnectMs, m_silenceMs);
    options.maxResponseBytes = kMaxPlainAnswer;
    std::string mtomError;
    const wsd::HttpResult r = m_http.PostStreaming(
        m_url, wsd::BuildRetrieveImage(Header(), request), options,
        [&](long httpStatus, const std::string& contentType) {
            status = httpStatus;
            std::string boundary, error;
            if (wsd::BoundaryFromContentType(contentType, boundary, error))
                mtom = std::make_unique<wsd::MtomReader>(boundary, handler);
            return true;
        },
        [&](const char* data, std::size_t size) {
            if (!onTick()) {
                callerStopped = true;
                return false;
            }
            if (mtom) {
                if (mtom->Feed(data, size))
                    return true;
                mtomError = mtom->Error();
                return false;
            }
            if (plain.size() + size > kMaxPlainAnswer) {
                mtomError = "an answer of more than 1 MiB without an image";
                return false;
            }
            plain.append(data, size);
            return true;
        });

    if (callerStopped)
        return Made(Outcome::Kind::Stopped, "stopped");
    if (verdict)
        return *verdict;
    if (!mtomError.empty())
        return Made(Outcome::Kind::Malformed, "RetrieveImage: " + mtomError);
    if (!r.ok)
        return Made(Outcome::Kind::Transport, r.error);
    if (mtom) {
        if (imageDone)
            return {};
        mtom->Finish();
        return Made(Outcome::Kind::Transport, "the answer ended before the image did");
    }
    wsd::SoapMessage reply;
    Outcome o = ReadAnswer(status, plain, reply);
    if (o.Ok())
        o = Made(Outcome::Kind::Malformed, "HTTP " + std::to_string(status) + ": no image");
    return o;
}

} // namespace ostrada::wsdscan
