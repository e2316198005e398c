// lld.so against SANE's virtual scanner: pixels, geometry, the feeder, the faults the backend
// injects, a device that stops answering, and a helper that breaks the protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DriverHarness.h"
#include "platform/devicelock.h"

namespace fs = std::filesystem;
using namespace sanetest;

namespace {

// Mappings and descriptors of this process that belong to a ring of rows (memory files named
// "ostrada-rows").
int RingsLeft() {
    int count = 0;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        count += line.find("memfd:ostrada-rows") != std::string::npos;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        count += fs::read_symlink(entry.path(), ec).string().find("memfd:ostrada-rows") !=
                 std::string::npos;
    }
    return count;
}

// Every case starts from the project's SANE configuration and no extra device options.
class SaneDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Lld::Built().Complete()) << "lld.so or one of its 17 exports is missing";
        ::unsetenv("OSTRADA_SANE_OPTIONS");
        ::unsetenv("OSTRADA_SANE_TEST_STALL");
        ::unsetenv("OSTRADA_SANE_TIMEOUT_MS");
    }
    void TearDown() override {
        EXPECT_TRUE(ChildProcesses().empty()) << "a helper process outlived its job";
        EXPECT_EQ(RingsLeft(), 0) << "shared memory outlived its job";
    }
    EnvVar m_config{"SANE_CONFIG_DIR", ConfigDir()};
};

// Reads the first page of a job, checking the agent's geometry on the way.
std::vector<std::uint8_t> ScanOnePage(const ScanSetup& s, Job& job) {
    std::vector<std::uint8_t> page;
    EXPECT_EQ(job.Open(), 0);
    EXPECT_EQ(job.Configure(s), 0);
    EXPECT_GT(job.pixelsPerLine, 0);
    job.Start();
    EXPECT_EQ(job.ReadRows(AgentLines(s), page), 0);
    return page;
}

std::string Millimetres(int v1200) {
    return std::to_string(v1200 * 25.4 / 1200.0);
}

std::string ScanimageWindow(const ScanSetup& s) {
    return "-l " + Millimetres(s.left) + " -t " + Millimetres(s.top) + " -x " +
           Millimetres(s.right - s.left) + " -y " + Millimetres(s.bottom - s.top) +
           " --resolution " + std::to_string(s.dpi);
}

// --- pixels --------------------------------------------------------------------------------

struct CompareCase {
    const char* name;
    ScanSetup setup;
    const char* scanimageMode; // what SANE's own frontend is asked for the same picture
};

class MatchesScanimage : public SaneDriver, public ::testing::WithParamInterface<CompareCase> {};

