// Page content of the simulated scanner: one line at a time, so a page never sits in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Scenario.h"

namespace simlld {

// An RGB image, 8 bits per sample, rows top first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Largest image the simulator loads, in pixels.
constexpr std::int64_t kMaxImagePixels = 64LL * 1024 * 1024;

// PPM (P5 grey or P6 colour, maxval 1..65535) from memory. false with a message.
bool DecodePpm(std::string_view bytes, Image& out, std::string& error);
// PNG (through libpng) or PPM from a file, told apart by their signatures.
bool LoadImageFile(const std::string& path, Image& out, std::string& error);
// The image path of a sheet: every "%d" replaced by the sheet number (from 1).
std::string ImagePathForSheet(const std::string& pattern, int sheet);

// One page: `width` x `height` pixels of `pattern` for sheet `sheet` (from 1).
class PageRenderer {
public:
    PageRenderer(Pattern pattern, int sheet, int width, int height, const Image* image);

    // Writes line `y` in colour mode `mode` (0: 1 bit, MSB first, 1 = white; 1: 8-bit grey;
    // 2 and anything else: 24-bit R, G, B) into `out`, which holds RawBytes(mode) bytes.
    // Lines below the page are white.
    void RenderLine(int y, int mode, std::uint8_t* out);
    std::size_t RawBytes(int mode) const;

private:
    void RenderRgb(int y);

    Pattern pattern_;
    int sheet_;
    int width_;
    int height_;
    const Image* image_;
    std::vector<std::uint8_t> rgb_; // one line
};

} // namespace simlld
