// CScanner against the simulated scanner: export lookup, open variants, parameters sent to
// the driver, page geometry, the BMP header bytes and the rows it delivers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ScanTestSupport.h"
#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "common/ResultCodes.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "scan/CScanUtility.h"
#include "scan/CScanner.h"

namespace ostrada::scantest {
namespace {

using scan::CScanner;
using scan::ScanParam;

// Runs CScanner against a simulated driver library and judges it by its return codes, its geometry
// and rows, and the calls the driver logged. The usual path is to load the library, open a device
// on a scenario, let SetScanParameterEx fix the page geometry, then read rows until
// WIA_STATUS_END_OF_MEDIA. An abort, a refused parameter or a failed read clears that geometry,
// which is how a page ends early. The call log sits in the folder its scenario was written to and
// keeps growing over several opens, so loops that inspect it give each case a folder of its own.
// Tests change the shared profile after the scanner was built and expect the next call to follow
// it.
class ScanScannerTest : public testing::Test {
protected:
    // Loads the simulator and opens it on `scenario`.
    void Open(const std::string& scenario, const std::string& variant = "") {
        // Loading comes first because DevMon_Open needs the driver's functions. The ASSERT macros
        // leave by a bare return, so this helper has to return void.
        ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath(variant)), 0);
        const std::string device = WriteScenario(dir.path(), scenario);
        ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
    }
    std::vector<std::string> Log() const { return ReadCallLog(dir.path()); }

    // 10200 x 240 units at 300 dpi: 2550 pixels by 60 lines from the window.
    static ScanParam Param(int mode, int dpi = 300, int source = 1) {
        // Width and height are in 1/1200 inch, so the pixel size follows the resolution: at 200
        // dpi the same window is 1700 pixels by 40 lines. Mode 0 is 1 bit, mode 1 is 8-bit grey
        // and mode 2 is 24-bit colour. The default source 1 is the feeder, which keeps the flatbed
        // size limit out of tests that are not about it.
        ScanParam p;
        p.nScanSource = source;
        p.nColorMode = mode;
        p.nXResolution = dpi;
        p.nYResolution = dpi;
        p.nWidth = 10200;
        p.nHeight = 240;
        return p;
    }

    test::TempDir dir;
    InstallProfile profile;
    // Declared after the profile it is constructed from. Members are destroyed in reverse order,
    // so the scanner goes before both the profile and the folder with its scenario and log.
    CScanner scanner{profile};
};