// Every row equals what scanimage gets from the same device and window, turned into the
// agent's layout: one-bit rows inverted (PBM's 1 is black, the agent's 1 is white). Rows the
// agent asks for beyond the device's last are white.
TEST_P(MatchesScanimage, RowForRow) {
    ASSERT_TRUE(HaveScanimage()) << "scanimage is not installed (package sane-utils)";
    const CompareCase& c = GetParam();
    Pnm ref;
    ASSERT_TRUE(Scanimage(std::string(c.scanimageMode) + " " + ScanimageWindow(c.setup), ref));

    Job job;
    const std::vector<std::uint8_t> page = ScanOnePage(c.setup, job);
    EXPECT_EQ(job.Close(), 0);
    // The device's pixels, never more than the agent's window holds.
    const int windowPixels = (c.setup.right - c.setup.left) * c.setup.dpi / 1200;
    ASSERT_EQ(job.pixelsPerLine, std::min(ref.width, windowPixels)) << "pixels per line";
    const int bits = c.setup.mode == 0 ? 1 : c.setup.mode == 1 ? 8 : 24;
    ASSERT_EQ(job.rowBytes, static_cast<unsigned>((bits * job.pixelsPerLine + 7) / 8));
    const int agentRows = AgentLines(c.setup);
    // The virtual scanner places its window on whole millimetres.
    EXPECT_LE(std::abs(agentRows - ref.height), c.setup.dpi / 25.4 + 1) << "the window's height";
    const std::size_t refRowBytes = (static_cast<std::size_t>(bits) * ref.width + 7) / 8;
    ASSERT_EQ(page.size(), static_cast<std::size_t>(agentRows) * job.rowBytes);

    const std::size_t rb = job.rowBytes;
    for (int y = 0; y < agentRows; ++y) {
        for (std::size_t i = 0; i < rb; ++i) {
            std::uint8_t want = 0xFF; // beyond the device's rows
            if (y < ref.height) {
                want = ref.data[y * refRowBytes + i];
                if (c.setup.mode == 0)
                    want = static_cast<std::uint8_t>(~want);
            }
            std::uint8_t got = page[y * rb + i];
            if (c.setup.mode == 0 && i == rb - 1 && job.pixelsPerLine % 8) {
                // Bits past the last pixel are padding.
                const std::uint8_t mask =
                    static_cast<std::uint8_t>(0xFF << (8 - job.pixelsPerLine % 8));
                want &= mask;
                got &= mask;
            }
            ASSERT_EQ(got, want) << "row " << y << " byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModesResolutionsWindows, MatchesScanimage,
    ::testing::Values(
        CompareCase{"BlackWhiteA4_150", {150, 0, 0, 0, 9921, 14031}, "--mode Gray --depth 1"},
        CompareCase{"GreyA4_150", {150, 1, 0, 0, 9921, 14031}, "--mode Gray --depth 8"},
        CompareCase{"ColourA4_150", {150, 2, 0, 0, 9921, 14031}, "--mode Color --depth 8"},
        CompareCase{"ColourA5_75", {75, 2, 0, 0, 6992, 9921}, "--mode Color --depth 8"},
        CompareCase{"GreyCardOffset_300",
                    {300, 1, 1200, 2400, 1200 + 4252, 2400 + 2598},
                    "--mode Gray --depth 8"},
        CompareCase{"BlackWhiteOddWidth_200", {200, 0, 0, 0, 4253, 2000}, "--mode Gray --depth 1"},
        CompareCase{"ColourLegal_100", {100, 2, 0, 0, 10200, 16800}, "--mode Color --depth 8"},
        // 25.6 mm: the device rounds up to 26 mm, wider than the agent's 302 pixels.
        CompareCase{
            "GreyDeviceWiderThanWindow_300", {300, 1, 0, 0, 1210, 1210}, "--mode Gray --depth 8"}),
    [](const auto& p) { return std::string(p.param.name); });

struct SolidCase {
    int mode;
    const char* picture;
    std::uint8_t expected; // every byte of every row
};

class SolidPicture : public SaneDriver, public ::testing::WithParamInterface<SolidCase> {};

// The agent's polarity, independent of any reference: white is all ones in every mode
// (in black and white 1 = white), black all zeros.
TEST_P(SolidPicture, EveryByte) {
    const SolidCase& c = GetParam();
    EnvVar options("OSTRADA_SANE_OPTIONS", std::string("test-picture=") + c.picture);
    ScanSetup s;
    s.mode = c.mode;
    s.dpi = 100;
    s.right = 8000; // 8000 x 100 / 1200 = 666 pixels: the last byte of a 1-bit row is partial
    Job job;
    const std::vector<std::uint8_t> page = ScanOnePage(s, job);
    ASSERT_FALSE(page.empty());
    for (std::size_t i = 0; i < page.size(); ++i) {
        std::uint8_t got = page[i];
        if (c.mode == 0 && (i + 1) % job.rowBytes == 0 && job.pixelsPerLine % 8)
            got &= static_cast<std::uint8_t>(0xFF << (8 - job.pixelsPerLine % 8));
        std::uint8_t want = c.expected;
        if (c.mode == 0 && (i + 1) % job.rowBytes == 0 && job.pixelsPerLine % 8)
            want &= static_cast<std::uint8_t>(0xFF << (8 - job.pixelsPerLine % 8));
        ASSERT_EQ(got, want) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Polarity, SolidPicture,
    ::testing::Values(SolidCase{0, "Solid white", 0xFF}, SolidCase{0, "Solid black", 0x00},
                      SolidCase{1, "Solid white", 0xFF}, SolidCase{1, "Solid black", 0x00},
                      SolidCase{2, "Solid white", 0xFF}, SolidCase{2, "Solid black", 0x00}));

// The virtual scanner's colour pattern paints rows 1-4 in red bars, rows 11-14 in green and
// rows 21-24 in blue, bar k (pixels 5k+1 to 5k+4) with intensity k. Red must land in the first
// byte of each pixel, for single-pass and for three-pass devices in any frame order.
TEST_F(SaneDriver, ColourOrderSinglePassAndThreePass) {
    ScanSetup s;
    s.dpi = 100;
    s.right = 4800;
    s.bottom = 1200;
    std::vector<std::vector<std::uint8_t>> pages;
    for (const char* options :
         {"", "three-pass=yes;three-pass-order=RGB", "three-pass=yes;three-pass-order=BGR",
          "three-pass=yes;three-pass-order=GRB"}) {
        EnvVar env("OSTRADA_SANE_OPTIONS", options);
        Job job;
        pages.push_back(ScanOnePage(s, job));
        EXPECT_EQ(job.Close(), 0);
        const std::vector<std::uint8_t>& page = pages.back();
        ASSERT_EQ(page.size(), static_cast<std::size_t>(AgentLines(s)) * job.rowBytes);
        const std::size_t rb = job.rowBytes;
        const int k = 10, x = 5 * k + 2;
        const std::uint8_t* red = &page[1 * rb + 3 * x];
        const std::uint8_t* green = &page[11 * rb + 3 * x];
        const std::uint8_t* blue = &page[21 * rb + 3 * x];
        EXPECT_EQ(std::vector<int>(red, red + 3), (std::vector<int>{k, 0, 0})) << options;
        EXPECT_EQ(std::vector<int>(green, green + 3), (std::vector<int>{0, k, 0})) << options;
        EXPECT_EQ(std::vector<int>(blue, blue + 3), (std::vector<int>{0, 0, k})) << options;
    }
    for (std::size_t i = 1; i < pages.size(); ++i)
        EXPECT_EQ(pages[i], pages[0]) << i;
}

// Samples of 16 bits become their upper 8; bytes a device pads its rows with are dropped.
TEST_F(SaneDriver, SixteenBitSamplesAndRowPadding) {
    ASSERT_TRUE(HaveScanimage()) << "scanimage is not installed (package sane-utils)";
    ScanSetup s;
    s.dpi = 100;
    s.mode = 1;
    s.right = 4800;
    s.bottom = 2400;
    Pnm ref16;
    ASSERT_TRUE(Scanimage("--mode Gray --depth 16 " + ScanimageWindow(s), ref16));
    ASSERT_EQ(ref16.maxval, 65535);
    {
        EnvVar env("OSTRADA_SANE_OPTIONS", "depth=16");
        Job job;
        const std::vector<std::uint8_t> page = ScanOnePage(s, job);
        ASSERT_EQ(job.pixelsPerLine, std::min(ref16.width, 400));
        const int rows = std::min(AgentLines(s), ref16.height);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < job.pixelsPerLine; ++x)
                // PNM stores 16-bit samples big-endian: the upper byte comes first.
                ASSERT_EQ(page[y * job.rowBytes + x], ref16.data[2 * (y * ref16.width + x)])
                    << "row " << y << " pixel " << x;
    }
    // ppl-loss: the device reports 7 pixels fewer but keeps its row size.
    std::vector<std::uint8_t> full;
    int fullWidth = 0;
    {
        Job job;
        full = ScanOnePage(s, job);
        fullWidth = job.pixelsPerLine;
    }
    EnvVar env("OSTRADA_SANE_OPTIONS", "ppl-loss=7");
    Job job;
    const std::vector<std::uint8_t> cut = ScanOnePage(s, job);
    ASSERT_EQ(job.pixelsPerLine, ref16.width - 7);
    ASSERT_LT(job.pixelsPerLine, fullWidth);
    for (int y = 0; y < AgentLines(s); ++y)
        ASSERT_TRUE(std::equal(cut.begin() + y * job.rowBytes, cut.begin() + (y + 1) * job.rowBytes,
                               full.begin() + y * fullWidth))
            << "row " << y;
}

// A device that hands out its data a few bytes at a time (rows split across reads, reads
// ending mid-sample) gives the same rows as one that hands out whole blocks.
TEST_F(SaneDriver, RowsAssembledFromReadsOfAnySize) {
    const struct {
        int mode;
        std::string options;
    } cases[] = {{0, ""},         {1, ""},         {2, ""},
                 {1, "depth=16"}, {2, "depth=16"}, {2, "three-pass=yes"}};
    ScanSetup s;
    s.dpi = 40;
    s.right = 3000;
    s.bottom = 1800;
    for (const auto& c : cases) {
        s.mode = c.mode;
        std::vector<std::uint8_t> whole;
        {
            EnvVar env("OSTRADA_SANE_OPTIONS", c.options);
            Job job;
            whole = ScanOnePage(s, job);
        }
        EnvVar env("OSTRADA_SANE_OPTIONS", c.options + ";read-limit=yes;read-limit-size=7");
        Job job;
        EXPECT_EQ(ScanOnePage(s, job), whole) << "mode " << c.mode << " " << c.options;
    }
}

// --- parameters ----------------------------------------------------------------------------

TEST_F(SaneDriver, RefusesWhatTheDeviceCannotDo) {
    Job job;
    ASSERT_EQ(job.Open(), 0);
    ScanSetup duplex;
    duplex.source = 3; // the virtual scanner has a flatbed and a feeder, no duplex unit
    EXPECT_EQ(job.Configure(duplex), 4);
    ScanSetup mode3;
    mode3.mode = 3;
    EXPECT_EQ(job.Configure(mode3), 5);
    ScanSetup empty;
    empty.right = 0;
    EXPECT_EQ(job.Configure(empty), 5);
    // The device stays usable after refusals.
    ScanSetup ok;
    ok.dpi = 50;
    EXPECT_EQ(job.Configure(ok), 0);
    EXPECT_EQ(job.Close(), 0);

    Job unknown;
    EXPECT_NE(unknown.Open("test:7"), 0);
    EXPECT_EQ(Lld::Built().read(reinterpret_cast<ScanDrvHandle>(&job), nullptr, 0, nullptr), 5)
        << "an unknown handle is refused";
}

// A window beyond the scan area is cut to it (500 mm in the project's configuration).
TEST_F(SaneDriver, WindowClampedToTheScanArea) {
    ScanSetup s;
    s.dpi = 50;
    s.mode = 1;
    s.right = 30000; // 635 mm
    s.bottom = 600;
    Job job;
    ASSERT_EQ(job.Open(), 0);
    ASSERT_EQ(job.Configure(s), 0);
    EXPECT_EQ(job.pixelsPerLine, static_cast<int>(50 * 500 / 25.4));
}

// --- pages ---------------------------------------------------------------------------------

// The virtual feeder holds ten sheets per opening: nine times "next page", then "no more"
// with the end-of-job notification; a flatbed has one page.
TEST_F(SaneDriver, FeederEndsOnNoDocumentsFlatbedAfterOnePage) {
    for (int source : {1, 0}) {
        ScanSetup s;
        s.dpi = 50;
        s.mode = 1;
        s.source = source;
        Job job;
        ASSERT_EQ(job.Open(), 0);
        ASSERT_EQ(job.Configure(s), 0);
        job.Start();
        int pages = 0;
        int status = 0;
        do {
            std::vector<std::uint8_t> page;
            ASSERT_EQ(job.ReadRows(AgentLines(s), page), 0) << "page " << pages + 1;
            ++pages;
            // The counters: rows of this page, bytes of the job.
            EXPECT_EQ(job.lld.curLine(job.handle), AgentLines(s));
            EXPECT_EQ(job.lld.curSize(job.handle),
                      static_cast<int>(pages * AgentLines(s) * job.rowBytes));
            status = job.Next();
        } while (status == 0 && pages < 20);
        EXPECT_EQ(pages, source == 1 ? 10 : 1);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(job.endJobNotes.load(), 1);
        EXPECT_EQ(job.Close(), 0);
    }
}

// A device with one source that is no feeder (the button test backend, a "virtual device"):
// a feeder job scans its one sheet and ends, as a flatbed job does, instead of scanning the
// same glass again for good.
TEST_F(SaneDriver, AFeederJobOnADeviceWithoutAFeederEndsAfterOneSheet) {
    char dir[] = "/tmp/ostrada-nofeeder-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string root = dir;
    std::filesystem::create_directories(root + "/sane");
    std::filesystem::create_directories(root + "/btn");
    {
        std::ofstream(root + "/sane/dll.conf") << "ostradabtn\n";
        std::ofstream(root + "/sane/ostradabtn.conf") << "state-dir " << root << "/btn\n";
    }
    {
        EnvVar config("SANE_CONFIG_DIR", root + "/sane");
        EnvVar library("LD_LIBRARY_PATH", OSTRADA_SANE_BUTTON_DIR);
        EnvVar runtime("XDG_RUNTIME_DIR", root);
        for (int source : {1, 3}) {
            SCOPED_TRACE(source);
            ScanSetup s;
            s.dpi = 50;
            s.mode = 1;
            s.source = source;
            Job job;
            ASSERT_EQ(job.Open("ostradabtn:0"), 0);
            ASSERT_EQ(job.Configure(s), 0);
            ASSERT_EQ(job.Start(), 0);
            std::vector<std::uint8_t> page;
            ASSERT_EQ(job.ReadRows(AgentLines(s), page), 0);
            EXPECT_EQ(job.Next(), 1) << "one sheet, then no more";
            EXPECT_EQ(job.endJobNotes.load(), 1);
            EXPECT_EQ(job.Close(), 0);
        }
    }
    std::filesystem::remove_all(root);
}

struct FaultCase {
    const char* status;
    int code;
    int closeCode;
};

class InjectedFault : public SaneDriver, public ::testing::WithParamInterface<FaultCase> {};

// The first read reports the device's fault with the code whose text fits it, delivers no
// row, and the job closes cleanly.
TEST_P(InjectedFault, FirstReadFailsWithItsCode) {
    const FaultCase& c = GetParam();
    EnvVar options("OSTRADA_SANE_OPTIONS", std::string("read-return-value=") + c.status);
    for (int source : {0, 1}) {
        ScanSetup s;
        s.dpi = 50;
        s.source = source;
        Job job;
        ASSERT_EQ(job.Open(), 0);
        ASSERT_EQ(job.Configure(s), 0);
        job.Start();
        std::vector<std::uint8_t> page;
        unsigned count = 99;
        EXPECT_EQ(job.ReadRows(AgentLines(s), page, &count), c.code);
        EXPECT_TRUE(page.empty()) << "rows delivered before the fault";
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(job.Abort(), 0);
        EXPECT_EQ(job.Close(), c.closeCode);
    }
}

INSTANTIATE_TEST_SUITE_P(ReadReturnValue, InjectedFault,
                         ::testing::Values(FaultCase{"SANE_STATUS_JAMMED", 6, 0},
                                           FaultCase{"SANE_STATUS_COVER_OPEN", 7, 0},
                                           FaultCase{"SANE_STATUS_NO_DOCS", 8, 0},
                                           FaultCase{"SANE_STATUS_IO_ERROR", 12, 0},
                                           FaultCase{"SANE_STATUS_DEVICE_BUSY", 3, 0},
                                           FaultCase{"SANE_STATUS_ACCESS_DENIED", 3, 0},
                                           FaultCase{"SANE_STATUS_CANCELLED", 30, 30}),
                         [](const auto& p) { return std::string(p.param.status).substr(12); });

// --- a device that stops answering ---------------------------------------------------------

TEST_F(SaneDriver, SilentDeviceEndsWithTheHelperKilled) {
    EnvVar timeout("OSTRADA_SANE_TIMEOUT_MS", "3000");
    ScanSetup s;
    s.dpi = 50;
    {
        EnvVar stall("OSTRADA_SANE_TEST_STALL", "open");
        Job job;
        EXPECT_EQ(job.Open(), 16);
        EXPECT_TRUE(ChildProcesses().empty());
    }
    {
        EnvVar stall("OSTRADA_SANE_TEST_STALL", "read");
        Job job;
        ASSERT_EQ(job.Open(), 0);
        ASSERT_EQ(job.Configure(s), 0);
        job.Start();
        std::vector<std::uint8_t> page;
        EXPECT_EQ(job.ReadRows(AgentLines(s), page), 16);
        EXPECT_TRUE(page.empty());
        EXPECT_TRUE(ChildProcesses().empty()) << "the helper is killed at once";
        EXPECT_EQ(job.Abort(), 0);
        EXPECT_EQ(job.Close(), 0);
    }
    {
        EnvVar stall("OSTRADA_SANE_TEST_STALL", "close");
        Job job;
        const std::vector<std::uint8_t> page = ScanOnePage(s, job);
        EXPECT_FALSE(page.empty());
        EXPECT_EQ(job.Close(), 0);
        EXPECT_TRUE(ChildProcesses().empty());
    }
}

// While a job has the device open, its helper holds a share of the device lock, so the push
// monitor (which polls under the exclusive lock) leaves the device alone; other jobs share it.
TEST_F(SaneDriver, OpenDeviceHoldsTheDeviceLock) {
    char runtime[] = "/tmp/ostrada-lock-test-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    {
        EnvVar folder("XDG_RUNTIME_DIR", runtime); // a lock folder of this test's own
        using ostrada::platform::DeviceLock;
        DeviceLock poll;
        ASSERT_EQ(poll.Acquire("test:0", 0, true), DeviceLock::Result::Taken)
            << "nobody holds it yet";
        poll.Release();
        {
            Job job;
            ASSERT_EQ(job.Open(), 0);
            EXPECT_EQ(poll.Acquire("test:0", 0, true), DeviceLock::Result::HeldElsewhere);
            DeviceLock share;
            EXPECT_EQ(share.Acquire("test:0", 0, false), DeviceLock::Result::Taken);
            share.Release();
            EXPECT_EQ(job.Close(), 0);
        }
        EXPECT_EQ(poll.Acquire("test:0", 0, true), DeviceLock::Result::Taken)
            << "released when the device is closed";
    }
    std::filesystem::remove_all(runtime);
}

// A flatbed's helper closes the device once the page's last row is delivered, while the agent
// still encodes the page: the device's lock is free before the agent closes it. The same handle
// still scans the glass again, with the same settings or new ones, through a new helper.
TEST_F(SaneDriver, AFlatbedClosesTheDeviceAfterItsLastRow) {
    char runtime[] = "/tmp/ostrada-close-ahead-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    {
        EnvVar folder("XDG_RUNTIME_DIR", runtime);
        using ostrada::platform::DeviceLock;
        ScanSetup s;
        s.dpi = 50;
        Job job;
        const std::vector<std::uint8_t> first = ScanOnePage(s, job);
        ASSERT_FALSE(first.empty());
        DeviceLock poll;
        DeviceLock::Result taken = DeviceLock::Result::HeldElsewhere;
        // The helper closes the device by itself; waited for at most 30 s.
        for (int i = 0; i < 3000 && taken != DeviceLock::Result::Taken; ++i) {
            taken = poll.Acquire("test:0", 0, true);
            if (taken != DeviceLock::Result::Taken)
                ::usleep(10000);
        }
        ASSERT_EQ(taken, DeviceLock::Result::Taken) << "the device is closed after the last row";
        poll.Release();

        // Rows asked for beyond the device's last, after it was closed, are white.
        ASSERT_EQ(job.Start(), 0);
        std::vector<std::uint8_t> again;
        const int beyond = 40;
        EXPECT_EQ(job.ReadRows(AgentLines(s) + beyond, again), 0);
        ASSERT_EQ(again.size(), first.size() + beyond * job.rowBytes);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), again.begin()));
        EXPECT_TRUE(std::all_of(again.begin() + static_cast<std::ptrdiff_t>(first.size()),
                                again.end(), [](std::uint8_t b) { return b == 0xFF; }));

        s.dpi = 75;
        ASSERT_EQ(job.Configure(s), 0);
        EXPECT_EQ(job.pixelsPerLine, static_cast<int>(9921 * 75 / 1200));
        ASSERT_EQ(job.Start(), 0);
        std::vector<std::uint8_t> larger;
        EXPECT_EQ(job.ReadRows(AgentLines(s), larger), 0);
        EXPECT_EQ(larger.size(), static_cast<std::size_t>(AgentLines(s)) * job.rowBytes);
        EXPECT_EQ(job.Next(), 1);
        EXPECT_EQ(job.Close(), 0);
        EXPECT_TRUE(ChildProcesses().empty());
    }
    std::filesystem::remove_all(runtime);
}

