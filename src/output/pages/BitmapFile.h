// The one reader of uncompressed BMP file images: the page stream the encoders read (a file
// header, a 40-byte info header, the whole palette, the rows) and the bitmap files the
// conversion library (partners/imgencode) takes (an info header of 40 bytes or more, a palette of
// the entries it says, the rows where the file header says). It checks the headers once against
// the bytes there are; afterwards the palette and the rows are read in place, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrada::output {

struct BitmapFile {
    int width = 0;        // pixels per row
    int rows = 0;         // row count (absolute value of the stored height)
    bool topDown = true;  // stored height negative: the first stored row is the top one
    int bitsPerPixel = 0; // 1, 8 or 24
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::size_t rowBytes = 0;              // stored bytes per row, a multiple of 4
    const std::uint8_t* palette = nullptr; // 4 bytes per entry (blue, green, red, 0)
    int paletteEntries = 0;                // 0 for 24 bits
    const std::uint8_t* bits = nullptr;    // the first stored row
};

enum class BitmapLayout {
    // The page stream: an info header of exactly 40 bytes, a palette of 2^bits entries (none
    // for 24 bits) right after it, the rows right after the palette.
    PageStream,
    // A bitmap file: an info header of 40 bytes or more, a palette of as many entries as it
    // says (all 2^bits when it says 0 or more), the rows at the file header's offset.
    File,
};

enum class BitmapProblem {
    None,
    TooShort,    // shorter than the two headers
    NotBitmap,   // no "BM"
    InfoHeader,  // an info header this layout does not take
    Size,        // width not positive, height 0 or out of range
    Compressed,  // compressed rows
    Depth,       // not 1, 8 or 24 bits per pixel
    Palette,     // the palette runs past the end
    RowsMissing, // the rows run past the end
};

// Reads the headers of the bitmap in `data` (`size` bytes); `out` is set only when the result
// is BitmapProblem::None, its pointers into `data`.
BitmapProblem ReadBitmapFile(const std::uint8_t* data, std::size_t size, BitmapLayout layout,
                             BitmapFile* out);

} // namespace ostrada::output