TEST_F(ScanScannerTest, ExportLookupRequiresAllButTheTwoOptionalOnes) {
    struct Case {
        std::string variant;
        int result;
    } cases[] = {{"", 0}, {"-nobackrot", 0}, {"-notransfersize", SCAN_ERR_NOT_OPEN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        test::TraceCapture trace;
        // A fresh scanner for each variant, so that IsLoaded cannot still be true from the library
        // loaded in the previous case.
        CScanner s(profile);
        EXPECT_EQ(s.InitDevmonInterfaces(SimPath(c.variant)), c.result);
        EXPECT_EQ(s.IsLoaded(), c.result == 0);
        // A missing export is refused without a message.
        EXPECT_FALSE(trace.Contains("can not init Devmon interfaces"));
    }
}

// Unlike a missing export, a file that cannot be loaded is traced twice: the bare path on one
// line, then the message. The later open fails with SCAN_ERR_GENERIC before any driver call, since
// there is no library to call into.
TEST_F(ScanScannerTest, LibraryThatCannotLoadIsReportedWithItsPath) {
    test::TraceCapture trace;
    const std::string path = dir / "missing-lld.so";
    EXPECT_EQ(scanner.InitDevmonInterfaces(path), SCAN_ERR_NOT_OPEN);
    EXPECT_FALSE(scanner.IsLoaded());
    EXPECT_TRUE(trace.HasLine(path));
    EXPECT_TRUE(trace.HasLine("can not init Devmon interfaces"));
    // Without a library nothing opens.
    EXPECT_EQ(scanner.DevMon_Open("sim", true, true), SCAN_ERR_GENERIC);
    EXPECT_TRUE(trace.HasLine("error:m_hLLD = NULL"));
}

// Platform C is tested before platform N: with both flags set the C open is used. The C variant
// also skips the push-scan call, whereas the plain and N variants send it with 1 or 0, so a false
// setting is still passed on explicitly.
TEST_F(ScanScannerTest, OpenVariantFollowsThePlatformFlags) {
    struct Case {
        int platformC, platformN;
        bool pushScan;
        const char* openCall;
        const char* trace;
        const char* pushScanCall; // nullptr: not called
    } cases[] = {
        {0, 0, true, "ScanDrv_Open", "CScanner:: DevMon_Open_()", "ScanDrv_SetPushScan 1"},
        {0, 0, false, "ScanDrv_Open", "CScanner:: DevMon_Open_()", "ScanDrv_SetPushScan 0"},
        {0, 1, true, "ScanDrv_Open_N", "CScanner:: DevMon_Open_N_()", "ScanDrv_SetPushScan 1"},
        {1, 0, true, "ScanDrv_Open_C", "CScanner:: DevMon_Open_C_()", nullptr},
        {1, 1, true, "ScanDrv_Open_C", "CScanner:: DevMon_Open_C_()", nullptr},
    };
    ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        test::TempDir caseDir;
        profile.isPlatformC = c.platformC;
        profile.isPlatformN = c.platformN;
        test::TraceCapture trace;
        const std::string device = WriteScenario(caseDir.path(), "");
        EXPECT_EQ(scanner.DevMon_Open(device.c_str(), true, c.pushScan), 0);
        EXPECT_TRUE(scanner.IsOpened());
        EXPECT_TRUE(trace.HasLine(c.trace));
        EXPECT_EQ(scanner.DevMon_Close(), 0);
        const auto log = ReadCallLog(caseDir.path());
        ASSERT_FALSE(log.empty());
        // The open must be the very first driver call, with the device path passed through
        // unchanged.
        EXPECT_EQ(log[0], std::string(c.openCall) + " " + device);
        if (c.pushScanCall) {
            EXPECT_EQ(FindCall(log, "ScanDrv_SetPushScan"), c.pushScanCall);
        } else {
            EXPECT_EQ(CountCalls(log, "ScanDrv_SetPushScan"), 0);
        }
    }
}

// All steps share one log, so the close counts are running totals: 1 after the refused push
// setting, 2 after the second of two successful opens, 3 after the explicit close. The failed open
// adds none, because it left no handle to give back.
TEST_F(ScanScannerTest, OpenFailuresAndReopening) {
    ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
    // The driver's own code comes back, and the device stays closed.
    std::string device = WriteScenario(dir.path(), "fail_open=6");
    EXPECT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 6);
    EXPECT_FALSE(scanner.IsOpened());
    device = WriteScenario(dir.path(), "fail_push_scan=8");
    EXPECT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 8);
    EXPECT_FALSE(scanner.IsOpened());
    // The handle the driver opened before refusing the push setting is given back.
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_Close"), 1);
    // Not asked to open: -1.
    EXPECT_EQ(scanner.DevMon_Open("sim", false, true), SCAN_ERR_GENERIC);
    EXPECT_FALSE(scanner.IsOpened());

    // Opening an open device closes it first.
    device = WriteScenario(dir.path(), "");
    ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
    ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_Close"), 2);
    // The close result comes back; with nothing open the answer is 0 without a call.
    EXPECT_EQ(scanner.DevMon_Close(), 0);
    EXPECT_FALSE(scanner.IsOpened());
    EXPECT_EQ(scanner.DevMon_Close(), 0);
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_Close"), 3);
}

// The device counts as closed even when the driver reports a failure, here 30. The caller gets the
// code, but IsOpened no longer holds.
TEST_F(ScanScannerTest, CloseReturnsTheDriversResult) {
    Open("fail_close=30");
    EXPECT_EQ(scanner.DevMon_Close(), 30);
    EXPECT_FALSE(scanner.IsOpened());
}

