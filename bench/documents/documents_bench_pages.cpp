// Makes the benchmark's pages: documents_bench_pages DIR COUNT writes DIR/page001.jpg ... as
// colour A4 pages at 300 dpi (2480 x 3508), JPEG quality 85, about 1.4 MB each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <turbojpeg.h>

namespace fs = std::filesystem;

namespace {

// Paints each page into one RGB buffer, compresses it with TurboJPEG and writes the result as a
// file. Buffer, compressor handle and noise seed last for the whole run. The buffer is fully
// repainted per page while the seed carries on, so the grain differs between pages yet a repeated
// run paints the same pixels.
constexpr int kWidth = 2480, kHeight = 3508;

// A page that compresses like a colour scan: smooth colour, paper grain, dark blocks for the
// page number.
int MakePages(const std::string& dir, int count) {
    fs::create_directories(dir);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    tjhandle handle = tjInitCompress();
    unsigned seed = 12345;
    for (int page = 1; page <= count; ++page) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int grain = static_cast<int>((seed >> 16) % 17) - 8;
                // Ink fills one 40-row band in three and skips one 24-pixel cell in five. At y 360
                // on page 1, x 264 gives 11 + 1 + 3 = 15, a blank cell; page 2 gives 16, ink.
                const bool ink = (y / 40) % 3 == 0 && (x / 24 + page + y / 120) % 5 != 0 &&
                                 y > 300 && y < kHeight - 300 && x > 250 && x < kWidth - 250;
                unsigned char* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                const int base = ink ? 40 : 230;
                // The clamp matters on paper: 230 + 8 grain + 19 at the right edge is 257, which
                // would wrap to a dark 1.
                p[0] = static_cast<unsigned char>(
                    std::clamp(base + grain + (x * 20) / kWidth, 0, 255));
                p[1] =
                    static_cast<unsigned char>(std::clamp(base + grain + (page * 7) % 20, 0, 255));
                p[2] = static_cast<unsigned char>(
                    std::clamp(base + grain + (y * 20) / kHeight, 0, 255));
            }
        }
        // A null buffer makes TurboJPEG allocate the output itself, hence tjFree after the write.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, pixels.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size,
                        TJSAMP_420, 85, 0) != 0) {
            std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(handle));
            return 1;
        }
        char name[32];
        std::snprintf(name, sizeof name, "/page%03d.jpg", page);
        std::ofstream(dir + name, std::ios::binary)
            .write(reinterpret_cast<char*>(jpeg), static_cast<std::streamsize>(size));
        tjFree(jpeg);
    }
    tjDestroy(handle);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR COUNT\n", argv[0]);
        return 2;
    }
    return MakePages(argv[1], std::atoi(argv[2]));
}
