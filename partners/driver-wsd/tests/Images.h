// Small images for the tests, made with the reference encoders (libjpeg, libpng).
#ifndef OSTRADA_WSD_TESTS_IMAGES_H
#define OSTRADA_WSD_TESTS_IMAGES_H

#include <cstdint>
#include <vector>

namespace wsdtest {

// A test picture: channels 1 or 3, 8 bits per sample, row after row.
std::vector<std::uint8_t> Picture(int width, int height, int channels);

std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& pixels, int width, int height,
                                     int channels, bool progressive = false);
// depth 1 (channels 1: bits packed, 1 = white) or 8.
std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& pixels, int width, int height,
                                    int channels, int depth = 8, bool interlaced = false);
// The signature and header chunk of a PNG of that size, nothing more.
std::vector<std::uint8_t> PngHeader(int width, int height);
// The reference decoding of a whole JPEG (libjpeg, memory source).
std::vector<std::uint8_t> DecodeJpeg(const std::vector<std::uint8_t>& jpeg);

} // namespace wsdtest

#endif