// A gamma of -1 in the profile means not configured and is replaced by a default: 18 normally, 10
// on the three flagged models. A configured value such as 22 or 30 goes through as it is. The
// threshold is taken from the profile, except that QM4470 and platform N send -1 in its place,
// even though the profile holds 72.
TEST_F(ScanScannerTest, GammaAndThresholdByPlatform) {
    struct Case {
        const char* name;
        bool InstallProfile::*flag;
        int defaultGamma, defaultThreshold;
        const char* adj;
    } cases[] = {
        {"plain", nullptr, -1, 72, "ScanDrv_SetScanParameterAdj 0 0 0 18 72 0 0"},
        {"configured", nullptr, 22, 90, "ScanDrv_SetScanParameterAdj 0 0 0 22 90 0 0"},
        {"Belda A3", &InstallProfile::isBeldaA3, -1, 72,
         "ScanDrv_SetScanParameterAdj 0 0 0 10 72 0 0"},
        {"Tavin", &InstallProfile::isTavin, -1, 72, "ScanDrv_SetScanParameterAdj 0 0 0 10 72 0 0"},
        {"QM4470", &InstallProfile::isQm4470, -1, 72,
         "ScanDrv_SetScanParameterAdj 0 0 0 10 -1 0 0"},
        {"platform N", &InstallProfile::isPlatformN, 30, 72,
         "ScanDrv_SetScanParameterAdj 0 0 0 30 -1 0 0"},
    };
    ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the flags of the previous case by assigning into the same object, so the scanner
        // built on it sees the new values.
        profile = {};
        // The plain and configured cases have a null member pointer, which must not be applied to
        // the profile.
        if (c.flag)
            profile.*c.flag = true;
        profile.defaultGamma = c.defaultGamma;
        profile.defaultThreshold = c.defaultThreshold;
        test::TempDir caseDir;
        const std::string device = WriteScenario(caseDir.path(), "");
        ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
        ScanParam p = Param(1);
        EXPECT_EQ(scanner.SetScanParameterEx(&p), 0);
        EXPECT_EQ(FindCall(ReadCallLog(caseDir.path()), "ScanDrv_SetScanParameterAdj"), c.adj);
        scanner.DevMon_Close();
    }
}

// The limits are the page size in 1/1200 inch, rounded to the nearest unit: 216 / 25.4 x 1200 =
// 10204.7 gives 10205, and 297 / 25.4 x 1200 = 14031.5 gives 14031 (14031.496 before rounding). A
// window of exactly that size must pass unchanged.
TEST_F(ScanScannerTest, WindowSentToTheDriver) {
    struct Case {
        const char* name;
        int source, belda, left, top, width, height;
        const char* call;
    } cases[] = {
        // Flatbed windows are cut to 216 mm x 297 mm, except on Belda A3 devices.
        {"flatbed cut", 0, 0, 0, 0, 12000, 16000,
         "ScanDrv_SetScanParameter 300 300 1 0 0 10205 14031 5 0"},
        {"flatbed limits kept", 0, 0, 0, 0, 10205, 14031,
         "ScanDrv_SetScanParameter 300 300 1 0 0 10205 14031 5 0"},
        {"Belda A3 flatbed", 0, 1, 0, 0, 12000, 16000,
         "ScanDrv_SetScanParameter 300 300 1 0 0 12000 16000 5 0"},
        {"feeder not cut", 1, 0, 0, 0, 12000, 16000,
         "ScanDrv_SetScanParameter 300 300 1 0 0 12000 16000 5 1"},
        // left = nLeft x 1200 / dpi, top likewise; the cut applies to width and height.
        {"offset", 0, 0, 600, 150, 20000, 300,
         "ScanDrv_SetScanParameter 300 300 1 2400 600 12605 900 5 0"},
    };
    ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        profile.isBeldaA3 = c.belda;
        test::TempDir caseDir;
        const std::string device = WriteScenario(caseDir.path(), "");
        ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
        ScanParam p = Param(1, 300, c.source);
        // Left and top are pixels at the scan resolution, while width and height are already in
        // 1/1200 inch. In the offset case left is 600 x 1200 / 300 = 2400. The width of 20000 is
        // first cut to 10205 and then has the left added, so the driver receives the right edge
        // 12605; the bottom edge is 600 + 300 = 900.
        p.nLeft = c.left;
        p.nTop = c.top;
        p.nWidth = c.width;
        p.nHeight = c.height;
        // A value that differs from the other arguments, so that its place in the logged call can
        // be recognised.
        p.nToneLevel = 5;
        EXPECT_EQ(scanner.SetScanParameter(&p), 0);
        EXPECT_EQ(FindCall(ReadCallLog(caseDir.path()), "ScanDrv_SetScanParameter"), c.call);
        scanner.DevMon_Close();
    }
}

