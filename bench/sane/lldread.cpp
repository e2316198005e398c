// lldread: drives lld.so the way the agent does, for one job, and times it.
//
//   lldread LLD_SO DEVICE DPI MODE SOURCE [OUT.pnm]
//
// MODE 0 black and white, 1 grey, 2 colour; SOURCE the agent's paper source code (0 flatbed,
// 1 feeder). The window is A4 (9921 x 14031 in 1/1200 inch). Every page is read row by row;
// with OUT the first page is written as PBM/PGM/PPM (1-bit rows turned back to 1 = black).
// Prints pages, rows, bytes, seconds and the seconds of the open alone (loading the library,
// starting its helper, opening the device) on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <vector>

#include "scandrv.h"

namespace {

template <typename T> T Load(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) {
        std::fprintf(stderr, "lldread: %s missing\n", name);
        std::exit(2);
    }
    return reinterpret_cast<T>(p);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: lldread LLD_SO DEVICE DPI MODE SOURCE [OUT.pnm]\n");
        return 2;
    }
    const int dpi = std::atoi(argv[3]);
    const int mode = std::atoi(argv[4]);
    const int source = std::atoi(argv[5]);
    const auto t0 = std::chrono::steady_clock::now();
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "lldread: %s\n", dlerror());
        return 2;
    }
    auto open = Load<PFN_ScanDrv_Open>(lib, "ScanDrv_Open");
    auto pushScan = Load<PFN_ScanDrv_Flag>(lib, "ScanDrv_SetPushScan");
    auto adj = Load<PFN_ScanDrv_SetScanParameterAdj>(lib, "ScanDrv_SetScanParameterAdj");
    auto setParam = Load<PFN_ScanDrv_SetScanParameter>(lib, "ScanDrv_SetScanParameter");
    auto getParam = Load<PFN_ScanDrv_GetScanParameter>(lib, "ScanDrv_GetScanParameter");
    auto start = Load<PFN_ScanDrv_Device>(lib, "ScanDrv_StartScan");
    auto read = Load<PFN_ScanDrv_ReadScanData>(lib, "ScanDrv_ReadScanData");
    auto next = Load<PFN_ScanDrv_Device>(lib, "ScanDrv_GetNextPushStatus");
    auto abortScan = Load<PFN_ScanDrv_Device>(lib, "ScanDrv_AbortScan");
    auto close = Load<PFN_ScanDrv_Close>(lib, "ScanDrv_Close");

    ScanDrvHandle h = nullptr;
    int rc = open(argv[2], &h);
    if (rc == 0)
        rc = pushScan(1);
    if (rc != 0) {
        std::fprintf(stderr, "lldread: open: %d\n", rc);
        return 1;
    }
    // Loading the library, starting its helper and opening the device.
    const double openSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const unsigned char zero[16] = {};
    adj(h, zero, zero, zero, 18, 72, 0, 0);
    const int width = 9921, height = 14031;
    rc = setParam(h, dpi, dpi, mode, 0, 0, width, height, 127, source);
    int ppl = 0, reserved = 0;
    if (rc == 0)
        rc = getParam(h, &ppl, &reserved);
    if (rc != 0) {
        std::fprintf(stderr, "lldread: parameters: %d\n", rc);
        abortScan(h);
        close(h);
        return 1;
    }
    const int bits = mode == 0 ? 1 : mode == 1 ? 8 : 24;
    const unsigned rowBytes = static_cast<unsigned>((bits * ppl + 7) / 8);
    const int lines = height * dpi / 1200;
    start(h);
    std::vector<unsigned char> row(rowBytes);
    std::vector<unsigned char> first;
    long long bytes = 0;
    int pages = 0;
    for (;;) {
        for (int y = 0; y < lines; ++y) {
            unsigned got = 0;
            rc = read(h, row.data(), rowBytes, &got);
            if (rc != 0)
                break;
            bytes += got;
            if (pages == 0 && argc > 6)
                first.insert(first.end(), row.begin(), row.end());
        }
        if (rc != 0)
            break;
        ++pages;
        if (next(h) != 0)
            break;
    }
    if (rc != 0)
        abortScan(h);
    const int closeRc = close(h);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("pages %d rows %d bytes %lld seconds %.3f open %.4f read %d close %d\n", pages,
                lines, bytes, seconds, openSeconds, rc, closeRc);
    if (argc > 6 && !first.empty()) {
        FILE* f = std::fopen(argv[6], "wb");
        if (!f)
            return 1;
        std::fprintf(f, "%s\n%d %d\n%s",
                     bits == 1   ? "P4"
                     : bits == 8 ? "P5"
                                 : "P6",
                     ppl, lines, bits == 1 ? "" : "255\n");
        if (bits == 1)
            for (auto& b : first)
                b = static_cast<unsigned char>(~b);
        std::fwrite(first.data(), 1, first.size(), f);
        std::fclose(f);
    }
    return rc == 0 ? 0 : 1;
}
