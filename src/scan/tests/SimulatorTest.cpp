// The simulated scanner: its scenario files, the images of its image pattern, and image pages
// delivered through a whole job.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "Pattern.h"
#include "ScanTestSupport.h"
#include "Scenario.h"
#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "platform/fs.h"
#include "scan/CScanUtility.h"

namespace ostrada::scantest {
namespace {

using simlld::Pattern;
using simlld::Scenario;

// One text covers both the values and the loose syntax the parser has to accept: a byte order mark
// before the first line, a comment, blanks inside the section brackets and around keys and values,
// an upper-case key and a quoted value. The pages=99 under [other] must not reach the result, and
// neither may the late pages=8, so 3 is the only right answer.
TEST(ScanSimScenario, EveryKey) {
    const char* text = "\xEF\xBB\xBF; a scenario\n"
                       "[other]\npages=99\n"
                       "[ Scan ]\n"
                       "  PAGES = 3 \n"
                       "pattern = \"image:/tmp/page %d.png\"\n"
                       "status=0, 13,24 ,1\n"
                       "duplex_end=11\nduplex_delay_ms=15\n"
                       "fail_open=-2\nfail_push_scan=3\nfail_set_parameter=4\n"
                       "fail_get_parameter=5\nfail_close=30\nfail_read=2:100:7\n"
                       "line_delay_us=250\npixels_per_line=2550\ncall_log=/tmp/calls.log\n"
                       "pages=8\n"; // the first occurrence wins
    Scenario sc;
    std::string error;
    ASSERT_TRUE(simlld::ParseScenario(text, sc, error)) << error;
    EXPECT_EQ(sc.pages, 3);
    EXPECT_EQ(sc.pattern, Pattern::Image);
    EXPECT_EQ(sc.imagePath, "/tmp/page %d.png");
    EXPECT_EQ(sc.status, (std::vector<int>{0, 13, 24, 1}));
    EXPECT_EQ(sc.duplexEnd, 11);
    EXPECT_EQ(sc.duplexDelayMs, 15);
    EXPECT_EQ(sc.failOpen, -2);
    EXPECT_EQ(sc.failPushScan, 3);
    EXPECT_EQ(sc.failSetParameter, 4);
    EXPECT_EQ(sc.failGetParameter, 5);
    EXPECT_EQ(sc.failClose, 30);
    // fail_read packs three numbers into one value, so 2:100:7 has to split in the order page,
    // line, code.
    EXPECT_EQ(sc.failReadPage, 2);
    EXPECT_EQ(sc.failReadLine, 100);
    EXPECT_EQ(sc.failReadCode, 7);
    EXPECT_EQ(sc.lineDelayUs, 250);
    EXPECT_EQ(sc.pixelsPerLine, 2550);
    EXPECT_EQ(sc.callLog, "/tmp/calls.log");

    // No file, or an empty one: the defaults.
    Scenario defaults;
    ASSERT_TRUE(simlld::ParseScenario("", defaults, error));
    EXPECT_EQ(defaults.pages, 1);
    EXPECT_EQ(defaults.pattern, Pattern::Chart);
    EXPECT_TRUE(defaults.status.empty());
    EXPECT_EQ(defaults.duplexEnd, 8);
    EXPECT_EQ(defaults.duplexDelayMs, 200);
    // Zero stands for "not set" in these two fields. It cannot be written in a file: the next test
    // has both fail_read=0:1:5 and pixels_per_line=0 refused.
    EXPECT_EQ(defaults.failReadPage, 0);
    EXPECT_EQ(defaults.pixelsPerLine, 0);
}

TEST(ScanSimScenario, MistakesAreNamedWithTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[scan]\npages=1\nfoo=1\n", "line 3: unknown key foo"},
        {"[scan]\npages=0\n", "line 2: bad value for pages"},
        {"[scan]\npages=2x\n", "line 2: bad value for pages"},
        {"[scan]\npattern=stripes\n", "line 2: bad value for pattern"},
        {"[scan]\npattern=image:\n", "line 2: bad value for pattern"},
        {"[scan]\nstatus=1,,2\n", "line 2: bad value for status"},
        {"[scan]\nduplex_end=10\n", "line 2: bad value for duplex_end"},
        {"[scan]\nduplex_end=7\n", "line 2: bad value for duplex_end"},
        {"[scan]\nfail_read=1:2\n", "line 2: bad value for fail_read"},
        {"[scan]\nfail_read=0:1:5\n", "line 2: bad value for fail_read"},
        {"[scan]\nfail_read=1:1:0\n", "line 2: bad value for fail_read"},
        {"[scan]\nfail_close=99999999999\n", "line 2: bad value for fail_close"},
        {"[scan]\npixels_per_line=0\n", "line 2: bad value for pixels_per_line"},
        {"[scan]\nline_delay_us=-1\n", "line 2: bad value for line_delay_us"},
        {"[scan]\ncall_log=\n", "line 2: bad value for call_log"},
        {"[scan\npages=1\n", "line 1: unterminated section name"},
        {"[scan]\npages\n", "line 2: expected key=value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh scenario and error for each case, so that no text left by an earlier one can
        // satisfy the comparison.
        Scenario sc;
        std::string error;
        EXPECT_FALSE(simlld::ParseScenario(c.text, sc, error));
        EXPECT_EQ(error, c.error);
    }
    // Lines outside [scan] are not the simulator's business.
    Scenario sc;
    std::string error;
    EXPECT_TRUE(simlld::ParseScenario("[notes]\nanything at all\n", sc, error)) << error;
}

// The good cases give explicit lengths because their pixels contain zero bytes, where a string
// built from the bare literal would end. Samples are scaled to 0..255 by the file's maximum and
// rounded down: 15 of 15 gives 255, and 0x8000 of 65535 gives 32768 * 255 / 65535 = 127.5, so 127.
// Taking just the high byte would give 128. A grey sample is repeated in all three channels.
TEST(ScanSimImages, PpmAndSheetNames) {
    struct Case {
        std::string bytes;
        int width, height;
        std::vector<std::uint8_t> rgb;
    } good[] = {
        {std::string("P6\n2 1\n255\n\xff\x00\x00\x00\x00\xff", 17), 2, 1, {255, 0, 0, 0, 0, 255}},
        {std::string("P5\n# grey\n2 1\n15\n\x00\x0f", 20), 2, 1, {0, 0, 0, 255, 255, 255}},
        {std::string("P6 1 1 65535\n\xff\xff\x80\x00\x00\x00", 19), 1, 1, {255, 127, 0}},
    };
    for (const Case& c : good) {
        simlld::Image image;
        std::string error;
        ASSERT_TRUE(simlld::DecodePpm(c.bytes, image, error)) << error;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.rgb, c.rgb);
    }
    // In order: the text variant P3, two bytes where 4 x 4 pixels need 48, a zero width, a zero
    // maximum, a huge size with no pixels behind it, and a header that breaks off.
    for (const char* bad : {"P3\n1 1\n255\n1 2 3\n", "P6\n4 4\n255\n\x01\x02", "P6\n0 1\n255\n",
                            "P6\n1 1\n0\n\x01\x02\x03", "P6\n99999 99999\n255\n", "P6\n1"}) {
        simlld::Image image;
        std::string error;
        EXPECT_FALSE(simlld::DecodePpm(bad, image, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // Every %d is replaced, not just the first. A path without one comes back unchanged, so each
    // sheet then shows the same picture.
    EXPECT_EQ(simlld::ImagePathForSheet("/scans/%d/page%d.png", 12), "/scans/12/page12.png");
    EXPECT_EQ(simlld::ImagePathForSheet("/scans/fixed.ppm", 3), "/scans/fixed.ppm");
}

// Eight pixels share a byte and a line is rounded up to whole bytes: 13 pixels take 2. Only the
// first byte is compared, as the second also holds three padding bits.
TEST(ScanSimImages, BlackAndWhiteLinesUseOneForWhite) {
    simlld::PageRenderer white(Pattern::White, 1, 13, 4, nullptr);
    std::vector<std::uint8_t> line(white.RawBytes(0));
    ASSERT_EQ(line.size(), 2u);
    white.RenderLine(0, 0, line.data());
    EXPECT_EQ(line[0], 0xFF);
    // A black pixel is 0: the chart's black bar (the seventh of eight).
    simlld::PageRenderer chart(Pattern::Chart, 1, 64, 100, nullptr); // bars of 8 pixels
    // With 64 pixels and eight bars, each bar fills exactly one byte, so the byte index is also
    // the bar index.
    std::vector<std::uint8_t> bars(chart.RawBytes(0));
    chart.RenderLine(0, 0, bars.data());
    EXPECT_EQ(bars[6], 0x00); // pixels 48..55: black
    EXPECT_EQ(bars[7], 0xFF); // pixels 56..63: white
}

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the calling
// test runs on. The pixels are packed RGB rows without padding, since a row stride of 0 lets
// libpng work it out from the width.
void WritePng(const std::string& path, int width, int height,
              const std::vector<std::uint8_t>& rgb) {
    png_image image;
    // libpng's simplified interface expects the structure zeroed and its version set before any
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr))
        << image.message;
}

class ScanSimJobTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test scans without the output
    // folder or the initialised interface.
    void SetUp() override {
        ASSERT_TRUE(platform::CreateFolder(dir / "out"));
        ASSERT_EQ(job.Scanner().InitDevmonInterfaces(SimPath()), 0);
    }
    // The scenario travels as the device: it is written to a file, and that file's path becomes
    // the device path. The 2400 x 3600 window at resolution 100 comes out as 200 x 300 pixels,
    // which the pixel positions checked below depend on. The callback's pages and error codes are
    // read as soon as this returns.
    int Run(const std::string& scenario) {
        scan::TransferContext ctx;
        ctx.bOpenDevice = 1;
        ctx.bPushScan = 1;
        const std::string device = WriteScenario(dir.path(), scenario);
        std::strncpy(ctx.szDevicePath, device.c_str(), sizeof ctx.szDevicePath - 1);
        ctx.szSaveFolder = dir / "out";
        ctx.iMultiplePushType = 1;
        ctx.stScanParam = {1, 2, 100, 100, 0, 0, 2400, 3600, 0, 0, 0, 0, 0};
        ctx.pTransferCallback = &cb;
        return job.Scan(&ctx);
    }
    // The bytes are widened to int so that a mismatch prints as plain numbers.
    static void ExpectRgb(const BmpImage& bmp, int x, int y, std::vector<int> rgb) {
        std::uint8_t c[3];
        bmp.Rgb(x, y, c);
        EXPECT_EQ((std::vector<int>{c[0], c[1], c[2]}), rgb) << "at " << x << "," << y;
    }