// Whichever step fails, the scan is aborted exactly once, is never started, and leaves an empty
// geometry, so a later read finds no page. The driver's codes 3 and 4 come back unchanged; a
// colour mode outside 0 to 2 is the scanner's own SCAN_ERR_GENERIC.
TEST_F(ScanScannerTest, ParameterFailuresAbortTheScan) {
    struct Case {
        const char* scenario;
        int mode;
        int result;
    } cases[] = {
        {"fail_set_parameter=3", 1, 3},
        {"fail_get_parameter=4", 1, 4},
        {"", 3, SCAN_ERR_GENERIC}, // colour mode 3
    };
    ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        test::TempDir caseDir;
        const std::string device = WriteScenario(caseDir.path(), c.scenario);
        ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
        ScanParam p = Param(c.mode);
        EXPECT_EQ(scanner.SetScanParameterEx(&p), c.result);
        const auto log = ReadCallLog(caseDir.path());
        EXPECT_EQ(CountCalls(log, "ScanDrv_AbortScan"), 1);
        EXPECT_EQ(CountCalls(log, "ScanDrv_StartScan"), 0);
        EXPECT_EQ(scanner.GetGeometry().nTotalLines, 0u);
        scanner.DevMon_Close();
    }
    // Without an open device nothing reaches the driver.
    ScanParam p = Param(1);
    // The library is still loaded here but the device is closed. The two entry points answer this
    // differently, and callers that compare codes depend on which one they used.
    EXPECT_EQ(scanner.SetScanParameterEx(&p), SCAN_ERR_NOT_OPEN);
    EXPECT_EQ(scanner.SetScanParameter(&p), SCAN_ERR_GENERIC);
}

// nWidth 10200 at 300 dpi gives 2550 pixels; the driver's line size decides the raw line.
TEST_F(ScanScannerTest, GeometryOfTheWorkedCases) {
    struct Case {
        int mode, drvPixels;
        std::uint32_t bits, pixels, stride, raw;
    } cases[] = {
        {0, 2550, 1, 2550, 320, 319},
        {1, 2550, 8, 2550, 2552, 2550},
        {2, 2550, 24, 2550, 7652, 7650},
        {0, 2500, 1, 2500, 316, 313},
        {1, 2500, 8, 2500, 2500, 2500},
        {2, 2500, 24, 2500, 7500, 7500},
        // A driver that reports more pixels than the window keeps the window's row.
        {1, 2600, 8, 2550, 2552, 2600},
    };
    ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", driver " << c.drvPixels);
        test::TempDir caseDir;
        const std::string device =
            WriteScenario(caseDir.path(), "pixels_per_line=" + std::to_string(c.drvPixels));
        ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
        ScanParam p = Param(c.mode);
        ASSERT_EQ(scanner.SetScanParameterEx(&p), 0);
        EXPECT_EQ(p.nDrvPixelsPerLine, c.drvPixels);
        const CScanner::Geometry g = scanner.GetGeometry();
        EXPECT_EQ(g.nBitsPerPixel, c.bits);
        EXPECT_EQ(g.nPixelsPerLine, c.pixels);
        EXPECT_EQ(g.nStride, c.stride);
        EXPECT_EQ(g.nRawBytesPerLine, c.raw);
        EXPECT_EQ(g.nTotalLines, 60u);
        EXPECT_EQ(g.nScanDpi, 300u);
        EXPECT_EQ(g.nCurLine, 0u);

        // Every read delivers whole rows; the driver is asked for its raw line each time.
        std::vector<std::uint8_t> buffer(c.stride * 7 + c.stride / 2, 0xAB);
        // The buffer holds seven and a half rows, so the half row must stay unused and at most
        // seven rows come back per read. The 0xAB fill makes padding that was never cleared
        // visible. After seven rows the percentage is 7 x 100 / 60 = 11, rounded down.
        std::uint32_t bytes = 0, percent = 0, rows = 0;
        int r;
        while ((r = scanner.ReadScanData(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                         &bytes, &percent)) == 0) {
            ASSERT_EQ(bytes % c.stride, 0u);
            ASSERT_GT(bytes, 0u);
            rows += bytes / c.stride;
            EXPECT_EQ(percent, rows * 100 / 60);
            // Row padding beyond the raw line is zero.
            for (std::uint32_t row = 0; row < bytes / c.stride; ++row)
                for (std::uint32_t i = c.raw; i < c.stride; ++i)
                    ASSERT_EQ(buffer[row * c.stride + i], 0) << "row " << row << " byte " << i;
        }
        EXPECT_EQ(r, WIA_STATUS_END_OF_MEDIA);
        EXPECT_EQ(rows, 60u);
        EXPECT_EQ(percent, 0u);
        const auto log = ReadCallLog(caseDir.path());
        // One driver call per row: the read that answers end of media makes none.
        EXPECT_EQ(CountCalls(log, "ScanDrv_ReadScanData"), 60);
        EXPECT_EQ(FindCall(log, "ScanDrv_ReadScanData"),
                  "ScanDrv_ReadScanData " + std::to_string(c.raw));
        scanner.DevMon_Close();
    }
}

