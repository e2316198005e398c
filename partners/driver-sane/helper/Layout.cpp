/*
 * Converts rows between a device's sample format and the agent's, one at a time and with no state
 * kept between them. Unless a row can be copied or inverted whole, WriteRow asks a callable for
 * pixel x and packs the answer for the target. ConvertRow supplies pixels decoded from raw bytes,
 * and ConvertPlanes joins them from three planes of the kind ExtractSamples produces. Buffer sizes
 * are not checked on the way, so the source must satisfy SourceIsConsistent and the output must
 * hold TargetRowBytes bytes.
 */
#include "Layout.h"

#include <algorithm>
#include <cstring>

namespace ostrada::sanebridge {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kWhite{255, 255, 255};

int Channels(FrameKind kind) {
    return kind == FrameKind::Rgb ? 3 : 1;
}

std::uint16_t Native16(const std::uint8_t* p) {
    // SANE sends samples deeper than 8 bits in the machine's own byte order.
    std::uint16_t v;
    // Copied rather than read through a cast pointer, because a sample in a byte row need not be
    // aligned for 16 bits.
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool Bit(const std::uint8_t* row, std::size_t index) {
    // The leftmost pixel is the highest bit: index 10 is in byte 1, shifted right by 5.
    return (row[index >> 3] >> (7 - (index & 7))) & 1;
}

// Sample of channel c of pixel x of a row with `channels` interleaved channels.
std::uint8_t Sample(const SourceFormat& s, const std::uint8_t* row, int x, int c, int channels) {
    const std::size_t i = static_cast<std::size_t>(x) * channels + c;
    switch (s.depth) {
    case 16:
        // Keeps the high byte, so 0xABCD becomes 0xAB.
        return static_cast<std::uint8_t>(Native16(row + 2 * i) >> 8);
    case 1:
        if (channels == 1) {
            // One-bit grey: 1 is black.
            return Bit(row, static_cast<std::size_t>(x)) ? 0 : 255;
        }
        // One-bit colour: byte 3k+c holds channel c of pixels 8k..8k+7; 1 is full intensity.
        return (row[(static_cast<std::size_t>(x) >> 3) * 3 + c] >> (7 - (x & 7))) & 1 ? 255 : 0;
    default:
        return row[i];
    }
}

Rgb SourcePixel(const SourceFormat& s, const std::uint8_t* row, int x) {
    // Stops a target row wider than the device's from reading padding or memory past the row as
    // pixels.
    if (x >= s.pixelsPerLine)
        return kWhite;
    if (s.kind == FrameKind::Rgb)
        return {Sample(s, row, x, 0, 3), Sample(s, row, x, 1, 3), Sample(s, row, x, 2, 3)};
    const std::uint8_t v = Sample(s, row, x, 0, 1);
    return {v, v, v};
}

std::uint8_t Luma(Rgb p) {
    if (p.r == p.g && p.g == p.b)
        return p.r;
    // The weights add up to 1000 and the 500 rounds to nearest: pure green gives (149685 + 500) /
    // 1000 = 150.
    return static_cast<std::uint8_t>((p.r * 299 + p.g * 587 + p.b * 114 + 500) / 1000);
}

template <typename PixelAt>
void WriteRow(const TargetFormat& t, PixelAt pixelAt, std::uint8_t* out) {
    const int n = t.pixelsPerLine;
    switch (t.bitsPerPixel) {
    case 24:
        for (int x = 0; x < n; ++x) {
            const Rgb p = pixelAt(x);
            out[3 * x] = p.r;
            out[3 * x + 1] = p.g;
            out[3 * x + 2] = p.b;
        }
        break;
    case 8:
        for (int x = 0; x < n; ++x)
            out[x] = Luma(pixelAt(x));
        break;
    default: {
        // The loop below only sets bits, so the row has to start at zero; unused bits of the last
        // byte stay 0.
        std::memset(out, 0, TargetRowBytes(t));
        // Held to 1..255 so that black (0) never passes as white; at 255 only full white does.
        const int threshold = std::clamp(t.threshold, 1, 255);
        for (int x = 0; x < n; ++x)
            if (Luma(pixelAt(x)) >= threshold)
                out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        break;
    }
    }
}

} // namespace

std::size_t TargetRowBytes(const TargetFormat& t) {
    if (t.pixelsPerLine <= 0)
        return 0;
    // Rounds up to whole bytes: 10 pixels at 1 bit give 17 / 8 = 2. The factors are widened first
    // so that the product isn't computed in int.
    return (static_cast<std::size_t>(t.bitsPerPixel) * static_cast<std::size_t>(t.pixelsPerLine) +
            7) /
           8;
}

bool SourceIsConsistent(const SourceFormat& s) {
    if (s.pixelsPerLine <= 0 || s.bytesPerLine <= 0)
        return false;
    const std::size_t px = static_cast<std::size_t>(s.pixelsPerLine);
    const std::size_t channels = static_cast<std::size_t>(Channels(s.kind));
    std::size_t need = 0;
    switch (s.depth) {
    case 1:
        // Each channel is rounded up to whole bytes by itself, so 10 RGB pixels need 3 * 2 = 6
        // bytes, not 4.
        need = channels * ((px + 7) / 8);
        break;
    case 8:
        need = channels * px;
        break;
    case 16:
        need = channels * px * 2;
        break;
    default:
        return false;
    }
    // Not a test for equality, since a device may pad its rows.
    return need <= static_cast<std::size_t>(s.bytesPerLine);
}

void ConvertRow(const SourceFormat& s, const std::uint8_t* in, const TargetFormat& t,
                std::uint8_t* out) {
    const bool samePixels = s.pixelsPerLine == t.pixelsPerLine;
    // Fast paths for what devices send most: the row is copied (or inverted) as it is.
    if (samePixels && s.depth == 8 &&
        ((s.kind == FrameKind::Rgb && t.bitsPerPixel == 24) ||
         (s.kind == FrameKind::Gray && t.bitsPerPixel == 8))) {
        std::memcpy(out, in, TargetRowBytes(t));
        return;
    }
    // Both sides store the leftmost pixel in the highest bit and differ only in which value is
    // white, so whole bytes can be flipped. The threshold plays no part here.
    if (samePixels && s.depth == 1 && s.kind == FrameKind::Gray && t.bitsPerPixel == 1) {
        const std::size_t n = TargetRowBytes(t);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(~in[i]);
        return;
    }
    WriteRow(
        t, [&](int x) { return SourcePixel(s, in, x); }, out);
}

void ExtractSamples(const SourceFormat& s, const std::uint8_t* in, std::uint8_t* samples) {
    if (s.depth == 8) {
        // Copies one byte per pixel and leaves the row's padding behind.
        std::memcpy(samples, in, static_cast<std::size_t>(s.pixelsPerLine));
        return;
    }
    for (int x = 0; x < s.pixelsPerLine; ++x) {
        // A single-colour frame at depth 1 counts 1 as full intensity of that colour.
        samples[x] = s.depth == 1 ? (Bit(in, static_cast<std::size_t>(x)) ? 255 : 0)
                                  : Sample(s, in, x, 0, 1);
    }
}

void ConvertPlanes(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                   int pixelsPerLine, const TargetFormat& t, std::uint8_t* out) {
    WriteRow(
        t,
        [&](int x) {
            // The planes hold pixelsPerLine samples each, so a wider target is filled with white
            // instead of reading past them.
            if (x >= pixelsPerLine)
                return kWhite;
            return Rgb{red[x], green[x], blue[x]};
        },
        out);
}

} // namespace ostrada::sanebridge
