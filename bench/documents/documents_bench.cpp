// Benchmark driver for the document assemblers (run by bench/documents/run.sh).
//
//   documents_bench pdf|ofd OUT PAGE...     assembles the pages into OUT/document.pdf|.ofd
//
// (documents_bench_pages makes the pages; this tool links nothing it does not need, so its
// start-up costs about what any small program's does.)
//
// The assemblers delete their temporary pages, so the pages are first hard-linked into a
// staging folder (microseconds; part of the measured process like every other contender's
// start-up). Prints the peak resident memory before and after the assembly and the largest page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/documents/DocumentAssembly.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300; // A4 at 300 dpi

long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::string(argv[1]) != "pdf" && std::string(argv[1]) != "ofd")) {
        std::fprintf(stderr, "usage: %s pdf|ofd OUT PAGE...\n", argv[0]);
        return 2;
    }
    const bool pdf = std::string(argv[1]) == "pdf";
    // The zip library is loaded from beside the agent: the build's installation image.
    ostrada::platform::SetExecutablePathForTesting(std::string(OSTRADA_BIN_DIR) +
                                                   "/ostrada-pushscanner");
    const std::string out = argv[2];
    const std::string stage = out + "/stage";
    fs::create_directories(stage);
    std::vector<std::string> pages;
    std::uintmax_t largest = 0;
    for (int i = 3; i < argc; ++i) {
        pages.push_back(stage + "/Jpg" + std::to_string(i) + ".tmp");
        fs::create_hard_link(argv[i], pages.back());
        largest = std::max(largest, fs::file_size(argv[i]));
    }
    ostrada::output::DocumentJob job;
    job.pageFiles = &pages;
    job.saveFolder = out;
    job.pixelWidth = kWidth;
    job.pixelHeight = kHeight;
    job.resolution = kDpi;
    job.nameDocument = [&](std::string* path) {
        *path = out + (pdf ? "/document.pdf" : "/document.ofd");
        return 1;
    };
    const long rssBefore = PeakRssKiB();
    const auto start = std::chrono::steady_clock::now();
    const int result =
        pdf ? ostrada::output::CreatePdfFromJpg(job) : ostrada::output::CreateOfdFromJpg(job);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("result=%d seconds=%.4f peak_rss_before_kib=%ld peak_rss_after_kib=%ld "
                "largest_page_kib=%ju\n",
                result, seconds, rssBefore, PeakRssKiB(), largest / 1024);
    fs::remove_all(stage);
    return result == 0 ? 0 : 1;
}