TEST_F(ScanScannerTest, HeaderBytes) {
    struct Case {
        int mode, dpi;
        std::uint16_t bits;
        std::uint32_t palette, ppm;
    } cases[] = {
        {0, 300, 1, 2, 11811},  {1, 300, 8, 256, 11811}, {2, 300, 24, 0, 11811},
        {1, 200, 8, 256, 7873}, {0, 200, 1, 2, 7873},
    };
    ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.dpi);
        // No scenario is written because this test never looks at the call log; the simulator's
        // default page is enough.
        ASSERT_EQ(scanner.DevMon_Open("sim", true, true), 0);
        ScanParam p = Param(c.mode, c.dpi);
        ASSERT_EQ(scanner.SetScanParameterEx(&p), 0);
        const CScanner::Geometry g = scanner.GetGeometry();
        std::uint8_t h[CScanner::kMaxBmpHeaderSize + 16];
        // The fill and the 16 spare bytes show any write past the reported size.
        std::memset(h, 0xEE, sizeof h);
        std::uint32_t size = 0;
        EXPECT_EQ(scanner.GetBmpHeader(h, &size), 0);
        ASSERT_EQ(size, 54 + 4 * c.palette);
        auto u32 = [&](int at) {
            // The top byte is made unsigned before the shift, since moving a set high bit into the
            // sign of an int must be avoided. The negative height is read back through the same
            // function.
            return h[at] | (h[at + 1] << 8) | (h[at + 2] << 16) |
                   (static_cast<std::uint32_t>(h[at + 3]) << 24);
        };
        auto u16 = [&](int at) { return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8)); };
        EXPECT_EQ(h[0], 'B');
        EXPECT_EQ(h[1], 'M');
        // For grey at 300 dpi the header is 54 + 4 x 256 = 1078 bytes and the rows are 2552 x 60 =
        // 153120, so the file size field is 154198.
        EXPECT_EQ(u32(2), size + g.nStride * g.nTotalLines);
        EXPECT_EQ(u32(6), 0u);
        EXPECT_EQ(u32(10), size);
        EXPECT_EQ(u32(14), 40u);
        EXPECT_EQ(u32(18), g.nPixelsPerLine);
        // A negative height marks a top-down bitmap, which lets rows be written in the order they
        // are scanned.
        EXPECT_EQ(static_cast<std::int32_t>(u32(22)), -static_cast<std::int32_t>(g.nTotalLines));
        EXPECT_EQ(u16(26), 1);
        EXPECT_EQ(u16(28), c.bits);
        EXPECT_EQ(u32(30), 0u);
        EXPECT_EQ(u32(34), g.nStride * g.nTotalLines);
        EXPECT_EQ(u32(38), c.ppm);
        EXPECT_EQ(u32(42), c.ppm);
        EXPECT_EQ(u32(46), c.palette);
        EXPECT_EQ(u32(50), 0u);
        for (std::uint32_t i = 0; i < c.palette; ++i) {
            // An even grey ramp: 256 entries give v = i, two entries give 0 and 255. Colour has no
            // palette, so the loop does not run and the divisor is never taken from a zero count.
            const std::uint8_t v = static_cast<std::uint8_t>(i * 255 / (c.palette - 1));
            ASSERT_EQ(h[54 + 4 * i], v);
            ASSERT_EQ(h[55 + 4 * i], v);
            ASSERT_EQ(h[56 + 4 * i], v);
            ASSERT_EQ(h[57 + 4 * i], 0);
        }
        if (c.palette == 2) { // 0 is black, 1 is white
            EXPECT_EQ(u32(54), 0x00000000u);
            EXPECT_EQ(u32(58), 0x00FFFFFFu);
        }
        EXPECT_EQ(h[size], 0xEE); // nothing written beyond the header
        scanner.DevMon_Close();
    }
}

