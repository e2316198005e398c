// Page streams built the way the scan engine writes them (file header, 40-byte info header with
// a negative height, grey palette for 1 and 8 bits, rows padded to 4 bytes), with the pixels
// they hold kept aside as RGB for comparing what the readers decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memstream.h"

namespace ostrada::test {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Pixels top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    const Rgb& At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct TestPage {
    int bitsPerPixel = 0;
    int dpi = 0;
    Picture picture;            // what the page shows
    platform::MemStream stream; // the page stream, position 0
};

// A page of `width` x `height` at `dpi` with `bitsPerPixel` 1, 8 or 24. The picture has an
// orientation mark (a dark block at the top left only), blocks of different colours or greys,
// and fine detail; the padding bytes at row ends hold junk, as nothing may read them.
// `topDown` false stores the rows bottom-up (positive height).
TestPage MakeTestPage(int width, int height, int bitsPerPixel, int dpi = 300, bool topDown = true);

// The raw page stream bytes of a page whose pixels are given (1-bit: black/white by r < 128;
// 8-bit: r as the grey level).
std::vector<std::uint8_t> PageStreamBytes(const Picture& picture, int bitsPerPixel, int dpi,
                                          bool topDown = true);

// Decodes a binary PPM/PGM/PBM (P4, P5, P6) from memory; false when it is not one.
bool ParsePnm(const std::string& bytes, Picture* picture);

// Writes the picture as a binary PPM (P6).
bool WritePpm(const Picture& picture, const std::string& path);

// Decodes any file through ImageMagick to RGB; false when it cannot.
bool DecodeWithImageMagick(const std::string& path, Picture* picture);

// Largest and mean absolute channel difference; sizes must match (else max is 255).
struct Difference {
    int max = 0;
    double mean = 0;
};
Difference Compare(const Picture& a, const Picture& b);

// Reads a little-endian number from a byte string.
std::uint32_t LeU32(const std::string& bytes, std::size_t at);
std::uint16_t LeU16(const std::string& bytes, std::size_t at);

std::string ReadBytes(const std::string& path);
// Names of the entries of a folder (sorted).
std::vector<std::string> ListFolder(const std::string& path);

} // namespace ostrada::test
