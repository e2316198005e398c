// The poller's reply lines from arbitrary bytes, taken as the monitor takes them: each line
// split into decoded fields; every field encodes back into one field that decodes to itself;
// sensor lines ("S <name> <type> <value>") are classified as the monitor classifies them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Buttons.h"
#include "Wire.h"

using namespace ostrada::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    int lines = 0;
    while (at <= text.size() && ++lines < 200) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> fields = wire::Split(text.substr(at, end - at));
        at = end + 1;
        std::string again;
        for (const std::string& field : fields) {
            const std::string encoded = wire::Encode(field);
            if (encoded.empty() || encoded.find_first_of(" \n") != std::string::npos ||
                wire::Decode(encoded) != field)
                std::abort();
            again += (again.empty() ? "" : " ") + encoded;
        }
        if (wire::Split(again) != fields)
            std::abort();
        if (fields.size() == 4 && fields[0] == "S" && fields[2].size() == 1) {
            const Sensor sensor{fields[1], fields[2][0], fields[3]};
            Classify(sensor, {"ignored"});
            const int colour = ColourCode(sensor);
            if (colour < -1 || colour > 2)
                std::abort();
            long dpi = 0;
            if (ParseNumber(sensor.value, &dpi)) {
                const int code = ResolutionCode(dpi);
                if (code < -1 || code > 9)
                    std::abort();
            }
        }
    }
    return 0;
}
