// One A4 page at 300 dpi in colour from the simulated scanner (white pattern, no line delay):
// the scan engine (CScanUtility::Scan into a page stream) against a plain loop that reads the
// same lines from the same driver and copies them into a buffer of the page's size.
//
//   scan_bench <simlld.so> engine|loop <runs>
//
// Prints one line: the variant, the median milliseconds per page, and the peak memory growth
// of the process over the page (bytes) next to the page's size.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "platform/memstream.h"
#include "scan/CScanUtility.h"
#include "scan/TransferCallback.h"
#include "scandrv.h"

namespace {

// Times the same simulated page through the engine or through direct driver calls, chosen by the
// variant argument. A temporary scenario file describes the page, and both branches open it
// through the same device string. Each branch does its one-time set-up first, takes the resident
// size as a baseline, then adds one time per run and notes the page size. The common end removes
// the temporary files and reports the median and the peak above that baseline.
constexpr int kWidth = 9921;   // 8.27 inch in 1/1200
constexpr int kHeight = 14031; // 11.69 inch
constexpr int kDpi = 300;

// The first two fields of statm are total and resident size, both counted in memory pages.
long RssBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Linux gives ru_maxrss in KiB. It is the highest value since the process started and is never
// reset, so the result covers all runs together.
long PeakRssBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

// Receives the engine's page in memory. The sink owns the stream and the engine gets a plain
// pointer, which is valid until the next NewStream or Drop.
class PageSink : public ostrada::scan::CTransferCallback {
public:
    int NewStream(int, ostrada::platform::MemStream** stream) override {
        stream_ = std::make_unique<ostrada::platform::MemStream>();
        *stream = stream_.get();
        return 0;
    }
    // Hands the message's own code back, so the sink adds no verdict of its own.
    int TransferCallback(int, const ostrada::scan::TransferMsg& msg) override { return msg.nCode; }
    bool IsProgressCancelled() override { return false; }
    std::size_t PageSize() const { return stream_ ? stream_->Size() : 0; }
    void Drop() { stream_.reset(); }

private:
    std::unique_ptr<ostrada::platform::MemStream> stream_;
};

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <simlld.so> engine|loop <runs>\n", argv[0]);
        return 2;
    }
    const std::string sim = argv[1], variant = argv[2];
    // At least one run, so the median below always has an element to pick.
    const int runs = std::max(1, std::atoi(argv[3]));
    // Must be a writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/ostrada-scan-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string scenario = std::string(folder) + "/white.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // driver opens it.
    std::ofstream(scenario) << "[scan]\npattern=white\npages=1\n";
    const std::string device = "sim:" + scenario;

    std::vector<double> times;
    long rss0 = 0;
    std::size_t pageSize = 0;
    if (variant == "engine") {
        ostrada::scan::CScanUtility job;
        if (job.Scanner().InitDevmonInterfaces(sim) != 0)
            return 1;
        PageSink sink;
        rss0 = RssBytes();
        for (int i = 0; i < runs; ++i) {
            ostrada::scan::TransferContext ctx;
            ctx.bOpenDevice = 1;
            ctx.bPushScan = 1;
            std::strncpy(ctx.szDevicePath, device.c_str(), sizeof ctx.szDevicePath - 1);
            ctx.szSaveFolder = folder;
            // Resolution and window match the loop's set call, which keeps the two variants
            // comparable.
            ctx.stScanParam = {1, 2, kDpi, kDpi, 0, 0, kWidth, kHeight, 0, 0, 0, 0, 0};
            ctx.pTransferCallback = &sink;
            const auto t0 = std::chrono::steady_clock::now();
            const int r = job.Scan(&ctx);
            times.push_back(Ms(std::chrono::steady_clock::now() - t0));
            if (r != 0)
                return 1;
            pageSize = sink.PageSize();
            // Frees the page before the next run, after its size has been read; otherwise the old
            // page would still be held when the next scan starts.
            sink.Drop();
        }
    } else if (variant == "loop") {
        void* lib = dlopen(sim.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return 1;
        auto open = reinterpret_cast<PFN_ScanDrv_Open>(dlsym(lib, "ScanDrv_Open"));
        auto close = reinterpret_cast<PFN_ScanDrv_Close>(dlsym(lib, "ScanDrv_Close"));
        auto set =
            reinterpret_cast<PFN_ScanDrv_SetScanParameter>(dlsym(lib, "ScanDrv_SetScanParameter"));
        auto get =
            reinterpret_cast<PFN_ScanDrv_GetScanParameter>(dlsym(lib, "ScanDrv_GetScanParameter"));
        auto start = reinterpret_cast<PFN_ScanDrv_Device>(dlsym(lib, "ScanDrv_StartScan"));
        auto read = reinterpret_cast<PFN_ScanDrv_ReadScanData>(dlsym(lib, "ScanDrv_ReadScanData"));
        // Taken once the library is loaded, so its memory does not count as growth.
        rss0 = RssBytes();
        for (int i = 0; i < runs; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            ScanDrvHandle h = nullptr;
            if (open(device.c_str(), &h) != 0)
                return 1;
            set(h, kDpi, kDpi, 2, 0, 0, kWidth, kHeight, 0, 1);
            int pixels = 0, lines = 0;
            get(h, &pixels, &lines);
            start(h);
            const std::size_t raw = static_cast<std::size_t>(pixels) * 3;
            // Rounds the row up to a multiple of 4: 7440 bytes stay 7440, 7443 would become 7444.
            // The 54 bytes added below leave room for a page header, which this loop does not fill
            // in.
            const std::size_t stride = (raw + 3) / 4 * 4;
            const std::size_t size = 54 + stride * static_cast<std::size_t>(lines);
            // Plain new leaves the bytes unset, so the memory is first touched by the row copies;
            // make_unique would clear it all beforehand and add that to the time.
            std::unique_ptr<std::uint8_t[]> page(new std::uint8_t[size]);
            std::vector<std::uint8_t> line(raw);
            unsigned count = 0;
            for (int y = 0; y < lines; ++y) {
                read(h, line.data(), static_cast<unsigned>(raw), &count);
                std::memcpy(page.get() + 54 + y * stride, line.data(), raw);
            }
            close(h);
            times.push_back(Ms(std::chrono::steady_clock::now() - t0));
            pageSize = size;
            // The volatile read gives the copied page a use, after the clock has stopped.
            volatile std::uint8_t sink = page[size - 1];
            (void)sink;
        }
    } else {
        return 2;
    }
    // rmdir removes only an empty folder, so the scenario file goes first.
    std::remove(scenario.c_str());
    rmdir(folder);
    std::sort(times.begin(), times.end());
    // With an even number of runs this is the upper of the two middle times: of 4 runs, the third
    // fastest.
    std::printf("%s median_ms=%.2f peak_growth=%ld page=%zu\n", variant.c_str(),
                times[times.size() / 2], PeakRssBytes() - rss0, pageSize);
    return 0;
}