// A slow device is not a silent one: pages that take several times the silence limit arrive
// whole, also from a three-pass device, whose rows all come at the end of the page.
TEST_F(SaneDriver, SlowDeviceIsNotSilent) {
    EnvVar timeout("OSTRADA_SANE_TIMEOUT_MS", "1000");
    ScanSetup s;
    s.dpi = 100;
    s.mode = 1;
    s.bottom = 4000;
    for (const char* extra : {"", ";mode=Color;three-pass=yes"}) {
        std::vector<std::uint8_t> fast;
        {
            EnvVar env("OSTRADA_SANE_OPTIONS", std::string("test-picture=Grid") + extra);
            Job job;
            fast = ScanOnePage(s, job);
        }
        EnvVar env("OSTRADA_SANE_OPTIONS", std::string("test-picture=Grid;read-delay=yes;"
                                                       "read-delay-duration=100000") +
                                               extra);
        Job job;
        EXPECT_EQ(ScanOnePage(s, job), fast) << extra;
        EXPECT_EQ(job.Close(), 0);
    }
}

// A backend that hangs after the last row of a page (as the virtual scanner sometimes does in
// sane_cancel) costs the page nothing; on a feeder a new helper goes on with the next sheet.
TEST_F(SaneDriver, HangAfterTheLastRowKeepsThePage) {
    EnvVar timeout("OSTRADA_SANE_TIMEOUT_MS", "3000");
    ScanSetup s;
    s.dpi = 50;
    s.mode = 1;
    s.source = 1;
    std::vector<std::uint8_t> reference;
    {
        Job job;
        reference = ScanOnePage(s, job);
    }
    EnvVar stall("OSTRADA_SANE_TEST_STALL", "page-end");
    Job job;
    ASSERT_EQ(job.Open(), 0);
    ASSERT_EQ(job.Configure(s), 0);
    job.Start();
    for (int sheet = 1; sheet <= 3; ++sheet) {
        std::vector<std::uint8_t> page;
        ASSERT_EQ(job.ReadRows(AgentLines(s), page), 0) << "sheet " << sheet;
        EXPECT_EQ(page, reference) << "sheet " << sheet;
        if (sheet < 3) {
            ASSERT_EQ(job.Next(), 0) << "sheet " << sheet;
        }
    }
    EXPECT_EQ(job.Close(), 0);
}

