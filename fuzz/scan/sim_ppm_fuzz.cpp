// The simulator's PPM reader on arbitrary bytes; every accepted image is scaled onto a page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    simlld::Image image;
    std::string error;
    if (!simlld::DecodePpm(std::string_view(reinterpret_cast<const char*>(data), size), image,
                           error))
        return 0;
    simlld::PageRenderer page(simlld::Pattern::Image, 1, 23, 9, &image);
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<std::uint8_t> line(page.RawBytes(mode));
        for (int y = 0; y < 9; ++y)
            page.RenderLine(y, mode, line.data());
    }
    return 0;
}
