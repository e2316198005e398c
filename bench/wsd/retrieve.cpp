// One image from a WS-Scan device through the helper's own requests (Scanner: the WSD library's
// HTTP client and streaming MTOM reader), timed; bench/wsd/run compares it with curl fetching
// the same answer. Modes:
//   retrieve URL FORMAT        a job (flatbed, A4, 300 dpi, colour) and its image, bytes counted
//   decode URL FORMAT          the same, each byte also through the image decoder (rows counted)
//   prepare URL FORMAT FILE    a job, and its RetrieveImage request written to FILE for curl
// Prints "<image bytes> <seconds> <rows>" (prepare prints nothing).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "ImageStream.h"
#include "Scanner.h"
#include "wsd/Scan.h"

int main(int argc, char** argv) {
    using namespace ostrada;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s retrieve|decode|prepare URL FORMAT [FILE]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], url = argv[2], format = argv[3];
    wsdscan::Scanner scanner(url, 30000);
    wsd::CreateScanJobRequest create;
    auto& d = create.ticket.document;
    d.format = format;
    d.inputSource = wsd::InputSource::Platen;
    d.front.width = 8268;
    d.front.height = 11693;
    d.inputSize = {8268, 11693};
    d.front.color = wsd::ColorMode::RGB24;
    d.front.resolution = {300, 300};
    wsd::CreateScanJobResponse job;
    if (const wsdscan::Outcome o = scanner.CreateJob(create, job); !o.Ok()) {
        std::fprintf(stderr, "CreateScanJob: %s\n", o.text.c_str());
        return 1;
    }
    const wsd::RetrieveImageRequest request{job.jobId, job.jobToken, "bench"};
    if (mode == "prepare") {
        if (argc < 5)
            return 2;
        wsd::SoapHeader header;
        header.to = url;
        header.replyTo = std::string(wsd::ns::kAnonymous);
        std::ofstream(argv[4], std::ios::binary) << wsd::BuildRetrieveImage(header, request);
        return 0;
    }
    const bool decode = mode == "decode";
    unsigned long long bytes = 0;
    wsdscan::ImageStream image([](const wsdscan::SourceFormat&, int) { return true; },
                               [](const std::uint8_t*) { return true; });
    const auto t0 = std::chrono::steady_clock::now();
    const wsdscan::Outcome o = scanner.RetrieveImage(
        request,
        [&](const std::uint8_t* data, std::size_t size) {
            bytes += size;
            return !decode || image.Feed(data, size);
        },
        [] { return true; });
    const bool complete = o.Ok() && (!decode || image.Finish());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!complete) {
        std::fprintf(stderr, "RetrieveImage: %s %s\n", o.text.c_str(), image.Error().c_str());
        return 1;
    }
    std::printf("%llu %.6f %d\n", bytes, seconds, image.RowsDecoded());
    return 0;
}
