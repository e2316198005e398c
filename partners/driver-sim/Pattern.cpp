/*
 * Renders synthetic page rows one at a time, as packed one-bit, grey or RGB samples, and loads PNG
 * and binary PPM/PGM files into the RGB images that one of the patterns scales to the page.
 * Control runs from RenderLine to RenderRgb, which fills a single shared row buffer, and back to
 * RenderLine, which converts that buffer to the wanted mode. A row depends only on its number and
 * the constructor's values, so rows may be asked for in any order. Because of the shared buffer,
 * one renderer must not serve two threads at once.
 */
#include "Pattern.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace simlld {

namespace {

// Seven segments a..g (bit 0 = a) per digit.
constexpr std::uint8_t kSegments[10] = {
    0x3F, // 0: a b c d e f
    0x06, // 1: b c
    0x5B, // 2: a b d e g
    0x4F, // 3: a b c d g
    0x66, // 4: b c f g
    0x6D, // 5: a c d f g
    0x7D, // 6: a c d e f g
    0x07, // 7: a b c
    0x7F, // 8: all
    0x6F, // 9: a b c d f g
};

// The order is the left-to-right order of the bars in the chart: red, green, blue, cyan, magenta,
// yellow, black, white.
constexpr std::uint8_t kBars[8][3] = {
    {255, 0, 0},   {0, 255, 0},   {0, 0, 255}, {0, 255, 255},
    {255, 0, 255}, {255, 255, 0}, {0, 0, 0},   {255, 255, 255},
};

// Consumes one decimal number from the front of the view, after any whitespace and # comments, and
// stops right behind its last digit. DecodePpm relies on that to check the separator before the
// pixel data.
bool ReadPpmToken(std::string_view& s, long long& value) {
    for (;;) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
            s.remove_prefix(1);
        if (!s.empty() && s.front() == '#') {
            const std::size_t nl = s.find('\n');
            // The newline itself stays, and the next pass drops it as whitespace. A comment
            // without a newline swallows the rest, so the call then fails for want of a digit.
            s.remove_prefix(nl == std::string_view::npos ? s.size() : nl);
            continue;
        }
        break;
    }
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return false;
    value = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        value = value * 10 + (s.front() - '0');
        // Testing after every digit keeps long digit strings from overflowing. The cap also keeps
        // the caller's w * h at 10^18 or less, which fits a long long.
        if (value > 1000000000)
            return false;
        s.remove_prefix(1);
    }
    return true;
}

bool LoadPng(const std::string& path, Image& out, std::string& error) {
    png_image image;
    // libpng's simplified API requires a zeroed structure with the version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    // The size is checked before the pixel buffer is allocated, in 64 bits so that the product
    // cannot wrap.
    if (static_cast<std::int64_t>(image.width) * image.height > kMaxImagePixels) {
        png_image_free(&image);
        error = path + ": image too large";
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // The null background makes libpng composite transparent pixels onto what the buffer already
    // holds, here the vector's zeros, so they turn black. A stride of 0 means tightly packed rows.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb = std::move(rgb);
    return true;
}

} // namespace