TEST_F(ScanScannerTest, ColourRowsComeInBmpOrder) {
    // The chart's first band holds eight colour bars: red, green, blue, cyan, magenta, yellow,
    // black, white.
    Open("pattern=chart");
    ScanParam p = Param(2);
    ASSERT_EQ(scanner.SetScanParameterEx(&p), 0);
    // Exactly one stride, so the read returns just the first row, which lies in the band with the
    // colour bars.
    std::vector<std::uint8_t> row(7652);
    std::uint32_t bytes = 0, percent = 0;
    ASSERT_EQ(scanner.ReadScanData(row.data(), 7652, &bytes, &percent), 0);
    ASSERT_EQ(bytes, 7652u);
    const std::uint8_t expected[8][3] = {{0, 0, 255},   {0, 255, 0},    {255, 0, 0},
                                         {255, 255, 0}, {255, 0, 255},  {0, 255, 255},
                                         {0, 0, 0},     {255, 255, 255}};
    for (int bar = 0; bar < 8; ++bar) {
        // Ten pixels inside each bar, clear of its edge: bar 1 starts at pixel 318, so pixel 328
        // is sampled, at bytes 984 to 986.
        const int x = bar * 2550 / 8 + 10;
        SCOPED_TRACE(bar);
        EXPECT_EQ(row[3 * x], expected[bar][0]);     // blue
        EXPECT_EQ(row[3 * x + 1], expected[bar][1]); // green
        EXPECT_EQ(row[3 * x + 2], expected[bar][2]); // red
    }
    EXPECT_EQ(row[7650], 0);
    EXPECT_EQ(row[7651], 0);
}

// A grey row needs 2552 bytes, and one byte less is refused before the driver is asked for a line.
// The byte count starts at 7 to prove that it is reset.
TEST_F(ScanScannerTest, BufferSmallerThanARowAbortsTheScan) {
    Open("");
    ScanParam p = Param(1);
    ASSERT_EQ(scanner.SetScanParameterEx(&p), 0);
    std::vector<std::uint8_t> buffer(2551);
    std::uint32_t bytes = 7, percent = 7;
    EXPECT_EQ(scanner.ReadScanData(buffer.data(), 2551, &bytes, &percent), SCAN_ERR_GENERIC);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_AbortScan"), 1);
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_ReadScanData"), 0);
    // The geometry is gone, so the page is over.
    EXPECT_EQ(scanner.GetGeometry().nStride, 0u);
    // The same short buffer now gives end of media, because an empty geometry is noticed before
    // the buffer size is compared.
    EXPECT_EQ(scanner.ReadScanData(buffer.data(), 2551, &bytes, &percent), WIA_STATUS_END_OF_MEDIA);
}

TEST_F(ScanScannerTest, ReadArgumentsAreChecked) {
    std::uint8_t buffer[16];
    std::uint32_t bytes = 0, percent = 0;
    // Nothing loaded.
    EXPECT_EQ(scanner.ReadScanData(buffer, 16, &bytes, &percent), SCAN_ERR_GENERIC);
    Open("");
    // A row in mode 0 has a stride of 320, far more than the 16 bytes passed here. The argument
    // checks therefore have to come before the row size check, which would abort the scan.
    ScanParam p = Param(0);
    ASSERT_EQ(scanner.SetScanParameterEx(&p), 0);
    EXPECT_EQ(scanner.ReadScanData(nullptr, 16, &bytes, &percent), SCAN_ERR_GENERIC);
    EXPECT_EQ(scanner.ReadScanData(buffer, 0, &bytes, &percent), SCAN_ERR_GENERIC);
    EXPECT_EQ(scanner.ReadScanData(buffer, 16, nullptr, &percent), SCAN_ERR_GENERIC);
    EXPECT_EQ(scanner.ReadScanData(buffer, 16, &bytes, nullptr), SCAN_ERR_GENERIC);
    // None of these touched the scan.
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_AbortScan"), 0);
    EXPECT_EQ(scanner.GetGeometry().nTotalLines, 60u);
}