    // Members are destroyed in reverse order: the job goes first, while the profile it was built
    // from, the callback and the folder still exist.
    test::TempDir dir;
    RecordingCallback cb;
    InstallProfile profile;
    scan::CScanUtility job{profile};
};

// Both files end in .img, so the PNG and the PPM have to be told apart by their content. Two
// source pixels stretched over 200 columns change at x = 100, and two rows over 300 lines change
// at y = 150. The checks lie directly on both sides of these edges, so blending or a shift by one
// pixel would fail.
TEST_F(ScanSimJobTest, ImagePagesAreScaledToTheWindow) {
    // Sheet 1: red | blue; sheet 2 (a PPM): green over white.
    WritePng(dir / "sheet1.img", 2, 1, {255, 0, 0, 0, 0, 255});
    test::WriteTextFile(dir / "sheet2.img",
                        std::string("P6\n1 2\n255\n\x00\xff\x00\xff\xff\xff", 17));
    ASSERT_EQ(Run("pages=2\npattern=image:" + dir.path() + "/sheet%d.img"), 0);
    const auto pages = cb.Pages();
    ASSERT_EQ(pages.size(), 2u);
    BmpImage one, two;
    ASSERT_EQ(one.Parse(pages[0]->Data(), pages[0]->Size()), "");
    ASSERT_EQ(two.Parse(pages[1]->Data(), pages[1]->Size()), "");
    ExpectRgb(one, 0, 0, {255, 0, 0});
    ExpectRgb(one, 99, 299, {255, 0, 0});
    ExpectRgb(one, 100, 0, {0, 0, 255});
    ExpectRgb(one, 199, 150, {0, 0, 255});
    ExpectRgb(two, 50, 149, {0, 255, 0});
    ExpectRgb(two, 50, 150, {255, 255, 255});
}

// Two sheets are asked for, but the job stops at the first: the error is reported once, the same
// code is returned, and no page is delivered.
TEST_F(ScanSimJobTest, MissingImageFailsTheRead) {
    ASSERT_EQ(Run("pages=2\npattern=image:" + dir.path() + "/none%d.png"), 5);
    EXPECT_EQ(cb.ErrorCodes(), std::vector<int>{5});
    EXPECT_TRUE(cb.Pages().empty());
}

// The scenario mistake surfaces as the job's own result and as a single callback error, with the
// same code 5 as a missing image.
TEST_F(ScanSimJobTest, BadScenarioFailsTheOpen) {
    EXPECT_EQ(Run("pages=two"), 5);
    EXPECT_EQ(cb.ErrorCodes(), std::vector<int>{5});
}

} // namespace
} // namespace ostrada::scantest