// Every check comes before the first write to out, so a failed call leaves the image as it was.
// Grey input is spread over all three channels.
bool DecodePpm(std::string_view s, Image& out, std::string& error) {
    if (s.size() < 2 || s[0] != 'P' || (s[1] != '5' && s[1] != '6')) {
        error = "not a binary PPM or PGM (P6 or P5)";
        return false;
    }
    const int channels = s[1] == '6' ? 3 : 1;
    s.remove_prefix(2);
    long long w = 0, h = 0, maxval = 0;
    if (!ReadPpmToken(s, w) || !ReadPpmToken(s, h) || !ReadPpmToken(s, maxval)) {
        error = "bad PPM header";
        return false;
    }
    if (w < 1 || h < 1 || w * h > kMaxImagePixels || maxval < 1 || maxval > 65535) {
        error = "PPM size or maximum value out of range";
        return false;
    }
    if (s.empty() || !std::isspace(static_cast<unsigned char>(s.front()))) {
        error = "bad PPM header";
        return false;
    }
    // Exactly one whitespace byte ends the header. Skipping more could eat pixel bytes that happen
    // to have whitespace values.
    s.remove_prefix(1);
    const int sampleBytes = maxval > 255 ? 2 : 1;
    const long long samples = w * h * channels;
    // Only missing data is an error; bytes after the last sample are ignored.
    if (static_cast<long long>(s.size()) < samples * sampleBytes) {
        error = "PPM data truncated";
        return false;
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.rgb.resize(static_cast<std::size_t>(w * h * 3));
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    for (long long i = 0; i < w * h; ++i) {
        for (int c = 0; c < 3; ++c) {
            const long long index = i * channels + (channels == 3 ? c : 0);
            const long long v =
                sampleBytes == 2 ? (p[2 * index] << 8) | p[2 * index + 1] : p[index];
            // Scales to 0..255: with maxval 15, a sample of 7 becomes 7 * 255 / 15 = 119. Without
            // the clamp, a stray 200 would give 3400, which the cast would wrap to 72.
            out.rgb[static_cast<std::size_t>(i * 3 + c)] =
                static_cast<std::uint8_t>(std::min<long long>(v, maxval) * 255 / maxval);
        }
    }
    return true;
}

// The format is chosen by the first bytes, not by the file's extension.
bool LoadImageFile(const std::string& path, Image& out, std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        error = path + ": cannot open";
        return false;
    }
    unsigned char signature[8] = {};
    const std::size_t got = std::fread(signature, 1, sizeof signature, f.get());
    if (got == 8 && png_sig_cmp(signature, 0, 8) == 0) {
        f.reset();
        return LoadPng(path, out, error);
    }
    // The signature bytes are already read from the stream, so they must go in front of the rest.
    std::string bytes(reinterpret_cast<char*>(signature), got);
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        bytes.append(chunk, n);
        // Six bytes are the largest pixel, three channels of two bytes each; the 4096 leave room
        // for the header.
        if (bytes.size() > static_cast<std::size_t>(kMaxImagePixels) * 6 + 4096) {
            error = path + ": image too large";
            return false;
        }
    }
    if (!DecodePpm(bytes, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Replaces every "%d", so "scan%d.png" with sheet 3 gives "scan3.png". The pattern never reaches
// printf: forms such as "%02d" are copied unchanged.
std::string ImagePathForSheet(const std::string& pattern, int sheet) {
    std::string out;
    const std::string number = std::to_string(sheet);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            out += number;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The image is kept by pointer and read for each row, so it must outlive the renderer. The sheet
// number must not be negative, since the chart looks up its decimal digits in a table.
PageRenderer::PageRenderer(Pattern pattern, int sheet, int width, int height, const Image* image)
    : pattern_(pattern), sheet_(sheet), width_(width), height_(height), image_(image),
      rgb_(static_cast<std::size_t>(width) * 3) {}

// This is the size RenderLine writes to its output. A width of 10 gives 2 bytes in mode 0, 10 in
// mode 1 and 30 otherwise.
std::size_t PageRenderer::RawBytes(int mode) const {
    const std::size_t w = static_cast<std::size_t>(width_);
    if (mode == 0)
        return (w + 7) / 8;
    if (mode == 1)
        return w;
    return w * 3;
}

void PageRenderer::RenderRgb(int y) {
    std::uint8_t* px = rgb_.data();
    const int w = width_;
    const int h = height_;
    // White is the default: every early return below, and the chart's two gaps, rely on it.
    std::memset(px, 255, rgb_.size());
    if (y < 0 || y >= h)
        return;

    switch (pattern_) {
    case Pattern::White:
        return;
    case Pattern::Noise: {
        // Seeding from sheet and row alone makes the noise repeatable, whatever the order of the
        // rows.
        std::uint32_t state = static_cast<std::uint32_t>(sheet_) * 2654435761u ^
                              static_cast<std::uint32_t>(y + 1) * 40503u ^ 0x9E3779B9u;
        // A zero state would stay zero through the shifts and turn the row black.
        if (state == 0)
            state = 1;
        for (std::size_t i = 0; i < rgb_.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            px[i] = static_cast<std::uint8_t>(state);
        }
        return;
    }
    case Pattern::Image: {
        if (!image_ || image_->width <= 0 || image_->height <= 0)
            return;
        // Nearest-neighbour scaling: with 100 image rows on a 300-row page, row 299 takes source
        // row 99. As y is below h, the result stays inside the image.
        const int sy = static_cast<int>(static_cast<std::int64_t>(y) * image_->height / h);
        const std::uint8_t* src =
            image_->rgb.data() + static_cast<std::size_t>(sy) * image_->width * 3;
        for (int x = 0; x < w; ++x) {
            const int sx = static_cast<int>(static_cast<std::int64_t>(x) * image_->width / w);
            std::memcpy(px + 3 * x, src + 3 * sx, 3);
        }
        return;
    }
    case Pattern::Chart:
        break;
    }

    // The chart, in tenths of the page height: colour bars, grey ramp, gap, the sheet number
    // (five tenths), gap, grey steps.
    const std::int64_t band = static_cast<std::int64_t>(y) * 10 / h;
    if (band == 0) {
        for (int x = 0; x < w; ++x)
            std::memcpy(px + 3 * x, kBars[static_cast<std::int64_t>(x) * 8 / w], 3);
    } else if (band == 1) {
        for (int x = 0; x < w; ++x) {
            // Dividing by w - 1 lets the last column reach 255; a one-pixel width would divide by
            // zero, hence the special case.
            const auto v = static_cast<std::uint8_t>(
                w > 1 ? static_cast<std::int64_t>(x) * 255 / (w - 1) : 255);
            px[3 * x] = px[3 * x + 1] = px[3 * x + 2] = v;
        }
    } else if (band == 9) {
        for (int x = 0; x < w; ++x) {
            // The division by w comes first to form ten flat steps, 0 to 9. Step 5 becomes 5 * 255
            // / 9 = 141.
            const auto v =
                static_cast<std::uint8_t>(static_cast<std::int64_t>(x) * 10 / w * 255 / 9);
            px[3 * x] = px[3 * x + 1] = px[3 * x + 2] = v;
        }
    } else if (band >= 3 && band <= 7) {
        // The digits: glyph height 4/10 of the page, width half of that, stroke a fifth of
        // the width, a third of the width between glyphs; narrower when the row would not fit
        // in nine tenths of the page width. Centred in the five tenths.
        const std::string digits = std::to_string(sheet_);
        const std::int64_t n = static_cast<std::int64_t>(digits.size());
        std::int64_t gw = static_cast<std::int64_t>(h) * 4 / 10 / 2;
        const std::int64_t room = static_cast<std::int64_t>(w) * 9 / 10;
        // With gaps of a third, n glyphs take gw * (4n - 1) / 3, solved here for gw. Two digits on
        // a width of 1000 have room 900, so gw is 385, the gap 128 and the row 898.
        if (gw * n + gw / 3 * (n - 1) > room)
            gw = room * 3 / (4 * n - 1);
        if (gw < 2)
            return;
        const std::int64_t gh = gw * 2;
        const std::int64_t t = std::max<std::int64_t>(1, gw / 5);
        const std::int64_t gap = gw / 3;
        const std::int64_t rowWidth = gw * n + gap * (n - 1);
        const std::int64_t bandTop = static_cast<std::int64_t>(h) * 3 / 10;
        const std::int64_t bandHeight = static_cast<std::int64_t>(h) * 8 / 10 - bandTop;
        const std::int64_t gy = bandTop + (bandHeight - gh) / 2;
        const std::int64_t x0 = (w - rowWidth) / 2;
        const std::int64_t ry = y - gy;
        if (ry < 0 || ry >= gh)
            return;
        // Blackens the half-open range from..to, clipped to the row so that the memset stays
        // inside the buffer.
        auto fill = [&](std::int64_t from, std::int64_t to) {
            from = std::max<std::int64_t>(from, 0);
            to = std::min<std::int64_t>(to, w);
            if (from < to)
                std::memset(px + 3 * from, 0, static_cast<std::size_t>(3 * (to - from)));
        };
        const std::int64_t mid = gh / 2;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint8_t seg = kSegments[digits[static_cast<std::size_t>(i)] - '0'];
            const std::int64_t gx = x0 + i * (gw + gap);
            const bool top = ry < t, bottom = ry >= gh - t;
            const bool middle = ry >= mid - t / 2 && ry < mid - t / 2 + t;
            // Both halves include the middle row, so the vertical strokes meet without a break.
            const bool upper = ry <= mid, lower = ry >= mid;
            if ((top && (seg & 0x01)) || (bottom && (seg & 0x08)) || (middle && (seg & 0x40)))
                fill(gx, gx + gw);
            if ((upper && (seg & 0x20)) || (lower && (seg & 0x10)))
                fill(gx, gx + t); // f, e
            if ((upper && (seg & 0x02)) || (lower && (seg & 0x04)))
                fill(gx + gw - t, gx + gw); // b, c
        }
    }
}

// The output buffer must hold RawBytes(mode) bytes. Rows outside the page come out white instead
// of failing.
void PageRenderer::RenderLine(int y, int mode, std::uint8_t* out) {
    if (pattern_ == Pattern::White || y < 0 || y >= height_) {
        if (mode == 0) {
            const std::size_t bytes = RawBytes(0);
            std::memset(out, 0xFF, bytes);
            return;
        }
        std::memset(out, 255, RawBytes(mode));
        return;
    }
    RenderRgb(y);
    const std::uint8_t* px = rgb_.data();
    if (mode == 0) {
        // The loop only sets bits for light pixels, so dark ones depend on this clearing.
        std::memset(out, 0, RawBytes(0));
        for (int x = 0; x < width_; ++x) {
            // The weights add up to 1000 and the 500 rounds to nearest. Pure red gives 76 and
            // stays black in mode 0, pure green gives 150 and turns white.
            const int grey =
                (299 * px[3 * x] + 587 * px[3 * x + 1] + 114 * px[3 * x + 2] + 500) / 1000;
            // The leftmost pixel is the highest bit, and a set bit is white: pixel 9 is mask 0x40
            // of byte 1.
            if (grey >= 128)
                out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    } else if (mode == 1) {
        for (int x = 0; x < width_; ++x)
            out[x] = static_cast<std::uint8_t>(
                (299 * px[3 * x] + 587 * px[3 * x + 1] + 114 * px[3 * x + 2] + 500) / 1000);
    } else {
        std::memcpy(out, px, rgb_.size());
    }
}

} // namespace simlld
