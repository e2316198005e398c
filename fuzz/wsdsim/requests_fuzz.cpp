// The simulated device's HTTP handler on arbitrary input: the input is a sequence of requests
// separated by lines "====", each a path line ("/wsd/scan", "/wsd/device") and the body. In later
// bodies "@JOBID@" and "@TOKEN@" stand for the JobId and JobToken of the last job created, so
// kept inputs reach RetrieveImage, GetJobElements and CancelJob. Streamed images are read up to
// 256 KiB and then dropped, as a client that goes away. Nothing is sent to any peer: the panel
// (which posts notifications) is not driven.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Device.h"
#include "wsd/Scan.h"
#include "wsd/Soap.h"

namespace {

void ReplaceAll(std::string& s, std::string_view from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrada;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    wsdsim::Options options;
    options.adfSheets = 3;
    options.maxExpiresSeconds = 5;
    wsdsim::Device device(options, "http://127.0.0.1:9");
    std::string jobId = "0", jobToken;
    for (int requests = 0; !input.empty() && requests < 16; ++requests) {
        const std::size_t end = input.find("\n====\n");
        std::string_view part = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 6);
        const std::size_t nl = part.find('\n');
        wsd::HttpRequest request;
        request.method = "POST";
        request.path = std::string(part.substr(0, nl));
        request.peerAddress = "127.0.0.1";
        request.body = nl == std::string_view::npos ? "" : std::string(part.substr(nl + 1));
        ReplaceAll(request.body, "@JOBID@", jobId);
        ReplaceAll(request.body, "@TOKEN@", jobToken);
        wsd::HttpResponse response = device.Handle(request);
        if (response.stream) {
            char buffer[16384];
            std::size_t total = 0;
            long n;
            while (total < 256 * 1024 && (n = response.stream(buffer, sizeof buffer)) > 0)
                total += static_cast<std::size_t>(n);
            continue;
        }
        wsd::SoapMessage msg;
        std::string error;
        wsd::CreateScanJobResponse job;
        if (wsd::ParseSoap(response.body, msg, error) &&
            wsd::ParseCreateScanJobResponse(msg, job, error)) {
            jobId = std::to_string(job.jobId);
            jobToken = job.jobToken;
        }
    }
    device.Tick();
    return 0;
}