// A page larger than the ring of rows, read by an agent that pauses: the helper fills the ring,
// waits until rows are taken, and every row arrives as from an agent that never pauses.
TEST_F(SaneDriver, AFullRingWaitsForTheAgent) {
    EnvVar timeout("OSTRADA_SANE_TIMEOUT_MS", "10000");
    ScanSetup s;
    s.dpi = 200;
    s.mode = 2;
    std::vector<std::uint8_t> reference;
    {
        Job job;
        reference = ScanOnePage(s, job);
        EXPECT_EQ(job.Close(), 0);
    }
    ASSERT_GT(reference.size(), 2u * (4u << 20)) << "the page is several rings long";
    Job job;
    ASSERT_EQ(job.Open(), 0);
    ASSERT_EQ(job.Configure(s), 0);
    job.Start();
    std::vector<std::uint8_t> page;
    const int lines = AgentLines(s);
    for (int read = 0; read < lines;) {
        const int block = std::min(lines - read, 400);
        ASSERT_EQ(job.ReadRows(block, page), 0) << "after " << read << " rows";
        read += block;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(page == reference) << "the rows differ";
    EXPECT_EQ(job.Close(), 0);
}

struct HelperFateCase {
    const char* name;
    int signal;
};

class HelperFate : public SaneDriver, public ::testing::WithParamInterface<HelperFateCase> {};

// A helper killed or stopped in the middle of a page ends the page with the device error soon
// (the silence limit here is far longer than the test may take), is gone at once, and the
// ring of rows goes with the job.
TEST_P(HelperFate, MidPageEndsThePageWithTheDeviceError) {
    EnvVar timeout("OSTRADA_SANE_TIMEOUT_MS", "120000");
    ScanSetup s;
    s.dpi = 300;
    EnvVar slow("OSTRADA_SANE_OPTIONS", "read-delay=yes;read-delay-duration=100000");
    Job job;
    ASSERT_EQ(job.Open(), 0);
    ASSERT_EQ(job.Configure(s), 0);
    job.Start();
    std::vector<std::uint8_t> page;
    ASSERT_EQ(job.ReadRows(1, page), 0);
    EXPECT_GT(RingsLeft(), 0) << "the rows come through shared memory";
    const std::vector<pid_t> helpers = ChildProcesses();
    ASSERT_EQ(helpers.size(), 1u);
    const auto began = std::chrono::steady_clock::now();
    ::kill(helpers[0], GetParam().signal);
    EXPECT_EQ(job.ReadRows(AgentLines(s), page), 12);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_TRUE(ChildProcesses().empty());
    EXPECT_EQ(job.Abort(), 0);
    EXPECT_EQ(job.Close(), 0);
    EXPECT_EQ(RingsLeft(), 0);
}

INSTANTIATE_TEST_SUITE_P(MidPage, HelperFate,
                         ::testing::Values(HelperFateCase{"Killed", SIGKILL},
                                           HelperFateCase{"Stopped", SIGSTOP}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- a helper that breaks the protocol -----------------------------------------------------

struct FakeHelperCase {
    const char* name;
    const char* script; // body of the fake helper; descriptor 3 is the channel
};

class BrokenHelper : public SaneDriver, public ::testing::WithParamInterface<FakeHelperCase> {};

// A copy of lld.so with a fake helper beside it: whatever the helper sends, the driver answers
// with an error, ends the helper and does not crash.
TEST_P(BrokenHelper, OpenFailsCleanly) {
    const fs::path dir = fs::temp_directory_path() / ("sane-fake-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(SANE_TEST_LLD, dir / "lld.so", fs::copy_options::overwrite_existing);
    {
        std::ofstream script(dir / "ostrada-sane-helper");
        script << "#!/bin/sh\n" << GetParam().script << "\n";
    }
    ::chmod((dir / "ostrada-sane-helper").c_str(), 0755);
    {
        EnvVar timeout("OSTRADA_SANE_TIMEOUT_MS", "2000");
        const Lld fake = Lld::Load((dir / "lld.so").string());
        ASSERT_TRUE(fake.Complete());
        ScanDrvHandle h = nullptr;
        const int rc = fake.open("test:0", &h);
        EXPECT_TRUE(rc == 12 || rc == 16) << rc;
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(ChildProcesses().empty());
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, BrokenHelper,
    ::testing::Values(
        // A result frame claiming 4 GiB.
        FakeHelperCase{"HugeFrame",
                       "printf '\\145\\000\\000\\000\\377\\377\\377\\377' >&3; exec sleep 30"},
        // Half a result, then the helper dies.
        FakeHelperCase{"DiesMidMessage",
                       "printf '\\145\\000\\000\\000\\024\\000\\000\\000\\001' >&3"},
        // Rows said to be written beyond what the ring of rows holds.
        FakeHelperCase{"RowsBeyondTheRing",
                       "printf '\\146\\000\\000\\000\\010\\000\\000\\000"
                       "\\377\\377\\377\\377\\377\\377\\377\\377' >&3; exec sleep 30"},
        // A frame of a type that does not exist.
        FakeHelperCase{"UnknownType",
                       "printf '\\007\\000\\000\\000\\000\\000\\000\\000' >&3; exec sleep 30"},
        // A result of the wrong size.
        FakeHelperCase{"ShortResult",
                       "printf '\\145\\000\\000\\000\\004\\000\\000\\000\\000\\000\\000\\000' >&3; "
                       "exec sleep 30"},
        // Says nothing at all.
        FakeHelperCase{"Silent", "exec sleep 30"},
        // Exits at once.
        FakeHelperCase{"ExitsAtOnce", "exit 3"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SaneDriver, MissingHelperIsReported) {
    const fs::path dir =
        fs::temp_directory_path() / ("sane-nohelper-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(SANE_TEST_LLD, dir / "lld.so", fs::copy_options::overwrite_existing);
    {
        const Lld lonely = Lld::Load((dir / "lld.so").string());
        ASSERT_TRUE(lonely.Complete());
        ScanDrvHandle h = nullptr;
        EXPECT_EQ(lonely.open("test:0", &h), 14);
    }
    fs::remove_all(dir);
}

} // namespace
