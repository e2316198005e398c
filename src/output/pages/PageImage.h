// The page stream as the encoders see it: a top-down (or bottom-up) uncompressed BMP file image
// in memory, checked once and then read in place, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/pages/BitmapFile.h"
#include "platform/memstream.h"

namespace ostrada::output {

// Bytes before the pixel rows: file header (14) and info header (40).
constexpr std::size_t kPageHeaderBytes = 54;

// The page stream read by the one BMP reader (BitmapFile.h, layout PageStream): the palette,
// if any, right after the 54 header bytes, the rows right after the palette.
struct PageImage : BitmapFile {
    // Row `i` in stream order (as stored).
    const std::uint8_t* StoredRow(int i) const {
        return bits + static_cast<std::size_t>(i) * rowBytes;
    }
    // Row `i` counted from the top of the picture.
    const std::uint8_t* TopRow(int i) const { return StoredRow(topDown ? i : rows - 1 - i); }
    // Bytes of the pixel rows.
    std::size_t ImageBytes() const { return rowBytes * static_cast<std::size_t>(rows); }
    // Offset of the pixel rows in the stream: after the headers and the palette.
    std::size_t BitsOffset() const { return kPageHeaderBytes + 4u * paletteEntries; }
};

enum class PageReadResult {
    Ok,
    Corrupt,          // too short, impossible sizes, compressed, or rows missing
    UnsupportedDepth, // a readable header with a depth other than 1, 8 or 24 bits
};

// Checks the page stream and describes it in `page`; the pointers in `page` point into the
// stream's bytes and stay valid while the stream is not written to. `why` (optional) gets a
// short reason on failure. The stream position is not used or changed.
PageReadResult ReadPageImage(const platform::MemStream& stream, PageImage* page,
                             std::string* why = nullptr);
// The same over raw bytes (the fuzz target's entry).
PageReadResult ReadPageImage(const std::uint8_t* data, std::size_t size, PageImage* page,
                             std::string* why = nullptr);

// Resolution in whole dots per inch from pixels per metre, rounded to the nearest integer
// (11,811 -> 300, 7,873 -> 200, 11,771 -> 299); 0 for no or a negative resolution.
int DotsPerInchRounded(std::int32_t pelsPerMeter);

} // namespace ostrada::output
