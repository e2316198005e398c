// The MTOM reader on arbitrary input: the first line is the HTTP Content-Type, the rest the
// body, fed in pieces whose sizes come from the body's own bytes. The parts it hands on never
// exceed its limits, and it either completes or says why not.
#include "wsd/Mtom.h"
#include "wsd/Scan.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace ostrada::wsd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto nl = in.find('\n');
    if (nl == std::string_view::npos)
        return 0;
    std::string boundary, error;
    if (!BoundaryFromContentType(in.substr(0, nl), boundary, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    std::string_view body = in.substr(nl + 1);
    MtomLimits limits;
    limits.maxRootBytes = 4096;
    limits.maxHeaderBytes = 512;
    limits.maxParts = 4;
    std::size_t inPart = 0, parts = 0;
    MtomHandler h;
    h.onRoot = [&](const MtomPart&, std::string_view xml) {
        if (xml.size() > limits.maxRootBytes)
            __builtin_trap();
        SoapMessage msg;
        std::string e;
        RetrieveImageResponse r;
        if (ParseSoap(xml, msg, e))
            ParseRetrieveImageResponse(msg, r, e);
        return true;
    };
    h.onPartBegin = [&](const MtomPart&) {
        if (++parts >= limits.maxParts)
            __builtin_trap();
        inPart = 0;
        return true;
    };
    h.onPartData = [&](const std::uint8_t*, std::size_t n) {
        inPart += n;
        return n > 0;
    };
    h.onPartEnd = [] { return true; };
    MtomReader reader(boundary, h, limits);
    std::size_t pos = 0;
    bool ok = true;
    while (ok && pos < body.size()) {
        std::size_t n = 1 + static_cast<unsigned char>(body[pos]) % 97;
        n = std::min(n, body.size() - pos);
        ok = reader.Feed(body.data() + pos, n);
        pos += n;
    }
    ok = ok && reader.Finish();
    if (!ok && reader.Error().empty())
        __builtin_trap();
    if (ok != reader.Complete())
        __builtin_trap();
    return 0;
}