// The third driver read fails with 7. The two rows already fetched in the same call are dropped:
// the byte count is 0, and the cleared geometry rules out carrying on with the page.
TEST_F(ScanScannerTest, DriverReadFailureAbortsAndPassesTheCodeOn) {
    Open("fail_read=1:3:7");
    ScanParam p = Param(1);
    ASSERT_EQ(scanner.SetScanParameterEx(&p), 0);
    std::vector<std::uint8_t> buffer(2552 * 10);
    std::uint32_t bytes = 0, percent = 0;
    EXPECT_EQ(scanner.ReadScanData(buffer.data(), 2552 * 10, &bytes, &percent), 7);
    EXPECT_EQ(bytes, 0u);
    const auto log = Log();
    EXPECT_EQ(CountCalls(log, "ScanDrv_ReadScanData"), 3);
    EXPECT_EQ(CountCalls(log, "ScanDrv_AbortScan"), 1);
    EXPECT_EQ(scanner.GetGeometry().nTotalLines, 0u);
}

TEST_F(ScanScannerTest, LastRowThenEndOfMedia) {
    Open("");
    ScanParam p = Param(1);
    ASSERT_EQ(scanner.SetScanParameterEx(&p), 0);
    // Room for 410 rows, so the whole page arrives in one call and it is the page's end, not the
    // buffer, that stops the read.
    std::vector<std::uint8_t> buffer(1024 * 1024);
    std::uint32_t bytes = 0, percent = 0;
    ASSERT_EQ(scanner.ReadScanData(buffer.data(), 1024 * 1024, &bytes, &percent), 0);
    EXPECT_EQ(bytes, 2552u * 60);
    EXPECT_EQ(percent, 100u);
    test::TraceCapture trace;
    EXPECT_EQ(scanner.ReadScanData(buffer.data(), 1024 * 1024, &bytes, &percent),
              WIA_STATUS_END_OF_MEDIA);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(trace.HasLine("WIA_STATUS_END_OF_MEDIA "));
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_ReadScanData"), 60);
    // A new page starts again at the first row with the same size.
    scanner.RestartPage();
    EXPECT_EQ(scanner.GetGeometry().nTotalLines, 60u);
    EXPECT_EQ(scanner.ReadScanData(buffer.data(), 2552, &bytes, &percent), 0);
    EXPECT_EQ(percent, 1u);
}

TEST_F(ScanScannerTest, AbortUsesThePlatformsCallAndEndsThePage) {
    std::vector<std::uint8_t> buffer(2552);
    std::uint32_t bytes = 0, percent = 0;
    EXPECT_EQ(scanner.AbortScan(), SCAN_ERR_NOT_OPEN);
    for (int platformN : {0, 1}) {
        SCOPED_TRACE(platformN);
        profile.isPlatformN = platformN;
        test::TempDir caseDir;
        // Only the first pass loads the library; closing the device does not unload it.
        if (!scanner.IsLoaded()) {
            ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
        }
        const std::string device = WriteScenario(caseDir.path(), "");
        ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
        ScanParam p = Param(1);
        ASSERT_EQ(scanner.SetScanParameterEx(&p), 0);
        // One row of 60 is read first, so the abort hits a page in progress and the later end of
        // media cannot come from the page having run out.
        ASSERT_EQ(scanner.ReadScanData(buffer.data(), 2552, &bytes, &percent), 0);
        EXPECT_EQ(scanner.AbortScan(), 0);
        const auto log = ReadCallLog(caseDir.path());
        // The flag doubles as the expected count: platform N makes one cancel call and no abort
        // call, the others the reverse.
        EXPECT_EQ(CountCalls(log, "ScanDrv_CancelScan"), platformN);
        EXPECT_EQ(CountCalls(log, "ScanDrv_AbortScan"), 1 - platformN);
        const CScanner::Geometry g = scanner.GetGeometry();
        EXPECT_EQ(g.nTotalLines, 0u);
        EXPECT_EQ(g.nStride, 0u);
        EXPECT_EQ(scanner.ReadScanData(buffer.data(), 2552, &bytes, &percent),
                  WIA_STATUS_END_OF_MEDIA);
        scanner.DevMon_Close();
        EXPECT_EQ(scanner.AbortScan(), SCAN_ERR_NOT_OPEN);
    }
}

