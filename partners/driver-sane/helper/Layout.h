// Turning the rows of a SANE frame into the agent's rows.
//
// The agent's layout: colour mode 0 is 1 bit per pixel with 1 = white (SANE's 1-bit grey has
// 1 = black), 1 is 8-bit grey, 2 is 8-bit red, green, blue; the row holds exactly the agreed
// pixels, padded to whole bytes. SANE rows may carry 16-bit samples (native byte order),
// trailing padding (bytes per line beyond the pixels) and, for three-pass devices, one colour
// per frame. Nothing here knows SANE's headers, so the tests compile it directly.
#ifndef OSTRADA_SANE_LAYOUT_H
#define OSTRADA_SANE_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace ostrada::sanebridge {

// Values of SANE_Frame.
enum class FrameKind { Gray = 0, Rgb = 1, Red = 2, Green = 3, Blue = 4 };

struct SourceFormat {
    FrameKind kind = FrameKind::Gray;
    int depth = 8;         // 1, 8 or 16
    int pixelsPerLine = 0; // pixels of one device row
    int bytesPerLine = 0;  // bytes of one device row, padding included
};

struct TargetFormat {
    int bitsPerPixel = 8;  // 1, 8 or 24
    int pixelsPerLine = 0; // pixels of one agent row (agreed before the scan started)
    int threshold = 128;   // 1-bit output: a grey value at or above it is white
};

std::size_t TargetRowBytes(const TargetFormat& target);

// True when the device row is big enough for its pixels at its depth and channel count.
bool SourceIsConsistent(const SourceFormat& source);

// One row of a single-pass frame (grey or RGB) into the agent's row of TargetRowBytes bytes.
// Pixels beyond the device's row are white; the device's extra pixels are dropped.
void ConvertRow(const SourceFormat& source, const std::uint8_t* in, const TargetFormat& target,
                std::uint8_t* out);

// One row of a single-colour frame (three-pass, or grey) as pixelsPerLine 8-bit samples.
void ExtractSamples(const SourceFormat& source, const std::uint8_t* in, std::uint8_t* samples);

// One row from three 8-bit planes (each source.pixelsPerLine samples) into the agent's row.
void ConvertPlanes(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                   int pixelsPerLine, const TargetFormat& target, std::uint8_t* out);

} // namespace ostrada::sanebridge

#endif
