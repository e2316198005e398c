#include "output/pages/PageImage.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace ostrada::output {
namespace {

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

PageReadResult Fail(std::string* why, const char* text,
                    PageReadResult r = PageReadResult::Corrupt) {
    if (why)
        *why = text;
    return r;
}

} // namespace

PageReadResult ReadPageImage(const std::uint8_t* data, std::size_t size, PageImage* page,
                             std::string* why) {
    if (!data || size < kPageHeaderBytes)
        return Fail(why, "page stream shorter than its headers");
    if (data[0] != 'B' || data[1] != 'M')
        return Fail(why, "page stream is not a bitmap file");
    const std::uint8_t* info = data + 14;
    const std::uint32_t infoSize = U32(info);
    if (infoSize != 40)
        return Fail(why, "bitmap info header is not 40 bytes");
    const std::int32_t width = static_cast<std::int32_t>(U32(info + 4));
    const std::int32_t height = static_cast<std::int32_t>(U32(info + 8));
    const int bpp = U16(info + 14);
    const std::uint32_t compression = U32(info + 16);
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
        return Fail(why, "bitmap size out of range");
    if (compression != 0)
        return Fail(why, "bitmap is compressed");
    if (bpp != 1 && bpp != 8 && bpp != 24)
        return Fail(why, "bitmap depth is not 1, 8 or 24 bits", PageReadResult::UnsupportedDepth);

    PageImage p;
    p.width = width;
    p.rows = height < 0 ? -height : height;
    p.topDown = height < 0;
    p.bitsPerPixel = bpp;
    p.xPelsPerMeter = static_cast<std::int32_t>(U32(info + 24));
    p.yPelsPerMeter = static_cast<std::int32_t>(U32(info + 28));
    p.rowBytes = ((static_cast<std::size_t>(bpp) * static_cast<std::size_t>(width) + 31) / 32) * 4;
    p.paletteEntries = bpp == 24 ? 0 : (1 << bpp);
    const std::size_t offset = p.BitsOffset();
    // rows <= 2^31 and rowBytes <= 3 * 2^31, so the product fits in 64 bits.
    const std::uint64_t image =
        static_cast<std::uint64_t>(p.rowBytes) * static_cast<std::uint64_t>(p.rows);
    if (offset > size || image > size - offset)
        return Fail(why, "page stream ends before its last row");
    p.palette = p.paletteEntries ? data + kPageHeaderBytes : nullptr;
    p.bits = data + offset;
    *page = p;
    return PageReadResult::Ok;
}

PageReadResult ReadPageImage(const platform::MemStream& stream, PageImage* page, std::string* why) {
    return ReadPageImage(stream.Data(), stream.Size(), page, why);
}

int DotsPerInchRounded(std::int32_t pelsPerMeter) {
    if (pelsPerMeter <= 0)
        return 0;
    return static_cast<int>(std::lround(pelsPerMeter * 0.0254));
}

} // namespace ostrada::output
