// The page-encoder benchmark's tool.
//
//   pages_bench make DIR grey|colour   writes an A4 page at 300 dpi as the scan engine would
//                                      (DIR/page.stream) and the same pixels as DIR/page.pnm
//                                      (PGM or PPM) for the reference tools
//   pages_bench save STREAM TYPE OUT   loads the page stream and saves it once with
//                                      SavePageImage (TYPE: jpg, tif, png); prints the memory
//                                      that saving added above the loaded page, in bytes
//
// The page looks like a scanned document: paper with a little sensor noise, lines of "text"
// (dark strokes), a photo with gradients, and rules.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "output/pages/PageEncoder.h"
#include "platform/memstream.h"
#include "platform/paths.h"

namespace {

// Works in two separate steps: Make paints a page once and writes it in two formats, and Save
// later measures the encoder on the stream file in a process of its own. Both outputs of Make come
// from the same RGB buffer, so the encoder and the reference tools get identical pixels. Save
// relies on the header layout Make writes, reading the colour depth straight from it. Loading
// happens before the memory baseline and the clock, so only the encoder call is measured.
constexpr int kWidth = 2480, kHeight = 3507, kDpi = 300;

void Put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF), s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF), Put16(s, v >> 16);
}

int Make(const std::string& dir, bool colour) {
    const int bpp = colour ? 24 : 8;
    // Rows are padded to whole 32-bit words. At this width there is nothing to pad: colour gives
    // 59551 / 32 = 1860 words, or 7440 bytes, exactly 3 x 2480.
    const std::size_t rowBytes = ((static_cast<std::size_t>(bpp) * kWidth + 31) / 32) * 4;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    // The fixed seed makes the page repeatable, but every value depends on the order of the draws,
    // so adding or moving one changes all that follows.
    std::mt19937 gen(42);
    std::uniform_int_distribution<int> noise(-3, 3);
    auto px = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3]; };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = px(x, y);
            p[0] = static_cast<std::uint8_t>(248 + noise(gen)),
            p[1] = static_cast<std::uint8_t>(246 + noise(gen)),
            p[2] = static_cast<std::uint8_t>(240 + noise(gen));
        }
    // Text: lines of word-like dark strokes, 12 pt at 300 dpi.
    std::uniform_int_distribution<int> word(20, 160), gap(12, 30), stroke(2, 5);
    // Text lines are 36 rows high and 70 apart. The last one above the photo starts at 1280 and
    // ends at 1315, the next starts at 2330, so none touches the photo's rows 1350 to 2249.
    for (int line = 300; line < kHeight - 300; line += 70) {
        if (line > 1300 && line < 2300)
            continue; // the photo's band
        for (int x = 250; x < kWidth - 250;) {
            const int w = word(gen);
            // Strokes are 3 pixels wide and start 5 to 8 pixels apart, which leaves 2 to 5 pixels
            // of paper between them. The last may run 2 pixels past the limit, still well inside
            // the margin.
            for (int sx = x; sx < std::min(x + w, kWidth - 250); sx += stroke(gen) + 3)
                for (int y = line; y < line + 36; ++y)
                    for (int t = 0; t < 3; ++t) {
                        std::uint8_t* p = px(sx + t, y);
                        const int v = 20 + noise(gen) * 3;
                        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
                    }
            x += w + gap(gen);
        }
    }
    // Photo: smooth colour gradients with grain.
    for (int y = 1350; y < 2250; ++y)
        for (int x = 300; x < 2180; ++x) {
            std::uint8_t* p = px(x, y);
            // Red needs the clamp: at the right edge 100 + 156 is already 256 before the grain of
            // up to 6.
            p[0] = static_cast<std::uint8_t>(
                std::clamp(100 + (x - 300) / 12 + noise(gen) * 2, 0, 255));
            p[1] =
                static_cast<std::uint8_t>(std::clamp(60 + (y - 1350) / 6 + noise(gen) * 2, 0, 255));
            p[2] = static_cast<std::uint8_t>(
                std::clamp(200 - (x + y - 1650) / 20 + noise(gen) * 2, 0, 255));
        }
    auto grey = [](const std::uint8_t* p) {
        // The weights add up to 256, so the shift divides by their sum and white stays 255. Paper
        // of 248, 246, 240 gives 62956 >> 8 = 245.
        return static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    };

    // The page stream: headers, palette, top-down rows.
    const std::uint32_t entries = colour ? 0 : 256;
    // Pixel data starts after the 54 header bytes and the palette: at 54 for colour, at 1078 for
    // grey.
    const std::uint32_t offset = 54 + 4 * entries;
    const auto ppm = static_cast<std::uint32_t>(kDpi * 39.37);
    std::string s = "BM";
    Put32(s, static_cast<std::uint32_t>(offset + rowBytes * kHeight)), Put32(s, 0),
        Put32(s, offset);
    // The negative height marks the rows as top-down; the cast stores it in two's complement.
    Put32(s, 40), Put32(s, kWidth), Put32(s, static_cast<std::uint32_t>(-kHeight)), Put16(s, 1),
        Put16(s, bpp);
    Put32(s, 0), Put32(s, static_cast<std::uint32_t>(rowBytes * kHeight)), Put32(s, ppm),
        Put32(s, ppm);
    Put32(s, entries), Put32(s, 0);
    // Entry i is the grey level i, so a grey pixel's byte is its own brightness. The explicit
    // length in append keeps the zero bytes.
    for (std::uint32_t i = 0; i < entries; ++i) {
        const char entry[4] = {static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), 0};
        s.append(entry, 4);
    }
    std::string pnm = std::string(colour ? "P6" : "P5") + "\n" + std::to_string(kWidth) + " " +
                      std::to_string(kHeight) + "\n255\n";
    std::string row(rowBytes, '\0');
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* p = px(x, y);
            if (colour) {
                // The stream holds blue, green, red, while the PNM takes the buffer's red, green,
                // blue unchanged.
                row[3 * x] = static_cast<char>(p[2]), row[3 * x + 1] = static_cast<char>(p[1]),
                        row[3 * x + 2] = static_cast<char>(p[0]);
                pnm.append(reinterpret_cast<const char*>(p), 3);
            } else {
                row[x] = static_cast<char>(grey(p));
                pnm += static_cast<char>(grey(p));
            }
        }
        s += row;
    }
    std::ofstream(dir + "/page.stream", std::ios::binary) << s;
    std::ofstream(dir + "/page.pnm", std::ios::binary) << pnm;
    return 0;
}

