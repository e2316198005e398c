// sane_parts_bench: the agent's own steps for one page, each timed alone, on the very page
// scanimage wrote from the virtual scanner (a binary PPM):
//
//   sane_parts_bench PAGE.ppm OUT_FOLDER
//
// Prints one line per step, "name milliseconds":
//   page-memory  a fresh page stream is given the page's memory and the page's rows are written
//                into it, as the scan job does (the first touch of tens of megabytes)
//   jpeg         SavePageImage as a colour JPEG job (libjpeg-turbo, quality 75), from memory
//   tiff-1       SavePageImage TIFF (LZW), strips compressed one after the other
//   tiff-n       the same with the usual strip threads (n in the line's name)
// Run it in a fresh process for each measurement: the page memory must be new to the process.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"
#include "platform/memstream.h"

namespace {

double Ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Put(std::vector<std::uint8_t>& v, std::uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i)
        v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PAGE.ppm OUT_FOLDER\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string ppm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "P6", width, height, maxval, separated by blanks and "#" comment lines, then one blank.
    std::size_t at = 0;
    const auto token = [&] {
        for (;;) {
            while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at])))
                ++at;
            if (at < ppm.size() && ppm[at] == '#') {
                while (at < ppm.size() && ppm[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        const std::size_t begin = at;
        while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at])))
            ++at;
        return ppm.substr(begin, at - begin);
    };
    const std::string magic = token();
    const int width = std::atoi(token().c_str());
    const int height = std::atoi(token().c_str());
    const int maxval = std::atoi(token().c_str());
    ++at;
    if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0 ||
        ppm.size() < at + static_cast<std::size_t>(width) * height * 3) {
        std::fprintf(stderr, "%s: not an 8-bit binary PPM\n", argv[1]);
        return 2;
    }
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(ppm.data()) + at;
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    const std::size_t imageBytes = stride * height;

    // The page's headers, as the scan job writes them (top-down, 300 dpi).
    std::vector<std::uint8_t> header{'B', 'M'};
    Put(header, static_cast<std::uint32_t>(54 + imageBytes), 4);
    Put(header, 0, 4);
    Put(header, 54, 4);
    Put(header, 40, 4);
    Put(header, static_cast<std::uint32_t>(width), 4);
    Put(header, static_cast<std::uint32_t>(-height), 4);
    Put(header, 1, 2);
    Put(header, 24, 2);
    Put(header, 0, 4);
    Put(header, static_cast<std::uint32_t>(imageBytes), 4);
    Put(header, 11811, 4);
    Put(header, 11811, 4);
    Put(header, 0, 4);
    Put(header, 0, 4);
    // The rows as the driver hands them over (red, green, blue), one read's worth at a time.
    std::vector<std::uint8_t> row(stride, 0);

    auto t0 = std::chrono::steady_clock::now();
    ostrada::platform::MemStream page;
    page.Write(header.data(), header.size());
    page.Reserve(header.size() + imageBytes + (256u << 10));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* room = page.WriteBuffer(stride);
        const std::uint8_t* src = pixels + static_cast<std::size_t>(y) * width * 3;
        std::memcpy(room, src, static_cast<std::size_t>(width) * 3);
        std::memset(room + width * 3, 0, stride - width * 3);
        for (int x = 0; x < width; ++x)
            std::swap(room[3 * x], room[3 * x + 2]);
        page.CommitWrite(stride);
    }
    std::printf("page-memory %.2f\n", Ms(t0));

    // The writers never replace a file that is there: each step gets a name of its own, gone
    // before its clock starts (the run calls this program once per round, in one folder).
    const std::string out = argv[2];
    std::remove((out + "/parts.jpg").c_str());
    t0 = std::chrono::steady_clock::now();
    if (ostrada::output::SavePageImage(&page, out + "/parts.jpg", ostrada::SAVE_TYPE_JPEG, 2,
                                       ostrada::SAVE_TYPE_JPEG) != 0)
        return 1;
    std::printf("jpeg %.2f\n", Ms(t0));

    const unsigned cpus = std::thread::hardware_concurrency();
    const int usual = static_cast<int>(std::min(4u, std::max(1u, cpus / 2)));
    for (const int workers : {1, usual}) {
        if (workers == usual && usual == 1)
            break;
        ostrada::output::SetTiffStripWorkersForTesting(workers);
        t0 = std::chrono::steady_clock::now();
        const std::string name = out + "/parts-" + std::to_string(workers) + ".tif";
        std::remove(name.c_str());
        if (ostrada::output::SavePageImage(&page, name, ostrada::SAVE_TYPE_TIFF, 2,
                                           ostrada::SAVE_TYPE_TIFF) != 0)
            return 1;
        std::printf("tiff-%d %.2f\n", workers, Ms(t0));
    }
    return 0;
}
