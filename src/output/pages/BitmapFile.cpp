/*
 * Turns the header bytes of an uncompressed bitmap into a checked BitmapFile whose palette and
 * bits point into the caller's buffer, so that buffer must outlive the result. The checks run in a
 * fixed order, because the later reads and sums rely on the earlier ones: first the 54 header
 * bytes, then the info size, the palette and finally the rows. The layout decides whether palette
 * length and row offset follow from the format or come from the headers.
 */
#include "output/pages/BitmapFile.h"

#include <limits>

namespace ostrada::output {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Bytes are widened before the shift: as an int, a p[3] of 0x80 or more would overflow into the
// sign at 24 bits.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

BitmapProblem ReadBitmapFile(const std::uint8_t* data, std::size_t size, BitmapLayout layout,
                             BitmapFile* out) {
    if (!data || size < kFileHeaderBytes + kInfoHeaderBytes)
        return BitmapProblem::TooShort;
    if (data[0] != 'B' || data[1] != 'M')
        return BitmapProblem::NotBitmap;
    const std::uint8_t* info = data + kFileHeaderBytes;
    const std::uint32_t infoSize = U32(info);
    if (layout == BitmapLayout::PageStream
            ? infoSize != kInfoHeaderBytes
            : infoSize < kInfoHeaderBytes || infoSize > size - kFileHeaderBytes)
        return BitmapProblem::InfoHeader;
    const auto width = static_cast<std::int32_t>(U32(info + 4));
    const auto height = static_cast<std::int32_t>(U32(info + 8));
    const int bpp = U16(info + 14);
    // Negating the smallest 32-bit height would overflow, so it is refused before the row count is
    // taken.
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
        return BitmapProblem::Size;
    if (U32(info + 16) != 0)
        return BitmapProblem::Compressed;
    if (bpp != 1 && bpp != 8 && bpp != 24)
        return BitmapProblem::Depth;

    BitmapFile bmp;
    bmp.width = width;
    bmp.rows = height < 0 ? -height : height;
    bmp.topDown = height < 0;
    bmp.bitsPerPixel = bpp;
    bmp.xPelsPerMeter = static_cast<std::int32_t>(U32(info + 24));
    bmp.yPelsPerMeter = static_cast<std::int32_t>(U32(info + 28));
    // Rows are padded to 4 bytes: 5 pixels at 24 bits give (120 + 31) / 32 = 4 words, so 16 bytes.
    bmp.rowBytes =
        ((static_cast<std::size_t>(bpp) * static_cast<std::size_t>(width) + 31) / 32) * 4;
    std::uint32_t entries = 0;
    if (bpp <= 8) {
        entries = 1u << bpp;
        const std::uint32_t used = U32(info + 32);
        if (layout == BitmapLayout::File && used != 0 && used < entries)
            entries = used;
    }
    const std::size_t paletteAt = kFileHeaderBytes + infoSize;
    if (paletteAt + 4ull * entries > size)
        return BitmapProblem::Palette;
    const std::uint64_t bitsOffset =
        layout == BitmapLayout::PageStream ? paletteAt + 4ull * entries : U32(data + 10);
    // rows <= 2^31 and rowBytes <= 3 * 2^31, so the product fits in 64 bits.
    const std::uint64_t image =
        static_cast<std::uint64_t>(bmp.rowBytes) * static_cast<std::uint64_t>(bmp.rows);
    // The offset is compared first, so that size - bitsOffset cannot wrap below zero.
    if (bitsOffset > size || image > size - bitsOffset)
        return BitmapProblem::RowsMissing;
    bmp.paletteEntries = static_cast<int>(entries);
    bmp.palette = entries ? data + paletteAt : nullptr;
    bmp.bits = data + bitsOffset;
    *out = bmp;
    return BitmapProblem::None;
}

} // namespace ostrada::output
