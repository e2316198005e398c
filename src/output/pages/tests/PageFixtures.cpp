/*
 * Makes pages whose pixels are known in advance and turns image files back into the same Picture
 * form, so that a test can compare what went in with what came out. MakeTestPage draws a pattern,
 * keeps it as the expected picture and serialises it as a bitmap stream for the code under test.
 * On the way back, a command-line decoder writes PNM, ParsePnm reads it and Compare measures the
 * difference. File names go to the shell in single quotes, so a path must not contain one.
 */
#include "PageFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "TestSupport.h"

namespace ostrada::test {
namespace {

// Low byte first, as bitmap headers need: 0x1234 is stored as 34 12. Bits above the sixteenth are
// dropped.
void Put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// The mark is tested before the pattern and so overrides it. On a 203 x 77 page it covers x below
// 25 and y below 9; the minimum of 1 keeps it present on pages under 8 pixels wide or high.
Rgb PatternPixel(int x, int y, int width, int height, int bpp) {
    // Orientation mark: the top-left eighth is black, nothing else at the left edge is.
    if (x < std::max(1, width / 8) && y < std::max(1, height / 8))
        return {0, 0, 0};
    const int bx = x / 16, by = y / 16;
    if (bpp == 1) {
        // 16 x 16 checker plus a one-pixel diagonal line for fine detail.
        const bool black = ((bx + by) & 1) != 0 || x == y;
        return black ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    }
    if (bpp == 8) {
        // The sum wraps at 256. Block (0, 4), at the bottom left of a 77-row page, gives 324 and
        // so 68, which is light enough for a test that expects under 40 at the top to notice a
        // flipped picture.
        const auto v = static_cast<std::uint8_t>((bx * 37 + by * 71 + 40) & 0xFF);
        return {v, v, v};
    }
    static const Rgb kColours[] = {{230, 30, 30}, {30, 200, 40},  {20, 40, 220}, {250, 240, 60},
                                   {240, 120, 0}, {130, 20, 160}, {0, 180, 190}, {255, 255, 255},
                                   {90, 90, 90},  {200, 160, 120}};
    // Steps of 3 and 7 modulo 10 give adjoining blocks different colours. Block (11, 1) gives 40
    // and so entry 0, the red that the LibreOffice test samples; changing the formula moves it.
    return kColours[(bx * 3 + by * 7) % 10];
}

} // namespace

// For 1 and 8 bits just the red channel is read, so the picture must already be grey.
std::vector<std::uint8_t> PageStreamBytes(const Picture& pic, int bpp, int dpi, bool topDown) {
    const int entries = bpp == 24 ? 0 : (1 << bpp);
    // Rows are padded to four bytes: 203 pixels take 28 bytes at 1 bit, 204 at 8 bits and 612 at
    // 24 bits.
    const std::size_t rowBytes = ((static_cast<std::size_t>(bpp) * pic.width + 31) / 32) * 4;
    const std::uint32_t offset = 54 + 4 * entries;
    const auto ppm = static_cast<std::uint32_t>(dpi * 39.37);
    std::vector<std::uint8_t> v;
    v.push_back('B');
    v.push_back('M');
    Put32(v, static_cast<std::uint32_t>(offset + rowBytes * pic.height));
    Put32(v, 0);
    Put32(v, offset);
    Put32(v, 40);
    Put32(v, static_cast<std::uint32_t>(pic.width));
    // A negative height marks rows stored from the top. The cast keeps the two's complement bits,
    // so -77 is written as 0xFFFFFFB3.
    Put32(v, static_cast<std::uint32_t>(topDown ? -pic.height : pic.height));
    Put16(v, 1);
    Put16(v, static_cast<std::uint32_t>(bpp));
    Put32(v, 0);
    Put32(v, static_cast<std::uint32_t>(rowBytes * pic.height));
    Put32(v, ppm);
    Put32(v, ppm);
    Put32(v, static_cast<std::uint32_t>(entries));
    Put32(v, 0);
    for (int i = 0; i < entries; ++i) {
        // An even ramp from black to white. With 256 entries the index equals the grey level,
        // which is why the 8-bit rows can store p.r directly; with two, 0 is black and 1 is white.
        const auto g = static_cast<std::uint8_t>(i * 255 / (entries - 1));
        v.push_back(g), v.push_back(g), v.push_back(g), v.push_back(0);
    }
    for (int r = 0; r < pic.height; ++r) {
        // Without topDown the last picture row is written first.
        const int y = topDown ? r : pic.height - 1 - r;
        std::vector<std::uint8_t> row(rowBytes, 0);
        for (int x = 0; x < pic.width; ++x) {
            const Rgb& p = pic.At(x, y);
            if (bpp == 1) {
                if (p.r >= 128)
                    row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else if (bpp == 8) {
                row[x] = p.r;
            } else {
                row[3 * x] = p.b, row[3 * x + 1] = p.g, row[3 * x + 2] = p.r;
            }
        }
        // Junk in the padding bits and bytes.
        const std::size_t used = (static_cast<std::size_t>(bpp) * pic.width + 7) / 8;
        // A reader that takes padding for pixels should show up in the comparison. At 203 pixels
        // the last used byte holds 3 pixels, so its low five bits are set, and the 2 bytes after
        // it are filled below.
        if (bpp == 1 && pic.width % 8)
            row[used - 1] |= static_cast<std::uint8_t>(0xFF >> (pic.width % 8));
        for (std::size_t i = used; i < rowBytes; ++i)
            row[i] = 0xA5;
        v.insert(v.end(), row.begin(), row.end());
    }
    return v;
}

TestPage MakeTestPage(int width, int height, int bpp, int dpi, bool topDown) {
    TestPage page;
    page.bitsPerPixel = bpp;
    page.dpi = dpi;
    page.picture.width = width;
    page.picture.height = height;
    page.picture.pixels.reserve(static_cast<std::size_t>(width) * height);
    // Row by row from the top, the order the decoders also use, because Compare matches pixels by
    // index.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            page.picture.pixels.push_back(PatternPixel(x, y, width, height, bpp));
    const auto bytes = PageStreamBytes(page.picture, bpp, dpi, topDown);
    page.stream.Write(bytes.data(), bytes.size());
    page.stream.Seek(0, platform::MemStream::Origin::Begin);
    return page;
}

// Takes the binary forms with one byte or one bit per sample. If the pixel data is too short it
// returns false with pic's size already set and its pixels cleared.
bool ParsePnm(const std::string& bytes, Picture* pic) {
    std::size_t pos = 0;
    // Stops at the whitespace after a token without consuming it. The caller steps over exactly
    // one such byte before the pixels, since a pixel byte may itself look like a space. At the end
    // of the data the token is empty, which atoi turns into 0 and the range check rejects.
    auto token = [&]() -> std::string {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        std::string t;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
            t += bytes[pos++];
        return t;
    };
    const std::string magic = token();
    if (magic != "P4" && magic != "P5" && magic != "P6")
        return false;
    const int w = std::atoi(token().c_str());
    const int h = std::atoi(token().c_str());
    // P4 headers have no maximum value, and asking for one would eat pixel data.
    const int maxval = magic == "P4" ? 1 : std::atoi(token().c_str());
    if (w <= 0 || h <= 0 || maxval <= 0 || maxval > 255)
        return false;
    ++pos; // the single whitespace after the header
    pic->width = w;
    pic->height = h;
    pic->pixels.clear();
    const std::size_t rowBytes =
        magic == "P4" ? (w + 7) / 8 : static_cast<std::size_t>(w) * (magic == "P6" ? 3 : 1);
    if (bytes.size() < pos + rowBytes * h)
        return false;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(bytes.data() + pos + rowBytes * y);
        for (int x = 0; x < w; ++x) {
            if (magic == "P4") {
                // In PNM a set bit is black, the opposite of the bitmap palette written above.
                const bool black = row[x / 8] & (0x80 >> (x % 8));
                pic->pixels.push_back(black ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
            } else if (magic == "P5") {
                pic->pixels.push_back({row[x], row[x], row[x]});
            } else {
                pic->pixels.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
            }
        }
    }
    return true;
}

bool WritePpm(const Picture& pic, const std::string& path) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << pic.width << " " << pic.height << "\n255\n";
    for (const Rgb& p : pic.pixels)
        f.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
    return static_cast<bool>(f);
}

// The 8-bit depth keeps samples to one byte, as ParsePnm requires.
bool DecodeWithImageMagick(const std::string& path, Picture* pic) {
    std::string out;
    if (RunCommand("convert '" + path + "' -depth 8 ppm:- 2>/dev/null", &out) != 0)
        return false;
    return ParsePnm(out, pic);
}

// Pictures of different size get 255 for both figures. Otherwise, one channel off by 30 in a
// two-pixel picture gives a maximum of 30 and a mean of 5.
Difference Compare(const Picture& a, const Picture& b) {
    Difference d;
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        d.max = 255;
        d.mean = 255;
        return d;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const int dr = std::abs(a.pixels[i].r - b.pixels[i].r);
        const int dg = std::abs(a.pixels[i].g - b.pixels[i].g);
        const int db = std::abs(a.pixels[i].b - b.pixels[i].b);
        d.max = std::max({d.max, dr, dg, db});
        sum += dr + dg + db;
    }
    d.mean = a.pixels.empty() ? 0 : sum / (3.0 * a.pixels.size());
    return d;
}

std::uint32_t LeU32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(LeU16(b, at)) |
           (static_cast<std::uint32_t>(LeU16(b, at + 2)) << 16);
}
// at() throws when the offset lies beyond the data, so a truncated file ends the test instead of
// reading stray memory.
std::uint16_t LeU16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b.at(at)) |
                                      (static_cast<std::uint8_t>(b.at(at + 1)) << 8));
}

// A file that can't be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sorted because directory order is unspecified and tests compare whole lists. A missing folder
// gives an empty list.
std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace ostrada::test