// A missing optional export makes its setter return false and nothing more, and the callback can
// still be registered on that library. The same scanner then loads the full library after closing
// the device, and the setting reaches the driver with its value.
TEST_F(ScanScannerTest, OptionalExportsAreCalledOnlyWhenPresent) {
    Open("", "-nobackrot");
    EXPECT_FALSE(scanner.SetBackRotation(1));
    EXPECT_TRUE(scanner.SetCallBackFun(&scan::CScanUtility::myScanCallBack, nullptr));
    scanner.DevMon_Close();
    test::TempDir other;
    ASSERT_EQ(scanner.InitDevmonInterfaces(SimPath()), 0);
    const std::string device = WriteScenario(other.path(), "");
    ASSERT_EQ(scanner.DevMon_Open(device.c_str(), true, true), 0);
    EXPECT_TRUE(scanner.SetBackRotation(1));
    EXPECT_EQ(FindCall(ReadCallLog(other.path()), "ScanDrv_SetBackRotation"),
              "ScanDrv_SetBackRotation 1");
}

// The driver's path: "<executable folder><File Prefix>lld.so", the prefix from the
// installation INI named after the executable.
TEST_F(ScanScannerTest, DriverPathAndPreparation) {
    struct Case {
        const char* prefix;
        int platformC;
    } cases[] = {{"", 0}, {"krv2700", 1}, {"KRV2700", 0}, {"krv4100", 0}};
    // The prefix is used with its case kept, and an empty one gives plain "lld.so". The platform
    // flag is set from the table, so only the trace line depends on it, not the path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        profile = {};
        test::TempDir install;
        platform::CreateFolder(install / "windows");
        test::WriteTextFile(install / "windows/ostrada.ini",
                            std::string("[TWAIN]\nFile Prefix=") + c.prefix + "\n");
        test::EnvGuard windir("WINDIR", install / "windows");
        platform::SetExecutablePathForTesting(install / "ostrada-pushscanner");
        const std::string expected = install.path() + "/" + c.prefix + "lld.so";
        // Puts the simulator under the name the lookup should produce, so that loading succeeds
        // only if the path was built correctly.
        ASSERT_TRUE(platform::CopyFileBytes(SimPath(), expected, false));

        profile.isPlatformC = c.platformC == 1;
        test::TraceCapture trace;
        std::string path;
        EXPECT_TRUE(scanner.GetLLDPath(&path));
        EXPECT_EQ(path, expected);
        EXPECT_TRUE(trace.HasLine("LLDPath:" + expected));
        // The family comes from the installation profile, made from the same prefix.
        EXPECT_EQ(trace.HasLine("g_bIsPlatformC = TRUE"), c.platformC == 1);

        // Preparation loads the library from that path, whatever happens: always 1.
        scan::CScanUtility job(profile);
        EXPECT_EQ(job.LoadScannerDriver(), 1);
        EXPECT_TRUE(job.Scanner().IsLoaded());
        // With the file gone the second job cannot load a driver, yet it still answers 1. Callers
        // have to ask IsLoaded to learn whether there is one.
        platform::RemoveFile(expected);
        scan::CScanUtility missing(profile);
        EXPECT_EQ(missing.LoadScannerDriver(), 1);
        EXPECT_FALSE(missing.Scanner().IsLoaded());
        // The executable path is not tied to an object in this scope, so it is cleared by hand
        // before the folder it points into goes away.
        platform::SetExecutablePathForTesting(std::nullopt);
    }
}

} // namespace
} // namespace ostrada::scantest
