// Page stream reader: any bytes are either refused or described consistently, and a page it
// accepts can be encoded by every codec without reading outside the stream.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "output/pages/PagesInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrada::output;
    PageImage page;
    if (ReadPageImage(data, size, &page) != PageReadResult::Ok)
        return 0;
    // What the reader promises: all rows inside the stream.
    if (page.BitsOffset() + page.ImageBytes() > size)
        __builtin_trap();
    // Keep the encoders' work small: their cost grows with the page, not with the input.
    if (static_cast<std::uint64_t>(page.width) * page.rows > 1u << 16)
        return 0;
    std::vector<std::uint8_t> jpeg;
    EncodeRgbJpegToMemory(page, 75, &jpeg);
    for (const ImageEncoder& encoder : EncoderList()) {
        std::FILE* f = std::tmpfile();
        if (!f)
            return 0;
        encoder.encode(page, f, EncoderParams{});
        std::fclose(f);
    }
    return 0;
}