// Returns the number after the key in the process status, or -1 if no line starts with it. The key
// includes its colon so that it matches one whole field name.
long StatusKiB(const char* key) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

int Save(const std::string& streamPath, const std::string& type, const std::string& out) {
    std::FILE* f = std::fopen(streamPath.c_str(), "rb");
    if (!f)
        return 2;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    ostrada::platform::MemStream stream;
    stream.SetSize(static_cast<std::size_t>(size));
    std::fread(stream.Data(), 1, static_cast<std::size_t>(size), f);
    std::fclose(f);
    // The library route looks for ImgEncode.so beside the agent: the installation image.
    ostrada::platform::SetExecutablePathForTesting(std::string(OSTRADA_BIN_DIR) +
                                                   "/ostrada-pushscanner");
    // Byte 28 is the low byte of the bits per pixel: 14 bytes of file header, then 14 into the
    // next one. Make writes 24 or 8 there.
    const bool colour = stream.Data()[28] == 24;
    // Any type other than jpg and tif is saved as PNG.
    const int saveType = type == "jpg"   ? ostrada::SAVE_TYPE_JPEG
                         : type == "tif" ? ostrada::SAVE_TYPE_TIFF
                                         : ostrada::SAVE_TYPE_PNG;
    { std::ofstream("/proc/self/clear_refs") << "5"; } // restart the peak-memory count
    // The reset above lowers VmHWM to the current resident size, and its block closes the file so
    // that the write is done by now. The loaded page is already resident and so belongs to the
    // baseline.
    const long before = StatusKiB("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    const int r = ostrada::output::SavePageImage(&stream, out, saveType, colour ? 2 : 1, saveType);
    const auto t1 = std::chrono::steady_clock::now();
    const long peak = StatusKiB("VmHWM:");
    std::printf("%d %.1f %ld %ld\n", r, std::chrono::duration<double, std::milli>(t1 - t0).count(),
                (peak - before) * 1024, size);
    return r == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Any word other than colour makes a grey page.
    if (argc == 4 && std::string(argv[1]) == "make")
        return Make(argv[2], std::string(argv[3]) == "colour");
    if (argc == 5 && std::string(argv[1]) == "save")
        return Save(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: pages_bench make DIR grey|colour | save STREAM jpg|tif|png OUT\n");
    return 2;
}
